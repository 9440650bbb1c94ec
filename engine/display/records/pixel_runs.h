#pragma once
// Strided runs over texture pixels: a column of a texture is a run whose
// elements lie one row apart.
#include <cstdint>

// Kind 2: 16-bit elements, step counted in elements. Kind 1: bytes, step in bytes.
constexpr int kRunKind8 = 1;
constexpr int kRunKind16 = 2;

// True when each of `count` elements, `step` apart from `pointer`, equals
// `value` (an element is compared, unsigned, against the whole value). Also
// true for a count of 0 or less and for other kinds (nothing is read then).
bool RunIsUniform(const void* pointer, int count, int step, int kind, std::uint32_t value);

// Writes the low 16 bits (kind 2) or the low byte (kind 1) of `value` into
// `count` elements, `step` apart. Other kinds, or a count of 0 or less, write nothing.
void RunFill(void* pointer, int count, int step, int kind, std::uint32_t value);
