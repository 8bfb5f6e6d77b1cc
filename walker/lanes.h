// Eight byte lanes in a 64-bit word, for the portable path's lengths at every
// offset: lane k of a word holds offset k of a group of eight, so that a few
// word operations measure eight offsets at once with no branch
// (walk_portable.cc in the own tables, walk_exact_portable.cc in the exact
// ones).
//
// Internal to the walker. Only constexpr and inline functions live here.
#ifndef OPWALK_WALKER_LANES_H
#define OPWALK_WALKER_LANES_H

#include <bit>
#include <cstdint>
#include <cstring>

namespace opwalk::internal {

using LaneWord = std::uint64_t;  // eight byte lanes; lane k holds offset k of a group

constexpr LaneWord EachLane(unsigned byte) { return LaneWord{0x0101010101010101} * byte; }
inline constexpr LaneWord LaneOnes = EachLane(1);

constexpr LaneWord ReversedBytes(LaneWord word) {
  LaneWord reversed = 0;
  for (int k = 0; k < 8; ++k) reversed |= ((word >> (8 * k)) & 0xFF) << (8 * (7 - k));
  return reversed;
}

// The eight bytes at `bytes`, byte k in lane k (bits 8k to 8k + 7), whatever
// the processor's byte order; and back.
inline LaneWord LoadLanes(const std::uint8_t* bytes) {
  LaneWord word;
  std::memcpy(&word, bytes, sizeof word);
  return std::endian::native == std::endian::little ? word : ReversedBytes(word);
}
inline void StoreLanes(std::uint8_t* bytes, LaneWord word) {
  if constexpr (std::endian::native != std::endian::little) word = ReversedBytes(word);
  std::memcpy(bytes, &word, sizeof word);
}

// A word whose lanes each hold 0 or 1, as eight bits: lane k's at bit k.
inline unsigned LaneBits(LaneWord ones) { return static_cast<unsigned>((ones * 0x0102040810204080u) >> 56); }

// 0x80 in each lane of `word` that is zero, 0 in the others.
constexpr LaneWord ZeroLanes(LaneWord word) {
  constexpr LaneWord Low7 = EachLane(0x7F);
  return ~(((word & Low7) + Low7) | word | Low7);
}

}  // namespace opwalk::internal

#endif  // OPWALK_WALKER_LANES_H
