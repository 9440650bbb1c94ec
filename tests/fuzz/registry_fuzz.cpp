// The registry file as the start-up reads it: a new start of the program over the file, then
// the display layer's start-up, which reads its per-driver cache from the registry and writes it
// back. The file it leaves must read again as it was written, and no DirectX object may be left.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/display/d3d/d3d_interface.h"
#include "platform/directx/directx_control.h"
#include "platform/win32/registry.h"
#include "platform/win32/window.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr const char* kKey = "Software\\Orvath\\Tarvex\\Zolvane";

HWND Window() {
  static HWND window =
      CreateWindowExA(0, "NoxenClass", "fuzz", WS_POPUP, 0, 0, 640, 480, nullptr, nullptr, nullptr, nullptr);
  return window;
}

const std::string& RegistryFile() {
  static const std::string file = [] {
    std::string f = fuzz::ScratchDir() + "/registry";
    setenv("TARVEX_REGISTRY", f.c_str(), 1);
    return f;
  }();
  return file;
}

// After the start-up the key it keeps must be there again on the next start.
void CheckRewrittenFile() {
  platform::ReloadRegistry();
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
    fuzz::Fail("the registry written at start-up did not read back");
  DWORD type = 0, value = 0, size = sizeof value;
  const LONG r = RegQueryValueExA(key, "DriverNumber", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  if (r != ERROR_SUCCESS || type != REG_DWORD) fuzz::Fail("the driver count written at start-up did not read back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::QuietMessageBoxes();
  RegistryFile();
  fuzz::WriteScratchFile("registry", data, size);
  platform::ReloadRegistry();
  platform::directx::ResetHardware();
  {
    auto layer = std::make_unique<CD3DInterface>();
    layer->Init(Window(), kKey);
  }
  if (platform::directx::LiveObjects() != 0) fuzz::Fail("the start-up left DirectX objects alive");
  CheckRewrittenFile();
  return 0;
}
