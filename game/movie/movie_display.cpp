// Display output: pixel format and colour tables at open, then lock, decode, unlock and present.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "game/movie/movie_stream.h"
#include "platform/directx/ddraw.h"

namespace {

// Connects the movie decoders to DirectDraw surfaces or to buffers supplied by the caller.
// SetUpDisplay must run first, since it settles the pixel format and builds the colour tables that
// decoding relies on. For each frame, DecodeFrame updates the picture size and destination
// rectangle, then decodes into a locked surface or a caller buffer; PresentFrame copies the work
// surface to the screen side where one is used, and flips if there is a back buffer.
// SwapWorkSurfaces exchanges the two drawing buffers, and ReleaseDisplay gives back what was
// acquired here. All of them share their state through the stream and its parameters.
void MaskToField(DWORD mask, LONG* bits, LONG* shift) {
  *bits = 0;
  *shift = 0;
  // Without this return, a zero mask would keep the first loop running for ever.
  if (!mask) return;
  // The zeros below the field give its shift and the ones that follow give its width: 0x07E0
  // yields shift 5 and 6 bits.
  while (!(mask & 1)) {
    mask >>= 1;
    ++*shift;
  }
  while (mask & 1) {
    mask >>= 1;
    ++*bits;
  }
}

// iTotalBits counts colour bits when it comes from the masks, so an 8-8-8 target reports 24 and is
// handled as four bytes per pixel; 15 and 16 both mean two.
int BytesPerPixel(const stMoviePixelFormat& f) { return f.iTotalBits == 8 ? 1 : f.iTotalBits > 16 ? 4 : 2; }

// One off-screen plain surface of `w` x `h` in `format`, asked for through IDirectDrawSurface2.
IDirectDrawSurface2* CreateWorkSurface(IDirectDraw2* dd, LONG w, LONG h, const DDPIXELFORMAT& format, bool system) {
  DDSURFACEDESC d{};
  d.dwSize = sizeof d;
  d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
  d.dwWidth = static_cast<DWORD>(w);
  d.dwHeight = static_cast<DWORD>(h);
  d.ddpfPixelFormat = format;
  d.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
  d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | (system ? DDSCAPS_SYSTEMMEMORY : 0);
  IDirectDrawSurface* first = nullptr;
  if (dd->CreateSurface(&d, &first, nullptr) != DD_OK || !first) return nullptr;
  void* second = nullptr;
  HRESULT r = first->QueryInterface(IID_IDirectDrawSurface2, &second);
  // The second interface holds its own reference, so the surface outlives this release. If the
  // query failed, this drops the last reference and nothing leaks.
  first->Release();
  return r == DD_OK ? static_cast<IDirectDrawSurface2*>(second) : nullptr;
}

// Work surfaces A and B, made once the picture size is known. They take the target's own pixel
// format, which is the one the colour tables were built for.
void MakeWorkSurfaces(CMovieStream* s) {
  stMovieParams* p = s->pParams;
  if (s->bWorkSurfacesMade) return;
  // Neither mode draws to a work surface, so the question is marked as settled.
  if (p->dwFlags & (MOVIE_DIRECT | MOVIE_USER_BUFFERS)) {
    s->bWorkSurfacesMade = true;
    return;
  }
  // The width is doubled in the surface itself, but line doubling is left to the stretch in
  // PresentFrame: a 320 x 240 picture with both doublings is drawn at 640 x 240 and shown at 640 x
  // 480.
  const LONG w = p->iWidth * ((p->dwFlags & MOVIE_DOUBLE_WIDTH) ? 2 : 1), h = p->iHeight;
  if (w <= 0 || h <= 0) return;  // no frame has told the size yet
  // Set before the attempt, so a failed creation is not repeated for each frame. The return above
  // leaves it clear, so an unknown size is tried again with the next frame.
  s->bWorkSurfacesMade = true;
  if (!p->pDirectDraw2 || !p->pTarget) return;
  DDSURFACEDESC t{};
  t.dwSize = sizeof t;
  if (p->pTarget->GetSurfaceDesc(&t) != DD_OK) return;
  // An explicit destination size can make the blit stretch; the work surfaces are then requested
  // in system memory.
  const bool system = (p->dwFlags & (MOVIE_DEST_WIDTH | MOVIE_DEST_HEIGHT)) != 0;
  p->pWorkA = CreateWorkSurface(p->pDirectDraw2, w, h, t.ddpfPixelFormat, system);
  if (!p->pWorkA) return;
  // B may stay null: SwapWorkSurfaces then leaves A in place and each frame is drawn there.
  p->pWorkB = CreateWorkSurface(p->pDirectDraw2, w, h, t.ddpfPixelFormat, system);
  // Records the size fixed by the first usable frame; PresentFrame limits its source rectangle to
  // it when later frames are larger.
  s->iWorkWidth = w;
  s->iWorkHeight = h;
}

// May return null, for instance when creating the work surface failed; DecodeFrame checks for that
// before locking.
IDirectDrawSurface2* DrawSurface(CMovieStream* s) {
  stMovieParams* p = s->pParams;
  if (p->dwFlags & MOVIE_DIRECT) return (p->dwFlags & MOVIE_BACK_BUFFER) ? p->pBack : p->pTarget;
  return p->pWorkA;
}

}  // namespace

