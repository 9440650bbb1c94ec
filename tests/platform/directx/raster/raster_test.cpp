/*
 * Draws small scenes with the software rasterizer into guarded 16-bit buffers and checks the
 * pixels and depths that come out. A test fills a RasterState and a vertex array, draws through
 * the target of a Canvas, and reads the result back from the same Canvas. The expected values are
 * written-out patterns, separate restatements of the coverage and rounding rules, or a second
 * rendering of the scene through another loop. States, textures and targets are joined by raw
 * pointers, so the texel bytes, palettes and canvases must outlive each draw that uses them.
 */
#include "platform/directx/raster/raster.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace platform::raster;

// A stray write that stored exactly this value would go unnoticed, so scenes that rely on the
// guard should not draw it.
constexpr std::uint16_t kGuard = 0x1234;

// A colour and depth buffer with a guard border around the visible target, so
// that writes outside the target are seen.
struct Canvas {
  // Stray writes up to eight pixels outside the target still land in storage the vectors own,
  // where GuardIntact finds them.
  static constexpr int kBorder = 8;
  // The stride counts pixels and includes both borders, while the target's pitches count bytes,
  // hence the factor 2 in the constructor.
  int w, h, stride;
  // The declaration order matters: color is sized from stride and depth from color.size(), and
  // members are initialized in the order they are declared.
  std::vector<std::uint16_t> color, depth;
  // Points into the two vectors of this object. A copied Canvas has its own pixels, but its target
  // still points at the buffers of the source, so draw only through the Canvas that was
  // constructed.
  RasterTarget target;

  Canvas(int width, int height, PixelFormat f = PixelFormat::kRgb565, bool withDepth = true)
      : w(width), h(height), stride(width + 2 * kBorder),
        color(static_cast<size_t>(stride) * (height + 2 * kBorder), kGuard),
        depth(color.size(), kGuard) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Colour 0 stands for "not drawn" in Mask and in the coverage checks, so those scenes must
        // draw colours that do not pack to 0. Depth starts at the farthest value, 0xFFFF.
        At(x, y) = 0;
        Z(x, y) = 0xFFFF;
      }
    target.color = &At(0, 0);
    target.colorPitch = stride * 2;
    target.width = w;
    target.height = h;
    target.format = f;
    if (withDepth) {
      target.depth = &Z(0, 0);
      target.depthPitch = stride * 2;
    }
  }
  // Adding the border lets coordinates from -8 reach the guard. With a width of 6 the stride is
  // 22, and At(0, 0) is element 8 * 22 + 8 = 184.
  std::uint16_t& At(int x, int y) { return color[static_cast<size_t>(y + kBorder) * stride + x + kBorder]; }
  std::uint16_t& Z(int x, int y) { return depth[static_cast<size_t>(y + kBorder) * stride + x + kBorder]; }
  bool GuardIntact() const {
    for (int y = -kBorder; y < h + kBorder; ++y)
      for (int x = -kBorder; x < w + kBorder; ++x) {
        if (x >= 0 && x < w && y >= 0 && y < h) continue;
        const size_t i = static_cast<size_t>(y + kBorder) * stride + x + kBorder;
        if (color[i] != kGuard || depth[i] != kGuard) return false;
      }
    return true;
  }
  // 'X' where the pixel is not 0, '.' elsewhere; one row per line.
  std::string Mask() {
    std::string s;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) s += At(x, y) ? 'X' : '.';
      s += '\n';
    }
    return s;
  }
};

RasterVertex V(float x, float y, std::uint32_t diffuse = 0xFFFFFFFF, float z = 0.5f, float u = 0, float v = 0,
               float rhw = 1.0f) {
  // The fixed specular is black with alpha 255. As a vertex fog factor 255 means no fog, so a test
  // that wants vertex fog has to overwrite this field.
  return RasterVertex{x, y, z, rhw, diffuse, 0xFF000000u, u, v};
}

// Top-left rule by edge functions over positions snapped to 1/16 pixel:
// an independent statement of which pixel centres a triangle covers.
bool Covers(const RasterVertex& a0, const RasterVertex& b0, const RasterVertex& c0, int px, int py) {
  auto snap = [](float f) { return static_cast<std::int64_t>(std::lrint(f * 16.0f)); };
  std::int64_t ax = snap(a0.x), ay = snap(a0.y), bx = snap(b0.x), by = snap(b0.y), cx = snap(c0.x), cy = snap(c0.y);
  std::int64_t area = (bx - ax) * (cy - ay) - (cx - ax) * (by - ay);
  // A triangle that collapses to a line or point after snapping covers nothing. Without this exit
  // its edge functions could all be 0 and the tie rule would decide.
  if (area == 0) return false;
  if (area < 0) {
    // Swapping two corners turns a counter-clockwise triangle clockwise. The sign test and the
    // edge directions below hold for that winding only.
    std::swap(bx, cx);
    std::swap(by, cy);
  }
  // Pixel centres sit on whole coordinates here, not on halves, so pixel 3 is sampled at 48
  // sixteenths.
  const std::int64_t X = px * 16, Y = py * 16;
  auto inside = [&](std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1) {
    const std::int64_t e = (x1 - x0) * (Y - y0) - (y1 - y0) * (X - x0);
    if (e > 0) return true;
    if (e < 0) return false;
    const std::int64_t dy = y1 - y0, dx = x1 - x0;
    // With y growing downwards and clockwise winding, a top edge runs to the right and a left edge
    // runs upwards. A centre exactly on one of these belongs to the triangle; on any other edge it
    // belongs to the neighbour.
    return (dy == 0 && dx > 0) || dy < 0;  // top or left edge
  };
  return inside(ax, ay, bx, by) && inside(bx, by, cx, cy) && inside(cx, cy, ax, ay);
}

RasterState Flat() {
  RasterState s;
  // Flat shading gives a whole triangle the colour of one vertex, so interpolation cannot disturb
  // the exact colours the tests compare.
  s.shadeMode = ShadeMode::kFlat;
  return s;
}

