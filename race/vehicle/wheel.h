#pragma once
// One wheel of a bike: a suspension strut with its unsprung mass, a tyre with grip, temperature
// and wear, and a spinning wheel. Each tick the bike sets the longitudinal force it asks of the
// wheel (brake at the front, drive at the rear) and calls Update, which finds the ground through
// the wheel's contact record, adds the strut and tyre forces and their torque to the bike's
// rigid body and spins the wheel. The wheel radius is 0.305 m.
#include <cstdint>

#include "race/maths/vector_maths.h"
#include "race/records/race_records.h"
#include "race/vehicle/vehicle_records.h"

class CRigidBody;
class CWorldObject;
struct coColliInfo;

enum : std::uint32_t {
  WHEEL_FRONT = 0x1,
  WHEEL_AIR_FORK = 0x2,
  WHEEL_CRASHED = 0x4,
  WHEEL_UPRIGHT = 0x8,
  WHEEL_SCRIPTED_SLIP = 0x10,
  WHEEL_TEMPERATURE = 0x20,  // tyre temperature and wear model
  WHEEL_SIMPLE_GRIP = 0x40,  // no tyre record, or the bike is under autopilot
};

constexpr float kWheelRadius = 0.305f;
constexpr int kDampingPoints = 50;  // per 0.01 m/s of strut speed
constexpr int kAirSpringPoints = 119;  // per millimetre of fork travel
constexpr int kWheelStateSize = 32;

// Force of the two air-sprung fork legs compressed by i millimetres; built when the library loads.
const float* AirSpringTable();

// Reads "Data\Tyres.dat" through the race library's reader and derives the tyre tables for the
// race's weather and temperatures (the terrains must be loaded). False, with every table as it
// was, when the file is missing, short or holds a value the wheels cannot use (a box says which).
bool LoadTyres();

class CWheel {
 public:
  std::uint32_t dwFlags = 0;
  float fInvMass = 0.0f;            // of the unsprung mass
  float fCompression = 0.0f;        // metres, negative when compressed
  float fGroundDistance = 0.0f;
  float fCompressionSpeed = 0.0f;
  float fAdhesion = 0.0f;           // 1 gripping, below 1 sliding, 0.01 off the ground
  float fAppliedForce = 0.0f;       // set by the bike; after a step the tangential force
  std::int32_t iContact = 0;
  float fNormalForce = 0.0f;
  float afCompression[kDampingPoints] = {};
  float afRebound[kDampingPoints] = {};
  float fCompressionSlope = 0.0f;  // beyond the tables
  float fReboundSlope = 0.0f;
  stVector3 vPivot = {};  // body coordinates
  stVector3 vAxis = {};   // strut axis, body coordinates
  stVector3 vStrutDirection = {};  // world, like the rest
  stVector3 vForce = {};
  stVector3 vBodyForce = {};    // what this step added to the body
  stVector3 vForceBeforeTyre = {};
  stVector3 vContact = {};  // contact point relative to the centre of mass
  stVector3 vNormal = {};
  stVector3 vContactVelocity = {};
  const stSuspensionModel* psModel = nullptr;
  const stSuspensionSetup* psSetup = nullptr;
  stVector3 vRolling = {};
  coColliInfo* psGround = nullptr;  // its surface type selects the terrain record
  CRigidBody* psBody = nullptr;
  const stTyre* psTyre = nullptr;
  float fTemperature = 0.0f;
  float fTread = 0.0f;
  float fSlideHeat = 0.0f;
  float fLateralMass = 0.0f;  // lateral effective-mass factor
  float fGripFactor = 1.0f;   // of temperature and wear
  float fLeanHeight = 0.0f;   // set by the bike each tick
  float fSteer = 0.0f;
  float fRotation = 0.0f;
  float fAngularSpeed = 0.0f;  // rad/s
  // Graphics.
  float fSwingArmScale = 1.0f;
  void* pPivotNode = nullptr;
  void* pStrutNode = nullptr;
  void* pWheelNode = nullptr;
  std::int32_t aiTexture[2] = {};
  std::int32_t iDirtSurface = 0;
  float fDirt = 0.0f;
  float afStrutRest[4] = {};  // the strut node's position as the model has it

  void SetSuspensionModel(const stSuspensionModel* model);
  // Geometry, tyre record and damping tables. `setup` must outlive the wheel's use of it.
  void Setup(const stSuspensionSetup* setup, std::uint32_t flags, float rake, float trail);
  void Reset(CRigidBody* body, coColliInfo* ground);
  void ResetState();
  // 0: compression 0.12 x value, gives the strut force there; 1, 2: the compression and rebound
  // damping at the current strut speed; anything else 0.
  float Query(int type, float value);
  // The strut force for the compression the ground demands (negative = compressed).
  float SuspensionForce(float demanded);
  void Update(const stVector3& riderOffset, float steer, float lineDistance);
  void UpdateTemperature();
  void UpdateDirt(float amount);
  // Graphics (race/bike/wheel_graphics.cpp): finds this wheel's nodes in the bike model
  // ("FRONT_PIVOT", "FRONT_SUSP", "FRONT_WHEEL" or "REAR_PIVOT", "REAR_WHEEL", each followed
  // by `suffix`); the slow and fast wheel textures are livery frames. UpdateNodes turns and
  // moves them to the wheel's state, once per frame. Both do nothing without a model.
  void BindModel(CWorldObject* model, std::int32_t slowTexture, std::int32_t fastTexture, const char* suffix);
  void UpdateNodes(CWorldObject* model);

  // flags, compression, ground distance, compression speed, adhesion, temperature, tread,
  // angular speed. Each gives the byte behind its own.
  unsigned char* SaveState(unsigned char* out) const;
  const unsigned char* LoadState(const unsigned char* in);

 private:
  const stTerrain& Terrain() const;
  void PrepareStep();
  void RidingAid();
  void ContactForces(float strutForce, const stTerrain& terrain);
  void TyreForce(const stTerrain& terrain);
  void TyreModelAdhesion(float n, stVector3& tangential, const stTerrain& terrain);
  void Spin();
  void StopStrut();
  void AddDamping(float& force) const;
};
