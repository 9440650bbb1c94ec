/*
 * Moves lights along with the objects they are tied to and sums the light that falls on a point.
 * evaluate applies the key records, transforms the light and, for a spot light, builds the view
 * matrix and cone tangent; shade then reads those results, so it has to come after evaluate for
 * the current frame. Points of target objects come through one reader function shared by the whole
 * program. The attenuation terms that shade uses come from set_range_terms or straight from a
 * decoded record.
 */
#include "engine/models/anim/light.h"

#include <cmath>
#include <cstring>

#include "engine/models/anim/fcurve.h"
#include "engine/world/render_context.h"

namespace {

key_target_reader g_reader = nullptr;

// Fails without a target or an installed reader. Callers differ in what they do then: evaluate
// keeps the light's old point, while target_position gives zeros.
bool ReadTarget(const ml_object* target, key_target_point which, vec4& out) {
  return target && g_reader && g_reader(target, which, out);
}

// The point a key's value word picks. Value words 2 and 3 named fields of another record
// layout; the object's position is what a light following it needs.
bool KeyPoint(const key_record& k, vec4& out) {
  switch (k.value_word) {
    case 1:
      return ReadTarget(k.target, key_target_point::world_translation, out);
    case 2:
    case 3:
      return ReadTarget(k.target, key_target_point::position, out);
    default:
      return false;
  }
}

vec4& TransformPoint(vec4& out, const vec4& p, const mat4& M) {
  return mat_transform_point(out, vec3{p.x, p.y, p.z}, M);
}

float Length3(float x, float y, float z) { return std::sqrt(x * x + y * y + z * z); }

float ReadF32(const unsigned char* p) {
  float f;
  std::memcpy(&f, p, 4);  // the file is little-endian, as is the machine
  return f;
}
std::int32_t ReadI32(const unsigned char* p) {
  std::int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
vec4 ReadVec4(const unsigned char* p) { return {ReadF32(p), ReadF32(p + 4), ReadF32(p + 8), ReadF32(p + 12)}; }

}  // namespace

void set_key_target_reader(key_target_reader reader) { g_reader = reader; }

void key_record::link_array(int n) {
  // With n = 1 the links are left as they were, not cleared.
  if (n < 2) return;
  key_record* r = this;
  for (int i = 0; i < n; ++i) {
    r[i].prev = i > 0 ? &r[i - 1] : nullptr;
    r[i].next = i + 1 < n ? &r[i + 1] : nullptr;
  }
}

void key_record::set(ml_object* target_object, std::int32_t code, std::int32_t value) {
  channel_code = code;
  value_word = value;
  target = target_object;
  prev = next = nullptr;
  state = (state & kStateBlockHead) | 2;
}

vec4& key_record::target_position(vec4& out) const {
  if (!ReadTarget(target, key_target_point::position, out)) out = {0.0f, 0.0f, 0.0f, 0.0f};
  return out;
}

// Bytes 80 to 91, between the value word and the state, are passed over: the three pointers keep
// their null defaults and the target has to be bound later from target_code.
key_record key_record::decode(const unsigned char* b) {
  key_record k;
  std::memcpy(k.head, b, sizeof k.head);
  k.target_code = ReadI32(b + 68);
  k.channel_code = ReadI32(b + 72);
  k.value_word = ReadI32(b + 76);
  k.state = static_cast<std::uint32_t>(ReadI32(b + 92));
  return k;
}

light::~light() { delete[] keys; }

void light::set_state(std::uint32_t value) { state = replaced_state(state, value); }

void light::setup(std::int32_t t, float r, float g, float b, float rng, float cone_degrees, float fall) {
  type = t;
  colour[0] = r;
  colour[1] = g;
  colour[2] = b;
  // Has to follow the colour assignments because it doubles the colour in place: r = 0.5 ends up
  // as colour[0] = 1.0.
  set_range_terms(rng);
  // Degrees to radians: 15 becomes 0.2618.
  cone = cone_degrees * 0.017453293f;
  falloff = fall;
}

void light::set_range_terms(float r) {
  colour[0] *= 2.0f;
  colour[1] *= 2.0f;
  colour[2] *= 2.0f;
  float r2 = r * r;
  // From here on range holds a square, so that shade can compare it with a squared distance: r =
  // 10 gives range 100, inv_range2 0.01 and neg2_range4 -0.0002.
  range = r2;
  inv_range2 = 1.0f / r2;
  neg2_range4 = -2.0f / (r2 * r2);
}

void light::link_array(int n) {
  if (n < 2) return;
  light* l = this;
  for (int i = 0; i < n; ++i) {
    l[i].prev = i > 0 ? &l[i - 1] : nullptr;
    l[i].next = i + 1 < n ? &l[i + 1] : nullptr;
  }
}

void light::evaluate(const mat4& M) {
  if (type != kLightPoint && type != kLightSpot && type != kLightDirectional) return;
  // Keys run in array order, so when several tie the same point the last one that can be read
  // wins. A key that cannot be read leaves the point unchanged.
  for (int i = 0; keys && i < key_count; ++i) {
    const key_record& k = keys[i];
    if (!k.target) continue;
    if (k.channel_code == kKeyTiesPosition) {
      vec4 p;
      if (KeyPoint(k, p)) position = p;
    } else if (k.channel_code == kKeyTiesTarget && type == kLightSpot) {
      vec4 p;
      if (KeyPoint(k, p)) target = p;
    }
  }
  // Has to be taken before the transforms below, which overwrite position.
  last_position = position;

  if (type == kLightPoint) {
    vec4 p = position;
    TransformPoint(position, p, M);
    return;
  }
  if (type == kLightDirectional) {
    vec4 p;
    TransformPoint(p, position, M);
    // Taking off the matrix's translation leaves the turned direction alone, so moving the parent
    // object does not bend a directional light.
    p.x -= M.m[12];
    p.y -= M.m[13];
    p.z -= M.m[14];
    float len = Length3(p.x, p.y, p.z) + 0.001f;
    position = {p.x / len, p.y / len, p.z / len, 0.0f};
    return;
  }

  vec4 p = position, q = target;
  TransformPoint(position, p, M);
  TransformPoint(target, q, M);

  // Frame: F along the axis; R = up x F (length 0 when the axis is vertical: no division by
  // zero thanks to the 0.001); U = F x R.
  float fx = target.x - position.x, fy = target.y - position.y, fz = target.z - position.z;
  float fl = Length3(fx, fy, fz) + 0.001f;
  vec3 F = {fx / fl, fy / fl, fz / fl};
  float rl = Length3(F.z, 0.0f, -F.x) + 0.001f;
  vec3 R = {F.z / rl, 0.0f, -F.x / rl};
  vec4 u;
  vec_cross(u, F, R);
  float ul = Length3(u.x, u.y, u.z) + 0.001f;
  vec3 U = {u.x / ul, u.y / ul, u.z / ul};

  mat4 T;
  mat_identity(T);
  mat_set_translation(T, vec3{-position.x, -position.y, -position.z});
  mat4 Rot;
  mat_identity(Rot);
  // The axes go into the columns because points are multiplied as row vectors: after T moves the
  // light to the origin, q.x and q.y in shade are the offsets across the axis and q.z the depth
  // along it.
  const vec3* cols[3] = {&R, &U, &F};
  for (int c = 0; c < 3; ++c) {
    Rot.m[0 * 4 + c] = cols[c]->x;
    Rot.m[1 * 4 + c] = cols[c]->y;
    Rot.m[2 * 4 + c] = cols[c]->z;
  }
  mat_mul4(view, T, Rot);
  tan_cone = std::tan(cone);
  tan2_cone = tan_cone * tan_cone;
}

void light::shade(float out[3], const vec3& P, vec3& N, float ambient, float diffuse, light* const* lights) {
  // Without a render context the level is 1, so the ambient and diffuse values are used unscaled.
  const float s = current_render_context ? current_render_context->light_level : 1.0f;
  float intensity = ambient * s;
  const float d = diffuse * s;
  for (light* const* it = lights; it && *it; ++it) {
    const light& l = **it;
    if (l.type == kLightDirectional) {
      float len = Length3(N.x, N.y, N.z) + 0.001f;
      // Lights later in the list also see the normalised N, so the order of the list matters when
      // the caller passes a normal that is not unit length.
      N = {N.x / len, N.y / len, N.z / len};
      // For this type position is a direction pointing towards the light, not a place: a normal
      // along it gets the full share, and one facing away is clamped to 0.
      float nd = N.x * l.position.x + N.y * l.position.y + N.z * l.position.z;
      intensity += d * (nd > 0.0f ? nd : 0.0f) * l.colour[0];
      continue;
    }
    float dx = l.position.x - P.x, dy = l.position.y - P.y, dz = l.position.z - P.z;
    float t = dx * dx + dy * dy + dz * dz;
    // A point at the light itself has no direction to the light: it gets nothing from it.
    if (!(t > 0.0f)) continue;
    // With x = t / range this is (1 - x)(1 + 2x): 1 close to the light, 1.125 at x = 0.25, 1 again
    // at x = 0.5 and 0 at x = 1, so the light fades out at its range without a jump.
    float a = t >= l.range ? 0.0f : 1.0f + t * l.inv_range2 + t * t * l.neg2_range4;
    if (a <= 0.001f) continue;
    float root = std::sqrt(t);
    float nl = N.x * (dx / root) + N.y * (dy / root) + N.z * (dz / root);
    if (nl < 0.0f) nl = 0.0f;
    if (l.type == kLightSpot) {
      vec4 q;
      mat_transform_point(q, P, l.view);
      // The cone test works on squares and needs no root: side is the squared distance from the
      // axis, edge the squared cone radius at that depth. With q.z = 4 and tan2_cone = 0.25, edge
      // is 4, so a side of 5 is outside and a side of 1 gives ratio 0.25.
      float side = q.x * q.x + q.y * q.y;
      float edge = q.z * q.z * l.tan2_cone;
      if (side > edge) continue;
      float ratio = edge > 0.0f ? side / edge : 0.0f;  // on the axis of a zero-width cone
      // falloff dims the light towards the rim: at ratio 1 and falloff 0.5 the divisor is 1.5, two
      // thirds of the strength on the axis.
      intensity += l.colour[0] * a / (ratio * l.falloff + 1.0f) * d * nl;
    } else {
      intensity += l.colour[0] * a * d * nl;
    }
  }
  out[0] = intensity;
  out[1] = 0.0f;
  out[2] = 0.0f;
}

void light::decode(const unsigned char* b, light& l) {
  std::memcpy(l.head, b, sizeof l.head);
  l.type = ReadI32(b + 72);
  l.last_position = ReadVec4(b + 76);
  l.unused = ReadVec4(b + 92);
  l.position = ReadVec4(b + 108);
  for (int i = 0; i < 3; ++i) l.colour[i] = ReadF32(b + 124 + 4 * i);
  // The range terms and colour are taken as stored. Calling set_range_terms with this range would
  // square it again and double the colour.
  l.range = ReadF32(b + 136);
  l.inv_range2 = ReadF32(b + 140);
  l.neg2_range4 = ReadF32(b + 144);
  l.target = ReadVec4(b + 148);
  l.cone = ReadF32(b + 164);
  l.falloff = ReadF32(b + 168);
  l.key_count = ReadI32(b + 172);
  // The light may already own an array, which would leak if the pointer were just cleared.
  // key_count is set from the record while keys is null, so loops over the keys must test the
  // pointer too, as evaluate does.
  delete[] l.keys;
  l.keys = nullptr;
  l.tan_cone = ReadF32(b + 180);
  l.tan2_cone = ReadF32(b + 184);
  for (int i = 0; i < 16; ++i) l.view.m[i] = ReadF32(b + 188 + 4 * i);
  l.prev = l.next = nullptr;
  l.state = static_cast<std::uint32_t>(ReadI32(b + 260));
}
