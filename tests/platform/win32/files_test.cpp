// The file calls over the disk: create, read, write, seek, cut, delete, move, and read-only
// mappings whose views outlive their handles.
#include "platform/win32/files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/fixtures/temp_dir.h"

namespace {

HANDLE Open(const char* name, DWORD access, DWORD disposition) {
  return CreateFileA(name, access, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(Files, WriteSeekCutAndReadBack) {
  fixtures::TempDir dir;
  dir.WriteFile("tmp/keep", "");
  HANDLE f = Open("Tmp\\Last.rpl", GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  EXPECT_TRUE(WriteFile(f, "0123456789", 10, &done, nullptr));
  EXPECT_EQ(done, 10u);
  EXPECT_EQ(GetFileSize(f, nullptr), 10u);
  // From the end back four bytes, cut there, then overwrite the start.
  EXPECT_EQ(SetFilePointer(f, -4, nullptr, FILE_END), 6u);
  EXPECT_TRUE(SetEndOfFile(f));
  EXPECT_EQ(GetFileSize(f, nullptr), 6u);
  EXPECT_EQ(SetFilePointer(f, 0, nullptr, FILE_BEGIN), 0u);
  EXPECT_TRUE(WriteFile(f, "ab", 2, &done, nullptr));
  EXPECT_EQ(SetFilePointer(f, -1, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  CloseHandle(f);
  // Created with the case given, in the folder found without regard to case.
  EXPECT_EQ(dir.ReadFile("tmp/Last.rpl"), "ab2345");
  f = Open("tmp\\last.RPL", GENERIC_READ, OPEN_EXISTING);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  char buffer[16] = {};
  EXPECT_TRUE(ReadFile(f, buffer, sizeof(buffer), &done, nullptr));
  EXPECT_EQ(std::string(buffer, done), "ab2345");
  EXPECT_TRUE(ReadFile(f, buffer, sizeof(buffer), &done, nullptr));  // at the end: 0 bytes
  EXPECT_EQ(done, 0u);
  EXPECT_FALSE(WriteFile(f, "x", 1, &done, nullptr));  // opened for reading only
  CloseHandle(f);
}

TEST(Files, OpenFailuresDeleteAndMove) {
  fixtures::TempDir dir;
  dir.WriteFile("Replays/Track.ghs", "old");
  dir.WriteFile("Tmp/Ghost.tmp", "new");
  EXPECT_EQ(Open("Missing.rpl", GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(Open("Nowhere\\Last.rpl", GENERIC_WRITE, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(Open("Tmp\\Ghost.tmp", GENERIC_WRITE, CREATE_NEW), INVALID_HANDLE_VALUE);  // exists
  EXPECT_EQ(Open("Tmp", GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);           // a folder
  // A move onto an existing file fails; after the delete it succeeds.
  EXPECT_FALSE(MoveFileA("Tmp\\Ghost.tmp", "Replays\\Track.ghs"));
  EXPECT_TRUE(DeleteFileA("replays\\track.ghs"));
  EXPECT_FALSE(DeleteFileA("replays\\track.ghs"));
  EXPECT_TRUE(MoveFileA("Tmp\\Ghost.tmp", "Replays\\Track.ghs"));
  EXPECT_EQ(dir.ReadFile("Replays/Track.ghs"), "new");
  EXPECT_EQ(Open("Tmp\\Ghost.tmp", GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
}

TEST(Files, ReadOnlyMappingOfTheWholeFile) {
  fixtures::TempDir dir;
  dir.WriteFile("Last.rpl", "replay bytes");
  dir.WriteFile("Empty.rpl", "");
  HANDLE f = CreateFileA("Last.rpl", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  HANDLE m = CreateFileMappingA(f, nullptr, PAGE_READONLY, 0, 0, nullptr);
  ASSERT_NE(m, nullptr);
  const void* view = MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0);
  ASSERT_NE(view, nullptr);
  CloseHandle(m);
  CloseHandle(f);
  EXPECT_EQ(platform::ViewSize(view), 12u);
  EXPECT_EQ(std::memcmp(view, "replay bytes", 12), 0);
  EXPECT_TRUE(UnmapViewOfFile(view));
  EXPECT_FALSE(UnmapViewOfFile(view));
  EXPECT_EQ(platform::ViewSize(view), 0u);
  // An empty file has nothing to map.
  f = CreateFileA("Empty.rpl", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(CreateFileMappingA(f, nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
  CloseHandle(f);
}

}  // namespace
