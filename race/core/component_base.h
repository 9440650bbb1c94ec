#pragma once
// The bodies that the library's components share: Release destroys the object through its
// virtual destructor (freeing it), and Command ignores its arguments and answers 0. CRace
// replaces Command; every component keeps Release.
#include "race/dunvik.h"

class CComponentBase : public ITaviComponent {
 public:
  std::int32_t Command(std::uint32_t, void*) override { return 0; }
  void Release() override { delete this; }
};
