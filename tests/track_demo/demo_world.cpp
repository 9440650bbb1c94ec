/*
 * Writes a generated circuit to disk and flies a camera round it, with optional bikes and effects.
 * WriteData has to run before Start, which loads those files by relative path, and both must be
 * given the same software choice, as it decides which library file exists. The track and
 * everything placed on it share one centre line, measured as distance along the lap; heights come
 * from the collision walk. Render turns a frame number into an eye and a target on that line and
 * passes them to RenderFrom, which draws. Marks and bikes are placed once, during Start.
 */
#include "tests/track_demo/demo_world.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "engine/world/scene/effect_texture.h"
#include "tests/fixtures/checked_materials.h"
#include "tests/fixtures/mtp_writer.h"
#include "tests/fixtures/track_writer.h"
#include "tests/fixtures/world_writer.h"

namespace demo {

namespace {

constexpr float kPi = 3.14159265f;
constexpr float kStraight = 120.0f, kTurnRadius = 50.0f;
constexpr int kTexture = 32;

std::vector<fixtures::CircuitParams::Piece> Pieces() {
  // Half a circle of radius 50, about 157.08 m. Two of these and two equal straights close the
  // loop, so a change to one straight alone would leave it open.
  const float arc = kPi * kTurnRadius;
  return {{kStraight, 0.0f}, {arc, kTurnRadius}, {kStraight, 0.0f}, {arc, kTurnRadius}};
}

// The software rasteriser's palette: the demo's colours at indices 1 to 7.
constexpr std::uint32_t kPaletteColours[] = {0, kRoad, kKerb[0], kKerb[1], kWall[0], kWall[1], kGrass};

// Needs an exact colour match among entries 1 to 6, so kGrass gives 6; any other colour falls back
// to entry 0, black.
int PaletteIndex(std::uint32_t c) {
  for (int i = 1; i < 7; ++i)
    if (kPaletteColours[i] == c) return i;
  return 0;
}

// The bike grid's colours follow the demo's own.
constexpr int kGridPaletteFirst = 7;

// Palette channels hold 6 bits, so each 8-bit channel loses its two lowest bits: kRoad, 0x606060,
// becomes 24, 24, 24. Entries that are not set stay black. The grid colours start at 7, and all of
// them must fit below 256.
std::vector<std::array<std::uint8_t, 3>> Palette() {
  std::vector<std::array<std::uint8_t, 3>> p(256, {0, 0, 0});
  auto put = [&](int i, std::uint32_t c) {
    p[std::size_t(i)] = {std::uint8_t((c >> 18) & 63), std::uint8_t((c >> 10) & 63), std::uint8_t((c >> 2) & 63)};
  };
  for (int i = 1; i < 7; ++i) put(i, kPaletteColours[i]);
  for (int k = 0; k < fixtures::kGridPaletteColours; ++k) put(kGridPaletteFirst + k, fixtures::kGridPalette[k]);
  return p;
}

// The software form: 8-bit palette indices side by side in the library's pixel block.
void SoftwareForm(fixtures::MtpLibrary* lib) {
  lib->block_rows = kTexture;
  // One row per picture, in the order of the surface list in WriteData. The loop indexes this
  // table by picture number, so the library may hold at most six pictures, each with a material of
  // the same index.
  const struct {
    std::uint32_t a, b;
  } colours[] = {{kRoad, kRoad}, {kKerb[0], kKerb[1]}, {kWall[0], kWall[1]}, {kGrass, kGrass}, {kGrass, kGrass}, {kRoad, kRoad}};
  for (std::size_t i = 0; i < lib->pictures.size(); ++i) {
    auto& px = lib->pictures[i].pixels;
    px.clear();
    // Squares of 8 pixels alternate between the two colours: (8, 0) takes b, while (0, 0) and (8,
    // 8) take a. A row with equal colours gives a plain picture.
    for (int y = 0; y < kTexture; ++y)
      for (int x = 0; x < kTexture; ++x) px.push_back(std::uint8_t(PaletteIndex(((x / 8 + y / 8) & 1) ? colours[i].b : colours[i].a)));
    fixtures::MtpTexture& t = lib->materials[i].textures[0];
    t.format = 4;
    // Each picture starts 32 columns after the one before, so picture 2 begins at column 64.
    t.block_x = std::int32_t(i) * kTexture;
    t.block_y = 0;
  }
}

fixtures::Circuit Circuit() {
  fixtures::CircuitParams p;
  p.centre_line = Pieces();
  // The band widths add up to the road's full width below: 8 + 1.5 + 10 + 1.5 + 8 = 29.
  p.bands = {{8.0f, 4}, {1.5f, 3}, {10.0f, 0}, {1.5f, 3}, {8.0f, 4}};
  p.width = 29.0f;
  p.segments = 160;
  p.segments_per_group = 8;
  p.hill_height = 1.0f;
  p.hills = 2;
  p.wall_height = 1.5f;
  fixtures::Circuit c = fixtures::GenerateCircuit(p);
  // Drawn at every detail level once their materials are linked (which sets bit 0), pre-lit
  // white so that the textures show as they are.
  for (auto& o : c.track.objects) o.flags |= 0x7000;
  // Every polygon takes projected shadows.
  for (auto& polygon : c.track.polygons) polygon.flags |= 0x40000;
  for (auto& g : c.track.groups) g.flags |= 1;
  for (auto& colour : c.track.colour) colour = 0xFFFFFF;
  return c;
}

}  // namespace

// Two straights and one full circle: 240 + 314.16, about 554.16 m. It must agree with Pieces,
// since CentreLine wraps distances by it.
float LapLength() { return 2.0f * kStraight + 2.0f * kPi * kTurnRadius; }

void CentreLine(float s, float* x_out, float* z_out, float* heading_out) {
  const float total = LapLength();
  // fmod keeps the sign of s, so a negative distance needs one more lap added: -10 becomes about
  // 544.16. Distances past the end wrap too, which Render relies on when it looks 8 m ahead near
  // the finish.
  float along = std::fmod(s, total);
  if (along < 0.0f) along += total;
  // Filled from the same Pieces as the circuit, so the line matches the track. No height comes out
  // of this; callers ask the ground for it.
  fixtures::CircuitParams p;
  p.centre_line = Pieces();
  const fixtures::CentrePoint c = fixtures::CentreLinePoint(p, along);
  *x_out = float(c.x), *z_out = float(c.z), *heading_out = float(c.heading);
}

// Slots come in pairs 7 m apart, the odd one 3.5 m further on and on the other side. Slot 3 is at
// 24 + 7 + 3.5 = 34.5 m, 1.8 m across. Slot 24 is at 108 m, so 25 bikes still fit on the 120 m
// first straight.
void GridSlot(int i, float* along, float* across) {
  *along = 24.0f + 7.0f * float(i / 2) + 3.5f * float(i % 2);
  *across = i % 2 ? 1.8f : -1.8f;
}

namespace {

// The skid, race-line and flare pictures of the effects.
void WriteEffectPictures(const std::string& root) {
  const std::filesystem::path base(root);
  // Creates the parent folders first, because fopen does not. A file that cannot be opened is
  // skipped without a report, so a failed write shows up later, when the picture is loaded.
  auto write = [&](const std::string& relative, const std::string& bytes) {
    const std::filesystem::path p = base / relative;
    std::error_code made;
    std::filesystem::create_directories(p.parent_path(), made);
    FILE* f = std::fopen(p.string().c_str(), "wb");
    if (!f) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  };
  write("Gfx/Bikes/Grid/Skid.tga", fixtures::SolidTga(32, 32, 0xC0101010u));
  write("Gfx/Bikes/Grid/RaceLine.tga", fixtures::SolidTga(16, 64, 0xA0FFFFFFu));
  const std::uint32_t flare[5] = {0xFFFFFFF0u, 0xA0FFF0C0u, 0xFFFFFFFFu, 0x60C0FFC0u, 0x50C0C0FFu};
  for (int i = 0; i < 5; ++i) {
    char name[40];
    std::snprintf(name, sizeof name, "Gfx/Lens/flare%02d.TGA", i);
    write(name, fixtures::SolidTga(16, 16, flare[i]));
  }
}

// Creates no folders, so it has to run after the writers that make them; a palette that cannot be
// opened is skipped and the others are still written.
void WriteGridPalettes(const std::string& root) {
  const std::string palette = fixtures::WritePal(Palette());
  for (const char* lib : {"Gfx/Bikes/Grid/Bikes", "Gfx/Bikes/Grid/Riders", "Gfx/Sky/Sky"}) {
    FILE* f = std::fopen((std::filesystem::path(root) / (std::string(lib) + ".PAL")).string().c_str(), "wb");
    if (!f) continue;
    std::fwrite(palette.data(), 1, palette.size(), f);
    std::fclose(f);
  }
}

}  // namespace

void WriteData(const std::string& root, bool software, bool objects) {
  if (objects) {
    fixtures::WriteBikeGrid(root, software ? kGridPaletteFirst : -1);
    WriteEffectPictures(root);
  }
  // Every software library reads its shade table from a palette of its own beside it.
  if (objects && software) WriteGridPalettes(root);
  const fixtures::Circuit c = Circuit();
  const std::filesystem::path folder = std::filesystem::path(root) / "Gfx" / "Tracks" / "Demo";
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  auto write = [&](const char* name, const std::string& bytes) {
    FILE* f = std::fopen((folder / name).string().c_str(), "wb");
    if (!f) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  };
  write("Demo.trk", fixtures::WriteTrk(c.track));
  write("Demo.map", fixtures::WriteMap(c.grid));
  fixtures::MtpLibrary lib = fixtures::CircuitSurfaceLibrary(
      {{{kRoad, kRoad}, {kKerb[0], kKerb[1]}, {kWall[0], kWall[1]}, {kGrass, kGrass}, {kGrass, kGrass}, {kRoad, kRoad}}});

  // Must come before the library is serialised, as it replaces the pixels and texture placement in
  // lib. The surface order above has to match the colour table in SoftwareForm.
  if (software) SoftwareForm(&lib);
  write(software ? "Demo.MTP" : "Demo.MTT", fixtures::WriteMtp(lib));
  if (software) write("Demo.PAL", fixtures::WritePal(Palette()));
}

bool DemoWorld::Start(HWND window, const Options& options, std::string* error) {
  options_ = options;
  engine_ = CreateEngine();
  renderer_ = engine_ ? engine_->Init(window, "Software\\Orvath\\Tarvex") : nullptr;
  if (!renderer_) return *error = "no display object", false;
  bool mode = false;
  // Walks the null-terminated list and stops at the first mode that is accepted. With software
  // set, lists whose bHardware is zero are tried; otherwise the non-zero ones are.
  for (stModeList** l = renderer_->GetModeLists(); l && *l && !mode; ++l)
    if (bool((*l)->bHardware) != options.software) {
      const stDisplayMode m{640, 480, 16};
      mode = renderer_->SetDisplayMode(*l, &m);
    }
  if (!mode) return *error = "no 640x480 mode", false;
  world_ = engine_->CreateWorld();
  if (!world_->LoadTrack("Gfx\\Tracks\\Demo\\Demo", nullptr, 0)) return *error = "the track did not load", false;
  // Needs the loaded track, because each bike is stood on the ground found by the collision code.
  LoadBikes();
  // LoadBikes reports nothing itself and stops at the first bike that fails, so the count reveals
  // it. A request for 30 expects 25 here.
  if (options.bikes > 0 && bikes_.size() != std::size_t(std::min(options.bikes, 25)))
    return *error = "the bike grid did not load", false;
  // Comes after the bikes, since a skid mark is laid for each one loaded, and before the views,
  // which take sky_ from it.
  if (options.effects) LoadEffects();
  engine_->LoadTextures(100);
  // Both views share this camera, so a split screen shows the same viewpoint twice, in front of
  // different backgrounds.
  camera_ = world_->CreateCamera();
  const stCameraParams params{options.depth, -0.1f, 1.2f};
  camera_->SetView(&params);
  for (int k = 0; k < options.views; ++k) {
    views_[k] = renderer_->CreateView();
    stViewDesc d;
    views_[k]->GetDesc(&d);
    d.iPriority = k;
    d.pCamera = camera_;
    d.iX = options.views == 2 ? 320 * k : 0;
    d.iWidth = options.views == 2 ? 320 : 640;
    d.iHeight = 480;
    d.iBackground = std::int32_t(kSky[k]);
    d.iFogColour = std::int32_t(kFog);
    d.fFogStart = kFogStart, d.fFogEnd = kFogEnd;
    d.bFog = 1;
    // The generated grid's second lists name only the neighbouring cells' groups: the box
    // walk shows the track as far as the camera sees.
    d.bSingleCell = 0;
    d.iTextureDetail = 2;  // the software rasteriser at full detail
    if (options.effects) {
      d.pSky = sky_;
      d.fSkyMinFov = 1.0f;
      d.bShadows = 1;
      d.fShadowDistance = kShadowDistance;
      d.bRaceLine = 1;
    }
    views_[k]->SetDesc(&d);
  }
  return true;
}

// Releases the engine alone, and copes with a Start that failed before creating one.
DemoWorld::~DemoWorld() {
  if (engine_) engine_->Release();
}

// The height of the track under (x, z), walking from where the point was last.
bool DemoWorld::Ground(coColliInfo* info, bool* placed, float x, float z, float* y) {
  // The first call for a point searches the scene from scratch; later calls move the stored
  // position and continue from there, so each moving point needs its own info and flag.
  stStaticScene* scene = world_->GetFirstGroup()->GetStaticScene();
  if (!*placed) {
    *info = coColliInfo{};
    *placed = _InitCollision(info, scene, x, z);
    if (!*placed) return false;
  }
  info->vPos.x = x, info->vPos.z = z;
  // Clearing the flag makes the next call search from scratch again. The height output is left
  // untouched on failure, so callers can put a fallback in it beforehand.
  if (!_CollisionDetect(info) || info->fHeight == kCollisionNoHeight) {
    *placed = false;
    return false;
  }
  *y = info->vPos.y;
  return true;
}

void DemoWorld::Render(int i) {
  // Frame 100 of 400 is at about 138.54 m. Frame numbers beyond the lap wrap round in CentreLine;
  // lap_frames must not be zero.
  const float s = LapLength() * float(i) / float(options_.lap_frames);
  float heading, eye[3], target[3];
  CentreLine(s, &eye[0], &eye[2], &heading);
  CentreLine(s + 8.0f, &target[0], &target[2], &heading);
  // Undoes the offsets added below, giving the ground heights used last. If a walk fails, the
  // camera keeps its former height instead of dropping to zero.
  float ground = eye_[1] - kEyeHeight, ahead = target_[1] - kEyeHeight * 0.5f;
  Ground(&eye_info_, &eye_placed_, eye[0], eye[2], &ground);
  Ground(&ahead_info_, &ahead_placed_, target[0], target[2], &ahead);
  eye[1] = ground + kEyeHeight;
  target[1] = ahead + kEyeHeight * 0.5f;
  RenderFrom(eye, target);
}

void DemoWorld::RenderFrom(const float* eye, const float* target) {
  // The stored copies are what Eye and Target return, and their heights are also the fallback for
  // the next Render, even after a camera placed by hand.
  for (int a = 0; a < 3; ++a) eye_[a] = eye[a], target_[a] = target[a];
  camera_->SetPosition(eye_[0], eye_[1], eye_[2], 0.0f);
  camera_->SetTarget(target_[0], target_[1], target_[2], 0.0f);
  renderer_->Clear(1);
  engine_->RenderFrame();
}

void DemoWorld::SetShadows(bool on) {
  for (CView* v : views_) {
    if (!v) continue;
    // Reads the whole description and writes it back with one field changed, so the view's other
    // settings survive.
    stViewDesc d;
    v->GetDesc(&d);
    d.bShadows = on ? 1 : 0;
    v->SetDesc(&d);
  }
}

// Uses a walk state of its own, so a query does not disturb the two walks Render carries from
// frame to frame. When it returns false, y keeps the caller's value.
bool DemoWorld::GroundAt(float x, float z, float* y) {
  coColliInfo info{};
  bool placed = false;
  return Ground(&info, &placed, x, z, y);
}

// The grid: bike i in its slot, facing along the lap, on the ground.
void DemoWorld::LoadBikes() {
  const int count = std::min(options_.bikes, 25);
  for (int i = 0; i < count; ++i) {
    fixtures::GridBike b;
    if (!fixtures::LoadGridBike(world_, &b)) return;
    float along, across, x, z, heading, y = 0.0f;
    GridSlot(i, &along, &across);
    CentreLine(along, &x, &z, &heading);
    // The lap direction is (sin h, cos h) in x and z, so right of it is (cos h, -sin h). At
    // heading 0, an offset of 1.8 adds 1.8 to x and leaves z alone.
    x += across * std::cos(heading), z -= across * std::sin(heading);
    GroundAt(x, z, &y);
    fixtures::PlaceGridBike(b, x, y, z, heading);
    bikes_.push_back(b);
  }
}

// Sun, skid marks behind every bike, the race line and the lens flare.
void DemoWorld::LoadEffects() {
  const float colour[3] = {1.0f, 1.0f, 1.0f};
  const float sun[4] = {kSunDirection[0], kSunDirection[1], kSunDirection[2], 0.0f};
  world_->SetSunLight(0, 1.0f, colour, sun);
  if (CEffectTexture* flare = world_->LoadEffectTexture("Gfx\\Lens\\flare.tga", CEffectTexture::kFlare))
    flare->SetFlareParam(kFlareElevation);
  LaySkidMarks();
  LayRaceLine();
  sky_ = world_->LoadObject("SKY", "Gfx\\Sky\\Sky", 0, 1);
  if (sky_) sky_->SetTime(0.0f);
}

// A point `across` metres right of the centre line at distance `along`, just above the ground.
void DemoWorld::LanePoint(float along, float across, float* p) {
  float x, z, h;
  CentreLine(along, &x, &z, &h);
  // The height is preset to 0, so a point off the track ends up at 0.01 rather than undefined.
  p[0] = x + across * std::cos(h), p[2] = z - across * std::sin(h), p[1] = 0.0f;
  GroundAt(p[0], p[2], &p[1]);
  p[1] += 0.01f;
}

// A strip of marks along a lane from `from` to `to`, a quad every `step` metres, each in the
// grid cell it reaches into.
void DemoWorld::LayLane(CSkidMarks* marks, float from, float to, float step, float across, std::int32_t tile) {
  const float up[3] = {0.0f, 1.0f, 0.0f};
  float p[3], e[3];
  LanePoint(from, across, p);
  LanePoint(from + step, across, e);
  // The first quad takes two points and each later one adds a point to the quad before. From 15 to
  // 22.5 in steps of 1, it spans 15 to 16, then the loop adds points 17 to 22: seven quads, ending
  // half a metre short. A null quad ends the strip early, and step must be positive.
  stSkidQuad* q = marks->StartMark(p, e, up, tile);
  for (float d = from + 2.0f * step; q && d <= to; d += step) {
    LanePoint(d, across, p);
    q = marks->ContinueInCell(q, p, up, tile);
  }
}

// Gives a mark set its texture and width; false when either is missing.
bool DemoWorld::Textured(CSkidMarks* set, const char* picture, std::int32_t flags, float width) {
  CEffectTexture* texture = world_->LoadEffectTexture(picture, flags);
  // The picture is requested before the set is checked, so it is loaded even when there is no set
  // to put it on.
  if (!set || !texture) return false;
  set->pTexture = texture->pTexture;
  set->SetWidth(width);
  return true;
}

// A mark behind each bike.
void DemoWorld::LaySkidMarks() {
  CSkidMarks* marks = world_->GetSkidMarks();
  if (!Textured(marks, "Gfx\\Bikes\\Grid\\Skid.tga", 48, 0.25f)) return;
  for (std::size_t i = 0; i < bikes_.size(); ++i) {
    float along, across;
    GridSlot(int(i), &along, &across);
    // The strip runs from 9 m to 1.5 m behind the slot, in the bike's own lane; slot 0, at 24 m,
    // gets 15 to 22.5. The tile number cycles through 0 to 3.
    LayLane(marks, along - 9.0f, along - 1.5f, 1.0f, across, std::int32_t(i % 4));
  }
}

// The race line along the lap, four metres right of the centre.
void DemoWorld::LayRaceLine() {
  CSkidMarks* line = world_->GetRaceLine();
  // With 4 m steps the last point falls at 552 m, so about 2 m of the 554.16 m lap stay unmarked
  // before the start.
  if (Textured(line, "Gfx\\Bikes\\Grid\\RaceLine.tga", 16, 0.5f)) LayLane(line, 0.0f, LapLength(), 4.0f, 4.0f, 0);
}

void DemoWorld::Present() { renderer_->Flip(); }

// Call after a successful Start, as view 0 is used without a check. A failed lock returns a
// full-size image of zeros.
std::vector<std::uint16_t> DemoWorld::Pixels() const {
  std::vector<std::uint16_t> out(640 * 480, 0);
  std::uint16_t* p = nullptr;
  std::int32_t pitch = 0;
  if (!views_[0]->LockBackBuffer(&p, &pitch)) return out;
  // Rows are copied one at a time because the pitch, in bytes, may be larger than the 1280 bytes
  // of visible pixels.
  for (int y = 0; y < 480; ++y)
    std::memcpy(&out[std::size_t(y) * 640], reinterpret_cast<const std::uint8_t*>(p) + std::size_t(y) * pitch, 640 * 2);
  views_[0]->UnlockBackBuffer();
  return out;
}

// Scales each channel so that its maximum becomes exactly 255, rounding down: a red of 16 gives 16
// * 255 / 31 = 131, and 0xF800 gives 255, 0, 0. Comparisons with 8-bit colours need some tolerance
// for the lost bits.
void Channels565(std::uint16_t p, int* r, int* g, int* b) {
  *r = ((p >> 11) & 31) * 255 / 31;
  *g = ((p >> 5) & 63) * 255 / 63;
  *b = (p & 31) * 255 / 31;
}

}  // namespace demo