TEST(RasterFill, SmallTriangleCoversTheTopLeftRulePixels) {
  Canvas c(6, 6);
  const RasterVertex tri[] = {V(0, 0), V(4, 0), V(0, 4)};
  ASSERT_TRUE(DrawPrimitive(Flat(), c.target, PrimitiveType::kTriangleList, tri, 3));
  // Left edge x = 0 and top edge y = 0 are in; the diagonal (a right edge) is out.
  EXPECT_EQ(c.Mask(),
            "XXXX..\n"
            "XXX...\n"
            "XX....\n"
            "X.....\n"
            "......\n"
            "......\n");
  EXPECT_EQ(c.At(0, 0), 0xFFFF);
}

TEST(RasterFill, CoverageMatchesTheRuleForRandomTriangles) {
  std::mt19937 rng(7);
  // The range goes three pixels past the 16 x 16 target on each side, so part of the triangles
  // need clipping as well.
  std::uniform_real_distribution<float> pos(-3.0f, 19.0f);
  // These values are halved below, so the corners lie from -1 to 9 in half-pixel steps, where many
  // pixel centres fall exactly on an edge.
  std::uniform_int_distribution<int> grid(-2, 18);
  for (int n = 0; n < 400; ++n) {
    Canvas c(16, 16);
    RasterVertex t[3];
    for (RasterVertex& v : t) {
      // Half the triangles sit on whole and half pixels, where the rule decides.
      v = (n & 1) ? V(pos(rng), pos(rng)) : V(grid(rng) * 0.5f, grid(rng) * 0.5f);
    }
    ASSERT_TRUE(DrawPrimitive(Flat(), c.target, PrimitiveType::kTriangleList, t, 3));
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x)
        ASSERT_EQ(c.At(x, y) != 0, Covers(t[0], t[1], t[2], x, y))
            << "triangle " << n << " pixel " << x << "," << y << " (" << t[0].x << "," << t[0].y << ") ("
            << t[1].x << "," << t[1].y << ") (" << t[2].x << "," << t[2].y << ")";
    ASSERT_TRUE(c.GuardIntact());
  }
}

// Additive blending counts how often each pixel is drawn.
RasterState Counting() {
  RasterState s = Flat();
  s.alphaBlendEnable = true;
  // One plus one leaves source and target unscaled, so each draw adds the full vertex colour to
  // what is already there.
  s.srcBlend = BlendFactor::kOne;
  s.dstBlend = BlendFactor::kOne;
  return s;
}

TEST(RasterFill, SharedEdgesAreDrawnOnce) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> pos(1.0f, 30.0f);
  for (int n = 0; n < 50; ++n) {
    Canvas c(32, 32);
    // A fan of triangles around an inner point, corners on a ring: every inner
    // edge is shared by two triangles of opposite directions.
    std::vector<RasterVertex> fan;
    // The centre lies between 9.4 and 21 and the radius is at most 10.74, so the ring spans at
    // most -1.34 to 31.74 and can cross only the left and top borders.
    const float cx = pos(rng) * 0.4f + 9.0f, cy = pos(rng) * 0.4f + 9.0f;
    fan.push_back(V(cx, cy, 0xFF000008u));
    const int corners = 7;
    for (int k = 0; k <= corners; ++k) {
      const float a = 6.2831853f * static_cast<float>(k % corners) / corners;
      const float r = 6.0f + (n % 5) + (k % 3) * 0.37f;
      fan.push_back(V(cx + r * std::cos(a), cy + r * std::sin(a), 0xFF000008u));
    }
    // The closing corner has the angle of the first but not its radius: k = 7 adds 0.37 and k = 0
    // adds nothing. The copy makes both ends identical, so the last triangle really shares its
    // edge with the first.
    fan.back() = fan[1];
    ASSERT_TRUE(DrawPrimitive(Counting(), c.target, PrimitiveType::kTriangleFan, fan.data(),
                              static_cast<std::uint32_t>(fan.size())));
    // Blue 8 is one step of the 5-bit channel. A pixel drawn twice would show a larger value, and
    // a gap between triangles would show 0.
    const std::uint16_t once = PackColor(PixelFormat::kRgb565, 0x000008);
    int covered = 0;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        bool expected = false;
        // Uses the same corner order as the fan, outer corners first and the centre last. Or-ing
        // is enough, because the rule gives a centre on a shared edge to one side only.
        for (size_t k = 1; k + 1 < fan.size(); ++k) expected |= Covers(fan[k], fan[k + 1], fan[0], x, y);
        ASSERT_EQ(c.At(x, y), expected ? once : 0) << "fan " << n << " pixel " << x << "," << y;
        covered += expected;
      }
    // Keeps the test from passing on fans that cover next to nothing.
    EXPECT_GT(covered, 50);
  }
  // Two triangles of a quad split along its diagonal.
  Canvas c(8, 8);
  const RasterVertex quad[] = {V(0.3f, 0.2f, 0xFF000008u), V(7.6f, 1.1f, 0xFF000008u), V(6.9f, 7.7f, 0xFF000008u),
                               V(0.3f, 0.2f, 0xFF000008u), V(6.9f, 7.7f, 0xFF000008u), V(0.8f, 6.5f, 0xFF000008u)};
  ASSERT_TRUE(DrawPrimitive(Counting(), c.target, PrimitiveType::kTriangleList, quad, 6));
  // Only an upper limit is needed here: pixels outside the quad stay 0, and one on the diagonal
  // must not be added twice.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_LE(c.At(x, y), PackColor(PixelFormat::kRgb565, 0x000008)) << x << "," << y;
}

