// The world's textures on a hardware-class device: effect textures and lens-flare frames,
// environment maps, quad pictures, and a textured race world with its material libraries.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/display/d3d/d3d_textures.h"
#include "engine/display/lib2d/lib2d_sprite.h"
#include "engine/display/records/mtr_records.h"
#include "engine/models/model/mtr_lib.h"
#include "engine/models/model/name_code.h"
#include "engine/world/render_context.h"
#include "engine/world/scene/flare_table.h"
#include "engine/world/scene/model_group.h"
#include "engine/world/scene/trackside.h"
#include "engine/world/scene/world.h"
#include "engine/world/track/static_scene.h"
#include "tests/engine/display/d3d/d3d_fixture.h"
#include "tests/fixtures/rml_writer.h"
#include "tests/fixtures/world_writer.h"

namespace {

// A slot with size 0 is free. Tests compare the count before and after a step, so slots already
// taken by the device do not matter.
int UsedSlots(const CD3DInterface& d) {
  int n = 0;
  for (int i = 0; i < D3D_TEXTURE_SLOTS; ++i) n += d.m_pTextureTable[i].iSize != 0;
  return n;
}


std::vector<fixtures::NamedMaterial> Named(const std::vector<std::string>& names, int animated = -1) {
  return fixtures::MaterialsNamed(names, animated, NameToCode);
}

class WorldDisplayTest : public d3dtest::LayerTest {
 protected:
  // The order matters: the base creates the layer, the video mode brings up the device, and both
  // static display pointers must name this layer before the world loads a texture. A failed
  // assertion here keeps the test body from running.
  void SetUp() override {
    LayerTest::SetUp();
    ASSERT_TRUE(Init());
    ASSERT_TRUE(layer_->SetVideoMode(0, 640, 480, WINDOW_KIND_FULLSCREEN, 1, 16, 0));
    ASSERT_TRUE(layer_->m_Device.bHardware);
    CWorldScene::display = mtr_lib::display = layer_.get();
    world_ = std::make_unique<CWorldScene>(nullptr, &context_, nullptr);
    // The callback returns the address of the fixture's vector, so a test can change the sprites
    // later without registering them again.
    world_->SetSprites([this] { return &sprites_; });
  }
  void TearDown() override {
    // The world goes first, while its display still exists to take the textures back. The static
    // pointers are then restored before the base tears the layer down, or later tests would
    // inherit a dangling one.
    world_.reset();
    CWorldScene::display = mtr_lib::display = &g_D3D;
    LayerTest::TearDown();
  }
  // Texel i of a registered texture: its drawable system surface holds the pixels.
  static std::uint16_t Texel(const mtr_texture* t, int i) {
    // Row by row: in a texture 8 wide, texel 9 is x = 1, y = 1.
    return Pixel(t->pSlot->pSysSurface, i % t->iWidth, i / t->iWidth);
  }
  void WriteFlare(int frames) {
    for (int i = 0; i < frames; ++i) {
      char name[32];
      // Frame numbers are two digits placed before the extension, and loading uses the name
      // without them. The step of 0x10 in blue changes its upper four bits, so frames remain
      // distinct in a 4-bit channel.
      std::snprintf(name, sizeof name, "Gfx/Lens/flare%02d.tga", i);
      data_.WriteFile(name, fixtures::SolidTga(16, 16, 0xFF102030u + std::uint32_t(i) * 0x10u));
    }
  }

