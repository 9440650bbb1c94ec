// The camera manager's sets and camera files, the television windows and choice, and its
// network snapshot.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "race/bike/bike.h"
#include "race/camera/camera_mng.h"
#include "race/core/library_state.h"
#include "race/maths/race_random.h"
#include "tests/fixtures/message_box_recorder.h"
#include "tests/fixtures/race/camera_writer.h"
#include "tests/fixtures/race/null_engine.h"
#include "tests/fixtures/temp_dir.h"

namespace {

// The directory lives just as long as this call, so the manager has to have taken what it needs
// from the file by the time LoadSet returns. A null set name passes straight through, and the
// camera set then goes by "DEFAULT".
bool Load(CameraMng& m, const std::string& bytes, const char* set) {
  fixtures::TempDir dir;
  dir.WriteFile("Ring_tv.cam", bytes);
  return m.LoadSet("Ring_tv.cam", set);
}

// There is no check here: the set must exist and i must lie below its iNumCameras. Prepare
// reorders a set, so the same index can give another camera after it.
CRaceCamera* Camera(CameraMng& m, const char* set, int i) { return m.FindSet(set)->ppCameras[i]; }

TEST(CameraFile, HandWrittenTextWithAKeyedCamera) {
  // Fields left out keep the new camera's values; a mode past 20 and a class past 2 too.
  const std::string text =
      "TXT1\n2\n"
      "szName\tNorth\ndwType\t0\noPosition\t1.5 2.5 3.5 0.0\nfStartPos\t120.0\nfStopTime\t1.5\n"
      "iDepthOfView\t2\nePriority\t7\neMode\t25\nbChaseFix\tz\nEndStruct\n"
      "szName\tFly\neMode\t10\nePriority\t2\nEndStruct\n"
      "1\n"
      "fSpeed\t12.0\nfFocal\t0.6\nvPosition\t4.0 5.0 6.0 0.0\nEndStruct\n";
  CameraMng m;
  ASSERT_TRUE(Load(m, text, "TV"));
  ASSERT_EQ(m.FindSet("TV")->iNumCameras, 2);
  const CRaceCamera* north = Camera(m, "TV", 0);
  EXPECT_STREQ(north->szName, "North");
  EXPECT_EQ(north->dwType, 0);
  EXPECT_EQ(north->oPosition[1], 2.5f);
  EXPECT_EQ(north->fStartPos, 120.0f);
  EXPECT_EQ(north->iDepthOfView, 2);
  EXPECT_EQ(north->ePriority, 1);  // 7: the default
  EXPECT_EQ(north->eMode, 0);      // 25: the default
  EXPECT_EQ(north->bChaseFix, 'z');
  // The text gives no focal value, so this is the new camera's own: pi / 3, or 60 degrees. The
  // radius below is a default in the same way.
  EXPECT_EQ(north->fFocal, 1.0471976f);
  EXPECT_EQ(north->fCameraRadius, 3.0f);
  const CRaceCamera* fly = Camera(m, "TV", 1);
  EXPECT_EQ(fly->eMode, 10);
  EXPECT_EQ(fly->ePriority, 2);
  // The line holding "1" after this camera's EndStruct is its key count. "North", whose mode is
  // not 10, has no such line, so a reader that expected one there would take the next camera's
  // name for a number.
  ASSERT_EQ(fly->iNumKeys, 1);
  EXPECT_EQ(fly->ppKeys[0]->fSpeed, 12.0f);
  EXPECT_EQ(fly->ppKeys[0]->vPosition[2], 6.0f);
  EXPECT_TRUE(m.CurrentSetIsKeyed() == false);  // its first camera is not keyed
}

TEST(CameraFile, HandWrittenBinaryTakesFortyEightBytesPerKey) {
  // BIN1: count, the record in description order (strings up to their zero byte; the 3 padding
  // bytes are not described), key count, keys.
  std::string b = "BIN1";
  // Both helpers append the four bytes as they lie in memory, so the fields follow each other
  // without padding and in the machine's own byte order.
  auto i32 = [&](std::int32_t v) { b.append(reinterpret_cast<const char*>(&v), 4); };
  auto f32 = [&](float v) { b.append(reinterpret_cast<const char*>(&v), 4); };
  i32(1);
  // The explicit length keeps the zero byte, which a plain literal would lose in the conversion to
  // std::string. The reader needs it to find where the name ends.
  b += std::string("Keyed\0", 6);                       // szName
  b += std::string(1, '\0');                            // szSplineName: empty
  i32(2);                                               // dwType
  for (int i = 0; i < 8; ++i) f32(0.0f);                // oPosition, oRotation
  for (float v : {0.9f, 0.1f, 1.5f, 0.0f, 0.0f}) f32(v);  // focal, limits, start, stop
  i32(0);
  i32(1);
  i32(10);                                              // eMode
  for (int i = 0; i < 4; ++i) f32(1.0f);                // roll, dolly, speed, radius
  for (int i = 0; i < 4; ++i) f32(0.0f);                // vPosOffset
  b += '\0';                                            // bChaseFix
  i32(2);
  // Float i of key k holds k * 100 + i, so a value tells where it came from. Key 1 starts with
  // 100, which is read as fSpeed, and its twelfth float, 111, ends up in vPosition[3].
  for (int k = 0; k < 2; ++k)
    for (int i = 0; i < 12; ++i) f32(static_cast<float>(k * 100 + i));
  // Adds up to the signature, the count, the record, the key count and the keys. The record is 6 +
  // 1 for the strings, 4 for the type, 32 for position and rotation, 20 + 12 + 16 + 16 for the
  // numbers and 1 for the flag, which makes 108; two keys of 48 make 96.
  ASSERT_EQ(b.size(), 4u + 4u + 108u + 4u + 96u);
  CameraMng m;
  ASSERT_TRUE(Load(m, b, nullptr));
  ASSERT_NE(m.FindSet("DEFAULT"), nullptr);
  const CRaceCamera* c = Camera(m, "DEFAULT", 0);
  EXPECT_EQ(c->fFocal, 0.9f);
  ASSERT_EQ(c->iNumKeys, 2);
  EXPECT_EQ(c->ppKeys[1]->fSpeed, 100.0f);
  EXPECT_EQ(c->ppKeys[1]->vPosition[3], 111.0f);
  EXPECT_EQ(c->ppKeys[1]->afComputed[0], 0.0f);  // not in the file
  EXPECT_TRUE(m.CurrentSetIsKeyed());
}

TEST(CameraFile, SaveSetThenLoadSetRoundTripsKeysIncluded) {
  // Load makes a second directory inside this one's lifetime. Once that is gone, relative names
  // have to lead here again, because the saved file is read back through dir at the end.
  fixtures::TempDir dir;
  CameraMng m;
  ASSERT_TRUE(Load(m, fixtures::CameraFileBytes({fixtures::KeyedCamera("1", 3), fixtures::TvCamera("Far", 300.0f, 2, 0)}),
                   "ARCADE"));
  ASSERT_TRUE(m.SaveSet("saved.cam", "ARCADE"));
  // The refused save names the same file, so the load that follows also shows that an unknown set
  // leaves the good file in place.
  EXPECT_FALSE(m.SaveSet("saved.cam", "NOPE"));
  CameraMng back;
  ASSERT_TRUE(back.LoadSet("saved.cam", "ARCADE"));
  ASSERT_EQ(back.FindSet("ARCADE")->iNumCameras, 2);
  const CRaceCamera* a = Camera(m, "ARCADE", 0);
  const CRaceCamera* b = Camera(back, "ARCADE", 0);
  ASSERT_EQ(b->iNumKeys, 3);
  // Just the part of a key that is stored in files is compared, as the computed values behind it
  // are not saved. Comparing bytes asks for more than closeness: the text must hold enough digits
  // to give back the very same floats.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(std::memcmp(a->ppKeys[k], b->ppKeys[k], kCameraKeyFileBytes), 0);
  const CRaceCamera* far = Camera(back, "ARCADE", 1);
  EXPECT_EQ(far->fStartPos, 300.0f);
  EXPECT_EQ(far->iDepthOfView, 2);
  EXPECT_EQ(far->ePriority, 0);
  EXPECT_EQ(far->iNumKeys, 0);
  EXPECT_EQ(dir.ReadFile("saved.cam").substr(0, 7), "TXT1\n2\n");
}

TEST(CameraFile, BadFilesLeaveTheSetsAsTheyWere) {
  fixtures::MessageBoxRecorder boxes;
  const std::vector<fixtures::CameraSample> cams = {fixtures::TvCamera("A", 0.0f), fixtures::KeyedCamera("K", 2)};
  CameraMng m;
  ASSERT_TRUE(Load(m, fixtures::CameraFileBytes({fixtures::TvCamera("Old", 5.0f)}), "TV"));
  // The bad files describe two cameras and the set in place has one, so a set that was partly
  // replaced would show up in the camera count.
  auto unchanged = [&] { return m.iNumSets == 1 && m.FindSet("TV")->iNumCameras == 1; };
  EXPECT_FALSE(m.LoadSet("missing.cam", "TV"));
  EXPECT_TRUE(unchanged());
  for (int format : {2, 3}) {
    fixtures::CameraFileOptions o;
    o.format = format;
    const std::string whole = fixtures::CameraFileBytes(cams, o);
    // The cuts start with an empty file and end three bytes short of the whole: a file of 10 bytes
    // is tried at lengths 0 to 7.
    for (std::size_t n = 0; n + 2 < whole.size(); ++n) {
      EXPECT_FALSE(Load(m, whole.substr(0, n), "TV")) << format << " " << n;
      EXPECT_TRUE(unchanged());
    }
    // For the two cameras, and for the two keys of "K", 3 is one more than the file holds, 1000000
    // is far more and -1 is below zero.
    for (int lie : {3, 1000000, -1}) {
      o.count = lie;
      EXPECT_FALSE(Load(m, fixtures::CameraFileBytes(cams, o), "TV")) << lie;
      // Cleared before the key count is falsified, so that one wrong count at a time is what makes
      // the load fail.
      o.count.reset();
      o.keyCount = lie;
      EXPECT_FALSE(Load(m, fixtures::CameraFileBytes(cams, o), "TV")) << lie;
      o.keyCount.reset();
      EXPECT_TRUE(unchanged());
    }
  }
  EXPECT_EQ(boxes.Calls().back().caption, "Bad data");
}

TEST(CameraSets, AddingSelectingAndReloading) {
  CameraMng m;
  ASSERT_TRUE(Load(m, fixtures::CameraFileBytes({fixtures::TvCamera("A", 0.0f)}), "TV"));
  EXPECT_EQ(m.psCurrentSet, m.FindSet("TV"));
  // Loading under a name that is already there replaces the contents. Appending would give three
  // cameras, and adding a second set would give iNumSets 2.
  ASSERT_TRUE(Load(m, fixtures::CameraFileBytes({fixtures::TvCamera("B", 1.0f), fixtures::TvCamera("C", 9.0f)}), "TV"));
  EXPECT_EQ(m.iNumSets, 1);
  EXPECT_STREQ(Camera(m, "TV", 0)->szName, "B");
  EXPECT_EQ(m.FindSet("TV")->iNumCameras, 2);
  EXPECT_FALSE(m.AddSet("TV"));
  ASSERT_TRUE(m.AddSet("A set name longer than thirty-one characters"));
  // The name is cut to its first 31 characters, and the added set becomes the current one.
  EXPECT_STREQ(m.psCurrentSet->szName, "A set name longer than thirty-o");
  EXPECT_TRUE(m.SelectSet("TV"));
  EXPECT_FALSE(m.SelectSet("NONE"));
  // The new camera goes into the current set. That is still "TV", as the failed selection just
  // before does not change it.
  CRaceCamera* extra = m.NewCamera();
  ASSERT_NE(extra, nullptr);
  EXPECT_EQ(m.FindSet("TV")->iNumCameras, 3);
  EXPECT_TRUE(m.RemoveCamera(extra));
  // The set no longer holds this pointer, so the second removal has to answer false and must not
  // count the camera down twice.
  EXPECT_FALSE(m.RemoveCamera(extra));
  EXPECT_TRUE(m.RemoveSet("TV"));
  // Removing the current set makes the first remaining one current, so psCurrentSet does not keep
  // pointing at the removed set.
  EXPECT_EQ(m.psCurrentSet, m.ppSets[0]);
  m.RemoveAllSets();
  EXPECT_EQ(m.iNumSets, 0);
  EXPECT_EQ(m.psCurrentSet, nullptr);
  ASSERT_NE(m.NewCamera(), nullptr);  // without a set: "DEFAULT"
  EXPECT_TRUE(m.HasSet("DEFAULT"));
}

TEST(CameraSets, SplineLibraryFromTheTrackModel) {
  char path[260];
  // The directory is kept and the last part is cut to three letters before "_cams.mdl" is added:
  // "suvaro" gives "suv_cams.mdl". A name without a directory works the same way.
  SplineLibraryPath("Gfx\\Tracks\\suvaro\\suvaro", path);
  EXPECT_STREQ(path, "Gfx\\Tracks\\suvaro\\suv_cams.mdl");
  SplineLibraryPath("karrow", path);
  EXPECT_STREQ(path, "kar_cams.mdl");
}

// --- race start and the television director -----------------------------------------------

class Director : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRaceLibraryForTest();
    // Set by hand because no splines are loaded here. Windows wrap at this length, so the expected
    // spans of this fixture depend on it.
    m_.fSplineLength = 1000.0f;
  }
  // Positions are set after Prepare because it sorts the cameras; each one then stands on the z
  // axis at its own start, so its distance to a bike at z is easy to work out. A failed ASSERT in
  // here leaves this helper but not the calling test.
  void Use(const std::vector<fixtures::CameraSample>& cams) {
    ASSERT_TRUE(Load(m_, fixtures::CameraFileBytes(cams), "TV"));
    m_.iMode = 0;
    m_.Prepare();
    for (int i = 0; i < m_.FindSet("TV")->iNumCameras; ++i) {
      CRaceCamera* c = Camera(m_, "TV", i);
      c->vPosition[0] = c->vPosition[1] = 0.0f;
      c->vPosition[2] = c->fStartPos;
    }
  }
  CameraMng m_;
};

