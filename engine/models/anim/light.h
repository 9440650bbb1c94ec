#pragma once
// Point, spot and directional lights, and the key record that ties a light (or a model object)
// to a target object by name code.
#include <cstddef>
#include <cstdint>

#include "engine/models/geometry/maths.h"

struct ml_object;

// Sizes of the records in an animation file.
constexpr std::size_t kLightRecordSize = 264;
constexpr std::size_t kKeyRecordSize = 96;

// Channel codes of a light's key records.
constexpr std::int32_t kKeyTiesPosition = 2111;
constexpr std::int32_t kKeyTiesTarget = 2116;

struct key_record {
  unsigned char head[68] = {};  // not read by the engine
  std::int32_t target_code = 0;  // name code of the target object
  std::int32_t channel_code = 111;
  std::int32_t value_word = 1;  // which point of the target: 1 its world translation
  ml_object* target = nullptr;  // bound after loading
  key_record* prev = nullptr;
  key_record* next = nullptr;
  std::uint32_t state = 2;

  // Chains n consecutive records (this is the first); nothing for n below 2.
  void link_array(int n);
  // Stores the channel code, value word and target; clears the links; state 2, block bit kept.
  void set(ml_object* target_object, std::int32_t code, std::int32_t value);
  // The target object's position; (0, 0, 0, 0) without a bound target.
  vec4& target_position(vec4& out) const;
  // Reads a 96-byte file record; the pointer slots come out null.
  static key_record decode(const unsigned char* bytes);
};

// Which point of a target object a light or a key reads.
enum class key_target_point { world_translation, position };
// How a target object gives a point; the model library, which defines ml_object, installs it.
// Without a reader, keys tied to objects are skipped.
using key_target_reader = bool (*)(const ml_object* target, key_target_point which, vec4& out);
void set_key_target_reader(key_target_reader reader);

constexpr std::int32_t kLightPoint = 1;
constexpr std::int32_t kLightSpot = 2;
constexpr std::int32_t kLightDirectional = 3;

struct light {
  unsigned char head[72] = {};  // not read by the engine
  std::int32_t type = kLightPoint;
  vec4 last_position{};  // untransformed position of the last evaluation
  vec4 unused{};
  vec4 position{};  // directional lights: the unit direction after evaluation
  float colour[3] = {0.0f, 0.0f, 0.0f};  // the first is the intensity
  float range = 300.0f;  // range squared once the range terms are set
  float inv_range2 = 0.0f;
  float neg2_range4 = 0.0f;
  vec4 target{};  // spot lights
  float cone = 0.2617994f;  // radians
  float falloff = 0.5f;
  std::int32_t key_count = 0;
  key_record* keys = nullptr;  // one array from new[], freed with the light
  float tan_cone = 0.0f;
  float tan2_cone = 0.0f;
  mat4 view{};  // spot lights: world space into the light's frame
  light* prev = nullptr;
  light* next = nullptr;
  std::uint32_t state = 2;

  light() = default;
  ~light();
  light(const light&) = delete;
  light& operator=(const light&) = delete;

  void set_state(std::uint32_t value);
  void setup(std::int32_t type, float r, float g, float b, float range, float cone_degrees, float falloff);
  // Doubles the colour (again on every call) and stores range^2, 1/range^2 and -2/range^4.
  void set_range_terms(float range);
  void link_array(int n);
  // Follows the key targets, then transforms position and target by M; spot lights also get
  // their view frame. A light without keys transforms its stored position again every call.
  void evaluate(const mat4& M);

  // Intensity at point P with normal N (normalised in place by directional lights) from the
  // null-terminated list, scaled by the current render context's light level. out[0] is the
  // intensity; out[1] and out[2] are 0.
  static void shade(float out[3], const vec3& P, vec3& N, float ambient, float diffuse, light* const* lights);

  // Reads a 264-byte file record; the key and link slots come out null.
  static void decode(const unsigned char* bytes, light& out);
};
