// The root interface's operation order and default bodies, the shared component bodies, and
// the test seam over the library-wide state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "race/core/component_base.h"
#include "race/core/library_state.h"
#include "race/dunvik.h"
#include "race/maths/race_random.h"

namespace {

// Calls the virtual operation at `slot` of `object` with zero arguments, as a caller across
// the library border does by position (the x86-64 calling convention of this build).
void* CallSlot(void* object, int slot) {
  using Operation = void* (*)(void*, void*, void*, void*, void*, void*);
  // An object with virtual functions begins with the pointer to its function table, so its first
  // word is read as the table and then indexed by slot.
  void** table = *static_cast<void***>(object);
  // The object goes first, where a member function expects `this`, and the nulls stand for the
  // declared parameters. Operations that take fewer ignore the surplus. For the void operations
  // the returned value means nothing, so callers must not use it.
  return reinterpret_cast<Operation>(table[slot])(object, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Stands in for a component in two ways: its operations are called by position to show their
// order, and it is offered as a listener whose list must stay empty.
class Recorder final : public ITaviComponent {
 public:
  std::vector<std::string> calls;
  std::int32_t Command(std::uint32_t, void*) override { return Note("Command"), 0; }
  void Release() override { Note("Release"); }
  bool AddListener(ITaviComponent*) override { return Note("AddListener"), false; }
  void RemoveListener(ITaviComponent*) override { Note("RemoveListener"); }
  void OnEvent(std::int32_t, void*) override { Note("OnEvent"); }
  void Notify(std::int32_t, void*) override { Note("Notify"); }

 private:
  void Note(const char* name) { calls.push_back(name); }
};

TEST(ComponentRoot, OperationsSitInTheirFixedOrder) {
  Recorder r;
  // Release is among the slots called. Here it just notes its name, so the object on the stack
  // survives the walk.
  for (int slot = 0; slot < 6; ++slot) CallSlot(&r, slot);
  EXPECT_EQ(r.calls, (std::vector<std::string>{"Command", "Release", "AddListener", "RemoveListener", "OnEvent",
                                               "Notify"}));
}

// Counts its destruction in an int owned by the test, because the object itself is gone by the
// time the count is read.
class Probe final : public CComponentBase {
 public:
  explicit Probe(int* destroyed) : destroyed_(destroyed) {}
  ~Probe() override { ++*destroyed_; }

 private:
  int* destroyed_;
};

TEST(ComponentRoot, SharedBodiesRefuseListenersIgnoreEventsAndFreeOnRelease) {
  int destroyed = 0;
  // It has to come from the heap, since Release deletes it. After that call `c` dangles and must
  // not be used.
  ITaviComponent* c = new Probe(&destroyed);
  Recorder listener;
  EXPECT_FALSE(c->AddListener(&listener));
  c->RemoveListener(&listener);
  int payload = 5;
  c->OnEvent(11, &payload);
  c->Notify(11, &payload);
  EXPECT_EQ(payload, 5);
  EXPECT_TRUE(listener.calls.empty());
  for (std::uint32_t id : {0u, 1u, 2u, 1000u, 1004u, 0xFFFFFFFFu}) EXPECT_EQ(c->Command(id, &payload), 0) << id;
  EXPECT_EQ(destroyed, 0);
  c->Release();
  EXPECT_EQ(destroyed, 1);
}

TEST(LibraryState, ResetPutsEveryValueBackToItsStart) {
  // A default-constructed state supplies the expected values, so the checks below follow the
  // struct's own initialisers.
  const stRaceLibraryState start;
  g_raceLibrary.iTickCount = 1200;
  g_raceLibrary.fRaceTime = 12.0f;
  // Just a non-null marker of the right type. The test never dereferences it.
  g_raceLibrary.psRace = reinterpret_cast<CRace*>(&g_raceLibrary);
  g_raceLibrary.fAirTemperature = 20.0f;
  g_raceLibrary.fTerrainTemperature = 30.0f;
  g_raceLibrary.bWetTrack = true;
  g_raceLibrary.fBrakeBoost = 2.0f;
  g_raceLibrary.fCpuFactor = 1.3f;
  g_raceLibrary.fFinishLinePosition = 512.0f;
  // A fresh generator's first draw is the reference. The effects generator is then moved away by a
  // seed and a draw, so the two can agree after the reset only if its state was put back as well.
  const int firstDraw = CRaceRandom().Next();
  EffectsRandom().Seed(77);
  EffectsRandom().Next();
  ResetRaceLibraryForTest();
  EXPECT_EQ(EffectsRandom().Next(), firstDraw);
  EXPECT_EQ(g_raceLibrary.iTickCount, start.iTickCount);
  EXPECT_EQ(g_raceLibrary.fRaceTime, start.fRaceTime);
  EXPECT_EQ(g_raceLibrary.psRace, nullptr);
  EXPECT_EQ(g_raceLibrary.fAirTemperature, start.fAirTemperature);
  EXPECT_EQ(g_raceLibrary.fTerrainTemperature, start.fTerrainTemperature);
  EXPECT_FALSE(g_raceLibrary.bWetTrack);
  EXPECT_EQ(g_raceLibrary.fBrakeBoost, start.fBrakeBoost);
  EXPECT_EQ(g_raceLibrary.fCpuFactor, start.fCpuFactor);
  EXPECT_EQ(g_raceLibrary.fFinishLinePosition, start.fFinishLinePosition);
}

}  // namespace
