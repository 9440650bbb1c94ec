// "Effects.bhv" and ".ifx": the unit conversions and the overrides, hand-assembled files against
// hand-worked values, kinds the file lacks, refusals of cut and lying files, the missing file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "race/core/library_state.h"
#include "race/effects/effects.h"
#include "tests/fixtures/message_box_recorder.h"
#include "tests/fixtures/race/effects_writer.h"
#include "tests/fixtures/temp_dir.h"

namespace {

using fixtures::ColorFileBytes;
using fixtures::EffectsFileBytes;
using fixtures::EffectsFileOptions;

// The loader gets the path with backslashes and the fixture writes it with forward slashes. Each
// pair must name the same file, or the loads below would meet the missing-file case.
constexpr const char* kEffectsPath = "Gfx\\Bikes\\Effects\\Effects.bhv";
constexpr const char* kEffectsFile = "Gfx/Bikes/Effects/Effects.bhv";
constexpr const char* kColorPath = "Gfx\\Tracks\\T\\T.ifx";
constexpr const char* kColorFile = "Gfx/Tracks/T/T.ifx";

// Lowest byte first: 0x01020304 becomes 04 03 02 01. The string is built with its length, so zero
// bytes are kept when it is appended.
std::string Le32(std::uint32_t v) {
  std::string b(4, '\0');
  for (int i = 0; i < 4; ++i) b[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return b;
}
// Copies the bit pattern instead of converting the number: 1.0f is 0x3F800000 and goes out as 00
// 00 80 3F.
std::string LeF(float f) {
  std::uint32_t v;
  std::memcpy(&v, &f, 4);
  return Le32(v);
}

// Each test starts from a reset library and frees its kinds at the end, so a count left by one
// test cannot satisfy another. The temporary directory and the box recorder are also new for each
// test.
class EffectFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetRaceLibraryForTest(); }
  void TearDown() override { FreeEffects(); }
  fixtures::TempDir dir;
  fixtures::MessageBoxRecorder boxes;
};

TEST_F(EffectFilesTest, AHandAssembledBinaryFileReadsFieldByField) {
  // "BIN1", count 1, then the 22 fields in their table order.
  std::string bytes = "BIN1" + Le32(1);
  const float f[] = {0.5f, 0.1f, 2.0f, 36.0f};
  for (float v : f) bytes += LeF(v);
  // Whole numbers and floats are mixed here, and each must be written in its own form. Both take
  // four bytes, so a mix-up would leave the size check below satisfied and show up just in the
  // values.
  bytes += Le32(1) + LeF(3.0f) + Le32(5) + Le32(4) + LeF(0.25f) + Le32(2) + LeF(0.0f);
  // Nine different values in a row. The first is checked as fPosVariation and the last as
  // fZoomFactor, so a field skipped or read twice between them shows.
  const float rest[] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f};
  for (float v : rest) bytes += LeF(v);
  bytes += Le32(1) + LeF(1.0f);
  // Magic and count take 8 bytes. The record has 4 + 7 + 9 + 2 = 22 fields of four bytes, which
  // makes 88.
  ASSERT_EQ(bytes.size(), 8u + 88u);
  dir.WriteFile(kEffectsFile, bytes);
  ASSERT_TRUE(LoadEffectKinds(kEffectsPath));
  ASSERT_EQ(g_particles.iNumKinds, 1);
  const stEffect& k = *EffectKind(0);
  EXPECT_FLOAT_EQ(k.fReleaseMin, 0.5f);
  EXPECT_FLOAT_EQ(k.fReleaseMod, 2.0f);
  EXPECT_FLOAT_EQ(k.fReleaseSpeedMin, 10.0f);  // 36 km/h
  EXPECT_EQ(k.iTerrainCollision, 1);
  EXPECT_FLOAT_EQ(k.fLenght, 3.0f);
  EXPECT_EQ(k.iFirstFrame, 5);
  EXPECT_EQ(k.iNumFrame, 4);
  EXPECT_EQ(k.iColorTable, 2);
  EXPECT_FLOAT_EQ(k.fPosVariation, 0.1f);
  EXPECT_FLOAT_EQ(k.fZoomFactor, 0.9f);
  EXPECT_EQ(k.iDoubleX, 1);
  EXPECT_FLOAT_EQ(k.fRotating, 57.295776f);  // 1 in the file
  EXPECT_EQ(EffectKind(1), nullptr);
}

