// Files and file mappings of the Win32 file calls, over POSIX descriptors and mmap.
#include "platform/win32/files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <string>

#include "platform/win32/kernel_object.h"
#include "platform/win32/path_resolver.h"

namespace {

struct FileObject : KernelObject {
  explicit FileObject(int d) : fd(d) {}
  ~FileObject() override { ::close(fd); }
  int fd;
};

struct MappingObject : KernelObject {
  explicit MappingObject(int d) : fd(d) {}
  ~MappingObject() override { ::close(fd); }
  int fd;  // a duplicate, so the file's handle may be closed first
  // Above 0 once CreateFileMappingA has set it, so a view of the whole mapping never asks mmap for
  // a length of 0, which it refuses.
  std::size_t size = 0;
};

// Views and their lengths, for UnmapViewOfFile.
std::mutex g_views_m;
std::map<const void*, std::size_t> g_views;

// Null for a missing handle and for a handle of another kind, such as a mapping, which
// dynamic_cast tells apart. INVALID_HANDLE_VALUE has to be caught first, because it is no object's
// address and the cast would read through it.
FileObject* AsFile(HANDLE h) {
  if (!h || h == INVALID_HANDLE_VALUE) return nullptr;
  return dynamic_cast<FileObject*>(static_cast<KernelObject*>(h));
}

// Gives -1 for an unknown disposition. Access with neither generic bit opens for reading. Example:
// GENERIC_READ and GENERIC_WRITE with CREATE_ALWAYS give O_RDWR | O_CREAT | O_TRUNC.
int OpenFlags(DWORD access, DWORD disposition) {
  int flags = (access & GENERIC_WRITE) ? ((access & GENERIC_READ) ? O_RDWR : O_WRONLY) : O_RDONLY;
  switch (disposition) {
    case CREATE_NEW: return flags | O_CREAT | O_EXCL;
    case CREATE_ALWAYS: return flags | O_CREAT | O_TRUNC;
    case OPEN_ALWAYS: return flags | O_CREAT;
    case TRUNCATE_EXISTING: return flags | O_TRUNC;
    case OPEN_EXISTING: return flags;
    default: return -1;
  }
}

}  // namespace

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD, void*, DWORD disposition, DWORD, HANDLE) {
  const int flags = name ? OpenFlags(access, disposition) : -1;
  if (flags == -1) return INVALID_HANDLE_VALUE;
  const int fd = ::open(platform::ResolvePath(name).c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) return INVALID_HANDLE_VALUE;
  struct stat st;
  // open() also succeeds on a directory when only reading is asked for, so anything but a regular
  // file is closed again and refused.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return INVALID_HANDLE_VALUE;
  }
  // The cast comes before the pointer turns into an untyped handle: AsFile and MapViewOfFile cast
  // the handle back to KernelObject*, so exactly that pointer must be stored.
  return static_cast<KernelObject*>(new FileObject(fd));
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, DWORD* done, void*) {
  // Cleared first, so that each failing return below reports 0 bytes, even when part of the data
  // was already transferred.
  if (done) *done = 0;
  FileObject* f = AsFile(file);
  if (!f || (!buffer && count)) return FALSE;
  DWORD total = 0;
  while (total < count) {
    const ssize_t n = ::read(f->fd, static_cast<char*>(buffer) + total, count - total);
    // A signal interrupted the call before any byte arrived; the same request is made again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FALSE;
    // End of file: the call succeeds, and `done` tells how many bytes there were. With 10 bytes
    // left and a count of 16, it reports 10.
    if (n == 0) break;
    total += static_cast<DWORD>(n);
  }
  if (done) *done = total;
  return TRUE;
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* done, void*) {
  if (done) *done = 0;
  FileObject* f = AsFile(file);
  if (!f || (!buffer && count)) return FALSE;
  DWORD total = 0;
  while (total < count) {
    const ssize_t n = ::write(f->fd, static_cast<const char*>(buffer) + total, count - total);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 counts as a failure too, since repeating it might never make
    // progress.
    if (n <= 0) return FALSE;
    total += static_cast<DWORD>(n);
  }
  if (done) *done = total;
  return TRUE;
}

