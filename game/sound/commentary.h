/*
 * Keeps the commentary in two lists, events with their phrases and categories with their
 * variables, and addresses entries by position. A phrase names its category by index, so the order
 * of the categories matters to the phrases. ReadBinary and ReadScript each clear the lists and
 * then fill them from a file; WriteBinary and WriteScript walk the same lists to produce those
 * files. LoadPhraseWave stands apart from this and keeps the audio of one phrase in memory, keyed
 * by event and phrase index.
 */
#pragma once
// The race commentary: named events with their spoken phrases and named categories of spoken
// variables; a line is a phrase alone or joined to a variable, played as one or two chained
// streams; a queue of lines; the bank (".spk") and the translators' text script.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "race/host_services.h"

struct MixStream;
struct CommentaryBankReader;

// The phrase record (GetPhrase).
struct stPhrase {
  // An index into the category list. The bank stores it as an unsigned word, so -1 is written as
  // 0xFFFFFFFF and cast back on reading.
  std::int32_t iCategory;  // -1 none
  // The script reader stores 0 or -1 here, while WriteScript tests just for 0, so another value
  // counts as phrase first.
  std::int32_t iOrder;     // 0: the variable first; otherwise the phrase first
  // Borrowed from the text buffer that sits beside this record; it must not be freed through this
  // pointer.
  char* pszText;           // may be null
  char szFile[32];         // name and extension
  std::uint32_t uSize;     // file size in bytes
};

struct stVariable {
  char* pszText;
  char szFile[32];
  std::uint32_t uSize;
};

class CGameCommentary final : public CCommentary {
 public:
  // A bank with more events than this is given up before its first event is read; exactly 256
  // still loads.
  static constexpr int kMaxEvents = 256;
  // The same limit for categories, checked after the bank's events are already in the list.
  static constexpr int kMaxCategories = 32;
  static constexpr int kMaxQueue = 128;

  CGameCommentary() = default;
  ~CGameCommentary();
  // The wave cache is a bare malloc block, so a copied object would leave two owners for one
  // block.
  CGameCommentary(const CGameCommentary&) = delete;
  CGameCommentary& operator=(const CGameCommentary&) = delete;

  void Clear() override;
  void SetSampleDirectory(const char* directory) override;
  void SetSoundSystem(CSoundSystem* sound) override;
  void AddEvent(const char* name) override;
  void RemoveEvent(std::int32_t event) override;
  const char* GetEventName(std::int32_t event) override;
  const char* GetCategoryName(std::int32_t category) override;
  void SetEventName(std::int32_t event, const char* name) override;
  std::int32_t GetEventCount() override;
  std::int32_t GetCategoryCount() override;
  void AddPhrase(std::int32_t event, const char* file, const char* text) override;
  const char* GetPhraseText(std::int32_t event, std::int32_t phrase) override;
  const char* GetVariableText(std::int32_t category, std::int32_t variable) override;
  void SetPhraseText(std::int32_t event, std::int32_t phrase, const char* text) override;
  const char* GetPhraseFile(std::int32_t event, std::int32_t phrase) override;
  const char* GetVariableFile(std::int32_t category, std::int32_t variable) override;
  std::int32_t GetPhraseCount(std::int32_t event) override;
  std::int32_t GetVariableCount(std::int32_t category) override;
  const void* GetPhrase(std::int32_t event, std::int32_t phrase) override;
  void RemovePhrase(std::int32_t event, std::int32_t phrase) override;
  // The returned block belongs to the cache: the caller must not free it, and it lasts only until
  // a different phrase is asked for.
  void* LoadPhraseWave(std::int32_t event, std::int32_t phrase, std::uint32_t* size) override;
  void AddCategory(const char* name) override;
  void RemoveCategory(std::int32_t category) override;
  void SetCategoryName(std::int32_t category, const char* name) override;
  void AddVariable(std::int32_t category, const char* file, const char* text) override;
  void RemoveVariable(std::int32_t category, std::int32_t variable) override;
  void SetVariableText(std::int32_t category, std::int32_t variable, const char* text) override;
  void PlayVariable(std::int32_t category, std::int32_t variable) override;
  void Play(std::int32_t event, std::int32_t phrase, std::int32_t variable) override;
  void PlayEvent(std::int32_t event, std::int32_t variable) override;
  void Stop() override;
  void WriteBinary(const char* file) override;
  std::int32_t ReadBinary(const char* file) override;
  void WriteScript(const char* file) override;
  std::int32_t ReadScript(const char* file) override;
  std::int32_t GetPhraseCategory(std::int32_t event, std::int32_t phrase) override;
  bool IsPlaying() override;
  std::int32_t Queue(std::int32_t event, std::int32_t phrase, std::int32_t variable) override;
  std::int32_t QueueEvent(std::int32_t event, std::int32_t variable) override;
  std::int32_t Update() override;
  float GetDuration(std::int32_t event, std::int32_t phrase, std::int32_t variable) override;
  float GetEventDuration(std::int32_t event, std::int32_t variable) override;
  bool HasQueued() override;
  void SetVolume(std::int32_t volume) override;

