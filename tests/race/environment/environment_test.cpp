// The track environment: its two files, the choice of the weather set and what applying the
// conditions does to a recording engine, views, cameras and bikes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/structfile/struct_file.h"
#include "race/camera/camera_mng.h"
#include "race/environment/flag_mng.h"
#include "race/race_globals.h"
#include "tests/fixtures/message_box_recorder.h"
#include "tests/fixtures/race/environment_writer.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/race/environment/environment_fakes.h"

namespace {

using namespace environment_test;

constexpr float kRadiansPerDegree = 0.017453292f;
const char* kBase = "Gfx\\Tracks\\Ring\\Ring";
const char* kSwitchFile = "Gfx\\Bikes\\Moto\\Details.swi";

// Reads `bytes` as a file with one of the two readers.
template <typename File>
bool ReadAs(bool (*read)(CStructFile&, int, const char*, File*), const std::string& bytes, File* out) {
  // The file is written and opened under the same relative name, which works only while the
  // temporary directory is the current one. The reader is declared after the directory and so is
  // destroyed before it.
  fixtures::TempDir dir;
  dir.WriteFile("t.env", bytes);
  CStructFile reader;
  const int slot = reader.OpenRead("t.env", false);
  const bool ok = read(reader, slot, "t.env", out);
  // The slot is closed whether the read succeeded or was refused, so the many refused files of the
  // tests below don't use up slots.
  reader.Close(slot);
  return ok;
}
bool ReadFlg(const std::string& bytes, stEnvironmentFile* out) { return ReadAs(ReadEnvironmentFile, bytes, out); }
bool ReadSwi(const std::string& bytes, stSwitchFile* out) { return ReadAs(ReadSwitchFile, bytes, out); }

// Written by hand from the file's sections: two sets of one name (the second in a different
// case, leaving most fields out), one texture record, one table with one assignment, the lens.
const char kHandFlg[] =
    "TXT1\n"
    "2\n"
    "strName\tSunny-SW\nbFog\tx\nfFogNear\t-250.5\nstrSkyName\tSkyA\nEndStruct\n"
    "strName\tsunny-sw\ndwBackColor\t4660\nfSunAmbient\t0.5\nEndStruct\n"
    "1\n"
    "iCodeName\t3\nbWeatherDependent\t1\nEndStruct\n"
    "1\n"
    "szTableName\tFar\nafTableSw\t100.0\n\t300.0\nEndStruct\n"
    "1\n"
    "szTableName\tFar\niHierarchyCode\t42\nEndStruct\n"
    "vSunPos\t0.0 100.0 100.0\nfLensAngle\t10.0\nfMaxBackFocal\t30.0\nEndStruct\n";

// Records end up in the reverse of their order in the file: "Sunny-SW", written first, is at index
// 1 and "sunny-sw" at index 0. Fields left out get defaults, which are 1 for fAmbientRefValue,
// fAmbientCoeff and fSunAmbient and 0 or empty for the others checked here.
TEST(EnvironmentFile, HandWrittenTextReadsInReverseWithDefaults) {
  stEnvironmentFile f;
  ASSERT_TRUE(ReadFlg(kHandFlg, &f));
  ASSERT_EQ(f.asWeatherSets.size(), 2u);
  const stWeatherSet& later = f.asWeatherSets[0];
  EXPECT_STREQ(later.strName, "sunny-sw");
  EXPECT_EQ(later.dwBackColor, 4660);
  EXPECT_EQ(later.fSunAmbient, 0.5f);
  EXPECT_EQ(later.fAmbientRefValue, 1.0f);
  EXPECT_EQ(later.fAmbientCoeff, 1.0f);
  EXPECT_EQ(later.bFog, 0);
  EXPECT_STREQ(later.strSkyName, "");
  const stWeatherSet& first = f.asWeatherSets[1];
  EXPECT_EQ(first.bFog, 'x');  // read as a character
  EXPECT_EQ(first.fFogNear, -250.5f);
  EXPECT_STREQ(first.strSkyName, "SkyA");
  EXPECT_EQ(first.dwBackColor, 0);
  EXPECT_EQ(first.fSunAmbient, 1.0f);
  ASSERT_EQ(f.asSwitchTables.size(), 1u);
  EXPECT_EQ(f.asSwitchTables[0].afTableSw[0], 100.0f);
  EXPECT_EQ(f.asSwitchTables[0].afTableSw[1], 300.0f);
  ASSERT_EQ(f.asAssignments.size(), 1u);
  EXPECT_EQ(f.asAssignments[0].iHierarchyCode, 42);
  float lens = 0.0f, backFocal = 0.0f;
  // The sun at (0, 100, 100) stands 45 degrees from the vertical, so the lens angle is 10 + 45 =
  // 55 degrees, or 0.95993 radians. The back focal angle is converted without the sun's share.
  LensAngles(f.sLens, &lens, &backFocal);
  EXPECT_NEAR(backFocal, 0.5235988f, 1e-6f);  // 30 degrees
  EXPECT_NEAR(lens, 0.9599311f, 1e-6f);       // 10 degrees plus 45 from the vertical
}

// A sun position of zero has no direction, so its share must be 0 and the 20 degrees stay as they
// are. In the second call the lens angle is 0, so the result is the sun's share alone: (100, 100,
// 0) gives 45 degrees, or 0.7854.
TEST(EnvironmentFile, LensWithoutSunPositionAddsNothing) {
  float lens = 0.0f, backFocal = 0.0f;
  LensAngles({{0.0f, 0.0f, 0.0f}, 20.0f, 0.0f}, &lens, &backFocal);
  EXPECT_NEAR(lens, 20.0f * kRadiansPerDegree, 1e-6f);
  LensAngles({{100.0f, 100.0f, 0.0f}, 0.0f, 0.0f}, &lens, &backFocal);  // the default sun
  EXPECT_NEAR(lens, 0.7853982f, 1e-6f);
}

TEST(EnvironmentFile, HandWrittenBinaryCountsAndSwitches) {
  // BIN1: 4-byte counts and records in description order; the 4 spare bytes are not in the file.
  std::string b = "BIN1";
  // Both helpers append the value's four bytes as they lie in memory, so the file has the byte
  // order of the machine.
  auto i32 = [&](std::int32_t v) { b.append(reinterpret_cast<const char*>(&v), 4); };
  auto f32 = [&](float v) { b.append(reinterpret_cast<const char*>(&v), 4); };
  i32(1);
  for (int i = 0; i < 12; ++i) f32(static_cast<float>(i + 1));
  i32(3);  // iCurrentBike
  i32(99);  // not used
  // The last value checks the alignment of the whole record: if the unused 99 had not been read
  // past, each later value would move up by one and afSceneSw[3] would be 7, not 8.
  for (float v : {5.0f, 6.0f, 7.0f, 8.0f}) f32(v);
  stSwitchFile s;
  ASSERT_TRUE(ReadSwi(b, &s));
  ASSERT_EQ(s.asBikeSwitches.size(), 1u);
  EXPECT_EQ(s.asBikeSwitches[0].afBikeSw[11], 12.0f);
  EXPECT_EQ(s.asBikeSwitches[0].iCurrentBike, 3);
  EXPECT_EQ(s.sScene.afSceneSw[3], 8.0f);
}

TEST(EnvironmentFile, WritersRoundTripInBothForms) {
  // Format 2 is the text form and 3 the binary one.
  for (int format : {2, 3}) {
    fixtures::CountOptions o;
    o.format = format;
    const fixtures::EnvironmentSample sample = fixtures::SampleEnvironment();
    stEnvironmentFile f;
    ASSERT_TRUE(ReadFlg(fixtures::EnvironmentFileBytes(sample, o), &f)) << format;
    ASSERT_EQ(f.asWeatherSets.size(), sample.sets.size());
    // The last set read is the first one written, because reading reverses the order. memcmp also
    // compares the bytes behind the end of each string and any padding, so the reader has to leave
    // those equal to the sample's as well.
    EXPECT_EQ(std::memcmp(&f.asWeatherSets.back(), &sample.sets.front(), sizeof(stWeatherSet)), 0);
    EXPECT_EQ(f.asSwitchTables.size(), 2u);
    EXPECT_EQ(f.sLens.fMaxBackFocal, 30.0f);
    stSwitchFile s;
    ASSERT_TRUE(ReadSwi(fixtures::SwitchFileBytes(fixtures::SampleSwitches(), o), &s));
    ASSERT_EQ(s.asBikeSwitches.size(), 3u);
    EXPECT_EQ(s.asBikeSwitches[2].afBikeSw[11], 360.0f);
    EXPECT_EQ(s.sScene.afSceneSw[2], 250.0f);
  }
}

// The first count of each file is replaced by one that is too large, absurdly large or negative.
// Both readers must refuse it before they hand over any record, and in both formats.
TEST(EnvironmentFile, LyingOrNegativeCountsAreRefused) {
  fixtures::MessageBoxRecorder boxes;
  for (int format : {2, 3})
    for (int count : {9, 100000, -1}) {
      fixtures::CountOptions o;
      o.format = format;
      o.firstCount = count;
      stEnvironmentFile f;
      // A marker: a refused read must leave the caller's struct untouched, so this one table has
      // to be there afterwards.
      f.asSwitchTables.resize(1);
      EXPECT_FALSE(ReadFlg(fixtures::EnvironmentFileBytes(fixtures::SampleEnvironment(), o), &f)) << count;
      EXPECT_EQ(f.asSwitchTables.size(), 1u);  // left as it was
      stSwitchFile s;
      EXPECT_FALSE(ReadSwi(fixtures::SwitchFileBytes(fixtures::SampleSwitches(), o), &s)) << count;
      EXPECT_TRUE(s.asBikeSwitches.empty());
    }
  ASSERT_FALSE(boxes.Calls().empty());
  EXPECT_EQ(boxes.Calls()[0].caption, "FlagMng");
}

// Tries each proper prefix of both files, from the empty one to the one that lacks a single byte.
// A binary file must be refused at each cut. A text file may be accepted only with n + 1 equal to
// its size; the test allows that cut but doesn't demand it.
TEST(EnvironmentFile, EveryCutIsRefusedOrWhole) {
  fixtures::MessageBoxRecorder boxes;
  for (int format : {2, 3}) {
    fixtures::CountOptions o;
    o.format = format;
    const std::string flg = fixtures::EnvironmentFileBytes(fixtures::SampleEnvironment(), o);
    const std::string swi = fixtures::SwitchFileBytes(fixtures::SampleSwitches(), o);
    for (const std::string* file : {&flg, &swi})
      for (std::size_t n = 0; n < file->size(); ++n) {
        const std::string cut = file->substr(0, n);
        stEnvironmentFile f;
        stSwitchFile s;
        // The address tells which of the two files is being cut, and so which reader must take it.
        const bool ok = file == &flg ? ReadFlg(cut, &f) : ReadSwi(cut, &s);
        // Only the final line end of a text file can go without losing a value.
        if (ok) {
          EXPECT_TRUE(format == 2 && n + 1 == file->size()) << format << " " << n;
        }
      }
  }
}

// Weathers 0 to 3 have names, and the flag picks the "-HW" or "-SW" ending; 4 and -1 lie just
// outside and return false.
TEST(EnvironmentNames, WeatherSetNamesAndSkyLibraries) {
  char name[32];
  ASSERT_TRUE(WeatherSetName(2, true, name));
  EXPECT_STREQ(name, "Wet-HW");
  ASSERT_TRUE(WeatherSetName(3, false, name));
  EXPECT_STREQ(name, "Rainy-SW");
  EXPECT_FALSE(WeatherSetName(4, false, name));
  EXPECT_FALSE(WeatherSetName(-1, true, name));
  char path[260];
  const struct {
    const char* base;
    bool sunny, high;
    const char* library;
  } cases[] = {
      {"Gfx\\Tracks\\suvaro\\suvaro", true, true, "Gfx\\Tracks\\suvaro\\suv_sksh"},
      {"Gfx\\Tracks\\suvaro\\suvaro", false, false, "Gfx\\Tracks\\suvaro\\suv_skrs"},
      {"C:ka", true, false, "C:ka_skss"},
      {"ring", false, true, "rin_skrh"},
  };
  for (const auto& c : cases) {
    // The path keeps the directory and at most three letters of the file name, then adds "_sk",
    // "s" for sunny or "r" otherwise, and "h" for high or "s" otherwise. So "ring", not sunny and
    // high, becomes "rin_skrh". A colon ends the directory part too, and a name of two letters is
    // used whole, as "C:ka" shows.
    SkyLibraryPath(c.base, c.sunny, c.high, path);
    EXPECT_STREQ(path, c.library);
  }
}

TEST(EnvironmentNames, RaceConditionsTakeSessionAndWeather) {
  for (int session = 0; session <= 9; ++session) {
    stConditions c = {};
    // Neither 0 nor 1, so that a call that left the byte alone would fail the check. Sessions 1 to
    // 6 must give 1, and 0 and 7 to 9 must give 0.
    c.bSession = 7;
    SetRaceConditions(session, 3, &c);
    EXPECT_EQ(c.bSession, session >= 1 && session <= 6 ? 1 : 0) << session;
    EXPECT_EQ(c.eWeather, 3);
  }
}

TEST(EnvironmentDeath, FailedCreationIsFatal) {
  // The call runs in a child process, so its exit doesn't end the test run; the text is matched
  // against what the child writes to stderr.
  EXPECT_EXIT(EnsureEnvironment(nullptr), ::testing::ExitedWithCode(1), "could not be created");
}

// --- applying the conditions ------------------------------------------------------------

constexpr int kBikes = 2;

// Connects one FlagMng to two views, two cameras and two bikes, all recording, with nearly every
// condition switched on. A test writes the files, adjusts conditions_ or the engine, calls
// LoadAndApply and then reads the recorders. The files are not written in SetUp, because some
// tests need them changed, refused or absent.
class EnvironmentApply : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRaceLibraryForTest();
    ModelBike::Models().clear();
    // The models are looked up by this number, so without it both bikes would share one pair.
    for (int i = 0; i < kBikes; ++i) bikes_[i].iNumber = i;
    // The bare index expression creates the entry. Codes 11 and 12 are those that the sample file
    // assigns the tables "Far" and "Near" to, and FindObject returns only objects that exist.
    engine_.world.group.byCode[11];
    engine_.world.group.byCode[12];
    // Two objects, so that the search has to be continued after the first hit.
    engine_.world.group.weatherObjects.resize(2);
    env_.ppViews = views_;
    env_.iNumViews = 2;
    env_.psCameras = cameras_;
    env_.iNumCameras = 2;
    env_.psBikes = bikes_;
    env_.iNumBikes = kBikes;
    for (int i = 0; i < 2; ++i) {
      views_[i] = &view_[i];
      cameras_[i].psCamera = &camera_[i];
    }
    conditions_.eWeather = 0;
    conditions_.DepthView = 800;
    conditions_.TextureDetail = 3;
    conditions_.TrackDetail = 2;
    conditions_.BRDetail = 1;
    conditions_.bSky = conditions_.bLensFlare = conditions_.bEnvironmentMap = 1;
    conditions_.bEffects = conditions_.bHardware = conditions_.bSimpleShadows = 1;
    // A value with a bit above the low byte; g_race.bInstruments must still come out as 1.
    conditions_.iInstruments = 0x101;
  }
  void TearDown() override { ModelBike::Models().clear(); }

  void WriteFiles(const fixtures::EnvironmentSample& e = fixtures::SampleEnvironment()) {
    dir_.WriteFile("Gfx/Tracks/Ring/Ring.flg", fixtures::EnvironmentFileBytes(e));
    dir_.WriteFile("Gfx/Bikes/Moto/Details.swi", fixtures::SwitchFileBytes(fixtures::SampleSwitches()));
  }
  void LoadAndApply() {
    // Loading comes first, so SetConditions can apply at once.
    // PendingConditionsWaitForTheSwitchFile covers the opposite order.
    env_.Load(&engine_, kBase, kSwitchFile);
    env_.SetConditions(&conditions_);
  }
  RecordingObject& BikeModel(int i) { return ModelBike::Models()[i].first; }
  RecordingObject& RiderModel(int i) { return ModelBike::Models()[i].second; }

  fixtures::TempDir dir_;
  fixtures::MessageBoxRecorder boxes_;
  RecordingEngine engine_;
  RecordingView view_[2];
  CView* views_[2] = {};
  RecordingCamera camera_[2];
  CameraMng cameras_[2];
  ModelBike bikes_[kBikes];
  // Declared after the engine, views, cameras and bikes it points to, so it is destroyed before
  // them.
  FlagMng env_;
  stConditions conditions_ = {};
};

