/*
 * Runs the settings code on empty, changed and damaged registries and checks what it returns and
 * what it writes back. The start tests call InitRegistrySettings, alter values directly, then
 * reload the file with Restart and initialise again, as a second run of the program would. Below
 * that level, the CSettingsKey tests check single queries, where the caller's default goes in and
 * the stored value comes out of the same place. The rest covers the display, sound and graphics
 * getters and the control bindings, each packed into one DWORD.
 */
#include "game/settings/registry_settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "game/settings/player_record.h"
#include "game/settings/settings_key.h"
#include "tests/game/settings/registry_fixture.h"

namespace {

using SettingsTest = RegistryTest;

TEST_F(SettingsTest, FirstStartWritesTheDefaults) {
  InitRegistrySettings();
  EXPECT_EQ(Dword("Ver", "Version"), 105u);
  EXPECT_EQ(Dword("Game", "NBikes"), 4u);
  EXPECT_EQ(Dword("Graphic", "ScreenX"), 800u);
  EXPECT_EQ(Dword("Graphic", "ScreenY"), 600u);
  EXPECT_EQ(Dword("Graphic", "BPP"), 16u);
  for (const char* n : {"RiderSelected00", "RiderSelected01", "PlayerName00", "PlayerName01", "Substitute00",
                        "Substitute01"}) {
    EXPECT_EQ(String("Actual", n), std::string(settings::kDefaultRiderName)) << n;
  }
  for (const char* n : {"BikeSelected00", "BikeSelected01", "RiderID00", "RiderID01", "SetEvent", "FlgEvent", "Player"})
    EXPECT_EQ(Dword("Actual", n), 0u) << n;
  EXPECT_EQ(Dword("Actual", "Track Selected"), 4u);
  EXPECT_EQ(String("Actual", "Track Name"), std::string("morvale"));
  EXPECT_EQ(String("Actual", "MultiplayerName"), std::string("Player"));
  // Session and Event get 1000 at a start; the next test shows that a changed Session doesn't
  // last.
  EXPECT_EQ(Dword("Actual", "Session"), 1000u);
  EXPECT_EQ(Dword("Actual", "Event"), 1000u);
}

TEST_F(SettingsTest, ChangedValuesSurviveTheNextStartButTheStartValuesAreRewritten) {
  InitRegistrySettings();
  SetDword("Game", "NBikes", 12);
  SetDword("Graphic", "ScreenX", 1024);
  SetDword("Graphic", "BPP", 32);
  SetDword("Actual", "Session", 3);
  SetString("Actual", "PlayerName00", "Ada");
  Restart();
  InitRegistrySettings();
  EXPECT_EQ(Dword("Game", "NBikes"), 12u);
  EXPECT_EQ(Dword("Graphic", "ScreenX"), 1024u);
  EXPECT_EQ(String("Actual", "PlayerName00"), std::string("Ada"));
  // Both had been changed before the restart. A start puts BPP and Session back to 16 and 1000,
  // while the other changed values are only filled in when missing or out of range.
  EXPECT_EQ(Dword("Graphic", "BPP"), 16u);
  EXPECT_EQ(Dword("Actual", "Session"), 1000u);
}

TEST_F(SettingsTest, AnOtherVersionResetsTheSettingsOnce) {
  InitRegistrySettings();
  // Any stored version other than 105 makes the next start discard the settings.
  SetDword("Ver", "Version", 104);
  SetDword("Game", "NBikes", 12);
  SetDword("Simulation01", "Level", 2);
  SetDword("Control00", "Control 00", 0x12345678);
  Restart();
  InitRegistrySettings();
  EXPECT_EQ(Dword("Ver", "Version"), 105u);
  EXPECT_EQ(Dword("Game", "NBikes"), 4u);
  // The reset removes whole keys, so the second player's options and the bindings are gone, not
  // set to defaults.
  EXPECT_FALSE(KeyExists("Simulation01"));
  EXPECT_FALSE(KeyExists("Control00"));
  // The version is 105 again by now, so the next start has to keep this value.
  SetDword("Game", "NBikes", 12);
  Restart();
  InitRegistrySettings();
  EXPECT_EQ(Dword("Game", "NBikes"), 12u);
}

TEST_F(SettingsTest, BikeCountsOutside4To25BecomeFour) {
  // 3 and 26 lie just outside the range. 0xFFFFFFFF is refused whether it is taken as -1 or as a
  // huge count.
  for (DWORD stored : {0u, 3u, 26u, 30u, 0xFFFFFFFFu}) {
    InitRegistrySettings();
    SetDword("Game", "NBikes", stored);
    Restart();
    InitRegistrySettings();
    EXPECT_EQ(Dword("Game", "NBikes"), 4u) << stored;
  }
  SetDword("Game", "NBikes", 25);
  // The upper limit itself is kept, and a second initialisation without a restart checks it as
  // well.
  InitRegistrySettings();
  EXPECT_EQ(Dword("Game", "NBikes"), 25u);
}

TEST_F(SettingsTest, ValuesOfTheWrongTypeOrSizeCountAsMissing) {
  InitRegistrySettings();
  SetString("Game", "NBikes", "12");
  // Four kinds of mismatch follow in all: text for a number, a number with two bytes, binary data
  // for a number, and a number for text. Each is replaced by its default.
  const unsigned char two[2] = {12, 0};
  SetRaw("Graphic", "ScreenX", REG_DWORD, two, 2);
  SetRaw("Graphic", "ScreenY", REG_BINARY, "\x01\x02\x03\x04\x05", 5);
  SetDword("Actual", "Track Name", 7);
  Restart();
  InitRegistrySettings();
  EXPECT_EQ(Dword("Game", "NBikes"), 4u);
  EXPECT_EQ(Dword("Graphic", "ScreenX"), 800u);
  EXPECT_EQ(Dword("Graphic", "ScreenY"), 600u);
  EXPECT_EQ(String("Actual", "Track Name"), std::string("morvale"));
}

TEST_F(SettingsTest, AGarbageRegistryFileStartsAfresh) {
  // The first lines are well formed, but zz is no hexadecimal number. The start has to go on with
  // defaults as if the file were empty.
  std::ofstream(dir_->Path() + "/registry") << "TARVEX-REGISTRY 1\n[HKEY_LOCAL_MACHINE\\x]\n\"a\"=dword:zz\n";
  Restart();
  InitRegistrySettings();
  EXPECT_EQ(Dword("Ver", "Version"), 105u);
  EXPECT_EQ(Dword("Game", "NBikes"), 4u);
}

class SettingsKeyTest : public RegistryTest {
 protected:
  void SetUp() override {
    // The base class sets up the fresh registry first; opened earlier, the key would belong to the
    // previous one.
    RegistryTest::SetUp();
    key_.Open(Path("Actual").c_str());
  }
  CSettingsKey key_;
};

TEST_F(SettingsKeyTest, OpenTellsWhetherTheKeyWasCreated) {
  // SetUp opened the key in an empty registry and so created it; opening it again finds it there.
  EXPECT_EQ(key_.GetDisposition(), REG_CREATED_NEW_KEY);
  key_.Open(Path("Actual").c_str());
  EXPECT_EQ(key_.GetDisposition(), REG_OPENED_EXISTING_KEY);
}

TEST_F(SettingsKeyTest, AMissingDwordWritesItsDefault) {
  // The 7 is the default going in. A missing value returns an error, leaves dwValue at 7 and
  // stores 7, so the next query succeeds.
  stDwordQuery q{"Camera00", 7};
  EXPECT_NE(key_.QueryDword(&q), ERROR_SUCCESS);
  EXPECT_EQ(q.dwValue, 7u);
  EXPECT_EQ(Dword("Actual", "Camera00"), 7u);
  SetDword("Actual", "Camera00", 3);
  EXPECT_EQ(key_.QueryDword(&q), ERROR_SUCCESS);
  EXPECT_EQ(q.dwValue, 3u);
}

TEST_F(SettingsKeyTest, ALongStoredTextIsCutAndKeptInTheRegistry) {
  const std::string longName(80, 'n');
  SetString("Actual", "PlayerName00", longName);
  char buffer[32] = "default";
  // The buffer brings the default and receives the text. Its size includes the terminator, so 32
  // bytes take 31 characters, and a cut text still counts as success.
  stStringQuery q{"PlayerName00", buffer, sizeof buffer};
  EXPECT_EQ(key_.QueryString(&q), ERROR_SUCCESS);
  EXPECT_EQ(std::string(buffer), std::string(31, 'n'));
  EXPECT_EQ(String("Actual", "PlayerName00"), longName);
}

TEST_F(SettingsKeyTest, TextsWithoutTerminatorOrOfAnotherTypeAreHandled) {
  SetRaw("Actual", "Substitute00", REG_SZ, "abcdef", 6);  // stored without its terminator
  char buffer[4] = "xy";
  stStringQuery q{"Substitute00", buffer, sizeof buffer};
  // Four bytes take "abc" and a terminator, which the stored text lacks.
  EXPECT_EQ(key_.QueryString(&q), ERROR_SUCCESS);
  EXPECT_STREQ(buffer, "abc");
  SetDword("Actual", "Substitute01", 5);
  char fallback[8] = "Pat";
  stStringQuery q2{"Substitute01", fallback, sizeof fallback};
  // A value of another type is treated as missing: the buffer keeps "Pat", and that text replaces
  // the number in the registry.
  EXPECT_NE(key_.QueryString(&q2), ERROR_SUCCESS);
  EXPECT_EQ(String("Actual", "Substitute01"), std::string("Pat"));
}

TEST_F(SettingsTest, RenderDeviceDefaultsByTheListsAndStaysWithinThem) {
  // The argument is the number of device lists. The default is 1 when there are at least two and 0
  // when there is one.
  EXPECT_EQ(GetRenderDevice(2), 1);
  SetDword("Graphic", "Render Device", 0);
  EXPECT_EQ(GetRenderDevice(2), 0);
  SetDword("Graphic", "Render Device", 5);
  // 5 is beyond both counts, so each call falls back to its own default, 1 for two lists and 0 for
  // one.
  EXPECT_EQ(GetRenderDevice(2), 1);
  EXPECT_EQ(GetRenderDevice(1), 0);
  Restart();
  SetDword("Graphic", "Render Device", 0xFFFFFFFF);
  // An invalid value gives the default 1 and not the last list, which would be 2.
  EXPECT_EQ(GetRenderDevice(3), 1);
}

TEST_F(SettingsTest, FirstStartOnOneListWritesRenderDeviceZero) {
  EXPECT_EQ(GetRenderDevice(1), 0);
  EXPECT_EQ(Dword("Graphic", "Render Device"), 0u);
}

TEST_F(SettingsTest, DisplayAndSoundValues) {
  int w = 0, h = 0;
  GetScreenSize(&w, &h);
  EXPECT_EQ(w, 800);
  EXPECT_EQ(h, 600);
  // A size out of range is replaced by the default height.
  SetDword("Graphic", "ScreenY", 100000);
  GetScreenSize(&w, &h);
  EXPECT_EQ(h, 600);
  SetDword("Graphic", "BPP", 32);
  EXPECT_EQ(GetBpp(), 32);
  ResetBpp();
  EXPECT_EQ(GetBpp(), 16);
  EXPECT_TRUE(IsReverbAvailable(true));  // "Sound Flags" 9
  EXPECT_FALSE(IsReverbAvailable(false));
  // 9 is 8 + 1 and 7 is 4 + 2 + 1, so bit 8 is now missing, and reverb is refused even with a true
  // argument.
  SetDword("Sound", "Sound flags", 0x07);  // names are not case-sensitive
  EXPECT_FALSE(IsReverbAvailable(true));
}

TEST_F(SettingsTest, GraphicsOptionsMapTheSwitchBitsToTheirBytes) {
  // The bits aren't in the order of these columns: 0x01 is sky, 0x02 shadows, 0x04 flare, 0x08
  // effects and 0x10 the environment map. The row 0xE0 shows that the three bits above them change
  // nothing.
  struct Case {
    DWORD sw;
    unsigned char sky, flare, envmap, effects, shadows;
  } cases[] = {
      {0x00, 0, 0, 0, 0, 0}, {0x01, 1, 0, 0, 0, 0}, {0x02, 0, 0, 0, 0, 1}, {0x04, 0, 1, 0, 0, 0},
      {0x08, 0, 0, 0, 1, 0}, {0x10, 0, 0, 1, 0, 0}, {0x1F, 1, 1, 1, 1, 1}, {0xE0, 0, 0, 0, 0, 0},
  };
  SetDword("Graphic", "DepthView", 900);
  SetDword("Graphic", "Texture Detail", 30);
  SetDword("Graphic", "Track Detail", 3);
  SetDword("Graphic", "BR Detail", 1);
  for (const Case& c : cases) {
    SetDword("Graphic", "Switch", c.sw);
    stConditions out{};
    // Starts at 9 so that the 0 checked below must have been written by the call.
    out.bUnused = 9;
    GetGraphicsOptions(&out, 1, nullptr, nullptr);
    EXPECT_EQ(out.bSky, c.sky) << c.sw;
    EXPECT_EQ(out.bLensFlare, c.flare) << c.sw;
    EXPECT_EQ(out.bEnvironmentMap, c.envmap) << c.sw;
    EXPECT_EQ(out.bUnused, 0) << c.sw;
    EXPECT_EQ(out.bEffects, c.effects) << c.sw;
    EXPECT_EQ(out.bSimpleShadows, c.shadows) << c.sw;
    EXPECT_EQ(out.DepthView, 900);
    EXPECT_EQ(out.TextureDetail, 30);
    EXPECT_EQ(out.TrackDetail, 3);
    EXPECT_EQ(out.BRDetail, 1);
  }
}

TEST_F(SettingsTest, GraphicsOptionsOnAFreshRegistryAndTheirOtherWords) {
  CPlayerRecord first{};
  first.Init();
  stConditions out{};
  // No weather is passed to either call, so this word has to stay as it is.
  out.eWeather = 7;
  GetGraphicsOptions(&out, 2, &first, nullptr);
  EXPECT_EQ(out.DepthView, settings::kDepthView.iDefault);
  EXPECT_EQ(out.bSky, 1);
  EXPECT_EQ(out.bHardware, 1);  // two lists: render device 1
  EXPECT_EQ(out.iInstruments, 1);
  EXPECT_EQ(out.eWeather, 7);
  // Only the GameSwitch of the given record changes here, and iInstruments goes from 1 to 0 with
  // it.
  first.GameSwitch = 0x01;
  GetGraphicsOptions(&out, 1, &first, nullptr);
  EXPECT_EQ(out.iInstruments, 0);
  EXPECT_EQ(out.bHardware, 0);  // the stored device 1 lies beyond a single list
}

TEST_F(SettingsTest, GraphicsOptionsWeather) {
  // Weather 0 to 2 is passed on unchanged and 3 becomes 2. For 4 and -1 the word isn't written,
  // which the -5 set before each call makes visible.
  const struct { std::int32_t weather, word; } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {4, -5}, {-1, -5}};
  for (const auto& c : cases) {
    stConditions out{};
    out.eWeather = -5;
    GetGraphicsOptions(&out, 1, nullptr, &c.weather);
    EXPECT_EQ(out.eWeather, c.word) << c.weather;
  }
}

