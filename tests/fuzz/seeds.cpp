// Writes the seed corpus of every fuzz target, a few valid inputs each, through the system's own
// writers and the fixture writers: fuzz_seeds OUTPUT_FOLDER (one folder per target below it).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/display/d3d/d3d_interface.h"
#include "engine/display/records/mtr_records.h"
#include "race/records/race_records.h"
#include "platform/directx/directx_control.h"
#include "platform/win32/registry.h"
#include "platform/win32/window.h"
#include "tests/fixtures/byte_writer.h"
#include "tests/fixtures/message_box_recorder.h"
#include "tests/fixtures/movie_writer.h"
#include "tests/fixtures/object_library_writer.h"
#include "tests/fixtures/rml_writer.h"
#include "tests/fixtures/sprite_map_writer.h"
#include "tests/fixtures/struct_file_writer.h"
#include "tests/fixtures/track_writer.h"
#include "tests/fuzz/movie_options.h"
#include "tests/fuzz/lib2d_seeds.h"
#include "tests/fuzz/animations_seeds.h"
#include "tests/fuzz/effects_seeds.h"
#include "tests/fuzz/environment_seeds.h"
#include "tests/fuzz/race_data_seeds.h"
#include "tests/fuzz/race_state_seeds.h"
#include "tests/fuzz/ghost_seeds.h"
#include "tests/fuzz/replay_seeds.h"
#include "tests/fuzz/race_tuning_seeds.h"
#include "tests/fuzz/hollink_seeds.h"
#include "tests/fuzz/net_client_seeds.h"
#include "tests/fuzz/settings_seeds.h"
#include "tests/fuzz/sound_seeds.h"
#include "tests/fuzz/struct_file_records.h"

namespace fs = std::filesystem;