// The keyed names are compared as numbers: as text, "12" would come before "3".
TEST_F(Director, PrepareSortsByStartAndKeyedSetsByNumber) {
  Use({fixtures::TvCamera("c", 500.0f), fixtures::TvCamera("a", 100.0f), fixtures::TvCamera("b", 300.0f)});
  EXPECT_STREQ(Camera(m_, "TV", 0)->szName, "a");
  EXPECT_STREQ(Camera(m_, "TV", 2)->szName, "c");
  ASSERT_TRUE(Load(m_, fixtures::CameraFileBytes({fixtures::KeyedCamera("12", 1), fixtures::KeyedCamera("3", 1),
                                                   fixtures::KeyedCamera("x", 1)}),
                   "KEYS"));
  m_.Prepare();
  EXPECT_STREQ(Camera(m_, "KEYS", 0)->szName, "x");  // not a number: 0
  EXPECT_STREQ(Camera(m_, "KEYS", 1)->szName, "3");
  EXPECT_STREQ(Camera(m_, "KEYS", 2)->szName, "12");
  EXPECT_GE(m_.iCandidateCapacity, 3);
}

TEST_F(Director, WindowsSkipCamerasWithinTwoMetresAndWrap) {
  Use({fixtures::TvCamera("a", 100.0f), fixtures::TvCamera("b", 101.5f), fixtures::TvCamera("c", 400.0f, 3),
       fixtures::TvCamera("d", 900.0f)});
  EXPECT_EQ(Camera(m_, "TV", 0)->fSpan, 800.0f);  // past b (1.5 m) and c (level 3) to d
  EXPECT_EQ(Camera(m_, "TV", 1)->fSpan, 798.5f);
  EXPECT_EQ(Camera(m_, "TV", 2)->fSpan, 500.0f);  // level 3 reaches the next level 0
  EXPECT_EQ(Camera(m_, "TV", 3)->fSpan, 200.0f);  // d wraps to a: 100 - 900 + 1000
  const CRaceCamera* d = Camera(m_, "TV", 3);
  // From 900.25 on, through the wrap, to before 100 - 0.01 - 0.25.
  for (float at : {900.3f, 1000.0f, 50.0f, 99.7f}) EXPECT_TRUE(m_.IsInWindow(at, d)) << at;
  // These lie just outside: 900.2 is short of the 900.25 start, and 99.75 is past the end at 100 -
  // 0.01 - 0.25 = 99.74.
  for (float at : {900.2f, 99.75f, 500.0f}) EXPECT_FALSE(m_.IsInWindow(at, d)) << at;
}