TEST(RasterFill, PartlyOffScreenTrianglesAreClipped) {
  Canvas c(20, 12);
  // All three corners are far off screen, so the edges have to be followed over long distances
  // before they reach the target. Covers works in 64 bits and stays exact at this size.
  const RasterVertex huge[] = {V(-500, -300), V(900, 5), V(10, 4000)};
  ASSERT_TRUE(DrawPrimitive(Flat(), c.target, PrimitiveType::kTriangleList, huge, 3));
  EXPECT_TRUE(c.GuardIntact());
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 20; ++x) EXPECT_EQ(c.At(x, y) != 0, Covers(huge[0], huge[1], huge[2], x, y));

  // A clip rectangle inside the target.
  Canvas d(20, 12);
  // The right and bottom limits are exclusive: columns 3 to 14 and rows 2 to 8 may be drawn.
  d.target.clipLeft = 3;
  d.target.clipTop = 2;
  d.target.clipRight = 15;
  d.target.clipBottom = 9;
  ASSERT_TRUE(DrawPrimitive(Flat(), d.target, PrimitiveType::kTriangleList, huge, 3));
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 20; ++x) {
      const bool in = x >= 3 && x < 15 && y >= 2 && y < 9;
      EXPECT_EQ(d.At(x, y) != 0, in && Covers(huge[0], huge[1], huge[2], x, y)) << x << "," << y;
    }
  // Lines and points off screen, and absurd coordinates.
  Canvas e(10, 10);
  const RasterVertex line[] = {V(-1e6f, 5), V(1e6f, 5.2f), V(4, -1e7f), V(4, 1e30f), V(NAN, 3)};
  // The results of these calls are ignored on purpose. With infinite-looking or NaN corners, the
  // test asks only that nothing outside the target is written.
  DrawPrimitive(Flat(), e.target, PrimitiveType::kLineStrip, line, 5);
  DrawPrimitive(Flat(), e.target, PrimitiveType::kPointList, line, 5);
  const RasterVertex bad[] = {V(NAN, 0), V(5, 5), V(0, 5), V(1e30f, 1), V(2, 9), V(-1e30f, 0)};
  DrawPrimitive(Flat(), e.target, PrimitiveType::kTriangleList, bad, 6);
  EXPECT_TRUE(e.GuardIntact());
  // At the left side of the screen the line has risen about halfway from 5 to 5.2, so its y of 5.1
  // belongs to row 5.
  EXPECT_EQ(e.At(0, 5), 0xFFFF);  // the long line crossed the screen
}

// ---- textures ----

struct TexCase {
  TexelFormat format;
  std::vector<std::uint8_t> bytes;  // 2 x 2 texels, rows packed
  // Bytes, not bits, per texel; the pitch of a row is twice this.
  int bpp;
  std::uint32_t argb[4];            // expected colours, row by row
};

// Writes the low byte first, whatever the host's own order: 0xF800 becomes 00 F8.
std::vector<std::uint8_t> Le16(std::initializer_list<std::uint16_t> v) {
  std::vector<std::uint8_t> b;
  for (std::uint16_t x : v) {
    b.push_back(x & 0xFF);
    b.push_back(x >> 8);
  }
  return b;
}
// The same order for four bytes: 0xFF102030 becomes 30 20 10 FF.
std::vector<std::uint8_t> Le32(std::initializer_list<std::uint32_t> v) {
  std::vector<std::uint8_t> b;
  for (std::uint32_t x : v)
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
  return b;
}

// The indices 1, 2 and 3 give red, green and blue and 0 gives a dark blue-grey. The other entries
// are zero.
const std::uint32_t kPalette[256] = {0xFF102030, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF};

// A quad whose corners sit half a pixel off the grid maps texels 1:1 (scaled).
std::vector<RasterVertex> Quad(float x0, float y0, float x1, float y1, float z = 0.5f, std::uint32_t diffuse = 0xFFFFFFFF) {
  return {V(x0, y0, diffuse, z, 0, 0), V(x1, y0, diffuse, z, 1, 0), V(x1, y1, diffuse, z, 1, 1),
          V(x0, y0, diffuse, z, 0, 0), V(x1, y1, diffuse, z, 1, 1), V(x0, y1, diffuse, z, 0, 1)};
}

TEST(RasterTexture, TwoByTwoTextureOnAQuadInEveryFormat) {
  // The expected colours are widened to eight bits a channel, for example 8 in four bits to 0x88.
  // They are packed to 5-6-5 before the comparison, so their alpha is not checked. In the formats
  // with an alpha channel the texels are opaque.
  const TexCase cases[] = {
      {TexelFormat::kRgb565, Le16({0xF800, 0x07E0, 0x001F, 0xFFFF}), 2,
       {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF}},
      {TexelFormat::kXrgb1555, Le16({0x7C00, 0x03E0, 0x001F, 0x7FFF}), 2,
       {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF}},
      {TexelFormat::kArgb1555, Le16({0xFC00, 0x83E0, 0x801F, 0x8000}), 2,
       {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF000000}},
      {TexelFormat::kArgb4444, Le16({0xFF00, 0xF0F0, 0xF00F, 0xF888}), 2,
       {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF888888}},
      {TexelFormat::kArgb8888, Le32({0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF102030}), 4,
       {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF102030}},
      {TexelFormat::kXrgb8888, Le32({0x00FF0000, 0x0000FF00, 0x000000FF, 0x00102030}), 4,
       {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF102030}},
      {TexelFormat::kPal8, {1, 2, 3, 0}, 1, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF102030}},
  };
  for (const TexCase& tc : cases) {
    RasterTexture tex;
    tex.texels = tc.bytes.data();
    tex.width = 2;
    tex.height = 2;
    tex.pitch = 2 * tc.bpp;
    tex.format = tc.format;
    tex.palette = kPalette;
    RasterState s;
    s.texture = &tex;
    s.colorOp = TextureOp::kSelectArg1;
    Canvas c(6, 6);
    // Across four pixels from 0.5, pixels 1 to 4 sample u at 0.125, 0.375, 0.625 and 0.875. No
    // sample falls on the texel border at 0.5, so each texel fills exactly 2 x 2 pixels.
    const auto q = Quad(0.5f, 0.5f, 4.5f, 4.5f);
    ASSERT_TRUE(DrawPrimitive(s, c.target, PrimitiveType::kTriangleList, q.data(), 6));
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 6; ++x) {
        std::uint16_t expected = 0;
        // Pixel (3, 1) gives 0 * 2 + 1, the second texel of the top row. Outside the quad the
        // canvas must still be 0.
        if (x >= 1 && x < 5 && y >= 1 && y < 5) expected = PackColor(PixelFormat::kRgb565, tc.argb[((y - 1) / 2) * 2 + (x - 1) / 2]);
        EXPECT_EQ(c.At(x, y), expected) << "format " << static_cast<int>(tc.format) << " pixel " << x << "," << y;
      }
  }
}

// The texture borrows the bytes, so the vector must be a named object that outlives it; a
// temporary would leave texels dangling.
RasterTexture Tex2x2(const std::vector<std::uint8_t>& bytes) {
  RasterTexture t;
  t.texels = bytes.data();
  t.width = 2;
  t.height = 2;
  t.pitch = 4;
  t.format = TexelFormat::kRgb565;
  return t;
}