// Weather 0 with bHardware selects "Sunny-HW", and the checks follow its values to each target.
// The second view and camera are looked at as well, to show that the conditions don't stop at the
// first.
TEST_F(EnvironmentApply, SunnyHardwareDayReachesEveryTarget) {
  WriteFiles();
  LoadAndApply();
  ASSERT_TRUE(env_.bLoaded);
  EXPECT_TRUE(env_.bApplied);
  EXPECT_FALSE(env_.bPending);
  EXPECT_EQ(engine_.options.iTextureBudget, 300);
  EXPECT_EQ(engine_.options.bCellObjects, 1);  // the rest of the options kept
  const stViewDesc& d = view_[1].desc;
  EXPECT_EQ(d.iDetail, 2);
  EXPECT_EQ(d.fShadowDistance, 400.0f);
  EXPECT_EQ(d.iTextureDetail, 3);
  EXPECT_EQ(d.bFog, 1);
  EXPECT_EQ(d.fFogStart, -300.0f);
  EXPECT_EQ(d.fFogEnd, -900.0f);
  EXPECT_EQ(d.fFogDensity, 0.25f);
  EXPECT_EQ(d.iFogColour, 0x8090A0);
  EXPECT_EQ(d.iBackground, 0x204060);  // "Sunny-HW"
  EXPECT_EQ(d.bShadows, 1);
  EXPECT_EQ(d.pSky, &engine_.world.sky);
  // Clearing is off because a sky is set; the test of the sky failures expects 1 when there is
  // none.
  EXPECT_EQ(d.bClear, 0);
  EXPECT_NEAR(d.fSkyMinFov, 30.0f * kRadiansPerDegree, 1e-6f);
  // The sun, normalised by its length + 0.001, and the vertex colours.
  EXPECT_EQ(engine_.world.sunIntensity, 0.75f);
  ASSERT_EQ(engine_.world.sunDirection.size(), 3u);
  // For the sun at (100, 100, 0) the length is about 141.421, so x becomes about 0.7071. The added
  // 0.001 also keeps the divisor above zero for a sun at the origin.
  EXPECT_FLOAT_EQ(engine_.world.sunDirection[0], 100.0f / (std::sqrt(20000.0f) + 0.001f));
  EXPECT_EQ(engine_.world.sunDirection[2], 0.0f);
  EXPECT_EQ(env_.psSun, &engine_.world.sun);
  ASSERT_EQ(engine_.world.group.adjustments.size(), 1u);
  EXPECT_EQ(engine_.world.group.adjustments[0], (std::vector<float>{0.5f, 0.25f, 0.0f}));
  // Sky, flare, environment maps.
  EXPECT_EQ(engine_.world.loads, (std::vector<std::string>{"SunnySkyHW@Gfx\\Tracks\\Ring\\Rin_sksh"}));
  EXPECT_EQ(engine_.world.sky.group, &engine_.world.group);
  // One LoadTextures call goes with a sky that has been loaded; when the sky fails, the list must
  // stay empty.
  EXPECT_EQ(engine_.textureLoads, (std::vector<std::int32_t>{-1}));
  EXPECT_EQ(engine_.world.TextureNames(),
            (std::vector<std::string>{"Gfx\\Lens\\flare.tga", "Gfx\\Bikes\\Moto\\EnvSunny.tga",
                                      "Gfx\\Bikes\\Moto\\EnvSunnyGlass.tga"}));
  EXPECT_EQ(engine_.world.textures[0]->iFlags, 8);
  EXPECT_EQ(engine_.world.textures[1]->iFlags, 1);
  // Weather textures, scene distances, camera depth, library-wide switches.
  for (const RecordingObject& o : engine_.world.group.weatherObjects) EXPECT_EQ(o.frames, (std::vector<std::int32_t>{0}));
  ASSERT_EQ(engine_.world.group.groupInfos.size(), 1u);
  EXPECT_EQ(engine_.world.group.groupInfos[0].bFlags, 4);
  // The request carries the address of the scene distances as an integer, so it is cast back to
  // read the fourth one.
  EXPECT_EQ(reinterpret_cast<const float*>(engine_.world.group.groupInfos[0].iValue)[3], 700.0f);
  EXPECT_EQ(camera_[0].params.fDepth, 800.0f);
  EXPECT_EQ(camera_[1].params.fNear, -0.5f);
  EXPECT_EQ(g_race.bInstruments, 1);
  EXPECT_EQ(g_race.dwEffectSwitches, 0x1Fu);
  // Switch tables by hierarchy code; the bikes' records of level 1 and their maps.
  EXPECT_EQ(engine_.world.group.byCode[11].LodTable()[1], 600.0f);  // "Far"
  EXPECT_EQ(engine_.world.group.byCode[12].LodTable()[0], 50.0f);   // "Near"
  for (int i = 0; i < kBikes; ++i) {
    ASSERT_NE(BikeModel(i).LodTable(), nullptr);
    // BRDetail is 1, so bike and rider both get the distances of record 1, which run from 20 to
    // 240.
    EXPECT_EQ(BikeModel(i).LodTable()[0], 20.0f);
    EXPECT_EQ(RiderModel(i).LodTable()[11], 240.0f);
    EXPECT_EQ(BikeModel(i).effects[0], env_.psEnvMap);
    EXPECT_EQ(BikeModel(i).effects[1], env_.psGlassMap);
    // The rider takes the glass map in slot 0, where the bike has the ordinary environment map.
    EXPECT_EQ(RiderModel(i).effects[0], env_.psGlassMap);
  }
  EXPECT_TRUE(boxes_.Calls().empty());
}

