/*
 * Turns plain part descriptions into the linked records that drawing code reads. HandRigid makes
 * one node and one visible entry per part, and HandMaterial links its textures into a chain under
 * one set. Both hand out raw pointers into their own members, so they must stay at one address and
 * outlive whatever uses them.
 */
#pragma once
// Rigid models built in memory part by part (no file), with their visible entries shaped as the
// visible list writes them, and small hand-made materials.
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "engine/display/records/mtr_records.h"
#include "engine/world/scene/rigid_model.h"
#include "engine/world/view/visible_list.h"

namespace viewtest {

struct RigidVertex {
  float x, y, z;
  float nx = 0.0f, ny = 0.0f, nz = 1.0f;
  std::uint32_t word = 0;  // environment word
};

struct RigidPolygon {
  std::uint32_t flags = 0;  // bit 0 quad
  std::uint32_t material = 0;
  std::uint32_t corner[4] = {0, 1, 2, 3};
  float u[4] = {0, 1, 1, 0};
  float v[4] = {0, 0, 1, 1};
};

struct RigidPartDesc {
  float position[3] = {0.0f, 0.0f, -10.0f};
  std::uint32_t flags = 1;
  std::vector<RigidVertex> vertices;
  std::vector<RigidPolygon> polygons;
};

// A camera-facing square of half size 1 around (cx, cy) in its part's frame, normals +z.
inline std::vector<RigidVertex> Square(float cx = 0.0f, float cy = 0.0f, float half = 1.0f) {
  // Counter-clockwise from the lower left, matching the default corners 0 to 3 of RigidPolygon.
  return {{cx - half, cy - half, 0}, {cx + half, cy - half, 0}, {cx + half, cy + half, 0}, {cx - half, cy + half, 0}};
}

inline RigidPolygon QuadPolygon(std::uint32_t material = 0, std::uint32_t flags = 1) {
  RigidPolygon p;
  p.flags = flags;
  p.material = material;
  return p;
}

// One model: its parts' arrays kept here, entries shaped as the visible list writes them.
struct HandRigid {
  stRigidModel model{};
  // Growing a deque at its end leaves existing elements in place, so pointers stored for earlier
  // parts stay valid.
  std::deque<std::vector<float>> coordinates;
  std::deque<std::vector<stRmlVertexRecord>> records;
  std::deque<std::vector<stRmlPolygon>> polygons;
  std::vector<stVisibleEntry> entries;

  explicit HandRigid(const std::vector<RigidPartDesc>& parts, std::uint32_t flags = 1) {
    model.dwLevels = 1;
    model.dwFlags = flags;
    model.dwNodeCount = std::uint32_t(parts.size());
    // The first part is the model's root, so the array holds one node fewer than there are parts
    // and is not allocated for a single part.
    if (parts.size() > 1) model.nodes = std::make_unique<stRmlNode[]>(parts.size() - 1);
    for (std::size_t i = 0; i < parts.size(); ++i) Fill(i == 0 ? model.root : model.nodes[i - 1], parts[i]);
  }
  stRmlNode& Node(std::size_t i) { return i == 0 ? model.root : model.nodes[i - 1]; }

 private:
  void Fill(stRmlNode& node, const RigidPartDesc& d) {
    node = stRmlNode{};
    node.pOwner = &model;
    node.dwFlags = d.flags;
    node.iTextureFrame = -1;
    mat_identity(node.matrix);
    node.matrix.m[12] = d.position[0], node.matrix.m[13] = d.position[1], node.matrix.m[14] = d.position[2];
    const std::size_t n = d.vertices.size();
    // All x come first, then all y, then all z: with 4 vertices, y starts at 4 and z at 8.
    std::vector<float>& c = coordinates.emplace_back(3 * n);
    std::vector<stRmlVertexRecord>& r = records.emplace_back(n);
    for (std::size_t k = 0; k < n; ++k) {
      const RigidVertex& v = d.vertices[k];
      c[k] = v.x, c[n + k] = v.y, c[2 * n + k] = v.z;
      const float normal[3] = {v.nx, v.ny, v.nz};
      // Copies the bits of the floats into the integer words without converting their values.
      std::memcpy(r[k].w, normal, sizeof normal);
      r[k].w[3] = v.word;
    }
    std::vector<stRmlPolygon>& p = polygons.emplace_back();
    for (const RigidPolygon& q : d.polygons) {
      stRmlPolygon e{};
      e.w[0] = q.flags, e.w[1] = q.material;
      e.w[2] = q.corner[0] | q.corner[1] << 16;
      // A triangle leaves the upper half zero; quad corners 2 and 3 pack to 0x00030002.
      e.w[3] = (q.flags & 1u) ? q.corner[2] | q.corner[3] << 16 : q.corner[2];
      std::memcpy(&e.w[4], q.u, sizeof q.u);
      std::memcpy(&e.w[8], q.v, sizeof q.v);
      p.push_back(e);
    }
    node.pX = c.data(), node.pY = c.data() + n, node.pZ = c.data() + 2 * n;
    node.pRecords = r.data();
    // The polygon pointer is taken after the last push_back, since growth can move the vector's
    // storage.
    node.levels[0] = stRmlLevel{std::uint32_t(n), std::uint32_t(p.size()), 0, 0, p.data()};
    entries.push_back(stVisibleEntry{kVisibleRigid, &node, p.data(), 0, std::int32_t(p.size()), &model});
  }
};

// A material of `frames` textures (their ids 100, 101, ...), ambient 0.2 and diffuse 0.8.
struct HandMaterial {
  // Held by pointer so that the links between textures survive growth of the vector.
  std::vector<std::unique_ptr<mtr_texture>> frames;
  mtr_texset set;
  mtr_material material;
  // The count must be at least 1, because the first frame is read unconditionally.
  explicit HandMaterial(int count = 1, int format = 1) {
    for (int i = 0; i < count; ++i) {
      frames.push_back(std::make_unique<mtr_texture>());
      frames.back()->dwId = std::uint32_t(100 + i);
      frames.back()->iFormat = format;
      if (i) frames[i - 1]->pNext = frames[i].get(), frames[i]->pPrev = frames[i - 1].get();
    }
    set.iNumTextures = count;
    set.pFirst = frames[0].get();
    set.fAmbient = 0.2f, set.fDiffuse = 0.8f;
    material.pTexsets = &set;
  }
  mtr_texture* Frame(int i) const { return frames[std::size_t(i)].get(); }
};

}  // namespace viewtest
