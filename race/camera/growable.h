#pragma once
// The camera manager's growable pointer arrays: when a slot beyond the capacity is needed the
// capacity grows by the step (with step 0 by an eighth of the size, held to 4..1024), and at
// least to what is needed; new slots are null.
#include <algorithm>
#include <cstdint>
#include <new>

template <typename T>
bool GrowPointers(T**& data, std::int32_t& capacity, std::int32_t needed, std::int32_t step) {
  if (needed <= capacity) return true;
  const std::int32_t by = step > 0 ? step : std::clamp<std::int32_t>(capacity / 8, 4, 1024);
  const std::int32_t grown = std::max(capacity + by, needed);
  T** bigger = new (std::nothrow) T*[static_cast<std::size_t>(grown)]();
  if (!bigger) return false;
  std::copy(data, data + capacity, bigger);
  delete[] data;
  data = bigger;
  capacity = grown;
  return true;
}
