// Fill rates of the software rasteriser's span families at 640x480, beside the stand-in
// device's reference rasteriser drawing the same triangles.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "engine/display/records/mtr_records.h"
#include "engine/display/soft/soft_raster.h"
#include "platform/directx/raster/raster.h"

namespace {

// Draws one screen-filling triangle list with two rasterisers so that their fill rates can be
// compared. Soft picks a setup function, texture format and flags from kFamilies and calls the
// function once per triangle; Reference converts the same vertices and passes them to
// DrawPrimitive in one call. The software setup functions take no target: SoftScene's constructor
// installs the frame buffer, depth buffer and tables in global state, so only one SoftScene should
// be live at a time. Both loops clear depth inside the timed part.
constexpr int kW = 640, kH = 480;

// A screen-filling grid of cells x cells quads in perspective, corner colours varying, as
// counter-clockwise triangles (both rasterisers draw them).
std::vector<D3DTLVERTEX> Grid(int cells) {
  std::vector<D3DTLVERTEX> v;
  auto corner = [&](int i, int j) {
    const float fx = float(i) / float(cells), fy = float(j) / float(cells);
    // Runs from 60 at the left edge to 255 at the right and is used for both red and blue, while
    // green follows y.
    const std::uint32_t level = std::uint32_t(60 + 195 * fx);
    return D3DTLVERTEX{fx * kW, fy * kH, 0.2f + 0.6f * fy, 1.0f / (1.0f + 3.0f * fy),
                       0xC0000000u | level << 16 | std::uint32_t(255 * fy) << 8 | level, 0xFF000000u, fx * 4.0f,
                       fy * 4.0f};
  };
  for (int j = 0; j < cells; ++j)
    for (int i = 0; i < cells; ++i) {
      const D3DTLVERTEX a = corner(i, j), b = corner(i + 1, j), c = corner(i + 1, j + 1), d = corner(i, j + 1);
      // On a screen with y pointing down a, b, c runs clockwise, so the corners are listed in
      // reverse.
      v.insert(v.end(), {c, b, a, d, c, a});
    }
  return v;
}

// Owns the memory that both the texture record and the global rasteriser state point into, so it
// must stay in place, uncopied, for as long as triangles are drawn.
struct SoftScene {
  // Two rows more than the screen: one above and one below the visible part.
  std::vector<std::uint16_t> color = std::vector<std::uint16_t>(kW * (kH + 2), 0);
  std::vector<std::uint8_t> texels8 = std::vector<std::uint8_t>(256 * 256);
  std::vector<std::uint16_t> texels16 = std::vector<std::uint16_t>(256 * 256);
  std::vector<std::uint32_t> shade = std::vector<std::uint32_t>(64 * 256);
  std::vector<std::uint32_t> blend = std::vector<std::uint32_t>(3 * 4096);
  mtr_texture tex;
  SoftScene(int format) {
    // Starts one row of kW pixels into the buffer, which leaves the spare rows on either side.
    SoftSetFrameBuffer(color.data() + kW, kW * 2, kH, kSoftScreen565);
    SoftAllocDepth(kW * (kH + 2));
    SoftBuildScreenTables(kSoftScreen565);
    // The product is unsigned and wraps modulo 2^32; only its low 16 bits are kept. Entry 1
    // becomes 0x79B1.
    for (int i = 0; i < 64 * 256; ++i) shade[i] = std::uint32_t(i * 2654435761u) & 0xFFFF;
    // Repeats the 16-bit value in the upper half, so that entry 1 ends as 0x79B179B1.
    for (auto& s : shade) s |= s << 16;
    for (int i = 0; i < 3 * 4096; ++i) blend[i] = std::uint32_t(i * 7) & 0x1FFF;
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x) {
        texels8[y * 256 + x] = std::uint8_t((x * 7) ^ (y * 13));
        const std::uint16_t t = std::uint16_t((x * 7) ^ (y * 131) ^ (x << 9));
        // Format 10 keeps 12 bits, so its texels stay below 4096, the unit in which the blend
        // table is sized.
        texels16[y * 256 + x] = format == 10 ? std::uint16_t(t & 0x0FFF) : t;
      }
    tex.iWidth = tex.iHeight = 256;
    tex.iFormat = format;
    tex.dwUMask = 255;
    // Formats 10 and 13 read 16-bit texels, the others 8-bit ones; pixel pointer and row mask must
    // follow the same choice.
    const bool wide = format == 10 || format == 13;
    tex.pPixels = wide ? reinterpret_cast<std::uint8_t*>(texels16.data()) : texels8.data();
    // For 8-bit texels the mask is 0xFF00, the row bits of an index y * 256 + x; the 16-bit
    // formats take the plain row mask 255.
    tex.dwVMask = wide ? 255 : 255 * 256;
    // 1 << 9 is 512, the bytes in a row of 256 16-bit texels.
    tex.iRowShift = 9;
    tex.pPalette = shade.data();
    tex.pBlendTable = blend.data();
  }
  ~SoftScene() { SoftFreeDepth(); }
  void ClearDepth() {
    for (int i = 0; i < kW * kH; ++i) g_SoftState.depthBuffer[i] = 0xFFFF;
  }
};

using SetupFn = void (*)(D3DTLVERTEX**, const mtr_texture*, std::uint32_t);

// Fits SoftTriAffineNoZ, which has no flags parameter, to SetupFn so that it can stand in the
// table.
void NoDepth(D3DTLVERTEX** v, const mtr_texture* t, std::uint32_t) { SoftTriAffineNoZ(v, t); }

// One table row: format shapes the texture SoftScene builds, flags go unchanged to each setup
// call, and name only labels the result.
struct Family {
  const char* name;
  SetupFn setup;
  int format;
  std::uint32_t flags;
};

