// The race's random generator and the library's reader instance; no C-library rand in the race.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/structfile/struct_file.h"
#include "race/maths/maths_state.h"
#include "race/maths/race_random.h"
#include "race/maths/race_reader.h"
#include "tests/fixtures/temp_dir.h"

namespace {

TEST(RaceRandom, FixedSeedsGiveFixedSequences) {
  // next = next x 1103515245 + 12345 (mod 2^32), draw = next / 65536 mod 32768, worked out by hand.
  CRaceRandom unseeded;
  for (int expected : {16838, 5758, 10113, 17515, 31051, 5627, 23010, 7419}) EXPECT_EQ(unseeded.Next(), expected);
  CRaceRandom r(12345);
  for (int expected : {21468, 9988, 22117, 3498}) EXPECT_EQ(r.Next(), expected);
  r.Seed(1);  // reseeding restarts, as srand does
  EXPECT_EQ(r.Next(), 16838);
  // The state alone carries the sequence on.
  CRaceRandom copy(99);
  copy.SetState(r.State());
  for (int i = 0; i < 5; ++i) EXPECT_EQ(copy.Next(), r.Next());
}

TEST(RaceRandom, DrawsCoverTheWholeRange) {
  CRaceRandom r(7);
  int lo = CRaceRandom::kMax, hi = 0;
  long sum = 0;
  constexpr int kDraws = 200000;
  for (int i = 0; i < kDraws; ++i) {
    const int v = r.Next();
    ASSERT_GE(v, 0);
    ASSERT_LE(v, CRaceRandom::kMax);
    lo = std::min(lo, v);
    hi = std::max(hi, v);
    sum += v;
  }
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 32767);
  EXPECT_NEAR(static_cast<double>(sum) / kDraws, 16383.5, 150.0);
}

TEST(RaceRandom, InstancesDoNotShareState) {
  ResetRaceMathsState();
  CRaceRandom race(1);
  EffectsRandom().Next();
  EffectsRandom().Next();  // effects drawing frames leave the race's sequence alone
  EXPECT_EQ(race.Next(), 16838);
  EXPECT_EQ(EffectsRandom().Next(), 10113);
  ResetRaceMathsState();
  EXPECT_EQ(EffectsRandom().Next(), 16838);
}

TEST(RaceReader, OneReaderForTheLibraryClosedByTheReset) {
  fixtures::TempDir dir;
  dir.WriteFile("a.dat", "TXT1\n3\n");
  CStructFile& reader = RaceReader();
  EXPECT_EQ(&reader, &RaceReader());
  const int slot = reader.OpenRead("A.dat", false);
  ASSERT_GE(slot, 0);
  EXPECT_EQ(reader.ReadInt(slot), 3);
  ResetRaceMathsState();
  for (CEnFile* f : reader.pFiles) EXPECT_EQ(f, nullptr);
}

bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Whether `code` calls one of the C library's generators: the bare name, or with std:: or ::
// before it, followed by an opening parenthesis. Members and other namespaces' names do not count.
bool CallsCLibraryRand(const std::string& code) {
  static const char* const kNames[] = {"rand",    "srand",   "random",  "srandom", "drand48", "erand48",
                                       "lrand48", "nrand48", "mrand48", "jrand48", "srand48"};
  for (const char* name : kNames) {
    const size_t len = std::strlen(name);
    for (size_t at = code.find(name); at != std::string::npos; at = code.find(name, at + 1)) {
      size_t after = at + len;
      while (after < code.size() && (code[after] == ' ' || code[after] == '\t')) ++after;
      if (after >= code.size() || code[after] != '(') continue;
      if (at == 0) return true;
      const char before = code[at - 1];
      if (IsNameChar(before) || before == '.' || before == '>') continue;
      if (before != ':') return true;
      size_t q = at - 2;  // the qualifier before "::"
      while (q > 0 && IsNameChar(code[q - 1])) --q;
      const std::string qualifier = code.substr(q, at - 2 - q);
      if (qualifier.empty() || qualifier == "std") return true;
    }
  }
  return false;
}

TEST(RaceRandom, TheCallScanner) {
  for (const char* hit : {"x = rand();", "std::srand(7)", "::rand ()", "f(rand())", "drand48()"})
    EXPECT_TRUE(CallsCLibraryRand(hit)) << hit;
  for (const char* miss : {"operand(1)", "r.rand()", "p->srand(1)", "my::rand()", "rand", "brandnew()", "randomize()"})
    EXPECT_FALSE(CallsCLibraryRand(miss)) << miss;
}

// Every draw in the race library goes through its own generators: the C library's rand has
// another range here and one global sequence.
TEST(RaceRandom, NoCLibraryRandInTheRaceLibrary) {
  int files = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(ZV_RACE_SOURCE_DIR)) {
    const std::string ext = e.path().extension().string();
    if (ext != ".cpp" && ext != ".h") continue;
    ++files;
    std::ifstream in(e.path());
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
      const std::string code = line.substr(0, line.find("//"));
      EXPECT_FALSE(CallsCLibraryRand(code)) << e.path().string() << ":" << n << ": " << line;
    }
  }
  EXPECT_GT(files, 0);
}

}  // namespace