// Set names are matched without regard to case. Of several matches the one written last in the
// file wins, since reading reverses the order and puts it ahead of the others: "Second" is found
// before "First" and before the sample's own set.
TEST_F(EnvironmentApply, WetHardwareMatchesLowerCaseAndLaterSetWins) {
  fixtures::EnvironmentSample e = fixtures::SampleEnvironment();
  e.sets.push_back(fixtures::WeatherSet("wet-hw", "First", 0x111111));
  e.sets.push_back(fixtures::WeatherSet("WET-HW", "Second", 0x222222));
  WriteFiles(e);
  conditions_.eWeather = 2;
  conditions_.bSession = 1;
  LoadAndApply();
  EXPECT_EQ(view_[0].desc.iBackground, 0x222222);
  EXPECT_EQ(engine_.world.loads, (std::vector<std::string>{"Second@Gfx\\Tracks\\Ring\\Rin_skrh"}));
  EXPECT_EQ(engine_.world.TextureNames(), (std::vector<std::string>{"Gfx\\Bikes\\Moto\\EnvCloudy.tga",
                                                                    "Gfx\\Bikes\\Moto\\EnvCloudyGlass.tga"}));
  for (const RecordingObject& o : engine_.world.group.weatherObjects) EXPECT_EQ(o.frames, (std::vector<std::int32_t>{3}));
}

