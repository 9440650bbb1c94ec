/*
 * Reads a library file through a CEnFile that is handed in and not deleted here. A successful open
 * stores the file's length, and seek and room then check offsets and counts against it.
 */
#include "engine/models/anim/lib_file.h"

#include "platform/mixer/en_file.h"

bool lib_file::open(const char* path) {
  size_ = 0;
  if (!file_->Open(path, "rb")) return false;
  file_->Seek(0, 2);
  size_ = file_->Tell();
  file_->Seek(0, 0);
  if (size_ < 0) size_ = 0;
  return true;
}

void lib_file::close() {
  file_->Close();
  size_ = 0;
}

long lib_file::tell() const { return file_->Tell(); }

bool lib_file::seek(long offset) {
  if (offset < 0 || offset > size_) return false;
  return file_->Seek(offset, 0) == 0;
}

bool lib_file::read(void* out, std::size_t n) {
  if (n == 0) return true;
  return file_->Read(out, 1, n) == n;
}

bool lib_file::room(std::int64_t count, std::int64_t record) const {
  if (count < 0 || record < 0) return false;
  std::int64_t left = std::int64_t(size_) - std::int64_t(tell());
  if (left < 0) return false;
  // Dividing what is left, instead of multiplying count by record, cannot overflow: with 100 bytes
  // left and 40-byte records the limit is 2, so a count of 3 is refused.
  return record == 0 || count <= left / record;
}

bool lib_file::read_entries(std::vector<lib_dir_entry>& out, std::int32_t count) {
  // Tested before the resize, so a wild count in the file cannot cause a huge allocation.
  if (!room(count, 40)) return false;
  out.resize(count);
  for (lib_dir_entry& e : out) {
    std::uint8_t b[40];
    if (!read(b, 40)) return false;
    rd_name(e.name, b, 0);
    e.offset = rd_i32(b, 32);
    e.word = rd_i32(b, 36);
  }
  return true;
}

bool names_equal(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'a' && x <= 'z') x = char(x - 32);
    if (y >= 'a' && y <= 'z') y = char(y - 32);
    if (x != y) return false;
    if (!x) return true;
  }
}
