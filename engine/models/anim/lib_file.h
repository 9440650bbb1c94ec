#pragma once
// Reads of the engine's library files (animations, models, materials) through a CEnFile,
// checked against the file's size: a count or offset from the file is only followed when the
// bytes it names are there.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

class CEnFile;

// A 40-byte directory entry of the library files: a name, the offset of its block and a word
// whose meaning depends on the directory.
struct lib_dir_entry {
  char name[32];
  std::int32_t offset;
  std::int32_t word;
};

class lib_file {
 public:
  explicit lib_file(CEnFile* file) : file_(file) {}
  // Opens `path` for reading and measures it.
  bool open(const char* path);
  void close();
  long size() const { return size_; }
  long tell() const;
  bool seek(long offset);
  bool skip(long bytes) { return seek(tell() + bytes); }
  // Exactly n bytes, or false (the file position is then undefined).
  bool read(void* out, std::size_t n);
  // Room for `count` records of `record` bytes from the current position.
  bool room(std::int64_t count, std::int64_t record) const;
  CEnFile* file() const { return file_; }
  // `count` directory entries from the current position; false when they are not all there.
  bool read_entries(std::vector<lib_dir_entry>& out, std::int32_t count);

 private:
  CEnFile* file_;
  long size_ = 0;
};

// Little-endian fields of a record read from a file.
inline std::int32_t rd_i32(const std::uint8_t* p, std::size_t at) {
  std::int32_t v;
  std::memcpy(&v, p + at, 4);
  return v;
}
inline std::uint32_t rd_u32(const std::uint8_t* p, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, p + at, 4);
  return v;
}
inline float rd_f32(const std::uint8_t* p, std::size_t at) {
  float v;
  std::memcpy(&v, p + at, 4);
  return v;
}
// A 32-byte name field, cut to 31 characters.
inline void rd_name(char out[32], const std::uint8_t* p, std::size_t at) {
  std::memcpy(out, p + at, 31);
  out[31] = 0;
}
inline bool tag_is(const std::uint8_t* p, const char* tag) { return std::memcmp(p, tag, 4) == 0; }
// Bounded copy of a C string into a field of n bytes, always terminated.
inline void copy_bounded(char* out, const char* in, std::size_t n) {
  std::size_t i = 0;
  for (; in && i + 1 < n && in[i]; ++i) out[i] = in[i];
  out[i] = 0;
}
// Case-blind comparison of two names (ASCII letters).
bool names_equal(const char* a, const char* b);