TEST_F(EnvironmentApply, FlareOnlyOnSunnyDaysWithSkyAndFlare) {
  WriteFiles();
  const struct {
    int weather;
    std::uint8_t sky, flare;
    bool loaded;
  } cases[] = {{0, 1, 1, true}, {0, 1, 0, false}, {0, 0, 1, false}, {1, 1, 1, false}, {3, 1, 1, false}};
  for (const auto& c : cases) {
    engine_.world.textures.clear();
    conditions_.eWeather = c.weather;
    conditions_.bSky = c.sky;
    conditions_.bLensFlare = c.flare;
    // Without the environment maps the flare is the only texture that can be loaded, so the count
    // below is 0 or 1.
    conditions_.bEnvironmentMap = 0;
    LoadAndApply();
    // The casts make the two bytes print as digits and not as characters.
    EXPECT_EQ(env_.psFlare != nullptr, c.loaded) << c.weather << int(c.sky) << int(c.flare);
    EXPECT_EQ(engine_.world.textures.size(), c.loaded ? 1u : 0u);
    // Shadows follow the flare byte and not the flare itself: with weather 1 and both bytes set no
    // flare is loaded, yet bShadows is 1.
    EXPECT_EQ(view_[0].desc.bShadows, c.flare);  // the set's shadows need the flare byte
  }
}

