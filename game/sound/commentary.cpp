/*
 * Keeps spoken lines as events with phrases and categories with variables, and plays a line as one
 * sound file or as two in succession. SelectLine turns three indexes into file paths, PlayLine
 * opens them as streams and starts the first, and the mixer's end callback starts the second.
 * Requests can also wait in a queue, from which Update starts one whenever nothing is playing, so
 * it has to be called repeatedly. The two streams belong to the process and are guarded by a lock,
 * while the lists, the queue and each event's current phrase belong to the object and are used
 * without it.
 */
#include "game/sound/commentary.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "game/sound/sound_random.h"
#include "platform/miles/sound_mixer.h"
#include "platform/win32/path_resolver.h"

namespace {

// The two commentary streams of the process, shared with the stream-end callback on a mixer
// thread under this lock. Streams are closed outside it, after being taken out of it, so a
// callback never starts a stream that is being closed.
std::mutex g_lock;
MixStream* g_first = nullptr;
MixStream* g_second = nullptr;
// Kept beside the streams because the callback receives only a stream and has no object from which
// to read the volume.
std::int32_t g_second_volume = 127;

// Runs when the first file of a line ends and starts the second, which PlayLine has already
// opened. A line of one file leaves g_second null, so nothing follows it. A stream that has been
// taken out no longer equals g_first and is ignored.
void CommentaryStreamDone(MixStream* stream) {
  std::lock_guard<std::mutex> l(g_lock);
  if (stream != g_first || !g_second) return;
  MixSetStreamVolume(g_second, g_second_volume);
  MixStartStream(g_second);
}

// For g_first and g_second the caller must hold g_lock, or the stream could be taken out and
// closed during the status call.
bool Playing(MixStream* s) { return s && MixStreamStatus(s) == MIX_PLAYING; }

// Takes both streams out unless one plays; false (nothing taken) when one plays.
bool TakeIdleStreams(MixStream** first, MixStream** second) {
  std::lock_guard<std::mutex> l(g_lock);
  // The check and the removal happen under one lock, so no line can start between them. Streams
  // that have finished stay in the globals until they are taken out here or by CloseStreams.
  if (Playing(g_first) || Playing(g_second)) return false;
  *first = g_first;
  *second = g_second;
  g_first = g_second = nullptr;
  return true;
}

void CloseBoth(MixStream* first, MixStream* second) {
  MixPauseStream(second, true);
  MixCloseStream(second);
  MixPauseStream(first, true);
  MixCloseStream(first);
}

// Takes both streams out, then pauses and closes them.
void CloseStreams() {
  MixStream *first = nullptr, *second = nullptr;
  {
    std::lock_guard<std::mutex> l(g_lock);
    first = g_first;
    second = g_second;
    g_first = g_second = nullptr;
  }
  CloseBoth(first, second);
}

// Copies at most 15 characters. strncpy adds no terminator when it fills its limit, so the last
// byte is set separately; a null name becomes an empty one.
void CopyName(char (&to)[16], const char* name) {
  std::strncpy(to, name ? name : "", 15);
  to[15] = '\0';
}

// Fifteen characters plus the terminator fill the 16-byte name. AddEvent and AddCategory refuse a
// longer name, whereas the functions that rename cut it.
bool NameFits(const char* name) { return name && std::strlen(name) <= 15; }

// The name and extension of a path, cut to 31 characters.
void FileName(char (&to)[32], const char* path) {
  const char* base = path;
  // Each separator moves the start past itself, so "a\b/c.wav" leaves "c.wav". The folder is
  // dropped because SpeechPath puts the sample directory in front when the file is played.
  for (const char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/') base = p + 1;
  std::strncpy(to, base, 31);
  to[31] = '\0';
}

// Also serves as the existence test for AddPhrase and AddVariable: a file that cannot be opened
// gives false and is not added. A failed ftell returns a negative number, which is stored as size
// 0.
bool FileSize(const char* path, std::uint32_t* size) {
  std::FILE* f = std::fopen(platform::ResolvePath(path).c_str(), "rb");
  if (!f) return false;
  std::fseek(f, 0, SEEK_END);
  const long n = std::ftell(f);
  std::fclose(f);
  *size = n > 0 ? static_cast<std::uint32_t>(n) : 0;
  return true;
}


}  // namespace

// Null and empty text both give null, so a record's text pointer is either null or points to at
// least one character.
std::unique_ptr<char[]> CopyText(const char* text) {
  if (!text || !*text) return nullptr;
  const std::size_t n = std::strlen(text) + 1;
  std::unique_ptr<char[]> copy(new char[n]);
  std::memcpy(copy.get(), text, n);
  return copy;
}

// The streams are shared by the process, so destroying this object also ends a line that another
// object started.
CGameCommentary::~CGameCommentary() {
  CloseStreams();
  Clear();
}

void CGameCommentary::Clear() {
  events_.clear();
  categories_.clear();
  current_.clear();
  FreeWaveCache();
}

void CGameCommentary::SetSampleDirectory(const char* directory) { directory_ = directory ? directory : ""; }
void CGameCommentary::SetSoundSystem(CSoundSystem* sound) { sound_ = sound; }

void CGameCommentary::AddEvent(const char* name) {
  if (!NameFits(name) || static_cast<int>(events_.size()) >= kMaxEvents) return;
  events_.emplace_back();
  CopyName(events_.back().name, name);
  // current_ runs parallel to events_: entry i is the phrase that event i plays next. Adding or
  // removing an event has to change both, or later events would use a neighbour's position.
  current_.push_back(0);
}

void CGameCommentary::RemoveEvent(std::int32_t event) {
  if (event < 0 || event >= GetEventCount()) return;
  events_.erase(events_.begin() + event);
  if (event < static_cast<int>(current_.size())) current_.erase(current_.begin() + event);
  FreeWaveCache();
}

const char* CGameCommentary::GetEventName(std::int32_t event) {
  return event >= 0 && event < GetEventCount() ? events_[event].name : nullptr;
}

const char* CGameCommentary::GetCategoryName(std::int32_t category) {
  return category >= 0 && category < GetCategoryCount() ? categories_[category].name : nullptr;
}

void CGameCommentary::SetEventName(std::int32_t event, const char* name) {
  if (event >= 0 && event < GetEventCount()) CopyName(events_[event].name, name);
}

std::int32_t CGameCommentary::GetEventCount() { return static_cast<std::int32_t>(events_.size()); }
std::int32_t CGameCommentary::GetCategoryCount() { return static_cast<std::int32_t>(categories_.size()); }

void CGameCommentary::AddPhrase(std::int32_t event, const char* file, const char* text) {
  std::uint32_t size = 0;
  if (event < 0 || event >= GetEventCount() || !file || !FileSize(file, &size)) return;
  Phrase p;
  p.rec.iCategory = -1;
  p.text = CopyText(text);
  // The record only borrows the text that p.text owns. Moving the phrase into the list, or moving
  // it again when the list grows, leaves the characters at the same address, so the pointer stays
  // valid.
  p.rec.pszText = p.text.get();
  FileName(p.rec.szFile, file);
  p.rec.uSize = size;
  events_[event].phrases.push_back(std::move(p));
}

const CGameCommentary::Phrase* CGameCommentary::FindPhrase(std::int32_t event, std::int32_t phrase) const {
  if (event < 0 || event >= static_cast<int>(events_.size())) return nullptr;
  const auto& list = events_[event].phrases;
  return phrase >= 0 && phrase < static_cast<int>(list.size()) ? &list[phrase] : nullptr;
}

const CGameCommentary::Variable* CGameCommentary::FindVariable(std::int32_t category, std::int32_t variable) const {
  if (category < 0 || category >= static_cast<int>(categories_.size())) return nullptr;
  const auto& list = categories_[category].variables;
  return variable >= 0 && variable < static_cast<int>(list.size()) ? &list[variable] : nullptr;
}

const char* CGameCommentary::GetPhraseText(std::int32_t event, std::int32_t phrase) {
  const Phrase* p = FindPhrase(event, phrase);
  return p ? p->rec.pszText : nullptr;
}

const char* CGameCommentary::GetVariableText(std::int32_t category, std::int32_t variable) {
  const Variable* v = FindVariable(category, variable);
  return v ? v->rec.pszText : nullptr;
}

void CGameCommentary::SetPhraseText(std::int32_t event, std::int32_t phrase, const char* text) {
  if (!FindPhrase(event, phrase)) return;
  Phrase& p = events_[event].phrases[phrase];
  p.text = CopyText(text);
  // The assignment above freed the old text, so the record's pointer has to be renewed. A pointer
  // obtained earlier from GetPhraseText is no longer valid.
  p.rec.pszText = p.text.get();
}

const char* CGameCommentary::GetPhraseFile(std::int32_t event, std::int32_t phrase) {
  const Phrase* p = FindPhrase(event, phrase);
  return p ? p->rec.szFile : nullptr;
}

const char* CGameCommentary::GetVariableFile(std::int32_t category, std::int32_t variable) {
  const Variable* v = FindVariable(category, variable);
  return v ? v->rec.szFile : nullptr;
}

std::int32_t CGameCommentary::GetPhraseCount(std::int32_t event) {
  return event >= 0 && event < GetEventCount() ? static_cast<std::int32_t>(events_[event].phrases.size()) : 0;
}

std::int32_t CGameCommentary::GetVariableCount(std::int32_t category) {
  return category >= 0 && category < GetCategoryCount()
             ? static_cast<std::int32_t>(categories_[category].variables.size())
             : 0;
}

// The result points into the event's phrase list. Adding or removing a phrase can move the
// records, so callers must not keep it across such a change.
const void* CGameCommentary::GetPhrase(std::int32_t event, std::int32_t phrase) {
  const Phrase* p = FindPhrase(event, phrase);
  return p ? &p->rec : nullptr;
}

void CGameCommentary::RemovePhrase(std::int32_t event, std::int32_t phrase) {
  if (!FindPhrase(event, phrase)) return;
  auto& list = events_[event].phrases;
  list.erase(list.begin() + phrase);
  // Removing the last phrase in the list while it is current would leave the position past the
  // end; it returns to 0, also when the list is now empty.
  if (current_[event] >= static_cast<int>(list.size())) current_[event] = 0;
  FreeWaveCache();
}

std::int32_t CGameCommentary::GetPhraseCategory(std::int32_t event, std::int32_t phrase) {
  const Phrase* p = FindPhrase(event, phrase);
  return p ? p->rec.iCategory : -1;
}

void CGameCommentary::AddCategory(const char* name) {
  if (!NameFits(name) || GetCategoryCount() >= kMaxCategories) return;
  categories_.emplace_back();
  CopyName(categories_.back().name, name);
}

void CGameCommentary::RemoveCategory(std::int32_t category) {
  if (category < 0 || category >= GetCategoryCount()) return;
  categories_.erase(categories_.begin() + category);
  // Phrases keep pointing at the same categories, or at none when theirs went.
  for (Event& e : events_)
    for (Phrase& p : e.phrases) {
      // When category 1 is removed, a phrase using 1 gets -1 and is then spoken alone, one using 3
      // now uses 2, and one using 0 is unchanged.
      if (p.rec.iCategory == category) p.rec.iCategory = -1;
      else if (p.rec.iCategory > category) --p.rec.iCategory;
    }
}

void CGameCommentary::SetCategoryName(std::int32_t category, const char* name) {
  if (category >= 0 && category < GetCategoryCount()) CopyName(categories_[category].name, name);
}

void CGameCommentary::AddVariable(std::int32_t category, const char* file, const char* text) {
  std::uint32_t size = 0;
  if (category < 0 || category >= GetCategoryCount() || !file || !FileSize(file, &size)) return;
  Variable v;
  v.text = CopyText(text);
  v.rec.pszText = v.text.get();
  FileName(v.rec.szFile, file);
  v.rec.uSize = size;
  categories_[category].variables.push_back(std::move(v));
}

void CGameCommentary::RemoveVariable(std::int32_t category, std::int32_t variable) {
  if (!FindVariable(category, variable)) return;
  auto& list = categories_[category].variables;
  list.erase(list.begin() + variable);
}

void CGameCommentary::SetVariableText(std::int32_t category, std::int32_t variable, const char* text) {
  if (!FindVariable(category, variable)) return;
  Variable& v = categories_[category].variables[variable];
  v.text = CopyText(text);
  v.rec.pszText = v.text.get();
}

std::string CGameCommentary::SpeechPath(const char* file) const { return directory_ + "\\" + file; }

// Fills `line` with one or two paths and returns false when an index names nothing. `second` stays
// empty for a single file, which is how PlayLine and GetDuration tell the two cases apart.
bool CGameCommentary::SelectLine(std::int32_t event, std::int32_t phrase, std::int32_t variable, Line* line) const {
  // With event -1 the `phrase` argument is a category index, and the variable is spoken without a
  // phrase.
  if (event == -1) {
    const Variable* v = FindVariable(phrase, variable);
    if (!v) return false;
    line->first = SpeechPath(v->rec.szFile);
    return true;
  }
  const Phrase* p = FindPhrase(event, phrase);
  if (!p) return false;
  const std::string said = SpeechPath(p->rec.szFile);
  if (p->rec.iCategory == -1) {
    line->first = said;
    return true;
  }
  const Variable* v = FindVariable(p->rec.iCategory, variable);
  if (!v) return false;
  const std::string named = SpeechPath(v->rec.szFile);
  // A nonzero iOrder puts the phrase before the variable; zero puts the variable first.
  line->first = p->rec.iOrder != 0 ? said : named;
  line->second = p->rec.iOrder != 0 ? named : said;
  return true;
}

// Does nothing while a line is playing. Otherwise it closes the finished streams even if the new
// line then turns out to be unplayable.
void CGameCommentary::PlayLine(std::int32_t event, std::int32_t phrase, std::int32_t variable) {
  MixStream *old_first = nullptr, *old_second = nullptr;
  if (!TakeIdleStreams(&old_first, &old_second)) return;
  CloseBoth(old_first, old_second);
  Line line;
  MixDriver* driver = sound_ ? static_cast<MixDriver*>(sound_->GetDriver()) : nullptr;
  if (!SelectLine(event, phrase, variable, &line) || !driver) return;
  MixStream* first = MixOpenStream(driver, line.first.c_str(), 0);
  if (!first) return;
  MixStream* second = nullptr;
  // Both files are opened before either starts, so a line whose second half cannot be opened is
  // not heard in part.
  if (!line.second.empty() && !(second = MixOpenStream(driver, line.second.c_str(), 0))) {
    MixCloseStream(first);
    return;
  }
  std::lock_guard<std::mutex> l(g_lock);
  // The lock was free while the files were being opened, so the globals have to be checked again
  // before they are overwritten.
  if (g_first || g_second) {  // another line started meanwhile
    MixCloseStream(second);
    MixCloseStream(first);
    return;
  }
  g_first = first;
  g_second = second;
  // Both halves use the volume in force now; a SetVolume call during the first half affects only
  // later lines.
  g_second_volume = volume_;
  MixSetStreamEndCallback(first, CommentaryStreamDone);
  MixSetStreamVolume(first, volume_);
  MixStartStream(first);
}

// Waiting requests are dropped even when a line is already playing; that line continues and the
// new one is not started.
void CGameCommentary::Play(std::int32_t event, std::int32_t phrase, std::int32_t variable) {
  queue_.clear();
  PlayLine(event, phrase, variable);
}

void CGameCommentary::AdvanceEvent(std::int32_t event) {
  const int n = GetPhraseCount(event);
  // Wraps round: with three phrases, 2 is followed by 0. GetPhraseCount gives 0 for an event out
  // of range, so the test also guards the index.
  if (n > 0) current_[event] = (current_[event] + 1) % n;
}

int CGameCommentary::CurrentPhrase(int event) const {
  return event >= 0 && event < static_cast<int>(current_.size()) ? current_[event] : -1;
}

void CGameCommentary::PlayEvent(std::int32_t event, std::int32_t variable) {
  if (GetPhraseCount(event) <= 0) return;
  Play(event, current_[event], variable);
  AdvanceEvent(event);
}

// Plays through the sound system's own stream rather than the shared pair, so IsPlaying and Stop
// do not cover it.
void CGameCommentary::PlayVariable(std::int32_t category, std::int32_t variable) {
  const Variable* v = FindVariable(category, variable);
  if (!v || !sound_) return;
  if (sound_->OpenStream(SpeechPath(v->rec.szFile).c_str())) sound_->StartStream(false);
}

void CGameCommentary::Stop() {
  // Emptied as well as silenced, because the next Update would otherwise start the first waiting
  // request.
  queue_.clear();
  CloseStreams();
}

bool CGameCommentary::IsPlaying() {
  std::lock_guard<std::mutex> l(g_lock);
  return Playing(g_first) || Playing(g_second);
}

// Returns the queue length whether or not the request was accepted. The queue holds indexes, not
// paths; PlayLine looks the files up again when the turn comes.
std::int32_t CGameCommentary::Queue(std::int32_t event, std::int32_t phrase, std::int32_t variable) {
  Line line;
  if (SelectLine(event, phrase, variable, &line) && static_cast<int>(queue_.size()) < kMaxQueue)
    queue_.push_back({event, phrase, variable});
  return static_cast<std::int32_t>(queue_.size());
}

std::int32_t CGameCommentary::QueueEvent(std::int32_t event, std::int32_t variable) {
  if (GetPhraseCount(event) <= 0) return static_cast<std::int32_t>(queue_.size());
  // The phrase is fixed when queued, and the position then moves on, so queueing one event twice
  // gives successive phrases.
  const std::int32_t n = Queue(event, current_[event], variable);
  AdvanceEvent(event);
  return n;
}

// Returns 1 while a line plays, however many requests wait. Otherwise it starts the next one and
// returns how many remain: 2 when three were waiting, 0 when it took the last.
std::int32_t CGameCommentary::Update() {
  if (queue_.empty()) return 0;
  if (IsPlaying()) return 1;
  const Request r = queue_.front();
  // Removed before playing, so a request that cannot be played is dropped and does not block those
  // behind it.
  queue_.erase(queue_.begin());
  PlayLine(r.event, r.phrase, r.variable);
  return static_cast<std::int32_t>(queue_.size());
}

bool CGameCommentary::HasQueued() { return !queue_.empty(); }

void CGameCommentary::SetVolume(std::int32_t volume) { volume_ = std::clamp(volume, 0, 127); }

// Adds up the files of a line without touching the shared streams. A length of 66150 at rate 22050
// adds 3 seconds. If either file cannot be opened the whole result is 0, not the length of the
// other half.
float CGameCommentary::GetDuration(std::int32_t event, std::int32_t phrase, std::int32_t variable) {
  Line line;
  MixDriver* driver = sound_ ? static_cast<MixDriver*>(sound_->GetDriver()) : nullptr;
  if (!SelectLine(event, phrase, variable, &line) || !driver) return 0.0f;
  float seconds = 0.0f;
  for (const std::string* file : {&line.first, &line.second}) {
    if (file->empty()) continue;
    MixStream* s = MixOpenStream(driver, file->c_str(), 0);
    if (!s) return 0.0f;
    long rate = 0, length = 0;
    MixStreamInfo(s, &rate, &length);
    MixCloseStream(s);
    if (rate > 0) seconds += static_cast<float>(length) / static_cast<float>(rate);
  }
  return seconds;
}

// Measures the phrase that would come next, so it has to be called before PlayEvent or QueueEvent,
// which move the position on.
float CGameCommentary::GetEventDuration(std::int32_t event, std::int32_t variable) {
  if (GetPhraseCount(event) <= 0) return 0.0f;
  return GetDuration(event, current_[event], variable);
}

void CGameCommentary::ResetCurrentPhrases() {
  // Brings current_ to the same length as events_ before each event gets a random starting phrase.
  // An event without phrases gets 0, since a remainder by zero is undefined.
  current_.assign(events_.size(), 0);
  for (std::size_t i = 0; i < events_.size(); ++i) {
    const int n = static_cast<int>(events_[i].phrases.size());
    current_[i] = n > 0 ? sound::Random() % n : 0;
  }
}