TEST_F(EffectFilesTest, OverridesApplyInEveryFormAndOnlyToKindsTheFileHas) {
  // The forms whose bare count can stand before the first record ("TXT0" puts a line end
  // behind its magic, where a raw count cannot go).
  for (int format = 1; format < 4; ++format) {
    SCOPED_TRACE(format);
    EffectsFileOptions o;
    o.format = format;
    dir.WriteFile(kEffectsFile, EffectsFileBytes(fixtures::SampleEffects(), o));
    // Each pass loads over the kinds of the pass before without freeing them, so a load has to
    // replace the old set. On failure the first recorded box is printed as the reason.
    ASSERT_TRUE(LoadEffectKinds(kEffectsPath)) << (boxes.Calls().empty() ? "" : boxes.Calls()[0].text);
    ASSERT_EQ(g_particles.iNumKinds, 9);
    EXPECT_FLOAT_EQ(EffectKind(4)->fSlowFactorV, 0.25f);
    EXPECT_FLOAT_EQ(EffectKind(8)->fPosVariation, 0.2f);
    EXPECT_FLOAT_EQ(EffectKind(8)->fUpAcc, 0.25f);
    // The file's 10 km/h must become about 2.78 m/s in each form, so the conversion cannot depend
    // on how the number was stored.
    EXPECT_FLOAT_EQ(EffectKind(0)->fReleaseSpeedMin, 10.0f * 0.2777778f);
    EXPECT_FLOAT_EQ(EffectKind(3)->fSlowFactorV, 0.5f);
  }
  // Five kinds: kind 4 is overridden, 5 to 8 do not exist and get nothing.
  std::vector<stEffect> five = fixtures::SampleEffects();
  // Keeps kinds 0 to 4. The load that follows also has to shrink the nine kinds still held from
  // the loop above.
  five.resize(5);
  dir.WriteFile(kEffectsFile, EffectsFileBytes(five));
  ASSERT_TRUE(LoadEffectKinds(kEffectsPath));
  EXPECT_EQ(g_particles.iNumKinds, 5);
  EXPECT_FLOAT_EQ(EffectKind(4)->fSlowFactorV, 0.25f);
  for (int k = 5; k <= 8; ++k) EXPECT_EQ(EffectKind(k), nullptr);
}

TEST_F(EffectFilesTest, CutAndLyingFilesAreRefusedAndLeaveTheKinds) {
  dir.WriteFile(kEffectsFile, EffectsFileBytes(fixtures::SampleEffects()));
  // A good load first, so that the refusals below have nine kinds to leave in place.
  ASSERT_TRUE(LoadEffectKinds(kEffectsPath));
  for (int format = 1; format < 4; ++format) {
    EffectsFileOptions o;
    o.format = format;
    const std::string whole = EffectsFileBytes(fixtures::SampleEffects(), o);
    // Tries each shorter length down to a single byte. The empty file is not among them.
    for (std::size_t cut = 1; cut < whole.size(); ++cut) {
      dir.WriteFile(kEffectsFile, whole.substr(0, whole.size() - cut));  // `cut` bytes off the end
      // Without this a box from an earlier cut would satisfy the check that this refusal was
      // reported.
      boxes.Clear();
      const bool ok = LoadEffectKinds(kEffectsPath);
      // A text file cut inside its last number's line end may still hold every value.
      if (ok) {
        // Forms 1 and 3 are binary, where losing even one byte breaks the last field, so success
        // is allowed for form 2 alone.
        EXPECT_NE(format % 2, 1) << "binary form " << format << " cut " << cut;
        EXPECT_EQ(g_particles.iNumKinds, 9);
      } else {
        EXPECT_FALSE(boxes.Calls().empty());
      }
      ASSERT_EQ(g_particles.iNumKinds, 9) << "format " << format << " cut " << cut;
    }
  }
  // One more than the nine records present, a negative count, and the largest signed value, for
  // which a size worked out as count times record length would overflow 32 bits.
  for (std::int32_t lie : {10, -1, 0x7FFFFFFF}) {
    SCOPED_TRACE(lie);
    EffectsFileOptions o;
    o.count = lie;
    dir.WriteFile(kEffectsFile, EffectsFileBytes(fixtures::SampleEffects(), o));
    EXPECT_FALSE(LoadEffectKinds(kEffectsPath));
    EXPECT_EQ(g_particles.iNumKinds, 9);
  }
}

