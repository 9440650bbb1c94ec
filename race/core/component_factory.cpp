/*
 * Implements the factory behind the library's exported entry point. A caller gets a factory from
 * GetFactory, asks it for components by type and ends with Release; the information records are
 * static tables that outlive it.
 */
#include "race/core/component_factory.h"

#include <new>

namespace {

constexpr std::int32_t kInterfaceVersion = 1;

// What the values mean is not read by anything.
const stComponentOperation kOperations[] = {
    {"Init", 1},
    {"Load", 1},
    {"Unload", 0},
};

// The 3 must match the entries of kOperations, since a caller gets only this count and a pointer.
const stComponentInfo kComponents[] = {
    {"Race", 3, kOperations},
    {"Replay", 3, kOperations},
};

}  // namespace

std::int32_t CComponentFactory::GetVersion() { return kInterfaceVersion; }

const stComponentInfo* CComponentFactory::GetComponentInfo(std::int32_t index) {
  if (index < 0 || index >= static_cast<std::int32_t>(sizeof(kComponents) / sizeof(kComponents[0]))) return nullptr;
  return &kComponents[index];
}

ITaviComponent* CComponentFactory::CreateComponent(std::uint32_t type) {
  switch (type) {
    case COMPONENT_RACE:
      // A weak function that nothing defines has a null address, so each one is tested before the
      // call.
      return CreateRaceComponent ? CreateRaceComponent() : nullptr;
    case COMPONENT_NET_RACE:
      return CreateNetRaceComponent ? CreateNetRaceComponent() : nullptr;
    case COMPONENT_REPLAY:
      return CreateReplayComponent ? CreateReplayComponent() : nullptr;
    case COMPONENT_GHOST:
      return CreateGhostComponent ? CreateGhostComponent() : nullptr;
    case COMPONENT_ENVIRONMENT:
      return CreateEnvironmentComponent ? CreateEnvironmentComponent() : nullptr;
    default:
      return nullptr;
  }
}

// Valid only for a factory made with new, as GetFactory does.
void CComponentFactory::Release() { delete this; }

extern "C" __attribute__((visibility("default"))) ITaviComponentFactory* GetFactory() {
  return new (std::nothrow) CComponentFactory;
}
