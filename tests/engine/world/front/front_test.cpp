#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "engine/display/d3d/d3d_interface.h"
#include "engine/display/d3d/darkbox.h"
#include "engine/models/anim/anim_lib.h"
#include "engine/world/front/front.h"
#include "engine/world/front/pixel_repack.h"
#include "engine/world/render_context.h"
#include "platform/directx/directx_control.h"
#include "tests/engine/display/d3d/d3d_fixture.h"
#include "tests/fixtures/anm_writer.h"
#include "tests/fixtures/mdl_writer.h"

namespace {

namespace dx = platform::directx;

// The display layer's test setting (fresh stand-in hardware, a registry of its own, recorded
// boxes, a window) around the engine, which drives the global layer.
class FrontTest : public d3dtest::LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    std::filesystem::current_path(dir_.Path());  // the data root
  }
  void TearDown() override {
    if (engine_) engine_->Release();
    engine_ = nullptr;
    std::filesystem::current_path(previous_);
    LayerTest::TearDown();
  }
  // Frames shown: flipped, or blitted onto the primary surface.
  static int Presented() { return dx::GetCounters().flips + dx::GetCounters().primary_blts; }
  stModeList* HardwareList() {
    for (stModeList** l = renderer_->GetModeLists(); *l; ++l)
      if ((*l)->bHardware) return *l;
    return nullptr;
  }
  CEngineObject* Start() {
    engine_ = static_cast<CEngineObject*>(CreateEngine());
    renderer_ = engine_->Init(window_, "Software\\Orvath\\Tarvex");
    return engine_;
  }
  // The front end's mode: full screen, 2D, without 3D, 640 x 480 x 16 on a list.
  bool FrontEndMode(stModeList* list) {
    stRenderOptions o;
    renderer_->GetOptions(&o);
    o.bFullScreen = 1, o.b2DMode = 1, o.bKeep3D = 0;
    renderer_->SetOptions(&o);
    const stDisplayMode mode{640, 480, 16};
    return renderer_->SetDisplayMode(list, &mode);
  }

  const std::filesystem::path previous_ = std::filesystem::current_path();
  CEngineObject* engine_ = nullptr;
  CRenderer* renderer_ = nullptr;
};

TEST_F(FrontTest, GameStartUpRunsHeadlessOnEveryModeList) {
  Start();
  ASSERT_NE(renderer_, nullptr);
  EXPECT_EQ(engine_->GetRenderer(), renderer_);
  ASSERT_NE(engine_->GetPerfTest(), nullptr);
  EXPECT_EQ(engine_->GetPerfTest()->dwPhysicalMemory, 0u);
  stModeList** lists = renderer_->GetModeLists();
  int count = 0;
  while (lists[count]) ++count;
  ASSERT_EQ(count, 2);  // the hardware device and the emulation device
  EXPECT_EQ(lists[0]->bHardware + lists[1]->bHardware, 1);
  stModeList current;
  stDisplayMode mode;
  EXPECT_FALSE(renderer_->GetCurrentMode(&current, &mode));
  for (int i = 0; i < count; ++i) {
    const stModeList* l = lists[i];
    for (int k = 1; k < l->iCount; ++k)
      EXPECT_LE(int(l->pEntries[k - 1].wWidth) * l->pEntries[k - 1].wHeight, int(l->pEntries[k].wWidth) * l->pEntries[k].wHeight);
    ASSERT_TRUE(FrontEndMode(lists[i])) << i;
    ASSERT_TRUE(renderer_->GetCurrentMode(&current, &mode));
    EXPECT_EQ(mode.wWidth, 640);
    EXPECT_EQ(mode.wHeight, 480);
    EXPECT_EQ(current.pDevice, l->pDevice);
    EXPECT_EQ(engine_->Context()->mode, l->bHardware ? kModeHardware : kModeCollect);
    EXPECT_TRUE(engine_->HasWorkBuffer2());
    EXPECT_TRUE(renderer_->Clear(0));
    const int presented = Presented();
    renderer_->Flip();
    EXPECT_EQ(Presented(), presented + 1);
  }
  EXPECT_TRUE(boxes_.Calls().empty());
}

