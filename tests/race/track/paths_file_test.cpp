#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "common/structfile/struct_file.h"
#include "engine/world/track/collision.h"
#include "engine/world/track/static_scene.h"
#include "race/track/trajectory.h"
#include "tests/fixtures/message_box_recorder.h"
#include "tests/fixtures/race/paths_writer.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/track_writer.h"

namespace {

constexpr const char* kPathsFile = "Data\\Tracks\\Ring\\Paths.spl";

struct LoadedPaths {
  bool ok = true;
  std::vector<std::string> names;
  CTrajectory paths[7];  // by the ring's section order, then the pit lane's
};

// The section loop of race loading: count, then name and segments, per-metre records for the
// racing line.
LoadedPaths LoadPaths() {
  static const char* const kNames[7] = {"Trajectory", "StartingGrid", "FinishLine", "Bends",
                                        "Audio",      "BoxTrajectory", "BoxPositions"};
  LoadedPaths out;
  CStructFile reader;
  const int slot = reader.OpenRead(kPathsFile, false);
  if (slot < 0) return out.ok = false, out;
  const int count = reader.ReadInt(slot);
  for (int s = 0; s < count && out.ok; ++s) {
    char name[CStructFile::kBareLineSize];
    if (!reader.ReadString(slot, name, sizeof(name))) break;
    int which = -1;
    for (int k = 0; k < 7; ++k)
      if (strcasecmp(name, kNames[k]) == 0) which = k;
    if (which < 0) break;
    out.names.push_back(name);
    out.ok = out.paths[which].LoadSegments(reader, slot, kPathsFile);
    if (out.ok && which == 0) out.ok = out.paths[0].LoadPerMetre(reader, slot, kPathsFile);
  }
  reader.Close(slot);
  return out;
}

class PathsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    circuit_ = fixtures::GenerateCircuit(params_);
    sections_ = fixtures::RingPaths(params_);
  }
  void Write(const fixtures::PathsOptions& o = {}) {
    dir_.WriteFile("Data/Tracks/Ring/Paths.spl", fixtures::PathsFileBytes(sections_, o));
  }
  // The generated track of `p`, loaded.
  static bool Decode(const fixtures::CircuitParams& p, stStaticScene* scene) {
    const std::string file = fixtures::WriteTrk(fixtures::GenerateCircuit(p).track);
    std::string why;
    if (!scene->DecodeTrack(reinterpret_cast<const std::uint8_t*>(file.data()), file.size(), &why)) return false;
    scene->FinishLoad();
    return true;
  }
  fixtures::CircuitParams params_;
  fixtures::Circuit circuit_;
  std::vector<fixtures::PathSection> sections_;
  fixtures::TempDir dir_;
  fixtures::MessageBoxRecorder boxes_;
};

TEST_F(PathsFile, WrittenPathsLoadBackAndTheRacingLineLiesOnTheRoad) {
  Write();
  LoadedPaths loaded = LoadPaths();
  ASSERT_TRUE(loaded.ok);
  EXPECT_EQ(loaded.names, (std::vector<std::string>{"Trajectory", "StartingGrid", "FinishLine", "Bends", "Audio"}));
  for (int k = 0; k < 5; ++k) {
    const auto& want = sections_[static_cast<std::size_t>(k)].segments;
    const auto& got = loaded.paths[k].Segments();
    ASSERT_EQ(got.size(), want.size()) << k;
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_NEAR(got[i].vPos[0], want[i].vPos[0], 1e-5f);
      EXPECT_NEAR(got[i].vPos[2], want[i].vPos[2], 1e-5f);
      EXPECT_NEAR(got[i].fRadius, want[i].fRadius, 1e-5f);
      EXPECT_NEAR(got[i].fLength, want[i].fLength, 1e-4f);
      EXPECT_NEAR(got[i].fAngle, want[i].fAngle, 1e-5f);
      EXPECT_EQ(got[i].fSpeed, want[i].fSpeed);
    }
  }
  CTrajectory& line = loaded.paths[0];
  EXPECT_TRUE(line.Closed());
  EXPECT_FALSE(loaded.paths[1].Closed());
  ASSERT_EQ(line.PerMetre().size(), sections_[0].metres.size());
  EXPECT_FLOAT_EQ(line.PerMetre()[100].fDistDx, 3.0f);
  EXPECT_FLOAT_EQ(line.PerMetre()[100].fTrackSx, 6.0f);

  const std::string file = fixtures::WriteTrk(circuit_.track);
  stStaticScene scene("", "ring");
  std::string why;
  ASSERT_TRUE(scene.DecodeTrack(reinterpret_cast<const std::uint8_t*>(file.data()), file.size(), &why)) << why;
  scene.FinishLoad();
  const stAiRecord ai = {1.0f, 1.0f, 0, 0, 0};
  line.Build(&ai, nullptr, &scene);
  EXPECT_NEAR(line.Length(), 2.0f * 3.14159265f * 106.0f, 0.01f);
  coColliInfo info = {};
  for (int m = 0; m < line.NumPerMetre() - 1; ++m) {
    stVector3 p;
    line.PointAt(static_cast<float>(m), &p, nullptr);
    ASSERT_TRUE(_InitCollision(&info, &scene, p.x, p.z)) << m;
    ASSERT_TRUE(_CollisionDetect(&info)) << m;
    EXPECT_EQ(info.iSurface, fixtures::kCircuitAsphalt) << m;
    EXPECT_EQ(line.GetSegmentSpeed(line.SegmentAt(static_cast<float>(m))), 1.0f);
  }
}

