#pragma once
// A collision record in its stored 32-bit form (72 bytes), as the race's contact state keeps
// it: the pointer words hold the polygon's number in the current track (g_race.psScene) + 1,
// 0 for none; a word naming no polygon of the track loads as none.
#include <cstddef>

struct coColliInfo;

constexpr std::size_t kStoredContactInfoSize = 72;

unsigned char* EncodeContactInfo(const coColliInfo& info, unsigned char* out);
const unsigned char* DecodeContactInfo(const unsigned char* in, coColliInfo* info);
