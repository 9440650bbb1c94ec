/*
 * Gives a disk file and a block of memory the same open, read, seek and close calls. The position
 * lives in the handle: mmioSeek sets it, and mmioRead starts there and advances it by the bytes it
 * got. mmioOpen sets either `file` or `mem`, and the other calls choose their branch by that.
 */
#include "platform/win32/mmio.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/path_resolver.h"

struct MmioFile {
  std::FILE* file = nullptr;
  // The caller's own block, not a copy: it must outlive the handle, and mmioClose does not free
  // it.
  const char* mem = nullptr;
  long mem_size = 0;
  long pos = 0;
  // Negative means that no failure is staged.
  long fail_from = -1;
  std::vector<char> own_buffer;
};

HMMIO mmioOpen(LPSTR file_name, MMIOINFO* info, DWORD flags) {
  if (flags != MMIO_READ) {
    if (info) info->wErrorRet = MMIOERR_CANNOTOPEN;
    return nullptr;
  }
  if (info && info->fccIOProc == FOURCC_MEM) {
    if (!info->pchBuffer || info->cchBuffer < 0) {
      info->wErrorRet = MMIOERR_CANNOTOPEN;
      return nullptr;
    }
    auto* h = new MmioFile;
    h->mem = info->pchBuffer;
    h->mem_size = info->cchBuffer;
    info->wErrorRet = MMSYSERR_NOERROR;
    return h;
  }
  if (!file_name) {
    if (info) info->wErrorRet = MMIOERR_FILENOTFOUND;
    return nullptr;
  }
  std::FILE* f = std::fopen(platform::ResolvePath(file_name).c_str(), "rb");
  if (!f) {
    if (info) info->wErrorRet = MMIOERR_FILENOTFOUND;
    return nullptr;
  }
  auto* h = new MmioFile;
  h->file = f;
  if (info) info->wErrorRet = MMSYSERR_NOERROR;
  return h;
}

MMRESULT mmioClose(HMMIO h, UINT) {
  if (!h) return MMIOERR_CANNOTOPEN;
  if (h->file) std::fclose(h->file);
  delete h;
  return MMSYSERR_NOERROR;
}

LONG mmioRead(HMMIO h, char* buffer, LONG count) {
  if (!h || count < 0 || (!buffer && count > 0)) return -1;
  // A read that would cross the mark fails whole and leaves the position alone. With the mark at
  // 100 and the position at 90, reading 10 bytes works and reading 11 gives -1.
  if (h->fail_from >= 0 && h->pos + count > h->fail_from) return -1;
  if (h->mem) {
    long left = h->mem_size - h->pos;
    // `left` is negative after a seek past the end: a block of 100 with the position at 120 gives
    // -20, so 0 bytes are read.
    long n = count < left ? count : (left > 0 ? left : 0);
    if (n > 0) std::memcpy(buffer, h->mem + h->pos, static_cast<size_t>(n));
    h->pos += n;
    return n;
  }
  // mmioSeek records the position without moving the stream there, and may leave the stream at its
  // end, so each read places it anew.
  if (std::fseek(h->file, h->pos, SEEK_SET) != 0) return -1;
  size_t n = std::fread(buffer, 1, static_cast<size_t>(count), h->file);
  // Fewer bytes than asked is normal at the end of the file; only a stream error makes it a
  // failure.
  if (n < static_cast<size_t>(count) && std::ferror(h->file)) return -1;
  h->pos += static_cast<long>(n);
  return static_cast<LONG>(n);
}

LONG mmioSeek(HMMIO h, LONG offset, int origin) {
  if (!h) return -1;
  long base = 0;
  if (origin == SEEK_CUR_ORIGIN) {
    base = h->pos;
  } else if (origin == SEEK_END_ORIGIN) {
    if (h->mem) {
      base = h->mem_size;
    } else {
      if (std::fseek(h->file, 0, SEEK_END) != 0) return -1;
      base = std::ftell(h->file);
    }
  } else if (origin != SEEK_SET_ORIGIN) {
    return -1;
  }
  long p = base + offset;
  // Only the start is a limit; a position past the end is accepted, and reads from there return 0.
  if (p < 0) return -1;
  h->pos = p;
  return static_cast<LONG>(p);
}

MMRESULT mmioSetBuffer(HMMIO h, LPSTR buffer, LONG size, UINT) {
  if (!h || size < 0) return MMIOERR_CANNOTOPEN;
  // Reads go through the C library's own buffering; a buffer of our own is only kept for its size.
  if (!buffer && size > 0) {
    try {
      h->own_buffer.assign(static_cast<size_t>(size), 0);
    } catch (...) {
      return MMIOERR_OUTOFMEMORY;
    }
  }
  return MMSYSERR_NOERROR;
}

namespace platform {

void MmioFailReadsFrom(HMMIO h, LONG offset) {
  if (h) h->fail_from = offset;
}

}  // namespace platform