TEST(RasterTexture, ModulateWrapClampAndColourKey) {
  const auto bytes = Le16({0xF800, 0x07E0, 0x001F, 0xFFFF});
  RasterTexture tex = Tex2x2(bytes);
  const std::uint16_t red = 0xF800, green = 0x07E0, blue = 0x001F, white = 0xFFFF;

  // u and v from 0 to 2 over 8 pixels: wrap repeats, clamp holds the edge texel.
  auto draw = [&](RasterState s) {
    // The state came in by value, so this does not touch the caller's copy. The texture is
    // captured by reference, so colour key changes made between the calls do take effect.
    s.texture = &tex;
    Canvas c(8, 2);
    std::vector<RasterVertex> q = Quad(-0.5f, -0.5f, 7.5f, 1.5f);
    // Pixel x samples u at (x + 0.5) / 4, so pixel 4 is at 1.125: wrapping returns to the red
    // texel and clamping stays on the green one. Halving v keeps both rows of pixels in the top
    // row of texels.
    for (RasterVertex& v : q) v.u *= 2.0f, v.v *= 0.5f;
    DrawPrimitive(s, c.target, PrimitiveType::kTriangleList, q.data(), 6);
    std::vector<std::uint16_t> row;
    for (int x = 0; x < 8; ++x) row.push_back(c.At(x, 0));
    return row;
  };
  RasterState s;
  s.colorOp = TextureOp::kSelectArg1;
  EXPECT_EQ(draw(s), (std::vector<std::uint16_t>{red, red, green, green, red, red, green, green}));
  s.addressU = TextureAddress::kClamp;
  EXPECT_EQ(draw(s), (std::vector<std::uint16_t>{red, red, green, green, green, green, green, green}));

  // Colour key drops the keyed texels only when enabled.
  s.addressU = TextureAddress::kWrap;
  tex.hasColorKey = true;
  tex.colorKey = 0x07E0;
  EXPECT_EQ(draw(s), (std::vector<std::uint16_t>{red, red, green, green, red, red, green, green}));
  s.colorKeyEnable = true;
  EXPECT_EQ(draw(s), (std::vector<std::uint16_t>{red, red, 0, 0, red, red, 0, 0}));
  s.filter = TextureFilter::kLinear;
  s.addressV = TextureAddress::kClamp;  // keep the bottom row out of the filter
  // Pixel 2 samples u at 0.625, where the keyed green is the nearest texel, so it is dropped.
  // Pixel 1 is at 0.375, where plain averaging would mix in a quarter of green.
  const auto keyed = draw(s);
  EXPECT_EQ(keyed[2], 0);
  EXPECT_EQ(keyed[1], red);  // the keyed neighbour does not bleed in
  tex.hasColorKey = false;

  // Default stage: texture times diffuse.
  Canvas c(4, 4);
  RasterState m;
  m.texture = &tex;
  const auto q = Quad(-0.5f, -0.5f, 3.5f, 3.5f, 0.5f, 0xFF808080);
  DrawPrimitive(m, c.target, PrimitiveType::kTriangleList, q.data(), 6);
  // This corner samples the white texel and shows the grey diffuse itself. The opposite corner
  // samples red, which leaves 0x80 in red only.
  EXPECT_EQ(c.At(3, 3), PackColor(PixelFormat::kRgb565, 0x808080));
  EXPECT_EQ(c.At(0, 0), PackColor(PixelFormat::kRgb565, 0x800000));
  (void)blue;
  (void)white;
}

TEST(RasterTexture, PerspectiveCorrectAcrossASpan) {
  // A 2 x 1 texture across ten pixels with rhw falling from 1 to 0.25: u is
  // 0.5 at 80% of the way, so texel 1 starts at pixel 8 (affine: pixel 5).
  const auto bytes = Le16({0xF800, 0x001F});
  // The format is left at its default, and the 0xF800 expected below holds only if that default is
  // 5-6-5.
  RasterTexture tex;
  tex.texels = bytes.data();
  tex.width = 2;
  tex.height = 1;
  tex.pitch = 4;
  RasterState s;
  s.texture = &tex;
  s.colorOp = TextureOp::kSelectArg1;
  // The perspective value of u is 0.25t / (1 - 0.75t). Pixel 7 has t = 0.75 and u = 0.43, pixel 8
  // has t = 0.85 and u = 0.59, so the change comes between them. Without perspective u equals t,
  // and it passes 0.5 between pixels 4 and 5.
  auto row = [&](bool perspective) {
    s.perspective = perspective;
    Canvas c(10, 1);
    const float l = -0.5f, r = 9.5f;
    const RasterVertex q[] = {V(l, -0.5f, ~0u, 0.5f, 0, 0, 1.0f), V(r, -0.5f, ~0u, 0.5f, 1, 0, 0.25f),
                              V(r, 0.5f, ~0u, 0.5f, 1, 1, 0.25f), V(l, 0.5f, ~0u, 0.5f, 0, 1, 1.0f)};
    DrawPrimitive(s, c.target, PrimitiveType::kTriangleFan, q, 4);
    std::string out;
    // Any colour other than the two texels shows as '?', so blending or a missed pixel is visible
    // in the failure text.
    for (int x = 0; x < 10; ++x) out += c.At(x, 0) == 0xF800 ? 'r' : (c.At(x, 0) == 0x001F ? 'b' : '?');
    return out;
  };
  EXPECT_EQ(row(true), "rrrrrrrrbb");
  EXPECT_EQ(row(false), "rrrrrbbbbb");
}

