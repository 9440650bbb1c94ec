#pragma once
// A bike's engine, clutch and six-speed gearbox. Each tick the bike asks for the drive torque at
// the rear wheel for its throttle, lets the gearbox shift, then advances the engine speed
// against the rear wheel. Engine speeds in rad/s (1000 rpm = 104.71976).
#include <cstdint>

#include "race/records/race_records.h"
#include "race/vehicle/vehicle_records.h"

enum : std::uint32_t {
  ENGINE_AUTOMATIC = 0x1,
  ENGINE_DAMAGE = 0x2,      // running over the damage check wears the engine
  ENGINE_SHIFT_LATCH = 0x4, // a manual shift was made and the lever is still held
  ENGINE_BLOWN = 0x8,       // no throttle
  ENGINE_SHIFTED = 0x10,    // for the sound; taken by TakeShifted
  ENGINE_OVER_REV = 0x20,   // over the limiter after a downshift: engine braking
};

constexpr float kEngineMinSpeed = 150.0f;
constexpr float kEngineRespawnSpeed = 104.71976f;  // 1000 rpm
constexpr int kEngineStateSize = 24;

class CBikeEngine {
 public:
  std::uint32_t dwFlags = 0;
  stEngineModel sModel = {};
  const stGearing* psGearing = nullptr;  // the bike's; fEngine behind fRFinal is the power factor
  float fSpeed = kEngineMinSpeed;
  float fClutch = 0.0f;    // 0 open, 1 closed
  float fSlippage = 1.0f;  // (engine - wheel-side speed) / engine speed
  float fTorque = 0.0f;
  float fDriveTorque = 0.0f;  // at the wheel
  std::int32_t iGear = 0;     // 0 neutral, 1-6
  float fDamage = 0.0f;
  float fMaxTorque = 0.0f;
  float afConversion[7] = {};  // wheel torque per engine torque, by gear
  float fInvInertia = 0.0f;

  void SetModel(const stEngineModel& model);
  // `mode`: ENGINE_AUTOMATIC and ENGINE_DAMAGE. The gearing must outlive the engine's use.
  void SetGearing(const stGearing* gearing, std::uint32_t mode);
  void Reset();
  // One tick of clutch and torque for throttle 0..1; the drive torque at the wheel.
  float DriveTorque(float throttle);
  // 100 asks the automatic; +1, -1 or 0 come from the rider's buttons.
  void Shift(float request);
  // `wheelSpeed`: the rear wheel's speed x 1.0752688 (0 without ground load).
  void UpdateSpeed(float wheelSpeed);
  // Whether a shift happened since the last call; clears the flag.
  bool TakeShifted();

  // 24 bytes: flags, speed, gear, clutch, slippage, damage. Each gives the byte behind its own.
  unsigned char* SaveState(unsigned char* out) const;
  const unsigned char* LoadState(const unsigned char* in);

 private:
  float CurveAt(float speed) const;
  void EngageClutch(float throttle);
  void UpdateTorque(float throttle);
  void AutomaticShift();
  void ManualShift(float request);
  // The engine speed carried over a change from gear `from` to gear `to` (both in gear).
  void CarrySpeed(int from, int to);
};