// The result depends on the switches before as well as on the weather. Bit 0x02, the marks, is on
// after a dry setting only if it was on already or the spray bit 0x20 was. So 0x21 becomes 0x1F,
// while 0x01 becomes 0x1D; and 0x03 with effects off keeps its marks but loses bit 0, which gives
// 0x1E.
TEST_F(EnvironmentApply, EffectSwitchesFollowTheWeather) {
  WriteFiles();
  const struct {
    int weather;
    std::uint32_t before;
    std::uint8_t effects;
    std::uint32_t after;
  } cases[] = {
      {2, 0x1F, 1, 0x21},  // wet: smoke, dirt, dust and marks off, spray on
      {1, 0x21, 1, 0x1F},  // dry after wet: marks come back with the spray gone
      {0, 0x01, 1, 0x1D},  // dry without marks before: none now
      {3, 0x03, 0, 0x1E},  // effects off clears bit 0
  };
  for (const auto& c : cases) {
    g_race.dwEffectSwitches = c.before;
    conditions_.eWeather = c.weather;
    conditions_.bEffects = c.effects;
    LoadAndApply();
    EXPECT_EQ(g_race.dwEffectSwitches, c.after) << c.weather;
  }
}

// The hardware sky needs both the hardware byte and a texture limit of at least 1024. At 1023 the
// weather set is still the hardware one, but the sky's name and library are those of the software
// set.
TEST_F(EnvironmentApply, SoftwareSkyTakesTheSoftwareSetsName) {
  WriteFiles();
  const struct {
    std::uint8_t hardware;
    int maxTexture;
    const char* load;
  } cases[] = {
      {0, 2048, "SunnySkySW@Gfx\\Tracks\\Ring\\Rin_skss"},
      {1, 1023, "SunnySkySW@Gfx\\Tracks\\Ring\\Rin_skss"},  // the HW set, but a small texture limit
      {1, 1024, "SunnySkyHW@Gfx\\Tracks\\Ring\\Rin_sksh"},
  };
  for (const auto& c : cases) {
    engine_.world.loads.clear();
    conditions_.bHardware = c.hardware;
    engine_.renderer.maxTexture = c.maxTexture;
    LoadAndApply();
    EXPECT_EQ(engine_.world.loads, (std::vector<std::string>{c.load}));
  }
}