TEST_F(FrontTest, ModeListsAreOrderedByAreaKeepingTheDriversOrder) {
  dx::HardwareSpec hw = dx::DefaultHardware();
  hw.drivers[0].modes = {{800, 600, 16}, {640, 480, 16}, {1024, 768, 16}, {480, 640, 16}};
  dx::SetHardware(hw);
  Start();
  const stModeList* l = renderer_->GetModeLists()[0];
  ASSERT_EQ(l->iCount, 4);
  const int want[4][2] = {{640, 480}, {480, 640}, {800, 600}, {1024, 768}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(l->pEntries[i].wWidth, want[i][0]) << i;
    EXPECT_EQ(l->pEntries[i].wHeight, want[i][1]) << i;
  }
}

TEST_F(FrontTest, FullScreenRefusesAModeTheDriverDoesNotList) {
  Start();
  stRenderOptions o;
  renderer_->GetOptions(&o);
  EXPECT_EQ(std::uint32_t(o.dwClearColour), 0xF0F0F0F0u);
  EXPECT_EQ(o.bKeep3D, 1);
  o.bFullScreen = 1;
  renderer_->SetOptions(&o);
  const stDisplayMode odd{512, 384, 16};
  const int sets = dx::GetCounters().display_mode_sets;
  EXPECT_FALSE(renderer_->SetDisplayMode(renderer_->GetModeLists()[0], &odd));
  EXPECT_EQ(dx::GetCounters().display_mode_sets, sets);
  stModeList l;
  stDisplayMode m;
  EXPECT_FALSE(renderer_->GetCurrentMode(&l, &m));
  EXPECT_FALSE(renderer_->SetDisplayMode(nullptr, &odd));
}

TEST_F(FrontTest, EngineOptionsMirrorTheRenderContext) {
  engine_ = static_cast<CEngineObject*>(CreateEngine());
  stEngineOptions o;
  engine_->GetOptions(&o);
  EXPECT_EQ(o.bCellObjects, 1);
  EXPECT_EQ(o.bFlaggedObjects, 0);
  EXPECT_EQ(o.fShadowThreshold, 0.6f);
  EXPECT_EQ(o.iTextureBudget, 0);
  render_context* c = engine_->Context();
  EXPECT_EQ(c->cell_pass, 1);
  EXPECT_EQ(c->flagged_objects, 0);
  EXPECT_EQ(current_render_context, c);
  // Equal values leave the context alone.
  c->cell_pass = 7, c->flagged_objects = 7, c->shadow_threshold = 7.0f;
  engine_->SetOptions(&o);
  EXPECT_EQ(c->cell_pass, 7);
  EXPECT_EQ(c->flagged_objects, 7);
  EXPECT_EQ(c->shadow_threshold, 7.0f);
  const stEngineOptions changed{0, 1, 0.25f, 200};
  engine_->SetOptions(&changed);
  EXPECT_EQ(c->cell_pass, 0);
  EXPECT_EQ(c->flagged_objects, 1);
  EXPECT_EQ(c->shadow_threshold, 0.25f);
  EXPECT_EQ(engine_->GetOptions(&o), &o);
  EXPECT_EQ(o.iTextureBudget, 200);
  // Nothing to draw without a display object or a world.
  engine_->RenderFrame();
  EXPECT_TRUE(engine_->TexturesPending());
  EXPECT_EQ(engine_->GetWorld(), nullptr);
  EXPECT_EQ(engine_->NameToCode("slick"), engine_->NameToCode("slick"));
}

TEST_F(FrontTest, FlipsAlternateTheFrameBuffers) {
  Start();
  ASSERT_TRUE(FrontEndMode(renderer_->GetModeLists()[0]));
  const std::uint8_t* first = engine_->CurrentFrameBuffer();
  renderer_->Clear(1);
  renderer_->Flip();
  EXPECT_EQ(engine_->FrameCounter(), 1);
  EXPECT_NE(engine_->CurrentFrameBuffer(), first);
  renderer_->Flip();
  EXPECT_EQ(engine_->CurrentFrameBuffer(), first);
  ASSERT_TRUE(FrontEndMode(renderer_->GetModeLists()[0]));
  EXPECT_EQ(engine_->FrameCounter(), 0);
}