// The row number is the benchmark's family argument, so inserting or moving a row renumbers the
// results after it. Several rows share a setup function and differ only in format or flags:
// SoftTriAffine with format 10 is the blend with flags 0 and the darkening with flags 1.
const Family kFamilies[] = {
    {"affine", SoftTriAffine, 1, 0},          {"affine_key", SoftTriAffine, 6, 0},
    {"affine_lit", SoftTriAffineLit, 1, 0},   {"affine_blend", SoftTriAffine, 10, 0},
    {"affine_darken", SoftTriAffine, 10, 1},  {"affine_argb", SoftTriAffine, 13, 0},
    {"affine_tint", SoftTriAffineRGB, 10, 0}, {"no_depth", NoDepth, 1, 0},
    {"persp", SoftTriPersp, 1, 0},            {"persp_lit_key", SoftTriPerspLit, 6, 0},
    {"persp_blend", SoftTriPersp, 10, 0},     {"persp_darken", SoftTriPersp, 10, 1},
};

// Args: family index, grid cells per side, detail (2 full resolution, 0 pixel pairs).
void Soft(benchmark::State& st) {
  const Family& f = kFamilies[st.range(0)];
  // The scene comes before the detail setting and the drawing, since its constructor fills the
  // global state they rely on.
  SoftScene s(f.format);
  SoftSetDetail(int(st.range(2)));
  std::vector<D3DTLVERTEX> v = Grid(int(st.range(1)));
  for (auto _ : st) {
    // Each frame draws the same depths again, so the buffer goes back to the farthest value first.
    s.ClearDepth();
    // Written as i + 2 < size because the size is unsigned: size - 2 would wrap around for an
    // empty list.
    for (std::size_t i = 0; i + 2 < v.size(); i += 3) {
      D3DTLVERTEX* tri[3] = {&v[i], &v[i + 1], &v[i + 2]};
      f.setup(tri, &s.tex, f.flags);
    }
    benchmark::DoNotOptimize(s.color.data());
    benchmark::ClobberMemory();
  }
  st.SetLabel(f.name);
  st.counters["pixels/s"] = benchmark::Counter(double(kW) * kH, benchmark::Counter::kIsIterationInvariantRate);
}

void SoftArgs(benchmark::internal::Benchmark* b) {
  // The count comes from the table, so a new row is registered by itself; 12 families with two
  // grids and two details make 48 runs.
  for (int f = 0; f < int(sizeof kFamilies / sizeof kFamilies[0]); ++f)
    for (int cells : {1, 40})
      for (int detail : {2, 0}) b->Args({f, cells, detail});
}
BENCHMARK(Soft)->ArgNames({"family", "cells", "detail"})->Apply(SoftArgs)->Unit(benchmark::kMillisecond);

// The reference rasteriser on the same triangles: textured (perspective), modulated by the
// vertex colour, Z-buffered; and the same alpha-blended.
void Reference(benchmark::State& st) {
  using namespace platform::raster;
  std::vector<std::uint16_t> color(kW * kH, 0), depth(kW * kH, 0xFFFF), texels(256 * 256);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) texels[y * 256 + x] = std::uint16_t((x * 7) ^ (y * 131) ^ (x << 9));
  RasterTexture tex;
  tex.texels = texels.data();
  tex.width = tex.height = 256;
  tex.pitch = 512;
  tex.format = TexelFormat::kRgb565;
  RasterTarget target;
  target.color = color.data();
  target.colorPitch = kW * 2;
  target.width = kW;
  target.height = kH;
  target.depth = depth.data();
  target.depthPitch = kW * 2;
  RasterState rs;
  rs.zEnable = true;
  rs.zFunc = CompareFunc::kLessEqual;
  rs.shadeMode = ShadeMode::kGouraud;
  rs.texture = &tex;
  // With 0 the same triangles are drawn without perspective, to set beside the affine families.
  rs.perspective = st.range(2) != 0;
  if (st.range(0) == 1) {
    rs.alphaBlendEnable = true;
    rs.srcBlend = BlendFactor::kSrcAlpha;
    rs.dstBlend = BlendFactor::kInvSrcAlpha;
    rs.alphaOp = TextureOp::kModulate;
  }
  const std::vector<D3DTLVERTEX> grid = Grid(int(st.range(1)));
  std::vector<RasterVertex> v(grid.size());
  for (std::size_t i = 0; i < grid.size(); ++i) {
    const D3DTLVERTEX& g = grid[i];
    // The fields are filled by position, so this line depends on the member order of RasterVertex.
    // The conversion stays outside the timed loop.
    v[i] = RasterVertex{g.sx, g.sy, g.sz, g.rhw, g.color, g.specular, g.tu, g.tv};
  }
  for (auto _ : st) {
    std::fill(depth.begin(), depth.end(), 0xFFFF);
    DrawPrimitive(rs, target, PrimitiveType::kTriangleList, v.data(), std::uint32_t(v.size()));
    benchmark::DoNotOptimize(color.data());
    benchmark::ClobberMemory();
  }
  st.SetLabel(st.range(0) == 1 ? "reference_blend" : "reference_textured");
  st.counters["pixels/s"] = benchmark::Counter(double(kW) * kH, benchmark::Counter::kIsIterationInvariantRate);
}
// Args: 0 textured or 1 blended, grid cells per side, perspective.
BENCHMARK(Reference)
    ->ArgNames({"blend", "cells", "persp"})
    ->Args({0, 1, 0})
    ->Args({0, 1, 1})
    ->Args({1, 1, 1})
    ->Args({0, 40, 0})
    ->Args({0, 40, 1})
    ->Args({1, 40, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
