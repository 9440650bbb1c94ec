#pragma once
// A DirectDraw surface locked for the life of the object (waiting), unlocked at the end.
#include <cstddef>
#include <cstdint>

#include "platform/directx/ddraw.h"

namespace lib2d {

class SurfaceLock {
 public:
  explicit SurfaceLock(IDirectDrawSurface4* s) : surface_(s) {
    desc_.dwSize = sizeof desc_;
    if (s && SUCCEEDED(s->Lock(nullptr, &desc_, DDLOCK_WAIT, nullptr))) bits_ = static_cast<std::uint8_t*>(desc_.lpSurface);
  }
  ~SurfaceLock() { Unlock(); }
  SurfaceLock(const SurfaceLock&) = delete;
  SurfaceLock& operator=(const SurfaceLock&) = delete;

  std::uint8_t* Bits() const { return bits_; }
  long Pitch() const { return desc_.lPitch; }
  int Width() const { return int(desc_.dwWidth); }
  int Height() const { return int(desc_.dwHeight); }
  int BitsPerPixel() const { return int(desc_.ddpfPixelFormat.dwRGBBitCount); }
  // False when the surface refuses the unlock.
  bool Unlock() {
    if (!bits_) return true;
    bits_ = nullptr;
    return SUCCEEDED(surface_->Unlock(nullptr));
  }

 private:
  IDirectDrawSurface4* surface_;
  DDSURFACEDESC2 desc_{};
  std::uint8_t* bits_ = nullptr;
};

// The display layer's back buffer locked for 2D drawing (16-bit pixels from its drawing
// base; the software target's starts one row down), unlocked at the end.
class BackBufferLock {
 public:
  BackBufferLock();
  ~BackBufferLock();
  BackBufferLock(const BackBufferLock&) = delete;
  BackBufferLock& operator=(const BackBufferLock&) = delete;
  std::uint16_t* Base() const { return reinterpret_cast<std::uint16_t*>(base_); }
  int Pitch() const { return pitch_; }
  std::uint16_t* Row(int y) const { return reinterpret_cast<std::uint16_t*>(base_ + std::size_t(y) * std::size_t(pitch_)); }
  std::uint16_t* At(int x, int y) const { return Row(y) + x; }

 private:
  std::uint8_t* base_ = nullptr;
  int pitch_ = 0;
};

// The signal of the display object's texture restore: fonts and sprites compare the count with
// the one they last saw before they draw, and upload their surfaces again when it moved.
void RaiseSurfaceRestore();
std::uint32_t SurfaceRestoreCount();
// A lost surface restored; false when it stays lost.
bool RestoreIfLost(IDirectDrawSurface4* s);

// The surface description record the font and sprite code share for locking, reset by their
// constructors (its size field set).
DDSURFACEDESC2& SharedSurfaceDescription();
inline void ResetSurfaceDescription() {
  SharedSurfaceDescription() = DDSURFACEDESC2{};
  SharedSurfaceDescription().dwSize = sizeof(DDSURFACEDESC2);
}

}  // namespace lib2d