TEST(BindingCodec, ADwordHoldsTheFourBytesKindLowest) {
  // From the lowest byte up come source 0x48, code 1, rise 3 and fall 10, which is 0x0A in the top
  // byte.
  EXPECT_EQ(EncodeBinding({0x48, 1, 3, 10}), 0x0A030148u);
  const stControlBinding b = DecodeBinding(0x0201C8FFu);
  // 0xFF and 0xC8 have their top bit set and must come back as 255 and 200, not as negative
  // numbers.
  EXPECT_EQ(b.bSource, 0xFF);
  EXPECT_EQ(b.bCode, 0xC8);
  EXPECT_EQ(b.bRise, 0x01);
  EXPECT_EQ(b.bFall, 0x02);
}

TEST(KeyboardDefaults, EveryKeyIsItsOwnAndOnlyTheSteeringAndPedalsEase) {
  // One set serves both players, so a key used by one can't appear for the other either.
  std::set<int> keys;
  for (int p = 0; p < 2; ++p) {
    for (int i = 0; i < kNumControls; ++i) {
      const stControlBinding b = KeyboardDefault(p, i);
      EXPECT_EQ(b.bSource, 0);
      EXPECT_NE(b.bCode, 0);
      EXPECT_TRUE(keys.insert(b.bCode).second) << "player " << p << " output " << i;
      // Outputs from 4 up have a rise of 10, and those below have another value.
      EXPECT_EQ(b.bRise == 10, i >= 4) << i;
    }
  }
  EXPECT_FALSE(keys.count(1));   // Escape
  EXPECT_FALSE(keys.count(15));  // Tab
  EXPECT_EQ(KeyboardDefault(0, 0).bCode, 200);  // Up
}

