#pragma once
// The race library's public declarations: the component factory that the game reaches through
// the exported GetFactory, the root interface every component shares, the race records and the
// host service interfaces. Objects cross the border as these interfaces and are called by the
// position of their operations, so their declaration order is part of the contract.
#include <cstdint>

#include "race/host_services.h"
#include "race/records/race_records.h"

// The root of every component, implemented by the game's loading listener too, so that
// components and listeners pass events through OnEvent. Event data live only during the call.
class ITaviComponent {
 public:
  virtual std::int32_t Command(std::uint32_t command, void* data) = 0;  // 0
  virtual void Release() = 0;
  virtual bool AddListener(ITaviComponent* listener);  // refuses
  virtual void RemoveListener(ITaviComponent* listener);
  virtual void OnEvent(std::int32_t event, void* data);
  virtual void Notify(std::int32_t event, void* data);  // 5
  virtual ~ITaviComponent() = default;
};

inline bool ITaviComponent::AddListener(ITaviComponent*) { return false; }
inline void ITaviComponent::RemoveListener(ITaviComponent*) {}
inline void ITaviComponent::OnEvent(std::int32_t, void*) {}
inline void ITaviComponent::Notify(std::int32_t, void*) {}  // the body of OnEvent

// Types of ITaviComponentFactory::CreateComponent.
enum : std::uint32_t {
  COMPONENT_RACE = 0,         // CRace
  COMPONENT_REPLAY = 1,       // CReplay, recorder or player
  COMPONENT_NET_RACE = 2,     // CNetRaceClient
  COMPONENT_GHOST = 3,        // CGhostClient
  COMPONENT_ENVIRONMENT = 4,  // FlagMng
};

// One operation of a component information record.
struct stComponentOperation {
  char szName[64];  // zero-filled
  std::int32_t iValue;
};
static_assert(sizeof(stComponentOperation) == 68, "component operation");

// A component information record (72 bytes in the 32-bit library).
struct stComponentInfo {
  char szName[64];  // zero-filled
  std::int32_t iNumOperations;
  const stComponentOperation* psOperations;
};

class ITaviComponentFactory {
 public:
  virtual std::int32_t GetVersion() = 0;  // always 1
  // Information record 0 ("Race") or 1 ("Replay"); null for any other index.
  virtual const stComponentInfo* GetComponentInfo(std::int32_t index) = 0;
  // A new component of a COMPONENT_* type; null for an unknown type or when memory runs out.
  virtual ITaviComponent* CreateComponent(std::uint32_t type) = 0;
  virtual void Release() = 0;  // frees the factory itself

 protected:
  ~ITaviComponentFactory() = default;
};

// The library's one export, looked up by name: a new factory, or null without memory.
extern "C" ITaviComponentFactory* GetFactory();
using GetFactoryProc = ITaviComponentFactory* (*)();
