// 3D providers, their voices and listener. Gain is 1 within the minimum distance, minimum /
// distance beyond it and 0 past the maximum; the pan follows the listener's right = front x up.
#include <cmath>
#include <cstring>

#include "platform/miles/mixer_state.h"

namespace {

using Lock = std::lock_guard<std::mutex>;
using mixer::Vec3;

// The providers handed out are the Provider3D objects in the state's list, which is what makes
// this downcast valid. A null pointer stays null, so callers may test before or after the cast.
mixer::Provider3D* P(MixProvider* p) { return static_cast<mixer::Provider3D*>(p); }

Vec3 Cross(const Vec3& a, const Vec3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

void Put(Vec3* v, float x, float y, float z) { *v = {x, y, z}; }

// The position, velocity or orientation of a 3D voice or the listener, under the lock.
template <typename T>
void SetVector(T* object, Vec3 T::*field, float x, float y, float z) {
  // Mixing runs under the same lock, so it never sees a vector with only some of its three parts
  // updated.
  Lock l(mixer::S().m);
  if (object) Put(&(object->*field), x, y, z);
}

template <typename T>
void SetFrame(T* object, float fx, float fy, float fz, float ux, float uy, float uz) {
  // Front and up change under one lock, so Gains3D cannot combine a new front with an old up.
  Lock l(mixer::S().m);
  if (!object) return;
  Put(&object->front, fx, fy, fz);
  Put(&object->up, ux, uy, uz);
}

}  // namespace

namespace mixer {

// Takes no lock, because mixing calls it with the lock already held. Distance sets the loudness,
// the angle to the listener's right sets the pan, and the voice's volume scales both sides. The
// source's own pan value is not used.
void Gains3D(const MixVoice& v, float* left, float* right) {
  static const MixListener kDefault{};
  // Without an open listener the voice is heard from the origin with the default orientation.
  const MixListener& l = v.provider && v.provider->listener ? *v.provider->listener : kDefault;
  const Vec3 d{v.position.x - l.position.x, v.position.y - l.position.y, v.position.z - l.position.z};
  const float distance = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  float gain = 1.0f;
  // With a minimum of 2 and a maximum of 100, a voice at distance 10 gets 2 / 10 = 0.2 and one at
  // 101 is silent. The test for a distance above 0 keeps the division defined even with a negative
  // minimum.
  if (distance > v.max_distance) gain = 0.0f;
  else if (distance > v.min_distance && distance > 0.0f) gain = v.min_distance / distance;
  float side = 0.0f;  // -1 left .. 1 right
  const Vec3 r = Cross(l.front, l.up);
  const float rl = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
  // This is the cosine of the angle between the voice and the right vector, so neither length
  // matters. A voice at the listener's position, or a front parallel to up, has no direction; side
  // then stays 0 and the sound is centred.
  if (distance > 0.0f && rl > 0.0f) side = (d.x * r.x + d.y * r.y + d.z * r.z) / (distance * rl);
  EqualPowerPan((side + 1.0f) * 0.5f, left, right);
  const float volume = gain * static_cast<float>(v.source.volume) / 127.0f;
  *left *= volume;
  *right *= volume;
}

// The caller holds the lock. Voice and listener pointers handed out earlier are dead after this,
// but the provider stays in the list with its preferences and can be opened again.
void CloseProvider(Provider3D* p) {
  for (MixVoice* v : p->voices) delete v;
  p->voices.clear();
  delete p->listener;
  p->listener = nullptr;
  p->open = false;
}

}  // namespace mixer

bool MixEnumerateProviders(int* cursor, MixProvider** provider, const char** name) {
  auto& s = mixer::S();
  Lock l(s.m);
  if (!cursor || *cursor < 0) return false;
  int i = 0;
  for (auto& p : s.providers) {
    // The cursor is the index of the next provider, so callers start at 0 and repeat until false.
    // At the end it is left unchanged.
    if (i++ != *cursor) continue;
    ++*cursor;
    if (provider) *provider = p.get();
    // The text belongs to the provider and lasts until MixResetProviders removes it.
    if (name) *name = p->name.c_str();
    return true;
  }
  return false;
}

bool MixOpenProvider(MixProvider* provider) {
  Lock l(mixer::S().m);
  // Opening needs MixStartup first. A provider that is already open succeeds again and keeps its
  // voices.
  if (!provider || P(provider)->open_fails || !mixer::S().started) return false;
  P(provider)->open = true;
  return true;
}

void MixCloseProvider(MixProvider* provider) {
  Lock l(mixer::S().m);
  if (provider) mixer::CloseProvider(P(provider));
}

long MixProviderAttribute(MixProvider* provider, const char* name) {
  Lock l(mixer::S().m);
  if (!provider || !name) return -1;
  // A result of -1 can also be the stored value, as that is the default, so it does not tell an
  // unknown name from an unset environment.
  if (std::strcmp(name, "EAX environment selection") == 0) return P(provider)->eax_environment;
  return -1;
}

void MixSetProviderPreference(MixProvider* provider, const char* name, float value) {
  Lock l(mixer::S().m);
  if (provider && name) P(provider)->preferences[name] = value;
}

void MixSetRoomType(MixProvider* provider, int type) {
  Lock l(mixer::S().m);
  if (provider) P(provider)->room_type = type;
}

void MixSetSpeakerType(MixProvider* provider, int type) {
  Lock l(mixer::S().m);
  if (provider) P(provider)->speaker_type = type;
}

MixVoice* MixAllocate3DVoice(MixProvider* provider) {
  Lock l(mixer::S().m);
  auto* p = P(provider);
  // At the default limit of 32, the 33rd request gets null. The provider must be open.
  if (!p || !p->open || static_cast<int>(p->voices.size()) >= p->voice_limit) return nullptr;
  auto* v = new MixVoice;
  // Gains3D finds the listener through this pointer, and the provider's list owns the voice until
  // CloseProvider deletes it.
  v->provider = p;
  p->voices.push_back(v);
  return v;
}

// The maximum comes before the minimum in the arguments.
void MixSet3DDistances(MixVoice* voice, float maximum, float minimum) {
  Lock l(mixer::S().m);
  if (!voice) return;
  voice->max_distance = maximum;
  voice->min_distance = minimum;
}

void MixSet3DPosition(MixVoice* voice, float x, float y, float z) { SetVector(voice, &MixVoice::position, x, y, z); }

void MixSet3DVelocity(MixVoice* voice, float x, float y, float z) { SetVector(voice, &MixVoice::velocity, x, y, z); }

void MixSet3DOrientation(MixVoice* voice, float fx, float fy, float fz, float ux, float uy, float uz) {
  SetFrame(voice, fx, fy, fz, ux, uy, uz);
}

MixListener* MixOpenListener(MixProvider* provider) {
  Lock l(mixer::S().m);
  auto* p = P(provider);
  if (!p || !p->open) return nullptr;
  // A provider has at most one listener, so a second open returns the same pointer.
  if (!p->listener) {
    p->listener = new MixListener;
    p->listener->provider = p;
  }
  return p->listener;
}

void MixCloseListener(MixListener* listener) {
  Lock l(mixer::S().m);
  if (!listener) return;
  // The provider must forget the listener before it is deleted, or Gains3D would read freed
  // memory. A listener already deleted by closing its provider must not be passed here.
  if (listener->provider) listener->provider->listener = nullptr;
  delete listener;
}

void MixSetListenerPosition(MixListener* listener, float x, float y, float z) {
  SetVector(listener, &MixListener::position, x, y, z);
}

void MixSetListenerVelocity(MixListener* listener, float x, float y, float z) {
  SetVector(listener, &MixListener::velocity, x, y, z);
}

void MixSetListenerOrientation(MixListener* listener, float fx, float fy, float fz, float ux, float uy, float uz) {
  SetFrame(listener, fx, fy, fz, ux, uy, uz);
}

namespace platform {

void MixAddProvider(const char* name, int voice_limit, long eax_environment, bool open_fails) {
  auto& s = mixer::S();
  Lock l(s.m);
  auto p = std::make_unique<mixer::Provider3D>();
  // A null name is stored as an empty one. Names may repeat, and MixFindProvider then returns the
  // earliest added.
  p->name = name ? name : "";
  p->voice_limit = voice_limit;
  p->eax_environment = eax_environment;
  p->open_fails = open_fails;
  s.providers.push_back(std::move(p));
}

void MixResetProviders() {
  auto& s = mixer::S();
  Lock l(s.m);
  // The first provider, made by S(), stays as it is, open or not. The others are closed before
  // removal because their voices and listener are raw pointers that the destructor would not free.
  while (s.providers.size() > 1) {
    mixer::CloseProvider(s.providers.back().get());
    s.providers.pop_back();
  }
}

MixProvider* MixFindProvider(const char* name) {
  auto& s = mixer::S();
  Lock l(s.m);
  for (auto& p : s.providers)
    if (name && p->name == name) return p.get();
  return nullptr;
}

int MixRoomType(MixProvider* provider) {
  Lock l(mixer::S().m);
  return provider ? P(provider)->room_type : -1;
}

int MixSpeakerType(MixProvider* provider) {
  Lock l(mixer::S().m);
  return provider ? P(provider)->speaker_type : -1;
}

float MixProviderPreference(MixProvider* provider, const char* name) {
  Lock l(mixer::S().m);
  if (!provider || !name) return 0.0f;
  // Using find instead of [] keeps a query from creating an entry. A missing name gives 0, the
  // same as a stored 0.
  auto it = P(provider)->preferences.find(name);
  return it == P(provider)->preferences.end() ? 0.0f : it->second;
}

}  // namespace platform
