// Preparation of registered textures for the device (budget, sizes, conversion into system
// surfaces), their video copies on first use with eviction in upload order, and the saving
// and dropping of video copies around mode changes.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/display/d3d/d3d_interface.h"
#include "engine/display/records/mtr_records.h"
#include "engine/display/records/pixel_runs.h"
#include "platform/directx/d3d_states.h"
#include "platform/directx/ddraw_util.h"
#include "platform/win32/window.h"

namespace {

// Packs 8-bit channels into an RGB pixel format.
DWORD PackArgb(const DDPIXELFORMAT& f, std::uint32_t argb) {
  // Keeps the top bits of the channel and moves them to the mask's place: 255 into the 5-bit mask
  // 0xF800 gives 31, shifted to 0xF800. A channel without mask bits gives 0, and masks wider than
  // 8 bits get the value unscaled.
  auto chan = [](DWORD mask, std::uint32_t v8) -> DWORD {
    const int bits = CountBits(mask);
    if (!bits) return 0;
    return (DWORD(v8) >> (8 - std::min(bits, 8))) << LowBit(mask);
  };
  return chan(f.dwRBitMask, (argb >> 16) & 0xFF) | chan(f.dwGBitMask, (argb >> 8) & 0xFF) |
         chan(f.dwBBitMask, argb & 0xFF) |
         ((f.dwFlags & DDPF_ALPHAPIXELS) ? chan(f.dwRGBAlphaBitMask, argb >> 24) : 0);
}

// The three masks 0x7C00, 0x03E0 and 0x001F add up to 0x7FFF; 5-6-5 adds up to 0xFFFF and 4-4-4-4
// to 0x0FFF, so the sum alone tells them apart.
bool Is555(const DDPIXELFORMAT& f) { return f.dwRBitMask + f.dwGBitMask + f.dwBBitMask == 0x7FFF; }
bool RedLow(const DDPIXELFORMAT& f) { return f.dwRBitMask == 31; }
bool HasAlphaBit(const DDPIXELFORMAT& f) { return (f.dwFlags & DDPF_ALPHAPIXELS) && f.dwRGBAlphaBitMask; }
// Takes a 5-6-5 pixel, shifts red and green down by one and drops the lowest green bit: 0xF800
// becomes 0x7C00 and 0xFFFF becomes 0x7FFF. The top bit is left clear for the caller.
std::uint16_t To555(std::uint16_t p) { return std::uint16_t(((p >> 1) & 0x7FE0) | (p & 0x1F)); }
// Exchanges the outer five-bit fields and keeps green, so 0xF800 becomes 0x001F. Applying it twice
// gives the pixel back.
std::uint16_t SwapRB(std::uint16_t p) { return std::uint16_t(((p & 0x1F) << 11) | (p & 0x07E0) | (p >> 11)); }

// Dispatching can run any window procedure, including one that changes the display mode, so the
// caller has to check m_dwModeChanges afterwards.
void PumpMessages() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

// Nearest-neighbour source index for each target column or row.
std::vector<int> Steps(int source, int target) {
  // Reducing 4 to 2 gives 0, 2, and enlarging 2 to 4 gives 0, 0, 1, 1. The minimum keeps rounding
  // in the running sum from reaching past the last source pixel. A target of zero or less gives an
  // empty list.
  std::vector<int> out(std::size_t(std::max(target, 0)));
  const float step = float(source) / float(target);
  float acc = 0.0f;
  for (int i = 0; i < target; ++i) {
    out[std::size_t(i)] = std::min(int(acc), source - 1);
    acc += step;
  }
  return out;
}

}  // namespace

// Estimates how many bytes textures may use: free local memory less five per cent, plus a share
// that grows with detail. The share comes from non-local memory if the device can texture from it,
// else it is an overcommitment of local memory. With 8,000,000 local bytes, no non-local and
// detail 100, that is about 8,000,000 - 400,000 + 1,200,000 = 8,800,000.
std::int64_t CD3DInterface::TextureBudget(int detail) const {
  const std::int64_t I = std::int64_t(m_dwFreeLocal);
  std::int64_t J = std::int64_t(m_dwFreeNonLocal);
  const std::int64_t half_physical = std::int64_t(m_dwPhysicalMemory / 2);
  // Non-local memory is taken from main memory, so no more than half of the physical memory is
  // counted.
  if (J > half_physical) J = half_physical;
  const float P = float(detail) * 0.005f;
  const std::int64_t five = std::int64_t(0.05f * float(I));
  // P is 0.5 at detail 100, so the share is 0.8 * 0.6 = 48 per cent of the non-local memory. The
  // minus signs cancel, so the term is added.
  if (J != 0 && m_Device.bNonLocalTextures) return I - five - std::int64_t(-0.8f * (P + 0.1f) * float(J));
  return I - five - std::int64_t(-0.3f * float(I) * P);
}

// The window messages that preparation lets through may change the display mode or shut the
// layer down. A run that sees that stops before its next texture and the preparation starts
// again for the mode now in place; the restarted run makes one texture before it lets messages
// through again, so a window that changes the mode over and over cannot keep it from ending.
bool CD3DInterface::ManageTextures(int detail, int mode) {
  bool restart = false;
  // The first run pumps messages before every texture. The result returned is that of the last
  // run, as an interrupted one returns true without having finished.
  bool ok = PrepareTextures(detail, mode, false, &restart);
  while (restart) ok = PrepareTextures(detail, mode, true, &restart);
  return ok;
}