  fixtures::TempDir data_;  // the data root
  render_context context_;
  std::vector<CLib2dSprite*> sprites_;
  std::unique_ptr<CWorldScene> world_;
};

TEST_F(WorldDisplayTest, FlareFramesLoadUpToTheFirstMissingOne) {
  WriteFlare(5);
  const int before = UsedSlots(*layer_);
  CEffectTexture* e = world_->LoadEffectTexture("Gfx\\Lens\\flare.tga", 8);
  ASSERT_NE(e, nullptr);
  ASSERT_NE(e->pFlare, nullptr);
  EXPECT_EQ(e->pFlare->iFrames, 5);
  // Each frame takes a texture slot of its own.
  EXPECT_EQ(UsedSlots(*layer_), before + 5);
  for (int i = 0; i < 5; ++i) {
    const mtr_texture* t = e->pFlare->ppFrames[i];
    EXPECT_STREQ(t->szName, "picture");
    EXPECT_EQ(t->iFormat, 10);
    ASSERT_NE(t->pSlot, nullptr);
    EXPECT_TRUE(t->pSlot->dwFlags & TEX_MODULATE_ALPHA);
    EXPECT_FALSE(t->pSlot->dwFlags & TEX_HAS_ALPHA);
    // 0xFF102030 + 0x10 i: f, 1, 2, 3 + i
    EXPECT_EQ(Texel(t, 0), 0xF123 + i) << i;
  }
  // The table's rows as given; the sun's elevation until it is set.
  const stFlareTable& f = *e->pFlare;
  EXPECT_EQ(f.iElements, 21);
  EXPECT_EQ(f.afDistance[2], 4.0e8f);
  EXPECT_EQ(f.afHalfSize[2], 6000.0f);
  EXPECT_EQ(f.afIntensity[2], 150.0f);
  EXPECT_EQ(f.aiFrame[2], 4);
  EXPECT_EQ(f.afSpread[8], -0.4f);
  EXPECT_EQ(f.afSpread[19], 1.0f);
  EXPECT_EQ(f.afDistance[20], -0.4f);
  EXPECT_EQ(f.adwColour[20], 0xFFFFFFu);
  // The first index after the 21 rows; it must still be zero, which shows that filling the table
  // stops at the count.
  EXPECT_EQ(f.afDistance[21], 0.0f);
  EXPECT_EQ(f.fSunElevation, 0.785375f);
  // Returns true because this effect has a flare table. The reference f looks into that table, so
  // it must not be read once the effect is destroyed.
  EXPECT_TRUE(e->SetFlareParam(0.5f));
  EXPECT_EQ(f.fSunElevation, 0.5f);
  world_->DestroyEffectTexture(e);
  // Destroying the effect has to free the slots of all five frames, not just the first.
  EXPECT_EQ(UsedSlots(*layer_), before);
}

TEST_F(WorldDisplayTest, AShortSequenceShowsItsLastFrameForTheMissingOnes) {
  WriteFlare(3);
  CEffectTexture* e = world_->LoadEffectTexture("Gfx\\Lens\\flare.tga", 8);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->pFlare->iFrames, 3);
  // Frames 0 to 2 exist, so a row asking for 4 is held at 2, while row 1 asks for a frame that
  // exists and keeps it.
  EXPECT_EQ(e->pFlare->aiFrame[2], 2);  // row 2 asks for frame 4
  EXPECT_EQ(e->pFlare->aiFrame[1], 1);
  EXPECT_EQ(world_->LoadEffectTexture("Gfx\\Lens\\none.tga", 8), nullptr);  // frame 0 must load
}

TEST_F(WorldDisplayTest, EnvironmentMapsAndTheSpecularStandIn) {
  data_.WriteFile("Gfx/Bikes/Moto/EnvSunny.tga", fixtures::SolidTga(32, 32, 0xFF4080C0u));
  // An odd height and zero alpha under white colour: two special cases in one picture.
  data_.WriteFile("Gfx/Bikes/Moto/EnvCloudyGlass.tga", fixtures::SolidTga(32, 31, 0x00FFFFFFu));
  CEffectTexture* sunny = world_->LoadEffectTexture("Gfx\\Bikes\\Moto\\EnvSunny.tga", 1);
  ASSERT_NE(sunny, nullptr);
  // Each 8-bit channel keeps its upper four bits, alpha first: FF 40 80 C0 becomes F48C.
  EXPECT_EQ(Texel(sunny->pTexture, 0), 0xF48C);
  EXPECT_TRUE(sunny->pTexture->pSlot->dwFlags & TEX_DEPTH_WRITES);
  // A plain texture has no flare table to write to, so the call reports false.
  EXPECT_FALSE(sunny->SetFlareParam(1.0f));
  CEffectTexture* glass = world_->LoadEffectTexture("Gfx\\Bikes\\Moto\\EnvCloudyGlass.tga", 0x21);
  ASSERT_NE(glass, nullptr);
  EXPECT_EQ(glass->pTexture->iHeight, 30);  // rounded down to even
  // The colour was white, yet the texel is 0 and not 0x0FFF: a fully transparent texel loses its
  // colour as well.
  EXPECT_EQ(Texel(glass->pTexture, 0), 0);  // alpha 0
  EXPECT_FALSE(glass->pTexture->pSlot->dwFlags & TEX_DEPTH_WRITES);  // flag 0x20
  EXPECT_EQ(world_->GetEnvironmentTexture(1), sunny);
  // The glass picture loaded above does not stand in for entry 2, which stays null until its own
  // map is loaded.
  EXPECT_EQ(world_->GetEnvironmentTexture(2), nullptr);
  // No file was written for this one. The first request makes an 8 x 8 white texture, and the
  // second must return the same object instead of adding another.
  CEffectTexture* specular = world_->GetEnvironmentTexture(6);
  ASSERT_NE(specular, nullptr);
  EXPECT_STREQ(specular->szName, "SpecularEnviroment");
  EXPECT_EQ(specular->pTexture->iWidth, 8);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(Texel(specular->pTexture, i), 0xFFFF);
  EXPECT_EQ(world_->GetEnvironmentTexture(6), specular);
  EXPECT_EQ(world_->EffectTextures(), specular);  // newest at the head
}