struct DepthCamera : fixtures::NullCamera {
  // The director learns the depth of view through this call, so a test can change depth between
  // two choices and see the answer change.
  stCameraParams* GetView(stCameraParams* p) override {
    *p = {depth, -0.5f, 1.0f};
    return p;
  }
  float depth = 1000.0f;
};

TEST_F(Director, DeepCamerasWaitForAShortDepthOfView) {
  DepthCamera engineCamera;
  m_.psCamera = &engineCamera;
  Use({fixtures::TvCamera("deep", 100.0f, 3), fixtures::TvCamera("near", 100.0f, 0)});
  // Both cameras start at 100, so the sort does not tell them apart, and the deep one is found by
  // its level.
  CRaceCamera* deep = Camera(m_, "TV", 0)->iDepthOfView == 3 ? Camera(m_, "TV", 0) : Camera(m_, "TV", 1);
  CRaceCamera* near = deep == Camera(m_, "TV", 0) ? Camera(m_, "TV", 1) : Camera(m_, "TV", 0);
  deep->vPosition[2] = 190.0f;  // much the closer to the bike at 200
  // The deep camera is 10 m from the bike and the near one 100 m. With a depth of 1000 the deep
  // one is passed over all the same.
  EXPECT_EQ(m_.ChooseTvCamera(200.0f, 0.0f, 0.0f, 200.0f), near);
  engineCamera.depth = 2.5f;  // both out of reach: the nearest
  EXPECT_EQ(m_.ChooseTvCamera(200.0f, 0.0f, 0.0f, 200.0f), deep);
  EXPECT_EQ(m_.ChooseTvCamera(100.0f, 0.0f, 0.0f, 200.0f), nullptr);  // no window holds 100
}

