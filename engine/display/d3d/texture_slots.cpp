// The texture slot table: registration of textures, their release, edge rounding and the
// choice of a device texture format.
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/display/d3d/d3d_interface.h"
#include "engine/display/records/mtr_records.h"
#include "platform/directx/ddraw_util.h"

namespace {

// The DirectDraw objects of a slot and its palette entries (kept when shared, except for
// 1-byte slots).
void ReleaseSlotObjects(stTextureSlot* slot) {
  // Interfaces are released before the surfaces they were obtained from, and each pointer is
  // checked or cleared on its own, so a partly built slot can be passed as well. The heap pixels
  // and the 16-bit palette are left to the caller.
  SafeRelease(slot->pVidTexture);
  SafeRelease(slot->pVidSurface);
  SafeRelease(slot->pPaletteObject);
  SafeRelease(slot->pSysTexture);
  SafeRelease(slot->pSysSurface);
  if (slot->pPaletteEntries && (!(slot->dwFlags & TEX_SHARED_ENTRIES) || slot->iBytesPerPixel == 1))
    delete[] slot->pPaletteEntries;
  // Cleared even when the entries are shared and kept, so this slot can no longer reach them.
  slot->pPaletteEntries = nullptr;
}

}  // namespace

// Off only in windowed 2D mode without m_bKeep3D; every other combination counts as on.
bool CD3DInterface::RenderingOn() const { return !(m_i2DKind == SETWINDOWED_2D && !m_bKeep3D); }

// May be called again at any time: an existing table is kept with its contents, and only the batch
// arrays are set up anew.
bool CD3DInterface::AllocTextureTable() {
  InitBuckets();  // the batch arrays come back after a shut-down
  if (m_pTextureTable) return true;
  // The trailing parentheses zero every slot, which is what makes them free for FindFreeSlot.
  m_pTextureTable = new (std::nothrow) stTextureSlot[D3D_TEXTURE_SLOTS]();
  if (!m_pTextureTable) {
    Error(40);
    return false;
  }
  return true;
}

void CD3DInterface::FreeTextureTable() {
  if (!m_pTextureTable) return;
  for (int i = 0; i < D3D_TEXTURE_SLOTS; ++i) {
    stTextureSlot& s = m_pTextureTable[i];
    if (s.iSize == 0 && !s.pSysSurface && !s.pVidSurface) continue;
    // Only pixel blocks from the heap are freed here. When bOwnsPixels is 0, pPixels points into a
    // surface and goes with it.
    if (s.bOwnsPixels) {
      std::free(s.pPixels);
      std::free(s.pPalette);
    }
    // A mip level's surface is part of the chain its root created, so releasing it here would
    // release the root's memory a second time.
    if (!(s.dwFlags & TEX_MIP_LEVEL)) ReleaseSlotObjects(&s);
  }
  delete[] m_pTextureTable;
  m_pTextureTable = nullptr;
  // The upload ring holds pointers into the table just deleted, so it must be emptied too.
  ResetUploadRing();
}

// Returns the first free slot, or null when the table is full or absent. The slot is not reserved:
// it stays free until the caller stores a non-zero size in it, so a second call before that
// returns the same one. The render texture's slot is never handed out, even while it is empty.
stTextureSlot* CD3DInterface::FindFreeSlot() {
  if (!m_pTextureTable) return nullptr;
  for (int i = 0; i < D3D_TEXTURE_SLOTS; ++i)
    if (m_pTextureTable[i].iSize == 0 && !m_pTextureTable[i].pSysSurface && !m_pTextureTable[i].pVidSurface &&
        &m_pTextureTable[i] != m_pRenderTextureSlot)
      return &m_pTextureTable[i];
  return nullptr;
}

// Maps an edge to a power of two from 8 to 1024. The limits lie between the powers, so sizes go up
// or down: 100 becomes 128, but 90 becomes 64 and 640 becomes 1024. In ramp mode the result stops
// at 512: 700 becomes 512 and 300 becomes 256.
int CD3DInterface::RoundTextureSize(int edge) const {
  if (m_iRenderMode == D3DMODE_RAMP) {
    if (edge > 512) return 512;
    if (edge > 256) return 256;
  }
  if (edge > 600) return 1024;
  if (edge > 400) return 512;
  if (edge > 200) return 256;
  if (edge > 90) return 128;
  if (edge > 38) return 64;
  if (edge > 20) return 32;
  if (edge > 10) return 16;
  return 8;
}

