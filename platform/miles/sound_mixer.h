#pragma once
// The outside sound library as the game uses it: a software mixer with a digital driver, 2D
// voices, 3D voices and a listener from a 3D provider, WAV streams, timers and locked memory.
// With a display it plays through SDL2 audio; headless it mixes into a null output, either with
// the game's clock (a thread of platform/win32, so the manual clock drives it) or only when a
// test asks for frames. Callbacks run without any lock of the mixer held, so they may call back
// in; a stream's end callback never runs once the stream has been closed.
#include <cstddef>
#include <cstdint>
#include <vector>

struct MixDriver;
struct MixVoice;     // a 2D voice of a driver or a 3D voice of a provider
struct MixStream;
struct MixProvider;
struct MixListener;
using MixTimer = int;  // -1: none

// Voice and stream statuses.
enum : int { MIX_FREE = 1, MIX_DONE = 2, MIX_PLAYING = 4, MIX_STOPPED = 8 };

// Library.
void MixSetRedistDirectory(const char* directory);
bool MixStartup();
void MixShutdown();  // closes whatever is still open
long MixSetPreference(int number, long value);  // the previous value
long MixPreference(int number);
void MixServe();

// Locked memory: blocks that know their size.
void* MixAllocLocked(std::size_t bytes);
void MixFreeLocked(void* block);
std::size_t MixLockedSize(const void* block);  // 0 for anything not from MixAllocLocked

// Digital driver: PCM, 16-bit stereo at 11025, 22050 or 44100 Hz.
struct MixWaveFormat {
  std::uint16_t format_tag;  // 1 PCM
  std::uint16_t channels;
  std::uint32_t rate;
  std::uint32_t bytes_per_second;
  std::uint16_t block_align;
  std::uint16_t bits;
};
MixDriver* MixOpenDriver(const MixWaveFormat& format);  // null when the format is not served
void MixCloseDriver(MixDriver* driver);
void MixSetMasterVolume(MixDriver* driver, int volume);  // 0..127
int MixMasterVolume(MixDriver* driver);
int MixDriverRate(MixDriver* driver);

// Timers (period in microseconds). A timer registered before MixStartup is refused.
using MixTimerCallback = void (*)(void* user);
MixTimer MixRegisterTimer(MixTimerCallback callback);
void MixSetTimerUser(MixTimer timer, void* user);
void MixSetTimerPeriod(MixTimer timer, long microseconds);
void MixStartTimer(MixTimer timer);
void MixReleaseTimer(MixTimer timer);  // waits for a running callback to end
int MixHighestTimerDelay();            // ms since the last query

// Voices. Data are a WAV image (PCM, 8 or 16 bits, mono or stereo); anything else is silence.
MixVoice* MixAllocateVoice(MixDriver* driver);  // null when the driver has no channel left
void MixReleaseVoice(MixVoice* voice);
void MixInitVoice(MixVoice* voice);  // defaults: volume 127, pan 64, one play, no loop block
void MixSetVoiceData(MixVoice* voice, const void* image, std::size_t bytes);
void MixSetVoiceOffset(MixVoice* voice, std::uint32_t byte_offset);
void MixSetVoiceLoopBlock(MixVoice* voice, int start_byte, int end_byte);  // -1: data start / end
void MixSetVoiceLoopCount(MixVoice* voice, int count);                    // 0 endless
void MixSetVoiceVolume(MixVoice* voice, int volume);                      // 0..127, linear
void MixSetVoicePan(MixVoice* voice, int pan);                            // 0..127, equal power
void MixSetVoiceRate(MixVoice* voice, int hz);
int MixVoiceRate(MixVoice* voice);
void MixStartVoice(MixVoice* voice);
void MixStopVoice(MixVoice* voice);    // pause
void MixResumeVoice(MixVoice* voice);
void MixEndVoice(MixVoice* voice);     // done; the data are let go
int MixVoiceStatus(MixVoice* voice);
void MixSetVoiceUser(MixVoice* voice, void* user);
void* MixVoiceUser(MixVoice* voice);
void MixSetVoiceReverb(MixVoice* voice, float room, float time, float mix);  // kept, inert

