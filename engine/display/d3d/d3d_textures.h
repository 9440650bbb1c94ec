#pragma once
// The texture cache and the polygon batches of the Direct3D layer: texture slots with their
// flags, the 13 texture buckets with their batches, and the render-state cache.
#include <cstdint>

#include "platform/directx/d3d.h"

struct mtr_texture;
struct stBatch;

constexpr int D3D_TEXTURE_SLOTS = 1400;
constexpr int D3D_BUCKETS = 13;
// A batch may take a polygon while below capacity, so it holds up to 3 vertices more.
constexpr int D3D_BATCH_VERTEX_SLACK = 3;
constexpr int D3D_BATCH_INDEX_SLACK = 6;
// The unindexed fallback draws through a plain buffer of this many vertices at a time.
constexpr int D3D_UNINDEXED_VERTICES = 999;
constexpr int D3D_OUTLINE_VERTICES = 40;
constexpr int D3D_SPRITE_UPLOADS = 11;

// Slot flags.
constexpr std::uint32_t TEX_BUCKET_MASK = 0x0000000F;
constexpr std::uint32_t TEX_FOG = 0x00000100;
constexpr std::uint32_t TEX_VIDEO_NOW = 0x00000200;     // "V"
constexpr std::uint32_t TEX_POINT_FILTER = 0x00000400;  // "F"
constexpr std::uint32_t TEX_UNMANAGED = 0x00000800;     // not prepared by ManageTextures
constexpr std::uint32_t TEX_SHARED_ENTRIES = 0x00001000;
constexpr std::uint32_t TEX_HARD_THRESHOLD = 0x00002000;  // producers: 4-alpha pixels opaque only at full alpha
constexpr std::uint32_t TEX_P = 0x00004000;
constexpr std::uint32_t TEX_K = 0x00008000;
constexpr std::uint32_t TEX_MIP_ROOT = 0x00040000;
constexpr std::uint32_t TEX_MIP_LEVEL = 0x00080000;
constexpr std::uint32_t TEX_DISCARDED = 0x00100000;
constexpr std::uint32_t TEX_PASS_A = 0x00400000;
constexpr std::uint32_t TEX_PASS_B = 0x00800000;
constexpr std::uint32_t TEX_DRAWABLE = 0x01000000;  // default flag: the caller draws into a system surface
constexpr std::uint32_t TEX_MODULATE_ALPHA = 0x02000000;
constexpr std::uint32_t TEX_HAS_ALPHA = 0x04000000;
constexpr std::uint32_t TEX_DEPTH_WRITES = 0x08000000;
constexpr std::uint32_t TEX_KEEP_SYSTEM = 0x10000000;  // "W"
constexpr std::uint32_t TEX_DONE = 0x20000000;

// ManageTextures' mode: only slots that have no system surface yet.
constexpr int MANAGE_NEW_ONLY = 0x10000;

struct stTextureSlot {
  std::int32_t iWidth;
  std::int32_t iHeight;
  std::int32_t iSurfWidth;
  std::int32_t iSurfHeight;
  std::uint8_t* pPixels;     // own block until prepared, then the system surface's memory
  std::uint16_t* pPalette;   // 256 colours 5-6-5 for 1-byte textures
  std::int32_t iBytesPerPixel;
  std::int32_t iFormat;
  IDirect3DTexture2* pSysTexture;
  IDirectDrawSurface4* pSysSurface;
  IDirectDrawPalette* pPaletteObject;
  PALETTEENTRY* pPaletteEntries;  // 256 entries
  IDirect3DTexture2* pVidTexture;
  IDirectDrawSurface4* pVidSurface;
  std::int32_t iSize;        // bytes of pixels; 0 marks a free slot
  std::int32_t iColorKey;    // -1 none
  std::int32_t iAlphaBits;   // 0, 1, 4, 8; -1 stippled
  float fPriority;           // 1.0 full size, -1.0 may shrink
  std::uint32_t dwFlags;
  stBatch* pBatch;
  stTextureSlot* pPrevLevel;
  stTextureSlot* pNextLevel;
  // Book-keeping beside the documented fields.
  mtr_texture* pTexture;     // the record registered into this slot
  std::uint8_t bOwnsPixels;  // pPixels / pPalette are blocks of our own, not surface memory
  std::uint8_t bPaletteOwned;
};

struct stBatch {
  stTextureSlot* pSlot;  // null when free
  std::int32_t iVertexCount;
  std::int32_t iIndexCount;
  std::int32_t iVertexCapacity;
  std::uint16_t* pIndices;
  D3DTLVERTEX* pVertices;
};

struct stBucket {
  std::int32_t iInUse;
  std::int32_t iVertexCapacity;
  std::int32_t iIndexCapacity;
  std::int32_t iMaxBatches;
  stBatch* pBatches;
};

// What the device was last told, so that equal states are not sent again.
struct stRenderStateCache {
  std::uint8_t bStippled;
  std::uint8_t bFog;
  std::uint8_t bBlend;
  std::uint8_t bLinear;
  std::uint8_t bZWrite;
  DWORD dwMipFilter;
  DWORD dwZBias;
  DWORD dwAlphaOp;
};

// The fields of a translucent box that the layer reads (CDarkbox keeps them in this order).
struct stTranslucentBox {
  std::int32_t iValid;
  std::uint32_t dwColor;  // 0xAARRGGBB
  stTextureSlot* pSlot;
};
