#pragma once
// A float held to 0..1 before it is scaled and converted to a whole number; not-a-number gives 0.
inline float UnitRange(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }
