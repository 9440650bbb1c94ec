#pragma once
// The factory that GetFactory hands out. It holds nothing but its operation table.
#include "race/dunvik.h"

// Made by the area that builds the component (the race: race/race/); where that area is not
// linked in, the name stays unresolved and the factory answers null for its type.
ITaviComponent* CreateRaceComponent() __attribute__((weak));
// The network race client (race/net/).
ITaviComponent* CreateNetRaceComponent() __attribute__((weak));
// The replay client (race/replay/), in record mode.
ITaviComponent* CreateReplayComponent() __attribute__((weak));
// The time-trial ghost client (race/replay/).
ITaviComponent* CreateGhostComponent() __attribute__((weak));
// The track environment alone (race/environment/).
ITaviComponent* CreateEnvironmentComponent() __attribute__((weak));

class CComponentFactory final : public ITaviComponentFactory {
 public:
  std::int32_t GetVersion() override;
  const stComponentInfo* GetComponentInfo(std::int32_t index) override;
  ITaviComponent* CreateComponent(std::uint32_t type) override;
  void Release() override;
};
