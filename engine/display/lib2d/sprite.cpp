// CLib2dSprite: construction, loading and giving back.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/display/d3d/d3d_interface.h"
#include "engine/display/lib2d/file_bytes.h"
#include "engine/display/lib2d/lib2d_errors.h"
#include "engine/display/lib2d/lib2d_sprite.h"
#include "engine/display/lib2d/picture.h"
#include "engine/display/lib2d/pixel_format.h"
#include "engine/display/lib2d/surface_lock.h"
#include "engine/display/records/mtr_records.h"
#include "platform/directx/ddraw_util.h"

namespace {

constexpr int kMaxFrameEdge = 16384;  // the largest surface the display layer makes

// Keeps the top four bits of each byte of a blue, green, red, alpha pixel: 10 80 FF 80 becomes
// 0x8F81. With alpha 0 the colour is dropped as well, so the whole value is 0.
std::uint16_t Argb4444(const std::uint8_t* bgra) {
  if (bgra[3] == 0) return 0;
  return std::uint16_t(((bgra[3] >> 4) << 12) | ((bgra[2] >> 4) << 8) | ((bgra[1] >> 4) << 4) | (bgra[0] >> 4));
}

int Log2(int v) {
  int n = 0;
  while ((1 << (n + 1)) <= v) ++n;
  return n;
}

// One pixel of a frame's buffer in the display's layout.
std::uint32_t ToDisplay(std::uint16_t p, lib2d::Layout layout) {
  if (layout != lib2d::Layout::k555) return lib2d::From565(p, layout);
  return std::uint32_t(((p & 0xF800) >> 1) | ((p & 0x7C0) >> 1) | (p & 0x1F));
}

}  // namespace

CLib2dSprite::CLib2dSprite() : restoreSeen_(lib2d::SurfaceRestoreCount()) { lib2d::ResetSurfaceDescription(); }

CLib2dSprite::~CLib2dSprite() { Unload(); }

// Leaves nothing behind to free, so a second call does nothing. Each frame gives up both its
// buffer and its surface, as a load that fails midway leaves some frames with one and some with
// the other. A texture that is not owned is neither freed nor cleared.
void CLib2dSprite::Unload() {
  if (frames) {
    for (int i = 0; i < frameCount; ++i) {
      delete[] frames[i].pixels;
      SafeRelease(frames[i].surface);
    }
    delete[] frames;
    frames = nullptr;
  }
  if (ownsTexture && texture) {
    g_D3D.FreeTexture(texture);
    delete texture;
    texture = nullptr;
  }
  ownsTexture = false;
  frameCount = 0;
  state = 0;
}

// Load replaces this pointer when it reads a ".spr" file or builds a texture sprite, so a target
// has to be set after Load.
void CLib2dSprite::SetTexture(mtr_texture* target) { texture = target; }

void CLib2dSprite::SetClipRect(int x0, int x1, int y0, int y1) {
  clip[0] = x0;
  clip[1] = x1;
  clip[2] = y0;
  clip[3] = y1;
}

int CLib2dSprite::DrawSimple(int x, int y, int frame, std::uint32_t colour, std::uint32_t tint) {
  return Draw(x, y, frame, colour, tint, 0, 0, 0.0f);
}

int CLib2dSprite::Load(char* name, int frameWidth, int frameHeight, int columns, int count, int /*reserved*/,
                       int options) {
  Unload();
  std::string sheet = name ? name : "";
  const std::string upper = lib2d::UpperCase(sheet);
  const bool software = g_D3D.m_iRenderMode == D3DMODE_SOFTWARE;
  // The search covers the whole string, folders included, and ignores case, so "box_1.tga" counts
  // as well. In software mode such a sprite falls back to the sheet with Z_ in place of X_, unless
  // the name holds X_PIN: "x_glow.tga" leads to "Z_glow.spr".
  const std::size_t x = upper.find("X_");
  if (x != std::string::npos) {
    if (!software || upper.find("X_PIN") != std::string::npos) {
      const int loaded = LoadTextureSprite(sheet.c_str(), software);
      state = SPRITE_STATE_LOADED;
      return loaded;
    }
    sheet.replace(x, 2, "Z_");
  }
  const std::string spr = lib2d::ReplaceLastExtension(sheet, ".spr");
  bool corrupt = false;
  if (!ReadSpriteFile(spr.c_str(), &corrupt)) {
    if (corrupt) {
      Lib2dError(LIB2D_ERR_SPRITE_FILE, spr.c_str());
      return 0;
    }
    const int extra = software && g_D3D.m_iBpp != 16 ? SPRITE_OPT_8BIT : 0;
    if (!GenerateSpriteFile(sheet.c_str(), frameWidth, frameHeight, columns, count, options | extra, this)) return 0;
  }
  if (spriteFlags == SPRITE_ALPHA && (options & SPRITE_OPT_OPAQUE_ALPHA)) spriteFlags = SPRITE_OPAQUE_ALPHA;
  // Overwrites the rectangle the file carried, so a caller's own clip has to be set after Load.
  SetClipRect(0, g_D3D.m_iWidth, 0, g_D3D.m_iHeight);
  if (!g_D3D.m_pDD) {
    Lib2dError(LIB2D_ERR_SPRITE_NO_D3D, nullptr);
    return 0;
  }
  // Turns the key from RGB565 into the display's layout, as the pixels are turned later. It must
  // come before the surfaces are made, since they take their key from it, and happen once per
  // load: on a 555 display a second pass would shift it again.
  colourKey = ToDisplay(std::uint16_t(colourKey), lib2d::ScreenLayout(g_D3D));
  if (!MakeFrameSurfaces()) return 0;
  if (upper.find("S_") != std::string::npos) spriteFlags = SPRITE_SCALED;
  state = SPRITE_STATE_LOADED;
  return 1;
}

