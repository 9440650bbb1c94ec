// The race client's calls into its camera managers.
#include "race/client/client_cameras.h"

#include "race/camera/camera_mng.h"

// Forwards the client's calls to single managers in the array, doing nothing when the array is
// null. The caller keeps each index below the count given here.
CameraMng* CreateCameraManagers(std::int32_t count) { return count > 0 ? new CameraMng[count] : nullptr; }
void DestroyCameraManagers(CameraMng* managers) { delete[] managers; }

void StartCameraManager(CameraMng* managers, std::int32_t i) {
  if (!managers) return;
  managers[i].Prepare();
  managers[i].SelectSet("TV");
}

void StepCameraManager(CameraMng* managers, std::int32_t i) {
  if (managers) managers[i].Step();
}

void UpdateCameraManager(CameraMng* managers, std::int32_t i, float seconds) {
  if (managers) managers[i].Update(seconds);
}

// The engine argument is ignored, since the manager's own Unload takes none.
void UnloadCameraManager(CameraMng* managers, std::int32_t i, CEngine*) {
  if (managers) managers[i].Unload();
}