  const std::string& SampleDirectory() const { return directory_; }
  int CurrentPhrase(int event) const;
  int QueuedCount() const { return static_cast<int>(queue_.size()); }

 private:
  // The record points into the text buffer next to it. Moving a Phrase hands over the heap block
  // without changing its address, so the pointer stays right when the vector grows. Whoever
  // replaces the text must set both.
  struct Phrase {
    stPhrase rec{};
    std::unique_ptr<char[]> text;
  };
  struct Variable {
    stVariable rec{};
    std::unique_ptr<char[]> text;
  };
  struct Event {
    // Room for 15 characters and the terminator. The bank stores all 16 bytes, so the array starts
    // out zeroed.
    char name[16] = {};
    std::vector<Phrase> phrases;
  };
  struct Category {
    char name[16] = {};
    std::vector<Variable> variables;
  };
  // Holds indexes and not pointers, since phrases and variables live in vectors that can move
  // them.
  struct Request {
    std::int32_t event, phrase, variable;
  };
  // The files of a line, in playing order (second empty for a line of one file).
  struct Line {
    std::string first, second;
  };

  const Phrase* FindPhrase(std::int32_t event, std::int32_t phrase) const;
  const Variable* FindVariable(std::int32_t category, std::int32_t variable) const;
  bool SelectLine(std::int32_t event, std::int32_t phrase, std::int32_t variable, Line* line) const;
  std::string SpeechPath(const char* file) const;
  void PlayLine(std::int32_t event, std::int32_t phrase, std::int32_t variable);
  void AdvanceEvent(std::int32_t event);
  void ResetCurrentPhrases();
  void ReadBinaryItems(CommentaryBankReader& r);
  bool ReadBinaryEvent(CommentaryBankReader& r);
  bool ReadBinaryCategory(CommentaryBankReader& r);
  void ReadScriptCategories(std::FILE* f);
  void ReadScriptEvents(std::FILE* f);
  void AddScriptPhrase(const std::string& file, const std::string& line);
  void FreeWaveCache();

  std::vector<Event> events_;
  std::vector<Category> categories_;
  std::vector<int> current_;
  std::string directory_;
  CSoundSystem* sound_ = nullptr;
  std::int32_t volume_ = 127;
  std::vector<Request> queue_;
  // A malloc block owned by this object; null means the cache is empty, whatever the other cache
  // fields hold.
  void* wave_ = nullptr;
  std::uint32_t wave_size_ = 0;
  // The key of the cached block, set only after a successful load and back to -1 when the block is
  // freed.
  std::int32_t wave_event_ = -1, wave_phrase_ = -1;
};

// Copies the text (null or empty: none).
std::unique_ptr<char[]> CopyText(const char* text);