void CLib2dSprite::CatchUpRestore() {
  const std::uint32_t now = lib2d::SurfaceRestoreCount();
  if (restoreSeen_ == now) return;
  // RaiseSurfaceRestore only moves a counter, and each sprite compares it with the value it last
  // saw. It is marked as seen before the loop, so a surface whose Restore fails is not tried again
  // until the counter next moves.
  restoreSeen_ = now;
  for (int i = 0; i < frameCount && frames; ++i) {
    IDirectDrawSurface4* surface = frames[i].surface;
    if (!surface || surface->IsLost() != DDERR_SURFACELOST || FAILED(surface->Restore())) continue;
    // Its pixels are gone: the colour key keeps the frame from drawing a blank box.
    DDBLTFX fx{};
    fx.dwSize = sizeof fx;
    fx.dwFillColor = colourKey;
    surface->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx);
  }
}

int CLib2dSprite::LoadTextureSprite(const char* name, bool software) {
  lib2d::Picture pic;
  const bool loaded = lib2d::LoadPicture(name, true, &pic);
  auto* t = new mtr_texture();
  std::strcpy(t->szName, software ? "raceline" : "picture");
  t->iFormat = software ? 13 : 10;
  t->iWidth = pic.width & ~1;
  t->iHeight = pic.height;
  t->iColorKey = -1;
  texture = t;
  ownsTexture = true;
  spriteFlags = SPRITE_ROTATED;
  frames = new stSpriteFrame[1]();
  frameCount = 1;
  // A picture that is not 32-bit, or a texture that cannot be had, leaves a sprite without
  // pixels: it still loads, as texture sprites always do.
  if (!loaded || pic.bytesPerPixel != 4 || t->iWidth <= 0 || !g_D3D.AllocTexture(t, TEX_DRAWABLE)) return 1;
  auto put = [&](std::uint8_t* base, long pitch) {
    for (int y = 0; y < t->iHeight; ++y)
      for (int xx = 0; xx < t->iWidth; ++xx) {
        // The source steps by the picture's full width while the loop ends at the texture's even
        // one: at 65 pixels wide the last column is left out and the rows stay aligned.
        const std::uint16_t v = Argb4444(&pic.pixels[(std::size_t(y) * pic.width + xx) * 4]);
        std::memcpy(base + std::size_t(y) * std::size_t(pitch) + std::size_t(xx) * 2, &v, 2);
      }
  };
  if (software) {
    // The mask and shift values describe power-of-two sizes: a width of 64 gives mask 63 and row
    // shift 7, that is 128 bytes per row.
    t->dwUMask = std::uint32_t(t->iWidth - 1);
    t->dwVMask = std::uint32_t(t->iHeight - 1);
    t->iRowShift = 1 + Log2(t->iWidth);
    t->iWidthLog2 = Log2(t->iWidth);
    if (t->pPixels) put(t->pPixels, long(t->iWidth) * 2);
    return 1;
  }
  stTextureSlot* slot = t->pSlot;
  lib2d::SurfaceLock lock(slot ? slot->pSysSurface : nullptr);
  if (lock.Bits()) {
    put(lock.Bits(), lock.Pitch());
    slot->dwFlags = (slot->dwFlags | TEX_MODULATE_ALPHA) & ~TEX_FOG;
  }
  return 1;
}

