// PCX and TGA loading: header fields, decoded pixels and palettes, and damaged files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/display/lib2d/picture.h"
#include "tests/fixtures/byte_writer.h"
#include "tests/fixtures/picture_writer.h"
#include "tests/fixtures/temp_dir.h"

namespace {

using fixtures::ByteWriter;

// Writes small PCX and TGA pictures byte by byte, runs them through loadPCX and loadTGA, and
// compares the header, pixels and palette that come back. In most tests PictureTest::Load puts the
// bytes on disk and hands the members of one Loaded to the loader as its output arguments. Those
// members start with values that tell "left alone" from "written": result -1, a marker pointer,
// palette bytes of 0xEE. A Loaded owns the pixels it receives and frees them at the end of its
// scope, so each load needs a fresh one.
struct Loaded {
  long result = -1;
  char* pixels = reinterpret_cast<char*>(0x1);  // "not written" marker
  PCX_head head{};
  std::vector<std::uint8_t> palette = std::vector<std::uint8_t>(768, 0xEE);
  // The marker is no heap address and must not reach free(). Null may: some tests end with a null
  // pointer, and free() ignores it. A copied Loaded would free the same pixels twice, so it is
  // passed by pointer.
  ~Loaded() {
    if (pixels != reinterpret_cast<char*>(0x1)) std::free(pixels);
  }
  const std::uint8_t* px() const { return reinterpret_cast<const std::uint8_t*>(pixels); }
};

class PictureTest : public ::testing::Test {
 protected:
  // The file is written as "pic" and asked for as "PIC", so each load also relies on a lookup that
  // ignores case. The name sits in a writable array because the loaders take a char*. A
  // load_pixels of 0 asks for the header alone.
  void Load(bool tga, const std::string& bytes, Loaded* out, long load_pixels = 1) {
    dir_.WriteFile("pic", bytes);
    char name[] = "PIC";
    out->result = tga ? loadTGA(&out->pixels, name, &out->head, reinterpret_cast<char*>(out->palette.data()), load_pixels)
                      : loadPCX(&out->pixels, name, &out->head, reinterpret_cast<char*>(out->palette.data()), load_pixels);
  }
  fixtures::TempDir dir_{true};
};

std::vector<std::uint8_t> RampPalette() {
  std::vector<std::uint8_t> p(768);
  // Entry n has red, green and blue all equal to n: bytes 3 to 5 are 1, bytes 765 to 767 are 255.
  for (int i = 0; i < 768; ++i) p[std::size_t(i)] = std::uint8_t(i / 3);
  return p;
}

TEST_F(PictureTest, FullScreenPcxGivesItsPixelsAndThePaletteAfterTheMarker) {
  fixtures::PcxPicture p;
  p.width = 640;
  p.height = 480;
  p.pixels.resize(640 * 480);
  // 251 does not divide 640, so each row starts on another value than the one before (row 1 with
  // 640 % 251 = 138), and a row out of place fails the comparison.
  for (std::size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = std::uint8_t(i % 251);
  p.palette = RampPalette();
  Loaded l;
  Load(false, fixtures::PcxBytes(p), &l);
  ASSERT_EQ(l.result, 1);
  // A PCX header holds the last column and row, not the size: 640 columns give xMax 639. The TGA
  // loader fills the same fields with the size itself.
  EXPECT_EQ(l.head.xMax, 639);
  EXPECT_EQ(l.head.yMax, 479);
  EXPECT_EQ(l.head.bytesPerLine, 640);
  EXPECT_EQ(l.head.planes, 1);
  EXPECT_EQ(std::memcmp(l.px(), p.pixels.data(), p.pixels.size()), 0);
  EXPECT_EQ(l.palette, p.palette);
}

TEST_F(PictureTest, PcxRunsByHand) {
  // A 4 x 2 picture: a run of 3 of 0x07, a literal 0x05, a run byte 0xC0 (count 0, its value
  // consumed and nothing written), a run of 2 of 0xC8, literals 0x01 0x02; then marker 12.
  ByteWriter w;
  // Together with the next line this makes the 128-byte header: xMax 3 and yMax 1 for 4 x 2
  // pixels, one plane, 4 bytes per line at offset 66.
  w.U8(10).U8(5).U8(1).U8(8).I16(0).I16(0).I16(3).I16(1).I16(72).I16(72).Zeros(48).U8(0).I8(1).I16(4);
  w.I16(1).I16(0).I16(0).Zeros(54);
  // 0xC8 has to be stored as a run even for one pixel, because a byte with both top bits set is
  // read as a count. The counts add up to 3 + 1 + 0 + 2 + 1 + 1 = 8 pixels, exactly the picture.
  w.U8(0xC3).U8(0x07).U8(0x05).U8(0xC0).U8(0x99).U8(0xC2).U8(0xC8).U8(0x01).U8(0x02);
  w.U8(12);
  // Entry i is (i, 0, 255 - i), so entry 200 must come back as 200 and 55; swapped colour bytes or
  // a palette read one byte off would show.
  for (int i = 0; i < 256; ++i) w.U8(std::uint8_t(i)).U8(0).U8(std::uint8_t(255 - i));
  Loaded l;
  Load(false, w.Str(), &l);
  ASSERT_EQ(l.result, 1);
  const std::uint8_t expect[8] = {7, 7, 7, 5, 0xC8, 0xC8, 1, 2};
  EXPECT_EQ(std::memcmp(l.px(), expect, 8), 0);
  EXPECT_EQ(l.palette[3 * 200], 200);
  EXPECT_EQ(l.palette[3 * 200 + 2], 55);
}

TEST_F(PictureTest, ThreePlanePcxKeepsPlanesRowByRow) {
  fixtures::PcxPicture p;
  p.width = 2;
  p.height = 2;
  p.planes = 3;
  // Each row holds its two red bytes, then two green, then two blue. The loader hands this order
  // on without interleaving it, so code that converts such a picture has to step from plane to
  // plane.
  p.pixels = {10, 11, 20, 21, 30, 31, /* row 1 */ 12, 13, 22, 23, 32, 33};
  Loaded l;
  Load(false, fixtures::PcxBytes(p), &l);
  ASSERT_EQ(l.result, 1);
  EXPECT_EQ(l.head.planes, 3);
  EXPECT_EQ(std::memcmp(l.px(), p.pixels.data(), 12), 0);
  EXPECT_EQ(l.palette[0], 0xEE) << "a picture without palette leaves the caller's bytes";
}

TEST_F(PictureTest, HeaderOnlyLeavesPixelsAndPaletteAlone) {
  fixtures::PcxPicture p{3, 2, 1, 0, {1, 2, 3, 4, 5, 6}, RampPalette()};
  for (bool tga : {false, true}) {
    Loaded l;
    const std::string bytes =
        tga ? fixtures::TgaBytes({5, 7, 24, 2, 0, std::vector<std::uint8_t>(5 * 7 * 3, 9)}) : fixtures::PcxBytes(p);
    // With load_pixels at 0 the loader must still fill the header, while the marker pointer and
    // the 0xEE palette bytes stay as Loaded set them.
    Load(tga, bytes, &l, 0);
    EXPECT_EQ(l.result, 1);
    EXPECT_EQ(l.pixels, reinterpret_cast<char*>(0x1));
    EXPECT_EQ(l.palette[5], 0xEE);
    EXPECT_EQ(l.head.xMax, tga ? 5 : 2);
  }
}

TEST_F(PictureTest, TgaComesBackTopRowFirstWithItsOwnHeaderRule) {
  // Stored by hand bottom row first: file row 0 holds the picture's last row.
  ByteWriter w;
  // An 18-byte header: type 2 is uncompressed true colour, 4 x 3 pixels of 24 bits, and a
  // descriptor of 0 puts the first stored row at the bottom.
  w.U8(0).U8(0).U8(2).U16(0).U16(0).U8(0).U16(0).U16(0).U16(4).U16(3).U8(24).U8(0);
  for (int file_row = 0; file_row < 3; ++file_row)
    for (int x = 0; x < 4; ++x) w.U8(std::uint8_t(file_row)).U8(std::uint8_t(x)).U8(0x80);
  Loaded l;
  l.head.hScreenSize = 77;
  Load(true, w.Str(), &l);
  ASSERT_EQ(l.result, 1);
  EXPECT_EQ(l.head.xMin, 0);
  EXPECT_EQ(l.head.xMax, 4);
  EXPECT_EQ(l.head.yMin, 0);
  EXPECT_EQ(l.head.yMax, 3);
  EXPECT_EQ(l.head.bytesPerLine, 12);
  EXPECT_EQ(l.head.bitsPerPixel, 24);
  EXPECT_EQ(l.head.planes, 1);
  EXPECT_EQ(l.head.hScreenSize, 77) << "fields the loader does not set keep the caller's values";
  EXPECT_EQ(l.px()[0], 2) << "the last file row comes first";
  // Output row 2, column 3, second byte: 2 x 12 + 3 x 3 + 1 = 34, where the writer stored x. The
  // byte at 24 is the file row, 0, so the first stored row has ended up last.
  EXPECT_EQ(l.px()[2 * 12 + 3 * 3 + 1], 3);
  EXPECT_EQ(l.px()[2 * 12], 0);
}

TEST_F(PictureTest, TgaRunPacketsAndUnsupportedTypes) {
  ByteWriter w;
  // The id length of 3 places "abc" between header and pixels. A loader that did not skip it would
  // take 'a' for a packet byte.
  w.U8(3).U8(0).U8(10).U16(0).U16(0).U8(0).U16(0).U16(0).U16(4).U16(1).U8(32).U8(0).Bytes("abc");
  // The top bit of 0x83 marks a run and the low seven bits hold the count less one: 3 + 1 = 4
  // pixels.
  w.U8(0x83).U8(1).U8(2).U8(3).U8(4);  // one pixel written four times: 16 bytes
  Loaded l;
  Load(true, w.Str(), &l);
  ASSERT_EQ(l.result, 1);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(l.px()[i], i % 4 + 1);

  ByteWriter mapped;
  // A colour-mapped picture, type 1, with two palette entries in six bytes and one index. Its type
  // is not decoded, yet the result is 1, so a caller has to test the pixel pointer as well as the
  // result.
  mapped.U8(0).U8(1).U8(1).U16(0).U16(2).U8(24).U16(0).U16(0).U16(1).U16(1).U8(8).U8(0).Zeros(6).U8(1);
  Loaded m;
  Load(true, mapped.Str(), &m);
  EXPECT_EQ(m.result, 1);
  EXPECT_EQ(m.pixels, nullptr);

  // Five-byte pixels in run packets (a fuzz finding): no true colour this loader knows.
  ByteWriter deep;
  deep.U8(0).U8(0).U8(10).U16(0).U16(0).U8(0).U16(0).U16(0).U16(2).U16(1).U8(40).U8(0);
  // One run of two five-byte pixels fills the 2 x 1 picture exactly, so the depth of 40 bits is
  // the one thing that keeps pixels from coming back.
  deep.U8(0x81).Bytes("\xff\xff\xff\xff\xff");
  Loaded d;
  Load(true, deep.Str(), &d);
  EXPECT_EQ(d.result, 1);
  EXPECT_EQ(d.pixels, nullptr);
}

TEST_F(PictureTest, DamagedPicturesAreRefusedWithoutPixels) {
  fixtures::PcxPicture good{8, 8, 1, 0, std::vector<std::uint8_t>(64, 3), RampPalette()};
  const std::string pcx = fixtures::PcxBytes(good);
  const std::string tga = fixtures::TgaBytes({8, 8, 32, 2, 0, std::vector<std::uint8_t>(256, 5)});
  const std::string rle = fixtures::TgaBytes({8, 8, 32, 10, 0, std::vector<std::uint8_t>(256, 5)});
  // Overwrites one 16-bit header field in a copy of the good file. Offset 10 is yMax and offset 66
  // is the bytes per line.
  auto pcx_with = [&](int offset, std::int16_t v) {
    std::string b = pcx;
    std::memcpy(&b[std::size_t(offset)], &v, 2);
    return b;
  };
  auto tga_size = [&](std::uint16_t w, std::uint16_t h) {
    std::string b = tga;
    std::memcpy(&b[12], &w, 2);
    std::memcpy(&b[14], &h, 2);
    return b;
  };
  // Each entry breaks one rule. Cutting at 129 leaves the header and a single data byte; a yMax of
  // 32000 claims 32001 rows of 8 bytes; 65535 x 65535 pixels of 4 bytes come to about 17 billion
  // bytes, which no 32-bit size can hold; an id length of 255 points beyond a 21-byte file.
  struct Case {
    const char* what;
    bool tga;
    std::string bytes;
  } cases[] = {
      {"pcx shorter than its header", false, pcx.substr(0, 100)},
      {"pcx runs cut short", false, pcx.substr(0, 129)},
      {"pcx rows upside down", false, pcx_with(10, -5)},
      {"pcx negative bytes per line", false, pcx_with(66, -8)},
      {"pcx rows narrower than the picture", false, pcx_with(66, 4)},
      {"pcx huge picture in a small file", false, pcx_with(10, 32000)},
      {"tga shorter than its header", true, tga.substr(0, 10)},
      {"tga pixels cut short", true, tga.substr(0, tga.size() - 1)},
      {"tga huge size", true, tga_size(65535, 65535)},
      {"tga run packets cut short", true, rle.substr(0, rle.size() - 2)},
      {"tga id field past the end", true, std::string(1, '\xFF') + tga.substr(1, 20)},
      {"garbage", false, std::string(300, '\xC1')},
  };
  for (const Case& c : cases) {
    Loaded l;
    Load(c.tga, c.bytes, &l);
    EXPECT_EQ(l.result, 0) << c.what;
    // A refusal may come before or after the loader clears the pointer, so null and the marker
    // both pass. Anything else would be a buffer handed out with a failed result.
    EXPECT_TRUE(l.pixels == nullptr || l.pixels == reinterpret_cast<char*>(0x1)) << c.what;
  }
  Loaded missing;
  char name[] = "NOPE.PCX";
  EXPECT_EQ(loadPCX(&missing.pixels, name, &missing.head, nullptr, 1), 0);
}

TEST_F(PictureTest, PcxWithoutPaletteBufferLoads) {
  // The file does carry a palette; the null buffer means that the loader has to leave it out
  // rather than write through the pointer.
  dir_.WriteFile("p.pcx", fixtures::PcxBytes({2, 1, 1, 0, {4, 5}, RampPalette()}));
  char* pixels = nullptr;
  PCX_head head{};
  char name[] = "p.pcx";
  ASSERT_EQ(loadPCX(&pixels, name, &head, nullptr, 1), 1);
  EXPECT_EQ(pixels[1], 5);
  // No Loaded is used here, so the test releases the pixels itself. They come from malloc and
  // belong to the caller.
  std::free(pixels);
}

}  // namespace
