/*
 * Holds one registry key open at a time and reads or writes its values through that handle. Open
 * has to come before the queries and SetValue, which use the held handle without checking it. Each
 * query ends in one of two ways: a usable stored value reaches the caller with ERROR_SUCCESS, or
 * the caller's default goes through SetValue and an error code comes back.
 */
#include "game/settings/settings_key.h"

#include <cstring>
#include <vector>

const char kSettingsRoot[] = "Software\\Orvath\\Tarvex";

CSettingsKey::~CSettingsKey() { Close(); }

LONG CSettingsKey::Open(const char* subkey) {
  Close();
  dwDisposition_ = 0;
  return RegCreateKeyExA(HKEY_LOCAL_MACHINE, subkey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                         &hKey_, &dwDisposition_);
}

LONG CSettingsKey::Delete(const char* subkey) { return RegDeleteKeyA(HKEY_LOCAL_MACHINE, subkey); }

void CSettingsKey::Close() {
  if (hKey_) RegCloseKey(hKey_);
  hKey_ = nullptr;
}

LONG CSettingsKey::QueryDword(stDwordQuery* query) {
  if (!query || !query->pszName) return ERROR_INVALID_PARAMETER;
  DWORD type = REG_NONE, value = 0, size = sizeof value;
  LONG r = RegQueryValueExA(hKey_, query->pszName, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  if (r == ERROR_SUCCESS && type == REG_DWORD && size == sizeof value) {
    query->dwValue = value;
    return ERROR_SUCCESS;
  }
  // A read can succeed with the wrong type, and a value over four bytes gives ERROR_MORE_DATA.
  // Both become one error, so success tells the caller that a stored value was used.
  if (r == ERROR_SUCCESS || r == ERROR_MORE_DATA) r = ERROR_INVALID_PARAMETER;
  SetValue(query->pszName, REG_DWORD, &query->dwValue, sizeof query->dwValue);
  return r;
}

LONG CSettingsKey::QueryString(stStringQuery* query) {
  if (!query || !query->pszName || !query->pszBuffer || query->dwSize == 0) return ERROR_INVALID_PARAMETER;
  // Ends the default inside the buffer, because strlen measures it below when it has to be
  // written.
  query->pszBuffer[query->dwSize - 1] = '\0';
  DWORD type = REG_NONE, size = 0;
  LONG r = RegQueryValueExA(hKey_, query->pszName, nullptr, &type, nullptr, &size);
  if (r == ERROR_SUCCESS && type == REG_SZ) {
    // Registry text may be stored without its ending zero; the extra zero byte stops the scan.
    std::vector<BYTE> text(size + 1, 0);
    r = RegQueryValueExA(hKey_, query->pszName, nullptr, &type, text.data(), &size);
    if (r == ERROR_SUCCESS) {
      const char* s = reinterpret_cast<const char*>(text.data());
      // With dwSize 10, a stored text of 12 characters is cut to 9 plus the terminator.
      const std::size_t n = strnlen(s, query->dwSize - 1);
      std::memcpy(query->pszBuffer, s, n);
      query->pszBuffer[n] = '\0';
      return ERROR_SUCCESS;
    }
  }
  if (r == ERROR_SUCCESS) r = ERROR_INVALID_PARAMETER;
  SetValue(query->pszName, REG_SZ, query->pszBuffer, static_cast<DWORD>(std::strlen(query->pszBuffer) + 1));
  return r;
}

LONG CSettingsKey::SetValue(const char* name, DWORD type, const void* data, DWORD size) {
  return RegSetValueExA(hKey_, name, 0, type, static_cast<const BYTE*>(data), size);
}

DWORD CSettingsKey::GetDisposition() { return dwDisposition_; }
