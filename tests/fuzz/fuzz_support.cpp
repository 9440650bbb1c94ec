/*
 * Keeps one lazily made scratch folder and one message box recorder per process, both created on
 * first use and shared by every later input.
 */
#include "tests/fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "tests/fixtures/message_box_recorder.h"

namespace fuzz {
namespace {

// The error code keeps a missing folder from throwing; without a writable one the system's
// temporary folder serves.
std::filesystem::path ScratchParent() {
  std::error_code ec;
  const std::filesystem::path shm = "/dev/shm";
  if (std::filesystem::is_directory(shm, ec) && ::access(shm.c_str(), W_OK) == 0) return shm;
  return std::filesystem::temp_directory_path();
}

void RemoveScratch() {
  std::error_code ec;
  std::filesystem::remove_all(ScratchDir(), ec);
}

fixtures::MessageBoxRecorder& Boxes() {
  static auto* boxes = new fixtures::MessageBoxRecorder;  // lives as long as the process
  return *boxes;
}

}  // namespace

const std::string& ScratchDir() {
  static const std::string dir = [] {
    std::string tmpl = (ScratchParent() / "tarvex-fuzz-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the string must be writable and then holds the real
    // name.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    return tmpl;
  }();
  // Registered after the string is built, so the handler runs before the string is destroyed.
  static const bool cleaned = (std::atexit(RemoveScratch), true);
  (void)cleaned;
  return dir;
}

std::string WriteScratchFile(const char* name, const std::uint8_t* data, std::size_t size) {
  const std::string path = ScratchDir() + "/" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) Fail("cannot write a scratch file");
  // An empty input skips fwrite and leaves an empty file.
  if (size && std::fwrite(data, 1, size, f) != size) Fail("cannot write a scratch file");
  std::fclose(f);
  return path;
}

void QuietMessageBoxes() { Boxes().Clear(); }

void Fail(const char* what) {
  std::fprintf(stderr, "fuzz target: %s\n", what);
  std::abort();
}

}  // namespace fuzz
