#include "platform/win32/path_resolver.h"

#include <gtest/gtest.h>

#include "tests/fixtures/temp_dir.h"

namespace {

struct Case {
  const char* asked;
  const char* resolved;
};

TEST(PathResolver, MatchesEachComponentWithoutRegardToCase) {
  fixtures::TempDir dir;
  dir.WriteFile("data/sub/file.txt", "x");
  dir.WriteFile("Gfx/Palette.PAL", "x");
  dir.WriteFile("both/Name", "upper");
  dir.WriteFile("both/name", "lower");
  const Case cases[] = {
      {"Data\\Sub\\File.TXT", "data/sub/file.txt"},
      {"gfx\\palette.pal", "Gfx/Palette.PAL"},
      {"DATA/SUB/FILE.TXT", "data/sub/file.txt"},
      {".\\Data\\sub\\file.txt", "./data/sub/file.txt"},
      // An exact match wins over the other spelling.
      {"both\\name", "both/name"},
      {"both\\Name", "both/Name"},
      // Missing parts keep the caller's case, so new files get the name the code gives.
      {"Data\\New\\Setup.BIN", "data/New/Setup.BIN"},
      {"Tmp\\", "Tmp"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::ResolvePath(c.asked), c.resolved) << c.asked;
}

TEST(PathResolver, AbsolutePathsStayAbsolute) {
  fixtures::TempDir dir;
  dir.WriteFile("Movies/Orv.TGQ", "x");
  EXPECT_EQ(platform::ResolvePath(dir.Path() + "\\movies\\orv.tgq"), dir.Path() + "/Movies/Orv.TGQ");
}

}  // namespace