TEST_F(SettingsTest, ControlBindingsFromTheRegistry) {
  stControlBinding controls[kNumControls] = {};
  ReadControlBindings(0, 0, controls);
  EXPECT_EQ(controls[0].bCode, 200);
  // Up, rise 2, fall 1, as the DWORD shows it.
  EXPECT_EQ(Dword("Control00", "Control 00"), 0x0102C800u);
  // A joystick binding: axes X and Y fall back to the keyboard without a joystick.
  SetDword("Control01", "Control 02", 0x0A0A0048);  // X axis, negative half
  SetDword("Control01", "Control 03", 0x0A0A0009);  // Y axis
  SetDword("Control01", "Control 04", 0x0A0A0012);  // button 0: kept
  // The second argument tells whether there is a joystick. With one, both axis bindings are
  // returned as stored.
  ReadControlBindings(1, 1, controls);
  EXPECT_EQ(controls[2].bSource, 0x48);
  EXPECT_EQ(controls[3].bSource, 0x09);
  ReadControlBindings(1, 0, controls);
  EXPECT_EQ(EncodeBinding(controls[2]), EncodeBinding(KeyboardDefault(1, 2)));
  EXPECT_EQ(EncodeBinding(controls[3]), EncodeBinding(KeyboardDefault(1, 3)));
  EXPECT_EQ(controls[4].bSource, 0x12);
  // The keyboard binding also replaces the stored axis, so a joystick found later doesn't bring
  // the old binding back. The button binding is left alone.
  EXPECT_EQ(Dword("Control01", "Control 02"), EncodeBinding(KeyboardDefault(1, 2)));
  EXPECT_EQ(Dword("Control01", "Control 04"), 0x0A0A0012u);
}

}  // namespace