TEST_F(EnvironmentApply, SkyFailuresShowTheirBoxesAndLeaveNoSky) {
  fixtures::EnvironmentSample e = fixtures::SampleEnvironment();
  std::strcpy(e.sets[0].strSkyName, "");  // "Sunny-HW"
  WriteFiles(e);
  // An empty name is caught before the engine is asked, so there is a box but no entry in loads.
  LoadAndApply();
  ASSERT_EQ(boxes_.Calls().size(), 1u);
  EXPECT_EQ(boxes_.Calls()[0].text, "Sky name is empty!");
  EXPECT_EQ(boxes_.Calls()[0].caption, "FlagMng");
  EXPECT_TRUE(engine_.world.loads.empty());
  EXPECT_EQ(view_[0].desc.pSky, nullptr);
  EXPECT_EQ(view_[0].desc.bClear, 1);
  boxes_.Clear();
  conditions_.eWeather = 1;
  engine_.world.skyLoads = false;
  // The files are still loaded, so applying again is enough. This time the name is there and the
  // engine refuses the object, which gives the other message.
  env_.SetConditions(&conditions_);
  ASSERT_EQ(boxes_.Calls().size(), 1u);
  EXPECT_EQ(boxes_.Calls()[0].text, "Sky non loaded!");
  EXPECT_TRUE(engine_.textureLoads.empty());
}

