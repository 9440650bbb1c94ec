// Fill rates of the stand-in device's rasteriser at 640x480.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "platform/directx/raster/raster.h"

namespace {

using namespace platform::raster;

// Times DrawPrimitive filling a 16-bit colour buffer with a 16-bit depth buffer in plain memory.
// Scene owns the buffers and texels and describes them to the rasteriser through raw pointers,
// Grid builds a triangle list that covers the screen once, and Fill turns its first argument into
// render state and draws the same list each iteration. Neither buffer is cleared between frames.
constexpr int kW = 640, kH = 480;

// tex and target point into the vectors of the same object, so the vectors must not be resized,
// and a copied Scene would still draw into the original's buffers.
struct Scene {
  std::vector<std::uint16_t> color = std::vector<std::uint16_t>(kW * kH, 0);
  std::vector<std::uint16_t> depth = std::vector<std::uint16_t>(kW * kH, 0xFFFF);
  std::vector<std::uint16_t> texels = std::vector<std::uint16_t>(256 * 256);
  RasterTexture tex;
  RasterTarget target;
  Scene() {
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x) texels[y * 256 + x] = static_cast<std::uint16_t>((x * 7) ^ (y * 131) ^ (x << 9));
    tex.texels = texels.data();
    tex.width = tex.height = 256;
    // Pitches are in bytes: 256 texels of 2 bytes make 512.
    tex.pitch = 512;
    tex.format = TexelFormat::kRgb565;
    target.color = color.data();
    target.colorPitch = kW * 2;
    target.width = kW;
    target.height = kH;
    target.depth = depth.data();
    target.depthPitch = kW * 2;
  }
};

// A screen-filling grid of cells x cells quads in perspective (rhw and z vary
// over the screen), colours varying per corner.
std::vector<RasterVertex> Grid(int cells) {
  std::vector<RasterVertex> v;
  auto corner = [&](int i, int j) {
    const float fx = static_cast<float>(i) / cells, fy = static_cast<float>(j) / cells;
    // Falls from 1 at the top edge to 0.25 at the bottom.
    const float rhw = 1.0f / (1.0f + 3.0f * fy);
    RasterVertex p;
    // Spans -0.5 to 639.5, so the whole coordinates 0 to 639 all lie strictly inside the grid.
    p.x = fx * kW - 0.5f;
    p.y = fy * kH - 0.5f;
    p.z = 0.2f + 0.6f * fy;
    p.rhw = rhw;
    p.diffuse = 0xC0000000u | (static_cast<std::uint32_t>(255 * fx) << 16) | (static_cast<std::uint32_t>(255 * fy) << 8) | 0x80;
    // The top byte, Direct3D's vertex fog factor, runs from 255 at the top to 55 at the bottom.
    p.specular = (static_cast<std::uint32_t>(255 - 200 * fy) << 24);
    p.u = fx * 4.0f;
    p.v = fy * 4.0f;
    return p;
  };
  for (int j = 0; j < cells; ++j)
    for (int i = 0; i < cells; ++i) {
      const RasterVertex a = corner(i, j), b = corner(i + 1, j), c = corner(i + 1, j + 1), d = corner(i, j + 1);
      // The two triangles share the diagonal a-c. Six vertices per cell make 9600 for a 40 x 40
      // grid.
      v.insert(v.end(), {a, b, c, a, c, d});
    }
  return v;
}

enum Kind { kFlat, kGouraud, kTextured, kTexturedBlendFog };

void Fill(benchmark::State& st) {
  // The cast is unchecked, so the registered arguments must be Kind values.
  const Kind kind = static_cast<Kind>(st.range(0));
  const int cells = static_cast<int>(st.range(1));
  Scene s;
  RasterState rs;
  rs.zEnable = true;
  rs.zFunc = CompareFunc::kLessEqual;  // the same depths pass again each frame
  rs.shadeMode = kind == kFlat ? ShadeMode::kFlat : ShadeMode::kGouraud;
  if (kind == kTextured || kind == kTexturedBlendFog) rs.texture = &s.tex;
  if (kind == kTexturedBlendFog) {
    // Blending reads the destination, so each frame is mixed over the one before.
    rs.alphaBlendEnable = true;
    rs.srcBlend = BlendFactor::kSrcAlpha;
    rs.dstBlend = BlendFactor::kInvSrcAlpha;
    rs.alphaOp = TextureOp::kModulate;
    rs.fogEnable = true;
    rs.fogColor = 0x00808890;
  }
  const std::vector<RasterVertex> v = Grid(cells);
  for (auto _ : st) {
    DrawPrimitive(rs, s.target, PrimitiveType::kTriangleList, v.data(), static_cast<std::uint32_t>(v.size()));
    benchmark::DoNotOptimize(s.color.data());
    benchmark::ClobberMemory();
  }
  // The value is the pixel count of one frame; the flag multiplies it by the iterations and
  // divides by the time.
  st.counters["pixels/s"] = benchmark::Counter(static_cast<double>(kW) * kH, benchmark::Counter::kIsIterationInvariantRate);
  st.counters["triangles"] = static_cast<double>(v.size() / 3);
}

// Args: kind, grid cells per side (1: two screen-sized triangles; 40: 3200 triangles of 96 pixels).
BENCHMARK(Fill)
    ->ArgNames({"kind", "cells"})
    ->Args({kFlat, 1})
    ->Args({kGouraud, 1})
    ->Args({kTextured, 1})
    ->Args({kTexturedBlendFog, 1})
    ->Args({kFlat, 40})
    ->Args({kGouraud, 40})
    ->Args({kTextured, 40})
    ->Args({kTexturedBlendFog, 40})
    ->Unit(benchmark::kMillisecond);

}  // namespace
