// Palette and shade-table files: the colour lookups of the screenshot writer, the palette fade
// and 8-bit screens, and the software renderer's shade table.
#include <cstring>
#include <string>

#include "engine/display/d3d/d3d_errors.h"
#include "engine/display/d3d/d3d_interface.h"
#include "engine/display/d3d/palette.h"
#include "platform/directx/ddraw_util.h"
#include "platform/mixer/en_file.h"

// Builds the colour lookups of a track from its two files. load_palette fills this table from the
// shade file, then has CD3DInterface::LoadPalette read the palette and build the 16-bit lookup
// m_pwLookup. That order matters in 16-bit colour, where load_palette then sends every shade entry
// through m_pwLookup. In the other case LoadPalette prepares the palette of an 8-bit screen and
// the entries keep their palette indices.
std::uint32_t g_adwShadeTable[kShadeEntries];

namespace {

// Reads exactly `size` bytes of `path`; false when it cannot be opened or is shorter.
bool ReadWhole(const char* path, void* out, std::size_t size) {
  CEnFile* f = CreateEnFileInstance();
  if (!f) return false;
  // A failed open skips the read, and Release runs on both outcomes.
  const bool ok = f->Open(path, "rb") && f->Read(out, 1, size) == size;
  f->Release();
  return ok;
}

// The name up to its first dot after the last folder separator, so that relative folders such as
// "..\tracks" keep their dots.
std::string Stem(const char* name) {
  std::string s = name ? name : "";
  const std::size_t folder = s.find_last_of("\\/");
  // With "..\tracks\oval.pal" the last separator is at 9, so the search starts at 10 and the
  // result is "..\tracks\oval".
  const std::size_t dot = s.find('.', folder == std::string::npos ? 0 : folder + 1);
  return dot == std::string::npos ? s : s.substr(0, dot);
}

}  // namespace

void CD3DInterface::PaletteExtremes(bool brightest) {
  // The start values lie outside the possible sums, 0 to 765, so entry 0 sets both. Strict
  // comparisons keep the lowest index among equals.
  int dark = 0, bright = 0, dark_sum = 1 << 30, bright_sum = -1;
  for (int i = 0; i < 256; ++i) {
    const int sum = m_abPalette[i * 3] + m_abPalette[i * 3 + 1] + m_abPalette[i * 3 + 2];
    if (sum < dark_sum) dark_sum = sum, dark = i;
    if (sum > bright_sum) bright_sum = sum, bright = i;
  }
  m_iDarkestIndex = dark;
  if (brightest) m_iBrightestIndex = bright;
}

bool CD3DInterface::LoadPalette(const char* path) {
  std::uint8_t bytes[768];
  if (!path || !ReadWhole(path, bytes, sizeof bytes)) {
    Error(37);
    return false;
  }
  // Copied only after a full read, so a failed load leaves the previous palette in place.
  std::memcpy(m_abPalette, bytes, sizeof bytes);
  for (int i = 0; i < 256; ++i)
    for (int j = 0; j < 3; ++j) m_adwPaletteRGB[i][j] = std::uint32_t(m_abPalette[i * 3 + j]) * 4;
  if (m_bColor) {
    // Allocated once and refilled by later loads.
    if (!m_pwLookup) m_pwLookup = new std::uint16_t[256]();
    const DWORD rm = m_ScreenFormat.dwRBitMask, gm = m_ScreenFormat.dwGBitMask, bm = m_ScreenFormat.dwBBitMask;
    for (int i = 0; i < 256; ++i) {
      const unsigned r = m_abPalette[i * 3], g = m_abPalette[i * 3 + 1], b = m_abPalette[i * 3 + 2];
      // Palette values have 6 bits: red and blue drop one to fit 5, green keeps all 6 in the 565
      // layouts. With red on top, (63, 32, 0) gives 31 << 11 | 32 << 5 = 0xFC00.
      if (rm == 31) m_pwLookup[i] = std::uint16_t((b >> 1) << 11 | g << 5 | (r >> 1));
      else if (rm + gm + bm == 0x7FFF) m_pwLookup[i] = std::uint16_t((r >> 1) << 10 | (g >> 1) << 5 | (b >> 1));
      else m_pwLookup[i] = std::uint16_t((r >> 1) << 11 | g << 5 | (b >> 1));
    }
    PaletteExtremes(false);
    return true;
  }
  const bool shifted = m_aDrivers[m_iDriver].iPaletteState == 8;
  for (int i = 0; i < 256; ++i) {
    for (int j = 0; j < 3; ++j) m_abPalette3[i][j] = std::uint8_t(shifted ? m_abPalette[i * 3 + j] << 2 : m_abPalette[i * 3 + j]);
    m_aScreenPalette[i] = PALETTEENTRY{BYTE(m_abPalette[i * 3] * 4), BYTE(m_abPalette[i * 3 + 1] * 4),
                                       BYTE(m_abPalette[i * 3 + 2] * 4), 0};
  }
  PaletteExtremes(true);
  if (m_iBpp == 8 && m_pDD) {
    // The old palette object goes before a new one is created. Surfaces that do not exist are
    // passed over, and a failure is reported without changing the result.
    SafeRelease(m_pScreenPalette);
    if (FAILED(m_pDD->CreatePalette(DDPCAPS_8BIT | DDPCAPS_ALLOW256, m_aScreenPalette, &m_pScreenPalette, nullptr)) ||
        !m_pScreenPalette || (m_pFront && FAILED(m_pFront->SetPalette(m_pScreenPalette))) ||
        (m_pBack && FAILED(m_pBack->SetPalette(m_pScreenPalette))) ||
        FAILED(m_pScreenPalette->SetEntries(0, 0, 256, m_aScreenPalette))) {
      Error(35);
    }
  }
  return true;
}

bool load_palette(const char* name) {
  const std::string stem = Stem(name);
  if (!ReadWhole((stem + ".SHD").c_str(), g_adwShadeTable, sizeof g_adwShadeTable)) {
    ErrorBox("engine", "load palette");
    return false;
  }
  // Entries are little-endian words on disk.
  for (std::uint32_t& e : g_adwShadeTable) {
    // Reading single bytes makes the result independent of the machine's byte order.
    const auto* b = reinterpret_cast<const std::uint8_t*>(&e);
    e = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
  }
  g_D3D.LoadPalette((stem + ".PAL").c_str());
  if (g_D3D.m_bColor && g_D3D.m_pwLookup)
    for (std::uint32_t& e : g_adwShadeTable) {
      const std::uint32_t c = g_D3D.m_pwLookup[e & 0xFF];
      // The colour fills both halves, so one 32-bit write paints two pixels: 0xF800 becomes
      // 0xF800F800.
      e = c | c << 16;
    }
  return true;
}