TEST(RasterTexture, BilinearFilterAverages) {
  const auto bytes = Le32({0xFF000000, 0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF});
  RasterTexture tex;
  tex.texels = bytes.data();
  tex.width = 2;
  tex.height = 2;
  tex.pitch = 8;
  tex.format = TexelFormat::kArgb8888;
  RasterState s;
  s.texture = &tex;
  s.colorOp = TextureOp::kSelectArg1;
  s.filter = TextureFilter::kLinear;
  // Pixel 0 lies a quarter texel before the first centre. Wrapping would mix in the white texel
  // from the far side. For v the mode does not matter, since both texel rows are the same.
  s.addressU = TextureAddress::kClamp;
  Canvas c(4, 1);
  std::vector<RasterVertex> q = Quad(-0.5f, -0.5f, 3.5f, 0.5f);
  DrawPrimitive(s, c.target, PrimitiveType::kTriangleList, q.data(), 6);
  // Texel centres at pixels 0.5 and 2.5: pixel 1 is a quarter of the way, pixel 2 three quarters.
  EXPECT_EQ(c.At(0, 0), PackColor(PixelFormat::kRgb565, 0x000000));
  EXPECT_EQ(c.At(1, 0), PackColor(PixelFormat::kRgb565, 0x3F3F3F));
  EXPECT_EQ(c.At(2, 0), PackColor(PixelFormat::kRgb565, 0xBFBFBF));
  EXPECT_EQ(c.At(3, 0), PackColor(PixelFormat::kRgb565, 0xFFFFFF));
}

TEST(RasterTexture, UnusableTexturesDrawNothing) {
  RasterTexture tex;  // no texels
  RasterState s;
  s.texture = &tex;
  Canvas c(4, 4);
  const auto q = Quad(0, 0, 4, 4);
  // A texture that cannot be read makes the whole draw fail: the call returns false and, as the
  // mask shows at the end, leaves the target alone.
  EXPECT_FALSE(DrawPrimitive(s, c.target, PrimitiveType::kTriangleList, q.data(), 6));
  std::uint8_t idx[4] = {};
  tex.texels = idx;
  tex.width = tex.height = 2;
  tex.pitch = 2;
  tex.format = TexelFormat::kPal8;  // without a palette
  EXPECT_FALSE(DrawPrimitive(s, c.target, PrimitiveType::kTriangleList, q.data(), 6));
  EXPECT_EQ(c.Mask(), "....\n....\n....\n....\n");
}

// ---- depth, blending, fog, shading ----

TEST(RasterDepth, LessEqualKeepsTheNearerTriangle) {
  // With the depth test on, the picture must not depend on the order of drawing, so the same
  // checks run both ways round.
  for (bool farFirst : {true, false}) {
    Canvas c(8, 8);
    RasterState s = Flat();
    s.zEnable = true;
    s.zFunc = CompareFunc::kLessEqual;
    // The near quad covers pixels 0 to 5 and the far one 2 to 7. Pixel (1, 1) is therefore near
    // only, (7, 7) far only, and (3, 3) is in both.
    const auto nearQ = Quad(0, 0, 6, 6, 0.25f, 0xFFFF0000);
    const auto farQ = Quad(2, 2, 8, 8, 0.75f, 0xFF0000FF);
    const auto& first = farFirst ? farQ : nearQ;
    const auto& second = farFirst ? nearQ : farQ;
    DrawPrimitive(s, c.target, PrimitiveType::kTriangleList, first.data(), 6);
    DrawPrimitive(s, c.target, PrimitiveType::kTriangleList, second.data(), 6);
    EXPECT_EQ(c.At(3, 3), 0xF800);  // overlap: the nearer one
    EXPECT_EQ(c.At(7, 7), 0x001F);
    EXPECT_EQ(c.At(1, 1), 0xF800);
    EXPECT_EQ(c.Z(3, 3), 16384);  // 0.25 x 65535, rounded
    EXPECT_EQ(c.Z(7, 7), 49151);
  }
}

TEST(RasterDepth, CompareFunctionsAndWriteMask) {
  struct Case {
    CompareFunc f;
    // Whether a pixel is drawn when its new depth is below, equal to or above the stored one.
    bool drawsNearer, drawsEqual, drawsFarther;
  } cases[] = {
      {CompareFunc::kNever, false, false, false},     {CompareFunc::kLess, true, false, false},
      {CompareFunc::kEqual, false, true, false},      {CompareFunc::kLessEqual, true, true, false},
      {CompareFunc::kGreater, false, false, true},    {CompareFunc::kNotEqual, true, false, true},
      {CompareFunc::kGreaterEqual, false, true, true}, {CompareFunc::kAlways, true, true, true},
  };
  for (const Case& k : cases) {
    const float zs[3] = {0.25f, 0.5f, 0.75f};
    const bool want[3] = {k.drawsNearer, k.drawsEqual, k.drawsFarther};
    for (int i = 0; i < 3; ++i) {
      Canvas c(4, 4);
      // The equal cases depend on this exact number: 0.5 x 65535 is 32767.5, which the rasterizer
      // rounds up to 32768.
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) c.Z(x, y) = 32768;  // 0.5
      RasterState s = Flat();
      s.zEnable = true;
      s.zFunc = k.f;
      s.zWriteEnable = false;
      const auto q = Quad(0, 0, 4, 4, zs[i]);
      DrawPrimitive(s, c.target, PrimitiveType::kTriangleList, q.data(), 6);
      EXPECT_EQ(c.At(1, 1) != 0, want[i]) << static_cast<int>(k.f) << " z " << zs[i];
      EXPECT_EQ(c.Z(1, 1), 32768);  // writes off
    }
  }
  // Without Z enabled nothing is tested or written.
  Canvas c(4, 4);
  const auto q = Quad(0, 0, 4, 4, 0.9f);
  DrawPrimitive(Flat(), c.target, PrimitiveType::kTriangleList, q.data(), 6);
  EXPECT_EQ(c.Z(1, 1), 0xFFFF);
}

// Reference 565 channel values by rounding.
std::uint16_t Rgb565(double r, double g, double b) {
  // Rounds where a shift would truncate: red 200 gives 24.3 and becomes 24, while 200 >> 3 would
  // be 25.
  auto q = [](double v, int max) { return static_cast<int>(v / 255.0 * max + 0.5); };
  return static_cast<std::uint16_t>((q(r, 31) << 11) | (q(g, 63) << 5) | q(b, 31));
}
// Within one step of each channel.
void ExpectNear565(std::uint16_t got, std::uint16_t want, const char* what) {
  // The channels are taken apart first because the packed numbers say little about distance: one
  // step of red alone is 2048.
  const int dr = std::abs((got >> 11) - (want >> 11)), dg = std::abs(((got >> 5) & 63) - ((want >> 5) & 63)),
            db = std::abs((got & 31) - (want & 31));
  EXPECT_TRUE(dr <= 1 && dg <= 1 && db <= 1) << what << ": got " << std::hex << got << " want " << want;
}

