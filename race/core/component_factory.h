#pragma once
// The factory that GetFactory hands out. It holds nothing but its operation table.
#include "race/dunvik.h"

class CComponentFactory final : public ITaviComponentFactory {
 public:
  std::int32_t GetVersion() override;
  const stComponentInfo* GetComponentInfo(std::int32_t index) override;
  ITaviComponent* CreateComponent(std::uint32_t type) override;
  void Release() override;
};
