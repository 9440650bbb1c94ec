#pragma once
// A layer in a full-screen hardware mode over the stand-in, with helpers to register textures,
// build polygons and read pixels.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "engine/display/d3d/d3d_errors.h"
#include "engine/display/records/mtr_records.h"
#include "engine/world/view_projection.h"
#include "platform/directx/d3d_states.h"
#include "tests/engine/display/d3d/d3d_fixture.h"

namespace drawtest {

namespace dx = platform::directx;

using Quad = std::array<clip_vertex, 4>;

class DrawTest : public d3dtest::LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    ASSERT_TRUE(Init());
    ASSERT_TRUE(layer_->SetVideoMode(0, 640, 480, WINDOW_KIND_FULLSCREEN, 1, 16, 0));
    view_projection::near_z = -1.0f;
    dx::ResetCounters();
  }

  // A registered texture of one colour (2-byte 5-6-5, 4-byte ARGB, or palette index 1).
  mtr_texture* Texture(const std::string& name, int w, int h, int format = 1, std::uint32_t colour = 0xF800,
                       int key = -1, std::uint32_t flags = 0) {
    textures_.emplace_back();
    mtr_texture* t = &textures_.back();
    std::strncpy(t->szName, name.c_str(), 31);
    t->iWidth = w;
    t->iHeight = h;
    t->iFormat = format;
    t->iColorKey = key;
    if (!layer_->AllocTexture(t, flags)) return nullptr;
    Fill(t, colour);
    return t;
  }
  static void Fill(mtr_texture* t, std::uint32_t colour) {
    const stTextureSlot* s = t->pSlot;
    if (!s || !s->pPixels) return;
    for (int i = 0; i < s->iWidth * s->iHeight; ++i) {
      if (s->iBytesPerPixel == 2) reinterpret_cast<std::uint16_t*>(s->pPixels)[i] = std::uint16_t(colour);
      else if (s->iBytesPerPixel == 4) reinterpret_cast<std::uint32_t*>(s->pPixels)[i] = colour;
      else s->pPixels[i] = 1;
    }
    if (s->pPalette) s->pPalette[1] = std::uint16_t(colour);
  }

  // Corners a, b, c, d of a screen rectangle at camera depth z.
  static Quad Rect(float x0, float y0, float x1, float y1, float z = -10.0f, float light = 1.0f) {
    Quad q{};
    const float xs[4] = {x0, x1, x1, x0}, ys[4] = {y0, y0, y1, y1}, us[4] = {0, 1, 1, 0}, vs[4] = {0, 0, 1, 1};
    for (int k = 0; k < 4; ++k) {
      q[k].v[kCvSx] = xs[k];
      q[k].v[kCvSy] = ys[k];
      q[k].v[kCvU] = us[k];
      q[k].v[kCvV] = vs[k];
      q[k].v[kCvZ] = z;
      q[k].v[kCvRhw] = 1.0f / -z;
      q[k].v[kCvLight] = light;
    }
    return q;
  }
  void Draw(mtr_texture* t, Quad q, int corners = 4) { layer_->DrawPolygon(corners, q.data(), nullptr, t, 0); }

  // Leaves exactly `bytes` of local video memory free.
  static void LeaveVideoMemory(DWORD bytes) {
    const DWORD total = dx::CurrentHardware().drivers[0].video_memory;
    dx::SetVideoMemoryBudget(total - dx::FreeVideoMemory() + bytes);
  }
  bool BoxShown(int code) const {
    for (const auto& c : boxes_.Calls())
      if (c.text.find(D3DErrorText(code)) != std::string::npos) return true;
    return false;
  }
  // Records every draw call.
  void Record() {
    calls_.clear();
    dx::SetDrawHook([this](const dx::DrawCall& c) { calls_.push_back(c); });
  }

  std::deque<mtr_texture> textures_;
  std::vector<dx::DrawCall> calls_;
};

}  // namespace drawtest