// Registers a texture. In software mode it only gets a cleared pixel block and no slot. Otherwise
// a slot is filled in a local copy and stored at the end, so an early return leaves the table and
// the record unchanged. Surfaces are normally made later by PrepareTextures; only drawable
// textures get theirs here.
bool CD3DInterface::AllocTexture(mtr_texture* texture, std::uint32_t default_flags) {
  if (!texture) {
    Error(-1);
    return false;
  }
  const mtr_format_info* info = mtr_format(texture->iFormat);
  if (m_iRenderMode == D3DMODE_SOFTWARE) {
    if (texture->iWidth <= 0 || texture->iHeight <= 0) {
      Error(-1);
      return false;
    }
    const std::size_t bytes = std::size_t(texture->iWidth) * std::size_t(texture->iHeight) *
                              std::size_t(mtr_soft_bytes_per_pixel(texture->iFormat));
    texture->pPixels = static_cast<std::uint8_t*>(std::calloc(bytes, 1));
    if (!texture->pPixels) {
      Error(40);
      return false;
    }
    return true;
  }
  if (!m_pTextureTable) {  // no display mode yet
    Error(-1);
    return false;
  }
  stTextureSlot* slot = FindFreeSlot();
  if (!slot) {
    Error(39);
    return false;
  }
  if (!info) {
    Error(-1);
    return false;
  }
  stTextureSlot s{};
  s.iColorKey = -1;
  s.iAlphaBits = 0;
  s.dwFlags = TEX_DEPTH_WRITES;
  s.iBytesPerPixel = info->iLayerBytes;
  s.iFormat = texture->iFormat;
  // The format decides what the key means: palette index 0, the texture's own key value, or merely
  // a sign that the texture must not write depth.
  switch (info->eKey) {
    case mtr_key_rule::kPaletteIndex0: s.iColorKey = 0; break;
    case mtr_key_rule::kTextureKey: s.iColorKey = texture->iColorKey; break;
    case mtr_key_rule::kDepthWritesOff:
      if (texture->iColorKey >= 0) s.dwFlags &= ~TEX_DEPTH_WRITES;
      break;
    case mtr_key_rule::kNone: break;
  }
  // Alpha width follows the screen depth, as the device format chosen for the texture will.
  s.iAlphaBits = m_iBpp <= 16 ? info->iAlphaBits16 : info->iAlphaBits32;
  s.iWidth = texture->iWidth;
  s.iHeight = texture->iHeight;
  // Eight is also the smallest edge RoundTextureSize returns, so no registered texture is below
  // the smallest surface size.
  if (s.iWidth < 8 || s.iHeight < 8) {
    Error(-1);
    return false;
  }
  // A negative priority marks the texture as one that PrepareTextures may resize; the S letter
  // below replaces it.
  s.fPriority = -1.0f;
  s.dwFlags |= TEX_FOG;
  // File names may fill all 32 bytes without a terminator.
  char name[33];
  std::memcpy(name, texture->szName, 32);
  name[32] = 0;
  if (std::strstr(name, "skynf")) s.dwFlags &= ~TEX_FOG;
  bool bucket_set = false;
  // Letters between two # signs in the name set options. For example "wall#SV3#" keeps the full
  // size, asks for a video copy at once and chooses bucket 3. A # without its partner is an error;
  // a name without any takes the defaults.
  if (const char* open = std::strchr(name, '#')) {
    const char* close = std::strchr(open + 1, '#');
    if (!close) {
      Error(-1);
      return false;
    }
    // Clears the earlier bucket first, so the last one named wins. It also records that a bucket
    // was chosen, which keeps default_flags from being added below.
    auto set_bucket = [&](std::uint32_t b) {
      s.dwFlags = (s.dwFlags & ~TEX_BUCKET_MASK) | b;
      bucket_set = true;
    };
    for (const char* c = open + 1; c < close; ++c) {
      switch (*c) {
        case 'S':
          // On a device limited to square textures the letter has no effect, because the size may
          // have to change there.
          if (!m_Device.bSquareOnly) {
            s.fPriority = 1.0f;
            s.iSurfWidth = s.iWidth;
            s.iSurfHeight = s.iHeight;
          }
          break;
        case 'V': s.dwFlags |= TEX_VIDEO_NOW; break;
        case 'W': s.dwFlags |= TEX_KEEP_SYSTEM | TEX_P; break;
        case 'M': s.dwFlags |= TEX_MIP_ROOT; break;
        case 'F': s.dwFlags |= TEX_POINT_FILTER; break;
        case 'P': s.dwFlags |= TEX_P; break;
        case 'K': s.dwFlags |= TEX_K; break;
        case 'Z':
          set_bucket(12);
          s.dwFlags |= TEX_SHARED_ENTRIES;
          break;
        case '1':
          // Reads ahead one character, so "10", "11" and "12" are single bucket numbers. In "13"
          // the 1 stands alone and the 3 then replaces it.
          if (c + 1 < close && c[1] >= '0' && c[1] <= '2') {
            set_bucket(std::uint32_t(10 + (c[1] - '0')));
            ++c;
          } else {
            set_bucket(1);
          }
          break;
        default:
          if (*c >= '2' && *c <= '9') set_bucket(std::uint32_t(*c - '0'));
          break;
      }
    }
  }
  // The defaults apply as a whole or not at all: a name that chooses a bucket loses every default
  // flag. TEX_DRAWABLE only steers this method and is never stored.
  if (!bucket_set) s.dwFlags |= default_flags & ~TEX_DRAWABLE;
  if (s.iAlphaBits != 0) s.dwFlags |= TEX_HAS_ALPHA;
  s.iSize = s.iBytesPerPixel * s.iWidth * s.iHeight;
  if (s.iSize <= 0) {
    Error(48);
    return false;
  }
  s.pTexture = texture;
  // The producer fills this heap block after registration, and PrepareTextures converts it into a
  // surface and frees it. The zeroed memory gives an unfilled texture defined contents.
  if (!(default_flags & TEX_DRAWABLE)) {
    s.pPixels = static_cast<std::uint8_t*>(std::calloc(std::size_t(s.iSize), 1));
    if (!s.pPixels) {
      Error(40);
      return false;
    }
    if (s.iBytesPerPixel == 1) {
      s.pPalette = static_cast<std::uint16_t*>(std::calloc(256, sizeof(std::uint16_t)));
      if (!s.pPalette) {
        std::free(s.pPixels);
        Error(40);
        return false;
      }
    }
    s.bOwnsPixels = 1;
    // Only pixel bytes are counted, without the palette. Whoever frees the block must subtract the
    // same size, or the total drifts.
    m_llTextureBytes += s.iSize;
  } else {
    s.dwFlags |= TEX_UNMANAGED;
    s.iSurfWidth = s.iWidth;
    s.iSurfHeight = s.iHeight;
    stTextureFormat format{};
    int bits = 0;
    const int keep_bpp = s.iBytesPerPixel;
    // FindTextureFormat picks its branch from this field. Setting it to 2 for the search gives a
    // drawable texture a 16-bit format whatever its source format is.
    s.iBytesPerPixel = 2;
    if (!FindTextureFormat(&s, &format, &bits, 16, false)) {
      return false;
    }
    s.iBytesPerPixel = keep_bpp;
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof d;
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    d.dwWidth = DWORD(s.iWidth);
    d.dwHeight = DWORD(s.iHeight);
    d.ddpfPixelFormat = format.ddpf;
    d.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY;
    if (!m_pDD || FAILED(m_pDD->CreateSurface(&d, &s.pSysSurface, nullptr)) || !s.pSysSurface) {
      s.pSysSurface = nullptr;
      Error(40);
      return false;
    }
    if (FAILED(s.pSysSurface->QueryInterface(IID_IDirect3DTexture2, reinterpret_cast<void**>(&s.pSysTexture))) ||
        !s.pSysTexture) {
      s.pSysTexture = nullptr;
      SafeRelease(s.pSysSurface);
      Error(-1);
      return false;
    }
    s.iBytesPerPixel = 2;
    s.iSize = 2 * s.iWidth * s.iHeight;
    // The search may fall back to a format without alpha bits; the slot must then stop claiming
    // alpha, or it would be drawn with blending.
    if (s.iAlphaBits != 0 && format.iAlphaBits == 0) s.iAlphaBits = 0;
  }
  *slot = s;
  texture->pSlot = slot;
  // For a drawable texture both pointers are null at this point, since its pixels live in a
  // surface that has not been locked.
  texture->pPixels = slot->pPixels;
  texture->pPalette = slot->pPalette;
  return true;
}