namespace {

void Put(const fs::path& dir, const std::string& name, const std::string& bytes) {
  std::ofstream f(dir / name, std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A stream that failed to open is already in a failed state, so this one check after the write
  // covers that too. The process ends with 1 instead of leaving a corpus with a seed short.
  if (!f) {
    std::fprintf(stderr, "fuzz_seeds: cannot write %s\n", (dir / name).c_str());
    std::exit(1);
  }
}

std::string ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// --- struct files ----------------------------------------------------------------------------

void StructFileSeeds(const fs::path& dir) {
  using fixtures::StructFileBuilder;
  using fuzzrec::kTopDesc;
  // The place in this table is the form number handed to the writer, so 2 is the text form txt1
  // and 3 the binary form bin1; reordering the names would mislabel the seeds.
  const char* const forms[4] = {"txt0", "bin0", "txt1", "bin1"};
  for (int form = 0; form < 4; ++form) {
    const fuzzrec::stTop a = fuzzrec::SampleTop(0, true);
    Put(dir, std::string(forms[form]) + "-pointers", fixtures::StructFileBytes(form, {{&a, &kTopDesc}}));
    const fuzzrec::stTop b = fuzzrec::SampleTop(1, false);
    const fuzzrec::stTop c = fuzzrec::SampleTop(2, true);
    Put(dir, std::string(forms[form]) + "-two", fixtures::StructFileBytes(form, {{&b, &kTopDesc}, {&c, &kTopDesc}}));
  }
  for (int form : {2, 3}) {
    const fuzzrec::stTop a = fuzzrec::SampleTop(3, false);
    const fuzzrec::stTop b = fuzzrec::SampleTop(4, true);
    StructFileBuilder s(form);
    s.Record(&a, kTopDesc).Section("Other").Record(&a, kTopDesc).Section(fuzzrec::kSectionName).Record(&b, kTopDesc);
    if (form == 2) s.Raw("// a comment before the last record\n");
    s.Record(&a, kTopDesc);
    Put(dir, std::string(forms[form]) + "-sections", s.Bytes());
  }
}

// --- the registry ----------------------------------------------------------------------------

constexpr const char* kKey = "Software\\Orvath\\Tarvex\\Zolvane";

// Opens the key, creating it if it is not there, and hands the open handle to the caller, who has
// to close it with RegCloseKey.
HKEY CreateKey(const std::string& path) {
  HKEY k = nullptr;
  RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
  return k;
}

void SetDword(HKEY k, const char* name, DWORD v) {
  RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
}

// A registry file written through the registry's own calls by `fill`.
std::string RegistryFile(const fs::path& scratch, const std::function<void()>& fill) {
  const fs::path file = scratch / "registry";
  // Removing the file before the reload keeps the keys of the seed written before out of this one.
  fs::remove(file);
  setenv("TARVEX_REGISTRY", file.c_str(), 1);
  platform::ReloadRegistry();
  fill();
  platform::ReloadRegistry();
  return ReadFile(file);
}

void RegistrySeeds(const fs::path& dir, const fs::path& scratch) {
  fixtures::MessageBoxRecorder boxes;
  // What the start-up itself leaves: the cache of the stand-in's drivers.
  Put(dir, "after-start-up", RegistryFile(scratch, [] {
        platform::directx::ResetHardware();
        HWND w = CreateWindowExA(0, "NoxenClass", "seeds", WS_POPUP, 0, 0, 640, 480, nullptr, nullptr, nullptr,
                                 nullptr);
        {
          // The inner scope destroys the layer while its window still exists; DestroyWindow comes
          // only after it.
          CD3DInterface layer;
          layer.Init(w, kKey);
        }
        DestroyWindow(w);
      }));
  // A cache of two drivers, the second with a value of the wrong type, and values of every form.
  Put(dir, "two-drivers", RegistryFile(scratch, [] {
        HKEY key = CreateKey(kKey);
        HKEY list = CreateKey(std::string(kKey) + "\\DriverList");
        SetDword(key, "DriverNumber", 2);
        SetDword(key, "LastDxVersion", 0x600);
        // Quotes inside the text and a backslash at its end must survive being written and read
        // back. sizeof desc counts the closing zero, which belongs to REG_SZ data.
        const char desc[] = "Primary Display \"Driver\"\\";
        RegSetValueExA(list, "Driver0", 0, REG_SZ, reinterpret_cast<const BYTE*>(desc), sizeof desc);
        SetDword(list, "VideoMem0", 16u << 20);
        SetDword(list, "TextMem0", 8u << 20);
        const BYTE id[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0xFF};
        RegSetValueExA(list, "DeviceID0", 0, REG_BINARY, id, sizeof id);
        RegSetValueExA(list, "Driver1", 0, REG_BINARY, id, 5);
        SetDword(list, "VideoMem1", 1);
        RegSetValueExA(list, "TextMem1", 0, REG_SZ, reinterpret_cast<const BYTE*>("abc"), 3);
        // 77 is none of the registry's predefined types, and the length 0 makes this a value
        // without data.
        RegSetValueExA(list, "Odd", 0, 77, id, 0);
        RegCloseKey(list);
        RegCloseKey(key);
      }));
  Put(dir, "empty", RegistryFile(scratch, [] { RegCloseKey(CreateKey("Software")); }));
}

// --- movies ----------------------------------------------------------------------------------

using fixtures::MovieWriter;
using fixtures::MsbBitWriter;

// A ramp of i * step. The cast keeps 16 bits, so the last product should fit: Pcm(96, 302) ends at
// 95 * 302 = 28690, below 32767.
std::vector<std::int16_t> Pcm(int samples, int step) {
  std::vector<std::int16_t> v;
  for (int i = 0; i < samples; ++i) v.push_back(static_cast<std::int16_t>(i * step));
  return v;
}

// 32 by 16 pixels are two macroblocks of 16 by 16, one for each entry of the list. Tgq(20) gives
// the first the four levels 20, 30, 0 and 50 and the second a flat 20.
std::string Tgq(int level) {
  const int y[4] = {level, level + 10, level - 20, level + 30};
  return fixtures::TgqFrame(32, 16, 100, {fixtures::TgqFlat4(y, 5, -5), fixtures::TgqFlat(level, 0, 0)});
}

std::string TgqTransformed() {
  const int dc[6] = {400, 200, -300, 100, 50, -50};
  return fixtures::TgqFrame(16, 16, 60, {fixtures::TgqDcOnly(dc)});
}

std::string Tqi(int luma) {
  // The code 10 closes each of the six blocks, four luma and then two chroma; without it the
  // decoder would read the next block's bits as more coefficients.
  MsbBitWriter w(4);
  fixtures::TqiDc(w, false, luma);
  w.Code("11").Put(0, 1).Code("10");  // run 0, level +1 at the second position
  for (int k = 0; k < 3; ++k) fixtures::TqiDc(w, false, 0), w.Code("10");
  for (int k = 0; k < 2; ++k) fixtures::TqiDc(w, true, 128), w.Code("10");
  return fixtures::TqiFrame(16, 16, 100, w.Finish());
}

std::string MadKey(int luma) {
  MsbBitWriter w(2);
  for (int mb = 0; mb < 2; ++mb) {
    // The mask keeps the eight bits the field holds, so a sum past 255 or below 0 wraps.
    // MadKey(40) gives the luma blocks 40, 48, 56 and 64, alike in both macroblocks.
    for (int k = 0; k < 4; ++k) w.Put(static_cast<std::uint32_t>(luma + 8 * k) & 0xFF, 8).Code("10");
    for (int k = 0; k < 2; ++k) w.Put(0, 8).Code("10");
  }
  return fixtures::MadFrame(32, 16, 1, w.Finish());
}

// A predicted frame: macroblock 1 copied unchanged, macroblock 2 one block moved and corrected.
std::string MadPredicted() {
  MsbBitWriter p(2);
  // The first macroblock is predicted whole: two zero vector parts, then a zero correction for
  // each of its six blocks.
  p.Code("1");
  fixtures::MadSmall(p, 0);
  fixtures::MadSmall(p, 0);
  for (int k = 0; k < 6; ++k) fixtures::MadSmall(p, 0);
  // The six-bit map 0x01 has only bit 0 set, so block 0 alone is predicted, with vector 1, -2 and
  // correction 3. The other five must follow as coded blocks, three luma with 10 and two chroma
  // with 0.
  p.Code("01").Put(0x01, 6);
  fixtures::MadSmall(p, 1);
  fixtures::MadSmall(p, -2);
  fixtures::MadSmall(p, 3);
  for (int k = 1; k < 4; ++k) p.Put(10, 8).Code("10");
  for (int k = 0; k < 2; ++k) p.Put(0, 8).Code("10");
  return fixtures::MadFrame(32, 16, 1, p.Finish());
}

std::vector<fixtures::Rgb> Palette() {
  std::vector<fixtures::Rgb> pal;
  for (int i = 0; i < 16; ++i)
    pal.push_back({static_cast<BYTE>(i * 16), static_cast<BYTE>(255 - i * 8), static_cast<BYTE>(i)});
  return pal;
}

std::string TgvKey() {
  std::string picture;
  // Each value must stay below 16, the size of the palette. As 5 and 16 share no factor, each row
  // of 16 pixels uses every colour once, beginning 0, 5, 10, 15, 4.
  for (int i = 0; i < 16 * 8; ++i) picture.push_back(static_cast<char>((i * 5) % 16));
  return fixtures::TgvKeyFrame(16, 8, Palette(), fixtures::LzLiterals(picture));
}

std::string TgvBlocks() {
  std::array<std::uint8_t, 16> raw{};
  for (int k = 0; k < 16; ++k) raw[k] = static_cast<std::uint8_t>(k);
  const std::array<std::uint8_t, 4> four{1, 2, 3, 4};
  // The last list picks a source for each of the 4 * 2 = 8 blocks of TgvKey's picture. The picks
  // count through the lists in turn: 0 to 2 are the vectors, 3 the raw block and 4 the four-colour
  // block, so 3 bits hold a pick.
  return fixtures::TgvFrame({{0, 0}, {-4, 0}, {0, -4}}, {raw}, {{four, 0x1B000000u}}, 3,
                            {0, 1, 2, 3, 4, 0, 1, 2});
}

// A block-ADPCM body: the predictors, then whole blocks of `block` bytes.
std::string XaBody(int channels, int blocks) {
  fixtures::ByteWriter b;
  b.U32(static_cast<std::uint32_t>(blocks * 28));
  b.I16(100).I16(90).I16(-100).I16(-90);
  for (int k = 0; k < blocks; ++k) {
    // A block holds 28 samples a channel: 28 codes of four bits take 14 bytes and one leading byte
    // goes before them, which makes 15, or twice that for two channels.
    const int block = channels == 1 ? 15 : 30;
    for (int i = 0; i < block; ++i) {
      // The leading byte of each channel is set by hand, and -1 marks a data byte instead. Data
      // bytes run as i * 37 cut to eight bits, so i = 7 gives 259 - 256 = 3.
      const int filterAndShift = i == 0 ? 0x12 : i == 1 && channels == 2 ? 0x34 : -1;
      b.U8(static_cast<std::uint8_t>(filterAndShift >= 0 ? filterAndShift : i * 37));
    }
  }
  return b.Str();
}

std::string ImaBody(int bytes) {
  std::string s;
  for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>(i * 29));
  return s;
}

void MovieSeeds(const fs::path& dir) {
  using fuzzmovie::EncodeOptions;
  namespace m = fuzzmovie;
  auto put = [&](const std::string& name, const std::string& options, const std::string& movie) {
    Put(dir, name, options + movie);
  };

  MovieWriter tgq;
  tgq.AudioHeader(2, 0, 22050);
  for (int i = 0; i < 3; ++i) tgq.Chunk("pQGT", Tgq(10 * i)).PcmStereo(Pcm(96, 300 + i));
  tgq.Chunk("pQGT", TgqTransformed()).End();
  put("tgq-pcm-stereo-565-work", EncodeOptions(m::kDepth565, m::kOutWork, true, true), tgq.Bytes());
  put("tgq-pcm-stereo-8-direct-sync", EncodeOptions(m::kDepth8, m::kOutDirect, true, false, 0x03), tgq.Bytes());

  MovieWriter tqi;
  tqi.AudioHeader(1, 0, 11025);
  for (int i = 0; i < 3; ++i) tqi.Chunk("pIQT", Tqi(100 + 40 * i)).PcmMono(Pcm(64, -200));
  put("tqi-pcm-mono-32-direct", EncodeOptions(m::kDepth32, m::kOutDirect, true, true, 0x08), tqi.End().Bytes());
  put("tqi-silent-555-stretched", EncodeOptions(m::kDepth555, m::kOutStretched, false, true, 0x10),
      MovieWriter().Chunk("UV2f", Tqi(60)).Chunk("pIQT", Tqi(90)).End().Bytes());

  MovieWriter tgv;
  // The channel count has to agree with the first argument of XaBody below, since a two-channel
  // block has 30 bytes and a one-channel block 15.
  tgv.AudioHeader(2, 7, 22050);
  tgv.Chunk("TGVk", TgvKey()).Chunk("SCDl", XaBody(2, 3)).Chunk("TGVf", TgvBlocks()).Chunk("SCDl", XaBody(2, 2));
  put("tgv-xa-stereo-8-work", EncodeOptions(m::kDepth8, m::kOutWork, true, true, 0x80), tgv.End().Bytes());
  // End was called on this same writer for the seed above, so its bytes are complete here; with
  // the two lines swapped this movie would lack its ending.
  put("tgv-xa-stereo-32-device", EncodeOptions(m::kDepth32, m::kOutWork, true, true, 0, true), tgv.Bytes());

  MovieWriter mad;
  mad.AudioHeader(1, 7, 22050);
  // The key frame comes first because the two predicted frames build on the picture before them;
  // all three are 32 by 16.
  mad.Chunk("MADk", MadKey(40)).Chunk("SCDl", XaBody(1, 4));
  mad.Chunk("MADm", MadPredicted()).Chunk("SCDl", XaBody(1, 4));
  mad.Chunk("MADe", MadPredicted()).Chunk("SCDl", XaBody(1, 4));
  put("mad-xa-mono-555-work", EncodeOptions(m::kDepth555, m::kOutWork, true, true, 0x01), mad.End().Bytes());
  put("mad-xa-mono-565-file", EncodeOptions(m::kDepth565, m::kOutDirect, true, true, 0x44), mad.Bytes());

  MovieWriter ima;
  ima.Chunk("SKVD", "");
  for (int i = 0; i < 3; ++i) ima.Chunk("MUVf", Tgq(5 * i)).Chunk("SCDl", ImaBody(120));
  put("tgq-ima-565-caller-buffers", EncodeOptions(m::kDepth565, m::kOutCallerBuffers, true, true), ima.End().Bytes());

  MovieWriter tracks;
  // The second track is told apart by its tags: its header, sound and end chunks are 1SNh, 1SNd
  // and 1SNe, while the first track uses the writer's defaults.
  tracks.AudioHeader(2, 0, 22050).AudioHeader(1, 0, 22050, "1SNh");
  for (int i = 0; i < 2; ++i)
    tracks.Chunk("pQGT", Tgq(i)).PcmStereo(Pcm(32, 7)).PcmMono(Pcm(32, 9), "1SNd").Chunk("SCCl", "x");
  put("two-tracks-second", EncodeOptions(m::kDepth565, m::kOutWork, true, true, 0x20), tracks.End("1SNe").Bytes());

  MovieWriter audio;
  audio.AudioHeader(2, 0, 44100, "lHCS");
  for (int i = 0; i < 4; ++i) audio.PcmStereo(Pcm(200, 11), "lDCS");
  put("audio-only", EncodeOptions(m::kDepth565, m::kOutWork, true, true), audio.End("SEND").Bytes());
}

// --- texture, texture-set and material records -----------------------------------------------

std::string TextureRecord(const char* name, int width, int height, int format) {
  mtr_texture t;
  std::snprintf(t.szName, sizeof t.szName, "%s", name);
  t.dwId = 0x1234;
  t.iWidth = width;
  t.iHeight = height;
  t.iFormat = format;
  t.iColorKey = -1;
  t.dwUMask = static_cast<std::uint32_t>(width - 1);
  t.iWidthLog2 = 6;
  t.dwOwnership = 1;
  std::uint8_t b[mtr_texture::kRecordSize];
  t.encode(b, sizeof b);
  return std::string(reinterpret_cast<char*>(b), sizeof b);
}

// Words as the records' tables lay them out.
std::string TexsetRecord(int textures, float frameTime, int kind) {
  fixtures::ByteWriter w;
  w.I32(textures).U32(0xDEADBEEF).F32(frameTime).U32(0).I32(kind).I32(1).I32(2).F32(0.5f).F32(-0.5f);
  w.U32(7).U32(8).U32(0).F32(0.25f).F32(0.75f).I32(14);
  w.Zeros(mtr_texset::kRecordSize - w.Size());
  return w.Str();
}

std::string MaterialRecord(std::uint32_t texsetWord) {
  fixtures::ByteWriter w;
  // The words 32, 68 and 124 each sit at the offset equal to their value: 32 + 4 + 32 = 68 and 68
  // + 4 + 52 = 124. texsetWord then falls at 124 + 4 + 20 = 148, so changing one run of zeros
  // shifts all that follows.
  w.FixedString("chrome", 32).I32(32).Zeros(32).I32(68).Zeros(52).I32(124).Zeros(20).U32(texsetWord);
  w.Zeros(mtr_material::kRecordSize - w.Size());
  return w.Str();
}

void RecordSeeds(const fs::path& dir) {
  Put(dir, "texture", TextureRecord("road01#S2#", 64, 32, 5));
  Put(dir, "texture-full-name", TextureRecord("0123456789abcdef0123456789abcdef", 256, 256, 3));
  Put(dir, "texset", TexsetRecord(3, -1.0f, 10));
  Put(dir, "material", MaterialRecord(1));
  // The texset announces 2 textures and exactly two texture records follow it, so the count and
  // the records have to change together.
  Put(dir, "material-texset-textures", MaterialRecord(1) + TexsetRecord(2, 0.1f, 0) +
                                           TextureRecord("a", 8, 8, 4) + TextureRecord("b", 16, 8, 12));
  Put(dir, "textures",
      TextureRecord("f0", 32, 32, 1) + TextureRecord("f1", 32, 32, 1) + TextureRecord("f2", 32, 32, 1));
}

// Stored race settings and bike entries as replay and ghost headers hold them.
void RaceRecordSeeds(const fs::path& dir) {
  stBikeEntry entries[2]{};
  stPlayerControls controls{};
  stRaceSettings s{};
  std::snprintf(s.szTrack, sizeof s.szTrack, "%s", "dunmarsh");
  s.iNumBikes = 2;
  s.iNumLaps = 3;
  s.eSession = 8;
  s.fBrakeBoost = 1.5f;
  s.psBikes = entries;
  std::snprintf(entries[0].szName, sizeof entries[0].szName, "%s", "Rider One");
  // Only the first entry has controls; the second keeps a null psPlayer, so both cases get
  // encoded.
  entries[0].psPlayer = &controls;
  entries[0].fBestLap = 86399.0f;
  entries[1].dwFlags = ENTRY_GHOST_A;
  std::string settings(kRaceSettingsFileSize, '\0');
  EncodeRaceSettings(s, reinterpret_cast<unsigned char*>(settings.data()));
  std::string header = settings;
  for (const stBikeEntry& e : entries) {
    std::string image(kBikeEntryFileSize, '\0');
    EncodeBikeEntry(e, reinterpret_cast<unsigned char*>(image.data()));
    header += image;
  }
  Put(dir, "settings", settings);
  // The first entry's image begins right after the settings, so this cuts out that one entry
  // alone.
  Put(dir, "entry", header.substr(kRaceSettingsFileSize, kBikeEntryFileSize));
  Put(dir, "settings-and-entries", header);
}

// Track and grid files of small generated circuits, one of them with kerbs and a link list.
void TrackSeeds(const fs::path& dir) {
  fixtures::CircuitParams small;
  small.segments = 8;
  small.lanes = 2;
  small.segments_per_group = 4;
  const fixtures::Circuit a = fixtures::GenerateCircuit(small);
  Put(dir, "circuit.trk", fixtures::WriteTrk(a.track));
  Put(dir, "circuit.map", fixtures::WriteMap(a.grid));
  fixtures::CircuitParams kerbs = small;
  kerbs.lanes = 3;
  kerbs.segments = 6;
  fixtures::Circuit b = fixtures::GenerateCircuit(kerbs);
  b.track.link_table = {0, 1, -1};
  // Only the top bit is set, which makes the link -2147483648 and so no ordinary polygon index.
  b.track.polygons[0].links[0] = std::int32_t(0x80000000u);
  Put(dir, "kerbs-list.trk", fixtures::WriteTrk(b.track));
}

// The scene's files behind their first byte: rigid models ('R'), name lists ('L'), material names
// ('N') and a sprite map ('M').
void SceneSeeds(const fs::path& dir) {
  Put(dir, "quad.rml", "R" + fixtures::WriteRml(fixtures::QuadRml(1)));
  fixtures::RmlModel tree = fixtures::QuadRml(2);
  tree.levels = 2;
  tree.nodes[0].levels.push_back(fixtures::RmlLevel{4, 1, 1, 0});
  // child and sibling are places in tree.nodes, so the push order below has to stay: root 0, child
  // 1, sibling 2.
  tree.nodes[0].child = 1;
  fixtures::RmlNode child;
  child.position = {0.0f, 1.0f, 0.0f};
  child.angles = {0.5f, 0.0f, 0.25f};
  child.levels = {fixtures::RmlLevel{4, 2, 0, 0}};
  child.sibling = 2;
  fixtures::RmlNode sibling = child;
  // The copy still names place 2, which is its own, as its sibling; 0 ends the chain instead of
  // looping.
  sibling.sibling = 0;
  tree.nodes.push_back(child);
  tree.nodes.push_back(sibling);
  tree.flags = 0x10000000u;
  Put(dir, "tree.rml", "R" + fixtures::WriteRml(tree));
  Put(dir, "names.lst", "L" + fixtures::WriteLst({"Wheel", "Sky", std::string(70, 'x')}));
  Put(dir, "names.mtn", "N" + fixtures::WriteMtn({"slick", std::string(64, 'm')}));
  fixtures::SpriteMap map;
  map.rows = 2;
  map.cells = 2;
  // The map is built from the inside out because each part is copied into the next: a change to
  // object after the lists are filled would not reach the cell.
  fixtures::SpriteMapCell cell;
  fixtures::SpriteMapObject object;
  object.words[8] = 7;
  cell.lists[0] = {object, object};
  cell.lists[3] = {object};
  cell.visible = {{0, 0, 0}, {0, 1, 1}};
  fixtures::SpriteMapRow row;
  row.cells = {cell, std::nullopt};
  fixtures::SpriteMapLevel level;
  level.rows = {row, row};
  map.levels = {level, std::nullopt};
  Put(dir, "cells.MAP", "M" + fixtures::WriteSpriteMap(map));
}

// Bare values between records, as the race's path loader reads them, in the text and binary forms.
void BareValueSeeds(const fs::path& dir, const fs::path& structFileSeeds) {
  // copy_file throws if the target name exists, so dir must be fresh, and the struct file seeds
  // must already be written.
  for (const auto& e : fs::directory_iterator(structFileSeeds)) fs::copy_file(e.path(), dir / e.path().filename());
  Put(dir, "values.txt1", "TXT1\n3\nTrajectory\n1.5\n2\n");
  fixtures::ByteWriter w;
  // The same values as in the text file, in the same order; the U8(0) closes the name, which the
  // text form ends with a line break.
  w.Bytes("BIN1").I32(3).Bytes("Trajectory").U8(0).F32(1.5f).I32(2);
  Put(dir, "values.bin1", w.Str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds OUTPUT_FOLDER\n");
    return 2;
  }
  const fs::path out = argv[1];
  // Everything already in the output folder is deleted, so the argument must name a folder that
  // holds nothing worth keeping.
  fs::remove_all(out);
  const fs::path scratch = out / "scratch";
  // Put ends the process if its folder is missing, so the folders are made first. Those of
  // RaceStateSeeds, ReplaySeeds and RaceTuningSeeds are not listed because these functions create
  // their own.
  for (const char* d : {"struct_file", "bare_values", "registry", "movie", "mtr_records", "race_records", "lib2d", "track", "sound", "settings", "scene", "scratch"}) fs::create_directories(out / d);
  StructFileSeeds(out / "struct_file");
  BareValueSeeds(out / "bare_values", out / "struct_file");
  RegistrySeeds(out / "registry", scratch);
  MovieSeeds(out / "movie");
  RecordSeeds(out / "mtr_records");
  RaceRecordSeeds(out / "race_records");
  Lib2dSeeds(out / "lib2d");
  TrackSeeds(out / "track");
  SoundSeeds(out / "sound");
  SettingsSeeds(out / "settings", scratch);
  HollinkSeeds(out / "hollink_wire");
  NetClientSeeds(out / "net_client");
  RaceDataSeeds(out);
  SceneSeeds(out / "scene");
  RaceStateSeeds(out / "race_state");
  GhostSeeds(out / "ghost");
  ReplaySeeds(out / "replay");
  RaceTuningSeeds(out / "race_tuning");
  AnimationSeeds(out / "animations");
  EffectsSeeds(out / "effects", out / "effect_colors");
  EnvironmentSeeds(out);
  // Removed last, as the registry and settings seeds are given it to work in and it must not stay
  // among the target folders.
  fs::remove_all(scratch);
  return 0;
}