// Reads the 16-bit little-endian width and height at the start of the body or 8 bytes in,
// depending on the kind. On false the outputs are untouched, so the caller keeps the previous
// size.
bool ReadFrameGeometry(LONG kind, const BYTE* body, DWORD length, LONG* width, LONG* height) {
  size_t at = 0;
  switch (kind) {
    case 1:
    case 3:
    case 4: at = 0; break;
    case 5:
    case 6:
    case 7: at = 8; break;
    default: return false;  // TGV frames keep the key frame's size
  }
  // Both fields must lie inside the body: kinds 5 to 7 need at least 12 bytes.
  if (length < at + 4) return false;
  const LONG w = body[at] | (body[at + 1] << 8), h = body[at + 2] | (body[at + 3] << 8);
  // Pictures beyond 4096 a side are damage, as the TGV and MAD decoders judge them: their size is
  // not taken, so no work surface or caller buffer is made for them.
  if (w > kMaxMoviePicture || h > kMaxMoviePicture) return false;
  *width = w;
  *height = h;
  return true;
}

bool SetUpDisplay(CMovieStream* s) {
  stMovieParams* p = s->pParams;
  // Only the plain RGB mode exists here: the stand-in offers no YUV blit or overlay.
  s->iOutputMode = 1;
  if (p->pDirectDraw && !p->pDirectDraw2) {
    void* dd2 = nullptr;
    if (p->pDirectDraw->QueryInterface(IID_IDirectDraw2, &dd2) == DD_OK && dd2) {
      p->pDirectDraw2 = static_cast<IDirectDraw2*>(dd2);
      // Marks the reference as obtained here, so that ReleaseDisplay releases it but leaves an
      // interface supplied by the caller alone.
      s->bOwnDirectDraw2 = true;
    }
  }
  p->pWorkA = p->pWorkB = nullptr;
  s->bWorkSurfacesMade = false;
  if (!(p->dwFlags & MOVIE_USER_BUFFERS) && p->pTarget) {
    DDSURFACEDESC d{};
    d.dwSize = sizeof d;
    if (p->pTarget->GetSurfaceDesc(&d) == DD_OK) {
      s->iDisplayWidth = static_cast<LONG>(d.dwWidth);
      s->iDisplayHeight = static_cast<LONG>(d.dwHeight);
      const DDPIXELFORMAT& f = d.ddpfPixelFormat;
      stMoviePixelFormat& m = p->sFormat;
      if (f.dwFlags & DDPF_PALETTEINDEXED8) {
        // Clears the bit counts and shifts too, since a palettised target has no colour fields.
        m = stMoviePixelFormat{};
        m.iTotalBits = 8;
      } else {
        MaskToField(f.dwRBitMask, &m.iRedBits, &m.iRedShift);
        MaskToField(f.dwGBitMask, &m.iGreenBits, &m.iGreenShift);
        MaskToField(f.dwBBitMask, &m.iBlueBits, &m.iBlueShift);
        m.dwMasks = f.dwRBitMask | f.dwGBitMask | f.dwBBitMask;
        // Summing the mask widths tells 5-5-5 (15) from 5-6-5 (16), a difference BuildColourTables
        // relies on for the spare bit.
        m.iTotalBits = m.iRedBits + m.iGreenBits + m.iBlueBits;
      }
    }
    if (p->sFormat.iTotalBits == 8 && !(p->dwFlags & MOVIE_CALLER_PALETTE) && p->pDirectDraw2) {
      // Holds 256 four-byte entries, all zero at first; PresentFrame fills them from the movie's
      // palette.
      p->pPaletteEntries = static_cast<DWORD*>(std::calloc(256, 4));
      if (p->pPaletteEntries &&
          p->pDirectDraw2->CreatePalette(DDPCAPS_8BIT | DDPCAPS_ALLOW256,
                                         reinterpret_cast<PALETTEENTRY*>(p->pPaletteEntries), &p->pPalette,
                                         nullptr) == DD_OK)
        p->pTarget->SetPalette(p->pPalette);
    }
  }
  // Caller buffers carry the caller's format; 5-6-5 when none was given.
  if (p->sFormat.iTotalBits == 0) p->sFormat = stMoviePixelFormat{5, 6, 5, 11, 5, 0, 0xFFFF, 16};
  // Must come before the tables are built, because brightness is worked into their limiting
  // entries. A later change has no effect on them until they are rebuilt.
  if (!(p->dwFlags & MOVIE_KEEP_BRIGHTNESS)) p->iBrightness = 100;
  BuildColourTables(s);
  return true;
}