namespace {

// Nothing keeps pointing at the slot, and it is cleared for the next registration.
void ForgetSlot(CD3DInterface& layer, stTextureSlot* slot) {
  // Only removes references and zeroes the slot. The caller must already have released surfaces
  // and pixels, because their pointers are lost here.
  stTextureSlot* const table = layer.m_pTextureTable;
  if (slot->pBatch) {
    // The link is cut on both sides, but the batch is changed only if it still belongs to this
    // slot.
    if (slot->pBatch->pSlot == slot) slot->pBatch->pSlot = nullptr;
    slot->pBatch = nullptr;
  }
  // Neighbouring mip levels forget this one.
  if (slot->pPrevLevel && slot->pPrevLevel->pNextLevel == slot) slot->pPrevLevel->pNextLevel = slot->pNextLevel;
  if (slot->pNextLevel && slot->pNextLevel->pPrevLevel == slot) slot->pNextLevel->pPrevLevel = slot->pPrevLevel;
  // So does a dropped top level that was drawn through this one.
  for (int i = 0; i < D3D_TEXTURE_SLOTS; ++i)
    if (table[i].pNextLevel == slot && (table[i].dwFlags & TEX_DISCARDED)) table[i].pNextLevel = nullptr;
  // Entries are blanked and not closed up, so the count stays as it is and readers of the list
  // must accept null entries.
  for (int i = 0; i < layer.m_iSpriteUploads; ++i)
    if (layer.m_apSpriteUploads[i] == slot) layer.m_apSpriteUploads[i] = nullptr;
  *slot = stTextureSlot{};
}

}  // namespace