TEST_F(FrontTest, DarkBoxesShareColoursAndReportOverflow) {
  Start();
  ASSERT_TRUE(FrontEndMode(renderer_->GetModeLists()[0]));
  auto* r = static_cast<CRendererObject*>(renderer_);
  const std::int32_t a = r->CreateDarkBox(1.0f, 0.5f, 0.25f, 0.5f);
  const std::int32_t b = r->CreateDarkBox(1.0f, 0.5f, 0.25f, 0.5f);
  ASSERT_NE(a, 0);
  ASSERT_NE(b, 0);
  EXPECT_NE(a, b);
  ASSERT_NE(r->DarkBoxColour(a), nullptr);
  EXPECT_EQ(r->DarkBoxColour(a)->color, 0x7FFF7F3Fu);
  EXPECT_EQ(r->DarkBoxColour(a), r->DarkBoxColour(b));
  r->DestroyDarkBox(a);
  EXPECT_EQ(r->DarkBoxColour(a), nullptr);
  ASSERT_NE(r->DarkBoxColour(b), nullptr);  // the colour stays for the other handle
  EXPECT_EQ(r->DrawDarkBox(0, 0, 0, 10, 10), 0);
  r->DestroyDarkBox(b);
  r->DestroyDarkBox(0);

  // 32 colours: the 32nd (slot 31) is reported but handed out; a 33rd gets 0.
  boxes_.Clear();
  std::int32_t last = 0;
  for (int i = 0; i < 32; ++i) last = r->CreateDarkBox(float(i) / 64, 0, 0, 1);
  EXPECT_NE(last, 0);
  ASSERT_EQ(boxes_.Calls().size(), 1u);
  EXPECT_EQ(boxes_.Calls()[0].caption, "D3D Error Message");
  EXPECT_EQ(boxes_.Calls()[0].text, "Darkbox overflow\r\n");
  EXPECT_EQ(r->CreateDarkBox(0.9f, 0.9f, 0.9f, 1), 0);
  // 256 handles on one colour: the 256th (slot 255) is reported, then 0.
  boxes_.Clear();
  for (int i = 32; i < 256; ++i) last = r->CreateDarkBox(0, 0, 0, 1);
  EXPECT_NE(last, 0);
  ASSERT_FALSE(boxes_.Calls().empty());
  EXPECT_EQ(boxes_.Calls().back().text, "Darkbox Indices overflow\r\n");
  EXPECT_EQ(r->CreateDarkBox(0, 0, 0, 1), 0);
}

TEST_F(FrontTest, LendingDirectDrawStopsDrawingUntilReturned) {
  Start();
  ASSERT_TRUE(FrontEndMode(renderer_->GetModeLists()[0]));
  IDirectDraw2* dd = nullptr;
  IDirectDrawSurface2 *front = nullptr, *back = nullptr;
  renderer_->GetDirectDraw2(nullptr, &front, &back);  // a null output: nothing happens
  EXPECT_NE(g_D3D.m_pDD, nullptr);
  renderer_->GetDirectDraw2(&dd, &front, &back);
  ASSERT_NE(dd, nullptr);
  ASSERT_NE(front, nullptr);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(g_D3D.m_pDD, nullptr);
  EXPECT_EQ(g_D3D.m_pFront, nullptr);
  EXPECT_EQ(g_D3D.m_pBack, nullptr);
  const dx::Counters before = dx::GetCounters();
  const int presented = Presented();
  EXPECT_FALSE(renderer_->Clear(1));
  renderer_->Flip();
  renderer_->DrawLine(0, 0, 0, 1, 10, 10, 0, 1, 0xFFFFFF, 1);
  EXPECT_EQ(renderer_->Fade(0.5f, 0, 0, 0), 0);
  EXPECT_EQ(Presented(), presented);
  EXPECT_EQ(dx::GetCounters().draw_primitive, before.draw_primitive);
  renderer_->ReturnDirectDraw2(&dd, &front, &back);
  EXPECT_EQ(dd, nullptr);
  EXPECT_EQ(front, nullptr);
  EXPECT_EQ(back, nullptr);
  EXPECT_NE(g_D3D.m_pDD, nullptr);
  EXPECT_NE(g_D3D.m_pFront, nullptr);
  EXPECT_NE(g_D3D.m_pBack, nullptr);
  EXPECT_TRUE(renderer_->Clear(1));
  renderer_->Flip();
  EXPECT_EQ(Presented(), presented + 1);
}

