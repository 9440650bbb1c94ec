/*
 * Runs CPerfTest against a fixture engine and checks three things: the batches it draws, the
 * figures it reports and the display state it leaves. A draw hook copies each indexed batch into
 * draws_, ListIndex picks the mode list handed to Run, and the tests then compare draws_ and the
 * probe's getters with expected values. ExpectFrontEnd checks the mode and options after a
 * completed run. The clock test at the end needs no engine and checks the arithmetic alone.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/display/d3d/d3d_interface.h"
#include "engine/world/front/front.h"
#include "engine/world/front/perf_test.h"
#include "platform/directx/directx_control.h"
#include "platform/win32/system_info.h"
#include "tests/engine/display/d3d/d3d_fixture.h"
#include "tests/fixtures/picture_writer.h"

namespace {

namespace dx = platform::directx;

struct Draw {
  std::size_t vertices, indices;
  std::vector<D3DTLVERTEX> corners;
};

class PerfProbeTest : public d3dtest::LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    // The working directory belongs to the whole process, so TearDown has to put it back from
    // previous_.
    std::filesystem::current_path(dir_.Path());
    fixtures::TgaPicture skid;
    skid.width = skid.height = 8;
    skid.pixels.assign(8 * 8 * 4, 0x80);
    dir_.WriteFile("Gfx/Bikes/Effects/Skid.tga", fixtures::TgaBytes(skid));
    engine_ = static_cast<CEngineObject*>(CreateEngine());
    renderer_ = engine_->Init(window_, "Software\\Orvath\\Tarvex");
    probe_ = std::make_unique<CPerfTest>(engine_);
    // The hook captures this fixture, so it must be cleared before the fixture dies. Non-indexed
    // draws are skipped and do not enter the batch counts.
    dx::SetDrawHook([this](const dx::DrawCall& c) {
      if (c.indexed) draws_.push_back(Draw{c.vertices.size(), c.indices.size(), c.vertices});
    });
  }
  void TearDown() override {
    dx::SetDrawHook({});
    // The probe was built on engine_, so it goes before the engine is released.
    probe_.reset();
    engine_->Release();
    std::filesystem::current_path(previous_);
    platform::SetPhysicalMemoryForTest(0);
    LayerTest::TearDown();
  }
  // Walks a null-terminated array and returns the first list whose hardware flag matches, or -1
  // when none does.
  std::int32_t ListIndex(bool hardware) {
    stModeList** l = renderer_->GetModeLists();
    for (std::int32_t i = 0; l[i]; ++i)
      if (bool(l[i]->bHardware) == hardware) return i;
    return -1;
  }
  // The front end's options and 640 x 480 x 16 on the list, without a world.
  void ExpectFrontEnd(std::int32_t index) {
    EXPECT_EQ(engine_->GetWorld(), nullptr);
    stRenderOptions o{};
    renderer_->GetOptions(&o);
    EXPECT_EQ(o.b2DMode, 1);
    EXPECT_EQ(o.bKeep3D, 0);
    stModeList list{};
    stDisplayMode mode{};
    // A failed ASSERT leaves only this helper, not the calling test.
    ASSERT_TRUE(renderer_->GetCurrentMode(&list, &mode));
    EXPECT_EQ(list.bHardware, renderer_->GetModeLists()[index]->bHardware);
    EXPECT_EQ(mode.wWidth, 640);
    EXPECT_EQ(mode.wHeight, 480);
    EXPECT_EQ(mode.iBpp, 16);
  }
  void ExpectZeros() {
    EXPECT_EQ(probe_->FillTime(), 0);
    EXPECT_EQ(probe_->PolygonTime(), 0);
    EXPECT_EQ(probe_->RamMB(), 0);
    EXPECT_EQ(probe_->VramMB(), 0);
    EXPECT_EQ(probe_->CpuMHz(), 0);
  }

  // Initialised at construction, before SetUp changes the directory, so it holds the original
  // path.
  const std::filesystem::path previous_ = std::filesystem::current_path();
  CEngineObject* engine_ = nullptr;
  CRenderer* renderer_ = nullptr;
  std::unique_ptr<CPerfTest> probe_;
  std::vector<Draw> draws_;
};

TEST_F(PerfProbeTest, NothingIsMeasuredBeforeRunNorWhileAWorldExists) {
  ExpectZeros();
  EXPECT_EQ(engine_->GetPerfTest()->RamMB(), 0);  // what LoadTextures passes on
  CWorld* race = engine_->CreateWorld();
  probe_->Run(ListIndex(true));
  EXPECT_EQ(engine_->GetWorld(), race);  // the race's world is kept
  ExpectZeros();
  EXPECT_TRUE(draws_.empty());
  // With the world gone, the zeros after the next Run can only come from the bad index.
  engine_->DestroyWorld();
  probe_->Run(99);  // no such mode list
  ExpectZeros();
  CPerfTest alone;  // without an engine
  alone.Run(0);
  EXPECT_EQ(alone.CpuMHz(), 0);
}

TEST_F(PerfProbeTest, HardwareRunDrawsTheFillQuadsAndThePolygonBatches) {
  platform::SetPhysicalMemoryForTest(std::size_t(96) << 20);
  const std::int32_t index = ListIndex(true);
  ASSERT_GE(index, 0);
  probe_->Run(index);
  // One fill batch plus 32 polygon batches.
  ASSERT_EQ(draws_.size(), 33u);
  // 500 screen quads in one batch: the first with its own depths, the rest at 1 - c x 0.001.
  EXPECT_EQ(draws_[0].vertices, 2000u);
  // Each quad has 4 vertices and 6 indices: 500 x 4 = 2000 and 500 x 6 = 3000.
  EXPECT_EQ(draws_[0].indices, 3000u);
  const std::vector<D3DTLVERTEX>& v = draws_[0].corners;
  ASSERT_EQ(v.size(), 2000u);
  const float first[4] = {0.001f, 0.0001f, 0.0001f, 0.9999f};
  const float sx[4] = {0, 639, 639, 0}, sy[4] = {0, 0, 479, 479}, tu[4] = {0, 1, 1, 0}, tv[4] = {0, 0, 1, 1};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(v[k].sz, first[k]);
    EXPECT_EQ(v[k].sx, sx[k]);
    EXPECT_EQ(v[k].sy, sy[k]);
    EXPECT_EQ(v[k].tu, tu[k]);
    EXPECT_EQ(v[k].tv, tv[k]);
    // Vertex 1996 starts the last quad, c = 499, at depth 1 - 0.499 = 0.501.
    EXPECT_EQ(v[1996 + k].sz, 1.0f - 499.0f * 0.001f);
  }
  EXPECT_EQ(v[4].sz, 0.999f);
  EXPECT_EQ(v[0].rhw, 0.01f);
  EXPECT_EQ(v[0].color, 0xFFFFFF00u);
  EXPECT_EQ(v[0].specular, 0xFF000000u);
  // Then the same batch of 2500 small quads 32 times, all on the screen.
  for (std::size_t d = 1; d < draws_.size(); ++d) {
    EXPECT_EQ(draws_[d].vertices, 10000u) << d;
    EXPECT_EQ(draws_[d].indices, 15000u) << d;
  }
  for (const D3DTLVERTEX& c : draws_[1].corners) {
    ASSERT_GE(c.sx, 0.0f);
    ASSERT_LE(c.sx, 638.0f);
    ASSERT_GE(c.sy, 0.0f);
    ASSERT_LE(c.sy, 478.0f);
  }
  // Corner 1 lies to the right of corner 0 and corner 3 below it, the same order as the screen
  // quads.
  EXPECT_EQ(draws_[1].corners[1].sx - draws_[1].corners[0].sx, 8.0f);
  EXPECT_EQ(draws_[1].corners[3].sy - draws_[1].corners[0].sy, 8.0f);
  EXPECT_EQ(probe_->RamMB(), 96);
  EXPECT_EQ(probe_->VramMB(), std::int32_t(g_D3D.m_dwTotalLocal >> 20));
  EXPECT_GT(probe_->CpuMHz(), 0);
  // Timings vary by machine, so zero is accepted.
  EXPECT_GE(probe_->FillTime(), 0);
  EXPECT_GE(probe_->PolygonTime(), 0);
  ExpectFrontEnd(index);
}

TEST_F(PerfProbeTest, SoftwareRunUsesTheRasteriserAndEndsInTheFrontEnd) {
  const std::int32_t index = ListIndex(false);
  ASSERT_GE(index, 0);
  probe_->Run(index);
  EXPECT_TRUE(draws_.empty());  // no device batches
  EXPECT_GT(probe_->RamMB(), 0);
  EXPECT_GT(probe_->CpuMHz(), 0);
  ExpectFrontEnd(index);
}

// At level 6 the result is cycles / (ms x 1000), rounded down: 999999 in 1 ms gives 999. Level 5
// yields two thirds of that, 2000 becoming 1333, and 0 ms counts as 1 ms.
TEST(ProbeClock, CyclesOverMillisecondsNeverDivideByZero) {
  struct Case {
    std::uint64_t cycles;
    std::uint32_t ms, level, mhz;
  };
  for (const Case& c : {Case{2000000, 1, 6, 2000}, Case{2000000, 1, 5, 1333}, Case{2000000, 0, 6, 2000},
                        Case{2000000, 4, 6, 500}, Case{999999, 1, 6, 999}, Case{0, 0, 6, 0}}) {
    SCOPED_TRACE(testing::Message() << c.cycles << " " << c.ms << " " << c.level);
    EXPECT_EQ(ClockMHz(c.cycles, c.ms, c.level), c.mhz);
  }
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  EXPECT_EQ(info.wProcessorLevel, 6);
}

}  // namespace
