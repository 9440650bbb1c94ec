/*
 * Checks the engine and renderer front objects against simulated DirectX hardware, from start-up
 * and mode setting to drawing, dark boxes, name enumeration and sprite layout conversion. The
 * fixture creates an engine, whose Init returns the renderer; most tests then set a display mode
 * before they touch surfaces or draw. Results are read back from the global g_D3D, the DirectX
 * call counters, the recorded message boxes and the pixels of locked surfaces. Pure pixel
 * arithmetic is tested without the fixture, and a derived fixture adds sprites that draw into
 * textures.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/display/d3d/d3d_interface.h"
#include "engine/display/d3d/d3d_textures.h"
#include "engine/display/d3d/darkbox.h"
#include "engine/display/lib2d/lib2d_font.h"
#include "engine/display/lib2d/lib2d_sprite.h"
#include "engine/display/lib2d/surface_lock.h"
#include "engine/display/records/mtr_records.h"
#include "engine/models/anim/anim_lib.h"
#include "engine/world/front/front.h"
#include "engine/world/front/pixel_repack.h"
#include "engine/world/front/sprite_convert.h"
#include "engine/world/render_context.h"
#include "platform/directx/directx_control.h"
#include "tests/engine/display/d3d/d3d_fixture.h"
#include "tests/fixtures/anm_writer.h"
#include "tests/fixtures/lib2d_file_writer.h"
#include "tests/fixtures/mdl_writer.h"

namespace {

namespace dx = platform::directx;

// The display layer's test setting (fresh stand-in hardware, a registry of its own, recorded
// boxes, a window) around the engine, which drives the global layer.
class FrontTest : public d3dtest::LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    // Tests pass bare file names such as "cars.bar", so the working directory has to be the one
    // that dir_ writes into before the engine opens anything.
    std::filesystem::current_path(dir_.Path());  // the data root
  }
  void TearDown() override {
    // The engine goes first, while the display layer set up by the base class still exists. The
    // check covers a test that ended before it created an engine.
    if (engine_) engine_->Release();
    engine_ = nullptr;
    std::filesystem::current_path(previous_);
    LayerTest::TearDown();
  }
  // Frames shown: flipped, or blitted onto the primary surface.
  static int Presented() { return dx::GetCounters().flips + dx::GetCounters().primary_blts; }
  // Walks the null-terminated array of list pointers and returns the first hardware list. The
  // result is null if there is none, which SetDisplayMode refuses.
  stModeList* HardwareList() {
    for (stModeList** l = renderer_->GetModeLists(); *l; ++l)
      if ((*l)->bHardware) return *l;
    return nullptr;
  }
  // Init needs the fixture's window and a registry path, and its return value is the only source
  // of renderer_. Tests that need no renderer call CreateEngine themselves and leave renderer_
  // null.
  CEngineObject* Start() {
    engine_ = static_cast<CEngineObject*>(CreateEngine());
    renderer_ = engine_->Init(window_, "Software\\Orvath\\Tarvex");
    return engine_;
  }
  // Full screen on the hardware list at width x height x 16.
  bool HardwareMode(std::uint16_t width, std::uint16_t height) {
    // The current options are read first so that SetOptions writes the other fields back unchanged
    // and only the full-screen flag differs.
    stRenderOptions o;
    renderer_->GetOptions(&o);
    o.bFullScreen = 1;
    renderer_->SetOptions(&o);
    const stDisplayMode mode{width, height, 16};
    return renderer_->SetDisplayMode(HardwareList(), &mode);
  }
  // The front end's mode: full screen, 2D, without 3D, 640 x 480 x 16 on a list.
  bool FrontEndMode(stModeList* list) {
    stRenderOptions o;
    renderer_->GetOptions(&o);
    // bKeep3D starts out as 1, so it has to be cleared explicitly to get a mode without 3D.
    o.bFullScreen = 1, o.b2DMode = 1, o.bKeep3D = 0;
    renderer_->SetOptions(&o);
    const stDisplayMode mode{640, 480, 16};
    return renderer_->SetDisplayMode(list, &mode);
  }

  // Initialised when the fixture is constructed, before SetUp changes directory, so TearDown can
  // go back to where the process started.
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
  // With two lists, a sum of 1 means exactly one is hardware, whichever comes first.
  EXPECT_EQ(lists[0]->bHardware + lists[1]->bHardware, 1);
  stModeList current;
  stDisplayMode mode;
  // Until a mode has been set there is no current mode to report, and the call fails instead of
  // filling the outputs.
  EXPECT_FALSE(renderer_->GetCurrentMode(&current, &mode));
  for (int i = 0; i < count; ++i) {
    const stModeList* l = lists[i];
    // Compares neighbours by area. Equal areas are allowed, as 640 x 480 and 480 x 640 both come
    // to 307200.
    for (int k = 1; k < l->iCount; ++k)
      EXPECT_LE(int(l->pEntries[k - 1].wWidth) * l->pEntries[k - 1].wHeight, int(l->pEntries[k].wWidth) * l->pEntries[k].wHeight);
    ASSERT_TRUE(FrontEndMode(lists[i])) << i;
    ASSERT_TRUE(renderer_->GetCurrentMode(&current, &mode));
    EXPECT_EQ(mode.wWidth, 640);
    EXPECT_EQ(mode.wHeight, 480);
    EXPECT_EQ(current.pDevice, l->pDevice);
    // The render context follows the chosen device: the hardware list gives kModeHardware, the
    // emulation list kModeCollect.
    EXPECT_EQ(engine_->Context()->mode, l->bHardware ? kModeHardware : kModeCollect);
    EXPECT_TRUE(engine_->HasWorkBuffer2());
    EXPECT_TRUE(renderer_->Clear(0));
    // The counters keep running across modes, so the test compares against a reading taken just
    // before the flip.
    const int presented = Presented();
    renderer_->Flip();
    EXPECT_EQ(Presented(), presented + 1);
  }
  EXPECT_TRUE(boxes_.Calls().empty());
}

TEST_F(FrontTest, ModeListsAreOrderedByAreaKeepingTheDriversOrder) {
  dx::HardwareSpec hw = dx::DefaultHardware();
  hw.drivers[0].modes = {{800, 600, 16}, {640, 480, 16}, {1024, 768, 16}, {480, 640, 16}};
  // The hardware description must be in place before Start, because the mode lists are there as
  // soon as Init returns.
  dx::SetHardware(hw);
  Start();
  const stModeList* l = renderer_->GetModeLists()[0];
  ASSERT_EQ(l->iCount, 4);
  // 640 x 480 and 480 x 640 tie at 307200 and stay in the order the driver gave them, so the sort
  // has to be stable. 800 x 600 is 480000 and 1024 x 768 is 786432.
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
  // An unchanged counter shows that the refusal comes before DirectDraw is asked to switch, so a
  // bad request leaves the display as it was.
  const int sets = dx::GetCounters().display_mode_sets;
  EXPECT_FALSE(renderer_->SetDisplayMode(renderer_->GetModeLists()[0], &odd));
  EXPECT_EQ(dx::GetCounters().display_mode_sets, sets);
  stModeList l;
  stDisplayMode m;
  EXPECT_FALSE(renderer_->GetCurrentMode(&l, &m));
  EXPECT_FALSE(renderer_->SetDisplayMode(nullptr, &odd));
}

TEST_F(FrontTest, EngineOptionsMirrorTheRenderContext) {
  // Init is not called here: the options and the render context already work on an engine that has
  // only been created.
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
  // The options still equal the ones the engine holds, so nothing is copied. The 7s differ from
  // those values and would be overwritten if SetOptions wrote to the context without comparing
  // first.
  engine_->SetOptions(&o);
  EXPECT_EQ(c->cell_pass, 7);
  EXPECT_EQ(c->flagged_objects, 7);
  EXPECT_EQ(c->shadow_threshold, 7.0f);
  // In field order: cell objects off, flagged objects on, shadow threshold 0.25 and texture budget
  // 200. Each one differs from its default.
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

// Two frame buffers take turns: one flip leaves the first, the second flip comes back to it.
// Setting a mode again, even the same one, starts the frame counter from 0.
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
  // Equal colours give two different handles that point to one shared colour entry, so a handle
  // can be destroyed without taking the colour from the other.
  const std::int32_t a = r->CreateDarkBox(1.0f, 0.5f, 0.25f, 0.5f);
  const std::int32_t b = r->CreateDarkBox(1.0f, 0.5f, 0.25f, 0.5f);
  ASSERT_NE(a, 0);
  ASSERT_NE(b, 0);
  EXPECT_NE(a, b);
  ASSERT_NE(r->DarkBoxColour(a), nullptr);
  // The arguments are red, green, blue, alpha and the result is packed as ARGB. Each is scaled by
  // 255 and cut down: 0.5 gives 127.5, stored as 0x7F, and 0.25 gives 63.75, stored as 0x3F.
  EXPECT_EQ(r->DarkBoxColour(a)->color, 0x7FFF7F3Fu);
  EXPECT_EQ(r->DarkBoxColour(a), r->DarkBoxColour(b));
  r->DestroyDarkBox(a);
  EXPECT_EQ(r->DarkBoxColour(a), nullptr);
  ASSERT_NE(r->DarkBoxColour(b), nullptr);  // the colour stays for the other handle
  EXPECT_EQ(r->DrawDarkBox(0, 0, 0, 10, 10), 0);
  r->DestroyDarkBox(b);
  // 0 is what a failed create returns, so destroying it has to be accepted.
  r->DestroyDarkBox(0);

  // 32 colours: the 32nd (slot 31) is reported but handed out; a 33rd gets 0.
  boxes_.Clear();
  std::int32_t last = 0;
  // Steps of 1/64 are almost 4 apart once scaled to a byte, so the 32 reds stay distinct and none
  // shares a slot. Handles a and b are gone by now, so the table starts empty.
  for (int i = 0; i < 32; ++i) last = r->CreateDarkBox(float(i) / 64, 0, 0, 1);
  EXPECT_NE(last, 0);
  ASSERT_EQ(boxes_.Calls().size(), 1u);
  EXPECT_EQ(boxes_.Calls()[0].caption, "D3D Error Message");
  EXPECT_EQ(boxes_.Calls()[0].text, "Darkbox overflow\r\n");
  // This colour is new, so it needs a free slot and fails. It must not use up a handle either, or
  // the count to 256 below would be off by one.
  EXPECT_EQ(r->CreateDarkBox(0.9f, 0.9f, 0.9f, 1), 0);
  // 256 handles on one colour: the 256th (slot 255) is reported, then 0.
  boxes_.Clear();
  // Black with alpha 1 already exists as the first colour of the loop above, so only handles are
  // consumed: 32 are in use and 224 more make 256.
  for (int i = 32; i < 256; ++i) last = r->CreateDarkBox(0, 0, 0, 1);
  EXPECT_NE(last, 0);
  ASSERT_FALSE(boxes_.Calls().empty());
  EXPECT_EQ(boxes_.Calls().back().text, "Darkbox Indices overflow\r\n");
  EXPECT_EQ(r->CreateDarkBox(0, 0, 0, 1), 0);
}

// While the DirectDraw objects are lent out, the layer's own pointers are null, and clearing,
// flipping, lines and fades have to do nothing instead of using them. Returning them puts the
// pointers back and drawing resumes.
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
  // Baselines are taken while the objects are lent, so the comparisons below cover just the four
  // refused calls.
  const dx::Counters before = dx::GetCounters();
  const int presented = Presented();
  EXPECT_FALSE(renderer_->Clear(1));
  renderer_->Flip();
  renderer_->DrawLine(0, 0, 0, 1, 10, 10, 0, 1, 0xFFFFFF, 1);
  EXPECT_EQ(renderer_->Fade(0.5f, 0, 0, 0), 0);
  EXPECT_EQ(Presented(), presented);
  EXPECT_EQ(dx::GetCounters().draw_primitive, before.draw_primitive);
  // The pointers are passed by address so that the borrower's copies can be nulled and not used
  // after the return.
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
  ASSERT_NE(HardwareList(), nullptr);
  ASSERT_TRUE(HardwareMode(640, 480));
  int lines = 0;
  D3DCOLOR colour = 0;
  dx::SetDrawHook([&](const dx::DrawCall& c) {
    // The hook sees the other draw calls of the frame as well, so anything but a line strip is
    // ignored.
    if (c.type != D3DPT_LINESTRIP) return;
    ++lines;
    colour = c.vertices[0].color;
    // The call passes 0.5 as the depth of both ends, yet the vertex carries 0.
    EXPECT_EQ(c.vertices[1].sz, 0.0f);  // flat
  });
  renderer_->Clear(1);
  renderer_->DrawLine(10, 10, 0.5f, 1, 100, 50, 0.5f, 1, 0x00123456, 1);
  renderer_->Flip();
  // The hook captures locals by reference, so it has to be removed before they go out of scope.
  dx::SetDrawHook({});
  EXPECT_EQ(lines, 1);
  // The colour is passed with a zero top byte and reaches the device with alpha 0xFF, that is,
  // opaque.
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
  // GetDC locks a DirectDraw surface until ReleaseDC. An Unlock that answers "not locked"
  // therefore proves the context was really given back and not just forgotten.
  EXPECT_EQ(g_D3D.m_pBack->Unlock(nullptr), DDERR_NOTLOCKED);  // the release unlocked it
  renderer_->GetBackBufferDC(&second);
  EXPECT_NE(second, nullptr);
  renderer_->ReleaseBackBufferDC(second);
}

TEST_F(FrontTest, LoadTexturesBelowOneUsesTheBudgetLastSet) {
  Start();
  ASSERT_TRUE(HardwareMode(640, 480));
  // The two budgets have to differ, or the checks below could not tell which percentage was used.
  ASSERT_NE(g_D3D.TextureBudget(40), g_D3D.TextureBudget(70));
  stEngineOptions e;
  engine_->GetOptions(&e);
  e.iTextureBudget = 40;
  engine_->SetOptions(&e);
  for (std::int32_t budget : {0, -5}) {
    // Resetting to -1 makes sure each pass sees a freshly computed budget and not the one left by
    // the pass before.
    g_D3D.m_llBudget = -1;
    engine_->LoadTextures(budget);
    EXPECT_EQ(g_D3D.m_llBudget, g_D3D.TextureBudget(40)) << budget;
  }
  // A budget of at least one is used as given and takes precedence over the 40 stored in the
  // options.
  engine_->LoadTextures(70);
  EXPECT_EQ(g_D3D.m_llBudget, g_D3D.TextureBudget(70));
  EXPECT_TRUE(engine_->TexturesPending());
}

TEST_F(FrontTest, FontAndSpriteTablesKeepTheirOrder) {
  Start();
  auto* r = static_cast<CRendererObject*>(renderer_);
  CLib2dSprite* s[3] = {r->CreateSprite(), r->CreateSprite(), r->CreateSprite()};
  // Removing the middle entry must close the gap without swapping the last one in. Destroying null
  // is accepted and removes nothing.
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
  // The first line is the number of names; the names that follow are separated by spaces or line
  // ends alike.
  dir_.WriteFile("cars.lst", "3\nALPHA BETA\nGAMMA\n");
  engine_ = static_cast<CEngineObject*>(CreateEngine());
  // "cars.bar" is cut to "cars" and finds cars.lst. A first call with continue 1 starts at the
  // first name, and null marks the end.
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
  // Unlike model names, which come back as strings, animations come back as pointers to directory
  // entries, hence the cast before the name is read.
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
    // No pixel format is given, so DirectDraw makes the surface in the display's own format, 16
    // bits per pixel in this mode.
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    d.dwWidth = 2, d.dwHeight = 1;
    d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
    EXPECT_TRUE(g_D3D.CreateSurface(&d, &s->frames[0].surface, SURFACE_SYSTEM_MEMORY));
    DDSURFACEDESC2 l{};
    l.dwSize = sizeof l;
    s->frames[0].surface->Lock(nullptr, &l, DDLOCK_WAIT, nullptr);
    // The second pixel equals the colour key, so key and pixels must be converted alike or the
    // transparent parts would become visible.
    const std::uint16_t px[2] = {0xF800, 0x07E0};
    std::memcpy(l.lpSurface, px, 4);
    s->frames[0].surface->Unlock(nullptr);
    return s;
  };
  CLib2dSprite* keyed = sprite_with(SPRITE_KEYED);
  CLib2dSprite* scaled = sprite_with(SPRITE_KEYED | SPRITE_SCALED);
  IDirectDrawSurface4* old_surface = keyed->frames[0].surface;
  // The extra reference keeps the old surface alive through the repack, so its address cannot be
  // reused for the new one and the inequality check below means something.
  old_surface->AddRef();
  r->RepackSprites(Masks16{0xF800, 0x07E0, 0x001F}, Masks16{0x7C00, 0x03E0, 0x001F});
  EXPECT_EQ(keyed->colourKey, 0x03E0u);
  EXPECT_NE(keyed->frames[0].surface, old_surface);
  old_surface->Release();
  EXPECT_EQ(Pixel(keyed->frames[0].surface, 0, 0), 0x7C00);
  EXPECT_EQ(Pixel(keyed->frames[0].surface, 1, 0), 0x03E0);
  DDCOLORKEY key{};
  // A DirectDraw colour key belongs to a surface, so the replacement surface has to be given the
  // converted key as well.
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
  // Green 31 of 5 bits becomes 62 of 6 bits, with the new low bit left 0: 62 << 5 is 0x07C0, not
  // 0x07E0.
  EXPECT_EQ(RepackPixel16(0x03E0, k555, k565), 0x07C0);
  EXPECT_EQ(RepackPixel16(0x7C00, k555, kBgr565), 0x001F);
  EXPECT_EQ(RepackPixel16(0x001F, k555, kBgr565), 0xF800);
  const Masks16 layouts[4] = {k565, k555, kBgr565, kBgr555};
  // Red 5 bits 10110, green 10101(1), blue 01101 in each layout, moved to every other.
  auto make = [](const Masks16& m, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    const int gbits = m.g == 0x07E0 ? 6 : 5;
    const int rshift = m.r == 0x001F ? 0 : (m.r == 0xF800 ? 11 : 10);
    const int bshift = m.b == 0x001F ? 0 : (m.b == 0xF800 ? 11 : 10);
    // Builds a pixel from 5-bit channels. A 6-bit green gets an extra low bit of 1, so 0x15
    // becomes 0x2B, which shows whether that bit was kept or lost.
    return std::uint16_t((r << rshift) | ((gbits == 6 ? (g << 1) | 1 : g) << 5) | (b << bshift));
  };
  for (const Masks16& from : layouts)
    for (const Masks16& to : layouts) {
      const std::uint16_t in = make(from, 0x16, 0x15, 0x0D);
      const std::uint16_t want = make(to, 0x16, 0x15, 0x0D);
      const std::uint16_t got = RepackPixel16(in, from, to);
      // A 6-bit green source keeps its low bit only when the target is 6 bits wide too.
      const bool keeps_low_green = from.g == 0x07E0 && to.g == 0x07E0;
      // Bit 0x20 is the low green bit of a 6-bit layout. From 555 to 565, make gives 0xB56D, but
      // the source had no such bit, so 0xB54D is expected. With a 5-bit target nothing is masked.
      EXPECT_EQ(got, keeps_low_green ? want : std::uint16_t(want & ~(to.g == 0x07E0 ? 0x20 : 0))) << std::hex << in;
    }
}


TEST_F(FrontTest, AfterARestoreFontsAndSpritesDrawAgain) {
  Start();
  ASSERT_TRUE(HardwareMode(640, 480));
  fixtures::FntFile file;
  file.height = 2;
  file.cellWidth = 2;
  file.glyphs['A'] = {2, {0x00, 0xF8, 0x00, 0xF8, 0x00, 0xF8, 0x00, 0xF8}};
  dir_.WriteFile("pic.fnt", fixtures::FntBytes(file));
  dir_.WriteFile("logo.spr", fixtures::SprBytes(SPRITE_KEYED, 0x07E0, {{2, 1, 0, 0, {0x1F, 0x00, 0x1F, 0x00}}}));
  CLib2dFont* font = renderer_->CreateFont();
  CLib2dSprite* sprite = renderer_->CreateSprite();
  // Load takes a writable string, hence the arrays. The sprite is asked for as .tga but is read
  // from the .spr file written above.
  char font_name[] = "pic.fnt", sprite_name[] = "logo.tga";
  ASSERT_EQ(font->Load(font_name, 0, 0, 0, 0, 0, 0, 0), 1);
  ASSERT_EQ(sprite->Load(sprite_name, 0, 0, 1, 1, 0, 0), 1);
  EXPECT_EQ(sprite->state, SPRITE_STATE_LOADED);

  ASSERT_TRUE(HardwareMode(800, 600));
  // Read after the mode change, so the difference below counts RestoreTextures alone.
  const std::uint32_t signal = lib2d::SurfaceRestoreCount();
  EXPECT_EQ(renderer_->RestoreTextures(), 1);
  EXPECT_EQ(lib2d::SurfaceRestoreCount(), signal + 1);
  EXPECT_FALSE(renderer_->TexturesRestored());
  // RestoreTextures by itself does not report completion; TexturesRestored turns true only once
  // the next Clear has run.
  ASSERT_TRUE(renderer_->Clear(1));
  EXPECT_TRUE(renderer_->TexturesRestored());
  std::string text = "A";
  EXPECT_EQ(font->Print(text.data(), 100, 50, 0, 0, 0), 1);
  EXPECT_EQ(sprite->DrawSimple(120, 50, 0, 0xFC000000u, 0), 1);
  // (101, 51) is the lower right pixel of the 2 x 2 glyph printed at (100, 50), and (121, 50) the
  // second pixel of the sprite drawn at (120, 50).
  EXPECT_EQ(Pixel(g_D3D.m_pRender, 101, 51), 0xF800);
  EXPECT_EQ(Pixel(g_D3D.m_pRender, 121, 50), 0x001F);
}

TEST_F(FrontTest, SoftwareSpritesDrawPaletteIndicesIntoTheirTextures) {
  Start();
  const stDisplayMode mode{640, 480, 16};
  // Tries the emulation lists in turn and stops as soon as the layer is in software mode.
  for (stModeList** l = renderer_->GetModeLists(); *l && g_D3D.m_iRenderMode != D3DMODE_SOFTWARE; ++l) {
    if (!(*l)->bHardware) {
      ASSERT_TRUE(renderer_->SetDisplayMode(*l, &mode));
    }
  }
  ASSERT_EQ(g_D3D.m_iRenderMode, D3DMODE_SOFTWARE);
  ASSERT_NE(g_D3D.m_pwLookup, nullptr);
  // The table gives the 16-bit colour of each palette index. White everywhere else leaves 9 as the
  // only usable exact match for red and 4 for blue.
  for (int i = 0; i < 256; ++i) g_D3D.m_pwLookup[i] = 0xFFFF;
  g_D3D.m_pwLookup[0] = 0xF800;  // never chosen
  g_D3D.m_pwLookup[9] = 0xF800;
  g_D3D.m_pwLookup[4] = 0x001F;
  mtr_texture target;
  target.iWidth = 4, target.iHeight = 2, target.iFormat = 4;  // one byte per pixel
  ASSERT_TRUE(g_D3D.AllocTexture(&target, TEX_DRAWABLE));
  dir_.WriteFile("dial.spr", fixtures::SprBytes(SPRITE_KEYED, 0x07E0, {{2, 1, 0, 0, {0x00, 0xF8, 0x1F, 0x00}}}));
  CLib2dSprite* s = renderer_->CreateSprite();
  char name[] = "dial.tga";
  ASSERT_EQ(s->Load(name, 0, 0, 1, 1, 0, 0), 1);
  s->SetTexture(&target);
  // A clip rectangle of four zeros does not clip the sprite away: both of its pixels arrive below.
  s->SetClipRect(0, 0, 0, 0);
  engine_->LoadTextures(1);
  EXPECT_EQ(s->state, SPRITE_STATE_CONVERTED);
  // Set by hand because this test draws without a Clear having started a frame.
  g_D3D.m_bFrameValid = 1;
  EXPECT_EQ(s->DrawSimple(1, 1, 0, 0xFC000000u, 0), 1);
  // The texture is 4 bytes wide, so (1, 1) lies at offset 5 and (2, 1) at offset 6. They hold the
  // indices for red and blue.
  EXPECT_EQ(target.pPixels[1 * 4 + 1], 9);
  EXPECT_EQ(target.pPixels[1 * 4 + 2], 4);
  // The texture is a local, so the sprite has to let go of it before its pixels are freed and it
  // goes out of scope.
  s->SetTexture(nullptr);
  std::free(target.pPixels);
  target.pPixels = nullptr;
}

// ----------------------------------------------------------------------------------------------
// Sprites drawing into textures take the texture surface's layout when textures load.

namespace convert {

const Masks16 k565{0xF800, 0x07E0, 0x001F}, k555{0x7C00, 0x03E0, 0x001F}, kBgr565{0x001F, 0x07E0, 0xF800};

// A system-memory surface of `format`, its rows filled from `pixels` (16-bit values, or
// bytes for an 8-bit format).
IDirectDrawSurface4* Surface(int width, int height, const DDPIXELFORMAT& format, const std::vector<std::uint16_t>& pixels) {
  DDSURFACEDESC2 d{};
  d.dwSize = sizeof d;
  d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
  d.dwWidth = DWORD(width), d.dwHeight = DWORD(height);
  d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
  d.ddpfPixelFormat = format;
  IDirectDrawSurface4* s = nullptr;
  EXPECT_TRUE(g_D3D.CreateSurface(&d, &s, SURFACE_SYSTEM_MEMORY));
  if (!s) return nullptr;
  DDSURFACEDESC2 l{};
  l.dwSize = sizeof l;
  EXPECT_EQ(s->Lock(nullptr, &l, DDLOCK_WAIT, nullptr), DD_OK);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width && std::size_t(y * width + x) < pixels.size(); ++x)
      std::memcpy(static_cast<std::uint8_t*>(l.lpSurface) + y * l.lPitch + x * 2, &pixels[std::size_t(y * width + x)], 2);
  s->Unlock(nullptr);
  return s;
}

DDPIXELFORMAT Format16(const Masks16& m) { return dx::RgbFormat(16, m.r, m.g, m.b); }

DDPIXELFORMAT Format8() {
  DDPIXELFORMAT f{};
  f.dwSize = sizeof f;
  // DirectDraw describes an 8-bit palettised surface with both flags together; the index flag
  // comes in addition to the RGB one.
  f.dwFlags = DDPF_RGB | DDPF_PALETTEINDEXED8;
  f.dwRGBBitCount = 8;
  return f;
}

std::vector<std::uint8_t> Bytes(IDirectDrawSurface4* s, int y, int n) {
  DDSURFACEDESC2 d{};
  d.dwSize = sizeof d;
  EXPECT_EQ(s->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DD_OK);
  const auto* row = static_cast<const std::uint8_t*>(d.lpSurface) + y * d.lPitch;
  // The bytes are copied out while the surface is locked, as the row pointer is no longer valid
  // after Unlock.
  std::vector<std::uint8_t> out(row, row + n);
  s->Unlock(nullptr);
  return out;
}

}  // namespace convert

// Adds sprites that draw into textures. A sprite points to its texture, the texture to its slot
// and the slot to the target surface; the fixture owns all three. Slots and textures are members,
// so they outlive the engine's release in TearDown.
class SpriteConvertTest : public FrontTest {
 protected:
  void SetUp() override {
    FrontTest::SetUp();
    Start();
    ASSERT_TRUE(HardwareMode(640, 480));
  }
  void TearDown() override {
    // The targets are released before the base TearDown, while the engine and its DirectDraw
    // object still exist.
    for (IDirectDrawSurface4* s : targets_) s->Release();
    FrontTest::TearDown();
  }
  // The screen's layout as the sprites were loaded in.
  static void ScreenIs(const Masks16& m) {
    g_D3D.m_ScreenFormat.dwRBitMask = m.r, g_D3D.m_ScreenFormat.dwGBitMask = m.g, g_D3D.m_ScreenFormat.dwBBitMask = m.b;
  }
  // A loaded sprite of one frame holding `pixels` (one row), drawing into a texture whose
  // surface is `target` (none: no texture).
  CLib2dSprite* Sprite(const std::vector<std::uint16_t>& pixels, IDirectDrawSurface4* target) {
    CLib2dSprite* s = renderer_->CreateSprite();
    s->spriteFlags = SPRITE_KEYED;
    s->frameCount = 1;
    s->frames = new stSpriteFrame[1]{};
    s->frames[0].width = int(pixels.size()), s->frames[0].height = 1;
    s->frames[0].surface = convert::Surface(int(pixels.size()), 1, g_D3D.m_ScreenFormat, pixels);
    s->state = SPRITE_STATE_LOADED;
    if (target) {
      // The fixture takes over the target here. Slots and textures are held through unique_ptr so
      // that their addresses stay the same when the vectors grow, since the sprite and the texture
      // keep raw pointers to them.
      targets_.push_back(target);
      slots_.emplace_back(new stTextureSlot{});
      slots_.back()->pSysSurface = target;
      textures_.emplace_back(new mtr_texture);
      textures_.back()->pSlot = slots_.back().get();
      s->SetTexture(textures_.back().get());
    }
    return s;
  }
  static std::uint16_t At(CLib2dSprite* s, int x) { return Pixel(s->frames[0].surface, x, 0); }

  std::vector<IDirectDrawSurface4*> targets_;
  std::vector<std::unique_ptr<stTextureSlot>> slots_;
  std::vector<std::unique_ptr<mtr_texture>> textures_;
};

TEST_F(SpriteConvertTest, LoadTexturesMovesEveryChannelIntoTheTextureLayoutOnce) {
  struct Case {
    const char* name;
    Masks16 screen, surface;
    std::vector<std::uint16_t> in, out;  // out worked out by hand
  };
  // The fourth pixel of each row mixes channels. In 565, 0x0821 is red 1, green 1, blue 1; in 555
  // green drops its low bit, giving 0x0401. The other way, 0x7FFF becomes 0xFFDF because green 31
  // turns into 62.
  const std::vector<Case> cases = {
      {"565 to 555", convert::k565, convert::k555, {0xF800, 0x07E0, 0x001F, 0x0821}, {0x7C00, 0x03E0, 0x001F, 0x0401}},
      {"555 to 565", convert::k555, convert::k565, {0x7C00, 0x03E0, 0x001F, 0x7FFF}, {0xF800, 0x07C0, 0x001F, 0xFFDF}},
      {"565 to BGR 565", convert::k565, convert::kBgr565, {0xF800, 0x07E0, 0x001F, 0x8001}, {0x001F, 0x07E0, 0xF800, 0x0810}},
      {"BGR 565 to 565", convert::kBgr565, convert::k565, {0x001F, 0x07E0, 0xF800, 0x0810}, {0xF800, 0x07E0, 0x001F, 0x8001}},
      {"BGR 565 to 555", convert::kBgr565, convert::k555, {0x001F, 0x07E0, 0xF800, 0xFFFF}, {0x7C00, 0x03E0, 0x001F, 0x7FFF}},
      {"555 to BGR 565", convert::k555, convert::kBgr565, {0x7C00, 0x03E0, 0x001F, 0x0421}, {0x001F, 0x07C0, 0xF800, 0x0841}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenIs(c.screen);
    CLib2dSprite* s = Sprite(c.in, convert::Surface(4, 4, convert::Format16(c.surface), {}));
    CLib2dSprite* free_sprite = Sprite(c.in, nullptr);
    engine_->LoadTextures(1);
    EXPECT_EQ(s->state, SPRITE_STATE_CONVERTED);
    // Converting twice would damage the pixels: 0x7C00 read as 565 again would come out as 0x3E00.
    // The converted state has to prevent that.
    engine_->LoadTextures(1);  // a second load converts nothing again
    for (int x = 0; x < 4; ++x) EXPECT_EQ(At(s, x), c.out[std::size_t(x)]) << x;
    EXPECT_EQ(free_sprite->state, SPRITE_STATE_LOADED) << "no texture: nothing to convert into yet";
    EXPECT_EQ(At(free_sprite, 0), c.in[0]);
    // Both sprites go before the next case changes the screen masks, so its loads handle only its
    // own sprites.
    renderer_->DestroySprite(s);
    renderer_->DestroySprite(free_sprite);
  }
}

TEST_F(SpriteConvertTest, PalettisedTexturesTakeTheNearestIndexAboveZero) {
  IDirectDrawSurface4* target = convert::Surface(4, 4, convert::Format8(), {});
  ASSERT_NE(target, nullptr);
  CLib2dSprite* s = Sprite({0xF800, 0x07E0, 0x0000, 0xFFFF, 0x001F}, target);
  PALETTEENTRY entries[256];
  // The filler grey differs from all five sprite colours, so an index the test did not set up on
  // purpose is not the nearest to any of them.
  for (PALETTEENTRY& e : entries) e = PALETTEENTRY{200, 200, 200, 0};
  entries[0] = PALETTEENTRY{248, 0, 0, 0};  // exact for red, but index 0 is never chosen
  entries[1] = PALETTEENTRY{0, 0, 0, 0};
  entries[2] = PALETTEENTRY{248, 0, 0, 0};
  entries[3] = PALETTEENTRY{0, 252, 0, 0};
  entries[4] = PALETTEENTRY{0, 0, 248, 0};
  entries[5] = PALETTEENTRY{250, 250, 250, 0};
  entries[6] = PALETTEENTRY{250, 250, 250, 0};  // as near as 5: the first wins
  // The slot only borrows this local array. It has to be set before the load that searches it, and
  // is cleared afterwards so that no pointer to the stack remains.
  slots_.back()->pPaletteEntries = entries;
  engine_->LoadTextures(1);
  slots_.back()->pPaletteEntries = nullptr;
  EXPECT_EQ(s->state, SPRITE_STATE_CONVERTED);
  // The pixels are red, green, black, white and blue, in that order, which gives 2, 3, 1, 5, 4.
  EXPECT_EQ(convert::Bytes(s->frames[0].surface, 0, 5), (std::vector<std::uint8_t>{2, 3, 1, 5, 4}))
      << "one index byte per pixel from the start of the row";
}

TEST_F(SpriteConvertTest, NearestIndexStartsFromTheFarthestDistance) {
  Palette8 p;
  p.fill(Rgb8{255, 255, 255});
  // Black to white is the largest squared RGB distance, 3 * 255 * 255 = 195075. Even then the
  // search has to return a usable index, the first one above zero.
  EXPECT_EQ(NearestIndex(Rgb8{0, 0, 0}, p), 1) << "white everywhere is still nearer than 195075";
  p[200] = Rgb8{10, 10, 10};
  EXPECT_EQ(NearestIndex(Rgb8{0, 0, 0}, p), 200);
  // Index 0 is now an exact match, but the answer stays 200, whose squared distance is 300.
  p[0] = Rgb8{0, 0, 0};
  EXPECT_EQ(NearestIndex(Rgb8{0, 0, 0}, p), 200);
}

}  // namespace