TEST_F(Director, WeightClassesDecideAndTheCameraInUseStays) {
  DepthCamera engineCamera;
  m_.psCamera = &engineCamera;
  Use({fixtures::TvCamera("light", 100.0f, 0, 0), fixtures::TvCamera("heavy", 100.0f, 0, 2)});
  // The two cameras share a start, so these indices need the sort to leave equal starts in file
  // order.
  CRaceCamera* light = Camera(m_, "TV", 0);
  CRaceCamera* heavy = Camera(m_, "TV", 1);
  // A fixed seed gives the same draws on each run, so the counts below do not vary.
  CameraRandom().Seed(12345);
  std::map<const CRaceCamera*, int> chosen;
  for (int i = 0; i < 20000; ++i) ++chosen[m_.ChooseTvCamera(200.0f, 0.0f, 0.0f, 200.0f)];
  // With no null choices the two counts add up to 20000, so this holds while the light camera is
  // drawn at most 1818 times. It still has to be drawn at least once: a low weight makes a camera
  // rare but does not rule it out.
  EXPECT_GT(chosen[heavy], 10 * chosen[light]);
  EXPECT_GT(chosen[light], 0);
  EXPECT_EQ(chosen[nullptr], 0);
  // Until now no camera was in use, so each call drew afresh. A current camera whose window still
  // holds the bike is kept without a draw; otherwise a hundred calls would almost surely turn up
  // the heavy one.
  m_.psCurrent = light;
  for (int i = 0; i < 100; ++i) EXPECT_EQ(m_.ChooseTvCamera(200.0f, 0.0f, 0.0f, 200.0f), light);
}

