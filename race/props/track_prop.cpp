/*
 * Simulates one loose prop from its property file to its model on screen. Load fills mass, moments
 * and collision points; PlaceOnGround sets the prop at rest and finds its ground polygon, which
 * Step then carries on from in sColli. HitByBike leaves a push in the body's force and torque and
 * wakes the prop. Step clears both before adding its own forces, so the body must be integrated
 * between a hit and the next Step or the push is lost. UpdateModel finally hands rotation and
 * position to the engine.
 */
#include "race/props/track_prop.h"

#include <cmath>
#include <cstddef>

#include "common/structfile/struct_file.h"
#include "engine/world/scene/trackside.h"
#include "engine/world/zolvane.h"
#include "race/maths/race_reader.h"
#include "race/race_globals.h"
#include "race/vehicle/data_check.h"

namespace {

#define FIELD(rec, name, type) SF_FIELD(rec, name, type, nullptr, 1)
const stStructField kPropFields[] = {
    FIELD(stPropProperties, m_fMass, SF_FLOAT),
    FIELD(stPropProperties, m_vPos, SF_VEC3),
    FIELD(stPropProperties, m_iNumCollisions, SF_INT),
};

constexpr float kGravity = 9.81f;
constexpr float kAirDrag = 0.005f;
constexpr float kSpinDrag = 2.4f;
constexpr float kWallPush = 0.1f;
// Negative so that the impulse opposes the point's velocity. Against the 0.01 s step, one point in
// line with the centre loses 0.01 / 0.015, two thirds, of its speed per tick.
constexpr float kContactSoftness = -0.015f;
constexpr float kMaxImpulse = 1000.0f;
constexpr float kNormalTilt = 0.01f;
constexpr float kTiltMinSpeedSq = 0.1f;
constexpr float kContactBand = 1.0f;  // ground contacts are looked for this close above

bool Positive(float v) { return std::isfinite(v) && v > 0.0f; }

const stQuaternion kIdentity = {1.0f, 0.0f, 0.0f, 0.0f};

}  // namespace

const stStructDesc kPropPropertiesDesc = {static_cast<std::int32_t>(sizeof(stPropProperties)),
                                          static_cast<std::int32_t>(sizeof(kPropFields) / sizeof(kPropFields[0])),
                                          kPropFields};

CTrackProp::CTrackProp() {
  sBody.qOrientation = kIdentity;
  // Indices 0, 5, 10 and 15 are the diagonal of the 4 x 4 matrix; UpdateModel rewrites the 3 x 3
  // part only.
  for (int i = 0; i < 4; ++i) afModel[i * 5] = 1.0f;
}

bool CTrackProp::CanMove() const {
  const stMatrix3& i = sBody.mInertia;
  return Positive(sBody.fMass) && Positive(i.m[0][0]) && Positive(i.m[1][1]) && Positive(i.m[2][2]);
}

// The record and its points from an open slot; false, with a box, when the file ends early or
// the count is negative.
static bool ReadProperties(CStructFile& reader, int slot, const char* path, stPropProperties* p,
                           std::vector<stVector3>* points) {
  // The record is checked before its points, since the loop below relies on a count that is not
  // negative.
  if (!reader.Read(slot, p, &kPropPropertiesDesc)) return RefuseData(path, 0, "m_fMass", "the file ends in the record");
  if (p->m_iNumCollisions < 0) return RefuseData(path, 0, "m_iNumCollisions", "is negative");
  // Point by point, so a count far beyond the file allocates nothing for what is not there.
  for (std::int32_t i = 0; i < p->m_iNumCollisions; ++i) {
    float v[3];
    for (float& c : v) {
      bool ok = false;
      c = reader.ReadFloat(slot, &ok);
      if (!ok) return RefuseData(path, i, "point", "the file ends before its collision points do");
    }
    points->push_back({v[0], v[1], v[2]});
  }
  return true;
}

