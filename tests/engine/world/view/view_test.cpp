/*
 * Drives views and cameras through a real engine and renderer, then checks what the settings
 * turned into. A test writes a description with SetDesc or camera values with SetView and reads
 * the outcome from GetDesc, the view's viewport, the camera and the global g_D3D. Views come from
 * the renderer, so a display mode has to be chosen before one is created. View and camera point at
 * each other, and several tests destroy one side to see the other side's pointer cleared. g_D3D is
 * shared by the whole process, which lets a test plant marker values there.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/display/d3d/d3d_interface.h"
#include "engine/world/front/front.h"
#include "engine/world/render_context.h"
#include "engine/world/scene/world.h"
#include "engine/world/view/camera_object.h"
#include "engine/world/view/view_object.h"
#include "tests/engine/display/d3d/d3d_fixture.h"

namespace {

// The engine with a 640 x 480 x 16 race mode (windowed, 3D) on the hardware or the software list.
class ViewTest : public d3dtest::LayerTest {
 protected:
  // The base fixture goes first because Init is given its window_. The renderer is obtained from
  // the engine and has no release of its own here.
  void SetUp() override {
    LayerTest::SetUp();
    engine_ = static_cast<CEngineObject*>(CreateEngine());
    renderer_ = static_cast<CRendererObject*>(engine_->Init(window_, "Software\\Orvath\\Tarvex"));
  }
  // The loop ends because a camera's destructor takes the camera off the list headed by cameras_,
  // so the head moves on with each delete. The cameras go while the engine still lives, since a
  // dying camera also clears itself from its view.
  void TearDown() override {
    while (cameras_) delete cameras_;
    engine_->Release();
    LayerTest::TearDown();
  }
  // Walks the null-ended array of mode lists and takes the first one of the wanted kind. False
  // means either that no such list exists or that the mode was refused, so callers must check it
  // before they create a view.
  bool RaceMode(bool hardware) {
    for (stModeList** l = renderer_->GetModeLists(); *l; ++l)
      if (bool((*l)->bHardware) == hardware) {
        const stDisplayMode mode{640, 480, 16};
        return renderer_->SetDisplayMode(*l, &mode);
      }
    return false;
  }
  CViewObject* NewView() { return static_cast<CViewObject*>(renderer_->CreateView()); }
  // The depth is a positive distance, while the near plane is a negative z. A depth of 1000 later
  // shows up as a far plane at -1000. The camera links itself into cameras_ and is freed from
  // there in TearDown unless the test deletes it earlier.
  CCameraObject* NewCamera(float depth) {
    auto* c = new CCameraObject(&cameras_);
    const stCameraParams p{depth, -0.1f, 1.0f};
    c->SetView(&p);
    return c;
  }
  // SetDesc takes a whole description, so tests start from the current one and alter just the
  // fields they are about.
  static stViewDesc DescOf(CView* v) {
    stViewDesc d;
    v->GetDesc(&d);
    return d;
  }
  std::vector<CViewObject*> ListOrder() const {
    std::vector<CViewObject*> out;
    for (CViewObject* v = renderer_->Views(); v; v = v->Next()) out.push_back(v);
    return out;
  }

  CEngineObject* engine_ = nullptr;
  CRendererObject* renderer_ = nullptr;
  CCameraObject* cameras_ = nullptr;
};

TEST_F(ViewTest, NewViewHoldsTheDefaults) {
  ASSERT_TRUE(RaceMode(true));
  CViewObject* v = NewView();
  const stViewDesc d = DescOf(v);
  EXPECT_EQ(d.iPriority, 0);
  EXPECT_EQ(d.pCamera, nullptr);
  EXPECT_EQ(d.iX, 0);
  EXPECT_EQ(d.iY, 0);
  EXPECT_EQ(d.iWidth, 320);
  EXPECT_EQ(d.iHeight, 200);
  EXPECT_EQ(d.pSky, nullptr);
  EXPECT_EQ(d.iBackground, -1);
  EXPECT_EQ(d.bFog, 1);
  EXPECT_EQ(d.iFogColour, 0x7F7F8F);
  EXPECT_EQ(d.fFogStart, -400.0f);
  EXPECT_EQ(d.fFogEnd, -1000.0f);
  EXPECT_EQ(d.fFogDensity, 0.5f);
  EXPECT_EQ(d.iDetail, 2);
  EXPECT_EQ(d.fShadowDistance, 0.0f);
  EXPECT_EQ(d.iTextureDetail, 0);
  EXPECT_EQ(d.bActive, 1);
  // One sum stands for four checks: with flags of 0 or 1 it reaches 4 only if none of them is 0.
  EXPECT_EQ(d.bClear + d.bHighlightOutline + d.bShadows + d.bSpare, 4);
  EXPECT_EQ(d.bOutline + d.bOrthographic + d.bRaceLine, 0);
  // Option A (1 at start) goes to the single-cell byte.
  EXPECT_EQ(d.bSingleCell, 1);
  // Half of 320 is 160, and the centre is the origin plus the half size less one: 0 + 160 - 1 =
  // 159.
  EXPECT_EQ(v->Viewport().half_w, 160);
  EXPECT_EQ(v->Viewport().centre_x, 159);
  // The default fog reached the display layer.
  EXPECT_EQ(g_D3D.m_dwFogColor, 0x7F7F8Fu);
  EXPECT_EQ(g_D3D.m_fFogEnd, -1000.0f);
}

// Two placing rules meet here. A new view goes to the head, ahead of others with the same
// priority, while a view whose priority changes goes behind those that already hold the new value.
TEST_F(ViewTest, ListKeepsAscendingPriorityAndArrivalOrder) {
  ASSERT_TRUE(RaceMode(true));
  CViewObject* a = NewView();
  CViewObject* b = NewView();
  EXPECT_EQ(ListOrder(), (std::vector<CViewObject*>{b, a}));  // newest first
  stViewDesc d = DescOf(b);
  d.iPriority = 1;
  b->SetDesc(&d);
  EXPECT_EQ(ListOrder(), (std::vector<CViewObject*>{a, b}));
  CViewObject* c = NewView();
  // The new view c stands at the head with priority 0 until this change: c, a, b becomes a, b, c.
  d = DescOf(c);
  d.iPriority = 1;
  c->SetDesc(&d);
  EXPECT_EQ(ListOrder(), (std::vector<CViewObject*>{a, b, c}));  // behind the earlier 1
  d = DescOf(a);
  d.iPriority = 2;
  a->SetDesc(&d);
  EXPECT_EQ(ListOrder(), (std::vector<CViewObject*>{b, c, a}));
  renderer_->DestroyView(b);
  // Destroying null must be accepted and leave the order alone.
  renderer_->DestroyView(nullptr);
  EXPECT_EQ(ListOrder(), (std::vector<CViewObject*>{c, a}));
}

TEST_F(ViewTest, RectangleIsEvenAndStaysOnTheScreen) {
  ASSERT_TRUE(RaceMode(true));
  CViewObject* v = NewView();
  // The size is cut to the screen before it is made even. In the fourth case the origin is held to
  // (639, 479), which leaves 640 - 639 = 1 pixel, and rounding that down to an even number gives
  // 0. Rounding first would have left 1.
  struct Case {
    int x, y, w, h;
    int want_x, want_y, want_w, want_h;
  } cases[] = {
      {0, 0, 321, 201, 0, 0, 320, 200},
      {600, 0, 100, 100, 600, 0, 40, 100},
      {0, 470, 640, 100, 0, 470, 640, 10},
      {700, 480, 10, 10, 639, 479, 0, 0},
      {10, 20, 620, 440, 10, 20, 620, 440},
  };
  for (const Case& c : cases) {
    stViewDesc d = DescOf(v);
    d.iX = c.x, d.iY = c.y, d.iWidth = c.w, d.iHeight = c.h;
    v->SetDesc(&d);
    d = DescOf(v);
    EXPECT_EQ(d.iX, c.want_x) << c.x;
    EXPECT_EQ(d.iY, c.want_y) << c.y;
    EXPECT_EQ(d.iWidth, c.want_w) << c.w;
    EXPECT_EQ(d.iHeight, c.want_h) << c.h;
    // The second case gives 40 / 2 + 600 - 1 = 619. With a width of 0 the centre falls one pixel
    // left of the origin.
    EXPECT_EQ(v->Viewport().centre_x, c.want_w / 2 + c.want_x - 1);
    EXPECT_EQ(v->Viewport().centre_y, c.want_h / 2 + c.want_y - 1);
  }
}

TEST_F(ViewTest, FogStaysInsideTheCameraDepth) {
  ASSERT_TRUE(RaceMode(true));
  CViewObject* v = NewView();
  CCameraObject* cam = NewCamera(1000.0f);
  stViewDesc d = DescOf(v);
  d.pCamera = cam;
  // Both distances lie beyond the depth of 1000, so both are held to -1000.
  d.fFogStart = -1500.0f;
  d.fFogEnd = -1200.0f;
  v->SetDesc(&d);
  d = DescOf(v);
  EXPECT_EQ(d.fFogStart, -1000.0f);
  EXPECT_EQ(d.fFogEnd, -1000.0f);
  EXPECT_EQ(cam->View(), v);
  EXPECT_EQ(v->Viewport().cam, &cam->Engine());
  EXPECT_EQ(v->Viewport().frust.far_z, -1000.0f);
  EXPECT_EQ(g_D3D.m_fFogFar, -1000.0f);  // the layer gets minus the depth
  // A shorter depth pulls the fog in through the camera.
  d.fFogEnd = -900.0f, d.fFogStart = -300.0f;
  // The depth is still 1000 here, so -300 and -900 stand as written. The cut to 600 below then
  // moves the end alone, because the start already lies inside.
  v->SetDesc(&d);
  const stCameraParams p{600.0f, -0.5f, 0.8f};
  cam->SetView(&p);
  d = DescOf(v);
  EXPECT_EQ(d.fFogStart, -300.0f);
  EXPECT_EQ(d.fFogEnd, -600.0f);
  EXPECT_EQ(g_D3D.m_fFogFar, -600.0f);
  EXPECT_EQ(v->Viewport().frust.near_z, -0.5f);
  stCameraParams back;
  cam->GetView(&back);
  EXPECT_EQ(back.fDepth, 600.0f);
  EXPECT_EQ(back.fNear, -0.5f);
  EXPECT_EQ(back.fFov, 0.8f);
}

// Depth and near plane repeat what NewCamera set, so the field of view is the one new value and
// the fog must not be sent to the display layer again.
TEST_F(ViewTest, SameDepthAndNearChangeOnlyTheFieldOfView) {
  ASSERT_TRUE(RaceMode(true));
  CViewObject* v = NewView();
  CCameraObject* cam = NewCamera(1000.0f);
  stViewDesc d = DescOf(v);
  d.pCamera = cam;
  v->SetDesc(&d);
  g_D3D.m_fFogFar = 12345.0f;  // a marker that any fog call would overwrite
  g_D3D.m_dwFogColor = 0x123456;
  const stCameraParams p{1000.0f, -0.1f, 0.5f};
  cam->SetView(&p);
  EXPECT_EQ(g_D3D.m_fFogFar, 12345.0f);
  EXPECT_EQ(g_D3D.m_dwFogColor, 0x123456u);
  EXPECT_EQ(cam->Engine().fov, 0.5f);
  EXPECT_EQ(cam->Engine().depth, 1000.0f);  // the field of view keeps the depth
}

TEST_F(ViewTest, CameraRotationModesAndRoll) {
  CCameraObject* cam = NewCamera(1000.0f);
  EXPECT_EQ(cam->IsRotationMode(), 0);
  // The race camera's frame: position, rotation, view read and written back.
  cam->SetPosition(1.0f, 2.0f, 3.0f, 0.0f);
  // Setting a rotation switches the camera from look-at to angles. Reading the view values and
  // writing them back must not switch it again, and setting a target does.
  cam->SetRotation(0.1f, 0.2f, 0.3f, 0.0f);
  stCameraParams p;
  cam->GetView(&p);
  p.fFov = 0.9f;
  cam->SetView(&p);
  EXPECT_EQ(cam->IsRotationMode(), 1);
  EXPECT_EQ(cam->Engine().mode, kCameraEuler);
  // In rotation mode the roll is the third angle, so both ways of reading it must agree.
  cam->SetRoll(0.7f);
  EXPECT_EQ(cam->GetRotationPtr()[2], 0.7f);
  EXPECT_EQ(cam->GetRoll(), 0.7f);
  float pos[4];
  cam->GetPosition(pos);
  EXPECT_EQ(pos[1], 2.0f);
  EXPECT_EQ(cam->GetPositionPtr()[2], 3.0f);
  cam->SetTarget(0.0f, 0.0f, -5.0f, 0.0f);
  EXPECT_EQ(cam->IsRotationMode(), 0);
  EXPECT_EQ(cam->Engine().mode, kCameraLookAt);
  EXPECT_EQ(cam->GetTargetPtr()[2], -5.0f);
  // Looking from (1, 2, 3) at (0, 0, -5): the target lies in front, on view z < 0.
  const float* m = cam->GetMatrix();
  // View z is the point times the matrix's third column, with the translation in element 14. For
  // (0, 0, -5) the terms left are -5 x m[10] and m[14].
  const float z = 0.0f * m[2] + 0.0f * m[6] + -5.0f * m[10] + m[14];
  EXPECT_LT(z, 0.0f);
}

TEST_F(ViewTest, DestroyingACameraLeavesItsViewWithout) {
  ASSERT_TRUE(RaceMode(true));
  CViewObject* v = NewView();
  CCameraObject* a = NewCamera(1000.0f);
  CCameraObject* b = NewCamera(800.0f);
  stViewDesc d = DescOf(v);
  d.pCamera = a;
  v->SetDesc(&d);
  d.pCamera = b;
  // Giving the view another camera must also clear the first camera's pointer back to the view.
  v->SetDesc(&d);
  EXPECT_EQ(a->View(), nullptr);
  EXPECT_EQ(b->View(), v);
  delete b;
  EXPECT_EQ(DescOf(v).pCamera, nullptr);
  EXPECT_EQ(v->Viewport().cam, nullptr);
  EXPECT_EQ(cameras_, a);
  EXPECT_EQ(a->Next(), nullptr);
  // And the other way round: a destroyed view leaves its camera free.
  d.pCamera = a;
  // d.pCamera held the deleted b until it was replaced just above. Writing d back unchanged would
  // have given the view a dead pointer.
  v->SetDesc(&d);
  renderer_->DestroyView(v);
  EXPECT_EQ(a->View(), nullptr);
}

TEST_F(ViewTest, OrthographicViewsHaveNoFog) {
  ASSERT_TRUE(RaceMode(true));
  CViewObject* v = NewView();
  stViewDesc d = DescOf(v);
  d.bOrthographic = 1;
  d.bFog = 1;
  // The orthographic flag wins over the fog flag set in the same call.
  v->SetDesc(&d);
  EXPECT_EQ(DescOf(v).bFog, 0);
}

TEST_F(ViewTest, OutlineModeIsEngineWideAndHighlightStaysTheViews) {
  ASSERT_TRUE(RaceMode(true));
  CViewObject* v = NewView();
  stViewDesc d = DescOf(v);
  d.bOutline = 1;
  // The 0 written here does not last: the flag reads back as 1 below.
  d.bHighlightOutline = 0;
  v->SetDesc(&d);
  EXPECT_EQ(g_iOutlineMode, 1);
  EXPECT_TRUE(g_bOutlineMode);
  EXPECT_EQ(g_D3D.m_iOutline, 1);
  EXPECT_EQ(g_D3D.m_bPickMode, 1);
  EXPECT_EQ(DescOf(v).bHighlightOutline, 1);
  // Besides testing the way back, this turns the process-wide outline state off again for later
  // tests.
  d.bOutline = 0;
  v->SetDesc(&d);
  EXPECT_EQ(g_D3D.m_iOutline, 0);
  EXPECT_EQ(g_D3D.m_bPickMode, 0);
}

TEST_F(ViewTest, ShadowDistanceNeedsTheShadowTexture) {
  for (const bool hardware : {true, false}) {
    ASSERT_TRUE(RaceMode(hardware));
    CViewObject* v = NewView();
    stViewDesc d = DescOf(v);
    d.fShadowDistance = 400.0f;
    // The software device cannot hold the distance, so the 400 reads back as 0 and no surface
    // exists. On hardware the surface appears with the distance and goes when the distance returns
    // to 0.
    v->SetDesc(&d);
    // Only the hardware device draws into textures.
    EXPECT_EQ(DescOf(v).fShadowDistance, hardware ? 400.0f : 0.0f) << hardware;
    EXPECT_EQ(v->RenderTextureShadows(), hardware);
    EXPECT_EQ(g_D3D.m_pRTSurface != nullptr, hardware);
    d.fShadowDistance = 0.0f;
    v->SetDesc(&d);
    EXPECT_FALSE(v->RenderTextureShadows());
    EXPECT_EQ(g_D3D.m_pRTSurface, nullptr);
    // The view must go before the next round changes the display mode.
    renderer_->DestroyView(v);
  }
}

TEST_F(ViewTest, WorldStartsWithTheSunAndTakesItsCamerasAndSkiesAlong) {
  ASSERT_TRUE(RaceMode(true));
  CWorld* world = engine_->CreateWorld();
  ASSERT_NE(world, nullptr);
  EXPECT_EQ(engine_->GetWorld(), world);
  ASSERT_EQ(world->GetObjectCount(), 1);
  auto* sun = static_cast<CWorldObjectHandle*>(world->FindObject(0, 0, 0, nullptr));
  ASSERT_EQ(sun->iKind, kKindSun);
  // The length gets 0.001 added before the division: 0.5 / (1.1180 + 0.001) is about 0.4468, where
  // a plain unit vector would give 0.4472.
  EXPECT_FLOAT_EQ(sun->Sun()->direction.y, 0.5f / (std::sqrt(1.25f) + 0.001f));
  EXPECT_EQ(engine_->Context()->sun_intensity[1], 1.0f);

  CViewObject* v = NewView();
  CCamera* camera = world->CreateCamera();
  stCameraParams p{1000.0f, -0.1f, 1.0f};
  camera->SetView(&p);
  CWorldObject* sky = world->CreateQuadObject(nullptr, "Gfx\\Sky.tga");
  stViewDesc d = DescOf(v);
  d.pCamera = camera;
  d.pSky = sky;
  v->SetDesc(&d);
  // Destroying the sky alone clears it; the world then takes the camera.
  world->DestroyObject(sky, 1);
  EXPECT_EQ(DescOf(v).pSky, nullptr);
  EXPECT_EQ(DescOf(v).pCamera, camera);
  d.pSky = world->CreateQuadObject(nullptr, "Gfx\\Sky.tga");
  v->SetDesc(&d);
  engine_->CreateWorld();  // a new world replaces the old one
  // The camera and the sky went with the replaced world, so from here the checks go through v and
  // engine_ and leave the old pointers alone.
  EXPECT_EQ(DescOf(v).pCamera, nullptr);
  EXPECT_EQ(DescOf(v).pSky, nullptr);
  EXPECT_EQ(v->Viewport().cam, nullptr);
  EXPECT_EQ(engine_->GetWorld()->GetObjectCount(), 1);
  engine_->DestroyWorld();
  EXPECT_EQ(engine_->GetWorld(), nullptr);
}

class ProjectTest : public ViewTest {
 protected:
  // A 640 x 480 view from the origin looking down -z, 90 degrees wide: w = -z.
  CViewObject* ViewDownMinusZ() {
    // EXPECT is needed because gtest's ASSERT macros return without a value and this function
    // returns a pointer.
    EXPECT_TRUE(RaceMode(true));
    CViewObject* v = NewView();
    CCameraObject* cam = new CCameraObject(&cameras_);
    // A quarter turn has a half angle of 45 degrees, whose tangent is 1.
    const stCameraParams p{100.0f, -1.0f, 1.5707964f};
    cam->SetView(&p);
    cam->SetPosition(0.0f, 0.0f, 0.0f, 0.0f);
    cam->SetRotation(0.0f, 0.0f, 0.0f, 0.0f);
    stViewDesc d = DescOf(v);
    d.pCamera = cam;
    d.iWidth = 640, d.iHeight = 480;
    v->SetDesc(&d);
    // With a square aspect x and y reach equally far, so at z -10 the sides stand at 10 in both
    // directions.
    cam->Engine().aspect = 1.0f;
    cam->GetMatrix();
    return v;
  }
};

TEST_F(ProjectTest, EndsMapOntoTheViewport) {
  CViewObject* v = ViewDownMinusZ();
  const float p0[3] = {0.0f, 0.0f, -10.0f}, p1[3] = {5.0f, -2.5f, -10.0f};
  float o0[4], o1[4];
  ASSERT_TRUE(v->ProjectSegment(p0, p1, o0, o1, 0));
  // Centre (319, 239), half sizes less one 319 and 239; w = 10.
  EXPECT_NEAR(o0[0], 319.0f, 1e-3f);
  EXPECT_NEAR(o0[1], 239.0f, 1e-3f);
  EXPECT_NEAR(o0[2], -10.0f, 1e-4f);
  EXPECT_NEAR(o0[3], 0.1f, 1e-5f);
  // x is 5 / 10 = 0.5 of the half width: 319 + 159.5 = 478.5. y is -0.25 and screen rows grow
  // downwards, hence 239 + 59.75 = 298.75.
  EXPECT_NEAR(o1[0], 319.0f + 0.5f * 319.0f, 1e-2f);
  EXPECT_NEAR(o1[1], 239.0f + 0.25f * 239.0f, 1e-2f);
}

TEST_F(ProjectTest, OutsideTheSameSideGivesNothing) {
  CViewObject* v = ViewDownMinusZ();
  // The sevens show that a rejected segment leaves the output untouched.
  float o0[4] = {7.0f, 7.0f, 7.0f, 7.0f}, o1[4];
  struct Case {
    float a[3], b[3];
  } cases[] = {
      {{-20.0f, 0.0f, -10.0f}, {-30.0f, 1.0f, -10.0f}},   // left
      {{0.0f, 20.0f, -10.0f}, {1.0f, 30.0f, -10.0f}},     // above
      {{0.0f, 0.0f, 5.0f}, {0.0f, 0.0f, -0.5f}},          // before the near plane
      {{0.0f, 0.0f, -150.0f}, {1.0f, 0.0f, -200.0f}},     // beyond the far plane
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(v->ProjectSegment(c.a, c.b, o0, o1, 1));
    EXPECT_EQ(o0[0], 7.0f);
  }
}

TEST_F(ProjectTest, ClippingCutsAtTheNearPlane) {
  CViewObject* v = ViewDownMinusZ();
  const float a[3] = {0.0f, 0.0f, 1.0f}, b[3] = {0.0f, 0.0f, -9.0f};
  float o0[4], o1[4];
  // The segment runs from z 1 to z -9 and crosses the near plane at -1. There w is 1, so the last
  // output, 1 / w, is 1 as well. The far end is inside and keeps its depth.
  ASSERT_TRUE(v->ProjectSegment(a, b, o0, o1, 1));
  EXPECT_NEAR(o0[2], -1.0f, 1e-4f);  // cut at the near depth
  EXPECT_NEAR(o0[3], 1.0f, 1e-4f);
  EXPECT_NEAR(o1[2], -9.0f, 1e-4f);
}

TEST_F(ViewTest, ClearFillsEachActiveViewWithItsColour) {
  ASSERT_TRUE(RaceMode(true));
  CViewObject* left = NewView();
  CViewObject* right = NewView();
  stViewDesc d = DescOf(left);
  d.iX = 0, d.iWidth = 320, d.iHeight = 480, d.iBackground = 0xFF0000;
  left->SetDesc(&d);
  d = DescOf(right);
  d.iX = 320, d.iWidth = 320, d.iHeight = 480, d.iBackground = 0x0000FF;
  right->SetDesc(&d);
  ASSERT_TRUE(renderer_->Clear(0));
  // A 16-bit surface may have 5-6-5 or 5-5-5 bits per colour. The red mask tells which, and blue
  // is 0x1F in both.
  const bool r565 = g_D3D.m_ScreenFormat.dwRBitMask == 0xF800u;
  EXPECT_EQ(Pixel(g_D3D.m_pRender, 10, 10), r565 ? 0xF800u : 0x7C00u);
  EXPECT_EQ(Pixel(g_D3D.m_pRender, 630, 470), 0x001Fu);
  renderer_->Flip();
  // An inactive view keeps what was drawn.
  d.bActive = 0, d.iBackground = 0x00FF00;
  right->SetDesc(&d);
  g_D3D.m_FillFx.dwFillColor = 0;
  ASSERT_TRUE(renderer_->Clear(0));
  // This rules out the inactive view's green in either format. It does not say which colour
  // remains after the flip.
  EXPECT_NE(Pixel(g_D3D.m_pRender, 630, 470), r565 ? 0x07E0u : 0x03E0u);
}

TEST_F(ViewTest, StatisticsSumTheViewsAndKeepTheLastViewsStand) {
  ASSERT_TRUE(RaceMode(true));
  CViewObject* a = NewView();
  CViewObject* b = NewView();
  for (int i = 0; i < kRenderStatCount; ++i) {
    a->Counters().aiCounter[i] = i;
    b->Counters().aiCounter[i] = 100;
  }
  const stRenderStats* s = renderer_->GetStatistics();
  for (int i = 0; i < kRenderStatCount; ++i) {
    // Counters 13 to 20 are taken over from the last view and the others are summed: number 5
    // gives 100 + 5 = 105, number 15 gives 15.
    const bool one_view = i >= 13 && i <= 20;
    // List order is b, a: a is the last view.
    EXPECT_EQ(s->aiCounter[i], one_view ? i : 100 + i) << i;
  }
}

TEST_F(ViewTest, BackBufferLockSkipsTheFirstRowOutsideHardware) {
  for (const bool hardware : {true, false}) {
    ASSERT_TRUE(RaceMode(hardware));
    CViewObject* v = NewView();
    DDSURFACEDESC2 sd{};
    // DirectDraw requires the structure's size to be filled in before Lock.
    sd.dwSize = sizeof sd;
    // This lock serves to learn the surface's address and pitch. It is undone at once so that the
    // view can take its own.
    ASSERT_EQ(g_D3D.m_pRender->Lock(nullptr, &sd, DDLOCK_WAIT, nullptr), DD_OK);
    g_D3D.m_pRender->Unlock(nullptr);
    std::uint16_t* pixels = nullptr;
    std::int32_t pitch = 0;
    ASSERT_TRUE(v->LockBackBuffer(&pixels, &pitch));
    EXPECT_EQ(pitch, sd.lPitch);
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(pixels),
              static_cast<std::uint8_t*>(sd.lpSurface) + (hardware ? 0 : sd.lPitch));
    EXPECT_EQ(g_pLockedPixels, pixels);
    EXPECT_TRUE(v->UnlockBackBuffer());
    renderer_->DestroyView(v);
  }
}

TEST_F(ViewTest, DisplayObjectDestroysViewsItStillHolds) {
  ASSERT_TRUE(RaceMode(true));
  NewView();
  NewView();
  CCameraObject* cam = NewCamera(500.0f);
  stViewDesc d = DescOf(renderer_->Views());
  d.pCamera = cam;
  renderer_->Views()->SetDesc(&d);
  // The views are still alive at this point. The camera's cleared pointer proves that they were
  // destroyed with the renderer, and renderer_ must not be used after this.
  engine_->ReleaseRenderer();
  EXPECT_EQ(cam->View(), nullptr);
}

}  // namespace
