// The 32-bit images of the race settings and bike entries that replay and ghost files store.
// One field list per record drives both directions, so the two cannot drift apart.
#include <cstring>

#include "race/records/race_records.h"

namespace {

// Shares its method names with ImageReader, so the field lists below accept either. It keeps only
// a moving cursor and checks no bounds: the caller's buffer must hold the whole image.
class ImageWriter {
 public:
  explicit ImageWriter(unsigned char* out) : p_(out) {}
  void U32(std::uint32_t v) {
    // Shifting out the lowest byte first gives little-endian files on any host: 0x01020304 is
    // stored as 04 03 02 01.
    for (int i = 0; i < 4; ++i) *p_++ = static_cast<unsigned char>(v >> (8 * i));
  }
  void I32(std::int32_t v) { U32(static_cast<std::uint32_t>(v)); }
  void F32(float v) {
    std::uint32_t u;
    std::memcpy(&u, &v, 4);
    U32(u);
  }
  void Bytes(const void* v, std::size_t n) {
    std::memcpy(p_, v, n);
    p_ += n;
  }
  void Zeros(std::size_t n) {
    std::memset(p_, 0, n);
    p_ += n;
  }
  // An address means nothing to a later process, so the word stored is 1 for a set pointer and 0
  // for null.
  template <class T>
  void Link(T* ptr) { U32(ptr ? 1u : 0u); }

 private:
  unsigned char* p_;
};

class ImageReader {
 public:
  explicit ImageReader(const unsigned char* in) : p_(in) {}
  void U32(std::uint32_t& v) {
    v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(*p_++) << (8 * i);
  }
  void I32(std::int32_t& v) {
    std::uint32_t u;
    U32(u);
    v = static_cast<std::int32_t>(u);
  }
  void F32(float& v) {
    std::uint32_t u;
    U32(u);
    std::memcpy(&v, &u, 4);
  }
  void Bytes(void* v, std::size_t n) {
    std::memcpy(v, p_, n);
    p_ += n;
  }
  // Skips the padding without looking at it, so nonzero bytes there do not make a record fail.
  void Zeros(std::size_t n) { p_ += n; }
  // The stored word was a pointer of the writing process: only whether it was set counts.
  template <class T>
  void Link(T*& ptr) {
    std::uint32_t word;
    U32(word);
    ptr = nullptr;
    // Links are numbered in call order. There are two slots, so a record with a third Link needs a
    // larger array.
    present_[links_++] = word != 0;
  }
  bool Present(int i) const { return present_[i]; }

 private:
  const unsigned char* p_;
  bool present_[2] = {false, false};
  int links_ = 0;
};

// The order of the calls is the stored layout. Moving, adding or removing a line changes writing
// and reading together, and files already stored would then be misread.
template <class Io, class Settings>
void RaceSettingsImage(Io& io, Settings& s) {
  io.U32(s.dwFlags);
  io.Bytes(s.szTrack, sizeof(s.szTrack));
  io.I32(s.iNumBikes);
  io.I32(s.iNumLaps);
  io.I32(s.eWeather);
  io.I32(s.eSession);
  io.F32(s.fAirTemperature);
  io.F32(s.fTerrainTemperature);
  io.Link(s.psBikes);
  io.I32(s.bChequeredFlag);
  io.F32(s.fBrakeBoost);
  io.I32(s.eCpuAbility);
  io.I32(s.eDifficultyLevel);
  io.I32(s.iSpare);
}

template <class Io, class Entry>
void EntryHead(Io& io, Entry& e) {
  io.U32(e.dwFlags);
  io.Bytes(e.szName, sizeof(e.szName));
  io.I32(e.iBike);
  io.I32(e.iBikeFrame);
  io.I32(e.iRiderModel);
  io.I32(e.iRiderFrame);
  io.F32(e.fBrake);
  io.F32(e.fReckless);
  io.F32(e.fCrash);
  io.F32(e.fEngine);
  io.F32(e.fRealism);
}

template <class Io, class Entry>
void EntryResults(Io& io, Entry& e) {
  io.I32(e.iQualPlace);
  io.F32(e.fBestSession2);
  // Session 4 is stored before session 3; sorting these lines would swap the two times in existing
  // files.
  io.F32(e.fBestSession4);
  io.F32(e.fBestSession3);
  io.F32(e.fBestSession5);
  io.F32(e.fBestSession6);
  io.F32(e.fTotalSession8);
  io.F32(e.fTotalSession9);
  io.F32(e.fLapTime);
  io.F32(e.fLastLap);
  io.F32(e.fRaceBestLap);
  io.F32(e.fBestLap);
  io.F32(e.fMaxSpeed);
  io.I32(e.iPlace);
  io.I32(e.iInitialPosition);
  io.I32(e.iLaps);
  io.I32(e.iFinishSession8);
  io.I32(e.iFinishSession9);
}

template <class Io, class Entry>
void BikeEntryImage(Io& io, Entry& e) {
  EntryHead(io, e);
  EntryResults(io, e);
  io.Bytes(&e.bPenalty, 1);
  io.Zeros(3);  // padding
  io.I32(e.iSpare);
  // The order of these two fixes their numbers: DecodeBikeEntry reads psPlayer as link 0 and
  // psSettings as link 1.
  io.Link(e.psPlayer);
  io.Link(e.psSettings);
}

}  // namespace

void EncodeRaceSettings(const stRaceSettings& settings, unsigned char* out) {
  ImageWriter w(out);
  RaceSettingsImage(w, settings);
}

bool DecodeRaceSettings(const unsigned char* in, std::size_t size, stRaceSettings* settings,
                        bool* bikesPresent) {
  // A longer buffer is accepted and its tail ignored; a shorter one is refused here because the
  // reader itself cannot notice the end.
  if (!in || !settings || size < kRaceSettingsFileSize) return false;
  // The copy below replaces the whole record, psBikes included, which comes back null. A caller
  // that still needs its old pointer must keep it elsewhere.
  stRaceSettings s{};
  ImageReader r(in);
  RaceSettingsImage(r, s);
  *settings = s;
  if (bikesPresent) *bikesPresent = r.Present(0);
  return true;
}

void EncodeBikeEntry(const stBikeEntry& entry, unsigned char* out) {
  ImageWriter w(out);
  BikeEntryImage(w, entry);
}

bool DecodeBikeEntry(const unsigned char* in, std::size_t size, stBikeEntry* entry, stEntryLinks* links) {
  if (!in || !entry || size < kBikeEntryFileSize) return false;
  stBikeEntry e{};
  ImageReader r(in);
  BikeEntryImage(r, e);
  *entry = e;
  if (links) *links = {r.Present(0), r.Present(1)};
  return true;
}
