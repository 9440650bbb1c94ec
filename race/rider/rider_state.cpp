// The rider's part of the bike's snapshots: the 48 bytes of the state record and the rider's
// own ground record in its stored form.
#include "race/globals/state_bytes.h"
#include "race/globals/stored_contact.h"
#include "engine/world/zolvane.h"
#include "race/rider/rider.h"

using namespace state_bytes;

unsigned char* CRider::SaveState(unsigned char* out) const {
  const float values[10] = {vPosition.x,     vPosition.y,     vPosition.z,     qOrientation.w, qOrientation.x,
                            qOrientation.y,  qOrientation.z,  vVelocity.x,     vVelocity.y,    vVelocity.z};
  for (int i = 0; i < 10; ++i) PutF32(out + 4 * i, values[i]);
  PutI32(out + 40, iAnimation);
  PutF32(out + 44, fPhase);
  return out + kRiderStateSize;
}

const unsigned char* CRider::LoadState(const unsigned char* in) {
  vPosition = {GetF32(in), GetF32(in + 4), GetF32(in + 8)};
  qOrientation = {GetF32(in + 12), GetF32(in + 16), GetF32(in + 20), GetF32(in + 24)};
  vVelocity = {GetF32(in + 28), GetF32(in + 32), GetF32(in + 36)};
  const std::int32_t n = GetI32(in + 40);
  fPhase = GetF32(in + 44);
  // The bike refuses a record with another number; standing still is the safe reading here.
  iAnimation = (n >= 0 && n < kNumAnimations) ? n : ANIM_STAND;
  psAnimation = &AnimationEntry(iAnimation);
  if (iAnimation == ANIM_RIDE_BLEND && psModel) {
    RebuildBlend(iAnimation);
    psModel->SetTime(0.0f);
  }
  SelectOnModel();
  sColli.pPolygon = nullptr;
  return in + kRiderStateSize;
}

unsigned char* CRider::SaveContact(unsigned char* out) const { return EncodeContactInfo(sColli, out); }

const unsigned char* CRider::LoadContact(const unsigned char* in) { return DecodeContactInfo(in, &sColli); }
