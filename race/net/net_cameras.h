#pragma once
// The first camera manager's part of the confirmed snapshot (its own state record, kept in
// memory only), as bytes beside the race's snapshots.
#include <cstddef>

class CameraMng;

// Bytes of the record (0 without a manager).
std::size_t NetCameraStateSize(const CameraMng* first);
void SaveNetCameraState(const CameraMng* first, unsigned char* out);
void LoadNetCameraState(CameraMng* first, const unsigned char* in);