// Decides the surface size of each texture within the budget, then converts the pixels into system
// surfaces. Finished slots carry TEX_DONE and are passed over, so a run that was interrupted can
// be started again without repeating work. Returning true with *restart set means the mode changed
// on the way; false means a step failed and was reported.
bool CD3DInterface::PrepareTextures(int detail, int mode, bool skip_first_pump, bool* restart) {
  *restart = false;
  if (m_iRenderMode == D3DMODE_SOFTWARE || !RenderingOn() || !m_pTextureTable || !m_pDD) return true;
  const bool new_only = (mode & MANAGE_NEW_ONLY) != 0;
  stTextureSlot* table = m_pTextureTable;
  // When only new textures are asked for, those that already have a surface keep it and take no
  // part in sums or sizing.
  auto allowed = [&](const stTextureSlot& s) { return !new_only || (!s.pSysSurface && !s.pVidSurface); };
  const bool linear_mip = (m_Device.caps.dpcTriCaps.dwTextureFilterCaps & D3DPTFILTERCAPS_LINEARMIPLINEAR) != 0;

  // 1. Mip chains: kept where the device filters between levels, else every lower level is
  // discarded.
  for (int i = 0; i < D3D_TEXTURE_SLOTS; ++i) {
    stTextureSlot& s = table[i];
    // Looks only at the top of a chain that has not been made yet; the lower levels are reached
    // through it.
    if (!s.iSize || !s.pNextLevel || s.pPrevLevel || (s.dwFlags & (TEX_DONE | TEX_DISCARDED)) || s.pSysSurface) continue;
    // A chain is accepted only if the second level is exactly half as wide as the first.
    if (s.pNextLevel->iWidth * 2 != s.iWidth) continue;
    if (linear_mip) {
      s.dwFlags |= TEX_MIP_ROOT;
      for (stTextureSlot* l = s.pNextLevel; l; l = l->pNextLevel) {
        l->dwFlags |= TEX_MIP_LEVEL;
        // Palettised levels share the root's palette: each colour goes to the nearest root colour.
        if (l->iBytesPerPixel == 1 && m_Device.bPalettised && l->pPalette && s.pPalette && l->pPixels) {
          // Compares colours by squared distance in red, green and blue, with the 5-6-5 fields
          // scaled to about 8 bits. The pixel indices must be rewritten together with the palette
          // copy below; either one alone would show wrong colours.
          std::uint8_t map[256];
          for (int c = 0; c < 256; ++c) {
            const std::uint16_t p = l->pPalette[c];
            const int r = (p >> 11) * 8, g = ((p >> 5) & 63) * 4, b = (p & 31) * 8;
            int best = 0, best_d = 0x7FFFFFFF;
            for (int k = 0; k < 256; ++k) {
              const std::uint16_t q = s.pPalette[k];
              const int dr = r - (q >> 11) * 8, dg = g - ((q >> 5) & 63) * 4, db = b - (q & 31) * 8;
              const int d = dr * dr + dg * dg + db * db;
              if (d < best_d) best_d = d, best = k;
            }
            map[c] = std::uint8_t(best);
          }
          for (int k = 0; k < l->iSize; ++k) l->pPixels[k] = map[l->pPixels[k]];
          std::memcpy(l->pPalette, s.pPalette, 512);
        }
      }
    } else {
      stTextureSlot* l = s.pNextLevel;
      s.pNextLevel = nullptr;
      s.dwFlags &= ~TEX_MIP_ROOT;
      while (l) {
        // The next level is read before the links are cut, otherwise the walk would end after one
        // level. The discarded levels have their pixels freed in step 8.
        stTextureSlot* next = l->pNextLevel;
        l->pPrevLevel = l->pNextLevel = nullptr;
        l->dwFlags |= TEX_DISCARDED;
        l = next;
      }
    }
  }

  // 2. Memory.
  QueryVideoMemory();
  const std::int64_t I = std::int64_t(m_dwFreeLocal);
  const bool nonlocal = m_Device.bNonLocalTextures && m_dwFreeNonLocal != 0;
  const std::int64_t budget = TextureBudget(detail);
  m_llBudget = budget;
  const bool screen16 = m_iBpp <= 16;
  const bool palettised = m_Device.bPalettised != 0;

  // 3. Sums.
  std::int64_t vsum = 0, psum = 0;
  for (int i = 0; i < D3D_TEXTURE_SLOTS; ++i) {
    const stTextureSlot& s = table[i];
    if (!s.iSize || (s.dwFlags & (TEX_DONE | TEX_DISCARDED)) || !allowed(s) || (s.dwFlags & TEX_UNMANAGED)) continue;
    std::int64_t size = s.iSize;
    // Sizes are counted as they will be on the device: 32-bit textures become 16-bit on a 16-bit
    // screen, and palettised ones double when the device has no palettised format.
    if (s.iBytesPerPixel == 4 && screen16) size /= 2;
    if (s.iBytesPerPixel == 1 && !palettised) size *= 2;
    // The extra 1024 bytes are the palette, 256 entries of 4 bytes.
    if ((s.dwFlags & TEX_VIDEO_NOW) && !(s.dwFlags & TEX_P)) vsum += size + (s.iBytesPerPixel == 1 ? 1024 : 0);
    if (s.dwFlags & TEX_P) psum += size;
  }
  // If the V textures alone exceed the budget, the zero acts as a switch: the fitting then resets
  // every priority, and S textures lose their fixed size too.
  if (budget < vsum) vsum = 0;
  // A zero here works in the same way for P textures. Without non-local memory they may take up to
  // a quarter of the budget before they lose their protection from shrinking.
  if (!nonlocal && budget / 4 < psum) psum = 0;

  // 4. Start sizes. S textures keep the full size they were given at registration.
  for (int i = 0; i < D3D_TEXTURE_SLOTS; ++i) {
    stTextureSlot& s = table[i];
    if (!allowed(s) || (s.dwFlags & (TEX_DONE | TEX_UNMANAGED))) continue;
    if (!s.iSize) {
      s.iSurfWidth = s.iSurfHeight = 0;
    } else if (s.fPriority < 0.0f || m_Device.bSquareOnly) {
      s.iSurfWidth = s.iWidth;
      s.iSurfHeight = s.iHeight;
    }
  }

  // 5. Order: big, keyless or chained textures first.
  std::vector<stTextureSlot*> order;
  // Earlier positions are shrunk first, so this order makes large and keyless textures give way
  // before small keyed ones, where a coarser edge shows more.
  order.reserve(D3D_TEXTURE_SLOTS);
  auto first_group = [](const stTextureSlot& s) {
    return s.pNextLevel || (s.dwFlags & TEX_MIP_ROOT) || s.iColorKey < 0 || s.iWidth > 128 || s.iHeight > 128;
  };
  for (int i = 0; i < D3D_TEXTURE_SLOTS; ++i)
    if (first_group(table[i])) order.push_back(&table[i]);
  for (int i = 0; i < D3D_TEXTURE_SLOTS; ++i)
    if (!first_group(table[i])) order.push_back(&table[i]);

  // 6. Fitting: each pass shrinks the first shrinkable texture after position E; when none is
  // left, E starts again with the next halving S. It ends when the sum fits, or when halving
  // can change nothing any more (every edge is down to the smallest size).
  int E = 0, S = 0;
  m_iFitPasses = 0;
  const int max_edge = m_iMaxTextureEdge > 0 ? m_iMaxTextureEdge : 256;
  // The longest edge in use tells below how many halvings can still have an effect.
  int largest = 8;
  for (stTextureSlot* p : order)
    if (p->iSize) largest = std::max({largest, p->iWidth, p->iHeight});
  for (;;) {
    ++m_iFitPasses;
    std::int64_t sum = 0;
    bool shrunk = false;
    bool stop = false;
    for (std::size_t pos = 0; pos < order.size() && !stop; ++pos) {
      stTextureSlot& s = *order[pos];
      if (!s.iSize || &s == m_pRenderTextureSlot || (s.dwFlags & (TEX_DONE | TEX_DISCARDED | TEX_UNMANAGED)) ||
          !allowed(s))
        continue;
      // S textures had a positive priority until now; with the negative value they can be resized
      // like the rest.
      if (vsum == 0) s.fPriority = -1.0f;
      int bpp = s.iBytesPerPixel;
      if (bpp == 4 && screen16) bpp = 2;
      // A level that has a parent stands for that parent here, which makes the test below fail.
      // Levels are therefore never resized on their own but follow the size chosen for the root.
      stTextureSlot& sized = (s.dwFlags & TEX_MIP_LEVEL) && s.pPrevLevel ? *s.pPrevLevel : s;
      if (sized.iSize && sized.fPriority < 0.0f && &sized == &s) {
        // The device's limit is applied to every texture over it in the same pass, whatever its
        // position. It also counts as a shrink, so textures later in the order are not halved in
        // that pass.
        if (max_edge < s.iSurfWidth || max_edge < s.iSurfHeight) {
          if (s.dwFlags & TEX_MIP_LEVEL) s.dwFlags |= TEX_DISCARDED;
          if (max_edge < s.iSurfWidth) s.iSurfWidth = RoundTextureSize(max_edge);
          if (max_edge < s.iSurfHeight) s.iSurfHeight = RoundTextureSize(max_edge);
          shrunk = true;
        } else if (!shrunk && int(pos) > E) {
          if (!((s.dwFlags & TEX_P) && psum != 0)) {
            // Computed from the registered size and not from the current one, so repeated passes
            // do not add up. An edge of 640 becomes 1024 at S = 0 and 256 at S = 1, from 320.
            s.iSurfWidth = RoundTextureSize(s.iWidth >> S);
            s.iSurfHeight = RoundTextureSize(s.iHeight >> S);
          }
          // Set for a protected P texture as well, although its size did not change, so that the
          // walk goes on to the next position.
          shrunk = true;
        }
        if (s.dwFlags & TEX_MIP_ROOT) {
          // Levels above the chosen size are dropped; the level of that size leads the chain.
          stTextureSlot* keep = nullptr;
          stTextureSlot* last = &s;
          for (stTextureSlot* l = &s; l; l = l->pNextLevel) {
            last = l;
            if (!keep && l->iWidth == s.iSurfWidth) keep = l;
          }
          // If no level has the chosen width, the smallest level leads the chain.
          if (!keep) keep = last;
          for (stTextureSlot* l = &s; l && l != keep; l = l->pNextLevel) l->dwFlags |= TEX_DISCARDED;
          // A dropped root costs nothing. The level kept in its place is counted at its own
          // position in the order.
          if (s.dwFlags & TEX_DISCARDED) continue;
        }
        // Where memory is tight the shorter edge is used for both. Otherwise the edge lies between
        // the two: 32 by 256 has a ratio of 8, half of that is 4, and 256 / 4 gives 64 by 64. A
        // ratio below 4 keeps the longer edge.
        if (m_Device.bSquareOnly) {
          if (m_bLowMemory || !m_Device.bNonLocalTextures || (s.dwFlags & TEX_P)) {
            const int e = std::min(s.iSurfWidth, s.iSurfHeight);
            s.iSurfWidth = s.iSurfHeight = e;
          } else if (s.iSurfHeight > s.iSurfWidth) {
            const int e = s.iSurfHeight / std::max(1, (s.iSurfHeight / s.iSurfWidth) / 2);
            s.iSurfWidth = s.iSurfHeight = e;
          } else {
            const int e = s.iSurfWidth / std::max(1, (s.iSurfWidth / s.iSurfHeight) / 2);
            s.iSurfWidth = s.iSurfHeight = e;
          }
        }
      }
      std::int64_t needed = std::int64_t(bpp) * s.iSurfWidth * s.iSurfHeight;
      if (s.iBytesPerPixel == 1 && !palettised) needed *= 2;
      if ((s.dwFlags & TEX_P) && m_Device.bSquareOnly && m_Device.bNonLocalTextures) needed = 0;
      if (m_iRenderMode == D3DMODE_HARDWARE && !m_Device.bNonLocalTextures && needed >= I) stop = true;
      sum += needed;
    }
    // Outside hardware mode there is no video memory to fit, so one pass is enough to apply the
    // edge limit and the square rule.
    if (stop || sum <= budget || m_iRenderMode != D3DMODE_HARDWARE) break;
    ++E;
    // No texture was left to shrink after E, so the next sweep starts at the front with all sizes
    // halved once more.
    if (!shrunk) {
      E = 0;
      ++S;
      // With a largest edge of 256 the sweeps run for S = 0 to 5, the last of which gives 8. S
      // then becomes 6, and 256 >> 5 = 8 ends the loop even if the sum is still over the budget.
      if ((largest >> (S - 1)) <= 10) break;  // everything already sits at the smallest size
    }
  }

  // 7. A chain whose root was dropped is led by its first level left.
  for (int i = 0; i < D3D_TEXTURE_SLOTS; ++i) {
    stTextureSlot& s = table[i];
    if (!(s.dwFlags & TEX_MIP_ROOT) || !(s.dwFlags & TEX_DISCARDED) || (s.dwFlags & TEX_DONE)) continue;
    stTextureSlot* l = s.pNextLevel;
    while (l && (l->dwFlags & TEX_DISCARDED)) l = l->pNextLevel;
    // The dropped levels are taken apart one by one, up to but not including the level that stays.
    for (stTextureSlot* d = &s; d && d != l;) {
      stTextureSlot* next = d->pNextLevel;
      d->pNextLevel = d->pPrevLevel = nullptr;
      d->dwFlags &= ~(TEX_MIP_ROOT | TEX_MIP_LEVEL);
      d = next;
    }
    if (l) {
      l->pPrevLevel = nullptr;
      l->dwFlags = (l->dwFlags & ~TEX_MIP_LEVEL) | TEX_MIP_ROOT;
      // A single level left over is an ordinary texture, with no chain to create.
      if (!l->pNextLevel) l->dwFlags &= ~TEX_MIP_ROOT;
      // Models name the dropped top level: it keeps pointing at the level drawn for it.
      s.dwFlags |= TEX_MIP_ROOT;
      s.pNextLevel = l;
    }
  }

  // 8. Creation: chain roots, their levels, the producers' two groups, V textures, the rest.
  const std::uint32_t pass_flag[6] = {TEX_MIP_ROOT, TEX_MIP_LEVEL, TEX_PASS_A, TEX_PASS_B, TEX_VIDEO_NOW, 0};
  const std::uint32_t chain_flags = TEX_MIP_ROOT | TEX_MIP_LEVEL;
  // Each slot is made in the first pass whose flag it has; dropped slots go in the first pass.
  auto pass_of = [&](const stTextureSlot& t) {
    if (t.dwFlags & TEX_DISCARDED) return 0;
    for (int q = 0; q < 5; ++q)
      if (t.dwFlags & pass_flag[q]) return q;
    return 5;
  };
  for (int pass = 0; pass < 6; ++pass) {
    for (int i = 0; i < D3D_TEXTURE_SLOTS; ++i) {
      stTextureSlot& s = table[i];
      if (!s.iSize || (s.dwFlags & TEX_DONE)) continue;
      if (new_only && (s.pSysSurface || s.pVidSurface)) continue;
      if (pass_of(s) != pass) continue;
      if (s.dwFlags & TEX_DISCARDED) {
        // The slot keeps its size and so stays registered, but its pixels are freed and nothing is
        // created for it.
        s.dwFlags |= TEX_DONE;
        if (s.bOwnsPixels) {
          std::free(s.pPixels);
          std::free(s.pPalette);
          m_llTextureBytes -= s.iSize;
          s.bOwnsPixels = 0;
        }
        s.pPixels = nullptr;
        s.pPalette = nullptr;
        // The producer's record pointed at the block just freed. It is changed only if it still
        // names this slot.
        if (s.pTexture && s.pTexture->pSlot == &s) s.pTexture->pPixels = nullptr, s.pTexture->pPalette = nullptr;
        continue;
      }
      if (&s == m_pRenderTextureSlot || (s.dwFlags & TEX_UNMANAGED)) continue;
      if (skip_first_pump) {
        skip_first_pump = false;
      } else {
        // The counter is compared before and after the messages. On a change the run returns at
        // once, because the slot table and the sizes worked out above may no longer be valid.
        const std::uint32_t changes = m_dwModeChanges;
        PumpMessages();
        if (changes != m_dwModeChanges) {
          *restart = true;
          return true;
        }
      }

      if (s.iFormat == 3) s.iAlphaBits = m_iBpp <= 16 ? 4 : 8;
      if (s.iFormat == 11 || s.iFormat == 12) s.iAlphaBits = 0;
      // The conversion below changes iSize, but the byte total was raised by the registered size,
      // so that is what must be subtracted later.
      const int original_size = s.iSize;
      // Small palettised textures, up to 1024 pixels such as 32 by 32, become 16-bit even on a
      // device with palettes, except in ramp mode. Without palette support all of them do.
      const bool expand =
          s.iBytesPerPixel == 1 && ((s.iSize <= 1024 && m_iRenderMode != D3DMODE_RAMP) || !palettised);
      stTextureFormat format{};
      int bits = 0;
      if (!FindTextureFormat(&s, &format, &bits, expand ? 16 : 8 * s.iBytesPerPixel, expand)) {
        // No usable format: the texture is left out (it never draws).
        s.dwFlags |= TEX_DONE;
        continue;
      }
      // A keyed texture in a format with alpha bits is treated as one with alpha from here on.
      if (format.iAlphaBits > 0 && s.iColorKey >= 0) s.iAlphaBits = format.iAlphaBits;
      const bool level = (s.dwFlags & TEX_MIP_LEVEL) != 0;
      // Chain members keep their registered size, since each level's surface has to be half the
      // one above.
      if (s.iSurfWidth <= 0 || s.iSurfHeight <= 0 || (s.dwFlags & chain_flags)) {
        s.iSurfWidth = s.iWidth;
        s.iSurfHeight = s.iHeight;
      }
      IDirectDrawSurface4* surface = nullptr;
      if (level) {
        // The matching level of the root's chain; the root owns it.
        int depth = 0;
        // The number of steps up to the root is the number of attached surfaces to go down from
        // the root's surface.
        stTextureSlot* root = &s;
        while (root->pPrevLevel) root = root->pPrevLevel, ++depth;
        surface = root->pSysSurface;
        for (int k = 0; k < depth && surface; ++k) {
          DDSCAPS2 caps{};
          caps.dwCaps = DDSCAPS_MIPMAP;
          IDirectDrawSurface4* next = nullptr;
          if (FAILED(surface->GetAttachedSurface(&caps, &next))) next = nullptr;
          // GetAttachedSurface adds a reference. It is given back at once, because the root's
          // surface keeps the whole chain alive.
          if (next) next->Release();
          surface = next;
        }
        if (!surface) {
          Error(28);
          return false;
        }
        DDSURFACEDESC2 ad{};
        GetSurfaceDesc(&ad, surface);
        // Size and format are read back from the surface, since the device decided them when the
        // chain was created.
        format.ddpf = ad.ddpfPixelFormat;
        s.iSurfWidth = int(ad.dwWidth);
        s.iSurfHeight = int(ad.dwHeight);
      } else {
        DDSURFACEDESC2 d{};
        d.dwSize = sizeof d;
        d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
        d.dwWidth = DWORD(s.iSurfWidth);
        d.dwHeight = DWORD(s.iSurfHeight);
        d.ddpfPixelFormat = format.ddpf;
        d.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY;
        if (s.dwFlags & TEX_MIP_ROOT) {
          int levels = 1;
          // The count includes the root. With the complex and mipmap flags one call creates every
          // level.
          for (stTextureSlot* l = s.pNextLevel; l; l = l->pNextLevel) ++levels;
          d.dwFlags |= DDSD_MIPMAPCOUNT;
          d.dwMipMapCount = DWORD(levels);
          d.ddsCaps.dwCaps |= DDSCAPS_MIPMAP | DDSCAPS_COMPLEX;
        }
        if (FAILED(m_pDD->CreateSurface(&d, &surface, nullptr)) || !surface) {
          Error(28);
          return false;
        }
      }
      DDSURFACEDESC2 ld{};
      ld.dwSize = sizeof ld;
      if (FAILED(surface->Lock(nullptr, &ld, DDLOCK_WAIT, nullptr))) {
        // A level's surface was only borrowed from the root, so just a surface created here is
        // released.
        if (!level) surface->Release();
        Error(21);
        return false;
      }
      auto* dst = static_cast<std::uint8_t*>(ld.lpSurface);
      const LONG pitch = ld.lPitch;
      const DDPIXELFORMAT& tf = format.ddpf;
      const int sw = s.iSurfWidth, sh = s.iSurfHeight;
      // The source column and row of every target pixel are worked out once; each conversion below
      // reads through these two lists.
      const std::vector<int> xs = Steps(s.iWidth, sw), ys = Steps(s.iHeight, sh);
      const std::uint8_t* src = s.pPixels;
      int key = s.iColorKey;
      // A palette failure is remembered and returned only after the unlock and the change of
      // ownership, so the slot is left holding a surface that can be released normally.
      bool palette_failed = false;
      if (!src) {
        // Nothing was ever filled in: the surface stays cleared.
      } else if (s.iBytesPerPixel == 1 && !expand) {
        for (int y = 0; y < sh; ++y)
          for (int x = 0; x < sw; ++x) dst[y * pitch + x] = src[ys[y] * s.iWidth + xs[x]];
        if (!s.pPaletteEntries) s.pPaletteEntries = new PALETTEENTRY[256]();
        for (int c = 0; c < 256; ++c) {
          const std::uint16_t p = s.pPalette ? s.pPalette[c] : 0;
          // Spreads 5-6-5 fields to bytes by shifting, so full red is 31 * 8 = 248 and not 255.
          s.pPaletteEntries[c] = {BYTE((p >> 11) * 8), BYTE(((p >> 5) & 63) * 4), BYTE((p & 31) * 8), PC_NOCOLLAPSE};
        }
        if (FAILED(m_pDD->CreatePalette(DDPCAPS_8BIT | DDPCAPS_ALLOW256, s.pPaletteEntries, &s.pPaletteObject,
                                        nullptr)) ||
            !s.pPaletteObject) {
          s.pPaletteObject = nullptr;
          Error(35);
          palette_failed = true;
        } else if (FAILED(surface->SetPalette(s.pPaletteObject))) {
          Error(36);
          palette_failed = true;
        }
      } else if (s.iBytesPerPixel == 1) {
        std::uint16_t pal[256];
        for (int c = 0; c < 256; ++c) pal[c] = s.pPalette ? s.pPalette[c] : 0;
        if (Is555(tf)) {
          // The top bit makes every entry opaque if the format has alpha. For a keyed texture
          // entry 0 then loses the bit and is hidden by alpha alone; without an alpha bit, its
          // colour becomes the key instead.
          for (int c = 0; c < 256; ++c) pal[c] = std::uint16_t(To555(pal[c]) | 0x8000);
          if (key >= 0) pal[0] = std::uint16_t(pal[0] & 0x7FFF);
          if (key >= 0) key = HasAlphaBit(tf) ? -1 : pal[0];
        } else if (RedLow(tf)) {
          for (int c = 0; c < 256; ++c) pal[c] = SwapRB(pal[c]);
          if (key >= 0) key = pal[0];
        } else if (key >= 0) {
          // White in entry 0 is replaced before it becomes the key. Otherwise white elsewhere in
          // the palette would equal the key and be see-through too.
          if (pal[0] == 0xFFFF) pal[0] = 0x0800;
          key = pal[0];
        }
        for (int y = 0; y < sh; ++y) {
          auto* row = reinterpret_cast<std::uint16_t*>(dst + y * pitch);
          for (int x = 0; x < sw; ++x) row[x] = pal[src[ys[y] * s.iWidth + xs[x]]];
        }
        // The slot now describes 16-bit pixels, so its bytes per pixel and size must change
        // together.
        s.iBytesPerPixel = 2;
        s.iSize *= 2;
      } else if (s.iBytesPerPixel == 2) {
        const auto* sp = reinterpret_cast<const std::uint16_t*>(src);
        const bool to555 = Is555(tf) && tf.dwRGBBitCount == 16 && s.iAlphaBits < 4;
        const bool swap = RedLow(tf);
        for (int y = 0; y < sh; ++y) {
          auto* row = reinterpret_cast<std::uint16_t*>(dst + y * pitch);
          for (int x = 0; x < sw; ++x) {
            std::uint16_t p = sp[ys[y] * s.iWidth + xs[x]];
            if (to555) p = To555(p);
            else if (swap) p = SwapRB(p);
            row[x] = p;
          }
        }
        // The key goes through the same conversion as the pixels, or it would no longer match any
        // of them.
        if (key >= 0 && to555) key = To555(std::uint16_t(key));
        else if (key >= 0 && swap) key = SwapRB(std::uint16_t(key));
      } else {
        const auto* sp = reinterpret_cast<const std::uint32_t*>(src);
        const bool is4444 = tf.dwRGBBitCount == 16 && HasAlphaBit(tf) && CountBits(tf.dwRGBAlphaBitMask) == 4;
        const bool P = (s.dwFlags & TEX_P) != 0;
        const bool K = (s.dwFlags & TEX_K) != 0;
        auto pixel = [&](int x, int y) { return sp[ys[y] * s.iWidth + xs[x]]; };
        if (s.iAlphaBits == 4 && m_b4AlphaBits && !P && is4444) {
          // For K textures the key is 0x0FFF, white with zero alpha. Fully transparent pixels are
          // written with that very value below.
          key = K ? 4095 : -1;
          for (int y = 0; y < sh; ++y) {
            auto* row = reinterpret_cast<std::uint16_t*>(dst + y * pitch);
            for (int x = 0; x < sw; ++x) {
              const std::uint32_t p = pixel(x, y);
              // Keeps the top four bits of each channel: 0x80FF4020 becomes 0x8F42.
              std::uint16_t q = std::uint16_t(((p >> 28) << 12) | (((p >> 20) & 15) << 8) | (((p >> 12) & 15) << 4) |
                                              ((p >> 4) & 15));
              if (K && (p >> 24) == 0) q = 0x0FFF;
              row[x] = q;
            }
          }
        } else if (s.iAlphaBits == 8 && m_b4AlphaBits && !P && tf.dwRGBBitCount == 32) {
          key = K ? 4095 : -1;
          for (int y = 0; y < sh; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(dst + y * pitch);
            for (int x = 0; x < sw; ++x) {
              std::uint32_t p = pixel(x, y);
              if (K && (p >> 24) == 0) p = (p & 0xFFFF0000u) | 0x0FFFu;
              row[x] = p;
            }
          }
        } else if ((s.iAlphaBits == 4 || s.iAlphaBits == 8) && tf.dwRGBBitCount == 16) {
          // Threshold rule: a pixel is either shown or transparent.
          const bool hard = (s.dwFlags & TEX_HARD_THRESHOLD) || m_b4AlphaBits;
          // With the hard rule only alpha 255 is shown; otherwise 0x1F and above is. A pixel of
          // alpha 0x80 is therefore hidden by the first and shown by the second.
          const std::uint32_t T = hard ? 0xFF000000u : 0x1F000000u;
          // The value -1 is still non-zero, so tests of iAlphaBits against 0 go on treating the
          // texture as one with alpha.
          s.iAlphaBits = hard ? 0 : -1;
          if (HasAlphaBit(tf)) {
            // Shown pixels get full alpha, hidden ones none, in the format chosen (1-5-5-5, or
            // 4-4-4-4 for P textures on a device that has it).
            key = -1;
            for (int y = 0; y < sh; ++y) {
              auto* row = reinterpret_cast<std::uint16_t*>(dst + y * pitch);
              for (int x = 0; x < sw; ++x) {
                const std::uint32_t p = pixel(x, y);
                const std::uint32_t shown = (p & 0xFF000000u) >= T ? 0xFF000000u : 0u;
                row[x] = std::uint16_t(PackArgb(tf, (p & 0x00FFFFFFu) | shown));
              }
            }
          } else {
            key = 0x0840;
            for (int y = 0; y < sh; ++y) {
              auto* row = reinterpret_cast<std::uint16_t*>(dst + y * pitch);
              for (int x = 0; x < sw; ++x) {
                const std::uint32_t p = pixel(x, y);
                std::uint16_t q = std::uint16_t((((p >> 19) & 31) << 11) | (((p >> 10) & 63) << 5) | ((p >> 3) & 31));
                // A shown pixel that happens to equal the key moves to 0x0841. This must come
                // before the hidden pixels are written, so that only those carry the key.
                if (q == key) q |= 1;
                if ((p & 0xFF000000u) < T) q = std::uint16_t(key);
                row[x] = q;
              }
            }
          }
        } else {
          // Any other case is packed into the target's own layout.
          const int tb = int(tf.dwRGBBitCount) / 8;
          for (int y = 0; y < sh; ++y)
            for (int x = 0; x < sw; ++x) {
              // The copy takes the low tb bytes of the packed value, which also handles 3-byte
              // pixels that no integer type could store directly.
              const DWORD q = tf.dwRGBBitCount == 32 ? DWORD(pixel(x, y)) : PackArgb(tf, pixel(x, y));
              std::memcpy(dst + y * pitch + x * tb, &q, std::size_t(tb));
            }
        }
        s.iBytesPerPixel = int(tf.dwRGBBitCount) / 8;
        // iSize follows the registered width and height, while the surface may be smaller.
        s.iSize = s.iBytesPerPixel * s.iWidth * s.iHeight;
      }
      s.iColorKey = key;
      // A keyed texture shrunk hard: a clear first or last column is mirrored to the other edge
      // so wrapped sampling does not bleed.
      if (key >= 0 && src && (float(s.iWidth) / float(sw) > 1.5f || float(s.iHeight) / float(sh) > 1.5f)) {
        const int kind = s.iBytesPerPixel == 1 ? kRunKind8 : s.iBytesPerPixel == 2 ? kRunKind16 : 0;
        if (kind) {
          // The run helpers go down a column by elements and not by bytes, so the pitch is halved
          // for 16-bit pixels.
          const int step = kind == kRunKind16 ? int(pitch / 2) : int(pitch);
          void* first_col = dst;
          void* last_col = dst + (sw - 1) * s.iBytesPerPixel;
          if (RunIsUniform(first_col, sh, step, kind, std::uint32_t(key))) RunFill(last_col, sh, step, kind, std::uint32_t(key));
          else if (RunIsUniform(last_col, sh, step, kind, std::uint32_t(key))) RunFill(first_col, sh, step, kind, std::uint32_t(key));
        }
      }
      surface->Unlock(nullptr);
      // From here the pixels live in the surface. The heap block is freed, and bOwnsPixels becomes
      // 0 so that no later release frees a pointer into the surface.
      if (s.bOwnsPixels) {
        std::free(s.pPixels);
        std::free(s.pPalette);
        m_llTextureBytes -= original_size;
        s.bOwnsPixels = 0;
      }
      s.pPalette = nullptr;
      s.pPixels = dst;
      s.pSysSurface = surface;
      if (s.pTexture && s.pTexture->pSlot == &s) {
        s.pTexture->pPixels = dst;
        s.pTexture->pPalette = nullptr;
      }
      if (palette_failed) return false;
      // Levels are loaded along with their root, so they need no texture interface or video copy
      // of their own.
      if (level) {
        s.dwFlags |= TEX_DONE;
        continue;
      }
      if (FAILED(surface->QueryInterface(IID_IDirect3DTexture2, reinterpret_cast<void**>(&s.pSysTexture))) ||
          !s.pSysTexture) {
        s.pSysTexture = nullptr;
        Error(-1);
        return false;
      }
      if (key >= 0) {
        DDCOLORKEY ck{DWORD(key), DWORD(key)};
        surface->SetColorKey(DDCKEY_SRCBLT, &ck);
      }
      if (s.dwFlags & TEX_MIP_ROOT) {
        s.dwFlags |= TEX_DONE;
        continue;  // chains get their video copy when first drawn
      }
      // Textures of the last pass go to local memory while m_dwFreeLocal is above 262144 bytes,
      // and to non-local memory otherwise.
      if (nonlocal && pass == 5) {
        if (m_dwFreeLocal > 262144) s.dwFlags |= TEX_VIDEO_NOW;
        else s.dwFlags &= ~TEX_VIDEO_NOW;
      }
      // Set before the video copy is tried: the system surface is complete, and a failure further
      // down must not make a later run build it again.
      s.dwFlags |= TEX_DONE;
      if ((s.dwFlags & TEX_VIDEO_NOW) || nonlocal) {
        // A copy in video memory now; it never enters the upload ring.
        DDSURFACEDESC2 vd{};
        GetSurfaceDesc(&vd, surface);
        vd.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
        // Local memory is used for V textures, unless non-local memory is in use and the device
        // cannot texture from local memory.
        vd.ddsCaps.dwCaps = DDSCAPS_TEXTURE | (((s.dwFlags & TEX_VIDEO_NOW) && !(nonlocal && !m_Device.bLocalTextures))
                                                   ? DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM
                                                   : DDSCAPS_VIDEOMEMORY | DDSCAPS_NONLOCALVIDMEM);
        IDirectDrawSurface4* video = nullptr;
        if (FAILED(m_pDD->CreateSurface(&vd, &video, nullptr)) || !video) {
          // Only a texture marked V before the last pass makes this an error. Any other one loses
          // the mark and can get its copy later from MakeVideoCopy.
          if ((s.dwFlags & TEX_VIDEO_NOW) && !(nonlocal && pass == 5)) {
            Error(40);
            return false;
          }
          s.dwFlags &= ~TEX_VIDEO_NOW;
          continue;
        }
        s.pVidSurface = video;
        if (key >= 0) {
          DDCOLORKEY ck{DWORD(key), DWORD(key)};
          video->SetColorKey(DDCKEY_SRCBLT, &ck);
        }
        if (s.pPaletteObject) video->SetPalette(s.pPaletteObject);
        if (FAILED(video->QueryInterface(IID_IDirect3DTexture2, reinterpret_cast<void**>(&s.pVidTexture))) ||
            !s.pVidTexture || FAILED(s.pVidTexture->Load(s.pSysTexture))) {
          SafeRelease(s.pVidTexture);
          SafeRelease(s.pVidSurface);
          Error(28);
          return false;
        }
      }
    }
  }
  // Lets the next PreloadTextures draw the new textures once, and goes back to the first set of
  // cached states.
  m_bTexturesChanged = 1;
  m_iStateSet = 0;
  m_pStateCache = &m_aStateCache[0];
  return true;
}

