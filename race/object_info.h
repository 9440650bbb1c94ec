// Small requests the race makes of the engine's objects through their info record. Every call is
// null-safe: without graphics the race runs the same.
#pragma once

#include <cstdint>

#include "engine/world/zolvane.h"

// Requests that set and clear bits of an object's flags, and the shown bit.
constexpr std::uint32_t kInfoSetFlags = 0x1;
constexpr std::uint32_t kInfoClearFlags = 0x2;
constexpr std::uint32_t kModelShown = 0x1;

inline void SetInfo(CWorldObject* object, std::uint32_t request, std::intptr_t value, std::intptr_t value2 = 0,
                    void* sub = nullptr) {
  if (!object) return;
  stObjectInfo info = {};
  info.dwRequest = request;
  info.iValue = value;
  info.iValue2 = value2;
  info.pSub = sub;
  object->SetInfo(&info);
}

inline void Show(CWorldObject* object, bool on) { SetInfo(object, on ? kInfoSetFlags : kInfoClearFlags, kModelShown); }
