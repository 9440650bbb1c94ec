#pragma once
// Texture, texture-set and material descriptor records shared by the material
// library, the Direct3D layer, the software rasteriser and the emitters, and the
// texture format codes 0 to 14.
//
// Ownership words: bit 0 (1) owns what the record points to, bit 1 (2) shares
// it with another owner, bit 3 (8) is a block marker that constructors keep.
#include <cstddef>
#include <cstdint>

struct mtr_texture;
struct mtr_texset;
struct mtr_material;
struct stTextureSlot;  // the Direct3D layer's texture slot

// The ownership word a constructor leaves: the marker bit kept, the rest "shares".
constexpr std::uint32_t mtr_constructed_ownership(std::uint32_t previous) { return (previous & 8u) | 2u; }

// One texture. The in-memory fields follow the order of the material files'
// 108-byte texture record; the file layout itself is read and written only by
// mtr_texture::decode and mtr_texture::encode.
struct mtr_texture {
  static constexpr std::size_t kRecordSize = 108;
  static int s_iCount;  // records constructed (statistics)

  char szName[32];           // zero-terminated; may hold a flag section "#...#"
  std::uint32_t dwId;        // equal identifiers share pixels, slot, palette, key, format, masks, shift
  std::int32_t iWidth;
  std::int32_t iHeight;
  std::int32_t iFormat;      // format code 0-14
  std::int32_t iColorKey;    // transparent pixel value, -1 none
  stTextureSlot* pSlot;      // null when not registered
  std::uint8_t* pPixels;     // rows of width x bytes-per-pixel bytes
  std::int32_t iBlockX;      // column in the software mode's shared pixel block
  std::int32_t iBlockY;      // row in that block
  std::uint32_t dwUMask;     // width - 1
  std::uint32_t dwVMask;     // (height - 1) << log2(width); software loading forms differ
  std::uint32_t dwReserved76;
  std::int32_t iRowShift;    // software mode
  std::int32_t iWidthLog2;
  void* pPalette;            // hardware: 256 16-bit 5-6-5 colours for 1-byte formats; software: shade table
  mtr_texture* pPrev;        // chain of animation frames
  mtr_texture* pNext;
  std::uint32_t dwOwnership;
  std::uint32_t dwReserved104;

  // Software mode, code 10: the material library's blend table. The file's key
  // word stays in iColorKey; the address lives here.
  const void* pBlendTable;

  // Every field zero except the ownership word, which becomes
  // mtr_constructed_ownership(previousOwnership).
  explicit mtr_texture(std::uint32_t previousOwnership = 0);

  // Fills the file fields from one 108-byte record. Pointers become null; a
  // name that fills all 32 bytes is cut to 31 characters. False (and nothing
  // changed) when fewer than 108 bytes are given.
  bool decode(const std::uint8_t* bytes, std::size_t size);
  // Writes the 108-byte record; pointer words are written as 0. False when the
  // room is too small.
  bool encode(std::uint8_t* bytes, std::size_t size) const;
};

// One texture set: the frames of an animated texture.
struct mtr_texset {
  static constexpr std::size_t kRecordSize = 96;
  static int s_iCount;

  std::int32_t iNumTextures;   // record word 0
  mtr_texture* pFirst;         // word 1 is replaced by the chain
  float fFrameTime;            // word 2; below 0: the render context's texture time
  std::int32_t iKind;          // word 4; 10 keeps one texture, picked by frame
  std::int32_t aiCarried5[2];  // words 5, 6
  float afCarried7[2];         // words 7, 8
  std::uint32_t adwCarried9[2];// words 9, 10
  float fAmbient;              // word 12
  float fDiffuse;              // word 13
  std::int32_t iCarried14;     // word 14
  std::int32_t iZero;          // 0 on creation
  mtr_texset* pNext;
  std::uint32_t dwOwnership;

  // Clears the first texture, the word after the carried words and the next
  // link; the ownership word as for mtr_texture; everything else zero.
  explicit mtr_texset(std::uint32_t previousOwnership = 0);

  void copy_to(mtr_texset* target) const;
  // Fills `target` from a 96-byte library texture-set record (words 3 and 11
  // unused); first texture, iZero and next cleared; ownership 2. False when
  // fewer than 96 bytes are given.
  static bool from_record(const std::uint8_t* record, std::size_t size, mtr_texset* target);
  // Deletes every texture of the chain (next links) and clears pFirst.
  void free_textures();
};

// One material of a library.
struct mtr_material {
  static constexpr std::size_t kRecordSize = 176;
  static int s_iCount;

  std::int32_t iWord32;    // the library record's word at byte 32
  std::int32_t iWord68;    // at byte 68
  std::int32_t iWord124;   // at byte 124
  mtr_texset* pTexsets;    // first texture set
  std::int32_t iUnset;     // not set by these records' operations (the library keeps a link here)
  mtr_material* pNext;
  std::uint32_t dwOwnership;

  // The record's texture-set word (byte 148): not 0 when a texture-set record
  // follows the material in the file.
  std::uint32_t dwTexsetWord;

  explicit mtr_material(std::uint32_t previousOwnership = 0);

  void copy_to(mtr_material* target) const;
  // Fills the three words and the texture-set word of `target` from a 176-byte
  // library material record; pTexsets null, ownership 2. False when fewer than
  // 176 bytes are given.
  static bool from_record(const std::uint8_t* record, std::size_t size, mtr_material* target);
  // Shares (bit 1): deletes the sets but not their textures. Owns (bit 0 only):
  // deletes sets and textures. Neither: nothing. The material is kept, its set
  // pointer cleared when sets were deleted.
  void free_texsets();
};

// Links n textures, in array order, into a doubly linked chain. n below 1 does nothing.
void link_record_array(mtr_texture** array, int n);

// How a format code is sized and classified.
enum class mtr_key_rule : std::uint8_t {
  kNone,          // no colour key
  kTextureKey,    // the texture's own key
  kPaletteIndex0, // palette index 0
  kDepthWritesOff // no key; a key of 0 or more only turns depth writes off
};

struct mtr_format_info {
  std::int8_t iLibraryBytes;  // bytes per pixel the material library reads
  std::int8_t iLayerBytes;    // bytes per pixel of the Direct3D layer's slot
  std::int8_t iAlphaBits16;   // layer alpha bits on a screen of at most 16 bits
  std::int8_t iAlphaBits32;   // on a deeper screen
  mtr_key_rule eKey;
};

constexpr int kMtrFormatCount = 15;

// Null for codes outside 0-14.
const mtr_format_info* mtr_format(int code);
// Bytes per pixel the software mode allocates: 1 for code 4, 2 otherwise.
constexpr int mtr_soft_bytes_per_pixel(int code) { return code == 4 ? 1 : 2; }