// Leaves the upload ring alone; a caller that releases a copy listed there must clear the entry
// itself.
void CD3DInterface::ReleaseVideoCopy(stTextureSlot* slot) {
  SafeRelease(slot->pVidTexture);
  SafeRelease(slot->pVidSurface);
}

// Searches the whole ring, as a slot's position is not stored anywhere. The second argument may be
// null when the answer is not needed.
void CD3DInterface::RemoveFromRing(stTextureSlot* slot, bool* was_there) {
  bool found = false;
  for (stTextureSlot*& e : m_apUploadRing)
    if (e == slot) e = nullptr, found = true;
  if (was_there) *was_there = found;
}

// Only forgets the entries. Video copies still in existence must be released by the caller, since
// they can no longer be evicted.
void CD3DInterface::ResetUploadRing() {
  for (stTextureSlot*& e : m_apUploadRing) e = nullptr;
  m_iEvictCursor = 0;
  m_iInsertCursor = 0;
}

// Makes sure the slot has a usable video copy. An existing one is kept, and restored if it was
// lost; a new one is tried in local memory, then in non-local memory, then by evicting earlier
// uploads. The second phase skips non-local memory and copies no mip chain.
bool CD3DInterface::MakeVideoCopy(stTextureSlot* slot, bool second_phase) {
  if (!slot || !m_pDD) return false;
  if (slot->pVidSurface) {
    if (slot->pVidSurface->IsLost() == DDERR_SURFACELOST) {
      // Restore brings back the memory but not its contents, so the texture is loaded again from
      // the system copy.
      if (FAILED(slot->pVidSurface->Restore()) || !slot->pSysTexture || FAILED(slot->pVidTexture->Load(slot->pSysTexture))) {
        Error(28);
        return false;
      }
    }
    return true;
  }
  if (!slot->pSysSurface || !slot->pSysTexture) return false;
  DDSURFACEDESC2 d{};
  if (!GetSurfaceDesc(&d, slot->pSysSurface)) return false;
  const bool chain = !second_phase && (d.ddsCaps.dwCaps & DDSCAPS_MIPMAP) && d.dwMipMapCount > 1;
  d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT | (chain ? DDSD_MIPMAPCOUNT : 0);
  d.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM |
                     (chain ? DDSCAPS_MIPMAP | DDSCAPS_COMPLEX : 0);
  IDirectDrawSurface4* video = nullptr;
  HRESULT hr = m_pDD->CreateSurface(&d, &video, nullptr);
  bool in_nonlocal = false;
  // Non-local memory is tried before evicting, because an evicted texture has to be uploaded again
  // the next time it is drawn.
  if (hr == DDERR_OUTOFVIDEOMEMORY && !second_phase && m_dwFreeNonLocal && m_Device.bNonLocalTextures) {
    DDSURFACEDESC2 nd = d;
    nd.ddsCaps.dwCaps = (d.ddsCaps.dwCaps & ~DDSCAPS_LOCALVIDMEM) | DDSCAPS_NONLOCALVIDMEM;
    hr = m_pDD->CreateSurface(&nd, &video, nullptr);
    in_nonlocal = SUCCEEDED(hr);
  }
  // Evict earlier uploads, oldest first, until the copy fits.
  int walked = 0;
  while (hr == DDERR_OUTOFVIDEOMEMORY && walked < D3D_TEXTURE_SLOTS) {
    // The cursor keeps its place between calls, so eviction goes on with the oldest entry after
    // the last one removed. The walk counter limits it to one round of the ring.
    stTextureSlot*& e = m_apUploadRing[m_iEvictCursor];
    m_iEvictCursor = (m_iEvictCursor + 1) % D3D_TEXTURE_SLOTS;
    ++walked;
    if (!e) continue;
    ReleaseVideoCopy(e);
    e = nullptr;
    hr = m_pDD->CreateSurface(&d, &video, nullptr);
  }
  if (FAILED(hr) || !video) {
    Error(28);
    return false;
  }
  // Stored before the remaining steps, so that ReleaseVideoCopy can undo a failure in any of them.
  slot->pVidSurface = video;
  if (slot->iColorKey >= 0) {
    DDCOLORKEY ck{DWORD(slot->iColorKey), DWORD(slot->iColorKey)};
    video->SetColorKey(DDCKEY_SRCBLT, &ck);
  }
  if (slot->pPaletteObject && FAILED(video->SetPalette(slot->pPaletteObject))) {
    ReleaseVideoCopy(slot);
    Error(36);
    return false;
  }
  if (FAILED(video->QueryInterface(IID_IDirect3DTexture2, reinterpret_cast<void**>(&slot->pVidTexture))) ||
      !slot->pVidTexture) {
    slot->pVidTexture = nullptr;
    ReleaseVideoCopy(slot);
    Error(-1);
    return false;
  }
  if (FAILED(slot->pVidTexture->Load(slot->pSysTexture))) {
    ReleaseVideoCopy(slot);
    Error(28);
    return false;
  }
  // A 128 by 128 texture of 2 bytes per pixel adds 32768.
  m_dwUploadBytes += DWORD(slot->iBytesPerPixel) * DWORD(slot->iSurfWidth) * DWORD(slot->iSurfHeight);
  if (in_nonlocal && !second_phase) {
    // The system copy is given up to save main memory, except for chains and W textures. Such a
    // slot must stay out of the ring: evicting it would destroy the only copy of its pixels.
    if (!(slot->dwFlags & (TEX_MIP_ROOT | TEX_MIP_LEVEL | TEX_KEEP_SYSTEM))) {
      SafeRelease(slot->pSysTexture);
      SafeRelease(slot->pSysSurface);
    }
    return true;
  }
  // Into the ring at the insertion cursor; an occupied entry is passed over.
  for (int i = 0; i < D3D_TEXTURE_SLOTS; ++i) {
    stTextureSlot*& e = m_apUploadRing[m_iInsertCursor];
    m_iInsertCursor = (m_iInsertCursor + 1) % D3D_TEXTURE_SLOTS;
    if (!e) {
      e = slot;
      break;
    }
  }
  return true;
}