// The described circuit: lines and signed arcs, kerbs, grass and sand, generated as a track and
// as paths from one description.
TEST_F(PathsFile, DescribedCircuitsPathsAgreeWithItsTrack) {
  const fixtures::CircuitParams p = fixtures::SampleCircuit();
  sections_ = fixtures::CircuitPaths(p);
  Write();
  LoadedPaths loaded = LoadPaths();
  ASSERT_TRUE(loaded.ok);
  CTrajectory& line = loaded.paths[0];
  EXPECT_EQ(line.Segments().size(), 12u);
  EXPECT_EQ(loaded.paths[1].Segments().size(), 25u);
  stStaticScene scene("", "described");
  ASSERT_TRUE(Decode(p, &scene));
  const stAiRecord ai = {1.0f, 1.0f, 0, 0, 0};
  line.Build(&ai, nullptr, &scene);
  EXPECT_NEAR(line.Length(), 1906.035f, 0.01f);  // 1620 + 90 pi + the chicane 4 x 40 x (0.5 - sin 0.5)
  // Closed: the last segment ends where the first starts.
  stVector3 end, start;
  line.PointAt(line.Length() - 0.001f, &end, nullptr);
  line.PointAt(0.0f, &start, nullptr);
  EXPECT_NEAR(end.x, start.x, 0.01f);
  EXPECT_NEAR(end.z, start.z, 0.01f);
  // Along the racing line, the road; across it the kerb, the grass and the sand (on the left
  // beside the pit lane: pit lane).
  const float pitStart = p.pit.start - 4.0f, pitEnd = p.pit.end + 4.0f;  // a row either side
  const struct {
    float offset;
    std::int32_t surface;
  } across[] = {{0.0f, 0}, {5.5f, 0}, {-6.5f, 3}, {9.0f, 4}, {-15.0f, 6}};
  coColliInfo info = {};
  for (int m = 0; m < line.NumPerMetre() - 1; ++m) {
    stVector3 q, d;
    line.PointAt(static_cast<float>(m), &q, &d);
    for (const auto& a : across) {
      if (a.offset != 0.0f && m % 50 != 0) continue;
      if (a.offset < 0.0f && a.offset > -13.0f && m >= pitStart && m <= pitEnd) continue;
      const float x = q.x + a.offset * d.z, z = q.z - a.offset * d.x;
      ASSERT_TRUE(_InitCollision(&info, &scene, x, z)) << m << " " << a.offset;
      ASSERT_TRUE(_CollisionDetect(&info)) << m;
      EXPECT_EQ(info.iSurface, a.surface) << m << " " << a.offset;
    }
    EXPECT_EQ(line.GetSegmentSpeed(line.SegmentAt(static_cast<float>(m))), 1.0f);
  }
  // The profile sees the hills: the track is not flat under the line.
  stPathProjection pr;
  EXPECT_NEAR(line.Project(start, &pr), 0.0f, 0.01f);
  EXPECT_LT(line.PerMetre()[500 + 47].fSpeedA, 1000.0f);  // braking for the first corner
}

