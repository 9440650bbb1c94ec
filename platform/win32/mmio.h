#pragma once
// The multimedia file calls the movie player reads through: a file found through
// platform::ResolvePath, or a block of the caller's memory (fccIOProc = FOURCC_MEM).
#include "platform/win32/win32_types.h"

struct MmioFile;
using HMMIO = MmioFile*;
using FOURCC = DWORD;
using MMRESULT = UINT;

constexpr FOURCC MakeFourCC(char a, char b, char c, char d) {
  return static_cast<FOURCC>(static_cast<BYTE>(a)) | (static_cast<FOURCC>(static_cast<BYTE>(b)) << 8) |
         (static_cast<FOURCC>(static_cast<BYTE>(c)) << 16) | (static_cast<FOURCC>(static_cast<BYTE>(d)) << 24);
}
constexpr FOURCC FOURCC_MEM = MakeFourCC('M', 'E', 'M', ' ');

constexpr DWORD MMIO_READ = 0x0000;
constexpr UINT MMIO_ALLOCBUF = 0x00010000;
constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMIOERR_FILENOTFOUND = 257;
constexpr MMRESULT MMIOERR_OUTOFMEMORY = 258;
constexpr MMRESULT MMIOERR_CANNOTOPEN = 259;
constexpr MMRESULT MMIOERR_CANNOTREAD = 261;

constexpr int SEEK_SET_ORIGIN = 0;
constexpr int SEEK_CUR_ORIGIN = 1;
constexpr int SEEK_END_ORIGIN = 2;

// Only what the player sets: a memory block to read from instead of a file.
struct MMIOINFO {
  DWORD dwFlags = 0;
  FOURCC fccIOProc = 0;  // FOURCC_MEM: read from pchBuffer, cchBuffer bytes
  UINT wErrorRet = 0;    // why mmioOpen failed
  LONG cchBuffer = 0;
  char* pchBuffer = nullptr;
};

// Read-only: `flags` must be MMIO_READ. Null on failure (info->wErrorRet says why).
HMMIO mmioOpen(LPSTR file_name, MMIOINFO* info, DWORD flags);
MMRESULT mmioClose(HMMIO h, UINT flags);
// Bytes read (0 at the end of the file), or -1 on an error.
LONG mmioRead(HMMIO h, char* buffer, LONG count);
// The new position, or -1 (a position before the start is refused).
LONG mmioSeek(HMMIO h, LONG offset, int origin);
MMRESULT mmioSetBuffer(HMMIO h, LPSTR buffer, LONG size, UINT flags);

namespace platform {

// Tests: the next reads of `h` at or after `offset` fail with -1 (a damaged disc).
void MmioFailReadsFrom(HMMIO h, LONG offset);

}  // namespace platform