// Copies a texture that exists only in video memory back into a system surface and then releases
// the video copy. Having nothing to save counts as success. On failure the slot keeps its video
// copy unchanged.
bool CD3DInterface::SaveTextureToSystem(stTextureSlot* slot) {
  if (!slot || !slot->pVidSurface || slot->pSysSurface || !m_pDD) return true;
  DDSURFACEDESC2 d{};
  if (!GetSurfaceDesc(&d, slot->pVidSurface)) return false;
  const bool chain = (d.ddsCaps.dwCaps & DDSCAPS_MIPMAP) && d.dwMipMapCount > 1;
  d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT | (chain ? DDSD_MIPMAPCOUNT : 0);
  d.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY | (chain ? DDSCAPS_MIPMAP | DDSCAPS_COMPLEX : 0);
  IDirectDrawSurface4* sys = nullptr;
  if (FAILED(m_pDD->CreateSurface(&d, &sys, nullptr)) || !sys) {
    Error(28);
    return false;
  }
  if (slot->iColorKey >= 0) {
    DDCOLORKEY ck{DWORD(slot->iColorKey), DWORD(slot->iColorKey)};
    sys->SetColorKey(DDCKEY_SRCBLT, &ck);
  }
  if (slot->pPaletteObject && FAILED(sys->SetPalette(slot->pPaletteObject))) {
    sys->Release();
    Error(36);
    return false;
  }
  IDirect3DTexture2* tex = nullptr;
  if (FAILED(sys->QueryInterface(IID_IDirect3DTexture2, reinterpret_cast<void**>(&tex))) || !tex) {
    sys->Release();
    Error(-1);
    return false;
  }
  if (FAILED(tex->Load(slot->pVidTexture))) {
    tex->Release();
    sys->Release();
    return false;
  }
  // The slot takes the new objects only after the load succeeded; until then each error path
  // releases them itself.
  slot->pSysSurface = sys;
  slot->pSysTexture = tex;
  DDSURFACEDESC2 ld{};
  ld.dwSize = sizeof ld;
  // The lock serves only to learn the address of the pixels, as the old pointer no longer applies.
  if (SUCCEEDED(sys->Lock(nullptr, &ld, DDLOCK_WAIT, nullptr))) {
    slot->pPixels = static_cast<std::uint8_t*>(ld.lpSurface);
    sys->Unlock(nullptr);
  }
  ReleaseVideoCopy(slot);
  return true;
}

