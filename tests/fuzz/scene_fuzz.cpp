// The scene's own files, by the first byte: 'R' a ".rml" rigid model (copied, its matrices
// computed at every level, a texture frame set), 'L' a ".lst" list, 'N' a ".mtn" material-name
// file, anything else a ".MAP" sprite map (cells walked and looked up). The sprite map goes through
// DecodeSpriteMap: LoadSpriteMap ends the process on a corrupt file, as the scene loader does.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/world/scene/object_names.h"
#include "engine/world/scene/rigid_model.h"
#include "engine/world/scene/sprite_map.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void RigidModel(const std::uint8_t* data, std::size_t size) {
  std::string why;
  auto m = DecodeRigidModel(data, size, &why);
  if (!m) return;
  if (CountNodes(&m->root) > m->dwNodeCount) fuzz::Fail("hierarchy reaches more nodes than it has");
  auto copy = CopyRigidModel(*m);
  for (std::int32_t level = 0; level < std::int32_t(kRmlMaxLevels); ++level) {
    copy->iCurrentLevel = level;
    ComputeRigidMatrices(*copy);
  }
  SetRigidTextureFrame(*m, 2);
}

void NameFile(bool list, const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> names;
  std::string why;
  const bool ok = list ? DecodeListFile(data, size, &names) : DecodeMaterialNames(data, size, &names, &why);
  if (!ok) return;
  for (const std::string& n : names)
    if (n.size() >= kObjectNameBytes + (list ? 0 : 1)) fuzz::Fail("name longer than its record");
}

void SpriteMap(const std::uint8_t* data, std::size_t size) {
  stSpriteMap map;
  std::string why;
  if (!DecodeSpriteMap(data, size, &map, &why)) return;
  for (std::uint32_t z = 0; z <= map.dwRows && z < 64; ++z)
    for (std::uint32_t x = 0; x <= map.dwCells && x < 64; ++x)
      if (const QV_cCell* c = map.GetCell(x, 0, z))
        for (int l = 0; l < kCellObjectLists; ++l)
          for (const stPlacedObject* o = c->Head(l); o; o = o->pNext) (void)o->Key();
  map.CellAt(1.0f, 2.0f, 3.0f);
  map.CellAt(-1.0f, 1e30f, 5.0f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::QuietMessageBoxes();
  if (size < 1) return 0;
  switch (data[0]) {
    case 'R': RigidModel(data + 1, size - 1); break;
    case 'L': NameFile(true, data + 1, size - 1); break;
    case 'N': NameFile(false, data + 1, size - 1); break;
    default: SpriteMap(data + 1, size - 1); break;
  }
  return 0;
}