TEST_F(FrontTest, LinesGoThroughTheDeviceOnceAModeIsSet) {
  Start();
  stModeList* hardware = HardwareList();
  ASSERT_NE(hardware, nullptr);
  stRenderOptions o;
  renderer_->GetOptions(&o);
  o.bFullScreen = 1;
  renderer_->SetOptions(&o);
  const stDisplayMode mode{640, 480, 16};
  ASSERT_TRUE(renderer_->SetDisplayMode(hardware, &mode));
  int lines = 0;
  D3DCOLOR colour = 0;
  dx::SetDrawHook([&](const dx::DrawCall& c) {
    if (c.type != D3DPT_LINESTRIP) return;
    ++lines;
    colour = c.vertices[0].color;
    EXPECT_EQ(c.vertices[1].sz, 0.0f);  // flat
  });
  renderer_->Clear(1);
  renderer_->DrawLine(10, 10, 0.5f, 1, 100, 50, 0.5f, 1, 0x00123456, 1);
  renderer_->Flip();
  dx::SetDrawHook({});
  EXPECT_EQ(lines, 1);
  EXPECT_EQ(colour, 0xFF123456u);
}

TEST_F(FrontTest, BackBufferDeviceContextIsHeldUntilReleased) {
  Start();
  ASSERT_TRUE(FrontEndMode(renderer_->GetModeLists()[0]));
  HDC dc = nullptr;
  renderer_->GetBackBufferDC(&dc);
  ASSERT_NE(dc, nullptr);
  HDC second = nullptr;
  EXPECT_NE(g_D3D.m_pBack->GetDC(&second), DD_OK);  // one context at a time
  renderer_->ReleaseBackBufferDC(dc);
  EXPECT_EQ(g_D3D.m_pBack->Unlock(nullptr), DDERR_NOTLOCKED);  // the release unlocked it
  renderer_->GetBackBufferDC(&second);
  EXPECT_NE(second, nullptr);
  renderer_->ReleaseBackBufferDC(second);
}

TEST_F(FrontTest, LoadTexturesBelowOneUsesTheBudgetLastSet) {
  Start();
  stRenderOptions o;
  renderer_->GetOptions(&o);
  o.bFullScreen = 1;
  renderer_->SetOptions(&o);
  const stDisplayMode mode{640, 480, 16};
  ASSERT_TRUE(renderer_->SetDisplayMode(HardwareList(), &mode));
  ASSERT_NE(g_D3D.TextureBudget(40), g_D3D.TextureBudget(70));
  stEngineOptions e;
  engine_->GetOptions(&e);
  e.iTextureBudget = 40;
  engine_->SetOptions(&e);
  for (std::int32_t budget : {0, -5}) {
    g_D3D.m_llBudget = -1;
    engine_->LoadTextures(budget);
    EXPECT_EQ(g_D3D.m_llBudget, g_D3D.TextureBudget(40)) << budget;
  }
  engine_->LoadTextures(70);
  EXPECT_EQ(g_D3D.m_llBudget, g_D3D.TextureBudget(70));
  EXPECT_TRUE(engine_->TexturesPending());
}

