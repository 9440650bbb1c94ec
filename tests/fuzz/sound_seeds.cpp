/*
 * Writes one or more starting inputs for each sound loader, every one led by the byte that selects
 * it. The binary commentary bank and the script come from the same Bank description, so both
 * loaders start from equal content.
 */
#include "tests/fuzz/sound_seeds.h"

#include <fstream>
#include <string>

#include "tests/fixtures/sound_writer.h"

namespace {

void Put(const std::filesystem::path& dir, const std::string& name, char kind, const std::string& bytes) {
  std::ofstream f(dir / name, std::ios::binary);
  // A char is streamed as one raw byte, so kind 0 gives a zero byte, not a digit.
  f << kind << bytes;
}

fixtures::SpkBank Bank() {
  fixtures::SpkBank b;
  b.directory = "Sfx\\Comments\\Samples";
  b.categories = {{"riders", {{"in.wav", 10, "Rossi"}, {"in.wav", 10, ""}}}};
  b.events = {{"pass", {{0, 0, "in.wav", 20, "passes"}, {0, -1, "in.wav", 20, "leads"}, {-1, 0, "in.wav", 20, "go"}}},
              {"none", {}}};
  return b;
}

}  // namespace

void SoundSeeds(const std::filesystem::path& dir) {
  fixtures::EngineRecordSpec r;
  // The target saves an engine bank under this very name, so the sample file exists when the bank
  // loads.
  r.sample = "in.eng";
  r.start_rpm = 1000;
  r.full_rpm = 2000;
  r.fade_rpm = 5000;
  r.end_rpm = 6000;
  r.start_rate = 11025;
  r.end_rate = 22050;
  r.edge_volume = 20;
  r.full_volume = 100;
  fixtures::EngineRecordSpec idle = r;
  idle.idle = true;
  Put(dir, "bank.eng", 0, fixtures::EngineBankBytes({r, idle, r}));
  Put(dir, "bank.spk", 1, fixtures::SpkBytes(Bank()));
  Put(dir, "tone16.wav", 2, fixtures::WaveBytes({1000.0, 22050, 16, 1, 0.02, 0.5, true}));
  Put(dir, "tone8.wav", 2, fixtures::WaveBytes({500.0, 11025, 8, 2, 0.02, 0.5, false}));
  Put(dir, "script.txt", 3, fixtures::ScriptText(Bank()));
}