TEST_F(EffectFilesTest, AValueThatIsNotFiniteOnceLoadedIsRefused) {
  struct Case {
    const char* what;
    // Picks the field to spoil. The lambdas capture nothing, so they convert to plain function
    // pointers.
    float* (*field)(stEffect&);
    float value;
  } cases[] = {
      {"an exponent that is not a number", [](stEffect& k) { return &k.fReleaseMod; }, std::nanf("")},
      {"a spin that overflows in radians", [](stEffect& k) { return &k.fRotating; }, 1e37f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<stEffect> kinds = fixtures::SampleEffects();
    *c.field(kinds[2]) = c.value;
    // One bad field in kind 2 refuses the whole file. The spin of 1e37 is finite as stored and
    // passes the float limit of about 3.4e38 only when multiplied by 57.3, so a check made before
    // the conversion would miss it.
    dir.WriteFile(kEffectsFile, EffectsFileBytes(kinds));
    EXPECT_FALSE(LoadEffectKinds(kEffectsPath));
    EXPECT_EQ(g_particles.iNumKinds, 0);
  }
}

TEST_F(EffectFilesTest, AMissingEffectFileEndsWithAFailureCode) {
  // The loader ends the process, so the statement runs in a child and the test carries on in the
  // parent. The scripted answer stands in for the user at the message box, and the empty pattern
  // accepts whatever is printed.
  EXPECT_EXIT(
      {
        boxes.Script({IDIGNORE});
        LoadEffectKinds(kEffectsPath);
      },
      ::testing::ExitedWithCode(kEffectsMissingExitCode), "");
  EXPECT_NE(kEffectsMissingExitCode, 0u);
}

TEST_F(EffectFilesTest, AHandWrittenColourFilePacksRedHighestAlphaLowest) {
  dir.WriteFile(kColorFile, "2\nSmoke\n1\n1 2 3 4\nDust\n2\n255 0 16 128\n0 0 0 255\n");
  ASSERT_TRUE(LoadColorSequences(kColorPath));
  ASSERT_EQ(g_particles.iNumSequences, 2);
  EXPECT_STREQ(g_particles.psSequences[0].szName, "Smoke");
  EXPECT_EQ(g_particles.psSequences[0].pdwColors[0], 0x01020304u);
  ASSERT_EQ(g_particles.psSequences[1].iNumColors, 2);
  EXPECT_EQ(g_particles.psSequences[1].pdwColors[0], 0xFF001080u);
  EXPECT_EQ(g_particles.psSequences[1].pdwColors[1], 0x000000FFu);
}

TEST_F(EffectFilesTest, ColourFileMissingLongNamedCutOrLying) {
  EXPECT_TRUE(LoadColorSequences(kColorPath));  // missing: no sequences, not an error
  EXPECT_EQ(g_particles.iNumSequences, 0);
  // A name longer than its field is read with a width: the rest does not overrun it.
  dir.WriteFile(kColorFile, "1\n" + std::string(500, 'N') + "\n1\n1 2 3 4\n");
  // The N's beyond the field's width are still unread and stand where the number of colours is
  // expected, so the load fails there.
  EXPECT_FALSE(LoadColorSequences(kColorPath));
  EXPECT_EQ(g_particles.iNumSequences, 0);

  const std::string whole = ColorFileBytes(fixtures::SampleColorSequences());
  dir.WriteFile(kColorFile, whole);
  // Fills the table before the cuts. A refused colour file leaves no sequences, unlike a refused
  // effects file, which keeps the kinds already loaded.
  ASSERT_TRUE(LoadColorSequences(kColorPath));
  EXPECT_EQ(g_particles.iNumSequences, 2);
  // Cut by one or two bytes the last number loses only digits; every shorter file is refused.
  for (std::size_t cut = 3; cut < whole.size(); ++cut) {
    dir.WriteFile(kColorFile, ColorFileBytes(fixtures::SampleColorSequences(), {}, cut));
    EXPECT_FALSE(LoadColorSequences(kColorPath)) << "cut " << cut;
    EXPECT_EQ(g_particles.iNumSequences, 0);
  }
  // The lie is told first about the number of sequences, where the file holds two, and then about
  // the number of colours in the second one. That is the last sequence, so no later data can make
  // up for the missing colours.
  for (std::int32_t lie : {4, -1, 0x7FFFFFFF}) {
    dir.WriteFile(kColorFile, ColorFileBytes(fixtures::SampleColorSequences(), lie));
    EXPECT_FALSE(LoadColorSequences(kColorPath)) << lie;
    auto seq = fixtures::SampleColorSequences();
    seq[1].count = lie;
    dir.WriteFile(kColorFile, ColorFileBytes(seq));
    EXPECT_FALSE(LoadColorSequences(kColorPath)) << lie;
  }
}

}  // namespace