// Clears the old points, mass and moments first and fills them only from a file read whole, so
// after any failure CanMove is false and no half-read prop remains. The slot is closed before the
// result is looked at, on success and failure alike.
bool CTrackProp::Load(const char* path) {
  avPoints.clear();
  sBody.fMass = sBody.fInvMass = 0.0f;
  sBody.mInertia = sBody.mInvInertia = stMatrix3{};
  CStructFile& reader = RaceReader();
  const int slot = reader.OpenRead(path, true);
  if (slot < 0) return false;
  stPropProperties p = {};
  std::vector<stVector3> points;
  const bool ok = ReadProperties(reader, slot, path, &p, &points);
  reader.Close(slot);
  if (!ok) return false;
  avPoints = std::move(points);
  sBody.fMass = p.m_fMass;
  for (int a = 0; a < 3; ++a) sBody.mInertia.m[a][a] = p.m_vPos[a];
  // A prop that cannot move keeps no reciprocals: nothing divides by its mass.
  if (CanMove()) {
    sBody.fInvMass = 1.0f / p.m_fMass;
    for (int a = 0; a < 3; ++a) sBody.mInvInertia.m[a][a] = 1.0f / p.m_vPos[a];
  }
  return true;
}

// Needs a _CollisionDetect on sColli beforehand, because until then vPos.y holds the height the
// caller put in. On false, *height is left as it was.
bool CTrackProp::GroundUnder(float* height) {
  if (!sColli.pPolygon || sColli.fHeight == kCollisionNoHeight) return false;
  *height = sColli.vPos.y;
  return true;
}

void CTrackProp::PlaceOnGround(const stVector3& position) {
  bActive = 0;
  sBody.vPosition = position;
  sBody.qOrientation = kIdentity;
  sBody.vLinearMomentum = sBody.vAngularMomentum = stVector3{};
  sBody.UpdateDerived();
  // Forgets the polygon of an earlier place, so the search starts afresh from x and z. Without a
  // scene or ground the prop simply stays at the given position.
  sColli = coColliInfo{};
  float ground = 0.0f;
  if (!g_race.psScene || !_InitCollision(&sColli, g_race.psScene, position.x, position.z)) return;
  sColli.vPos = {position.x, position.y, position.z};
  _CollisionDetect(&sColli);
  if (!GroundUnder(&ground)) return;
  float lowest = 0.0f;
  // Starts from 0, so the centre never ends up below the ground. With the lowest point at -0.3 and
  // ground at 12.0, the centre goes to 12.3.
  for (const stVector3& p : avPoints) lowest = std::fmin(lowest, MatMulVec(sBody.mRotation, p).y);
  sBody.vPosition.y = ground - lowest;
}

bool CTrackProp::HitByBike(const stVector3& p0, const stVector3& p1, const stVector3& velocity) {
  if (!psObject || !CanMove()) return false;
  const stVector3& x = sBody.vPosition;
  const float ex = p1.x - p0.x, ez = p1.z - p0.z;
  const float lengthSq = ex * ex + ez * ez;
  // Where the centre projects onto the segment in x and z: below 0 the nearest point is p0, above
  // 1 it is p1. A segment with no horizontal length takes t = 0, which is p0 again.
  const float t = lengthSq > 0.0f ? ((x.x - p0.x) * ex + (x.z - p0.z) * ez) / lengthSq : 0.0f;
  stVector3 c = t < 0.0f ? p0 : (t > 1.0f ? p1 : stVector3{p0.x + t * ex, 0.0f, p0.z + t * ez});
  const stVector3 d = {c.x - x.x, 0.0f, c.z - x.z};
  const float distance = VecLength(d);
  if (!(distance < psObject->GetRadius())) return false;
  // The push replaces whatever force was there, so of two hits before the body is integrated only
  // the later one counts.
  sBody.vForce = sBody.vTorque = stVector3{};
  const stVector3 force = VecScale(velocity, sBody.fMass * kHitScale);
  // A bike's point right at the centre gives no direction: the whole push counts as tangential.
  const stVector3 n = distance > 0.0f ? VecScale(d, 1.0f / distance) : stVector3{};
  const stVector3 normal = VecScale(n, VecDot(force, n));
  // Adding the normal part again and halving keeps the push along d whole and halves the part
  // across it. Head-on at 10 m/s, a 2 kg prop gets 2 x 115 x 10 = 2300 N, 11.5 m/s after one 0.01
  // s step, plus a tenth of that force upwards to lift it.
  stVector3 f = VecScale(VecAdd(force, normal), 0.5f);
  f.y += 0.1f * VecLength(f);
  VecAddTo(sBody.vForce, f);
  VecAddTo(sBody.vTorque, VecCross(d, f));
  bActive = 1;
  return true;
}

