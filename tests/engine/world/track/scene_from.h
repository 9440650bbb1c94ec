#pragma once
// A scene decoded from a described track file, with its normals and hash, for the tests.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/world/track/static_scene.h"
#include "tests/fixtures/track_writer.h"

inline std::unique_ptr<stStaticScene> SceneFrom(const fixtures::TrkDescription& d) {
  const std::string file = fixtures::WriteTrk(d);
  auto s = std::make_unique<stStaticScene>("", "scene");
  std::string why;
  EXPECT_TRUE(s->DecodeTrack(reinterpret_cast<const std::uint8_t*>(file.data()), file.size(), &why)) << why;
  s->FinishLoad();
  return s;
}
