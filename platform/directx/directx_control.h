#pragma once
// Test controls of the DirectDraw and Direct3D stand-in: the fake hardware (drivers, their
// display modes and devices, memory budgets, chip identifiers), counters of what was called,
// lost surfaces on demand, and a hook that sees every draw call.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/directx/d3d.h"

namespace platform::directx {

struct DisplayModeSpec {
  int width;
  int height;
  int bpp;
  bool standard_vga = false;  // enumerated and set only with the standard-VGA flags
};

struct DeviceSpec {
  GUID guid;
  std::string name;
  std::string description;
  D3DDEVICEDESC hardware;  // colour model 0: not a hardware device
  D3DDEVICEDESC software;
  std::vector<DDPIXELFORMAT> texture_formats;
  std::vector<DDPIXELFORMAT> zbuffer_formats;
};

struct DriverSpec {
  bool primary = false;  // enumerated with a null GUID
  GUID guid{};
  std::string description;
  std::string name;
  DWORD caps = 0;          // DDCAPS_*
  DWORD caps2 = 0;         // DDCAPS2_*
  DWORD surface_caps = 0;  // DDSCAPS_* the driver offers (DDSCAPS_STANDARDVGAMODE)
  std::vector<DisplayModeSpec> modes;
  std::vector<DeviceSpec> devices;
  std::string identifier_driver;       // driver file name
  std::string identifier_description;  // chip description
  GUID identifier_guid{};
  DWORD video_memory = 0;     // local video memory in bytes; the display's frame buffer lives in it
  DWORD texture_memory = 0;   // separate texture memory, 0 when textures share video memory
  DWORD nonlocal_memory = 0;  // AGP memory, 0 when there is none
  bool create_fails = false;  // DirectDrawCreate refuses this driver
};

struct HardwareSpec {
  std::vector<DriverSpec> drivers;
  int desktop_width = 1024;
  int desktop_height = 768;
  int desktop_bpp = 16;
};

// One primary driver with 640x480, 800x600, 1024x768 and 1280x960 at 16 bits plus the desktop's
// mode, 16 MB of video memory, a hardware device and an RGB emulation device.
HardwareSpec DefaultHardware();
// The hardware device of DefaultHardware, for tests that build their own drivers.
DeviceSpec DefaultHardwareDevice();
DeviceSpec DefaultEmulationDevice();
DDPIXELFORMAT RgbFormat(int bits, DWORD r, DWORD g, DWORD b, DWORD a = 0);

// Replaces the hardware; objects still alive keep working against the driver index they had.
void SetHardware(const HardwareSpec& spec);
void ResetHardware();  // DefaultHardware()
const HardwareSpec& CurrentHardware();

struct Counters {
  int display_mode_sets = 0;     // SetDisplayMode calls that changed the mode
  int display_mode_restores = 0;
  int surfaces_created = 0;
  int devices_created = 0;
  int flips = 0;
  int primary_blts = 0;
  int draw_primitive = 0;
  int draw_indexed_primitive = 0;
  int render_state_sets = 0;   // SetRenderState calls
  int stage_state_sets = 0;    // SetTextureStageState calls
  int texture_sets = 0;        // SetTexture calls
  int scenes = 0;              // BeginScene calls that opened a scene
  std::vector<DisplayModeSpec> mode_history;  // every mode set, in order
};
const Counters& GetCounters();
void ResetCounters();

// Every surface in video memory (the primary included) is lost until restored.
void LoseAllSurfaces();
// The next `count` Restore calls of a lost surface answer that the display mode is wrong.
void SetRestoreWrongModeCount(int count);
// Local video memory of a driver (bytes).
void SetVideoMemoryBudget(DWORD bytes, int driver = 0);
// Another application holds the exclusive level: ours is refused as already set elsewhere.
void SetForeignExclusive(bool held);

struct DisplayState {
  int width;
  int height;
  int bpp;
  bool exclusive;  // some DirectDraw object of ours holds the exclusive level
};
DisplayState CurrentDisplay(int driver = 0);
// Free local video memory as GetAvailableVidMem reports it.
DWORD FreeVideoMemory(int driver = 0);
// DirectDraw and Direct3D objects alive (leak checks).
int LiveObjects();

struct DrawCall {
  D3DPRIMITIVETYPE type;
  DWORD fvf;
  bool indexed;
  std::vector<D3DTLVERTEX> vertices;
  std::vector<WORD> indices;
  DWORD flags;
  IDirect3DTexture2* texture = nullptr;  // stage 0
  std::map<DWORD, DWORD> render_states;  // as set so far on the device
  std::map<std::pair<DWORD, DWORD>, DWORD> stage_states;  // (stage, state)
};
// Sees every DrawPrimitive and DrawIndexedPrimitive (the pixels are drawn as well); an empty
// hook drops them.
void SetDrawHook(std::function<void(const DrawCall&)> hook);
// Whether draw calls put pixels into their targets (on by default); off measures the callers alone.
void SetRasterise(bool on);

}  // namespace platform::directx
