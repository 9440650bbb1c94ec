#pragma once
// Files and read-only file mappings over POSIX calls. Names go through platform::ResolvePath.
// Handles are closed with CloseHandle (threads.h). Sharing modes are accepted and not enforced:
// the game never opens one file twice at the same time.
#include <cstddef>

#include "platform/win32/threads.h"
#include "platform/win32/win32_types.h"

inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~std::uintptr_t{0});
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;

// Access.
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
// Sharing.
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
// Disposition.
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
// Move methods.
constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;
// Mappings.
constexpr DWORD PAGE_READONLY = 0x02;
constexpr DWORD FILE_MAP_READ = 0x0004;

// INVALID_HANDLE_VALUE on failure.
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, void* security, DWORD disposition, DWORD attributes,
                   HANDLE templateFile);
// False on an error; a read at the end of the file succeeds with 0 bytes.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, DWORD* done, void* overlapped);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* done, void* overlapped);
// The new position (low word; the high word through `high` when given), or
// INVALID_SET_FILE_POINTER for a position before the start.
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* high, DWORD method);
// Cuts or extends the file to the current position.
BOOL SetEndOfFile(HANDLE file);
DWORD GetFileSize(HANDLE file, DWORD* high);
BOOL DeleteFileA(LPCSTR name);
// Fails when `to` exists already.
BOOL MoveFileA(LPCSTR from, LPCSTR to);

// Read-only mappings of a whole file (sizes 0: the file's size). Null on failure, an empty
// file included.
HANDLE CreateFileMappingA(HANDLE file, void* security, DWORD protect, DWORD sizeHigh, DWORD sizeLow, LPCSTR name);
// Null on failure. The view stays valid until UnmapViewOfFile, even after the mapping's and the
// file's handles are closed.
LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, std::size_t bytes);
BOOL UnmapViewOfFile(const void* view);

namespace platform {

// The bytes a view of MapViewOfFile spans (0 for anything else).
std::size_t ViewSize(const void* view);

}  // namespace platform
