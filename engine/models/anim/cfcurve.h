#pragma once
// The engine's exported 3D path curve. The race library holds it as this interface and calls
// its operations by position: keep their order, and add nothing ahead of them.

// A smooth curve through points added one by one, parametrised 0 (first point) to 1 (last
// point) by chord length, with a measured length per piece between consecutive points.
class CFCurve {
 public:
  // Destroys the curve; the pointer is dead afterwards.
  virtual void Release() = 0;
  // Appends point (x, y, z; a fourth float is ignored); returns the number of points.
  virtual int AddPoint(const float* point) = 0;
  // Builds the curve through the points added so far; returns the number of segments.
  virtual int Build() = 0;
  // Removes every point and returns the curve to empty.
  virtual void Clear() = 0;
  // out = (x(t), y(t), z(t), 0); (0, 0, 0, 0) while nothing is built.
  virtual void Evaluate(float* out, float t) = 0;
  // Parameter of the first built point equal (bit for bit) to `point`, or -1.0.
  virtual float FindPoint(const float* point) = 0;
  // Sum of the piece lengths from point a to point b (0 when b is not after a), or -1.0 when
  // either point is not on the built curve.
  virtual float LengthBetween(const float* a, const float* b) = 0;

 protected:
  // Destroyed only through Release.
  ~CFCurve() = default;
};

// A new, empty curve, or null when memory is exhausted. The argument is not used.
__attribute__((visibility("default"))) CFCurve* CreateFCurve(unsigned unused);