// Order matters: centring uses the picture size after doubling, offsets are added to that
// position, and an explicit size then replaces w or h without moving x or y. A 320-wide picture on
// a 640-wide display is centred at x = 160.
void ComputeDestination(CMovieStream* s) {
  stMovieParams* p = s->pParams;
  const DWORD f = p->dwFlags;
  LONG w = p->iWidth * ((f & MOVIE_DOUBLE_WIDTH) ? 2 : 1);
  LONG h = p->iHeight * ((f & (MOVIE_DOUBLE_LINES | MOVIE_INTERLACE_LINES)) ? 2 : 1);
  LONG x = 0, y = 0;
  if (f & MOVIE_CENTRE_X) x = (s->iDisplayWidth - w) >> 1;
  if (f & MOVIE_CENTRE_Y) y = (s->iDisplayHeight - h) >> 1;
  if (f & MOVIE_ADD_X_OFFSET) x += p->iXOffset;
  if (f & MOVIE_ADD_Y_OFFSET) y += p->iYOffset;
  if (f & MOVIE_DEST_WIDTH) w = p->iDestWidth;
  if (f & MOVIE_DEST_HEIGHT) h = p->iDestHeight;
  s->iDestX = x;
  s->iDestY = y;
  s->iDestW = w;
  s->iDestH = h;
}

// Returns 1 as soon as a lost surface cannot be restored, otherwise 0. Null entries are skipped,
// and the target is included just when its flag asks for it.
int RestoreSurfaces(CMovieStream* s) {
  stMovieParams* p = s->pParams;
  IDirectDrawSurface2* list[4] = {(p->dwFlags & MOVIE_RESTORE_TARGET) ? p->pTarget : nullptr,
                                  (p->dwFlags & MOVIE_BACK_BUFFER) ? p->pBack : nullptr, p->pWorkA, p->pWorkB};
  for (IDirectDrawSurface2* surf : list)
    if (surf && surf->IsLost() == DDERR_SURFACELOST && surf->Restore() != DD_OK) return 1;
  return 0;
}

