/*
 * Checks loading modules by name, both tables of functions registered in the process and a real
 * library that registers one itself. A handle must be loaded for its functions to be found, and
 * registration is a separate matter from loading.
 */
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

// Loading and freeing run the library's initialisers and finalisers, which may register and
// unregister stand-ins themselves.
TEST(ModuleTest, LibrariesMayRegisterStandInsWhileTheyLoadAndUnload) {
  HMODULE lib = LoadLibraryA("SelfRegisteringModule.dll");
  ASSERT_NE(lib, nullptr);
  EXPECT_TRUE(platform::ModuleRegistered("SelfReg.dll"));
  // A second load gives the same handle but counts again: two loads need two frees. The first free
  // leaves one, so the library's finaliser has not run and SELFREG.DLL stays registered; the
  // second runs it.
  HMODULE again = LoadLibraryA("SelfRegisteringModule.dll");
  EXPECT_EQ(again, lib);
  HMODULE reg = LoadLibraryA("SELFREG.DLL");
  ASSERT_NE(reg, nullptr);
  auto answer = reinterpret_cast<int (*)()>(GetProcAddress(reg, "Answer"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer(), 42);
  // Freed before the library that holds the code of Answer.
  EXPECT_TRUE(FreeLibrary(reg));
  EXPECT_TRUE(FreeLibrary(again));
  EXPECT_TRUE(platform::ModuleRegistered("SELFREG.DLL"));  // still loaded once
  EXPECT_TRUE(FreeLibrary(lib));
  EXPECT_FALSE(platform::ModuleRegistered("SELFREG.DLL"));
}

}  // namespace