// The pit lane: the pit line on pit-lane surface at every metre, from the kerb in, down the
// lane and out; the boxes and the exit point beside it, where the race's pit code finds them.
TEST_F(PathsFile, DescribedCircuitsPitLineAndBoxesLieOnThePitLane) {
  const fixtures::CircuitParams p = fixtures::SampleCircuit();
  sections_ = fixtures::CircuitPaths(p);
  Write();
  LoadedPaths loaded = LoadPaths();
  ASSERT_TRUE(loaded.ok);
  ASSERT_EQ(loaded.names.size(), 7u);
  CTrajectory& line = loaded.paths[0];
  CTrajectory& pit = loaded.paths[5];
  const CTrajectory& boxes = loaded.paths[6];
  line.Build(nullptr, nullptr);
  pit.Build(nullptr, nullptr);
  ASSERT_EQ(pit.Segments().size(), 4u);
  EXPECT_FALSE(pit.Closed());
  // By hand: in over 40 m from 6.5 m to 10 m left of the centre line, 340 m down the lane, out.
  const float ramp = std::hypot(40.0f, 3.5f);
  EXPECT_NEAR(pit.Length(), 2.0f * ramp + 340.0f, 0.01f);
  stPathProjection pr;
  const stVector3 second = {pit.Segments()[1].vPos[0], 0.0f, pit.Segments()[1].vPos[2]};
  EXPECT_NEAR(second.x, -10.0f, 1e-4f);
  EXPECT_NEAR(second.z, 80.0f, 1e-4f);
  EXPECT_NEAR(line.Project(second, &pr), 80.0f, 0.01f);  // the pit entry distance

  stStaticScene scene("", "described");
  ASSERT_TRUE(Decode(p, &scene));
  coColliInfo info = {};
  auto surface = [&](const stVector3& q) {
    if (!_InitCollision(&info, &scene, q.x, q.z) || !_CollisionDetect(&info)) return -2;
    return static_cast<int>(info.iSurface);
  };
  for (float d = 0.0f; d <= pit.Length(); d += 1.0f) {
    stVector3 q;
    pit.PointAt(std::fmin(d, pit.Length() - 0.01f), &q, nullptr);
    EXPECT_EQ(surface(q), 2) << d;
  }
  // Beside the ramps the road and the kerb stay what they were.
  EXPECT_EQ(surface({-6.5f, 0.0f, 30.0f}), 3);
  EXPECT_EQ(surface({-10.0f, 0.0f, 470.0f}), 4);
  EXPECT_EQ(surface({-5.0f, 0.0f, 60.0f}), 0);

  // 25 boxes 12 m apart from 110 m, then the exit point at 410 m, all 2 m left of the pit line.
  ASSERT_EQ(boxes.Segments().size(), 26u);
  for (int i = 0; i < 26; ++i) {
    const stPathSegment& b = boxes.Segments()[static_cast<std::size_t>(i)];
    const stVector3 q = {b.vPos[0], 0.0f, b.vPos[2]};
    EXPECT_EQ(surface(q), 2) << i;
    const float along = i < 25 ? 110.0f + 12.0f * static_cast<float>(i) : 410.0f;
    EXPECT_NEAR(pit.Project(q, &pr), ramp + along - 80.0f, 0.01f) << i;
    EXPECT_NEAR(pr.fOffset, -2.0f, 0.01f) << i;
    EXPECT_NEAR(b.fAngle, 0.0f, 1e-6f);  // the line's heading there
  }
}

TEST_F(PathsFile, BadFilesAreRefusedWithAMessageAndLeaveTheirPathEmpty) {
  const struct {
    const char* name;
    fixtures::PathsOptions options;
    std::string text;
  } cases[] = {
      {"cut short", {fixtures::kRealCount, fixtures::kRealCount, 40}, "the file ends before the record does"},
      {"too many segments", {fixtures::kRealCount, 1000, 0}, "the file ends before the record does"},
      {"negative count", {fixtures::kRealCount, -5, 0}, "record 0, count: is not a segment count"},
      {"not a number", {}, "Data\\Tracks\\Ring\\Paths.spl: record 3, fRadius: is not a finite number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<fixtures::PathSection> sections = sections_;
    if (c.options.cut == 0 && c.options.segmentCount == fixtures::kRealCount) sections[1].segments[3].fRadius = NAN;
    dir_.WriteFile("Data/Tracks/Ring/Paths.spl", fixtures::PathsFileBytes(sections, c.options));
    boxes_.Clear();
    LoadedPaths loaded = LoadPaths();
    EXPECT_FALSE(loaded.ok);
    ASSERT_EQ(boxes_.Calls().size(), 1u);
    EXPECT_NE(boxes_.Calls()[0].text.find(c.text), std::string::npos) << boxes_.Calls()[0].text;
    for (const CTrajectory& t : loaded.paths)
      if (t.Segments().empty()) {
        EXPECT_EQ(t.Length(), 0.0f);
      }
  }
}

}  // namespace
