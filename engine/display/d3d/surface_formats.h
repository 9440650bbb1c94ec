#pragma once
// Pixel formats and viewport parameters the layer builds in more than one place.
#include "platform/directx/d3d.h"

// A 16-bit RGB pixel format with the given masks.
inline DDPIXELFORMAT Rgb16(DWORD r, DWORD g, DWORD b) {
  DDPIXELFORMAT f{};
  f.dwSize = sizeof f;
  f.dwFlags = DDPF_RGB;
  f.dwRGBBitCount = 16;
  f.dwRBitMask = r;
  f.dwGBitMask = g;
  f.dwBBitMask = b;
  return f;
}

// Viewport parameters covering w x h pixels from the origin, depth 0 to 1.
inline D3DVIEWPORT2 FullViewport(int w, int h) {
  D3DVIEWPORT2 v{};
  v.dwSize = sizeof v;
  v.dwWidth = DWORD(w);
  v.dwHeight = DWORD(h);
  v.dvClipWidth = float(w);
  v.dvClipHeight = float(h);
  v.dvMinZ = 0.0f;
  v.dvMaxZ = 1.0f;
  return v;
}

// Finding a Z-buffer format of a given depth among the device's (EnumZBufferFormats callback).
struct ZMatch {
  DWORD depth;
  DDPIXELFORMAT* format;
  bool found;
};

// Copies the first format of match->depth bits into match->format and stops the enumeration.
HRESULT MatchZBufferFormat(DDPIXELFORMAT* format, void* context);