TEST_F(FrontTest, FontAndSpriteTablesKeepTheirOrder) {
  Start();
  auto* r = static_cast<CRendererObject*>(renderer_);
  CLib2dSprite* s[3] = {r->CreateSprite(), r->CreateSprite(), r->CreateSprite()};
  r->DestroySprite(s[1]);
  r->DestroySprite(nullptr);
  ASSERT_EQ(r->Sprites().size(), 2u);
  EXPECT_EQ(r->Sprites()[0], s[0]);
  EXPECT_EQ(r->Sprites()[1], s[2]);
  CLib2dFont* f = r->CreateFont();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(r->Fonts().size(), 1u);
  r->DestroyFont(f);
  EXPECT_TRUE(r->Fonts().empty());
}

TEST_F(FrontTest, ListFilesEnumerateModelNamesInFileOrder) {
  dir_.WriteFile("cars.lst", "3\nALPHA BETA\nGAMMA\n");
  engine_ = static_cast<CEngineObject*>(CreateEngine());
  const char* n = engine_->NextModelName("cars.bar", 1);  // cut at the dot
  ASSERT_NE(n, nullptr);
  EXPECT_STREQ(n, "ALPHA");
  EXPECT_STREQ(engine_->NextModelName("cars.bar", 1), "BETA");
  EXPECT_STREQ(engine_->NextModelName("cars.bar", 1), "GAMMA");
  EXPECT_EQ(engine_->NextModelName("cars.bar", 1), nullptr);
  EXPECT_STREQ(engine_->NextModelName("cars.bar", 0), "ALPHA");  // continue 0 restarts
  EXPECT_EQ(engine_->NextModelName(nullptr, 1), nullptr);
  EXPECT_EQ(engine_->NextModelName("missing", 1), nullptr);
  EXPECT_EQ(engine_->NextAnimName("cars", 0), nullptr);  // list files give no animation names
}

TEST_F(FrontTest, LibrariesEnumerateTheirDirectories) {
  fixtures::MdlLibrary models;
  models.models = {{"BIKE", {fixtures::ChainLevel("L0", 1)}}, {"RIDER", {fixtures::ChainLevel("L0", 2)}}};
  dir_.WriteFile("bikes.mdl", fixtures::WriteMdl(models));
  fixtures::AnmLibrary anims;
  anims.animations.resize(2);
  anims.animations[0].name = "LEAN";
  anims.animations[1].name = "WAVE";
  dir_.WriteFile("moves.anm", fixtures::WriteAnm(anims));
  engine_ = static_cast<CEngineObject*>(CreateEngine());
  EXPECT_STREQ(engine_->NextModelName("bikes", 0), "BIKE");
  EXPECT_STREQ(engine_->NextModelName("bikes", 1), "RIDER");
  EXPECT_EQ(engine_->NextModelName("bikes", 1), nullptr);
  EXPECT_STREQ(engine_->NextModelName("bikes", 0), "BIKE");
  const auto* a = static_cast<const anim_dir_entry*>(engine_->NextAnimName("moves", 0));
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->name, "LEAN");
  a = static_cast<const anim_dir_entry*>(engine_->NextAnimName("moves", 1));
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->name, "WAVE");
  EXPECT_EQ(engine_->NextAnimName("moves", 1), nullptr);
  EXPECT_EQ(engine_->NextAnimName("absent", 0), nullptr);
  EXPECT_EQ(engine_->NextModelName("absent", 0), nullptr);
}

