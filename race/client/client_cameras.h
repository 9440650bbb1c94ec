#pragma once
// What the race client asks of its camera managers, in one place: the array's creation and
// destruction and the per-manager calls. Each function takes the array and an index, so the
// client never needs the managers' layout.
#include <cstdint>

class CameraMng;
class CEngine;

// `count` managers as one array (null when there are none to make).
CameraMng* CreateCameraManagers(std::int32_t count);
void DestroyCameraManagers(CameraMng* managers);
// Race start: the manager prepares and selects its "TV" set.
void StartCameraManager(CameraMng* managers, std::int32_t i);
void StepCameraManager(CameraMng* managers, std::int32_t i);
void UpdateCameraManager(CameraMng* managers, std::int32_t i, float seconds);
void UnloadCameraManager(CameraMng* managers, std::int32_t i, CEngine* engine);
