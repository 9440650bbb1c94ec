// The drawn race's files: the race's tables and paths, the generated circuit's graphics, the
// bikes' models, the television cameras with their spline, the effects and the environment.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "race/race_globals.h"
#include "tests/fixtures/anm_writer.h"
#include "tests/fixtures/bike_grid.h"
#include "tests/fixtures/mdl_writer.h"
#include "tests/fixtures/checked_materials.h"
#include "tests/fixtures/mtp_writer.h"
#include "tests/fixtures/race/animations_writer.h"
#include "tests/fixtures/race/bike_graphics_writer.h"
#include "tests/fixtures/race/camera_writer.h"
#include "tests/fixtures/race/effect_models_writer.h"
#include "tests/fixtures/race/effects_writer.h"
#include "tests/fixtures/race/environment_writer.h"
#include "tests/fixtures/race/paths_writer.h"
#include "tests/fixtures/race/race_data_writer.h"
#include "tests/fixtures/race/race_tuning_writer.h"
#include "tests/fixtures/track_writer.h"
#include "tests/fixtures/world_writer.h"
#include "tests/race_demo/race_world.h"

namespace racedemo {

namespace {

constexpr float kCameraEvery = 100.0f;
constexpr double kCameraAside = 25.0;  // metres beside the centre line

void Write(const std::string& relative, const std::string& bytes) {
  const std::filesystem::path p(relative);
  std::error_code made;
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), made);
  if (FILE* f = std::fopen(relative.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

// The race's own tables, as the headless test race writes them.
void WriteTables() {
  const std::string track = "Data/Tracks/Sample";
  Write(track + "/Terrains.dat", fixtures::TerrainsFileBytes(fixtures::SampleWeathers()));
  Write(track + "/Paths.spl", fixtures::PathsFileBytes(fixtures::CircuitPaths(fixtures::SampleCircuit())));
  Write(track + "/Default.set", fixtures::SetupsFileBytes(fixtures::SampleSetups()));
  Write("Data/AI.dat", fixtures::AiFileBytes(fixtures::AllAiSections({1.0f, 1.0f, 30.0f, 60.0f, 0.0f})));
  Write("Data/Bikes.dat", fixtures::BikesFileBytes(fixtures::SampleBikes()));
  Write("Data/Tyres.dat", fixtures::TyresFileBytes(fixtures::SampleTyres()));
  Write("Data/Rules.dat", fixtures::RulesFileBytes());
  Write("Data/Animations.dat", fixtures::AnimationsFileBytes(fixtures::SampleAnimations()));
}

// The circuit drawn: pre-lit white, every detail level, projected shadows on every polygon.
void WriteTrack() {
  fixtures::Circuit c = fixtures::GenerateCircuit(fixtures::SampleCircuit());
  for (auto& o : c.track.objects) o.flags |= 0x7000;
  for (auto& polygon : c.track.polygons) polygon.flags |= 0x40000;
  for (auto& g : c.track.groups) g.flags |= 1;
  for (auto& colour : c.track.colour) colour = 0xFFFFFF;
  const std::string folder = "Gfx/Tracks/Sample/";
  Write(folder + "Sample.trk", fixtures::WriteTrk(c.track));
  Write(folder + "Sample.map", fixtures::WriteMap(c.grid));
  const fixtures::MtpLibrary lib = fixtures::CircuitSurfaceLibrary({{{0x606060, 0x5C5C5C},
                                                                    {0xE02020, 0xF0F0F0},
                                                                    {0x2040D0, 0xE0E040},
                                                                    {0x308030, 0x2C782C},
                                                                    {0xC0B070, 0xB8A868},
                                                                    {0x707070, 0x707070}}});
  Write(folder + "Sample.MTT", fixtures::WriteMtp(lib));
}

// The models of the sample makes in the race's tables.
void WriteBikes(const fixtures::TempDir& dir) {
  fixtures::UseSampleBikeTables();
  fixtures::BikeGraphicsDescription d;
  for (const stBikeModel& b : g_race.asBikeModels) {
    d.bike_models.push_back(b.szModel);
    d.make_names.push_back(b.szName);
  }
  d.cockpit_models = {"cockpit"};
  fixtures::WriteBikeGraphics(dir, d);
  // A solid box in place of the writer's flat quad, so that a frame shows where a bike is: the
  // bike grid's bike with that grid's materials.
  std::map<std::string, std::string> grid;
  for (const fixtures::GridFile& f : fixtures::BikeGridFiles()) grid[f.path] = f.bytes;
  for (const std::string& m : d.bike_models) Write("Gfx/Bikes/Moto/" + m + ".rml", grid["Gfx/Bikes/Grid/BIKE.rml"]);
  Write("Gfx/Bikes/Moto/Moto.mtn", grid["Gfx/Bikes/Grid/Bikes.mtn"]);
  Write("Gfx/Bikes/Moto/Moto.mtt", grid["Gfx/Bikes/Grid/Bikes.MTT"]);
  Write("Gfx/Bikes/Moto/Moto.mtp", grid["Gfx/Bikes/Grid/Bikes.MTP"]);
}

void WriteEffectsAndEnvironment() {
  Write("Gfx/Bikes/Effects/Effects.bhv", fixtures::EffectsFileBytes(fixtures::SampleEffects()));
  Write("Gfx/Bikes/Effects/RaceLine.tga", fixtures::SolidTga(16, 64, 0xA0FFFFFFu));
  Write("Gfx/Bikes/Effects/Skid.tga", fixtures::SolidTga(16, 16, 0x80404040u));
  fixtures::WriteEffectModels(".");
  Write("Gfx/Tracks/Sample/Sample.ifx", fixtures::ColorFileBytes(fixtures::SampleColorSequences()));
  Write("Gfx/Tracks/Sample/Sample.flg", fixtures::EnvironmentFileBytes(fixtures::SampleEnvironment()));
  Write("Gfx/Bikes/Moto/Details.swi", fixtures::SwitchFileBytes(fixtures::SampleSwitches()));
}

}  // namespace

void WriteRaceData(const fixtures::TempDir& dir) {
  WriteTables();
  WriteTrack();
  WriteBikes(dir);
  WriteEffectsAndEnvironment();
  WriteSpline("Gfx/Tracks/Sample/");
}

// The spline library "Sam_cams": the model "SPLINE" and its path of the same name through the
// centre line's points every 10 m; and the "TV" set, one camera 25 m beside the line and 8 m
// up at the middle of each window of about 100 m, so that the camera in use is never far from
// the bike it films.
void WriteSpline(const std::string& folder) {
  const fixtures::CircuitParams circuit = fixtures::SampleCircuit();
  float lap = 0.0f;
  for (const auto& piece : circuit.centre_line) lap += piece.length;
  fixtures::AnmPath path;
  path.name = "SPLINE";
  // Open, ending where it began: 0 and the lap's length are the same place.
  for (float s = 0.0f; s <= lap + 5.0f; s += 10.0f) {
    const fixtures::CentrePoint p = fixtures::CentreLinePoint(circuit, s < lap ? s : lap);
    const fixtures::Vec4f at{{float(p.x), 0.0f, float(p.z), 0.0f}};
    path.keys.push_back({at, at, at});
  }
  // The path is found through an animation that moves the model's object.
  fixtures::AnmObject o;
  o.name = "obj0";
  fixtures::AnmChannel c;
  c.target = "obj0";
  c.code = 4;
  c.keys = {{0, 0, 0, 0}, {1, 0, 0, 0}};
  o.channels = {c};
  fixtures::AnmAnimation a;
  a.name = "SPLINE";
  a.paths = {path};
  a.objects = {o};
  fixtures::AnmLibrary anims;
  anims.animations = {a};
  fixtures::MdlLibrary models;
  models.models = {{"SPLINE", {fixtures::ChainLevel("SPLINE", 2)}}};
  Write(folder + "Sam_cams.mdl", fixtures::WriteMdl(models));
  Write(folder + "Sam_cams.anm", fixtures::WriteAnm(anims));
  Write(folder + "Sam_cams.mtp", fixtures::WriteMtp(fixtures::NamedMaterials({})));
  Write(folder + "Sam_cams.MTT", fixtures::WriteMtp(fixtures::NamedMaterials({})));

  // Windows of equal length, the last one ending at the line.
  const int count = std::max(1, int(std::lround(lap / kCameraEvery)));
  const float every = lap / float(count);
  std::vector<fixtures::CameraSample> cameras;
  for (int n = 0; n < count; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "TV%02d", n);
    const float s = every * float(n);
    fixtures::CameraSample c = fixtures::TvCamera(name, s, 0, n % 3);
    const fixtures::CentrePoint p = fixtures::CentreLinePoint(circuit, s + 0.5f * every);
    c.record.oPosition[0] = float(p.x + kCameraAside * std::cos(p.heading));
    c.record.oPosition[1] = 8.0f;
    c.record.oPosition[2] = float(p.z - kCameraAside * std::sin(p.heading));
    // The aim trails a fast bike by metres: a field of at least 0.8 rad keeps it in view.
    c.record.fMinFocal = 0.8f;
    cameras.push_back(c);
  }
  Write(folder + "Sample_tv.cam", fixtures::CameraFileBytes(cameras));
}

}  // namespace racedemo
