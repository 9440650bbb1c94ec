// The race library's reader lives as long as the library: a file it still holds is closed (and
// a file being written moved into place) when the library is unloaded.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "common/structfile/struct_file.h"
#include "tests/fixtures/temp_dir.h"

namespace {

TEST(RaceReader, UnloadingTheLibraryClosesItsFiles) {
  fixtures::TempDir dir;
  void* lib = dlopen(ZV_DUNVIK_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  using ReaderFn = CStructFile& (*)();
  const auto reader = reinterpret_cast<ReaderFn>(dlsym(lib, "_Z10RaceReaderv"));
  ASSERT_NE(reader, nullptr);
  CStructFile& sf = reader();
  const int slot = sf.OpenWrite("Paths.spl", 2);
  ASSERT_EQ(slot, 0);
  ASSERT_TRUE(sf.WriteInt(slot, 7));
  EXPECT_EQ(dir.ReadFile("Paths.spl"), "");  // still open: written beside its name
  ASSERT_EQ(dlclose(lib), 0);
  EXPECT_EQ(dir.ReadFile("Paths.spl"), "TXT1\n7\n");
}

}  // namespace
