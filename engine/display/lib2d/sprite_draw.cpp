// CLib2dSprite drawing: clipped, scaled, blended, opaque-alpha, into textures, keyed, and the
// full-screen cross-fade.
#include <algorithm>
#include <array>
#include <cstring>

#include "engine/display/d3d/d3d_interface.h"
#include "engine/display/lib2d/lib2d_errors.h"
#include "engine/display/lib2d/lib2d_sprite.h"
#include "engine/display/lib2d/pixel_format.h"
#include "engine/display/lib2d/surface_lock.h"
#include "engine/display/lib2d/sprite_blend.h"
#include "engine/display/records/mtr_records.h"

namespace {

using lib2d::Fields;
using lib2d::Layout;

// A frame's rectangle cut to the clip rectangle: destination, source start and size.
struct Span {
  // dx and dy are target pixels, sx and sy pixels inside the frame. A w or h of zero or less means
  // nothing is left to draw.
  int dx, dy, sx, sy, w, h;
};

// clip is ordered left, right, top, bottom, with right and bottom exclusive. Cutting the left or
// top edge moves the source start by the same amount, so the remaining pixels keep their place: a
// frame 100 wide landing at -30 with a left clip of 0 gives dx 0, sx 30 and w 70. A frame wholly
// outside comes back with a zero or negative size, which callers have to allow for.
Span ClipFrame(const stSpriteFrame& f, int x, int y, const std::int32_t* clip) {
  Span s{x + f.offsetX, y + f.offsetY, 0, 0, f.width, f.height};
  if (s.dx < clip[0]) {
    s.sx = clip[0] - s.dx;
    s.w -= s.sx;
    s.dx = clip[0];
  }
  if (s.dy < clip[2]) {
    s.sy = clip[2] - s.dy;
    s.h -= s.sy;
    s.dy = clip[2];
  }
  s.w = std::min(s.w, clip[1] - s.dx);
  s.h = std::min(s.h, clip[3] - s.dy);
  return s;
}

// Keeps a span inside the screen whatever the clip rectangle says.
bool FitScreen(Span* s) {
  // The span is passed as a frame with zero offsets, because dx and dy already include them.
  const Span c = ClipFrame(stSpriteFrame{0, 0, s->w, s->h, 0, 0, nullptr, nullptr}, s->dx, s->dy,
                           std::array<std::int32_t, 4>{0, g_D3D.m_iWidth, 0, g_D3D.m_iHeight}.data());
  // The new cut is relative to the span, so it is added to the old source start: a span with sx 30
  // that loses 10 more columns starts at 40.
  s->sx += c.sx;
  s->sy += c.sy;
  s->dx = c.dx;
  s->dy = c.dy;
  s->w = c.w;
  s->h = c.h;
  return s->w > 0 && s->h > 0;
}

bool Is16Bit() { return lib2d::ScreenLayout(g_D3D) != Layout::k32; }

}  // namespace

