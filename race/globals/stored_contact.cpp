/*
 * Writes and reads a collision record field by field at fixed offsets, turning polygon pointers
 * into numbers through g_race.psScene and back. Encoder and decoder must agree on every offset,
 * and the same track has to be present for both, since the numbers mean nothing in another one.
 * Each returns the position just past the record, so consecutive records can be chained.
 */
#include "race/globals/stored_contact.h"

#include "engine/world/track/collision.h"
#include "engine/world/track/static_scene.h"
#include "race/globals/state_bytes.h"
#include "race/race_globals.h"

using namespace state_bytes;

namespace {

// Stored polygon words: the polygon's number in the track + 1, 0 for none.
std::uint32_t PolygonWord(const stTrackPolygon* p) {
  if (!p || !g_race.psScene) return 0;
  const std::int32_t n = g_race.psScene->PolygonNumber(p);
  // Polygon 0 is stored as 1, which keeps 0 free for none; a negative number also becomes none.
  return n < 0 ? 0u : std::uint32_t(n) + 1u;
}

stTrackPolygon* PolygonFromWord(std::uint32_t word) {
  if (word == 0 || !g_race.psScene) return nullptr;
  // Words above 0x80000000 arrive here as negative numbers, so the range check rests with
  // PolygonByNumber.
  return g_race.psScene->PolygonByNumber(std::int32_t(word - 1u));
}

void PutVector(unsigned char* p, const vec3& v) {
  PutF32(p, v.x);
  PutF32(p + 4, v.y);
  PutF32(p + 8, v.z);
}

void GetVector(const unsigned char* p, vec3* v) {
  v->x = GetF32(p);
  v->y = GetF32(p + 4);
  v->z = GetF32(p + 8);
}

}  // namespace

unsigned char* EncodeContactInfo(const coColliInfo& info, unsigned char* out) {
  PutVector(out, info.vPos);
  PutVector(out + 12, info.vPrevPos);
  PutVector(out + 24, info.vNormal);
  PutU32(out + 36, PolygonWord(info.pPolygon));
  PutF32(out + 40, info.fHeight);
  PutU32(out + 44, PolygonWord(info.pPrevPolygon));
  PutI32(out + 48, info.iSurface);
  // The ring takes offsets 52, 56 and 60, just before its index at 64.
  for (int i = 0; i < 3; ++i) PutU32(out + 52 + 4 * i, PolygonWord(info.apRing[i]));
  PutI32(out + 64, info.iRingIndex);
  PutI32(out + 68, info.iDepth);
  return out + kStoredContactInfoSize;
}

const unsigned char* DecodeContactInfo(const unsigned char* in, coColliInfo* info) {
  GetVector(in, &info->vPos);
  GetVector(in + 12, &info->vPrevPos);
  GetVector(in + 24, &info->vNormal);
  info->pPolygon = PolygonFromWord(GetU32(in + 36));
  info->fHeight = GetF32(in + 40);
  info->pPrevPolygon = PolygonFromWord(GetU32(in + 44));
  info->iSurface = GetI32(in + 48);
  for (int i = 0; i < 3; ++i) info->apRing[i] = PolygonFromWord(GetU32(in + 52 + 4 * i));
  // A ring index outside the ring would write past it on the next walk.
  const std::int32_t ring = GetI32(in + 64);
  // A stored 2 is kept, while 3 or -1 becomes 0.
  info->iRingIndex = (ring >= 0 && ring < 3) ? ring : 0;
  info->iDepth = 0;  // between calls a walk has no nested steps
  return in + kStoredContactInfoSize;
}