bool CD3DInterface::DropVideoTextures() {
  if (m_pTextureTable) {
    for (int i = 0; i < D3D_TEXTURE_SLOTS; ++i) {
      stTextureSlot& s = m_pTextureTable[i];
      // The render texture keeps its surface here and is handled by its own release.
      if (&s == m_pRenderTextureSlot) continue;
      if (!s.pVidSurface) continue;
      // A copy without a system surface is the only one there is and must be saved first; the
      // others can simply be dropped and uploaded again.
      if (!s.pSysSurface) SaveTextureToSystem(&s);
      else ReleaseVideoCopy(&s);
    }
  }
  ResetUploadRing();
  return true;
}

// Saving and dropping are one operation, since DropVideoTextures saves whatever has no system
// copy.
void CD3DInterface::SaveVideoTextures() { DropVideoTextures(); }

void CD3DInterface::DropLostTextures() {
  if (!m_pTextureTable) return;
  for (int i = 0; i < D3D_TEXTURE_SLOTS; ++i) {
    stTextureSlot& s = m_pTextureTable[i];
    // A lost copy is dropped only if a system surface exists to upload from again. The ring entry
    // goes with it, so that a later eviction does not meet a slot without a copy.
    if (s.pVidSurface && s.pVidSurface->IsLost() == DDERR_SURFACELOST && s.pSysSurface) {
      ReleaseVideoCopy(&s);
      RemoveFromRing(&s, nullptr);
    }
  }
}

