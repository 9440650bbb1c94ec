/*
 * Exercises the registry calls over a store kept in one file, whose path comes from an environment
 * variable. The fixture points that variable into a temporary folder and reloads, so each test
 * works on its own file. Tests then create keys, set values and close; a further reload makes the
 * store read the file again, which is how they check what reached the disk. Key and value names
 * match without regard to case.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/win32/registry.h"
#include "tests/fixtures/temp_dir.h"

namespace {

// Gives each test its own registry file. TearDown runs before the members are destroyed, so its
// reload happens while the temporary folder still exists.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_.Path() + "/cfg/registry";
    // The path must be set before the reload that uses it. The last argument allows overwriting,
    // needed because the variable still holds the previous test's path.
    setenv("TARVEX_REGISTRY", file_.c_str(), 1);
    platform::ReloadRegistry();
  }
  void TearDown() override { platform::ReloadRegistry(); }

  HKEY Create(const char* path) {
    HKEY k = nullptr;
    // EXPECT rather than ASSERT, because the ASSERT macros need a function returning void. On
    // failure the test goes on with whatever handle k holds, null unless the call set it.
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    return k;
  }

  fixtures::TempDir dir_{false};
  std::string file_;
};

TEST_F(RegistryTest, ValuesSurviveANewStartWithTheirTypesAndBytes) {
  HKEY k = Create("Software\\Brevant\\Zolvane");
  DWORD v = 0x600;
  ASSERT_EQ(RegSetValueExA(k, "LastDxVersion", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_SUCCESS);
  // A quote, a backslash and a control byte are characters that a text file format has to escape
  // to bring back unchanged. sizeof counts the closing null, so that is stored as well.
  const char text[] = "Quote \" back\\slash \x01 end";
  ASSERT_EQ(RegSetValueExA(k, "Driver0", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text), ERROR_SUCCESS);
  const BYTE id[16] = {0, 1, 2, 0xFF, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0x80};
  ASSERT_EQ(RegSetValueExA(k, "DeviceID0", 0, REG_BINARY, id, 16), ERROR_SUCCESS);
  // A string stored without its null must come back as the same 3 bytes, with none added.
  const char unterminated[3] = {'a', 'b', 'c'};
  ASSERT_EQ(RegSetValueExA(k, "Raw", 0, REG_SZ, reinterpret_cast<const BYTE*>(unterminated), 3), ERROR_SUCCESS);
  RegCloseKey(k);

  // Stands for a new program start: without it the queries below could be answered from memory and
  // prove nothing about the file.
  platform::ReloadRegistry();
  HKEY r = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\BREVANT\\zolvane", 0, KEY_READ, &r), ERROR_SUCCESS);
  DWORD type = 0, size = 4, got = 0;
  ASSERT_EQ(RegQueryValueExA(r, "lastdxversion", nullptr, &type, reinterpret_cast<BYTE*>(&got), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(got, 0x600u);
  char buf[64];
  size = sizeof buf;
  ASSERT_EQ(RegQueryValueExA(r, "Driver0", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, sizeof text);
  EXPECT_EQ(std::memcmp(buf, text, sizeof text), 0);
  BYTE back[16];
  size = 16;
  ASSERT_EQ(RegQueryValueExA(r, "DeviceID0", nullptr, &type, back, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(std::memcmp(back, id, 16), 0);
  size = sizeof buf;
  ASSERT_EQ(RegQueryValueExA(r, "Raw", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(std::memcmp(buf, "abc", 3), 0);
  RegCloseKey(r);
}

TEST_F(RegistryTest, QueriesReportSizesMissingValuesAndSmallBuffers) {
  HKEY k = Create("Software\\T");
  const char text[] = "hello";
  RegSetValueExA(k, "S", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text);
  DWORD size = 0, type = 0;
  // With no buffer the call only reports the size: 5 letters and the null make 6. The 3-byte
  // buffer below fails, yet still learns that 6 are needed.
  EXPECT_EQ(RegQueryValueExA(k, "S", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 6u);
  char small[3];
  size = sizeof small;
  EXPECT_EQ(RegQueryValueExA(k, "S", nullptr, &type, reinterpret_cast<BYTE*>(small), &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(RegQueryValueExA(k, "Missing", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
  HKEY none = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Nope", 0, KEY_READ, &none), ERROR_FILE_NOT_FOUND);
  RegCloseKey(k);
}

TEST_F(RegistryTest, DeletingAKeyTakesItsSubkeysAndLeavesOpenHandlesDead) {
  // Creating the deepest key makes its parents too, so DriverList and A can be opened by name
  // afterwards.
  HKEY k = Create("Software\\A\\DriverList\\Deeper");
  DWORD v = 1;
  HKEY list = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\A\\DriverList", 0, KEY_ALL_ACCESS, &list), ERROR_SUCCESS);
  RegSetValueExA(list, "X", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4);
  HKEY a = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\A", 0, KEY_ALL_ACCESS, &a), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(a, "DriverList"), ERROR_SUCCESS);
  HKEY gone = nullptr;
  EXPECT_EQ(RegOpenKeyExA(a, "DriverList\\Deeper", 0, KEY_READ, &gone), ERROR_FILE_NOT_FOUND);
  DWORD size = 4;
  // A handle opened before the delete reports a deleted key, unlike a lookup by path, which just
  // finds nothing.
  EXPECT_EQ(RegQueryValueExA(list, "X", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size), ERROR_KEY_DELETED);
  // Created anew, the key is empty.
  HKEY again = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExA(a, "DriverList", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &again, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  EXPECT_EQ(RegQueryValueExA(again, "X", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  for (HKEY h : {k, list, a, again}) RegCloseKey(h);
  // The loop has already closed k, so a second close is refused.
  EXPECT_EQ(RegCloseKey(k), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, DamagedFilesAreTreatedAsMissingAndRewrittenWhole) {
  HKEY k = Create("Software\\Keep");
  DWORD v = 7;
  RegSetValueExA(k, "V", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4);
  RegCloseKey(k);
  // Read with no reload or other flush, so the value must be on disk by the time its key is
  // closed.
  const std::string good = dir_.ReadFile("cfg/registry");
  ASSERT_NE(good.find("END"), std::string::npos);

  // The malformed value keeps the 6 characters of "dword:" and 2 more, then adds ZZ and a proper
  // end line. Only the value is wrong there, so the end line alone does not make a file
  // acceptable.
  const std::string damaged[] = {
      good.substr(0, good.size() / 2),             // cut short: no end line
      "garbage\x01\x02 that is no registry\n",     // not ours at all
      good.substr(0, good.find("dword:") + 8) + "ZZ\nEND\n",  // malformed value
      std::string("\0\0\0\0", 4),
      "",
  };
  for (const std::string& bytes : damaged) {
    dir_.WriteFile("cfg/registry", bytes);
    // Drops the keys held from the previous round, so that the damaged bytes are what the open
    // below sees.
    platform::ReloadRegistry();
    HKEY r = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Keep", 0, KEY_READ, &r), ERROR_FILE_NOT_FOUND);
    // The defaults a program writes back make a whole file again.
    HKEY w = Create("Software\\Keep");
    RegSetValueExA(w, "V", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4);
    RegCloseKey(w);
    platform::ReloadRegistry();
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Keep", 0, KEY_READ, &r), ERROR_SUCCESS);
    RegCloseKey(r);
  }
  // Only the file itself is left, no temporary beside it.
  int files = 0;
  // is_regular_file gives 0 or 1, so the sum counts files and leaves out folders.
  for (const auto& e : std::filesystem::directory_iterator(dir_.Path() + "/cfg")) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
}

}  // namespace
