/*
 * Checks how texture, texture set and material records are read from file bytes, written back,
 * counted, linked and freed, and pins down the table of texture formats. The record tests build a
 * byte image, decode it and compare field by field; pointer words in the image are not taken as
 * addresses. The freeing tests build a heap tree of material, sets and textures and rely on a
 * memory checker to show what was freed. Instance counts are static and shared between tests, so
 * they are compared only as differences.
 */
#include "engine/display/records/mtr_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/fixtures/byte_writer.h"

namespace {

const std::uint8_t* Bytes(const fixtures::ByteWriter& w) {
  // The pointer leads into the writer's own bytes, so callers keep the writer in a named variable
  // while they read through it.
  return reinterpret_cast<const std::uint8_t*>(w.Str().data());
}

// A texture record as a material file stores it, pointer words holding junk.
fixtures::ByteWriter TextureRecord(const std::string& name) {
  fixtures::ByteWriter w;
  // A 32-byte name and nineteen 4-byte words make 108 bytes. The masks agree with the size: 64
  // columns give 63, and 32 rows above a row shift of 6 give 31 << 6.
  w.FixedString(name, 32)
      .U32(0x1234)       // identifier
      .I32(64)           // width
      .I32(32)           // height
      .I32(5)            // format
      .I32(-1)           // colour key
      .U32(0xDEADBEEF)   // slot
      .U32(0xCAFEF00D)   // pixels
      .I32(128)          // block column
      .I32(7)            // block row
      .U32(63)           // u mask
      .U32(31u << 6)     // v mask
      .U32(0xAAAA0001)   // reserved
      .I32(6)            // row shift
      .I32(6)            // log2 width
      .U32(0x11111111)   // palette
      .U32(0x22222222)   // previous
      .U32(0x33333333)   // next
      .U32(9)            // ownership
      .U32(0xBBBB0002);  // reserved
  return w;
}

TEST(MtrTexture, DecodesTheFileLayout) {
  const fixtures::ByteWriter w = TextureRecord("road01#S2#");
  ASSERT_EQ(w.Size(), mtr_texture::kRecordSize);
  mtr_texture t;
  ASSERT_TRUE(t.decode(Bytes(w), w.Size()));
  EXPECT_STREQ(t.szName, "road01#S2#");
  EXPECT_EQ(t.dwId, 0x1234u);
  EXPECT_EQ(t.iWidth, 64);
  EXPECT_EQ(t.iHeight, 32);
  EXPECT_EQ(t.iFormat, 5);
  EXPECT_EQ(t.iColorKey, -1);
  EXPECT_EQ(t.iBlockX, 128);
  EXPECT_EQ(t.iBlockY, 7);
  EXPECT_EQ(t.dwUMask, 63u);
  EXPECT_EQ(t.dwVMask, 31u << 6);
  EXPECT_EQ(t.dwReserved76, 0xAAAA0001u);
  EXPECT_EQ(t.iRowShift, 6);
  EXPECT_EQ(t.iWidthLog2, 6);
  EXPECT_EQ(t.dwOwnership, 9u);  // the file's word is carried
  EXPECT_EQ(t.dwReserved104, 0xBBBB0002u);
  // File pointer words mean nothing here.
  EXPECT_EQ(t.pSlot, nullptr);
  EXPECT_EQ(t.pPixels, nullptr);
  EXPECT_EQ(t.pPalette, nullptr);
  EXPECT_EQ(t.pPrev, nullptr);
  EXPECT_EQ(t.pNext, nullptr);

  // The 0xEE fill exposes a byte that encode leaves unwritten.
  std::vector<std::uint8_t> out(mtr_texture::kRecordSize, 0xEE);
  ASSERT_TRUE(t.encode(out.data(), out.size()));
  std::vector<std::uint8_t> expected(Bytes(w), Bytes(w) + w.Size());
  // Encode writes pointers as zero, so the words at 52 (slot), 56 (pixels), 88 (palette), 92
  // (previous) and 96 (next) are cleared in the expected image. The remaining bytes must survive
  // the round trip.
  for (int off : {52, 56, 88, 92, 96}) std::memset(expected.data() + off, 0, 4);
  EXPECT_EQ(out, expected);
}

TEST(MtrTexture, RefusesShortBuffersAndCutsUnterminatedNames) {
  const fixtures::ByteWriter w = TextureRecord("x");
  mtr_texture t;
  // A marker that both refused decodes must leave in place.
  t.iWidth = 99;
  EXPECT_FALSE(t.decode(Bytes(w), mtr_texture::kRecordSize - 1));
  // The length is ample, so only the null pointer can cause this refusal.
  EXPECT_FALSE(t.decode(nullptr, 200));
  EXPECT_EQ(t.iWidth, 99);
  std::uint8_t small[107];
  EXPECT_FALSE(t.encode(small, sizeof small));

  // Thirty-two letters fill the name field and leave no terminator; decode keeps 31 and ends the
  // string itself.
  const fixtures::ByteWriter full = TextureRecord(std::string(32, 'N'));
  ASSERT_TRUE(t.decode(Bytes(full), full.Size()));
  EXPECT_EQ(std::strlen(t.szName), 31u);
}

TEST(MtrRecords, ConstructorsKeepTheMarkerBitAndCount) {
  struct Case {
    // The result is (before & 8) | 2. 9 is binary 1001, keeps its 8 and gives 10; 3 has no 8 and
    // gives 2. The low bit that marks textures as owned is dropped, so a new record starts out
    // sharing.
    std::uint32_t before, after;
  } cases[] = {{9, 10}, {1, 2}, {0, 2}, {0xFF, 10}, {3, 2}};
  for (const Case& c : cases) {
    EXPECT_EQ(mtr_texture(c.before).dwOwnership, c.after) << c.before;
    EXPECT_EQ(mtr_texset(c.before).dwOwnership, c.after) << c.before;
    EXPECT_EQ(mtr_material(c.before).dwOwnership, c.after) << c.before;
  }
  // Baselines are taken after the loop, which has already run each constructor several times.
  const int textures = mtr_texture::s_iCount, sets = mtr_texset::s_iCount, materials = mtr_material::s_iCount;
  mtr_texture t;
  mtr_texset s;
  mtr_texset s2;
  mtr_material m;
  EXPECT_EQ(mtr_texture::s_iCount, textures + 1);
  EXPECT_EQ(mtr_texset::s_iCount, sets + 2);
  EXPECT_EQ(mtr_material::s_iCount, materials + 1);
  EXPECT_EQ(s.pFirst, nullptr);
  EXPECT_EQ(s.iZero, 0);
  EXPECT_EQ(s.pNext, nullptr);
}

TEST(MtrTexset, FromRecordTakesTheDocumentedWords) {
  fixtures::ByteWriter w;
  // Fifteen words fill 60 bytes and the zeros pad the record to 96.
  w.I32(3)                 // 0 count
      .U32(0x77777777)     // 1 first texture (replaced)
      .F32(0.25f)          // 2 frame time
      .U32(0x99999999)     // 3 not taken
      .I32(10)             // 4 kind
      .I32(-5).I32(6)      // 5, 6
      .F32(1.5f).F32(-2.0f)  // 7, 8
      .U32(0xA0).U32(0xB0)   // 9, 10
      .U32(0x88888888)     // 11 not taken
      .F32(0.3f)           // 12 ambient
      .F32(0.7f)           // 13 diffuse
      .I32(42)             // 14
      .Zeros(96 - 60);
  ASSERT_EQ(w.Size(), mtr_texset::kRecordSize);
  mtr_texset s;
  // Stale values go in first, so the checks below prove that from_record resets these fields
  // rather than finding them already right.
  s.iZero = 5;
  s.pNext = &s;
  s.dwOwnership = 1;
  ASSERT_TRUE(mtr_texset::from_record(Bytes(w), w.Size(), &s));
  EXPECT_EQ(s.iNumTextures, 3);
  EXPECT_EQ(s.pFirst, nullptr);
  EXPECT_EQ(s.fFrameTime, 0.25f);
  EXPECT_EQ(s.iKind, 10);
  EXPECT_EQ(s.aiCarried5[0], -5);
  EXPECT_EQ(s.aiCarried5[1], 6);
  EXPECT_EQ(s.afCarried7[0], 1.5f);
  EXPECT_EQ(s.afCarried7[1], -2.0f);
  EXPECT_EQ(s.adwCarried9[0], 0xA0u);
  EXPECT_EQ(s.adwCarried9[1], 0xB0u);
  // 0.3 has no exact float form, but the word is carried unchanged, so an exact comparison holds.
  EXPECT_EQ(s.fAmbient, 0.3f);
  EXPECT_EQ(s.fDiffuse, 0.7f);
  EXPECT_EQ(s.iCarried14, 42);
  EXPECT_EQ(s.iZero, 0);
  EXPECT_EQ(s.pNext, nullptr);
  EXPECT_EQ(s.dwOwnership, 2u);
  EXPECT_FALSE(mtr_texset::from_record(Bytes(w), 95, &s));
}

TEST(MtrMaterial, FromRecordTakesItsWords) {
  fixtures::ByteWriter w;
  w.Zeros(176);
  // The first argument is a byte offset into the 176-byte record.
  w.PatchU32(32, 11).PatchU32(68, 22).PatchU32(124, 33).PatchU32(148, 1);
  mtr_material m;
  // A self-link is easy to recognise afterwards. Unlike a texture set, which has its link cleared,
  // a material keeps it.
  m.pNext = &m;
  ASSERT_TRUE(mtr_material::from_record(Bytes(w), w.Size(), &m));
  EXPECT_EQ(m.iWord32, 11);
  EXPECT_EQ(m.iWord68, 22);
  EXPECT_EQ(m.iWord124, 33);
  // The word at offset 148 is kept as a plain number; the real list pointer stays null until sets
  // are attached.
  EXPECT_EQ(m.dwTexsetWord, 1u);
  EXPECT_EQ(m.pTexsets, nullptr);
  EXPECT_EQ(m.pNext, &m);  // links are not the record's business
  EXPECT_EQ(m.dwOwnership, 2u);
  EXPECT_FALSE(mtr_material::from_record(Bytes(w), 175, &m));

  mtr_material copy;
  m.copy_to(&copy);
  EXPECT_EQ(copy.pNext, &m);
  EXPECT_EQ(copy.iWord124, 33);
}

// A material with two sets of two textures; counts how many records survive.
struct MaterialFixture {
  // The fixture has no destructor: each test deletes the material, and the textures too when
  // free_texsets leaves them.
  mtr_material* material = new mtr_material();
  std::vector<mtr_texture*> textures;
  MaterialFixture(std::uint32_t ownership) {
    // Written directly, because passing 1 to the constructor would store 2.
    material->dwOwnership = ownership;
    mtr_texset* previous = nullptr;
    for (int s = 0; s < 2; ++s) {
      mtr_texset* set = new mtr_texset();
      mtr_texture* pair[2] = {new mtr_texture(), new mtr_texture()};
      // Only the first texture is stored in the set; the second is reached through its pNext, so
      // freeing must walk the chain.
      link_record_array(pair, 2);
      set->pFirst = pair[0];
      textures.push_back(pair[0]);
      textures.push_back(pair[1]);
      // The first set becomes the head of the material's list and the second hangs from it.
      if (previous) previous->pNext = set; else material->pTexsets = set;
      previous = set;
    }
  }
};

TEST(MtrMaterial, FreeTexsetsFollowsTheOwnershipWord) {
  {
    // Sharing: sets go, textures stay (ASan would report them freed twice otherwise).
    for (std::uint32_t word : {2u, 3u}) {
      // Word 3 has both low bits set, and the sharing bit (2) wins over the owning bit (1).
      MaterialFixture f(word);
      f.material->free_texsets();
      EXPECT_EQ(f.material->pTexsets, nullptr);
      for (mtr_texture* t : f.textures) delete t;
      delete f.material;
    }
  }
  {
    // Owning: sets and textures go (a leak would show under the sanitizer).
    MaterialFixture f(1);
    f.material->free_texsets();
    EXPECT_EQ(f.material->pTexsets, nullptr);
    delete f.material;
  }
  {
    // Neither bit: nothing is freed.
    MaterialFixture f(8);
    mtr_texset* sets = f.material->pTexsets;
    f.material->free_texsets();
    EXPECT_EQ(f.material->pTexsets, sets);
    // Switching to owning lets the second call release the tree that the first one left, before
    // the material itself is deleted.
    f.material->dwOwnership = 1;
    f.material->free_texsets();
    delete f.material;
  }
}

TEST(LinkRecordArray, ChainsInArrayOrder) {
  mtr_texture a, b, c;
  // Old links at both ends show that a chain of one clears them instead of skipping the record.
  a.pPrev = a.pNext = &c;
  mtr_texture* one[] = {&a};
  link_record_array(one, 1);
  EXPECT_EQ(a.pPrev, nullptr);
  EXPECT_EQ(a.pNext, nullptr);

  mtr_texture* three[] = {&a, &b, &c};
  link_record_array(three, 3);
  EXPECT_EQ(a.pPrev, nullptr);
  EXPECT_EQ(a.pNext, &b);
  EXPECT_EQ(b.pPrev, &a);
  EXPECT_EQ(b.pNext, &c);
  EXPECT_EQ(c.pPrev, &b);
  EXPECT_EQ(c.pNext, nullptr);
  link_record_array(three, 0);  // nothing to do
  EXPECT_EQ(a.pNext, &b);
}

TEST(MtrFormat, Table) {
  struct Row {
    int code, library, layer, alpha16, alpha32;
    mtr_key_rule key;
  } rows[] = {
      {0, 0, 2, 0, 0, mtr_key_rule::kNone},           {1, 2, 2, 0, 0, mtr_key_rule::kNone},
      {2, 2, 2, 1, 1, mtr_key_rule::kNone},           {3, 4, 4, 4, 8, mtr_key_rule::kDepthWritesOff},
      {4, 1, 1, 0, 0, mtr_key_rule::kNone},           {5, 2, 2, 0, 0, mtr_key_rule::kTextureKey},
      {6, 1, 1, 0, 0, mtr_key_rule::kPaletteIndex0},  {7, 1, 1, 0, 0, mtr_key_rule::kNone},
      {8, 1, 1, 0, 0, mtr_key_rule::kPaletteIndex0},  {9, 1, 2, 0, 0, mtr_key_rule::kNone},
      {10, 2, 2, 4, 8, mtr_key_rule::kDepthWritesOff}, {11, 4, 4, 0, 0, mtr_key_rule::kNone},
      {12, 4, 4, 0, 0, mtr_key_rule::kTextureKey},    {13, 1, 2, 0, 0, mtr_key_rule::kNone},
      {14, 1, 2, 0, 0, mtr_key_rule::kNone},
  };
  for (const Row& r : rows) {
    const mtr_format_info* f = mtr_format(r.code);
    ASSERT_NE(f, nullptr) << r.code;
    EXPECT_EQ(f->iLibraryBytes, r.library) << r.code;
    EXPECT_EQ(f->iLayerBytes, r.layer) << r.code;
    EXPECT_EQ(f->iAlphaBits16, r.alpha16) << r.code;
    EXPECT_EQ(f->iAlphaBits32, r.alpha32) << r.code;
    EXPECT_EQ(f->eKey, r.key) << r.code;
    // This is not the library size: code 6 has one library byte but still takes two here. Code 4
    // alone takes one.
    EXPECT_EQ(mtr_soft_bytes_per_pixel(r.code), r.code == 4 ? 1 : 2);
  }
  // The valid codes are 0 to 14, so these are the nearest values outside on either side.
  EXPECT_EQ(mtr_format(-1), nullptr);
  EXPECT_EQ(mtr_format(15), nullptr);
}

}  // namespace