TEST(CameraState, SnapshotRestoresOnlyInTheSameMode) {
  ResetRaceLibraryForTest();
  CameraMng m;
  // A null set name is accepted for this mode: the manager still has a current camera, which
  // carries the mode.
  ASSERT_TRUE(m.SetMode(4, nullptr));
  ASSERT_NE(m.psCurrent, nullptr);
  EXPECT_EQ(m.psCurrent->eMode, 4);
  m.psCurrent->vPosition[1] = 7.0f;
  m.psCurrent->fZoom = 0.3f;
  m.fHoldTimer = 1.25f;
  stCameraState s;
  m.SaveState(&s);
  EXPECT_EQ(s.bHasCamera, 1);
  EXPECT_EQ(s.iMode, 4);
  m.psCurrent->vPosition[1] = 0.0f;
  m.fHoldTimer = 0.0f;
  m.LoadState(s);
  EXPECT_EQ(m.psCurrent->vPosition[1], 7.0f);
  EXPECT_EQ(m.psCurrent->fZoom, 0.3f);
  EXPECT_EQ(m.fHoldTimer, 1.25f);
  ASSERT_TRUE(m.SetMode(5, nullptr));
  m.LoadState(s);  // another mode: the timer only
  EXPECT_EQ(m.psCurrent->vPosition[1], 0.0f);
  // The same mode is accepted with a null name elsewhere, so it is the unknown set that fails
  // here. A refused change leaves the earlier mode in force.
  EXPECT_FALSE(m.SetMode(1, "NO SET"));
  EXPECT_EQ(m.iMode, 5);
}