bool DecodeFrame(CMovieStream* s, const stVideoSlot& slot) {
  stMovieParams* p = s->pParams;
  s->iCurrentKind = slot.iKind;
  LONG w = p->iWidth, h = p->iHeight;
  if (ReadFrameGeometry(slot.iKind, slot.pData, slot.dwBytes, &w, &h)) {
    p->iWidth = w;
    p->iHeight = h;
  }
  // Must follow the size update, since the rectangle is derived from it; PresentFrame later uses
  // the same rectangle.
  ComputeDestination(s);
  const DWORD f = p->dwFlags;
  stMovieDest d;
  d.iBytes = BytesPerPixel(p->sFormat);
  d.bDoubleWidth = (f & MOVIE_DOUBLE_WIDTH) != 0;
  IDirectDrawSurface2* locked = nullptr;
  DDSURFACEDESC desc{};
  if (f & MOVIE_USER_BUFFERS) {
    // SwapWorkSurfaces keeps a lone caller buffer in A, so a null A means there is nowhere to
    // draw.
    if (!p->pUserA) return false;
    // The buffers hold the first frame's picture: later frames are clipped to them. The pitch
    // follows the pixel size, so 32-bit buffers are not overrun either.
    if (s->iUserWidth <= 0 || s->iUserHeight <= 0) {
      s->iUserWidth = p->iWidth;
      s->iUserHeight = p->iHeight;
    }
    d.pBase = static_cast<BYTE*>(p->pUserA);
    d.iWidth = s->iUserWidth * (d.bDoubleWidth ? 2 : 1);
    d.iHeight = s->iUserHeight;
    d.iPitch = d.iWidth * d.iBytes;
  } else {
    // Runs here because the first frame's header has just supplied the picture size.
    MakeWorkSurfaces(s);
    IDirectDrawSurface2* surf = DrawSurface(s);
    // Lost surfaces are restored before the lock, which would otherwise fail on them.
    if (!surf || RestoreSurfaces(s)) return false;
    desc.dwSize = sizeof desc;
    if (surf->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr) != DD_OK || !desc.lpSurface) return false;
    locked = surf;
    d.pBase = static_cast<BYTE*>(desc.lpSurface);
    d.iPitch = desc.lPitch;
    // Drawing is clipped to the locked surface, whatever the destination rectangle says.
    d.iWidth = std::min<LONG>(static_cast<LONG>(desc.dwWidth), desc.lPitch / d.iBytes);
    d.iHeight = static_cast<LONG>(desc.dwHeight);
    // Position and line mode are set just for these kinds when drawing directly. With a work
    // surface, the blit in PresentFrame does the placing and stretching.
    if ((f & MOVIE_DIRECT) && (slot.iKind == 3 || slot.iKind == 4)) {
      d.iX = s->iDestX;
      d.iY = s->iDestY;
      d.iLineMode = (f & MOVIE_DOUBLE_LINES) ? MOVIE_DOUBLE_LINES : (f & MOVIE_INTERLACE_LINES) ? MOVIE_INTERLACE_LINES : 0;
    }
  }
  switch (slot.iKind) {
    case 1: DecodeTgvKey(s, slot.pData, slot.dwBytes, d); break;
    case 2: DecodeTgvFrame(s, slot.pData, slot.dwBytes, d); break;
    case 3: DecodeTgq(s, slot.pData, slot.dwBytes, d); break;
    case 4: DecodeTqi(s, slot.pData, slot.dwBytes, d); break;
    case 5:
    case 6:
    case 7: DecodeMad(s, slot.iKind, slot.pData, slot.dwBytes, d); break;
    default: break;
  }
  // The surface must be unlocked before PresentFrame can blit or flip it. Successful unlocks alone
  // are counted.
  if (locked && locked->Unlock(desc.lpSurface) == DD_OK) ++s->iUnlocks;
  // True says that a destination was available, not that the picture was drawn: an unknown kind
  // also arrives here.
  return true;
}