// Queues a slot at most once. When the list is full the request is dropped without an error.
void CD3DInterface::QueueSpriteUpload(stTextureSlot* slot) {
  if (!slot) return;
  for (int i = 0; i < m_iSpriteUploads; ++i)
    if (m_apSpriteUploads[i] == slot) return;
  if (m_iSpriteUploads < D3D_SPRITE_UPLOADS) m_apSpriteUploads[m_iSpriteUploads++] = slot;
}

// Draws two triangles with each prepared texture through FlushBucket, the path DrawRotatedQuad
// also uses, so that uploads happen now and not in the middle of play. It does so only once after
// each preparation.
bool CD3DInterface::PreloadTextures() {
  if (!m_bTexturesChanged) return true;
  m_bTexturesChanged = 0;
  if (!m_pTextureTable || !m_pDevice || m_iRenderMode != D3DMODE_HARDWARE) return true;
  // A scene opened by the drawing here is closed again at the end, while one the caller had open
  // is left open.
  const bool scene_was_open = m_bInScene != 0;
  D3DTLVERTEX v[6];
  std::uint16_t idx[6] = {0, 1, 2, 3, 4, 5};
  auto corner = [](float x, float y, float z, float u, float vv) {
    D3DTLVERTEX t{};
    t.sx = x;
    t.sy = y;
    t.sz = z;
    t.rhw = 1.0f;
    t.color = 0x00FFFFFF;
    t.specular = 0xFF000000;
    t.tu = u;
    t.tv = vv;
    return t;
  };
  v[0] = corner(0, 0, 0.9999f, 0, 0);
  v[1] = corner(256, 0, 0.9999f, 1, 0);
  v[2] = corner(256, 256, 0.9999f, 1, 1);
  v[3] = corner(0, 0, 0.999f, 0, 0);
  v[4] = corner(256, 256, 0.999f, 1, 1);
  v[5] = corner(0, 256, 0.999f, 0, 1);
  m_pDevice->SetRenderState(D3DRENDERSTATE_ZENABLE, FALSE);
  // Depth test and depth writes are both off, so these triangles leave the Z-buffer as it was.
  CacheZWrite(false);
  for (int i = 0; i < D3D_TEXTURE_SLOTS; ++i) {
    stTextureSlot& s = m_pTextureTable[i];
    // Levels come with their root, and dropped or unmanaged slots are not part of the preparation,
    // so only slots with a system surface of their own are drawn.
    if (!s.iSize || (s.dwFlags & (TEX_MIP_LEVEL | TEX_DISCARDED | TEX_UNMANAGED)) || !s.pSysSurface) continue;
    stBatch b{&s, 6, 6, 6, idx, v};
    FlushBucket(&b);
  }
  m_pDevice->SetRenderState(D3DRENDERSTATE_ZENABLE, m_pZBuffer ? TRUE : FALSE);
  CacheZWrite(m_pZBuffer != nullptr);
  if (!scene_was_open) EndOpenScene();
  return true;
}
