// Screenshots and the BMP writer: 24-bit bottom-up files, 16-bit pixels widened by shifting.
#include <cstdio>
#include <string>
#include <vector>

#include "engine/display/d3d/d3d_interface.h"
#include "engine/display/d3d/screenshot.h"
#include "engine/display/soft/soft_raster.h"
#include "platform/win32/path_resolver.h"

// Writes 24-bit BMP files from two sources that share the header, row and pixel helpers. SaveRaw
// locks the back buffer and converts 16-bit pixels by shifting or 8-bit ones through the palette
// table, while SaveBmp16 takes pixels from its caller. This counter moves past names already on
// disk and past each saved picture.
int g_iScreenshotCounter = 0;

namespace {

// The 14-byte file header and the 40-byte info header.
constexpr int kHeaderBytes = 54;

// BMP rows fill whole groups of four bytes: a width of 5 needs 15 bytes and takes 16.
int RowBytes(int width) { return (3 * width + 3) & ~3; }

// Writes the low byte first, as BMP requires, whatever the machine's own order.
void Put16(std::uint8_t* p, std::uint32_t v) { p[0] = std::uint8_t(v), p[1] = std::uint8_t(v >> 8); }
void Put32(std::uint8_t* p, std::uint32_t v) { Put16(p, v), Put16(p + 2, v >> 16); }

void WriteHeader(std::FILE* f, int width, int height) {
  // Fields not set below stay zero, which among others means no compression.
  std::uint8_t h[kHeaderBytes] = {'B', 'M'};
  const std::uint32_t image = std::uint32_t(RowBytes(width)) * std::uint32_t(height);
  Put32(h + 2, kHeaderBytes + image);
  Put32(h + 10, kHeaderBytes);
  Put32(h + 14, 40);
  Put32(h + 18, std::uint32_t(width));
  // A positive height declares the rows bottom-up, matching the order of WriteRows.
  Put32(h + 22, std::uint32_t(height));
  Put16(h + 26, 1);
  Put16(h + 28, 24);
  Put32(h + 34, image);
  std::fwrite(h, 1, sizeof h, f);
}

// Blue, green, red of a 16-bit pixel, the low bits left empty.
void Widen(std::uint16_t p, SoftScreen screen, std::uint8_t* bgr) {
  std::uint32_t r, g, b;
  // The masks clear what the shifts bring in from neighbouring channels. White, 0xFFFF, becomes
  // 248, 252, 248 in a 565 layout.
  if (screen == kSoftScreenBgr565) r = (p & 0x1F) << 3, g = (p >> 3) & 0xFC, b = (p >> 8) & 0xF8;
  else if (screen == kSoftScreen555) r = (p >> 7) & 0xF8, g = (p >> 2) & 0xF8, b = (p & 0x1F) << 3;
  else r = (p >> 8) & 0xF8, g = (p >> 3) & 0xFC, b = (p & 0x1F) << 3;
  bgr[0] = std::uint8_t(b), bgr[1] = std::uint8_t(g), bgr[2] = std::uint8_t(r);
}

// Rows from the bottom up; row(y) gives the pixels of picture row y.
template <typename Row>
void WriteRows(std::FILE* f, int width, int height, Row row) {
  // The row callbacks fill 3 * width bytes, so the padding at the end keeps its zeros.
  std::vector<std::uint8_t> line(std::size_t(RowBytes(width)), 0);
  for (int y = height - 1; y >= 0; --y) {
    row(y, line.data());
    std::fwrite(line.data(), 1, line.size(), f);
  }
}

SoftScreen Screen(const CD3DInterface& d) {
  return SoftScreenFromMasks(d.m_ScreenFormat.dwRBitMask, d.m_ScreenFormat.dwGBitMask, d.m_ScreenFormat.dwBBitMask);
}

std::FILE* Create(const std::string& name) {
  std::FILE* f = std::fopen(platform::ResolvePath(name).c_str(), "wb");
  if (!f) std::printf("errore !! %s", name.c_str());
  return f;
}

bool Exists(const std::string& name) {
  std::FILE* f = std::fopen(platform::ResolvePath(name).c_str(), "rb");
  if (f) std::fclose(f);
  return f != nullptr;
}

// The next free screenshot name, or an empty one once the counter passes 1000.
std::string NextName() {
  char name[32];
  for (;;) {
    std::snprintf(name, sizeof name, "scre%03d.bmp", g_iScreenshotCounter);
    if (!Exists(name)) return name;
    // Number 1000 is still tried, as "scre1000.bmp", since the format sets only a minimum of three
    // digits.
    if (++g_iScreenshotCounter > 1000) return {};
  }
}

}  // namespace

