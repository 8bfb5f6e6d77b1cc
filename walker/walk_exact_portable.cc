// The exact tables on the portable path: the walk in eight lanes, as the own
// tables' portable walk goes (walk_portable.cc), each step read quickly
// (walk_exact.h); and the length at every offset, read quickly at every
// offset but those near the end, which are read bounded.
#include <cstddef>
#include <cstdint>

#include "walk_exact.h"
#include "walk_paths.h"

namespace opwalk::internal {
namespace {

// The walk's step at `code`: the instruction's length, or 1 over an invalid byte.
template <int Bits>
inline std::size_t Step(const std::uint8_t* code) {
  const unsigned length = ExactLengthOf<Bits>(code);
  return length != 0 ? length : 1;
}

template <int Bits>
const std::uint8_t* WalkSerially(const std::uint8_t* cursor, const std::uint8_t* limit) {
  while (cursor < limit) cursor += Step<Bits>(cursor);
  return cursor;
}

// ---- Walking in lanes --------------------------------------------------------
//
// As in walk_portable.cc: a stretch is cut into lanes, the first walked from
// its true start and the others from their first byte, all at once; the true
// walk then enters each lane where the previous one ended and steps on until
// it meets one of the lane's first boundaries, from where both are the same
// walk. An exact instruction is at most 15 bytes long, so no lane gives up.

constexpr std::ptrdiff_t Lanes = 8;
constexpr std::ptrdiff_t LaneMinimum = 512;  // bytes; shorter stretches walk serially
constexpr std::size_t Remembered = 64;       // boundaries kept per later lane

template <int Bits>
const std::uint8_t* WalkInLanes(const std::uint8_t* start, const std::uint8_t* limit) {
  if (limit - start < LaneMinimum * Lanes) return WalkSerially<Bits>(start, limit);
  const std::ptrdiff_t laneBytes = (limit - start) / Lanes;
  const std::uint8_t* cursor[Lanes];
  const std::uint8_t* laneEnd[Lanes];
  for (std::ptrdiff_t lane = 0; lane < Lanes; ++lane) {
    cursor[lane] = start + lane * laneBytes;
    laneEnd[lane] = lane + 1 < Lanes ? cursor[lane] + laneBytes : limit;
  }
  auto allWalking = [&] {
    bool all = true;
    for (std::ptrdiff_t lane = 0; lane < Lanes; ++lane) all &= cursor[lane] < laneEnd[lane];
    return all;
  };

  const std::uint8_t* boundaries[Lanes - 1][Remembered];
  std::size_t remembered = 0;
  for (; remembered < Remembered && allWalking(); ++remembered) {
    for (std::ptrdiff_t lane = 1; lane < Lanes; ++lane) boundaries[lane - 1][remembered] = cursor[lane];
    for (std::ptrdiff_t lane = 0; lane < Lanes; ++lane) cursor[lane] += Step<Bits>(cursor[lane]);
  }
  while (allWalking()) {
    for (std::ptrdiff_t lane = 0; lane < Lanes; ++lane) cursor[lane] += Step<Bits>(cursor[lane]);
  }
  for (std::ptrdiff_t lane = 0; lane < Lanes; ++lane)
    cursor[lane] = WalkSerially<Bits>(cursor[lane], laneEnd[lane]);

  const std::uint8_t* truth = cursor[0];
  for (std::ptrdiff_t lane = 1; lane < Lanes; ++lane) {
    const std::uint8_t* const* known = boundaries[lane - 1];
    std::size_t next = 0;
    bool met = false;
    while (truth < laneEnd[lane]) {
      while (next < remembered && known[next] < truth) ++next;
      if (next == remembered) break;
      if (known[next] == truth) {
        met = true;
        break;
      }
      truth += Step<Bits>(truth);
    }
    truth = met ? cursor[lane] : WalkSerially<Bits>(truth, laneEnd[lane]);
  }
  return truth;
}

template <int Bits>
void LengthsOf(const std::uint8_t* code, std::size_t count, std::uint8_t* lengths) {
  const std::size_t quickEnd = count >= 15 ? count - 14 : 0;  // from here, fewer than 15 bytes are left
  for (std::size_t at = 0; at < quickEnd; ++at)
    lengths[at] = static_cast<std::uint8_t>(ExactLengthOf<Bits>(code + at));
  for (std::size_t at = quickEnd; at < count; ++at)
    lengths[at] = static_cast<std::uint8_t>(BoundedExactLength(code + at, count - at, Bits));
}

}  // namespace

const std::uint8_t* WalkExactInLanes(const std::uint8_t* cursor, const std::uint8_t* limit, int bits) {
  return bits == 64   ? WalkInLanes<64>(cursor, limit)
         : bits == 32 ? WalkInLanes<32>(cursor, limit)
                      : WalkInLanes<16>(cursor, limit);
}

void ExactLengthsInLanes(const std::uint8_t* code, std::size_t count, int bits, std::uint8_t* lengths) {
  if (bits == 64) {
    LengthsOf<64>(code, count, lengths);
  } else if (bits == 32) {
    LengthsOf<32>(code, count, lengths);
  } else {
    LengthsOf<16>(code, count, lengths);
  }
}

}  // namespace opwalk::internal
