#pragma once
#include <filesystem>

// Seeds of the network race client's handling: a host's and a client's exchange of inputs,
// resend requests, a quit and a filler, each way in.
void NetClientSeeds(const std::filesystem::path& out);
