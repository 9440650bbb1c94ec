/*
 * Exercises a fixed-size ring of skid-mark quads whose members are also chained into per-cell
 * lists of a world grid. The fixture fills in a small grid by hand, and each test makes its own
 * ring over it, so slot numbers and cursor positions are predictable from the number of marks
 * laid. Marks are started or continued, then read back through the quads' corner indices, the cell
 * lists and the cursor. The tests together cover capacity limits, recycling, points off the grid,
 * edge geometry and the choice of cell.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <array>
#include <memory>

#include "engine/world/track/vis_map.h"
#include "engine/world/zolvane.h"

namespace {

// A grid of 4 x 1 x 3 cells of 10 m from the origin.
class SkidTest : public ::testing::Test {
 protected:
  // The grid's fields depend on each other: the inverse is 1 / cell size, and the far corner is
  // count times size, here 4 x 10 = 40 in x. Change them together.
  SkidTest() : grid_("none", nullptr, 0) {
    grid_.dwNx = 4, grid_.dwNy = 1, grid_.dwNz = 3;
    for (int i = 0; i < 3; ++i) grid_.vCellSize[i] = 10.0f, grid_.vInvCellSize[i] = 0.1f;
    grid_.vFarCorner[0] = 40.0f, grid_.vFarCorner[1] = 10.0f, grid_.vFarCorner[2] = 30.0f;
  }
  std::unique_ptr<CSkidMarks> Make(int capacity) {
    return std::unique_ptr<CSkidMarks>(CSkidMarks::Create(capacity, &grid_));
  }
  // Cell counts agree with their lists, and in-use quads are exactly the listed ones.
  static void ExpectCellsConsistent(const CSkidMarks& s) {
    int listed = 0;
    for (int c = 0; c < s.iCellCount; ++c) {
      int n = 0;
      const stSkidQuad* last = nullptr;
      for (const stSkidQuad* q = s.pCells[c].pHead; q; q = q->pNext, ++n) {
        EXPECT_EQ(q->pCell, &s.pCells[c]);
        EXPECT_TRUE(q->dwFlags & 1u);
        last = q;
      }
      EXPECT_EQ(n, s.pCells[c].iCount) << c;
      EXPECT_EQ(last, s.pCells[c].pTail) << c;
      listed += n;
    }
    int used = 0;
    for (int i = 0; i < s.iCapacity; ++i) used += s.pQuads[i].dwFlags & 1u;
    EXPECT_EQ(used, listed);
  }
  // Corners run round the quad: 0 near left, 1 near right, 2 far right, 3 far left. They are
  // indices into separate x, y and z arrays, not coordinates.
  static void Vertex(const CSkidMarks& s, const stSkidQuad* q, int corner, float* out) {
    const int i = q->awCorner[corner];
    out[0] = s.pX[i], out[1] = s.pY[i], out[2] = s.pZ[i];
  }

  CVisMap grid_;
  const float up_[3] = {0.0f, 1.0f, 0.0f};
};

TEST_F(SkidTest, CapacityOutsideTheCornerRangeIsRefused) {
  // At four corners a quad, 16384 quads use indices 0 to 65535, the full range of 16 bits; one
  // more would not fit. A single quad is refused as well, and 2 is the smallest size accepted
  // below.
  for (int bad : {-1, 0, 1, 16385}) EXPECT_EQ(Make(bad), nullptr) << bad;
  EXPECT_EQ(CSkidMarks::Create(8, nullptr), nullptr);
  auto s = Make(16384);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->fWidth, 0.3f);
  EXPECT_EQ(s->iCellCount, 12);
  // A refused change must leave the old capacity in force, while an accepted one puts the cursor
  // back on the first quad.
  EXPECT_FALSE(s->SetCapacity(1));
  EXPECT_FALSE(s->SetCapacity(20000));
  EXPECT_EQ(s->iCapacity, 16384);
  EXPECT_TRUE(s->SetCapacity(2));
  EXPECT_EQ(s->iCapacity, 2);
  EXPECT_EQ(s->pCursor, s->pQuads);
}

TEST_F(SkidTest, RingRecyclesTheOldestQuads) {
  auto s = Make(4);
  stSkidQuad* made[10];
  for (int i = 0; i < 10; ++i) {
    // Starts advance 3 m a mark, from x = 1 to x = 28, so the marks cross three cells and
    // recycling has to unlink quads from different lists.
    const float p0[3] = {1.0f + 3.0f * i, 0.0f, 5.0f}, p1[3] = {2.0f + 3.0f * i, 0.0f, 5.0f};
    made[i] = s->StartMark(p0, p1, up_, i & 3);
    ASSERT_NE(made[i], nullptr);
    ExpectCellsConsistent(*s);
  }
  int used = 0;
  for (int i = 0; i < 4; ++i) used += s->pQuads[i].dwFlags & 1u;
  // Three, not four: the slot next in line is already released once the ring has gone round. Marks
  // 7, 8 and 9 occupy slots 3, 0 and 1, which leaves slot 2 free.
  EXPECT_EQ(used, 3);
  for (int i = 7; i < 10; ++i) EXPECT_TRUE(made[i]->dwFlags & 1u) << i;  // the newest three
  // Mark 9 lands in slot 9 mod 4 = 1, whose corners are 4 to 7, and its tile is 9 & 3 = 1.
  EXPECT_EQ(made[9] - s->pQuads, 1);
  EXPECT_EQ(made[9]->awCorner[0], 4);
  EXPECT_EQ(made[9]->awCorner[3], 7);
  EXPECT_EQ(s->GetTile(made[9]), 1);
  s->Clear();
  ExpectCellsConsistent(*s);
  const float p[3] = {5.0f, 0.0f, 5.0f};
  EXPECT_EQ(s->StartMark(p, p, up_, 0), s->pQuads);
  EXPECT_EQ(s->iCounter, 0);
}

TEST_F(SkidTest, StartOutsideTheGridTakesNothing) {
  auto s = Make(4);
  const float inside[3] = {5.0f, 0.0f, 5.0f};
  // Edge cases of the cell lookup: -0.5 would truncate to cell 0, 40 lies exactly on the excluded
  // far side, NaN fails every ordered comparison, and 1e30 does not fit an integer.
  for (const auto& p : {std::array<float, 3>{-0.5f, 0.0f, 5.0f}, std::array<float, 3>{40.0f, 0.0f, 5.0f},
                        std::array<float, 3>{5.0f, 0.0f, 31.0f}, std::array<float, 3>{NAN, 0.0f, 5.0f},
                        std::array<float, 3>{1e30f, 0.0f, 1e30f}}) {
    EXPECT_EQ(s->StartMark(p.data(), inside, up_, 0), nullptr);
    // The cursor must stay put, or a refused mark would use up a slot and push out an old mark.
    EXPECT_EQ(s->pCursor, s->pQuads);
  }
  const float dir[3] = {1.0f, 0.0f, 0.0f};
  const float out[3] = {-5.0f, 0.0f, 0.0f};
  EXPECT_EQ(s->StartMarkDir(out, dir, up_, 1.0f, 0), nullptr);
  EXPECT_EQ(s->pCursor, s->pQuads);
}

TEST_F(SkidTest, EdgesLieAcrossTheDirectionAtHalfTheWidth) {
  auto s = Make(8);
  s->SetWidth(2.0f);
  const float p0[3] = {5.0f, 1.0f, 5.0f}, p1[3] = {5.0f, 1.0f, 9.0f};
  stSkidQuad* q = s->StartMark(p0, p1, up_, 0);
  ASSERT_NE(q, nullptr);
  // d = (0, 0, 4 / 4.001), d x up = (-d.z, 0, 0): left at x + 1, right at x - 1 (the 0.001
  // terms shorten the offset a little).
  float v[3];
  Vertex(*s, q, 0, v);
  // Length and divisor each carry an extra 0.001, so with half the width at 1 the offset is about
  // 0.99975 / 1.00075 = 0.999.
  const float dz = 4.0f / 4.001f;
  const float k = 1.0f / (dz + 0.001f);
  EXPECT_FLOAT_EQ(v[0], 5.0f + dz * k);
  EXPECT_FLOAT_EQ(v[2], 5.0f);
  Vertex(*s, q, 2, v);
  EXPECT_FLOAT_EQ(v[0], 5.0f - dz * k);
  EXPECT_FLOAT_EQ(v[2], 9.0f);
  float c[4];
  s->GetCentre(c, q);
  EXPECT_FLOAT_EQ(c[0], 5.0f);
  EXPECT_FLOAT_EQ(c[1], 1.0f);
  EXPECT_EQ(c[3], 0.0f);
  // A zero-length mark stays finite.
  stSkidQuad* z = s->StartMark(p0, p0, up_, 0);
  // The added 0.001 turns what would be 0 / 0 into 0 / 0.001, so the direction is zero instead of
  // NaN.
  for (int k2 = 0; k2 < 4; ++k2) {
    Vertex(*s, z, k2, v);
    EXPECT_TRUE(std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]));
  }
  // ExtendEnd: far corners at distance 3 along the mark from the near ones.
  s->ExtendEnd(q, 3.0f);
  Vertex(*s, q, 3, v);
  EXPECT_NEAR(v[2], 5.0f + 3.0f * 4.0f / 4.001f, 1e-5f);
  // MoveEnd: the far edge at the new point.
  const float p2[3] = {9.0f, 1.0f, 5.0f};
  s->MoveEnd(q, p2, up_);
  float a[3], b[3];
  Vertex(*s, q, 2, a);
  Vertex(*s, q, 3, b);
  // The side offsets of corners 2 and 3 cancel in the mean, so this checks the end point without
  // working out the turned edge.
  EXPECT_NEAR((a[0] + b[0]) / 2.0f, 9.0f, 1e-5f);
  EXPECT_NEAR((a[2] + b[2]) / 2.0f, 5.0f, 1e-5f);
}

TEST_F(SkidTest, ContinuingKeepsTheCellUnlessAskedToMove) {
  auto s = Make(8);
  const float p0[3] = {5.0f, 0.0f, 5.0f}, p1[3] = {9.0f, 0.0f, 5.0f}, far_cell[3] = {15.0f, 0.0f, 5.0f};
  stSkidQuad* a = s->StartMark(p0, p1, up_, 0);
  stSkidQuad* b = s->ContinueMark(a, far_cell, up_, 1);
  ASSERT_NE(b, nullptr);
  // The new mark ends at x = 15, in the second cell, yet stays listed where the previous one is.
  EXPECT_EQ(b->pCell, a->pCell);
  float v[3], w[3];
  Vertex(*s, b, 0, v);
  Vertex(*s, a, 3, w);
  // Compared exactly: the near edge has to reuse the previous far edge's coordinates, or a seam
  // would show between the two marks.
  EXPECT_EQ(v[0], w[0]);
  EXPECT_EQ(v[2], w[2]);
  stSkidQuad* c = s->ContinueInCell(b, far_cell, up_, 2);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->pCell, &s->pCells[1]);
  const float dir[3] = {1.0f, 0.0f, 0.0f};
  stSkidQuad* d = s->ContinueMarkDir(c, dir, up_, 2.0f, 0);
  float m[3];
  Vertex(*s, d, 2, v);
  Vertex(*s, d, 3, w);
  m[0] = (v[0] + w[0]) / 2.0f;
  // The previous far edge is at x = 15 and the mark runs 2 along x, so the middle of its far edge
  // is at 17.
  EXPECT_NEAR(m[0], 17.0f, 1e-5f);
  stSkidQuad* e = s->Bridge(d, a, 3);
  ASSERT_NE(e, nullptr);
  Vertex(*s, e, 3, v);
  Vertex(*s, a, 0, w);
  EXPECT_EQ(v[0], w[0]);
  EXPECT_EQ(e->pCell, &s->pCells[1]);  // the previous far edge at x = 17
  ExpectCellsConsistent(*s);
  EXPECT_EQ(s->ContinueInCell(e, std::array<float, 3>{99.0f, 0.0f, 5.0f}.data(), up_, 0), nullptr);
}

TEST_F(SkidTest, DirectedStartKeepsAClimbingFarLeftAtTheNearHeight) {
  auto s = Make(4);
  const float p[3] = {5.0f, 0.0f, 5.0f};
  const float climb[3] = {0.0f, 0.5f, 1.0f};  // not normalised: used as given
  // Distance 1 along the raw vector reaches z = 5 + 1 = 6 and y = 0.5; a normalised one would stop
  // near z = 5.894 and y = 0.447.
  stSkidQuad* q = s->StartMarkDir(p, climb, up_, 1.0f, 0);
  ASSERT_NE(q, nullptr);
  float nl[3], fl[3], fr[3];
  Vertex(*s, q, 0, nl);
  Vertex(*s, q, 3, fl);
  Vertex(*s, q, 2, fr);
  EXPECT_EQ(fl[1], nl[1]);
  EXPECT_FLOAT_EQ(fr[1], 0.5f);  // the right one is not touched
  EXPECT_FLOAT_EQ(fl[2], 6.0f);
}

}  // namespace