// Returns 0 for a paused display, a bad frame number or a refused lock on the alpha path; a draw
// with nothing to show returns 1. The drawing path is picked by comparing spriteFlags for
// equality, so a value that combines flags falls through to the texture or keyed path.
int CLib2dSprite::Draw(int x, int y, int frame, std::uint32_t colour, std::uint32_t tint, int cx, int cy,
                       float angle) {
  if (!g_D3D.m_bFrameValid) return 1;
  if (g_D3D.m_bPaused || frame < 0 || frame >= frameCount || !frames) return 0;
  // Has to come before a path reads f.surface, since after a restore the surfaces need their
  // pixels uploaded again.
  CatchUpRestore();
  // The rotated path returns before clipping, so the clip rectangle, frame offsets, colour and
  // tint have no effect on it.
  if (spriteFlags == SPRITE_ROTATED) {
    g_D3D.DrawRotatedQuad(float(x), float(y), float(cx), float(cy), angle, texture);
    return 1;
  }
  g_D3D.EndOpenScene();
  g_D3D.LockBackBuffer();
  g_D3D.UnlockBackBuffer();
  // A right edge of 0 marks a clip rectangle that is not set yet, as GenerateSpriteFile leaves it.
  // Without a real size here ClipFrame would cut the whole frame away.
  if (texture && clip[1] == 0) {
    const bool software = g_D3D.m_iRenderMode == D3DMODE_SOFTWARE || !texture->pSlot;
    SetClipRect(0, software ? texture->iWidth : texture->pSlot->iSurfWidth, 0,
                software ? texture->iHeight : texture->pSlot->iSurfHeight);
  }
  stSpriteFrame& f = frames[frame];
  // The requested position is stored before the size test, so it is recorded even when no pixel is
  // drawn.
  f.lastX = x;
  f.lastY = y;
  Span s = ClipFrame(f, x, y, clip);
  if (s.w <= 0 || s.h <= 0) return 1;  // nothing to draw is not a failure
  if (spriteFlags == SPRITE_SCALED) return DrawScaled(f, s.dx, s.dy, s.sx, s.sy, s.w, s.h);
  if (spriteFlags == SPRITE_ALPHA || spriteFlags == SPRITE_OPAQUE_ALPHA) {
    // Both alpha modes read the frame's pixel array, not its surface, and write 16-bit pixels; on
    // a 32-bit screen nothing is drawn and the call still succeeds.
    if (!FitScreen(&s) || !Is16Bit() || !f.pixels) return 1;
    lib2d::BackBufferLock back;
    if (!back.Base()) {
      Lib2dError(LIB2D_ERR_LOCK_SURFACE, nullptr);
      return 0;
    }
    const lib2d::BlendTarget target{back.Row(0), back.Pitch(), lib2d::ScreenLayout(g_D3D)};
    const lib2d::PixelSpan span{f.pixels, f.width, s.dx, s.dy, s.sx, s.sy, s.w, s.h};
    if (spriteFlags == SPRITE_OPAQUE_ALPHA) lib2d::DrawOpaqueAlpha(target, span);
    else lib2d::DrawAlpha(target, span, colour, tint, g_D3D.m_dwMMX != 0, g_D3D);
    return 1;
  }
  if (texture) return DrawIntoTexture(f, s.dx, s.dy, s.sx, s.sy, s.w, s.h);
  return DrawKeyed(f, s.dx, s.dy, s.sx, s.sy, s.w, s.h, colour, tint);
}

int CLib2dSprite::DrawScaled(const stSpriteFrame& f, int dx, int dy, int sx, int sy, int w, int h) {
  const int mw = g_D3D.m_iWidth, mh = g_D3D.m_iHeight;
  if (!f.surface || mw <= 0 || mh <= 0 || !Is16Bit()) return 1;
  // Both edges are scaled and the size is their difference, so neighbouring spans meet after
  // rounding: on an 800-wide screen a span at 100 with width 50 covers 125 up to 187, and one
  // starting at 150 begins at 187.
  const int x0 = dx * mw / 640, y0 = dy * mh / 480;
  Span out{x0, y0, 0, 0, (dx + w) * mw / 640 - x0, (dy + h) * mh / 480 - y0};
  if (!FitScreen(&out)) return 1;
  lib2d::SurfaceLock src(f.surface);
  lib2d::BackBufferLock back;
  if (!src.Bits() || !back.Base()) return 1;
  const Layout layout = lib2d::ScreenLayout(g_D3D);
  // Source pixels per screen pixel in 16.16 fixed point: on an 800-wide screen ustep is 41943040 /
  // 800 = 52428, about 0.8.
  const std::uint32_t ustep = (640u << 16) / unsigned(mw), vstep = (480u << 16) / unsigned(mh);
  auto pixel = [&](int px, int py) {
    return reinterpret_cast<const std::uint16_t*>(src.Bits() + std::size_t(py) * std::size_t(src.Pitch()))[px];
  };
  for (int j = 0; j < out.h; ++j) {
    // sy counts source rows and is only shifted; out.sy counts screen rows cut off by FitScreen,
    // so it has to go through the step.
    const std::uint32_t v = (std::uint32_t(sy) << 16) + std::uint32_t(out.sy + j) * vstep;
    const int ry = std::min(int(v >> 16), f.height - 1), ry1 = ry + 1 < f.height ? ry + 1 : 0;
    std::uint16_t* row = back.Row(out.dy + j) + out.dx;
    for (int i = 0; i < out.w; ++i) {
      const std::uint32_t u = (std::uint32_t(sx) << 16) + std::uint32_t(out.sx + i) * ustep;
      const int rx = std::min(int(u >> 16), f.width - 1), rx1 = rx + 1 < f.width ? rx + 1 : 0;
      row[i] = lib2d::Bilinear(pixel(rx, ry), pixel(rx1, ry), pixel(rx, ry1), pixel(rx1, ry1), u & 0xFFFF, v & 0xFFFF,
                               layout);
    }
  }
  return 1;
}

