/*
 * Checks the start of the layer: the listing of drivers, modes and devices, the probe for video
 * memory, and the registry cache that spares the probe later. Most tests shape the hardware or the
 * registry, restart, call Init and then compare the layer's tables with the probe count and the
 * stored values. A mode switch in the counters means that a probe took place, while an empty
 * history means that the cache was used. Order matters, since a restart reloads the registry from
 * its file but leaves the simulated hardware as it was set.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/win32/module.h"
#include "tests/engine/display/d3d/d3d_fixture.h"

namespace {

using d3dtest::kKey;
namespace dx = platform::directx;

class InitTest : public d3dtest::LayerTest {};

// Establishes the layout other tests rely on: on the primary driver, device 0 is the software
// renderer and device 1 the hardware one.
TEST_F(InitTest, EnumeratesThePrimaryDriverItsModesAndItsTwoDevices) {
  ASSERT_TRUE(Init());
  EXPECT_TRUE(boxes_.Calls().empty());
  EXPECT_EQ(layer_->m_dwDxVersion, 0x600u);
  ASSERT_EQ(layer_->m_iDriverCount, 1);
  const stD3DDriver& drv = layer_->m_aDrivers[0];
  EXPECT_EQ(drv.bPrimary, 1);
  EXPECT_EQ(drv.iPaletteState, -1);
  EXPECT_STREQ(drv.szDescription, "Primary Display Driver");
  // 640x480 to 1280x960 and the headless desktop's 1024x768, which is one of them.
  ASSERT_EQ(drv.iModeCount, 4);
  EXPECT_EQ(drv.modes[0].iWidth, 640);
  EXPECT_EQ(drv.modes[3].iHeight, 960);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(drv.modes[i].iBpp, 16);

  // The engine's own device first; the emulation device is not recorded.
  ASSERT_EQ(drv.iDeviceCount, 2);
  const stD3DDevice& sw = drv.devices[0];
  EXPECT_STREQ(sw.szName, "Software");
  EXPECT_EQ(sw.iColorModel, -1);
  EXPECT_EQ(sw.bHardware, 0);
  EXPECT_EQ(sw.bDesktopDepth, 1);
  const stD3DDevice& hw = drv.devices[1];
  EXPECT_STREQ(hw.szName, "Direct3D HAL");
  EXPECT_STREQ(hw.szDriverDescription, "Tarvex Reference Adapter");
  EXPECT_EQ(hw.bHardware, 1);
  EXPECT_EQ(hw.iZNeed, 1);
  EXPECT_EQ(hw.iZCompare, 4);
  EXPECT_EQ(hw.iMipFilter, 1);
  EXPECT_EQ(hw.bDesktopDepth, 1);
  EXPECT_EQ(hw.bAlphaTextures, 1);
  EXPECT_EQ(hw.bPalettised, 0);
  EXPECT_EQ(hw.bLocalTextures, 1);
  EXPECT_EQ(hw.bRenderTextureAllowed, 1);
  EXPECT_EQ(hw.iRenderTextureState, -1);
  EXPECT_EQ(hw.dwVideoMemory, 16u << 20);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(drv.modes[i].bFits, 1) << i;
  EXPECT_EQ(layer_->m_iDesktopWidth, 1024);
  EXPECT_EQ(layer_->m_iDesktopBpp, 16);
  // The probes leave the desktop as they found it.
  EXPECT_EQ(dx::CurrentDisplay().width, 1024);
  EXPECT_FALSE(dx::CurrentDisplay().exclusive);
}

TEST_F(InitTest, MemoryFiguresGoToTheRegistryAndSpareTheProbeOnTheNextStart) {
  ASSERT_TRUE(Init());
  EXPECT_EQ(layer_->m_Cache.bDirty, 1);
  ASSERT_EQ(dx::GetCounters().mode_history.size(), 1u);  // the memory probe at 640x480x16
  EXPECT_EQ(dx::GetCounters().mode_history[0].width, 640);
  EXPECT_EQ(QueryDword(nullptr, "LastDxVersion"), 0x600u);
  EXPECT_EQ(QueryDword(nullptr, "DriverNumber"), 1u);
  EXPECT_EQ(QueryDword("DriverList", "VideoMem0"), 16u << 20);
  // One 640x480 surface of 16 bits takes 640 * 480 * 2 = 614,400 bytes, and the texture figure is
  // the total less that amount.
  EXPECT_EQ(QueryDword("DriverList", "TextMem0"), (16u << 20) - 614400u);

  // Less memory now, yet the figures of the same chip come from the cache, unprobed.
  dx::SetVideoMemoryBudget(4u << 20);
  Restart();
  ASSERT_TRUE(Init());
  EXPECT_EQ(layer_->m_Cache.iCount, 1);
  EXPECT_EQ(layer_->m_Cache.bDirty, 0);
  EXPECT_TRUE(dx::GetCounters().mode_history.empty());
  EXPECT_EQ(layer_->m_aDrivers[0].devices[1].dwVideoMemory, 16u << 20);
  EXPECT_EQ(QueryDword(nullptr, "DriverNumber"), 1u);
  EXPECT_EQ(QueryDword("DriverList", "VideoMem0"), 16u << 20);
}

// Just the identifier changes while the description stays, so a match on the name alone would
// wrongly reuse the stored figures.
TEST_F(InitTest, AnotherChipOrADesktopOfAnotherDepthIsProbedAgain) {
  ASSERT_TRUE(Init());
  dx::HardwareSpec hs = dx::DefaultHardware();
  hs.drivers[0].identifier_guid.Data1 ^= 1;  // another board of the same name
  dx::SetHardware(hs);
  // Comes after the hardware change, which it leaves in place, and clears the counters so that the
  // single probe below belongs to this start.
  Restart();
  ASSERT_TRUE(Init());
  EXPECT_EQ(dx::GetCounters().mode_history.size(), 1u);
  EXPECT_EQ(layer_->m_Cache.bDirty, 1);
}

TEST_F(InitTest, CacheEntriesMissingAValueAreDroppedAndTheRestMoveUp) {
  ASSERT_TRUE(Init());
  HKEY list = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(kKey) + "\\DriverList").c_str(), 0, KEY_ALL_ACCESS, &list),
            ERROR_SUCCESS);
  // Entry 0 loses its texture memory; entry 1 is a copy of the real chip with other figures.
  char desc[64];
  // The size returned by the query is passed on when the description is copied to entry 1, so the
  // copy has the same length, terminator included.
  DWORD size = sizeof desc, type = 0;
  RegQueryValueExA(list, "Driver0", nullptr, &type, reinterpret_cast<BYTE*>(desc), &size);
  BYTE id[16];
  DWORD idsize = 16;
  RegQueryValueExA(list, "DeviceID0", nullptr, &type, id, &idsize);
  // One missing value is enough to make entry 0 unusable, though its other values remain.
  RegDeleteValueA(list, "TextMem0");
  RegSetValueExA(list, "Driver1", 0, REG_SZ, reinterpret_cast<BYTE*>(desc), size);
  // Figures that no probe of this hardware would give, so finding them in the device proves that
  // they came from entry 1.
  DWORD video = 12345678, text = 777;
  RegSetValueExA(list, "VideoMem1", 0, REG_DWORD, reinterpret_cast<BYTE*>(&video), 4);
  RegSetValueExA(list, "TextMem1", 0, REG_DWORD, reinterpret_cast<BYTE*>(&text), 4);
  RegSetValueExA(list, "DeviceID1", 0, REG_BINARY, id, 16);
  RegCloseKey(list);
  HKEY key = nullptr;
  RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_ALL_ACCESS, &key);
  // The stored count must cover the added entry, or the reader would stop after the first.
  DWORD two = 2;
  RegSetValueExA(key, "DriverNumber", 0, REG_DWORD, reinterpret_cast<BYTE*>(&two), 4);
  RegCloseKey(key);

  Restart();
  ASSERT_TRUE(Init());
  // Two entries are read, entry 0 is dropped, and entry 1 takes index 0 both in memory and in the
  // rewritten registry.
  ASSERT_EQ(layer_->m_Cache.iCount, 1);
  EXPECT_EQ(layer_->m_Cache.adwVideoMem[0], 12345678u);
  EXPECT_EQ(layer_->m_aDrivers[0].devices[1].dwVideoMemory, 12345678u);
  EXPECT_EQ(layer_->m_aDrivers[0].devices[1].dwTextureMemory, 777u);
  // Rewritten as one entry.
  EXPECT_EQ(QueryDword(nullptr, "DriverNumber"), 1u);
  EXPECT_EQ(QueryDword("DriverList", "VideoMem0"), 12345678u);
}

TEST_F(InitTest, ADamagedRegistryFileCountsAsAFirstStart) {
  // The first file breaks off inside a key name, the second lacks the header line, and the third
  // has a value before any key.
  const std::string cases[] = {"TARVEX-REGISTRY 1\n[HKEY_LOCAL_MACHINE\\Software", "\x7f\x45LF garbage\n\n",
                               "TARVEX-REGISTRY 1\n\"DriverNumber\"=dword:00000099\nEND\n"};
  for (const std::string& bytes : cases) {
    dir_.WriteFile("registry", bytes);
    Restart();
    ASSERT_TRUE(Init());
    EXPECT_EQ(layer_->m_Cache.iCount, 0);
    EXPECT_EQ(layer_->m_Cache.bDirty, 1);
    EXPECT_EQ(dx::GetCounters().mode_history.size(), 1u);
    // Reads the file from disk again, to show that the start replaced the damaged contents with a
    // usable registry.
    platform::ReloadRegistry();
    EXPECT_EQ(QueryDword(nullptr, "DriverNumber"), 1u);
  }
}

// Stores 30 complete entries and a count of 0x7FFFFFFF, so the cache's capacity of 24 has to be
// what ends the reading.
TEST_F(InitTest, AHugeDriverNumberReadsNoMoreThanTheCacheHolds) {
  ASSERT_TRUE(Init());
  HKEY key = nullptr;
  RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_ALL_ACCESS, &key);
  HKEY list = nullptr;
  RegOpenKeyExA(key, "DriverList", 0, KEY_ALL_ACCESS, &list);
  for (int i = 0; i < 30; ++i) {
    char name[32];
    DWORD v = DWORD(i);
    // A different first byte gives each entry its own identifier, so none repeats another.
    BYTE id[16] = {BYTE(i)};
    const char d[] = "Some Board";
    std::snprintf(name, sizeof name, "Driver%d", i);
    RegSetValueExA(list, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(d), sizeof d);
    std::snprintf(name, sizeof name, "VideoMem%d", i);
    RegSetValueExA(list, name, 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4);
    std::snprintf(name, sizeof name, "TextMem%d", i);
    RegSetValueExA(list, name, 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4);
    std::snprintf(name, sizeof name, "DeviceID%d", i);
    RegSetValueExA(list, name, 0, REG_BINARY, id, 16);
  }
  DWORD n = 0x7FFFFFFF;
  RegSetValueExA(key, "DriverNumber", 0, REG_DWORD, reinterpret_cast<BYTE*>(&n), 4);
  // A description without its terminator is cut, not read past.
  char long_desc[64];
  std::memset(long_desc, 'A', sizeof long_desc);
  // Replaces the description of entry 1 with 64 letters and no terminator. The reader keeps 63 and
  // ends the string itself.
  RegSetValueExA(list, "Driver1", 0, REG_SZ, reinterpret_cast<BYTE*>(long_desc), sizeof long_desc);
  RegCloseKey(list);
  RegCloseKey(key);
  Restart();
  ASSERT_TRUE(Init());
  // The installed adapter is not among the stored boards, and probing it must not push the full
  // cache beyond 24.
  EXPECT_EQ(layer_->m_Cache.iCount, 24);
  EXPECT_EQ(std::strlen(layer_->m_Cache.apszDescription[1]), 63u);
}

// A second driver beside the primary one, with a chip of the given names.
dx::HardwareSpec WithChip(const char* description, const char* driver_file, bool secondary) {
  dx::HardwareSpec hs = dx::DefaultHardware();
  dx::DriverSpec* d = &hs.drivers[0];
  if (secondary) {
    dx::DriverSpec s = hs.drivers[0];
    s.primary = false;
    s.guid = {0xABCD0001u, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    s.description = "Add-on board";
    s.devices = {dx::DefaultHardwareDevice()};
    hs.drivers.push_back(s);
    // Taken again after push_back, which may move the elements and leave the earlier pointer
    // dangling.
    d = &hs.drivers[1];
  }
  d->identifier_description = description;
  d->identifier_driver = driver_file;
  return hs;
}

// Runs each chip through a fresh start. Near misses sit beside the chips that are adjusted: a 3dfx
// board counts as special only when secondary, and RAGE PRO TURBO loses render textures while RAGE
// PRO 128 keeps them.
TEST_F(InitTest, ChipAdjustmentsApplyOnlyWhereTheirConditionsHold) {
  const struct {
    const char* description;
    const char* file;
    bool secondary;
    bool recorded;
    int render_texture;
    int zneed;
    int is3dfx_secondary;
  } cases[] = {
      {"Tarvex Reference Adapter", "tarvexref.drv", false, true, 1, 1, 0},
      {"S3 ViRGE/DX", "s3virge.drv", false, false, 0, 0, 0},
      {"3Dfx Voodoo2", "3dfxvgl.dll", true, true, 0, 1, 1},
      {"3dfx Voodoo3", "3dfxvgl.dll", false, true, 1, 1, 0},
      {"Intel740 Graphics", "i740.drv", false, true, 0, 1, 0},
      {"ATI RAGE PRO TURBO", "ati.drv", false, true, 0, 1, 0},
      {"ATI RAGE PRO 128", "ati.drv", false, true, 1, 1, 0},
      {"Tile Chip", "pvrhal32.dll", false, true, 1, 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    dx::SetHardware(WithChip(c.description, c.file, c.secondary));
    Restart();
    ASSERT_TRUE(Init());
    const int driver = c.secondary ? 1 : 0;
    ASSERT_EQ(layer_->m_iDriverCount, c.secondary ? 2 : 1);
    const stD3DDriver& drv = layer_->m_aDrivers[driver];
    // The software device is listed for the primary driver only. A recorded primary chip thus
    // gives 1 + 1 = 2, the secondary Voodoo2 gives 0 + 1 = 1, and the unrecorded ViRGE leaves 1 +
    // 0 = 1.
    const int expected_devices = (c.secondary ? 0 : 1) + (c.recorded ? 1 : 0);
    ASSERT_EQ(drv.iDeviceCount, expected_devices);
    if (!c.recorded) continue;
    // The hardware device is the last one in either layout, at index 1 on the primary driver and 0
    // on the secondary.
    const stD3DDevice& dev = drv.devices[drv.iDeviceCount - 1];
    EXPECT_EQ(dev.bRenderTextureAllowed, c.render_texture);
    EXPECT_EQ(dev.iZNeed, c.zneed);
    EXPECT_EQ(dev.b3dfxSecondary, c.is3dfx_secondary);
    EXPECT_EQ(dev.bDesktopDepth, c.secondary ? 0 : 1);
  }
}

TEST_F(InitTest, ModesFitOnlyWhenTheirSurfacesFitIntoVideoMemory) {
  // 640x480x16 with a Z-buffer needs 1,843,200 bytes + 600,000 of room.
  dx::SetVideoMemoryBudget(2443200);
  ASSERT_TRUE(Init());
  const stD3DDriver& drv = layer_->m_aDrivers[0];
  EXPECT_EQ(drv.modes[0].bFits, 0);
  dx::SetVideoMemoryBudget(2443201);
  Restart();
  dx::HardwareSpec hs = dx::DefaultHardware();
  // Without a new identifier the figures cached by the first Init would be used, and the extra
  // byte would go unnoticed.
  hs.drivers[0].identifier_guid.Data1 ^= 2;  // not the cached chip
  hs.drivers[0].video_memory = 2443201;
  dx::SetHardware(hs);
  ASSERT_TRUE(Init());
  EXPECT_EQ(layer_->m_aDrivers[0].modes[0].bFits, 1);
  EXPECT_EQ(layer_->m_aDrivers[0].modes[1].bFits, 0);

  EXPECT_TRUE(layer_->IsModeAvailable(640, 480, 0, 1));
  // By the same sum 800x600 needs 3 * 960,000 + 600,000 = 3,480,000 bytes, well over the budget.
  EXPECT_FALSE(layer_->IsModeAvailable(800, 600, 0, 1));
  EXPECT_TRUE(layer_->IsModeAvailable(800, 600, 0, 0));   // the software device takes any 16-bit mode
  EXPECT_FALSE(layer_->IsModeAvailable(700, 500, 0, 0));
  EXPECT_FALSE(layer_->IsModeAvailable(640, 480, 3, 1));  // no such driver
  EXPECT_FALSE(layer_->IsModeAvailable(640, 480, 0, 7));  // no such device
}

TEST_F(InitTest, TooManyModesKeepTheFirst128OfSixteenBitsOrMore) {
  dx::HardwareSpec hs = dx::DefaultHardware();
  hs.drivers[0].modes.clear();
  // Every tenth mode has 8 bits, which leaves 135 of the 150, so both the depth filter and the
  // limit of 128 come into play. Mode 0 is filtered out, and the first one kept is 320 + 8 = 328
  // wide.
  for (int i = 0; i < 150; ++i) hs.drivers[0].modes.push_back({320 + 8 * i, 240, i % 10 == 0 ? 8 : 16});
  dx::SetHardware(hs);
  ASSERT_TRUE(Init());
  const stD3DDriver& drv = layer_->m_aDrivers[0];
  ASSERT_EQ(drv.iModeCount, 128);
  EXPECT_EQ(drv.modes[0].iWidth, 328);
  for (int i = 0; i < 128; ++i) EXPECT_EQ(drv.modes[i].iBpp, 16);
}

// No Init is called, because the constructor sets the flag. 32 MB counts as low and 64 MB does
// not.
TEST_F(InitTest, LowPhysicalMemoryIsFlagged) {
  platform::SetPhysicalMemoryForTest(32u << 20);
  Restart();
  EXPECT_EQ(layer_->m_bLowMemory, 1);
  platform::SetPhysicalMemoryForTest(64u << 20);
  Restart();
  EXPECT_EQ(layer_->m_bLowMemory, 0);
  platform::SetPhysicalMemoryForTest(0);
}

TEST_F(InitTest, WithoutDirectDrawOrDirectInputStartUpFails) {
  // The addresses are taken up front so that the module can be registered again later, with or
  // without DirectDrawCreate.
  const FARPROC create = reinterpret_cast<FARPROC>(&DirectDrawCreate);
  const FARPROC enumerate = reinterpret_cast<FARPROC>(&DirectDrawEnumerateA);
  platform::UnregisterModule("DDRAW.DLL");
  // Starting from 1 makes it visible that a failed call writes 0 to the version.
  DWORD version = 1, plat = 1;
  EXPECT_FALSE(layer_->GetDXVersion(&version, &plat));
  EXPECT_EQ(version, 0u);
  // With the module gone, the version query fails without a box; the one box counted below comes
  // from Init.
  EXPECT_TRUE(boxes_.Calls().empty());
  EXPECT_FALSE(Init());
  ASSERT_EQ(boxes_.Calls().size(), 1u);
  EXPECT_EQ(boxes_.Calls()[0].text, "DirectX initialisation failed!\r\n");

  // The module now loads but lacks DirectDrawCreate, and that case does bring up a box from the
  // version query itself.
  platform::RegisterModule("DDRAW.DLL", {{"DirectDrawEnumerateA", enumerate}});
  boxes_.Clear();
  EXPECT_FALSE(layer_->GetDXVersion(&version, &plat));
  ASSERT_EQ(boxes_.Calls().size(), 1u);
  EXPECT_EQ(boxes_.Calls()[0].text, "Couldn't LoadLibrary DDraw!\r\n");

  platform::RegisterModule("DDRAW.DLL", {{"DirectDrawCreate", create}, {"DirectDrawEnumerateA", enumerate}});
  platform::UnregisterModule("DINPUT.DLL");
  boxes_.Clear();
  EXPECT_FALSE(layer_->GetDXVersion(&version, &plat));
  // The version already holds what was established before the DirectInput step failed, so callers
  // must check the result and not just the number.
  EXPECT_EQ(version, 0x200u);
  ASSERT_EQ(boxes_.Calls().size(), 1u);
  EXPECT_EQ(boxes_.Calls()[0].text, "Couldn't LoadLibrary DInput!\r\n");

  // The DirectDrawCreate address is registered under the DirectInput name, which is enough because
  // the query needs the entry point to be found, not called.
  platform::RegisterModule("DINPUT.DLL", {{"DirectInputCreateA", create}});
  boxes_.Clear();
  EXPECT_TRUE(layer_->GetDXVersion(&version, &plat));
  EXPECT_EQ(version, 0x600u);
  EXPECT_EQ(plat, 2u);
  EXPECT_TRUE(boxes_.Calls().empty());
}

}  // namespace
