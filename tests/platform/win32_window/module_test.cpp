#include <gtest/gtest.h>

#include "platform/win32/module.h"

namespace {

int Seven() { return 7; }

TEST(ModuleTest, RegisteredModulesLoadByNameWithoutRegardToCaseOrPath) {
  platform::RegisterModule("TEST.DLL", {{"Seven", reinterpret_cast<FARPROC>(&Seven)}});
  HMODULE m = LoadLibraryA("C:\\Windows\\System\\test.dll");
  ASSERT_TRUE(m);
  auto f = reinterpret_cast<int (*)()>(GetProcAddress(m, "Seven"));
  ASSERT_TRUE(f);
  EXPECT_EQ(f(), 7);
  EXPECT_EQ(GetProcAddress(m, "Eight"), nullptr);
  EXPECT_TRUE(FreeLibrary(m));
  EXPECT_FALSE(FreeLibrary(m));
  EXPECT_EQ(GetProcAddress(m, "Seven"), nullptr);  // no longer loaded

  platform::UnregisterModule("test.dll");
  EXPECT_EQ(LoadLibraryA("TEST.DLL"), nullptr);
  EXPECT_EQ(LoadLibraryA("NoSuchLibrary.dll"), nullptr);
  EXPECT_EQ(LoadLibraryA(""), nullptr);
}

}  // namespace