// 3D providers, 3D voices and the listener.
bool MixEnumerateProviders(int* cursor, MixProvider** provider, const char** name);  // cursor from 0
bool MixOpenProvider(MixProvider* provider);
void MixCloseProvider(MixProvider* provider);  // releases its voices and listener
long MixProviderAttribute(MixProvider* provider, const char* name);  // -1 unknown
void MixSetProviderPreference(MixProvider* provider, const char* name, float value);
void MixSetRoomType(MixProvider* provider, int type);       // inert
void MixSetSpeakerType(MixProvider* provider, int type);    // inert
MixVoice* MixAllocate3DVoice(MixProvider* provider);         // null when the provider has none left
void MixSet3DDistances(MixVoice* voice, float maximum, float minimum);
void MixSet3DPosition(MixVoice* voice, float x, float y, float z);
void MixSet3DVelocity(MixVoice* voice, float x, float y, float z);  // no Doppler
void MixSet3DOrientation(MixVoice* voice, float fx, float fy, float fz, float ux, float uy, float uz);
MixListener* MixOpenListener(MixProvider* provider);
void MixCloseListener(MixListener* listener);
void MixSetListenerPosition(MixListener* listener, float x, float y, float z);
void MixSetListenerVelocity(MixListener* listener, float x, float y, float z);
void MixSetListenerOrientation(MixListener* listener, float fx, float fy, float fz, float ux, float uy, float uz);

// WAV streams from files (paths through the game's resolver).
using MixStreamCallback = void (*)(MixStream* stream);
MixStream* MixOpenStream(MixDriver* driver, const char* file, long buffer_bytes);  // null: no file
void MixCloseStream(MixStream* stream);  // waits for its end callback running on another thread
void MixStartStream(MixStream* stream);  // from the beginning
void MixPauseStream(MixStream* stream, bool pause);
void MixSetStreamLoopCount(MixStream* stream, int count);  // 0 endless
void MixSetStreamVolume(MixStream* stream, int volume);
int MixStreamVolume(MixStream* stream);
void MixSetStreamPositionMs(MixStream* stream, long ms);
void MixStreamMs(MixStream* stream, long* total_ms, long* current_ms);
void MixStreamInfo(MixStream* stream, long* bytes_per_second, long* length_bytes);
int MixStreamStatus(MixStream* stream);
void MixSetStreamReverb(MixStream* stream, float room, float time, float mix);  // kept, inert
void MixStreamReverb(MixStream* stream, float* room, float* time, float* mix);
void MixSetStreamEndCallback(MixStream* stream, MixStreamCallback callback);

namespace platform {

// Test and tool controls of the mixer.
// Headless output mixes only in MixRenderFrames (on) or with the game's clock (off, the
// default). Takes effect for drivers opened afterwards.
void MixOnRequest(bool on);
// Mixes `frames` stereo frames of the driver into `out` (may be null) and runs the end callbacks
// that became due, on the calling thread. Returns the frames mixed.
std::size_t MixRenderFrames(MixDriver* driver, std::int16_t* out, std::size_t frames);
// Keeps every mixed frame (interleaved left, right) until taken.
void MixCaptureOutput(bool on);
std::vector<std::int16_t> MixTakeOutput();
// Adds a 3D provider after the built-in "Software Emulation" (voice limit, "EAX environment
// selection" attribute, whether opening fails). MixResetProviders keeps only the built-in one.
void MixAddProvider(const char* name, int voice_limit, long eax_environment, bool open_fails = false);
void MixResetProviders();
// Forces the highest timer delay reported (-1: measure).
void MixForceTimerDelay(int ms);
int MixServeCount();
int MixRoomType(MixProvider* provider);
float MixProviderPreference(MixProvider* provider, const char* name);
int MixSpeakerType(MixProvider* provider);
MixProvider* MixFindProvider(const char* name);
int MixOpenStreams();
int MixVoicePan(MixVoice* voice);
int MixVoiceVolume(MixVoice* voice);
int MixVoiceLoopCount(MixVoice* voice);
const void* MixVoiceData(MixVoice* voice);
void MixVoicePosition(MixVoice* voice, float xyz[3]);

}  // namespace platform
