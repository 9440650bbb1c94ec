/*
 * Directs the platform's registry to a file inside a temporary directory, so no stored value
 * passes from one test to the next. The typed writers go through SetRaw and the typed readers
 * through Raw, with key names relative to Path. Readers return an empty optional for a value that
 * is missing or of another type, which keeps "not there" apart from a stored zero.
 */
#pragma once
// A registry file of its own in a fresh working directory for each test, and direct reads and
// writes of values that bypass the code under test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "platform/win32/registry.h"
#include "tests/fixtures/temp_dir.h"

// A derived fixture with its own SetUp has to call this one before it touches the registry.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<fixtures::TempDir>();
    // Set before the reload, which then reads from the new location.
    setenv("TARVEX_REGISTRY", (dir_->Path() + "/registry").c_str(), 1);
    platform::ReloadRegistry();
  }
  void TearDown() override {
    platform::ReloadRegistry();
    dir_.reset();
  }

  // A new start of the program over the same file.
  static void Restart() { platform::ReloadRegistry(); }

  static std::string Path(const std::string& sub) { return "Software\\Orvath\\Tarvex\\" + sub; }

  // Creates the key if needed and checks neither type against size nor content, so a test can
  // store a REG_DWORD of two bytes.
  static void SetRaw(const std::string& sub, const std::string& name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, Path(sub).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, name.c_str(), 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
  }
  static void SetDword(const std::string& sub, const std::string& name, DWORD v) {
    SetRaw(sub, name, REG_DWORD, &v, sizeof v);
  }
  static void SetString(const std::string& sub, const std::string& name, const std::string& v) {
    // The extra byte stores the terminator as part of the text.
    SetRaw(sub, name, REG_SZ, v.c_str(), static_cast<DWORD>(v.size() + 1));
  }

  // The stored value, when there is one of that type.
  static std::optional<std::string> Raw(const std::string& sub, const std::string& name, DWORD want_type) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, Path(sub).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
    DWORD type = 0, size = 0;
    std::optional<std::string> out;
    // The first query passes no buffer and only learns type and size; the second fills a string of
    // exactly that size.
    if (RegQueryValueExA(key, name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == want_type) {
      std::string bytes(size, '\0');
      RegQueryValueExA(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(bytes.data()), &size);
      out = bytes;
    }
    RegCloseKey(key);
    return out;
  }
  static std::optional<DWORD> Dword(const std::string& sub, const std::string& name) {
    auto raw = Raw(sub, name, REG_DWORD);
    // A REG_DWORD of another size counts as no value.
    if (!raw || raw->size() != 4) return std::nullopt;
    DWORD v;
    std::memcpy(&v, raw->data(), 4);
    return v;
  }
  static std::optional<std::string> String(const std::string& sub, const std::string& name) {
    auto raw = Raw(sub, name, REG_SZ);
    // Drops one terminator at most, so texts stored with and without it compare equal.
    if (raw && !raw->empty() && raw->back() == '\0') raw->pop_back();
    return raw;
  }
  static bool KeyExists(const std::string& sub) {
    HKEY key = nullptr;
    // Opens without creating, since creating the key would make the answer true.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, Path(sub).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  }

  std::unique_ptr<fixtures::TempDir> dir_;
};