TEST_F(FrontTest, KeyedSpritesTakeTheNewLayout) {
  Start();
  ASSERT_TRUE(FrontEndMode(renderer_->GetModeLists()[0]));
  auto* r = static_cast<CRendererObject*>(renderer_);
  auto sprite_with = [&](std::uint32_t flags) {
    CLib2dSprite* s = r->CreateSprite();
    s->spriteFlags = flags;
    s->colourKey = 0x07E0;
    s->frameCount = 1;
    s->frames = new stSpriteFrame[1]{};
    s->frames[0].width = 2, s->frames[0].height = 1;
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof d;
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    d.dwWidth = 2, d.dwHeight = 1;
    d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
    EXPECT_TRUE(g_D3D.CreateSurface(&d, &s->frames[0].surface, SURFACE_SYSTEM_MEMORY));
    DDSURFACEDESC2 l{};
    l.dwSize = sizeof l;
    s->frames[0].surface->Lock(nullptr, &l, DDLOCK_WAIT, nullptr);
    const std::uint16_t px[2] = {0xF800, 0x07E0};
    std::memcpy(l.lpSurface, px, 4);
    s->frames[0].surface->Unlock(nullptr);
    return s;
  };
  CLib2dSprite* keyed = sprite_with(SPRITE_KEYED);
  CLib2dSprite* scaled = sprite_with(SPRITE_KEYED | SPRITE_SCALED);
  IDirectDrawSurface4* old_surface = keyed->frames[0].surface;
  old_surface->AddRef();
  r->RepackSprites(Masks16{0xF800, 0x07E0, 0x001F}, Masks16{0x7C00, 0x03E0, 0x001F});
  EXPECT_EQ(keyed->colourKey, 0x03E0u);
  EXPECT_NE(keyed->frames[0].surface, old_surface);
  old_surface->Release();
  EXPECT_EQ(Pixel(keyed->frames[0].surface, 0, 0), 0x7C00);
  EXPECT_EQ(Pixel(keyed->frames[0].surface, 1, 0), 0x03E0);
  DDCOLORKEY key{};
  ASSERT_EQ(keyed->frames[0].surface->GetColorKey(DDCKEY_SRCBLT, &key), DD_OK);
  EXPECT_EQ(key.dwColorSpaceLowValue, 0x03E0u);
  EXPECT_EQ(scaled->colourKey, 0x07E0u);  // the scaled kind is drawn from its own layout
  EXPECT_EQ(Pixel(scaled->frames[0].surface, 0, 0), 0xF800);
}

TEST(PixelRepack, EveryChannelSurvivesEveryPairOfLayouts) {
  const Masks16 k565{0xF800, 0x07E0, 0x001F}, k555{0x7C00, 0x03E0, 0x001F};
  const Masks16 kBgr565{0x001F, 0x07E0, 0xF800}, kBgr555{0x001F, 0x03E0, 0x7C00};
  // The documented conversions.
  EXPECT_EQ(RepackPixel16(0xF800, k565, k555), 0x7C00);
  EXPECT_EQ(RepackPixel16(0x07E0, k565, k555), 0x03E0);
  EXPECT_EQ(RepackPixel16(0x001F, k565, k555), 0x001F);
  EXPECT_EQ(RepackPixel16(0x7C00, k555, k565), 0xF800);
  EXPECT_EQ(RepackPixel16(0x03E0, k555, k565), 0x07C0);
  EXPECT_EQ(RepackPixel16(0x7C00, k555, kBgr565), 0x001F);
  EXPECT_EQ(RepackPixel16(0x001F, k555, kBgr565), 0xF800);
  const Masks16 layouts[4] = {k565, k555, kBgr565, kBgr555};
  // Red 5 bits 10110, green 10101(1), blue 01101 in each layout, moved to every other.
  auto make = [](const Masks16& m, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    const int gbits = m.g == 0x07E0 ? 6 : 5;
    const int rshift = m.r == 0x001F ? 0 : (m.r == 0xF800 ? 11 : 10);
    const int bshift = m.b == 0x001F ? 0 : (m.b == 0xF800 ? 11 : 10);
    return std::uint16_t((r << rshift) | ((gbits == 6 ? (g << 1) | 1 : g) << 5) | (b << bshift));
  };
  for (const Masks16& from : layouts)
    for (const Masks16& to : layouts) {
      const std::uint16_t in = make(from, 0x16, 0x15, 0x0D);
      const std::uint16_t want = make(to, 0x16, 0x15, 0x0D);
      const std::uint16_t got = RepackPixel16(in, from, to);
      // A 6-bit green source keeps its low bit only when the target is 6 bits wide too.
      const bool keeps_low_green = from.g == 0x07E0 && to.g == 0x07E0;
      EXPECT_EQ(got, keeps_low_green ? want : std::uint16_t(want & ~(to.g == 0x07E0 ? 0x20 : 0))) << std::hex << in;
    }
}

}  // namespace
