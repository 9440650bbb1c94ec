/*
 * Moves the camera manager's state record to and from a byte buffer through a local copy, so the
 * buffer needs no alignment. Without a manager nothing is copied.
 */
#include "race/net/net_cameras.h"

#include <cstring>

#include "race/camera/camera_mng.h"

std::size_t NetCameraStateSize(const CameraMng* first) { return first ? sizeof(stCameraState) : 0; }

void SaveNetCameraState(const CameraMng* first, unsigned char* out) {
  if (!first) return;
  stCameraState s;
  first->SaveState(&s);
  std::memcpy(out, &s, sizeof(s));
}

void LoadNetCameraState(CameraMng* first, const unsigned char* in) {
  if (!first) return;
  stCameraState s;
  std::memcpy(&s, in, sizeof(s));
  first->LoadState(s);
}
