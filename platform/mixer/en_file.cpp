/*
 * Implements the file object on C stdio streams. Open sends modes that begin with w to
 * OpenReplacing, which writes a temporary file beside the target, while other modes work on the
 * named file itself. Close then renames the temporary file over the target or deletes it, and a
 * non-empty temp_ tells it that there is one. Scan and Print switch to the C locale for the length
 * of the call. Objects come from CreateEnFileInstance and go back through Release, whose
 * destructor closes the file.
 */
#include "platform/mixer/en_file.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win32/path_resolver.h"

namespace {

// Formatted text is always read and written with '.' as decimal point, whatever the process
// locale says, so files stay portable between machines.
locale_t CLocale() {
  // Made once and kept for the life of the process. If it cannot be made it stays null, and
  // LocaleScope then changes nothing.
  static locale_t c = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

// uselocale affects only the calling thread, so other threads keep their locale. The destructor
// restores the previous one on every way out.
class LocaleScope {
 public:
  LocaleScope() : previous_(CLocale() ? ::uselocale(CLocale()) : static_cast<locale_t>(nullptr)) {}
  ~LocaleScope() {
    if (previous_) ::uselocale(previous_);
  }
  LocaleScope(const LocaleScope&) = delete;
  LocaleScope& operator=(const LocaleScope&) = delete;

 private:
  locale_t previous_;
};

std::string& TmpDir() {
  static std::string dir;
  return dir;
}

// The C library on this platform has no text mode: "t" only means "not binary".
std::string StdioMode(const char* mode) {
  // For example "wt" becomes "w", and "rb" stays as it is.
  std::string m;
  for (const char* p = mode; *p; ++p)
    if (*p != 't') m += *p;
  return m;
}

std::string DirectoryOf(const std::string& path) {
  // "a/b.txt" gives "a", "b.txt" gives "." and "/b.txt" gives "/", so the result can always take a
  // slash and a name after it.
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

class StdFile final : public CEnFile {
 public:
  StdFile() = default;
  ~StdFile() { Close(); }

  void Unused0() override {}
  // The base class has no virtual destructor, so the deletion has to happen here, where the full
  // type is known.
  void Release() override { delete this; }
  void Unused2() override {}

  bool Open(const char* path, const char* mode) override {
    // Finishes the earlier file first, including its move into place, even if the new open then
    // fails.
    Close();
    if (!path || !mode) return false;
    const std::string resolved = platform::ResolvePath(path);
    const std::string m = StdioMode(mode);
    // Append and "r+" modes do not come this way; they change the existing file directly.
    if (!m.empty() && m[0] == 'w') return OpenReplacing(resolved, m);
    file_ = std::fopen(resolved.c_str(), m.c_str());
    // The C library here opens a folder for reading; it is still no file.
    struct stat st;
    if (file_ && ::fstat(::fileno(file_), &st) == 0 && S_ISDIR(st.st_mode)) {
      std::fclose(file_);
      file_ = nullptr;
    }
    return file_ != nullptr;
  }

  void Unused4() override {}

  void Close() override {
    if (!file_) return;
    // The error flag is lost with the stream, so it is read first. fclose writes out the last
    // buffered bytes and can fail by itself, for example on a full disk, so both results count.
    const bool failed = std::ferror(file_) != 0;
    const bool closeFailed = std::fclose(file_) != 0;
    file_ = nullptr;
    if (!temp_.empty()) {
      // rename replaces the target in one step, so a reader sees the old file or the new one.
      // After any failure the old file stays and the temporary one is removed.
      if (failed || closeFailed || std::rename(temp_.c_str(), target_.c_str()) != 0) ::unlink(temp_.c_str());
      temp_.clear();
      target_.clear();
    }
  }

  void Unused6() override {}
  bool IsOpen() override { return file_ != nullptr; }
  int Seek(long offset, int origin) override {
    static const int kOrigins[3] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (!file_ || origin < 0 || origin > 2) return -1;
    return std::fseek(file_, offset, kOrigins[origin]);
  }
  long Tell() override { return file_ ? std::ftell(file_) : -1L; }
  // No open file counts as the end, so a loop that reads until Eof stops.
  bool Eof() override { return !file_ || std::feof(file_) != 0; }
  void Unused11() override {}
  void Unused12() override {}

  size_t Read(void* buffer, size_t size, size_t count) override {
    return file_ && buffer ? std::fread(buffer, size, count, file_) : 0;
  }
  size_t Write(const void* buffer, size_t size, size_t count) override {
    return file_ && buffer ? std::fwrite(buffer, size, count, file_) : 0;
  }

  char* ReadLine(char* buffer, int max) override {
    if (!buffer || max <= 0) return nullptr;
    // fgets leaves the buffer untouched when it meets the end at once, so it is emptied
    // beforehand.
    buffer[0] = '\0';
    if (!file_) return nullptr;
    return std::fgets(buffer, max, file_);
  }

  void Unused16() override {}
  int GetChar() override { return file_ ? std::fgetc(file_) : EOF; }
  int PutChar(int c) override { return file_ ? std::fputc(c, file_) : EOF; }

  int Scan(const char* format, ...) override {
    if (!file_ || !format) return EOF;
    LocaleScope c;
    va_list args;
    va_start(args, format);
    const int n = std::vfscanf(file_, format, args);
    va_end(args);
    return n;
  }
  int Print(const char* format, ...) override {
    if (!file_ || !format) return -1;
    LocaleScope c;
    va_list args;
    va_start(args, format);
    const int n = std::vfprintf(file_, format, args);
    va_end(args);
    return n;
  }

 private:
  // Opens a fresh file beside `target`; Close moves it over the target only when every write
  // went well.
  bool OpenReplacing(const std::string& target, const std::string& mode) {
    struct stat st;
    mode_t perms = 0666;
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists) {
      // rename needs rights on the directory only and would replace a read-only file, so the
      // target's own write permission is checked here.
      if (S_ISDIR(st.st_mode) || ::access(target.c_str(), W_OK) != 0) return false;
      perms = st.st_mode & 07777;
    }
    // Shared by all objects; together with the process id it keeps names apart. "save.txt" in
    // process 123 starts with "./.save.txt.tmp123-0".
    static std::atomic<unsigned> counter{0};
    const std::string dir = DirectoryOf(target);
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string temp = dir + "/." + NameOf(target) + ".tmp" + std::to_string(::getpid()) + "-" +
                               std::to_string(counter.fetch_add(1));
      // O_EXCL refuses a name already in use, and the loop then tries the next number; other
      // errors end the attempt. Being in the target's directory keeps the later rename within one
      // file system.
      const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, perms);
      if (fd < 0) {
        if (errno == EEXIST) continue;
        return false;
      }
      if (exists) ::fchmod(fd, perms);  // keep the old file's permissions despite the umask
      // Only the plus sign matters from the caller's mode: "w+" may also read back what it wrote.
      const std::string fdMode = mode.find('+') != std::string::npos ? "w+b" : "wb";
      file_ = ::fdopen(fd, fdMode.c_str());
      if (!file_) {
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
      }
      temp_ = temp;
      target_ = target;
      return true;
    }
    return false;
  }

  std::FILE* file_ = nullptr;
  std::string temp_;    // set while a file opened for writing is open
  std::string target_;
};

}  // namespace

// Null clears the name. It is only stored here; the temporary files of OpenReplacing go beside
// their targets instead.
void CEnFile::SetTmpDirectory(const char* path) { TmpDir() = path ? path : ""; }

// The pointer is good only until the next SetTmpDirectory.
const char* CEnFile::TmpDirectory() { return TmpDir().c_str(); }

CEnFile* CreateEnFileInstance() { return new StdFile(); }