// `high` is both input and output, and its presence changes the meaning of `distance`. A distance
// of -1 without it is one byte back; with *high = 0 the same bits mean 4294967295 bytes forward.
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* high, DWORD method) {
  FileObject* f = AsFile(file);
  if (!f || method > FILE_END) return INVALID_SET_FILE_POINTER;
  // With a high word the distance is one signed 64-bit number; without, a signed 32-bit one.
  const off_t offset = high ? static_cast<off_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(*high)) << 32) |
                                                 static_cast<std::uint32_t>(distance))
                            : static_cast<off_t>(distance);
  const int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : SEEK_END;
  const off_t at = ::lseek(f->fd, offset, whence);
  if (at < 0) return INVALID_SET_FILE_POINTER;
  if (high) *high = static_cast<LONG>(static_cast<std::uint64_t>(at) >> 32);
  return static_cast<DWORD>(at);
}

BOOL SetEndOfFile(HANDLE file) {
  FileObject* f = AsFile(file);
  if (!f) return FALSE;
  // Seeking by 0 from the current position only reads that position; ftruncate then leaves it
  // where it is.
  const off_t at = ::lseek(f->fd, 0, SEEK_CUR);
  return at >= 0 && ::ftruncate(f->fd, at) == 0 ? TRUE : FALSE;
}

DWORD GetFileSize(HANDLE file, DWORD* high) {
  FileObject* f = AsFile(file);
  struct stat st;
  if (!f || ::fstat(f->fd, &st) != 0) return INVALID_FILE_SIZE;
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  if (high) *high = static_cast<DWORD>(size >> 32);
  // The low word only. A size of 0x100000005 returns 5 and puts 1 in *high.
  return static_cast<DWORD>(size);
}

BOOL DeleteFileA(LPCSTR name) {
  return name && ::unlink(platform::ResolvePath(name).c_str()) == 0 ? TRUE : FALSE;
}

BOOL MoveFileA(LPCSTR from, LPCSTR to) {
  if (!from || !to) return FALSE;
  const std::string source = platform::ResolvePath(from);
  const std::string target = platform::ResolvePath(to);
  struct stat st;
  // rename() would silently replace an existing target, so it is looked for first. lstat also
  // finds a symbolic link whose own target is missing.
  if (::lstat(target.c_str(), &st) == 0) return FALSE;
  return ::rename(source.c_str(), target.c_str()) == 0 ? TRUE : FALSE;
}

HANDLE CreateFileMappingA(HANDLE file, void*, DWORD protect, DWORD sizeHigh, DWORD sizeLow, LPCSTR) {
  FileObject* f = AsFile(file);
  struct stat st;
  if (!f || protect != PAGE_READONLY || ::fstat(f->fd, &st) != 0 || st.st_size <= 0) return nullptr;
  const std::uint64_t asked = (static_cast<std::uint64_t>(sizeHigh) << 32) | sizeLow;
  // A mapping never enlarges the file: touching pages wholly past its end would raise SIGBUS.
  if (asked > static_cast<std::uint64_t>(st.st_size)) return nullptr;
  const int fd = ::fcntl(f->fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  MappingObject* m = new MappingObject(fd);
  m->size = static_cast<std::size_t>(asked ? asked : static_cast<std::uint64_t>(st.st_size));
  return static_cast<KernelObject*>(m);
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, std::size_t bytes) {
  // Views start at the beginning of the mapping; a nonzero offset is refused, not rounded.
  if (!mapping || access != FILE_MAP_READ || offsetHigh || offsetLow) return nullptr;
  auto* m = dynamic_cast<MappingObject*>(static_cast<KernelObject*>(mapping));
  if (!m || bytes > m->size) return nullptr;
  const std::size_t size = bytes ? bytes : m->size;
  void* view = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, m->fd, 0);
  if (view == MAP_FAILED) return nullptr;
  std::lock_guard<std::mutex> l(g_views_m);
  // munmap needs the length, but UnmapViewOfFile is given only the address, so the length is kept
  // here. The mapping object need not be remembered, because mmap holds the file by itself.
  g_views[view] = size;
  return view;
}

BOOL UnmapViewOfFile(const void* view) {
  std::size_t size = 0;
  {
    std::lock_guard<std::mutex> l(g_views_m);
    auto it = g_views.find(view);
    if (it == g_views.end()) return FALSE;
    size = it->second;
    // Erased before munmap: once the address is free, another thread may be given it by mmap and
    // record it here, and a later erase would drop that new entry. It also makes a second unmap of
    // the same view return FALSE.
    g_views.erase(it);
  }
  return ::munmap(const_cast<void*>(view), size) == 0 ? TRUE : FALSE;
}

namespace platform {

// Finds a view by its exact start address; a pointer into the middle of one gives 0.
std::size_t ViewSize(const void* view) {
  std::lock_guard<std::mutex> l(g_views_m);
  auto it = g_views.find(view);
  return it == g_views.end() ? 0 : it->second;
}

}  // namespace platform