bool SaveRaw() {
  CD3DInterface& d = g_D3D;
  const int width = d.m_iWidth, height = d.m_iHeight;
  const std::string name = NextName();
  if (name.empty() || !d.m_pRender) return false;
  DDSURFACEDESC2 desc{};
  desc.dwSize = sizeof desc;
  if (FAILED(d.m_pRender->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr))) return false;
  // Created after the lock, so a surface that cannot be locked leaves no empty file behind. If
  // creation fails, the lock must still be given back.
  std::FILE* f = Create(name);
  if (!f) {
    d.m_pRender->Unlock(nullptr);
    return false;
  }
  WriteHeader(f, width, height);
  // Outside the hardware mode the picture starts on the surface's second row.
  const std::uint8_t* mem = static_cast<const std::uint8_t*>(desc.lpSurface);
  const long pitch = d.m_lRenderPitch;
  if (d.m_iRenderMode != D3DMODE_HARDWARE) mem += pitch;
  if (d.m_iRenderMode == D3DMODE_HARDWARE || d.m_bColor) {
    const SoftScreen screen = Screen(d);
    WriteRows(f, width, height, [&](int y, std::uint8_t* out) {
      // The pitch is in bytes and is halved to step in 16-bit pixels.
      const auto* p = reinterpret_cast<const std::uint16_t*>(mem) + std::ptrdiff_t(y) * (pitch / 2);
      for (int x = 0; x < width; ++x) Widen(p[x], screen, out + 3 * x);
    });
  } else {
    WriteRows(f, width, height, [&](int y, std::uint8_t* out) {
      const std::uint8_t* p = mem + std::ptrdiff_t(y) * pitch;
      for (int x = 0; x < width; ++x) {
        // LoadPalette stores red, green, blue, already widened to 8 bits; the file wants blue
        // first.
        const std::uint32_t* c = d.m_adwPaletteRGB[p[x]];
        out[3 * x] = std::uint8_t(c[2]), out[3 * x + 1] = std::uint8_t(c[1]), out[3 * x + 2] = std::uint8_t(c[0]);
      }
    });
  }
  std::fclose(f);
  d.m_pRender->Unlock(nullptr);
  // Advances only after a save, so a failed attempt leaves its number to the next one.
  ++g_iScreenshotCounter;
  return true;
}

bool SaveBmp16(const std::uint16_t* pixels, int width, int height, const char* name) {
  // Zero sizes are accepted and give a file with the header alone.
  if (!pixels || !name || width < 0 || height < 0) return false;
  std::FILE* f = Create(std::string(name) + ".bmp");
  if (!f) return false;
  WriteHeader(f, width, height);
  const CD3DInterface& d = g_D3D;
  if (d.m_iRenderMode == D3DMODE_HARDWARE || d.m_bColor) {
    const SoftScreen screen = Screen(d);
    WriteRows(f, width, height, [&](int y, std::uint8_t* out) {
      // The rows follow each other without padding, so the step is the width, not a surface pitch.
      const std::uint16_t* p = pixels + std::ptrdiff_t(y) * width;
      for (int x = 0; x < width; ++x) Widen(p[x], screen, out + 3 * x);
    });
  }
  std::fclose(f);
  return true;
}
