#include "engine/models/anim/cfcurve.h"

#include <cmath>
#include <new>

#include "engine/models/anim/fcurve.h"
#include "engine/models/anim/ptr_list.h"

namespace {

class CFCurveImpl final : public CFCurve {
 public:
  void Release() override;
  int AddPoint(const float* point) override;
  int Build() override;
  void Clear() override;
  void Evaluate(float* out, float t) override;
  float FindPoint(const float* point) override;
  float LengthBetween(const float* a, const float* b) override;

  ~CFCurveImpl() { FreeKeys(); }

 private:
  void FreeKeys();
  void ResetCurves();
  float PointCoord(const CPtrList& list, int i) const { return CPtrList::ToFloat(list.GetAt(i)); }
  // Index of the first built point equal to p, or -1.
  int FindIndex(const float* p) const;

  fcurve curve_[3];
  CPtrList points_[3];
  CPtrList lengths_;
  fcurve_key* keys_[3] = {nullptr, nullptr, nullptr};
  float total_length_ = 0.0f;
  int built_ = 0;  // points that the key arrays hold
};

void CFCurveImpl::Release() { delete this; }

int CFCurveImpl::AddPoint(const float* point) {
  for (int c = 0; c < 3; ++c) points_[c].AddTail(CPtrList::FromFloat(point[c]));
  return points_[0].GetCount();
}

void CFCurveImpl::FreeKeys() {
  for (fcurve_key*& k : keys_) {
    delete[] k;
    k = nullptr;
  }
  built_ = 0;
}

void CFCurveImpl::ResetCurves() {
  for (fcurve& c : curve_) c.reset();
}

int CFCurveImpl::Build() {
  FreeKeys();
  ResetCurves();
  const int n = points_[0].GetCount();
  if (n == 0) return 0;
  for (fcurve_key*& k : keys_) k = new fcurve_key[n]();
  built_ = n;

  // Walking the lists by index costs n steps a lookup; copy the coordinates once.
  float* v[3];
  for (int c = 0; c < 3; ++c) {
    v[c] = new float[n];
    for (int i = 0; i < n; ++i) v[c][i] = PointCoord(points_[c], i);
  }

  float total = 0.0f;
  for (int i = 1; i < n; ++i) {
    float dx = v[0][i] - v[0][i - 1], dy = v[1][i] - v[1][i - 1], dz = v[2][i] - v[2][i - 1];
    total += std::sqrt(dx * dx + dy * dy + dz * dz);
  }
  total_length_ = total;

  for (int c = 0; c < 3; ++c) {
    fcurve_key* k = keys_[c];
    k[0].time = 0.0f;
    k[0].value = v[c][0];
    k[0].out_tangent = k[0].in_tangent = 0.0f;
  }
  float running = 0.0f;
  for (int i = 1; i < n; ++i) {
    float dx = v[0][i] - v[0][i - 1], dy = v[1][i] - v[1][i - 1], dz = v[2][i] - v[2][i - 1];
    running += std::sqrt(dx * dx + dy * dy + dz * dz);
    // Points that all coincide have no chord parameter: they all sit at 0.
    float time = total > 0.0f ? running / total : 0.0f;
    for (int c = 0; c < 3; ++c) {
      fcurve_key* k = keys_[c];
      k[i].time = time;
      k[i].value = v[c][i];
      if (i >= 2) {
        float dt = k[i].time - k[i - 2].time;
        float g = dt != 0.0f ? (k[i].value - k[i - 2].value) / dt : 0.0f;
        k[i - 1].in_tangent = k[i - 1].out_tangent = g;
      }
    }
  }
  if (n >= 2) {
    for (int c = 0; c < 3; ++c) {
      fcurve_key* k = keys_[c];
      k[n - 1].in_tangent = k[n - 1].out_tangent = k[n - 2].out_tangent;
    }
  }

  for (int c = 0; c < 3; ++c) {
    curve_[c].state = 2;
    for (int i = 0; i < n; ++i) curve_[c].add_key(&keys_[c][i], keys_[c][i].time);
  }

  // Each piece is measured with ten chords of a sixth of its parameter span, so the measure
  // runs on two thirds of a span past the piece's end; the camera speeds are tuned to it.
  lengths_.RemoveAll();
  for (int s = 0; s + 1 < n; ++s) {
    const float pa[3] = {v[0][s], v[1][s], v[2][s]};
    const float pb[3] = {v[0][s + 1], v[1][s + 1], v[2][s + 1]};
    float ta = FindPoint(pa);
    float tb = FindPoint(pb);
    float d = tb - ta;
    float q0[4], q1[4];
    Evaluate(q0, ta);
    float len = 0.0f;
    for (int m = 0; m < 10; ++m) {
      Evaluate(q1, ta + static_cast<float>(m + 1) * d * 0.16666667f);
      float dx = q1[0] - q0[0], dy = q1[1] - q0[1], dz = q1[2] - q0[2];
      len += std::sqrt(dx * dx + dy * dy + dz * dz);
      q0[0] = q1[0];
      q0[1] = q1[1];
      q0[2] = q1[2];
    }
    lengths_.AddTail(CPtrList::FromFloat(len));
  }

  for (float* p : v) delete[] p;
  return n - 1;
}

void CFCurveImpl::Clear() {
  FreeKeys();
  for (CPtrList& l : points_) l.RemoveAll();
  lengths_.RemoveAll();
  ResetCurves();
  total_length_ = 0.0f;
}

void CFCurveImpl::Evaluate(float* out, float t) {
  out[0] = curve_[0].calc(t);
  out[1] = curve_[1].calc(t);
  out[2] = curve_[2].calc(t);
  out[3] = 0.0f;
}

int CFCurveImpl::FindIndex(const float* p) const {
  // Keys hold the built points' coordinates bit for bit; points added after the last build
  // have no key yet and are not found.
  CPtrList::value_type want[3];
  for (int c = 0; c < 3; ++c) want[c] = CPtrList::FromFloat(p[c]);
  for (int i = 0; i < built_; ++i) {
    if (CPtrList::FromFloat(keys_[0][i].value) == want[0] && CPtrList::FromFloat(keys_[1][i].value) == want[1] &&
        CPtrList::FromFloat(keys_[2][i].value) == want[2])
      return i;
  }
  return -1;
}

float CFCurveImpl::FindPoint(const float* point) {
  int i = FindIndex(point);
  return i < 0 ? -1.0f : keys_[0][i].time;
}

float CFCurveImpl::LengthBetween(const float* a, const float* b) {
  int ia = FindIndex(a);
  int ib = FindIndex(b);
  if (ia < 0 || ib < 0) return -1.0f;
  float sum = 0.0f;
  for (int s = ia; s < ib; ++s) sum += CPtrList::ToFloat(lengths_.GetAt(s));
  return sum;
}

}  // namespace

CFCurve* CreateFCurve(unsigned) { return new (std::nothrow) CFCurveImpl(); }
