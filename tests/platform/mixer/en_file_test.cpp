#include "platform/mixer/en_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <clocale>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/fixtures/temp_dir.h"

namespace {

struct FileDeleter {
  void operator()(CEnFile* f) const { f->Release(); }
};
using FilePtr = std::unique_ptr<CEnFile, FileDeleter>;

FilePtr NewFile() { return FilePtr(CreateEnFileInstance()); }

// The table slot of a virtual member, from its pointer-to-member (Itanium C++ ABI: the
// pointer field of a virtual member holds 1 + its byte offset in the table).
template <typename M>
long SlotOf(M member) {
  struct Rep {
    std::uintptr_t ptr;
    std::ptrdiff_t adj;
  } rep;
  static_assert(sizeof(M) == sizeof(Rep), "member pointer layout");
  std::memcpy(&rep, &member, sizeof rep);
  if ((rep.ptr & 1) == 0) return -1;  // not virtual
  return static_cast<long>((rep.ptr - 1) / sizeof(void*));
}

TEST(EnFile, OperationsSitAtTheirFixedPlaces) {
  EXPECT_EQ(SlotOf(&CEnFile::Release), 1);
  EXPECT_EQ(SlotOf(&CEnFile::Open), 3);
  EXPECT_EQ(SlotOf(&CEnFile::Close), 5);
  EXPECT_EQ(SlotOf(&CEnFile::IsOpen), 7);
  EXPECT_EQ(SlotOf(&CEnFile::Seek), 8);
  EXPECT_EQ(SlotOf(&CEnFile::Tell), 9);
  EXPECT_EQ(SlotOf(&CEnFile::Eof), 10);
  EXPECT_EQ(SlotOf(&CEnFile::Read), 13);
  EXPECT_EQ(SlotOf(&CEnFile::Write), 14);
  EXPECT_EQ(SlotOf(&CEnFile::ReadLine), 15);
  EXPECT_EQ(SlotOf(&CEnFile::GetChar), 17);
  EXPECT_EQ(SlotOf(&CEnFile::PutChar), 18);
  EXPECT_EQ(SlotOf(&CEnFile::Scan), 19);
  EXPECT_EQ(SlotOf(&CEnFile::Print), 20);
  for (auto m : {&CEnFile::Unused0, &CEnFile::Unused2, &CEnFile::Unused4, &CEnFile::Unused6, &CEnFile::Unused11,
                 &CEnFile::Unused12, &CEnFile::Unused16})
    EXPECT_GE(SlotOf(m), 0);
  EXPECT_EQ(SlotOf(&CEnFile::Unused16), 16);
}

// A caller in another deliverable calls through the table by place; do the same.
TEST(EnFile, CallsThroughTheRawTableReachTheOperations) {
  fixtures::TempDir dir;
  dir.WriteFile("a.bin", "xyz");
  CEnFile* f = CreateEnFileInstance();
  void** table = *reinterpret_cast<void***>(f);
  using OpenFn = bool (*)(CEnFile*, const char*, const char*);
  using IsOpenFn = bool (*)(CEnFile*);
  using GetCharFn = int (*)(CEnFile*);
  using TellFn = long (*)(CEnFile*);
  using ReleaseFn = void (*)(CEnFile*);
  EXPECT_FALSE(reinterpret_cast<IsOpenFn>(table[7])(f));
  ASSERT_TRUE(reinterpret_cast<OpenFn>(table[3])(f, "A.BIN", "rb"));
  EXPECT_TRUE(reinterpret_cast<IsOpenFn>(table[7])(f));
  EXPECT_EQ(reinterpret_cast<GetCharFn>(table[17])(f), 'x');
  EXPECT_EQ(reinterpret_cast<TellFn>(table[9])(f), 1);
  reinterpret_cast<ReleaseFn>(table[1])(f);
  // The formatted operations take their values as a plain argument list.
  using PrintFn = int (*)(CEnFile*, const char*, ...);
  using ScanFn = int (*)(CEnFile*, const char*, ...);
  f = CreateEnFileInstance();
  ASSERT_TRUE(reinterpret_cast<OpenFn>(table[3])(f, "b.txt", "wt"));
  EXPECT_EQ(reinterpret_cast<PrintFn>(table[20])(f, "%s %d\n", "iTyre", -1), 9);
  reinterpret_cast<ReleaseFn>(table[1])(f);
  f = CreateEnFileInstance();
  ASSERT_TRUE(reinterpret_cast<OpenFn>(table[3])(f, "b.txt", "rb"));
  char word[8];
  int n = 0;
  EXPECT_EQ(reinterpret_cast<ScanFn>(table[19])(f, "%7s %d", word, &n), 2);
  EXPECT_STREQ(word, "iTyre");
  EXPECT_EQ(n, -1);
  reinterpret_cast<ReleaseFn>(table[1])(f);
}

TEST(EnFile, OpensThroughThePathResolver) {
  fixtures::TempDir dir;
  dir.WriteFile("data/sub/file.txt", "hello\n");
  FilePtr f = NewFile();
  ASSERT_TRUE(f->Open("Data\\Sub\\File.TXT", "rb"));
  char line[16];
  ASSERT_NE(f->ReadLine(line, sizeof line), nullptr);
  EXPECT_STREQ(line, "hello\n");
  f->Close();
  EXPECT_FALSE(f->IsOpen());
  EXPECT_FALSE(f->Open("Data\\Missing.txt", "rb"));
  EXPECT_FALSE(f->Open("Data\\Sub", "rb"));  // a folder is no file
  EXPECT_FALSE(f->IsOpen());
  // Written files keep the case the caller gives where the tree has no match.
  ASSERT_TRUE(f->Open("Data\\Sub\\New.TXT", "wt"));
  f->Print("%d\n", 7);
  f->Close();
  EXPECT_EQ(dir.ReadFile("data/sub/New.TXT"), "7\n");
}

TEST(EnFile, StreamOperationsFollowTheCLibrary) {
  fixtures::TempDir dir;
  dir.WriteFile("f.bin", std::string("ab\ncdefgh\n\xff", 11));
  FilePtr f = NewFile();
  ASSERT_TRUE(f->Open("f.bin", "rb"));
  char buf[8];
  // The line end is kept; at most max - 1 bytes.
  ASSERT_NE(f->ReadLine(buf, 8), nullptr);
  EXPECT_STREQ(buf, "ab\n");
  ASSERT_NE(f->ReadLine(buf, 4), nullptr);
  EXPECT_STREQ(buf, "cde");
  EXPECT_EQ(f->Tell(), 6);
  EXPECT_EQ(f->Seek(-1, 2), 0);
  EXPECT_FALSE(f->Eof());
  EXPECT_EQ(f->GetChar(), 0xFF);  // bytes come as 0..255
  EXPECT_FALSE(f->Eof());         // only a read that meets the end sets it
  EXPECT_EQ(f->GetChar(), -1);
  EXPECT_TRUE(f->Eof());
  EXPECT_EQ(f->ReadLine(buf, 8), nullptr);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(f->Seek(3, 0), 0);
  EXPECT_FALSE(f->Eof());
  EXPECT_EQ(f->Seek(2, 1), 0);
  EXPECT_EQ(f->GetChar(), 'e');
  // A short read moves only the elements that are there.
  f->Seek(0, 0);
  std::memset(buf, '.', sizeof buf);
  EXPECT_EQ(f->Read(buf, 4, 2), 2u);
  EXPECT_EQ(f->Read(buf, 4, 2), 0u);
  EXPECT_TRUE(f->Eof());
  f->Close();
  // Everything on a closed object is harmless.
  EXPECT_EQ(f->GetChar(), -1);
  EXPECT_EQ(f->Read(buf, 1, 1), 0u);
  EXPECT_EQ(f->Seek(0, 0), -1);
  // The object opens again after Close.
  ASSERT_TRUE(f->Open("f.bin", "rb"));
  EXPECT_EQ(f->GetChar(), 'a');
}

TEST(EnFile, WritesAndScansFormattedTextAndBytes) {
  fixtures::TempDir dir;
  FilePtr f = NewFile();
  ASSERT_TRUE(f->Open("out.txt", "wb"));
  f->Print("%s\t%d\n", "iTyre", -1);
  f->Print("%f\n", 2.75);
  f->PutChar(0);
  const std::uint8_t raw[4] = {1, 2, 3, 4};
  EXPECT_EQ(f->Write(raw, 2, 2), 2u);
  f->Close();
  EXPECT_EQ(dir.ReadFile("out.txt"), std::string("iTyre\t-1\n2.750000\n\0\1\2\3\4", 23));

  ASSERT_TRUE(f->Open("out.txt", "rb"));
  char word[16];
  int i = 0;
  float x = 0;
  EXPECT_EQ(f->Scan("%15s %d %f", word, &i, &x), 3);
  EXPECT_STREQ(word, "iTyre");
  EXPECT_EQ(i, -1);
  EXPECT_EQ(x, 2.75f);
}

TEST(EnFile, FormattedTextIgnoresTheProcessLocale) {
  const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"};
  const char* found = nullptr;
  const std::string before = std::setlocale(LC_ALL, nullptr);
  for (const char* n : names)
    if (std::setlocale(LC_ALL, n)) {
      found = n;
      break;
    }
  if (!found) GTEST_SKIP() << "no locale with a decimal comma installed";
  fixtures::TempDir dir;
  FilePtr f = NewFile();
  ASSERT_TRUE(f->Open("n.txt", "wt"));
  f->Print("%f\n", 1.5);
  f->Close();
  ASSERT_TRUE(f->Open("n.txt", "rb"));
  float v = 0;
  EXPECT_EQ(f->Scan("%f", &v), 1);
  std::setlocale(LC_ALL, before.c_str());
  EXPECT_EQ(dir.ReadFile("n.txt"), "1.500000\n");
  EXPECT_EQ(v, 1.5f);
}

TEST(EnFile, AWriteReplacesTheFileOnlyWhenClosed) {
  fixtures::TempDir dir;
  dir.WriteFile("Data/Bikes.dat", "old contents");
  ::chmod((dir.Path() + "/Data/Bikes.dat").c_str(), 0640);
  FilePtr f = NewFile();
  ASSERT_TRUE(f->Open("data\\bikes.dat", "wt"));
  f->Print("new");
  // Until the file is closed, the old one stands whole.
  EXPECT_EQ(dir.ReadFile("Data/Bikes.dat"), "old contents");
  f->Close();
  EXPECT_EQ(dir.ReadFile("Data/Bikes.dat"), "new");
  struct stat st;
  ASSERT_EQ(::stat((dir.Path() + "/Data/Bikes.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Release closes a file still open, and no scratch file is left behind.
  CEnFile* g = CreateEnFileInstance();
  ASSERT_TRUE(g->Open("Data\\Bikes.dat", "wb"));
  g->PutChar('z');
  g->Release();
  EXPECT_EQ(dir.ReadFile("Data/Bikes.dat"), "z");
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.Path() + "/Data")) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
  // A folder that does not exist cannot take a file.
  EXPECT_FALSE(f->Open("Nowhere\\x.dat", "wb"));
}

TEST(EnFile, ReadOnlyFilesRefuseToBeRewritten) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  fixtures::TempDir dir;
  dir.WriteFile("Save/Setup/a.bin", "keep");
  ::chmod((dir.Path() + "/Save/Setup/a.bin").c_str(), 0444);
  FilePtr f = NewFile();
  EXPECT_FALSE(f->Open("Save\\Setup\\a.bin", "wb"));
  EXPECT_EQ(dir.ReadFile("Save/Setup/a.bin"), "keep");
}

TEST(EnFile, TmpDirectoryIsRemembered) {
  CEnFile::SetTmpDirectory("Tmp\\");
  EXPECT_STREQ(CEnFile::TmpDirectory(), "Tmp\\");
}

}  // namespace