TEST(RasterBlend, SourceAlphaOverTheTarget) {
  Canvas c(4, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) c.At(x, y) = 0x001F;  // blue
  RasterState s = Flat();
  s.alphaBlendEnable = true;
  s.srcBlend = BlendFactor::kSrcAlpha;
  s.dstBlend = BlendFactor::kInvSrcAlpha;
  const auto q = Quad(0, 0, 4, 4, 0.5f, 0x40FF8000);  // alpha 64
  DrawPrimitive(s, c.target, PrimitiveType::kTriangleList, q.data(), 6);
  // The blend gives red 64, green 32 and blue 191. This case must match the rounded reference
  // exactly, not just within a step.
  const double a = 64 / 255.0;
  ExpectNear565(c.At(2, 2), Rgb565(255 * a, 128 * a, 255 * (1 - a)), "src alpha");
  EXPECT_EQ(c.At(2, 2), Rgb565(255 * a, 128 * a, 255 * (1 - a)));

  // Alpha test drops the pixels below the reference.
  Canvas d(4, 4);
  s.alphaBlendEnable = false;
  s.alphaTestEnable = true;
  s.alphaFunc = CompareFunc::kGreater;
  // The comparison is strict: alpha 64 is not greater than 64 and is dropped, but it passes
  // against 63. Blending is off, so the passing pixel is stored at full strength.
  s.alphaRef = 64;
  DrawPrimitive(s, d.target, PrimitiveType::kTriangleList, q.data(), 6);
  EXPECT_EQ(d.At(1, 1), 0);
  s.alphaRef = 63;
  DrawPrimitive(s, d.target, PrimitiveType::kTriangleList, q.data(), 6);
  EXPECT_EQ(d.At(1, 1), Rgb565(255, 128, 0));
}

TEST(RasterBlend, FactorTable) {
  // Source (200, 100, 50, alpha 128) over a target of (40, 80, 160).
  struct Case {
    BlendFactor src, dst;
    // The expected sum of both products. In the first row that is 200 + 40, 100 + 80 and 50 + 160.
    // In the row with the destination alpha factors the 5-6-5 target has no alpha and counts as
    // opaque, so the source replaces it.
    double r, g, b;
  } cases[] = {
      {BlendFactor::kOne, BlendFactor::kOne, 240, 180, 210},
      {BlendFactor::kZero, BlendFactor::kSrcColor, 40 * 200 / 255.0, 80 * 100 / 255.0, 160 * 50 / 255.0},
      {BlendFactor::kDestColor, BlendFactor::kZero, 200 * 40 / 255.0, 100 * 80 / 255.0, 50 * 160 / 255.0},
      {BlendFactor::kInvDestColor, BlendFactor::kZero, 200 * 215 / 255.0, 100 * 175 / 255.0, 50 * 95 / 255.0},
      {BlendFactor::kDestAlpha, BlendFactor::kInvDestAlpha, 200, 100, 50},
      {BlendFactor::kZero, BlendFactor::kInvSrcAlpha, 40 * 127 / 255.0, 80 * 127 / 255.0, 160 * 127 / 255.0},
  };
  for (const Case& k : cases) {
    Canvas c(2, 2);
    const std::uint16_t dst = PackColor(PixelFormat::kRgb565, 0x2850A0);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) c.At(x, y) = dst;
    RasterState s = Flat();
    s.alphaBlendEnable = true;
    s.srcBlend = k.src;
    s.dstBlend = k.dst;
    // The diffuse holds alpha 0x80 = 128, red 0xC8 = 200, green 0x64 = 100 and blue 0x32 = 50.
    const auto q = Quad(0, 0, 2, 2, 0.5f, 0x80C86432);
    DrawPrimitive(s, c.target, PrimitiveType::kTriangleList, q.data(), 6);
    // The target's own 565 rounding is one step, so allow it.
    ExpectNear565(c.At(0, 0), Rgb565(k.r, k.g, k.b), "blend factors");
  }
}

TEST(RasterFog, VertexAndTableFog) {
  // Vertex fog: factor 96 of 255 keeps 96/255 of the colour.
  Canvas c(4, 4);
  RasterState s = Flat();
  s.fogEnable = true;
  s.fogColor = 0x00FFFFFF;
  auto q = Quad(0, 0, 4, 4, 0.5f, 0xFF0000FF);
  // The top byte of specular is the fog factor, here 0x60 = 96. Red and green rise to 159 from the
  // white fog, while blue is 255 in both colours and stays.
  for (RasterVertex& v : q) v.specular = 0x60000000;
  DrawPrimitive(s, c.target, PrimitiveType::kTriangleList, q.data(), 6);
  const double f = 96 / 255.0;
  ExpectNear565(c.At(1, 1), Rgb565(255 * (1 - f), 255 * (1 - f), 255), "vertex fog");

  // Linear table fog from z 0.2 to 0.8, at z 0.5: half fogged.
  Canvas d(4, 4);
  s.fogTableMode = FogMode::kLinear;
  s.fogStart = 0.2f;
  s.fogEnd = 0.8f;
  s.fogColor = 0x00FF0000;
  // Built afresh, so its specular factor is 255 again, which would mean no vertex fog. The fogged
  // result therefore has to come from the table: (0.8 - 0.5) / (0.8 - 0.2) = 0.5.
  auto t = Quad(0, 0, 4, 4, 0.5f, 0xFF0000FF);
  DrawPrimitive(s, d.target, PrimitiveType::kTriangleList, t.data(), 6);
  ExpectNear565(d.At(1, 1), Rgb565(127.5, 0, 127.5), "linear table fog");

  // Exponential fog: exp(-2 x 0.5) of the colour remains.
  Canvas e(4, 4);
  s.fogTableMode = FogMode::kExp;
  s.fogDensity = 2.0f;
  DrawPrimitive(s, e.target, PrimitiveType::kTriangleList, t.data(), 6);
  // About 0.37 of the blue remains, so the pixel should be near red 161 and blue 94. The fog
  // colour is still the red set for the linear case.
  const double k = std::exp(-1.0);
  ExpectNear565(e.At(1, 1), Rgb565(255 * (1 - k), 0, 255 * k), "exp table fog");
}