int CLib2dSprite::DrawIntoTexture(const stSpriteFrame& f, int dx, int dy, int sx, int sy, int w, int h) {
  if (!f.surface) return 1;
  lib2d::SurfaceLock src(f.surface);
  if (!src.Bits()) return 1;
  // Software textures and those without a slot are written straight into pPixels; the others go
  // through a surface and a queued upload.
  if (g_D3D.m_iRenderMode == D3DMODE_SOFTWARE || !texture->pSlot) {
    // Rows the texture's width apart, pixels of the texture's own size.
    const int bpp = mtr_soft_bytes_per_pixel(texture->iFormat);
    if (!texture->pPixels) return 1;
    Span s{dx, dy, sx, sy, w, h};
    const stSpriteFrame whole{0, 0, w, h, 0, 0, nullptr, nullptr};
    const std::int32_t bounds[4] = {0, texture->iWidth, 0, texture->iHeight};
    const Span c = ClipFrame(whole, dx, dy, bounds);
    // The cut against the texture is relative to the incoming span, so it is added to sx and sy.
    s = Span{c.dx, c.dy, sx + c.sx, sy + c.sy, c.w, c.h};
    // Converted frames hold one palette index per pixel at the start of each row.
    const bool indices = state == SPRITE_STATE_CONVERTED;
    for (int y = 0; y < s.h; ++y)
      for (int x = 0; x < s.w; ++x) {
        const std::uint8_t* row = src.Bits() + std::size_t(s.sy + y) * std::size_t(src.Pitch());
        const std::uint16_t p = indices ? row[s.sx + x] : reinterpret_cast<const std::uint16_t*>(row)[s.sx + x];
        std::uint8_t* d = texture->pPixels + (std::size_t(s.dy + y) * texture->iWidth + s.dx + x) * std::size_t(bpp);
        if (bpp == 2) std::memcpy(d, &p, 2);
        else *d = std::uint8_t(p);
      }
    return 1;
  }
  stTextureSlot* slot = texture->pSlot;
  lib2d::SurfaceLock dst(slot->pSysSurface ? slot->pSysSurface : slot->pVidSurface);
  if (!dst.Bits()) return 1;
  const std::int32_t bounds[4] = {0, dst.Width(), 0, dst.Height()};
  const Span c = ClipFrame(stSpriteFrame{0, 0, w, h, 0, 0, nullptr, nullptr}, dx, dy, bounds);
  // One pixel size serves both surfaces and rows are copied without conversion, so source and
  // destination must share a format.
  const std::size_t bpp = dst.BitsPerPixel() == 16 ? 2 : 1;
  // A negative c.h ends the loop at once, but a negative c.w must be raised to 0 or it would
  // become a huge byte count as a size_t.
  for (int y = 0; y < c.h; ++y)
    std::memcpy(dst.Bits() + std::size_t(c.dy + y) * std::size_t(dst.Pitch()) + std::size_t(c.dx) * bpp,
                src.Bits() + std::size_t(sy + c.sy + y) * std::size_t(src.Pitch()) + std::size_t(sx + c.sx) * bpp,
                std::size_t(std::max(0, c.w)) * bpp);
  g_D3D.QueueSpriteUpload(slot);
  return 1;
}

namespace {

// A keyed blit of part of a frame to the render target; the software target's drawing area
// starts one row down.
void BlitKeyed(IDirectDrawSurface4* surface, const Span& s, DWORD flags) {
  if (!g_D3D.m_pRender || !surface) return;
  // Blt addresses the whole surface, unlike BackBufferLock, which already starts at the drawing
  // base. On the software target a span at dy 10 with h 20 fills rows 11 to 30, the bottom of 31
  // being exclusive.
  const int row = g_D3D.m_iRenderMode == D3DMODE_SOFTWARE ? 1 : 0;
  RECT src{s.sx, s.sy, s.sx + s.w, s.sy + s.h};
  RECT dst{s.dx, s.dy + row, s.dx + s.w, s.dy + s.h + row};
  g_D3D.m_pRender->Blt(&dst, surface, &src, flags | DDBLT_WAIT, nullptr);
}

}  // namespace

