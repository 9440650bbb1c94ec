// The keyed camera: its two path curves through the keys (with a lead-in and a lead-out), the
// words each key computes from them, and the playback from key to key.
#include <algorithm>
#include <cmath>

#include "engine/models/anim/cfcurve.h"
#include "race/camera/camera_flight.h"
#include "race/camera/race_camera.h"
#include "race/records/ease_towards.h"

namespace {

bool SamePoint(const float* a, const float* b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

// The point 5 m on beyond `end`, away from `other`; false when the two cannot be told apart.
bool Beyond(const float* end, const float* other, float* out) {
  const float dx = end[0] - other[0], dy = end[1] - other[1], dz = end[2] - other[2];
  const float length = std::sqrt(dx * dx + dy * dy + dz * dz);
  if (!(length > 0.0f)) return false;
  out[0] = end[0] + 5.0f * dx / length;
  out[1] = end[1] + 5.0f * dy / length;
  out[2] = end[2] + 5.0f * dz / length;
  out[3] = 0.0f;
  return true;
}

// A key looks at the point 10 m along its line of sight.
void PlaceInterest(stCameraKey* key) {
  float* i = key->vInterest;
  const float* p = key->vPosition;
  const float dx = i[0] - p[0], dy = i[1] - p[1], dz = i[2] - p[2];
  const float n = 10.0f / (std::sqrt(dx * dx + dy * dy + dz * dz) + 0.001f);
  i[0] = p[0] + dx * n;
  i[1] = p[1] + dy * n;
  i[2] = p[2] + dz * n;
  i[3] = 0.0f;
}

}  // namespace

void CRaceCamera::BuildKeyPath() {
  if (!psPositionCurve) psPositionCurve = CreateFCurve(0);
  if (!psInterestCurve) psInterestCurve = CreateFCurve(0);
  if (!psPositionCurve || !psInterestCurve) return;
  psPositionCurve->Clear();
  psInterestCurve->Clear();
  if (iNumKeys == 0) return;
  for (std::int32_t i = 0; i < iNumKeys; ++i) PlaceInterest(ppKeys[i]);
  AddCurvePoints(psPositionCurve, &stCameraKey::vPosition);
  AddCurvePoints(psInterestCurve, &stCameraKey::vInterest);
  ComputeKeyWords();
}

// The keys' points in order, a repeated point once, between a lead-in and a lead-out of 5 m.
void CRaceCamera::AddCurvePoints(CFCurve* curve, KeyPoint field) {
  const float* first = ppKeys[0]->*field;
  float extra[4];
  for (std::int32_t k = 1; k < iNumKeys; ++k) {
    if (SamePoint(ppKeys[k]->*field, first)) continue;
    if (Beyond(first, ppKeys[k]->*field, extra)) curve->AddPoint(extra);
    break;
  }
  const float* last = first;
  curve->AddPoint(first);
  for (std::int32_t k = 1; k < iNumKeys; ++k) {
    if (SamePoint(ppKeys[k]->*field, last)) continue;
    last = ppKeys[k]->*field;
    curve->AddPoint(last);
  }
  for (std::int32_t k = iNumKeys - 2; k >= 0; --k) {
    if (SamePoint(ppKeys[k]->*field, last)) continue;
    if (Beyond(last, ppKeys[k]->*field, extra)) curve->AddPoint(extra);
    break;
  }
  curve->Build();
}

void CRaceCamera::ComputeKeyWords() {
  for (std::int32_t i = 0; i < iNumKeys; ++i) {
    stCameraKey& k = *ppKeys[i];
    const stCameraKey* next = i + 1 < iNumKeys ? ppKeys[i + 1] : nullptr;
    float* w = k.afComputed;
    w[kKeyPathLength] = next ? psPositionCurve->LengthBetween(k.vPosition, next->vPosition) : 0.0f;
    w[kKeyInterestLength] = next ? psInterestCurve->LengthBetween(k.vInterest, next->vInterest) : 0.0f;
    w[kKeyPathParam] = psPositionCurve->FindPoint(k.vPosition);
    w[kKeyInterestParam] = psInterestCurve->FindPoint(k.vInterest);
    w[kKeySpeed] = w[kKeyInterestRate] = w[kKeySpan] = 0.0f;
  }
  for (std::int32_t i = 0; i + 1 < iNumKeys; ++i) {
    float* w = ppKeys[i]->afComputed;
    const stCameraKey& next = *ppKeys[i + 1];
    const float* n = next.afComputed;
    if (w[kKeyPathLength] != 0.0f) {
      w[kKeySpan] = n[kKeyPathParam] - w[kKeyPathParam];
      w[kKeyInterestRate] =
          w[kKeySpan] != 0.0f ? (n[kKeyInterestParam] - w[kKeyInterestParam]) / w[kKeySpan] : 0.0f;
      w[kKeySpeed] = next.fSpeed * (w[kKeySpan] / w[kKeyPathLength]) * 50.0f;
    } else if (w[kKeyInterestLength] != 0.0f) {
      w[kKeySpan] = n[kKeyInterestParam] - w[kKeyInterestParam];
      w[kKeySpeed] = next.fSpeed * w[kKeySpan] * 10.0f / w[kKeyInterestLength];
      w[kKeyInterestRate] = 0.0f;
    } else {
      w[kKeySpan] = 0.0f;
      w[kKeySpeed] = 1.0f;
      w[kKeyInterestRate] = 1.0f;
    }
  }
}

// Spends `elapsed` seconds on the pauses and segments ahead. Every pass that does not end the
// loop moves on by a key, so it ends within the key count.
void CRaceCamera::PlayKeys(float elapsed) {
  const std::int32_t last = iNumKeys - 1;
  float m = elapsed;
  while (m != 0.0f) {
    if (fDelayTimer > 0.0f) {
      fDelayTimer -= m;
      if (fDelayTimer >= 0.0f) break;
      m = -fDelayTimer;
      fKeySpeed = 0.0f;
    }
    if (iKeyIndex >= last) break;
    const float* w = ppKeys[iKeyIndex]->afComputed;
    fKeySpeed = EaseTowards(fKeySpeed, w[kKeySpeed], 0.025f * m);
    fKeyParameter += fKeySpeed * m;
    if (fKeyParameter < w[kKeySpan]) break;
    m = fKeyParameter - w[kKeySpan];
    fKeyParameter = 0.0f;
    ++iKeyIndex;
    fDelayTimer = ppKeys[iKeyIndex]->fDelay;
    if (iKeyIndex >= last) break;
  }
}

void CRaceCamera::PlaceOnKeyPath(float elapsed) {
  const stCameraKey& k = *ppKeys[iKeyIndex];
  const float* w = k.afComputed;
  float interest[4];
  if (w[kKeyPathLength] != 0.0f) {
    psPositionCurve->Evaluate(vPosition, w[kKeyPathParam] + fKeyParameter);
    psInterestCurve->Evaluate(interest, w[kKeyInterestRate] * fKeyParameter + w[kKeyInterestParam]);
  } else {
    psPositionCurve->Evaluate(vPosition, w[kKeyPathParam]);
    psInterestCurve->Evaluate(interest, w[kKeyInterestParam] + fKeyParameter);
  }
  LookAtAngles(vPosition, interest, &vRotation[0], &vRotation[1]);
  vRotation[2] = oRotation[2];
  vRotation[3] = 0.0f;
  const stCameraKey& n = *ppKeys[std::min(iKeyIndex + 1, iNumKeys - 1)];
  fZoomRate = EaseTowards(fZoomRate, n.fFocalSpeed, 0.025f * elapsed);
  fZoom = EaseTowards(fZoom, n.fFocal, elapsed * fZoomRate * 0.4f);
}