TEST(RasterShade, GouraudInterpolatesAndFlatTakesTheFirstVertex) {
  // Red rising from 0 at x = -0.5 to 255 at x = 15.5 along a strip of 16 pixels.
  auto draw = [](ShadeMode mode) {
    Canvas c(16, 1);
    RasterState s;
    s.shadeMode = mode;
    const RasterVertex q[] = {V(-0.5f, -0.5f, 0xFF000000), V(15.5f, -0.5f, 0xFFFF0000), V(15.5f, 0.5f, 0xFFFF0000),
                              V(-0.5f, 0.5f, 0xFF000000)};
    DrawPrimitive(s, c.target, PrimitiveType::kTriangleFan, q, 4);
    return c;
  };
  Canvas g = draw(ShadeMode::kGouraud);
  for (int x = 0; x < 16; ++x) {
    // Pixel centres lie half a step inside the strip, so the red values run from about 8 at pixel
    // 0 to 247 at pixel 15 and never reach 0 or 255.
    const double r = 255.0 * (x + 0.5) / 16.0;
    EXPECT_NEAR(g.At(x, 0) >> 11, static_cast<int>(r / 255.0 * 31 + 0.5), 1) << x;
    EXPECT_EQ(g.At(x, 0) & 0x7FF, 0);
  }
  // Fan triangles are (1, 2, 0) and (2, 3, 0): both start with a red vertex.
  Canvas f = draw(ShadeMode::kFlat);
  for (int x = 0; x < 16; ++x) EXPECT_EQ(f.At(x, 0), 0xF800) << x;
}

TEST(RasterTarget, FiveFiveFiveLayout) {
  Canvas c(2, 2, PixelFormat::kRgb555);
  const auto q = Quad(0, 0, 2, 2, 0.5f, 0xFF00FF00);
  DrawPrimitive(Flat(), c.target, PrimitiveType::kTriangleList, q.data(), 6);
  // Green has five bits here and sits in bits 5 to 9. The top bit stays clear, which is also why
  // white packs to 0x7FFF.
  EXPECT_EQ(c.At(0, 0), 0x03E0);
  EXPECT_EQ(PackColor(PixelFormat::kRgb555, 0xFFFFFF), 0x7FFF);
  EXPECT_EQ(PackColor(PixelFormat::kRgb565, 0xFFFFFF), 0xFFFF);
}

TEST(RasterPrimitives, IndexedStripsCullingAndBadIndices) {
  // The corners of a 4 x 4 square: top left, top right, bottom left, bottom right. The strip
  // splits it from top right to bottom left, and pixels exactly on that line belong to the second
  // triangle, for which it is a left edge.
  const RasterVertex v[] = {V(0, 0), V(4, 0), V(0, 4), V(4, 4)};
  const std::uint16_t strip[] = {0, 1, 2, 3};
  Canvas a(4, 4);
  ASSERT_TRUE(DrawIndexedPrimitive(Counting(), a.target, PrimitiveType::kTriangleStrip, v, 4, strip, 4));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(a.At(x, y), PackColor(PixelFormat::kRgb565, 0xFFFFFF));

  // Triangle (0,1,2) is clockwise on screen; (1,0,... ) counter-clockwise.
  RasterState s = Flat();
  s.cullMode = CullMode::kClockwise;
  Canvas b(4, 4);
  // The two triangles lie on different sides of the diagonal, so pixel (0, 0) shows the fate of
  // the first and (3, 3) that of the second.
  const std::uint16_t list[] = {0, 1, 2, 3, 1, 2};
  DrawIndexedPrimitive(s, b.target, PrimitiveType::kTriangleList, v, 4, list, 6);
  EXPECT_EQ(b.At(0, 0), 0);       // clockwise, culled
  EXPECT_EQ(b.At(3, 3), 0xFFFF);  // (3,1,2) counter-clockwise, drawn

  Canvas d(4, 4);
  // Index 9 is past the four vertices. The call reports false but still draws the triangles whose
  // indices are valid, so false does not mean that the target is unchanged.
  const std::uint16_t bad[] = {0, 1, 9, 1, 3, 2};
  EXPECT_FALSE(DrawIndexedPrimitive(Flat(), d.target, PrimitiveType::kTriangleList, v, 4, bad, 6));
  EXPECT_EQ(d.At(0, 0), 0);       // the bad triangle is skipped
  EXPECT_EQ(d.At(3, 3), 0xFFFF);  // the good one drawn
  EXPECT_FALSE(DrawPrimitive(Flat(), RasterTarget{}, PrimitiveType::kTriangleList, v, 3));
}

TEST(RasterPrimitives, LinesLeaveOutTheirLastPixel) {
  Canvas c(6, 3);
  // The first segment draws x from 0 to 4 and leaves out (5, 1). The second starts there, draws it
  // and leaves out its own end at (5, 2). The joint is thus drawn once and the strip's last point
  // not at all.
  const RasterVertex line[] = {V(0, 1), V(5, 1), V(5, 2)};
  DrawPrimitive(Flat(), c.target, PrimitiveType::kLineStrip, line, 3);
  EXPECT_EQ(c.Mask(),
            "......\n"
            "XXXXXX\n"
            "......\n");
  Canvas w(6, 6);
  RasterState s = Flat();
  s.fillMode = FillMode::kWireframe;
  // The checked pixels are the middle of the top edge, the middle of the left edge, and (1, 1),
  // which a filled triangle would cover.
  const RasterVertex tri[] = {V(0, 0), V(5, 0), V(0, 5)};
  DrawPrimitive(s, w.target, PrimitiveType::kTriangleList, tri, 3);
  EXPECT_EQ(w.At(2, 0), 0xFFFF);
  EXPECT_EQ(w.At(1, 1), 0);  // the inside stays empty
  EXPECT_EQ(w.At(0, 3), 0xFFFF);
}