// --- splines, the director's cuts and the keyed sequence -----------------------------------

struct NamedObject : fixtures::NullWorldObject {
  explicit NamedObject(std::string n) : name(std::move(n)) {}
  // The address of the text is handed back as an integer. It points into this object, so it holds
  // as long as the object lives and its name is not changed.
  std::uintptr_t GetName(std::int32_t) override { return reinterpret_cast<std::uintptr_t>(name.c_str()); }
  std::string name;
};

// Stands in for the engine's world and records what the manager asks of it. Loaded objects belong
// to the objects list, and DestroyObject just notes the mode, so pointers the manager holds stay
// valid until the world itself goes.
struct SplineWorld : fixtures::NullWorld {
  CWorldObject* LoadObject(const char* name, const char* library, std::int32_t, std::uint8_t) override {
    libraries.push_back(library);
    // The comparison is exact, so the manager has to ask for the measuring path in capitals,
    // whatever case the track model uses for it.
    if (!hasSpline && std::string(name) == "SPLINE") return nullptr;
    objects.push_back(std::make_unique<NamedObject>(name));
    return objects.back().get();
  }
  float GetPathLength(const char* path, std::int32_t) override { return std::string(path) == "SPLINE" ? 1000.0f : 50.0f; }
  bool GetPathPoint(const char*, float, float* out, std::int32_t) override {
    out[0] = 7.0f, out[1] = 8.0f, out[2] = 9.0f, out[3] = 0.0f;
    return true;
  }
  // The bike's position is ignored: a test sets distance by hand and has to move the bike to
  // match.
  float GetPathDistance(const char*, std::int32_t, float, float, float, float) override { return distance; }
  void DestroyObject(CWorldObject*, std::int32_t mode) override { destroyModes.push_back(mode); }
  CCamera* CreateCamera() override { return &camera; }
  void DestroyCamera(CCamera*) override { ++destroyedCameras; }
  bool hasSpline = true;
  float distance = 0.0f;
  std::vector<std::string> libraries;
  std::vector<std::unique_ptr<NamedObject>> objects;
  std::vector<std::int32_t> destroyModes;
  int destroyedCameras = 0;
  struct Placed : DepthCamera {
    void SetPosition(float x, float y, float z, float) override { positions.push_back({x, y, z}); }
    std::vector<std::vector<float>> positions;
  } camera;
};

struct ModelList : fixtures::NullEngine {
  // A zero restarts the list at its first name and another value steps on. Past the end it returns
  // null, and goes on doing so until the next restart.
  const char* NextModelName(const char*, std::int32_t continue_) override {
    index = continue_ ? index + 1 : 0;
    return index < names.size() ? names[index].c_str() : nullptr;
  }
  std::vector<std::string> names = {"Cam1", "spline", "Cam2"};
  std::size_t index = 0;
};

class WithWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRaceLibraryForTest();
    m_.SetScene(&world_, nullptr);
  }
  // Declared before the manager and so destroyed after it, which keeps the world alive for as long
  // as the manager may refer to it.
  SplineWorld world_;
  ModelList engine_;
  CameraMng m_;
};

TEST_F(WithWorld, SplinesComeFromTheTrackModelsLibrary) {
  ASSERT_TRUE(m_.LoadSplines(&engine_, "Gfx\\Tracks\\suvaro\\suvaro"));
  EXPECT_EQ(world_.libraries[0], "Gfx\\Tracks\\suvaro\\suv_cams.mdl");
  EXPECT_EQ(m_.fSplineLength, 1000.0f);
  ASSERT_EQ(m_.iNumSplines, 2);  // "spline" is the measuring path, in any case
  EXPECT_NE(m_.FindSpline("CAM2"), nullptr);
  EXPECT_EQ(m_.FindSpline("Cam3"), nullptr);
  fixtures::CameraSample on = fixtures::TvCamera("on", 10.0f), off = fixtures::TvCamera("off", 20.0f);
  // The model calls it "Cam1", so the match must ignore case. The splines have to be loaded before
  // the set, as the cameras already have their spline's start when Load returns.
  std::strcpy(on.record.szSplineName, "cam1");
  std::strcpy(off.record.szSplineName, "Cam9");
  ASSERT_TRUE(Load(m_, fixtures::CameraFileBytes({on, off}), "TV"));
  EXPECT_EQ(Camera(m_, "TV", 0)->oPosition[0], 7.0f);  // the spline's start
  EXPECT_EQ(Camera(m_, "TV", 0)->fSplineLength, 50.0f);
  EXPECT_EQ(Camera(m_, "TV", 1)->oPosition[0], 20.0f);  // no such spline: the file's position
  m_.ReleaseScene();
  // Three objects were loaded, the measuring path and two splines, and each is given back once
  // with mode 1.
  EXPECT_EQ(world_.destroyModes, (std::vector<std::int32_t>{1, 1, 1}));
  EXPECT_EQ(world_.destroyedCameras, 1);
  CameraMng none;
  world_.hasSpline = false;
  none.SetScene(&world_, nullptr);
  EXPECT_FALSE(none.LoadSplines(&engine_, "ring"));
  EXPECT_EQ(none.iNumSplines, 0);
}

TEST_F(WithWorld, DirectorHoldsACutForItsStopTime) {
  ASSERT_TRUE(m_.LoadSplines(&engine_, "ring"));
  // On the 1000 m path "a" covers about 0 to 500 and "b" about 500 to 1000, so distances of 100
  // and 600 fall clearly into one window each.
  fixtures::CameraSample a = fixtures::TvCamera("a", 0.0f), b = fixtures::TvCamera("b", 500.0f);
  a.record.fStopTime = 0.0f;
  b.record.fStopTime = 1.0f;
  ASSERT_TRUE(Load(m_, fixtures::CameraFileBytes({a, b}), "TV"));
  ASSERT_TRUE(m_.SetMode(0, "TV"));
  m_.Prepare();
  CBike bike;
  bike.sBody.vPosition = {0.0f, 0.0f, 0.0f};
  m_.SetTarget(&bike, true);
  EXPECT_NE(bike.dwFlags & 0x10000u, 0u);
  for (int i = 0; i < 2; ++i) Camera(m_, "TV", i)->vPosition[2] = Camera(m_, "TV", i)->fStartPos;
  EXPECT_STREQ(m_.psCurrent->szName, "a");  // the restart's pick: the set's first camera
  world_.distance = 100.0f;
  EXPECT_FALSE(m_.Update(0.1f));  // "a" holds the window: no cut
  world_.distance = 600.0f;
  bike.sBody.vPosition = {0.0f, 0.0f, 600.0f};
  EXPECT_TRUE(m_.Update(0.1f));  // a cut to "b", held for a second
  EXPECT_STREQ(m_.psCurrent->szName, "b");
  // The timer starts at b's full stop time; the 0.1 s of the frame that made the cut is not taken
  // off.
  EXPECT_EQ(m_.fHoldTimer, 1.0f);
  world_.distance = 100.0f;
  bike.sBody.vPosition = {0.0f, 0.0f, 100.0f};
  // The bike is back in a's window, but the hold comes first: 1.0 goes to 0.75, 0.5, 0.25 and 0
  // over these four frames, and the fifth one cuts. Quarters are exact in binary, so no rounding
  // shifts the count.
  for (int f = 0; f < 4; ++f) EXPECT_FALSE(m_.Update(0.25f)) << f;
  EXPECT_STREQ(m_.psCurrent->szName, "b");
  EXPECT_TRUE(m_.Update(0.25f));
  EXPECT_STREQ(m_.psCurrent->szName, "a");
  CBike other;
  // Following another bike clears the bit that marked the old one, which was set when it became
  // the target.
  m_.SetTarget(&other, false);
  EXPECT_EQ(bike.dwFlags & 0x10000u, 0u);
}

