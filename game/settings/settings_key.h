#pragma once
// The key object through which every settings access goes: keys under HKEY_LOCAL_MACHINE,
// values read with a default that is written back when the value is missing. The menu library
// calls its operations by position, so their order is part of its contract.
#include <cstdint>

#include "platform/win32/registry.h"

// "Software\Orvath\Tarvex", the root of every setting.
extern const char kSettingsRoot[];

// A DWORD read: the value's name and, in and out, its value (the default going in).
struct stDwordQuery {
  const char* pszName;
  DWORD dwValue;
};

// A text read into a buffer of `dwSize` bytes that holds the default going in.
struct stStringQuery {
  const char* pszName;
  char* pszBuffer;
  DWORD dwSize;
};

class CSettingsKey {
 public:
  CSettingsKey() = default;
  ~CSettingsKey();  // closes the key
  CSettingsKey(const CSettingsKey&) = delete;
  CSettingsKey& operator=(const CSettingsKey&) = delete;

  // Creates or opens the key (a full path under HKEY_LOCAL_MACHINE); closes one open before.
  virtual LONG Open(const char* subkey);  // 0
  virtual LONG Delete(const char* subkey);
  virtual void Close();
  // A stored DWORD of four bytes replaces the value; anything else (missing, another type or
  // size) counts as missing, and the default is written under the name and left in place.
  virtual LONG QueryDword(stDwordQuery* query);
  // A stored text is copied into the buffer, cut to dwSize - 1 characters and terminated;
  // missing, or of another type, the buffer's text (the default) is written under the name.
  virtual LONG QueryString(stStringQuery* query);
  virtual LONG SetValue(const char* name, DWORD type, const void* data, DWORD size);  // 5
  virtual DWORD GetDisposition();  // 1 (REG_CREATED_NEW_KEY) when the last Open created the key

 private:
  HKEY hKey_ = nullptr;
  DWORD dwDisposition_ = 0;
};