// A tight 5-6-5 texture of scrambled texels; `shift` picks the scramble.
struct ScrambledTexture {
  std::vector<std::uint16_t> texels;
  RasterTexture tex;
  ScrambledTexture(int w, int h, int shift) : texels(static_cast<size_t>(w) * h) {
    // The cast keeps 16 bits starting at bit `shift`: bits 9 to 24 for a shift of 9. These are the
    // same for a 32-bit and a 64-bit size_t.
    for (size_t i = 0; i < texels.size(); ++i) texels[i] = static_cast<std::uint16_t>(i * 2654435761u >> shift);
    // Points into this object's vector, which has its final size already. Growing it, or using a
    // copy after the source is gone, would leave the pointer dangling.
    tex.texels = texels.data();
    tex.width = w;
    tex.height = h;
    tex.pitch = 2 * w;
  }
};

// The common state has a quicker loop of its own; enabling fog with a factor
// of 255 (no fog) sends the same scene through the general loop. Both must
// cover the same pixels, keep the same depths and agree within one step.
TEST(RasterPaths, QuickAndGeneralLoopsAgree) {
  std::mt19937 rng(5);
  // Positions go ten pixels past the 64 x 64 target, so clipping is part of the comparison, and
  // the texture coordinates wrap up to three times either way.
  std::uniform_real_distribution<float> pos(-10.0f, 74.0f), uv(-3.0f, 3.0f), w(0.2f, 2.0f), zz(0.0f, 1.0f);
  std::uniform_int_distribution<std::uint32_t> colour(0, 0xFFFFFF);
  ScrambledTexture scrambled(16, 8, 9);
  const RasterTexture& tex = scrambled.tex;
  for (int pass = 0; pass < 4; ++pass) {
    // The two bits give four scenes: plain, textured, plain with varying rhw, and textured with
    // varying rhw.
    const bool textured = pass & 1, perspective = pass & 2;
    std::vector<RasterVertex> tris;
    for (int i = 0; i < 60; ++i) {
      const float rhw = perspective ? w(rng) : 1.0f;
      // The order in which these arguments draw from the generator is not fixed by the language,
      // so scenes may differ between compilers. The comparison still holds, as both renderings use
      // the same list.
      RasterVertex v = V(pos(rng), pos(rng), 0xFF000000u | colour(rng), zz(rng), uv(rng), uv(rng), rhw);
      tris.push_back(v);
    }
    RasterState quick;
    quick.zEnable = true;
    quick.texture = textured ? &tex : nullptr;
    RasterState general = quick;
    general.fogEnable = true;  // every specular alpha is 255: no fog
    Canvas a(64, 64), b(64, 64);
    DrawPrimitive(quick, a.target, PrimitiveType::kTriangleList, tris.data(), 60);
    DrawPrimitive(general, b.target, PrimitiveType::kTriangleList, tris.data(), 60);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        ASSERT_EQ(a.Z(x, y), b.Z(x, y)) << "pass " << pass << " pixel " << x << "," << y;
        ASSERT_EQ(a.At(x, y) != 0, b.At(x, y) != 0) << "pass " << pass << " pixel " << x << "," << y;
        ExpectNear565(a.At(x, y), b.At(x, y), "quick against general");
        // ExpectNear565 only records a failure, so without this return one bad loop could report
        // thousands of pixels.
        if (HasFailure()) return;
      }
  }
}

// Texture x diffuse with vertex fog and source-alpha blending has a loop of its own for
// perspective spans. Enabling specular with black specular colours (it adds nothing) sends the
// same scene through the general loop: every pixel and depth must be equal. The scenes take
// spans of every length, both alpha operations, no depth test, and texture coordinates far
// beyond the texture.
TEST(RasterPaths, BlendedFoggedLoopEqualsTheGeneralLoop) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> pos(-10.0f, 74.0f), uv(-3.0f, 3.0f), w(0.2f, 2.0f), zz(0.0f, 1.0f);
  std::uniform_int_distribution<std::uint32_t> word;
  ScrambledTexture scrambled(32, 16, 7);
  const RasterTexture& tex = scrambled.tex;
  for (int pass = 0; pass < 6; ++pass) {
    // Adds the pass number to each failure, so the messages below need to name only the pixel.
    SCOPED_TRACE(pass);
    std::vector<RasterVertex> tris;
    for (int i = 0; i < 90; ++i) {
      // The diffuse is a full random word, so its alpha varies as well.
      RasterVertex v = V(pos(rng), pos(rng), word(rng), zz(rng), uv(rng), uv(rng), w(rng));
      v.specular = word(rng) & 0xFF000000u;  // the fog factor, black specular
      // Here u can reach 9e7, which times the width of 32 is about 2.9e9 texels, more than a
      // signed 32-bit integer holds. One vertex in five is enough to give triangles that mix
      // ordinary and extreme corners.
      if (pass == 5 && i % 5 == 0) v.u *= 3e7f;
      tris.push_back(v);
    }
    RasterState fast;
    // Pass 2 is the scene without the depth test. Its depth buffers must then both keep their
    // starting value.
    fast.zEnable = pass != 2;
    fast.texture = &tex;
    fast.alphaBlendEnable = true;
    fast.srcBlend = BlendFactor::kSrcAlpha;
    fast.dstBlend = BlendFactor::kInvSrcAlpha;
    fast.alphaOp = pass & 1 ? TextureOp::kModulate : TextureOp::kSelectArg1;
    fast.fogEnable = true;
    fast.fogColor = 0x00708090;
    // Copied once the fast state is complete, so the two differ in the specular switch alone. A
    // setting added to one state later than this line would spoil the comparison.
    RasterState general = fast;
    general.specularEnable = true;
    Canvas a(64, 64), b(64, 64);
    // Both targets start from the same random pixels, because blending reads them: a loop that
    // read the target wrongly could go unseen over plain black.
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) a.At(x, y) = b.At(x, y) = static_cast<std::uint16_t>(word(rng));
    DrawPrimitive(fast, a.target, PrimitiveType::kTriangleList, tris.data(), 90);
    DrawPrimitive(general, b.target, PrimitiveType::kTriangleList, tris.data(), 90);
    EXPECT_TRUE(a.GuardIntact());
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        ASSERT_EQ(a.Z(x, y), b.Z(x, y)) << x << "," << y;
        // Unlike the quick loop in the test before, this one gets no tolerance: a change to the
        // rounding of either loop must be made in both.
        ASSERT_EQ(a.At(x, y), b.At(x, y)) << x << "," << y;
      }
  }
}

}  // namespace
