#pragma once
// GDI text as the font rasterisers use it: a font made from a face name, drawn with grey-level
// antialiasing in one colour on a transparent background. There is no screen to draw on here,
// so a device context stands over a 16-bit 5-6-5 pixel block of the caller's instead.
#include <string>

#include "platform/win32/rect.h"
#include "platform/win32/win32_types.h"

using COLORREF = DWORD;
constexpr COLORREF RGB(int r, int g, int b) { return COLORREF(r & 0xFF) | (COLORREF(g & 0xFF) << 8) | (COLORREF(b & 0xFF) << 16); }

constexpr int LF_FACESIZE = 32;
constexpr BYTE ANSI_CHARSET = 0;
constexpr BYTE SHIFTJIS_CHARSET = 128;
constexpr BYTE ANTIALIASED_QUALITY = 4;
constexpr LONG FW_DONTCARE = 0;
constexpr LONG FW_BOLD = 700;
constexpr int TRANSPARENT = 1;

struct LOGFONTA {
  LONG lfHeight;  // negative: the character height in pixels; positive: the cell height
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  char lfFaceName[LF_FACESIZE];
};

struct GdiFont;
struct GdiDC;
using HFONT = GdiFont*;
using HDC = GdiDC*;
using HGDIOBJ = void*;

// Null when no face file can be found for the name.
HFONT CreateFontIndirectA(const LOGFONTA* font);
BOOL DeleteObject(HGDIOBJ object);
// a * b / c rounded to nearest; -1 when c is 0.
int MulDiv(int a, int b, int c);

// A device context over `bits`: width x height pixels of 16 bits, rows `pitch` bytes apart.
HDC CreatePixelDC(void* bits, int width, int height, int pitch);
BOOL DeleteDC(HDC dc);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
int SetBkMode(HDC dc, int mode);
COLORREF SetTextColor(HDC dc, COLORREF colour);
// Draws with the top of the character cell at y; bytes are taken in the font's character set.
BOOL TextOutA(HDC dc, int x, int y, const char* text, int length);
// Advance width and cell height of the text in the selected font.
BOOL GetTextExtentPoint32A(HDC dc, const char* text, int length, SIZE* size);

namespace platform::gdi {

// The face file that stands for a face name (fontconfig's best match); empty when none.
std::string FindFaceFile(const std::string& face, bool bold, bool italic, int* index, bool* real_bold,
                         bool* real_italic);

}  // namespace platform::gdi