void PresentFrame(CMovieStream* s) {
  stMovieParams* p = s->pParams;
  // Counted before any output, so frames whose blit or flip fails are included.
  ++p->iPresentedFrames;
  const DWORD f = p->dwFlags;
  if (f & MOVIE_USER_BUFFERS) return;
  if (!(f & MOVIE_DIRECT)) {
    if (p->sFormat.iTotalBits == 8 && p->pPaletteEntries) {
      // Packs red into the lowest byte, matching the byte order of PALETTEENTRY, with its flags
      // left at zero: 255, 128, 0 becomes 0x000080FF.
      for (int i = 0; i < 256; ++i)
        p->pPaletteEntries[i] = p->abPalette[3 * i] | (p->abPalette[3 * i + 1] << 8) |
                                (static_cast<DWORD>(p->abPalette[3 * i + 2]) << 16);
      // The palette keeps its own copy of the entries; without a flip nothing else hands them over.
      if (p->pPalette && !(f & MOVIE_BACK_BUFFER))
        p->pPalette->SetEntries(0, 0, 256, reinterpret_cast<PALETTEENTRY*>(p->pPaletteEntries));
    }
    IDirectDrawSurface2* dst = (f & MOVIE_BACK_BUFFER) ? p->pBack : p->pTarget;
    if (dst && p->pWorkA) {
      // A destination that cannot be restored ends the call, so no flip shows an outdated back
      // buffer.
      if (dst->IsLost() == DDERR_SURFACELOST && dst->Restore() != DD_OK) return;
      // A frame larger than the first was drawn clipped to the work surface; show what it holds.
      RECT src{0, 0, std::min(p->iWidth * ((f & MOVIE_DOUBLE_WIDTH) ? 2 : 1), s->iWorkWidth),
               std::min(p->iHeight, s->iWorkHeight)};
      // Right and bottom are exclusive. Where this rectangle differs in size from the source, Blt
      // stretches the picture.
      RECT to{s->iDestX, s->iDestY, s->iDestX + s->iDestW, s->iDestY + s->iDestH};
      if (src.right > 0 && src.bottom > 0) dst->Blt(&to, p->pWorkA, &src, DDBLT_WAIT, nullptr);
    }
  }
  if ((f & MOVIE_BACK_BUFFER) && p->pTarget) {
    HRESULT r = p->pTarget->Flip(nullptr, DDFLIP_WAIT);
    // With a back buffer, the new colours are set after the flip, so they arrive with the picture
    // they belong to rather than with the previous one.
    if (p->sFormat.iTotalBits == 8 && p->pPalette && p->pPaletteEntries)
      p->pPalette->SetEntries(0, 0, 256, reinterpret_cast<PALETTEENTRY*>(p->pPaletteEntries));
    else if (r != DD_OK)
      OutputDebugStringA(MovieErrorName(r));
  }
}

void SwapWorkSurfaces(CMovieStream* s) {
  stMovieParams* p = s->pParams;
  if (p->dwFlags & MOVIE_USER_BUFFERS) {
    std::swap(p->pUserA, p->pUserB);
    // If there was just one buffer, the first swap left A null; swapping again puts it back.
    if (!p->pUserA) std::swap(p->pUserA, p->pUserB);
  } else if (s->iOutputMode == 1 && p->pWorkB) {
    std::swap(p->pWorkA, p->pWorkB);
  }
}

