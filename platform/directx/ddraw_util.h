#pragma once
// Small helpers over the DirectDraw declarations: giving interfaces back and reading pixel masks.
#include "platform/win32/win32_types.h"

// Releases `p` when it is set and clears it, so a second call does nothing.
template <typename T>
inline void SafeRelease(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// Number of set bits of a colour mask.
inline int CountBits(DWORD m) {
  int n = 0;
  for (; m; m &= m - 1) ++n;
  return n;
}

// Position of the lowest set bit of a colour mask (0 for an empty mask).
inline int LowBit(DWORD m) {
  if (!m) return 0;
  int s = 0;
  while (!(m & 1)) m >>= 1, ++s;
  return s;
}
