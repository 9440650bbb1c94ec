/*
 * Moves each colour channel of a pixel separately from one set of bit masks to another: down to
 * bit 0, widened or narrowed to the target's width, up into place, then the three are joined.
 */
#include "engine/world/front/pixel_repack.h"

namespace {

int LowBit(std::uint32_t m) {
  int n = 0;
  while (m && !(m & 1u)) m >>= 1, ++n;
  return n;
}

int Width(std::uint32_t m) {
  m >>= LowBit(m);
  int n = 0;
  while (m & 1u) m >>= 1, ++n;
  return n;
}

std::uint32_t MoveChannel(std::uint32_t v, std::uint32_t from, std::uint32_t to) {
  if (!from || !to) return 0;
  // Masks must be unbroken runs of bits. Green 0x03E0 into 0x07E0: 31 widens by one bit to 62 and
  // lands as 0x07C0.
  std::uint32_t c = (v & from) >> LowBit(from);
  const int grow = Width(to) - Width(from);
  c = grow >= 0 ? c << grow : c >> -grow;
  return (c << LowBit(to)) & to;
}

}  // namespace

std::uint32_t RepackPixel32(std::uint32_t v, const Masks16& from, const Masks16& to) {
  return MoveChannel(v, from.r, to.r) | MoveChannel(v, from.g, to.g) | MoveChannel(v, from.b, to.b);
}

std::uint16_t RepackPixel16(std::uint32_t v, const Masks16& from, const Masks16& to) {
  return std::uint16_t(RepackPixel32(v, from, to));
}
