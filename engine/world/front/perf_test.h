#pragma once
// The performance probe: memory, processor clock, a fill test and a polygon test, measured once
// on request. Every value is 0 until Run.
#include <cstdint>

class CEngine;
class CRenderer;
class CWorld;
class CEffectTexture;
struct mtr_texture;
struct stModeList;

class CPerfTest final {
 public:
  explicit CPerfTest(CEngine* engine = nullptr) : pEngine(engine) {}
  CPerfTest(const CPerfTest&) = delete;
  CPerfTest& operator=(const CPerfTest&) = delete;

  // Measures everything on a world of its own in 640 x 480 x 16 on the given mode list, then
  // leaves the display in the front-end options without a world. Does nothing while a world
  // exists (the race's handles point into it), without an engine or renderer, or for a mode
  // list index that is not there.
  virtual void Run(std::int32_t mode_list);
  virtual std::int32_t FillTime() { return iFillTime; }
  virtual std::int32_t PolygonTime() { return iPolygonTime; }
  virtual std::int32_t RamMB() { return std::int32_t(dwPhysicalMemory); }
  virtual std::int32_t VramMB() { return iVideoMemory; }
  virtual std::int32_t CpuMHz() { return std::int32_t(dwClock); }

  // --- fields, in order ---
  std::int32_t iFillTime = 0;          // ms
  std::int32_t iPolygonTime = 0;       // ms
  std::uint32_t dwPhysicalMemory = 0;  // MB; what the texture manager is told
  std::int32_t iVideoMemory = 0;       // MB
  std::uint32_t dwClock = 0;           // MHz
  CEngine* pEngine;

 private:
  // The probe's texture: the world's skid texture on a hardware device, a blank one of its own
  // for the software rasteriser.
  struct Texture {
    CEffectTexture* effect = nullptr;
    mtr_texture* own = nullptr;
    mtr_texture* Get() const;
  };
  bool SetMode(stModeList* list, bool front_end);
  void MeasureMemory();
  void MeasureClock();
  void FillTest(CWorld* world);
  void PolygonTest(CWorld* world);
  Texture PrepareTexture(CWorld* world, std::int32_t flags);
  void DestroyTexture(CWorld* world, Texture& texture);
  CRenderer* renderer_ = nullptr;
};

// Processor clock in MHz from counter cycles over milliseconds (at least 1), divided by 1.5 for
// a processor level of 5.
std::uint32_t ClockMHz(std::uint64_t cycles, std::uint32_t elapsed_ms, std::uint32_t processor_level);