TEST_F(EnvironmentApply, ReapplyingReleasesTheEngineObjectsFirst) {
  WriteFiles();
  LoadAndApply();
  // Kept here because the manager's own pointer doesn't survive applying conditions without a sky.
  CEffectTexture* flare = env_.psFlare;
  conditions_.bSky = 0;
  conditions_.bEnvironmentMap = 0;
  env_.SetConditions(&conditions_);
  // The sky goes before the sun. The sun is released too, although the new conditions still want
  // one: each application first gives back all it got from the engine.
  EXPECT_EQ(engine_.world.destroyedObjects, (std::vector<CWorldObject*>{&engine_.world.sky, &engine_.world.sun}));
  // The flare and the two environment maps, in the order in which they were loaded.
  EXPECT_EQ(engine_.world.destroyedTextures.size(), 3u);
  EXPECT_EQ(engine_.world.destroyedTextures[0], flare);
  EXPECT_EQ(env_.psSky, nullptr);
  EXPECT_EQ(BikeModel(0).effects[0], nullptr);
  EXPECT_EQ(BikeModel(0).effects[1], nullptr);
  EXPECT_EQ(RiderModel(0).clears, 1);
  env_.Unload();
  EXPECT_FALSE(env_.bLoaded);
  EXPECT_EQ(env_.psSun, nullptr);
}

// Without a matching set the parts that don't come from it must still be applied: texture budget,
// detail, camera depth and scene distances. Weather 2 has a name but no set here, and weather 7
// has not even a name.
TEST_F(EnvironmentApply, MissingSetAppliesOnlyOptionsAndDistances) {
  fixtures::EnvironmentSample e = fixtures::SampleEnvironment();
  e.sets.resize(2);  // only the sunny sets
  WriteFiles(e);
  for (int weather : {2, 7}) {  // no "Wet-HW"; no weather 7 at all
    conditions_.eWeather = weather;
    // A marker that must survive, since the background colour comes from the weather set.
    view_[0].desc.iBackground = 0x55;
    LoadAndApply();
    EXPECT_EQ(engine_.options.iTextureBudget, 300);
    EXPECT_EQ(view_[0].desc.iDetail, 2);
    EXPECT_EQ(view_[0].desc.iBackground, 0x55);
    EXPECT_EQ(env_.psSun, nullptr);
    EXPECT_TRUE(engine_.world.loads.empty());
    EXPECT_EQ(camera_[0].params.fDepth, 800.0f);
    EXPECT_FALSE(engine_.world.group.groupInfos.empty());
  }
}

TEST_F(EnvironmentApply, PendingConditionsWaitForTheSwitchFile) {
  WriteFiles();
  // Nothing is loaded yet, so the conditions are only stored: the budget stays at 77 and
  // GetConditions returns them byte for byte. The Load below then applies them without a second
  // call.
  env_.SetConditions(&conditions_);
  EXPECT_TRUE(env_.bPending);
  EXPECT_EQ(engine_.options.iTextureBudget, 77);
  stConditions out = {};
  env_.GetConditions(&out);
  EXPECT_EQ(std::memcmp(&out, &conditions_, sizeof out), 0);
  env_.Load(&engine_, kBase, kSwitchFile);
  EXPECT_TRUE(env_.bApplied);
  EXPECT_EQ(engine_.options.iTextureBudget, 300);
}