void ReleaseDisplay(CMovieStream* s) {
  stMovieParams* p = s->pParams;
  // bBuilt doubles as the sign that the display was set up, so calling this twice, or before
  // SetUpDisplay, does nothing.
  if (!s->sTables.bBuilt) return;
  FreeDecoderBuffers(s);
  // A palette supplied by the caller remains the caller's to release.
  if (!(p->dwFlags & MOVIE_CALLER_PALETTE)) {
    if (p->pPalette) p->pPalette->Release();
    p->pPalette = nullptr;
    std::free(p->pPaletteEntries);
    p->pPaletteEntries = nullptr;
  }
  if (!(p->dwFlags & MOVIE_USER_BUFFERS)) {
    if (p->pWorkB) p->pWorkB->Release();
    if (p->pWorkA) p->pWorkA->Release();
    p->pWorkA = p->pWorkB = nullptr;
  }
  // Lets a later set-up create its surfaces afresh.
  s->bWorkSurfacesMade = false;
  // Comes after the palette and surfaces, which were created through this interface.
  if (s->bOwnDirectDraw2 && p->pDirectDraw2) {
    p->pDirectDraw2->Release();
    p->pDirectDraw2 = nullptr;
  }
  s->bOwnDirectDraw2 = false;
  s->sTables.bBuilt = false;
}

// Searches the table from the top and returns a string literal, so the result is never null and
// must not be freed. Codes not listed share one fallback text.
const char* MovieErrorName(HRESULT code) {
  struct Name {
    HRESULT code;
    const char* name;
  };
  static const Name kNames[] = {
      {DD_OK, "DD_OK"},
      {DDERR_GENERIC, "DDERR_GENERIC"},
      {DDERR_INVALIDPARAMS, "DDERR_INVALIDPARAMS"},
      {DDERR_OUTOFMEMORY, "DDERR_OUTOFMEMORY"},
      {DDERR_UNSUPPORTED, "DDERR_UNSUPPORTED"},
      {DDERR_INVALIDOBJECT, "DDERR_INVALIDOBJECT"},
      {DDERR_INVALIDMODE, "DDERR_INVALIDMODE"},
      {DDERR_INVALIDRECT, "DDERR_INVALIDRECT"},
      {DDERR_INVALIDPIXELFORMAT, "DDERR_INVALIDPIXELFORMAT"},
      {DDERR_INVALIDCAPS, "DDERR_INVALIDCAPS"},
      {DDERR_OUTOFVIDEOMEMORY, "DDERR_OUTOFVIDEOMEMORY"},
      {DDERR_SURFACELOST, "DDERR_SURFACELOST"},
      {DDERR_SURFACEBUSY, "DDERR_SURFACEBUSY"},
      {DDERR_NOTLOCKED, "DDERR_NOTLOCKED"},
      {DDERR_WRONGMODE, "DDERR_WRONGMODE"},
      {DDERR_NOEXCLUSIVEMODE, "DDERR_NOEXCLUSIVEMODE"},
      {DDERR_EXCLUSIVEMODEALREADYSET, "DDERR_EXCLUSIVEMODEALREADYSET"},
      {DDERR_HWNDALREADYSET, "DDERR_HWNDALREADYSET"},
      {DDERR_NOTFLIPPABLE, "DDERR_NOTFLIPPABLE"},
      {DDERR_NOTFOUND, "DDERR_NOTFOUND"},
      {DDERR_CANNOTATTACHSURFACE, "DDERR_CANNOTATTACHSURFACE"},
      {DDERR_SURFACEALREADYATTACHED, "DDERR_SURFACEALREADYATTACHED"},
      {DDERR_CANNOTDETACHSURFACE, "DDERR_CANNOTDETACHSURFACE"},
      {DDERR_NOCLIPLIST, "DDERR_NOCLIPLIST"},
      {DDERR_NOPALETTEATTACHED, "DDERR_NOPALETTEATTACHED"},
      {DDERR_NOCOOPERATIVELEVELSET, "DDERR_NOCOOPERATIVELEVELSET"},
      {DDERR_NODIRECTDRAWHW, "DDERR_NODIRECTDRAWHW"},
  };
  for (const Name& n : kNames)
    if (n.code == code) return n.name;
  return "Uknown Error Code";
}