// Gives up the slot while the pixels remain with the texture record. A null slot, one outside the
// table or software mode makes it do nothing. This differs from FreeTexture, which frees the
// pixels as well.
void CD3DInterface::ReleaseTextureSurfaces(stTextureSlot* slot) {
  if (!slot || m_iRenderMode == D3DMODE_SOFTWARE || !m_pTextureTable || slot < m_pTextureTable ||
      slot >= m_pTextureTable + D3D_TEXTURE_SLOTS)
    return;
  EndOpenScene();
  // The pixel block and palette stay with the producer's record.
  if (!(slot->dwFlags & TEX_MIP_LEVEL)) ReleaseSlotObjects(slot);
  bool was_in_ring = false;
  RemoveFromRing(slot, &was_in_ring);
  // Dropping the video copies also empties the upload ring and sets both of its cursors back to
  // the start.
  if (was_in_ring) DropVideoTextures();
  // The producer's record keeps its own pixel block, but no pointer into the released surface.
  mtr_texture* const texture = slot->pTexture;
  if (texture && texture->pSlot == slot) {
    texture->pSlot = nullptr;
    // Pixels not owned by the slot lay in the surface that has just been released, so the record
    // must forget them. An owned block stays valid and reachable through the record.
    if (!slot->bOwnsPixels) texture->pPixels = nullptr, texture->pPalette = nullptr;
  }
  ForgetSlot(*this, slot);
}

// Frees a texture with everything belonging to it and clears the record's pointers, so a second
// call finds no slot and returns. A null texture is accepted.
void CD3DInterface::FreeTexture(mtr_texture* texture) {
  if (!texture) return;
  if (m_iRenderMode == D3DMODE_SOFTWARE) {
    std::free(texture->pPixels);
    texture->pPixels = nullptr;
    return;
  }
  stTextureSlot* slot = texture->pSlot;
  if (!slot || !m_pTextureTable || slot < m_pTextureTable || slot >= m_pTextureTable + D3D_TEXTURE_SLOTS) return;
  EndOpenScene();
  // A mip level's surface belongs to its root and is left alone here.
  if (!(slot->dwFlags & TEX_MIP_LEVEL)) {
    if (slot->bOwnsPixels) {
      std::free(slot->pPixels);
      std::free(slot->pPalette);
      m_llTextureBytes -= slot->iSize;
    }
    ReleaseSlotObjects(slot);
  }
  bool was_in_ring = false;
  RemoveFromRing(slot, &was_in_ring);
  if (was_in_ring) {
    ReleaseRenderTexture();
    DropVideoTextures();
  }
  ForgetSlot(*this, slot);
  texture->pSlot = nullptr;
  texture->pPixels = nullptr;
  texture->pPalette = nullptr;
}