int CLib2dSprite::DrawKeyed(const stSpriteFrame& f, int dx, int dy, int sx, int sy, int w, int h,
                            std::uint32_t colour, std::uint32_t tint) {
  Span s{dx, dy, sx, sy, w, h};
  if (!f.surface || !FitScreen(&s)) return 1;
  // Both levels are 0-63: the top six bits of colour and bits 2 to 7 of tint. A colour of
  // 0x80000000 gives 32, a tint of 255 gives 63.
  const int alpha = int(colour >> 26), level = int(tint >> 2) & 63;
  // Without MMX nothing is blended: the frame is drawn solid from alpha 32 up, skipped below that,
  // and the tint is ignored.
  if (!g_D3D.m_dwMMX) {
    if (colour & 0x80000000u) BlitKeyed(f.surface, s, DDBLT_KEYSRC);
    return 1;
  }
  if (alpha == 63 && level == 0) {
    BlitKeyed(f.surface, s, DDBLT_KEYSRC);
    return 1;
  }
  if (alpha == 0 || !Is16Bit()) return 1;
  lib2d::SurfaceLock src(f.surface);
  lib2d::BackBufferLock back;
  if (!src.Bits() || !back.Base()) return 1;
  const Layout layout = lib2d::ScreenLayout(g_D3D);
  for (int y = 0; y < s.h; ++y) {
    // This loop compares pixels with colourKey, while the blitter uses the key held by the
    // surface; the two must agree for a frame to keep its shape on both paths.
    const std::uint16_t* in = reinterpret_cast<const std::uint16_t*>(src.Bits() + std::size_t(s.sy + y) * std::size_t(src.Pitch())) + s.sx;
    std::uint16_t* out = back.Row(s.dy + y) + s.dx;
    for (int x = 0; x < s.w; ++x)
      if (in[x] != colourKey) out[x] = lib2d::KeyedBlend(in[x], out[x], alpha, level, colour, layout);
  }
  return 1;
}

int CLib2dSprite::DrawCrossFade(CLib2dSprite* other, int frame, int otherFrame, int level) {
  if (!g_D3D.m_bFrameValid) return 1;
  if (g_D3D.m_bPaused || !other || frame < 0 || frame >= frameCount || otherFrame < 0 ||
      otherFrame >= other->frameCount)
    return 0;
  g_D3D.EndOpenScene();
  if (spriteFlags == SPRITE_ALPHA) return 0;
  const stSpriteFrame& a = frames[frame];
  const stSpriteFrame& b = other->frames[otherFrame];
  // Both frames must be whole 640 x 480 surfaces, and the screen at least as large.
  auto full = [](const stSpriteFrame& f) { return f.surface && f.width == 640 && f.height == 480; };
  if (!full(a) || !full(b) || g_D3D.m_iWidth < 640 || g_D3D.m_iHeight < 480) return 0;
  const Span whole{0, 0, 0, 0, 640, 480};
  if (!g_D3D.m_dwMMX) {
    // Without MMX the fade becomes a hard cut at level 32. The flags are 0, so the copy ignores
    // colour keys.
    BlitKeyed(level >= 32 ? a.surface : b.surface, whole, 0);
    return 1;
  }
  if (!Is16Bit()) return 1;
  lib2d::SurfaceLock la(a.surface), lb(b.surface);
  lib2d::BackBufferLock back;
  if (!la.Bits() || !lb.Bits() || !back.Base()) return 1;
  const Layout layout = lib2d::ScreenLayout(g_D3D);
  // Levels outside the range are pinned to one pure frame: 80 becomes 63 and shows only `a`.
  level = std::clamp(level, 0, 63);
  // The size is fixed, so a larger screen changes only in its top-left 640 x 480 pixels.
  for (int y = 0; y < 480; ++y) {
    const auto* ra = reinterpret_cast<const std::uint16_t*>(la.Bits() + std::size_t(y) * std::size_t(la.Pitch()));
    const auto* rb = reinterpret_cast<const std::uint16_t*>(lb.Bits() + std::size_t(y) * std::size_t(lb.Pitch()));
    std::uint16_t* out = back.Row(y);
    for (int x = 0; x < 640; ++x) out[x] = lib2d::CrossFadePixel(ra[x], rb[x], level, layout);
  }
  return 1;
}
