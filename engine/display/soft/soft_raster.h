#pragma once
// The engine's software rasteriser: screen-space triangles drawn into a 16-bit frame buffer
// with a 16-bit depth buffer of its own. One static state record (g_SoftState) is filled by a
// triangle set-up and read by the span filler it calls for each scanline; main thread only.
//
// Fixed point: u and v 16.16 texels, depth 1.31 (stored as 16 bits, 0 near, 0xFFFF far), colour
// and shade levels 16.16 with the level 0-63 in the whole part.
#include <cstdint>

#include "platform/directx/d3d.h"

struct mtr_texture;
struct viewport;

// The three 16-bit screen layouts the colour-computing spans come in.
enum SoftScreen : std::int32_t {
  kSoftScreen565 = 0,
  kSoftScreen555 = 1,
  kSoftScreenBgr565 = 2,  // blue in the top bits, red in the low bits
};
// Red mask 31 is BGR 565; else masks adding up to 0x7FFF are 555; else 565.
SoftScreen SoftScreenFromMasks(std::uint32_t red, std::uint32_t green, std::uint32_t blue);

struct SoftRasterState {
  std::uint16_t* frameBuffer;  // top-left pixel; set by the Direct3D layer
  std::uint16_t* depthBuffer;  // null when none is allocated
  std::int32_t pixelDouble;
  std::int32_t lowDetail;
  std::int32_t scanY;
  std::int32_t rowOffset;  // scanY x pitch in bytes; kept only by SoftTriAffineNoZ
  float xLeft, xRight;
  float uLeft, vLeft, zLeft, qLeft;
  float rLeft, gLeft, bLeft;
  float dUdx, dVdx, dZdx, dQdx, dRdx, dGdx, dBdx;
  std::int32_t dUdxI, dVdxI, dZdxI, dRdxI, dGdxI, dBdxI;
  float dUdx16, dVdx16, dQdx16;
  const std::uint8_t* texPixels;
  std::uint32_t texUMask;
  std::uint32_t texVMask;
  std::int32_t texRowShift;
  const std::uint32_t* texShadeTable;  // 64 levels x 256 indices
  const std::uint32_t* texBlendTable;  // 3 planes x 4096
  // What the Direct3D layer tells the rasteriser about the frame buffer.
  std::int32_t pitch;          // bytes per frame-buffer row
  std::int32_t displayHeight;  // the edge walk stops here
  SoftScreen screen;
};

extern SoftRasterState g_SoftState;

// Blend weights W[channel][level][x] and darken tables D[channel][level][x], channel 0 red,
// 1 green, 2 blue: one set for the screen, built by SoftBuildScreenTables (the material
// library builds them when it reads its palette).
extern std::uint16_t g_SoftBlendWeights[3][16][64];
extern std::uint16_t g_SoftDarken[3][16][64];
void SoftBuildScreenTables(SoftScreen screen);

// The frame buffer the rasteriser draws into (pitch in bytes) and the height its edge walk
// stops at.
void SoftSetFrameBuffer(std::uint16_t* pixels, std::int32_t pitch, std::int32_t height, SoftScreen screen);

// Detail 0 (or below): pixel pairs, low detail; 1: low detail; 2 or more: full detail.
void SoftSetDetail(int mode);
// Frees a depth buffer that exists and allocates `count` 16-bit entries (uninitialised).
std::uint16_t* SoftAllocDepth(std::int32_t count);
void SoftFreeDepth();
// Sets the depth entries of the view's rectangle to 0xFFFF.
void SoftClearDepth(const viewport* view);

// Triangle set-ups: three vertex pointers and a texture prepared for software drawing. Only
// counter-clockwise triangles (y downwards) produce pixels; nothing is clipped. Flags bit 0
// chooses the darkening spans for format-10 textures.
void SoftDrawTriangle(D3DTLVERTEX** vertices, const mtr_texture* texture, std::uint32_t flags);
void SoftTriAffineNoZ(D3DTLVERTEX** vertices, const mtr_texture* texture);
void SoftTriAffine(D3DTLVERTEX** vertices, const mtr_texture* texture, std::uint32_t flags);
void SoftTriAffineLit(D3DTLVERTEX** vertices, const mtr_texture* texture, std::uint32_t flags);
void SoftTriAffineRGB(D3DTLVERTEX** vertices, const mtr_texture* texture, std::uint32_t ignored);
void SoftTriPersp(D3DTLVERTEX** vertices, const mtr_texture* texture, std::uint32_t flags);
void SoftTriPerspLit(D3DTLVERTEX** vertices, const mtr_texture* texture, std::uint32_t flags);
// Costs the set-up and edge walk of a triangle without drawing (the performance probe).
void SoftTriTexel(D3DTLVERTEX** vertices, const mtr_texture* texture, std::uint32_t ignored);