// Chooses a device format by the slot's bytes per pixel and alpha bits. The `wanted` argument is
// the total bit count to match, and expand sends palettised textures to the 16-bit search. On
// failure it reports error 43 and leaves *format and *bits untouched.
bool CD3DInterface::FindTextureFormat(const stTextureSlot* slot, stTextureFormat* format, int* bits, int wanted,
                                      bool expand) {
  const int n = m_iTexFormatCount;
  const stTextureFormat* f = m_aTexFormats;
  int found = -1;
  int found_bits = 0;
  // The searches run as a list of preferences: once one has found a format, the later ones do
  // nothing. This one takes the first match in the device's order, the next one the last match.
  auto first = [&](auto pred, bool with_alpha) {
    for (int i = 0; i < n && found < 0; ++i)
      if (pred(f[i])) found = i, found_bits = ColourBits(f[i]) + (with_alpha ? f[i].iAlphaBits : 0);
  };
  auto last = [&](auto pred, bool with_alpha) {
    if (found >= 0) return;
    for (int i = n - 1; i >= 0; --i)
      if (pred(f[i])) {
        found = i;
        found_bits = ColourBits(f[i]) + (with_alpha ? f[i].iAlphaBits : 0);
        return;
      }
  };
  // Without a slot the search is for an opaque texture of wanted / 8 bytes per pixel.
  const int alpha = slot ? slot->iAlphaBits : 0;
  const int bpp = slot ? slot->iBytesPerPixel : wanted / 8;
  if (bpp == 4 && !expand) {
    if (!m_b4AlphaBits) {
      first([](const stTextureFormat& t) { return !t.bPalettised && t.iAlphaBits > 0; }, true);
    } else if (alpha == 8) {
      // With wanted at 32 this accepts 24 colour bits plus 8 alpha bits.
      first([&](const stTextureFormat& t) { return !t.bPalettised && ColourBits(t) + t.iAlphaBits == wanted; }, true);
    } else if (alpha == 4) {
      first([](const stTextureFormat& t) { return !t.bPalettised && t.iAlphaBits == 4; }, true);
    } else {
      // An opaque 32-bit texture needs 24 colour bits and no alpha; the 8 added stand for the
      // unused byte.
      first([&](const stTextureFormat& t) { return !t.bPalettised && t.iAlphaBits == 0 && ColourBits(t) + 8 == wanted; },
            false);
    }
  } else if (bpp == 2 || expand) {
    auto rgb = [](const stTextureFormat& t) { return !t.bPalettised; };
    if (alpha == 1) {
      last([&](const stTextureFormat& t) { return rgb(t) && t.iAlphaBits > 0 && ColourBits(t) + 1 == wanted; }, true);
    } else if (alpha >= 4) {
      // For 16 bits this looks for 12 colour bits plus 4 alpha. If there is none, the next search
      // settles for an opaque format with 16 colour bits, and callers have to notice that the
      // alpha is gone.
      last([&](const stTextureFormat& t) { return rgb(t) && t.iAlphaBits > 0 && ColourBits(t) + 4 == wanted; }, true);
      last([&](const stTextureFormat& t) { return rgb(t) && ColourBits(t) == wanted; }, false);
    } else {
      auto low = [&](const stTextureFormat& t) { return rgb(t) && t.iAlphaBits < 2; };
      // For 16 bits the order is 5-6-5, then 15 colour bits with one alpha bit, then 15 colour
      // bits with a spare bit.
      last([&](const stTextureFormat& t) { return low(t) && ColourBits(t) == wanted; }, false);
      last([&](const stTextureFormat& t) { return low(t) && ColourBits(t) + t.iAlphaBits == wanted; }, true);
      last([&](const stTextureFormat& t) { return low(t) && ColourBits(t) + 1 == wanted; }, false);
    }
  } else if (bpp == 1) {
    first([](const stTextureFormat& t) { return t.bPalettised && t.iPaletteBits == 8; }, false);
    if (found >= 0) found_bits = 8;
  }
  if (found < 0) {
    Error(43);
    return false;
  }
  if (format) *format = f[found];
  if (bits) *bits = found_bits;
  return true;
}