TEST_F(WithWorld, KeyedSequenceWalksItsCamerasAndModeTenMovesNothing) {
  ASSERT_TRUE(Load(m_, fixtures::CameraFileBytes({fixtures::KeyedCamera("1", 1), fixtures::KeyedCamera("2", 1)}), "INTRO"));
  ASSERT_TRUE(m_.SetMode(0, "INTRO"));
  m_.Prepare();
  // Preparing does not yet choose a camera for the sequence; the first update does, even with no
  // time passed.
  m_.Update(0.0f);
  ASSERT_NE(m_.psCurrent, nullptr);
  EXPECT_STREQ(m_.psCurrent->szName, "1");
  // A one-key camera is done once its zoom is at the key's.
  m_.psCurrent->fDelayTimer = 0.0f;
  EXPECT_TRUE(m_.Update(0.1f));
  EXPECT_STREQ(m_.psCurrent->szName, "2");
  ASSERT_TRUE(m_.AddSet("PLAIN"));
  // The count so far is the base for what follows: mode 10 with a set that has no cameras adds no
  // placement, and the direct request for "INTRO" adds exactly one, although "PLAIN" is the
  // current set.
  const std::size_t placed = world_.camera.positions.size();
  ASSERT_TRUE(m_.SetMode(10, "PLAIN"));
  CBike bike;
  m_.SetTarget(&bike, true);
  m_.Step();
  EXPECT_FALSE(m_.Update(0.1f));
  EXPECT_EQ(world_.camera.positions.size(), placed);
  EXPECT_TRUE(m_.GetCameraPos("INTRO", &world_.camera));
  EXPECT_EQ(world_.camera.positions.size(), placed + 1);
  EXPECT_FALSE(m_.GetCameraPos("PLAIN", &world_.camera));  // empty
}

TEST(CameraTarget, ModesDecideTheCockpitViewOfTheFollowedBike) {
  ResetRaceLibraryForTest();
  for (int mode = 0; mode <= 20; ++mode) {
    CameraMng m;
    CBike first, second;
    // The bike is followed before the mode is set, so SetMode itself has to bring the bike's flags
    // up to date. The second bike comes after the mode, so there SetTarget has to do it.
    m.SetTarget(&first, false);
    ASSERT_TRUE(m.SetMode(mode, nullptr));
    const bool cockpit = mode == 3 || mode == 15 || mode == 16 || mode == 19 || mode == 20;
    EXPECT_EQ((first.dwFlags & BIKE_COCKPIT_CAMERA) != 0, cockpit) << mode;
    // The view bit goes with being followed and is set in every mode tried, while the camera bit
    // is set in just the five cockpit modes.
    EXPECT_NE(first.dwFlags & BIKE_COCKPIT_VIEW, 0u);
    m.SetTarget(&second, true);
    EXPECT_EQ(first.dwFlags & (BIKE_COCKPIT_VIEW | BIKE_COCKPIT_CAMERA), 0u) << mode;
    EXPECT_EQ((second.dwFlags & BIKE_COCKPIT_CAMERA) != 0, cockpit) << mode;
    // Modes 0 and 10 take their cameras from a set and none is loaded here, so they have no
    // current camera.
    EXPECT_EQ(m.psCurrent != nullptr, mode != 0 && mode != 10) << mode;
  }
}

}  // namespace