void CTrackProp::Step() {
  CRigidBody& b = sBody;
  sColli.vPos = {b.vPosition.x, b.vPosition.y, b.vPosition.z};
  b.vForce = b.vTorque = stVector3{};
  b.vForce.y = -kGravity * b.fMass;
  // Grows with the square of the momentum: 10 kg m/s gives 0.005 x 10 x 10 = 0.5 N. The spin drag
  // below is linear and takes 2.4% of the angular momentum per tick.
  VecSubFrom(b.vForce, VecScale(b.vLinearMomentum, kAirDrag * VecLength(b.vLinearMomentum)));
  VecSubFrom(b.vTorque, VecScale(b.vAngularMomentum, kSpinDrag));
  // Kept because the detection may change the polygon; after a blocked move the prop goes back to
  // the one it came from.
  stTrackPolygon* before = sColli.pPolygon;
  const bool clear = sColli.pPolygon && _CollisionDetect(&sColli);
  float ground = 0.0f;
  const bool onGround = GroundUnder(&ground);
  if (!clear && onGround) {
    sColli.pPolygon = before;
    BounceOffWall();
  } else if (onGround && b.vPosition.y < ground + kContactBand) {
    GroundContacts(ground);
  }
  if (VecLengthSq(b.vVelocity) < kRestSpeedSq) bActive = 0;
}

void CTrackProp::BounceOffWall() {
  CRigidBody& b = sBody;
  // Takes back one step of movement, then sets the momentum along a unit normal to 0.1: from -5,
  // 5.1 is added. Momentum along the wall is untouched, and UpdateDerived lets Step's rest test
  // see the new velocity.
  VecSubFrom(b.vPosition, VecScale(b.vVelocity, CRigidBody::kStep));
  const stVector3 n = {sColli.vNormal.x, sColli.vNormal.y, sColli.vNormal.z};
  VecAddTo(b.vLinearMomentum, VecScale(n, kWallPush - VecDot(b.vLinearMomentum, n)));
  b.UpdateDerived();
}

void CTrackProp::GroundContacts(float ground) {
  for (const stVector3& p : avPoints) {
    const stVector3 r = MatMulVec(sBody.mRotation, p);
    if (r.y + sBody.vPosition.y < ground) PointContact(r, ground);
  }
}

void CTrackProp::PointContact(const stVector3& r, float ground) {
  CRigidBody& b = sBody;
  const stVector3 u = VecAdd(b.vVelocity, VecCross(b.vAngularVelocity, r));
  stVector3 n = {sColli.vNormal.x, sColli.vNormal.y, sColli.vNormal.z};
  const float slideSq = VecLengthSq(u);
  if (slideSq > kTiltMinSpeedSq) {
    // Leaning the normal against the motion gives friction: a point sliding level at 1 m/s gets
    // u.n of about -0.01, counts as approaching and is braked. Slower than about 0.32 m/s the
    // normal stays upright.
    VecSubFrom(n, VecScale(u, kNormalTilt / std::sqrt(slideSq)));
    VecNormalise(n);
  }
  stVector3 j = {};
  if (VecDot(u, n) < 0.0f) {
    const stVector3 arm = VecCross(MatMulVec(b.mInvInertiaWorld, VecCross(r, n)), r);
    const float denominator = kContactSoftness * (b.fInvMass + VecDot(n, arm));
    if (denominator != 0.0f) j = VecScale(u, 1.0f / denominator);
    const float length = VecLength(j);
    if (length > kMaxImpulse) j = VecScale(j, kMaxImpulse / length);
  }
  // A spring against the depth, added after the cap and only while the centre falls. At u.y = -10
  // and 0.05 m deep it gives 1800 x 0.05 = 90 N; from -100 m/s down it is zero, never a pull.
  if (b.vVelocity.y < 0.0f) j.y += std::fmax(20.0f * u.y + 2000.0f, 0.0f) * (ground - (r.y + b.vPosition.y));
  VecAddTo(b.vForce, j);
  VecAddTo(b.vTorque, VecCross(r, j));
}

void CTrackProp::UpdateModel() {
  const stMatrix3& m = sBody.mRotation;
  // Transposed, because the engine's matrix maps row vectors. It is filled even when there is no
  // model, so afModel always follows the body.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) afModel[r * 4 + c] = m.m[c][r];
  CWorldObject* model = psObject ? psObject->pModel : nullptr;
  if (!model) return;
  model->SetMatrix(afModel);
  const float position[4] = {sBody.vPosition.x, sBody.vPosition.y, sBody.vPosition.z, 0.0f};
  model->SetPosition(position);
}
