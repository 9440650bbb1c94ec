/*
 * Test doubles through which a test reads back what the code under test did to the engine.
 * WorldEngine returns its one RecordingWorld, and each LoadObject call there makes a new
 * RecordingObject that the world owns. Every effect texture load returns the same member, so the
 * lists of loads and destructions tell the calls apart, not the pointers.
 */
#pragma once
// A world that hands out recording objects for the particles' models and one effect texture,
// and an engine that holds it. The objects keep what the particles set on them (flags, extra
// value, position, scale, rotation, texture frame). Every other operation does nothing.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/world/scene/effect_texture.h"
#include "tests/fixtures/race/null_engine.h"

class RecordingObject : public fixtures::NullWorldObject {
 public:
  void SetInfo(const stObjectInfo* info) override {
    // The 0x4000 bit is tested first, so a request with it leaves flags alone. The other two are
    // compared whole: from flags 0x5, request 0x1 with value 0x2 gives 0x7, and request 0x2 with
    // value 0x1 then gives 0x6.
    if (info->dwRequest & 0x4000) {
      tinted = true;
      extra = static_cast<std::uint32_t>(info->iValue2);
    } else if (info->dwRequest == 0x1) {
      flags |= static_cast<std::uint32_t>(info->iValue);
    } else if (info->dwRequest == 0x2) {
      flags &= ~static_cast<std::uint32_t>(info->iValue);
    }
  }
  float* GetPosition(float* out) override { std::memcpy(out, position, sizeof(position)); return out; }
  // Copies four floats, as the other setters do, so the caller's array must hold at least four.
  void SetPosition(const float* v) override { std::memcpy(position, v, sizeof(position)); }
  void SetScale(const float* v) override { std::memcpy(scale, v, sizeof(scale)); }
  float* GetRotation(float* out) override { std::memcpy(out, rotation, sizeof(rotation)); return out; }
  void SetRotation(const float* v) override { std::memcpy(rotation, v, sizeof(rotation)); }
  std::int32_t SetTextureFrame(std::int32_t f, std::int32_t, void*) override { frame = f; return 0; }
  void SetTrackGroup(CModelGroup* g) override { group = g; }
  bool Shown() const { return flags & 1u; }

  std::uint32_t flags = 0;
  bool tinted = false;
  std::uint32_t extra = 0;
  float position[4] = {};
  float scale[4] = {};
  float rotation[4] = {};
  std::int32_t frame = -1;
  CModelGroup* group = nullptr;
};

class RecordingWorld : public fixtures::NullWorld {
 public:
  CWorldObject* LoadObject(const char* name, const char* library, std::int32_t, std::uint8_t) override {
    loads.push_back(std::string(name) + " " + library);
    objects.push_back(std::make_unique<RecordingObject>());
    return objects.back().get();
  }
  CEffectTexture* LoadEffectTexture(const char* file, std::int32_t flags) override {
    textureLoads.push_back(std::string(file) + " " + std::to_string(flags));
    return &texture;
  }
  void DestroyEffectTexture(CEffectTexture* t) override { destroyed.push_back(t); }
  CModelGroup* GetFirstGroup() override { return group; }
  CSkidMarks* GetSkidMarks() override { return marks; }

  std::vector<std::string> loads, textureLoads;
  std::vector<std::unique_ptr<RecordingObject>> objects;
  std::vector<CEffectTexture*> destroyed;
  CEffectTexture texture;
  // A made-up non-null address, good only for comparing with RecordingObject::group; it must not
  // be dereferenced.
  CModelGroup* group = reinterpret_cast<CModelGroup*>(0x40);
  CSkidMarks* marks = nullptr;
};

class WorldEngine : public fixtures::NullEngine {
 public:
  CWorld* GetWorld() override { return &world; }
  RecordingWorld world;
};