// Everything is read and checked in locals before a member is touched, so a damaged file leaves
// the unloaded sprite as it was. `*corrupt` is true on every failure after the file was read,
// which is how Load tells a damaged file, where it stops, from a missing one, where it cuts the
// picture instead.
bool CLib2dSprite::ReadSpriteFile(const char* path, bool* corrupt) {
  *corrupt = false;
  std::vector<std::uint8_t> bytes;
  if (!lib2d::ReadWholeFile(path, &bytes)) return false;
  *corrupt = true;
  lib2d::ByteReader in(bytes);
  std::int32_t record[11];
  if (!in.I32s(record, 11)) return false;
  const std::uint32_t flags = std::uint32_t(record[9]);
  const int count = record[2];
  // The count is held against the bytes left before it sizes an allocation: 320 bytes allow at
  // most 10 frame records.
  if ((flags != SPRITE_ALPHA && flags != SPRITE_KEYED && flags != SPRITE_8BIT) || count < 0 ||
      std::size_t(count) > in.Left() / lib2d::kSpriteFrameRecordSize)
    return false;
  const std::size_t bpp = flags == SPRITE_8BIT ? 1 : 2;
  std::vector<stSpriteFrame> read(std::size_t(count), stSpriteFrame{});
  std::size_t pixel_bytes = 0;
  for (stSpriteFrame& f : read) {
    std::int32_t r[8];
    in.I32s(r, 8);
    f = stSpriteFrame{r[0], r[1], r[2], r[3], r[4], r[5], nullptr, nullptr};
    if (f.width < 0 || f.height < 0 || f.width > kMaxFrameEdge || f.height > kMaxFrameEdge || f.offsetX < 0 ||
        f.offsetY < 0 || f.offsetX > kMaxFrameEdge || f.offsetY > kMaxFrameEdge)
      return false;
    pixel_bytes += std::size_t(f.width) * std::size_t(f.height) * bpp;
  }
  if (pixel_bytes > in.Left()) return false;
  reserved = record[1];
  colourKey = std::uint32_t(record[3]);
  texture = nullptr;  // the file's word means nothing here
  std::memcpy(clip, &record[5], sizeof clip);
  spriteFlags = flags;
  frames = new stSpriteFrame[std::size_t(count)]();
  frameCount = count;
  for (int i = 0; i < count; ++i) {
    frames[i] = read[std::size_t(i)];
    const std::size_t n = std::size_t(frames[i].width) * std::size_t(frames[i].height) * bpp;
    if (n == 0) continue;
    frames[i].pixels = new std::uint8_t[n];
    in.Bytes(frames[i].pixels, n);
  }
  *corrupt = false;
  return true;
}

bool CLib2dSprite::MakeFrameSurfaces() {
  if (spriteFlags == SPRITE_ALPHA || spriteFlags == SPRITE_OPAQUE_ALPHA || spriteFlags == SPRITE_8BIT) return true;
  for (int i = 0; i < frameCount; ++i)
    if (frames[i].width > 0 && frames[i].height > 0 && !MakeFrameSurface(&frames[i])) return false;
  return true;
}

bool CLib2dSprite::MakeFrameSurface(stSpriteFrame* f) {
  DDSURFACEDESC2 d{};
  d.dwSize = sizeof d;
  // No pixel format is given, so DirectDraw uses the display's, which is why the pixels are
  // converted with ScreenLayout below.
  d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
  d.dwWidth = DWORD(f->width);
  d.dwHeight = DWORD(f->height);
  d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
  if (FAILED(g_D3D.m_pDD->CreateSurface(&d, &f->surface, nullptr)) || !f->surface) {
    f->surface = nullptr;
    Lib2dError(LIB2D_ERR_CREATE_SURFACE, nullptr);
    return false;
  }
  DDCOLORKEY key{colourKey, colourKey};
  f->surface->SetColorKey(DDCKEY_SRCBLT, &key);
  lib2d::SurfaceLock lock(f->surface);
  if (!lock.Bits()) {
    Lib2dError(LIB2D_ERR_LOCK_SURFACE, nullptr);
    return false;
  }
  const lib2d::Layout layout = lib2d::ScreenLayout(g_D3D);
  for (int y = 0; y < f->height; ++y) {
    std::uint8_t* row = lock.Bits() + std::size_t(y) * std::size_t(lock.Pitch());
    for (int x = 0; x < f->width; ++x) {
      std::uint16_t p;
      std::memcpy(&p, f->pixels + (std::size_t(y) * f->width + x) * 2, 2);
      const std::uint32_t v = ToDisplay(p, layout);
      if (layout == lib2d::Layout::k32) std::memcpy(row + x * 4, &v, 4);
      else std::memcpy(row + x * 2, &v, 2);
    }
  }
  // Unlocked by hand so that a failure can be seen; the buffer is freed only after that, and until
  // then it stays with the frame for Unload.
  if (!lock.Unlock()) {
    Lib2dError(LIB2D_ERR_LOCK_SURFACE, nullptr);
    return false;
  }
  delete[] f->pixels;
  f->pixels = nullptr;
  return true;
}

namespace lib2d {

BackBufferLock::BackBufferLock() {
  // Base and pitch must be read after the lock call and hold only until the destructor unlocks.
  g_D3D.LockBackBuffer();
  base_ = g_D3D.m_pDrawBase;
  pitch_ = int(g_D3D.m_lRenderPitch);
}

BackBufferLock::~BackBufferLock() { g_D3D.UnlockBackBuffer(); }

namespace {
std::uint32_t g_restoreCount = 0;
}  // namespace

void RaiseSurfaceRestore() { ++g_restoreCount; }
std::uint32_t SurfaceRestoreCount() { return g_restoreCount; }

// Null and surfaces that are not lost count as success. After a restore the pixels are undefined,
// so the caller has to draw them again.
bool RestoreIfLost(IDirectDrawSurface4* s) {
  if (!s || s->IsLost() != DDERR_SURFACELOST) return true;
  return SUCCEEDED(s->Restore());
}

// One description is shared by all callers, so its values last only until the next one writes it.
DDSURFACEDESC2& SharedSurfaceDescription() {
  static DDSURFACEDESC2 desc{};
  return desc;
}

}  // namespace lib2d
