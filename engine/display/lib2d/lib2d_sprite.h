#pragma once
// CLib2dSprite: one sprite sheet, its frames as off-screen surfaces or pixel buffers, or for
// texture sprites one texture drawn as a rotated quad. Callers in other deliverables reach the
// operations by their place in the table of virtual functions: keep the order.
#include <cstdint>
#include <vector>

#include "platform/directx/ddraw.h"

struct mtr_texture;

// Kinds of frames (spriteFlags).
constexpr std::uint32_t SPRITE_SCALED = 0x20;         // 16-bit surfaces drawn from a 640 x 480 layout
constexpr std::uint32_t SPRITE_ALPHA = 0x40;          // ARGB4444 buffers, blended
constexpr std::uint32_t SPRITE_KEYED = 0x80;          // 16-bit surfaces with the colour key
constexpr std::uint32_t SPRITE_8BIT = 0x100;          // 8-bit palette indices, 0 transparent
constexpr std::uint32_t SPRITE_OPAQUE_ALPHA = 0x400;  // ARGB4444 buffers drawn opaque
constexpr std::uint32_t SPRITE_ROTATED = 0x800;       // one texture, drawn as a rotated quad
constexpr std::uint32_t SPRITE_INTO_TEXTURE = 0x1000;  // draws into a material's texture

// Sprite states: frames loaded in the display's layout, or converted once into the layout of
// the texture the sprite draws into (8-bit surfaces hold one palette index per pixel at the
// start of each row).
constexpr std::uint32_t SPRITE_STATE_LOADED = 4096;
constexpr std::uint32_t SPRITE_STATE_CONVERTED = 8192;

// Options of Load and GenerateSpriteFile.
constexpr int SPRITE_OPT_8BIT = 0x100;
constexpr int SPRITE_OPT_WRITE_FILE = 0x200;
constexpr int SPRITE_OPT_OPAQUE_ALPHA = 0x400;

// One frame; the first six fields are the ".spr" frame record.
struct stSpriteFrame {
  std::int32_t lastX;
  std::int32_t lastY;
  std::int32_t width;
  std::int32_t height;
  std::int32_t offsetX;
  std::int32_t offsetY;
  std::uint8_t* pixels;           // width x height pixels (1 or 2 bytes), or null
  IDirectDrawSurface4* surface;   // for the surface kinds once loaded
};

class CLib2dSprite {
 public:
  CLib2dSprite();
  virtual ~CLib2dSprite();                                                             // 0
  virtual void Unload();                                                               // 1
  virtual void SetTexture(mtr_texture* target);                                        // 2
  virtual int Load(char* name, int frameWidth, int frameHeight, int columns, int frames, int reserved,
                   int options);                                                       // 3
  virtual int Draw(int x, int y, int frame, std::uint32_t colour, std::uint32_t tint, int cx, int cy,
                   float angle);                                                       // 4
  virtual int DrawSimple(int x, int y, int frame, std::uint32_t colour, std::uint32_t tint);  // 5
  virtual void SetClipRect(int x0, int x1, int y0, int y1);                             // 6
  virtual int DrawCrossFade(CLib2dSprite* other, int frame, int otherFrame, int level);  // 7

  CLib2dSprite(const CLib2dSprite&) = delete;
  CLib2dSprite& operator=(const CLib2dSprite&) = delete;

  // The sprite record (the ".spr" file's first 44 bytes hold these, pointers as 0).
  std::int32_t reserved = 0;
  std::int32_t frameCount = 0;
  std::uint32_t colourKey = 0;
  mtr_texture* texture = nullptr;  // rotated sprites: their own record; others: the drawn-into texture
  std::int32_t clip[4] = {};       // x0, x1, y0, y1 (x1, y1 exclusive)
  std::uint32_t spriteFlags = 0;
  stSpriteFrame* frames = nullptr;  // frameCount records
  bool ownsTexture = false;         // the rotated sprite's texture record is ours to give back
  std::uint32_t state = 0;          // 0 before a load, then SPRITE_STATE_*

 private:
  // After the display object's texture restore: a lost frame surface is restored, filled with
  // the colour key. Textures the sprite draws into keep its pixels in their system copies,
  // which the layer uploads on use.
  void CatchUpRestore();
  std::uint32_t restoreSeen_ = 0;
  int LoadTextureSprite(const char* name, bool software);
  bool ReadSpriteFile(const char* path, bool* corrupt);
  bool MakeFrameSurfaces();
  bool MakeFrameSurface(stSpriteFrame* f);
  int DrawScaled(const stSpriteFrame& f, int dx, int dy, int sx, int sy, int w, int h);
  int DrawIntoTexture(const stSpriteFrame& f, int dx, int dy, int sx, int sy, int w, int h);
  int DrawKeyed(const stSpriteFrame& f, int dx, int dy, int sx, int sy, int w, int h, std::uint32_t colour,
                std::uint32_t tint);
};

// Cuts `picture` (".tga", else ".pcx") into frames of the sprite; 1 on success, 0 on failure.
int GenerateSpriteFile(const char* picture, int frameWidth, int frameHeight, int columns, int frames, int options,
                       CLib2dSprite* sprite);

// Size of the first frame including its offsets, and the frame count, from a ".spr" file. The
// outputs are not written when the file cannot be read.
extern "C" void GetSpriteInfo(char* fileName, long* width, long* height, long* frameCount);

namespace lib2d {

constexpr int kSpriteRecordSize = 44;
constexpr int kSpriteFrameRecordSize = 32;

// The ".spr" bytes of a filled sprite.
void EncodeSpriteFile(const CLib2dSprite& sprite, std::vector<std::uint8_t>* out);

}  // namespace lib2d