TEST_F(WorldDisplayTest, QuadLibrariesHoldTheirPictureOnce) {
  data_.WriteFile("Gfx/Bikes/Moto/Shadow.tga", fixtures::SolidTga(16, 16, 0x80000000u));
  const int before = UsedSlots(*layer_);
  auto* a = static_cast<CWorldObjectHandle*>(world_->CreateQuadObject(nullptr, "Gfx\\Bikes\\Moto\\Shadow.tga"));
  auto* b = static_cast<CWorldObjectHandle*>(world_->CreateQuadObject(nullptr, "Gfx\\Bikes\\Moto\\Shadow.tga"));
  ASSERT_TRUE(a && b);
  ASSERT_NE(a->pLibrary->pQuadTexture, nullptr);
  // Two objects with the same picture cost one slot, since the picture belongs to the library and
  // not to the object.
  EXPECT_EQ(UsedSlots(*layer_), before + 1);
  // Alpha 0x80 over black keeps only the alpha digit: 0x8000.
  EXPECT_EQ(Texel(a->pLibrary->pQuadTexture, 0), 0x8000);
  // Destroying one object takes the library and its picture with it, even though b was made from
  // the same picture; b is not touched after this.
  world_->DestroyObject(a, 0);
  EXPECT_EQ(UsedSlots(*layer_), before);
  EXPECT_EQ(world_->Libraries(), nullptr);
}

// The fixture world loaded as a race loads it: the textured circuit from ".MTT", the flare,
// environment maps and race line, trackside cones and barriers, bikes with their materials.
TEST_F(WorldDisplayTest, ATexturedWorldLinksTrackAndBikeMaterials) {
  fixtures::WorldDescription d;
  d.circuit.segments = 32;
  // The index is zero-based, so the second name, the kerb, is the animated one.
  d.track_materials = Named({"asphalt", "kerb", "wall"}, 1);
  d.trackside_models = {TracksideModelName(1), TracksideModelName(2)};
  d.trackside_kinds = {1, 2};
  d.trackside_objects = 4;
  d.bike_rml = fixtures::WriteRml(fixtures::QuadRml(77));
  d.bike_materials = Named({"paint", "tyre"});
  // The files must be on disk before LoadTrack, and they also hold the flare frames, environment
  // maps and bike loaded further down.
  fixtures::WriteWorld(data_, d);
  CModelGroup* track = world_->LoadTrack("Gfx\\Tracks\\Ring\\Ring", nullptr, 0);
  ASSERT_NE(track, nullptr);
  EXPECT_TRUE(boxes_.Calls().empty());
  const stStaticScene* s = track->GetStaticScene();
  // A polygon left without a material would mean that its code was not found in the track's
  // material library.
  for (std::uint32_t i = 0; i < s->dwPolygonCount; ++i) ASSERT_NE(s->pPolygons[i].pMaterial, nullptr) << i;
  // Id 3 lies in the middle of the kerb's frames, so the search has to match an animated material
  // by a frame other than its first.
  EXPECT_NE(track->FindNextByTexture(3, 3, 0), 0);  // the kerb's frames are ids 2 to 4
  EXPECT_EQ(track->SetTextureFrameAll(1), 1);
  CEffectTexture* flare = world_->LoadEffectTexture("Gfx\\Lens\\flare.tga", 8);
  ASSERT_NE(flare, nullptr);
  EXPECT_EQ(flare->pFlare->iFrames, 5);
  for (const char* env : {"Gfx\\Bikes\\Moto\\EnvSunny.tga", "Gfx\\Bikes\\Moto\\EnvCloudy.tga",
                          "Gfx\\Bikes\\Moto\\EnvCloudyGlass.tga"})
    EXPECT_NE(world_->LoadEffectTexture(env, 1), nullptr) << env;
  EXPECT_NE(world_->LoadEffectTexture("Gfx\\Bikes\\Effects\\RaceLine.tga", 0x10), nullptr);
  // Takes no arguments: the objects come from the track loaded above, so the track must be loaded
  // first.
  CColObjectGrid* trackside = world_->CreateTracksideObjects();
  ASSERT_NE(trackside, nullptr);
  EXPECT_EQ(trackside->GetCount(), 4);
  EXPECT_EQ(world_->Handles()[0]->Rigid()->geometry, world_->Handles()[1]->Rigid()->geometry);  // cone and barrier

  auto* bike = static_cast<CWorldObjectHandle*>(world_->LoadObject("BIKE", "Gfx\\Bikes\\Moto\\Moto", 0, 0));
  ASSERT_NE(bike, nullptr);
  stObjectLibrary* lib = bike->pLibrary;
  ASSERT_EQ(lib->materials.size(), 2u);
  // Materials keep the order of their names, and each carries the code computed from its name.
  EXPECT_EQ(lib->materials[1]->iWord68, NameToCode("tyre"));
  // A sprite drawing into one of the library's textures loses it with the library.
  CLib2dSprite cockpit, other;
  mtr_texture elsewhere(0);
  // This texture belongs to the bike's library, while the other sprite gets one that the world
  // does not own. Only the first may be cleared.
  cockpit.texture = lib->materials[0]->pTexsets->pFirst;
  other.texture = &elsewhere;
  // Must be set before the bike is destroyed, because the world reaches the sprites through the
  // callback from SetUp.
  sprites_ = {&cockpit, &other};
  // Frees the library's textures, so a sprite still pointing at one would draw from freed memory.
  // Neither bike nor lib may be used from here on.
  world_->DestroyObject(bike, 0);
  EXPECT_EQ(cockpit.texture, nullptr);
  EXPECT_EQ(other.texture, &elsewhere);
  world_->DestroyTracksideObjects(trackside);
}

}  // namespace
