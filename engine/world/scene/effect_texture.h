#pragma once
// A texture the world lends to objects: environment maps, lens-flare frame sequences, the race
// line, quads.
#include <cstdint>

struct mtr_texture;
struct stFlareTable;

class CEffectTexture {
 public:
  static constexpr std::int32_t kEnvironment = 1;
  static constexpr std::int32_t kSpecular = 2;
  static constexpr std::int32_t kFlare = 8;

  // True for a flare sequence (no flag but 8): the angle becomes the sun's elevation.
  virtual bool SetFlareParam(float angle);
  virtual ~CEffectTexture() = default;

  char szName[256] = {};
  std::int32_t iFlags = 0;
  mtr_texture* pTexture = nullptr;
  stFlareTable* pFlare = nullptr;
  CEffectTexture* pPrevious = nullptr;
  CEffectTexture* pNext = nullptr;
};