// The two files are not equally necessary. Without the ".flg" the environment counts as loaded and
// applies what doesn't depend on it; without the switch file it never loads, and the conditions
// stay pending.
TEST_F(EnvironmentApply, IgnoredFilesLeaveTheEnvironmentEmpty) {
  boxes_.Script({IDIGNORE});
  dir_.WriteFile("Gfx/Bikes/Moto/Details.swi", fixtures::SwitchFileBytes(fixtures::SampleSwitches()));
  LoadAndApply();  // no ".flg": nothing of it, the rest applies
  ASSERT_EQ(boxes_.Calls().size(), 1u);
  EXPECT_EQ(boxes_.Calls()[0].caption, "File not found");
  EXPECT_TRUE(env_.sFile.asWeatherSets.empty());
  EXPECT_TRUE(env_.bApplied);
  EXPECT_EQ(env_.psSun, nullptr);
  EXPECT_EQ(engine_.options.iTextureBudget, 300);

  FlagMng second;
  // Two answers, because by now both files are absent and each may bring up a box.
  boxes_.Script({IDIGNORE, IDIGNORE});
  std::remove("Gfx/Bikes/Moto/Details.swi");
  second.SetConditions(&conditions_);
  second.Load(&engine_, kBase, kSwitchFile);  // no switch file: never loaded, nothing applied
  EXPECT_FALSE(second.bLoaded);
  EXPECT_FALSE(second.bApplied);
  EXPECT_TRUE(second.bPending);
}

// A file with a false count has the same effect as an absent one: a refused ".flg" leaves no sets
// and no tables, so object 11 gets no distances, and a refused switch file prevents loading.
TEST_F(EnvironmentApply, RefusedFlgIsEmptyAndRefusedSwitchFileNeverLoads) {
  fixtures::CountOptions lying;
  lying.firstCount = 20;
  dir_.WriteFile("Gfx/Tracks/Ring/Ring.flg", fixtures::EnvironmentFileBytes(fixtures::SampleEnvironment(), lying));
  dir_.WriteFile("Gfx/Bikes/Moto/Details.swi", fixtures::SwitchFileBytes(fixtures::SampleSwitches()));
  LoadAndApply();
  EXPECT_TRUE(env_.sFile.asWeatherSets.empty());
  EXPECT_TRUE(env_.bApplied);
  EXPECT_EQ(engine_.world.group.byCode[11].LodTable(), nullptr);
  FlagMng second;
  dir_.WriteFile("Gfx/Bikes/Moto/Details.swi", fixtures::SwitchFileBytes(fixtures::SampleSwitches(), lying));
  second.Load(&engine_, kBase, kSwitchFile);
  EXPECT_FALSE(second.bLoaded);
  EXPECT_EQ(boxes_.Calls().back().caption, "FlagMng");
}

// The index is checked in both places that use it: applying sends no distances to the models, and
// Update doesn't hold the followed bike at any level.
TEST_F(EnvironmentApply, BikeDetailOutsideTheRecordsCountsAsMissing) {
  WriteFiles();
  conditions_.BRDetail = 3;  // three records: 0 to 2
  LoadAndApply();
  EXPECT_EQ(BikeModel(0).LodTable(), nullptr);
  cameras_[0].psTarget = &bikes_[0];
  env_.Update();
  EXPECT_TRUE(BikeModel(0).lods.empty());
}

// A followed bike and its rider are held at the level in iCurrentBike. When the camera moves on or
// loses its target, the bike left behind gets its distance table again, which is what returns it
// to switching by distance.
TEST_F(EnvironmentApply, FollowedBikeIsHeldAndTheOldOneSwitchesAgain) {
  WriteFiles();
  LoadAndApply();
  cameras_[0].psTarget = &bikes_[0];
  env_.Update();
  EXPECT_EQ(BikeModel(0).lods, (std::vector<std::uint32_t>{1}));  // record 1's iCurrentBike
  EXPECT_EQ(RiderModel(0).lods, (std::vector<std::uint32_t>{1}));
  // Counted on bike 0 but also used for its rider and for bike 1 below, which holds because
  // applying sent each of these models the same number of requests.
  const std::size_t before = BikeModel(0).infos.size();
  env_.Update();  // no change: nothing
  EXPECT_EQ(BikeModel(0).lods.size(), 1u);
  cameras_[0].psTarget = &bikes_[1];
  env_.Update();
  // Exactly one more request, the table being sent again; the second Update, with the target
  // unchanged, must have added none.
  EXPECT_EQ(BikeModel(0).infos.size(), before + 1);
  EXPECT_EQ(BikeModel(0).LodTable()[0], 20.0f);
  EXPECT_EQ(RiderModel(0).infos.size(), before + 1);
  EXPECT_EQ(BikeModel(1).lods, (std::vector<std::uint32_t>{1}));
  cameras_[0].psTarget = nullptr;
  env_.Update();
  EXPECT_EQ(BikeModel(1).infos.size(), before + 1);
}

}  // namespace
