// The portable path: plain C++, for every processor. A single walk waits on a
// chain of loads, one instruction after the other; this one walks eight lanes
// of a stretch side by side (below). It also measures the instruction at every
// offset, for LengthsAtEveryOffset.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "decode.h"
#include "walk_paths.h"

namespace opwalk::internal {
namespace {

// A lane gives up on an instruction of more than this many prefixes.
constexpr std::size_t LanePrefixes = 64;

const std::uint8_t* WalkSerially(const std::uint8_t* cursor, const std::uint8_t* limit, Widths widths) {
  while (cursor < limit) cursor += Decode<Reading::Unbounded>(cursor, 0, widths);
  return cursor;
}

// ---- Walking in lanes ------------------------------------------------------
//
// Each instruction's start depends on the one before, so a single walk waits
// on a chain of loads. Instruction boundaries resynchronise within a few
// instructions, though, wherever a walk begins. So a stretch of code is cut
// into lanes: the first is walked from its true start, the others from their
// first byte, all at once, which gives the processor independent chains to
// overlap. Each later lane remembers its first boundaries. The true walk then
// enters each lane where the previous one ended and steps on until it meets one
// of the lane's remembered boundaries: from there on both walks are the same
// walk, so the lane's end is the true end. Should they not meet among the
// remembered boundaries, the true walk simply walks the lane itself.
//
// A lane gives up at an instruction of more than LanePrefixes prefixes, which
// could run far past the lane's end (a file of nothing but 66 is a single
// instruction); the true walk then walks that lane itself, so such a run is
// read once, not once per lane.

constexpr std::ptrdiff_t Lanes = 8;
constexpr std::ptrdiff_t LaneMinimum = 1024;  // bytes; shorter stretches walk serially
constexpr std::size_t Remembered = 64;        // boundaries kept per later lane

const std::uint8_t* WalkInLanes(const std::uint8_t* start, const std::uint8_t* limit, Widths widths) {
  const std::ptrdiff_t laneBytes = (limit - start) / Lanes;
  const std::uint8_t* cursor[Lanes];
  const std::uint8_t* laneEnd[Lanes];
  const std::uint8_t* gaveUpAt[Lanes] = {};  // where a lane gave up, if it did
  for (std::ptrdiff_t lane = 0; lane < Lanes; ++lane) {
    cursor[lane] = start + lane * laneBytes;
    laneEnd[lane] = lane + 1 < Lanes ? cursor[lane] + laneBytes : limit;
  }
  auto allWalking = [&] {
    bool all = true;
    for (std::ptrdiff_t lane = 0; lane < Lanes; ++lane) all &= cursor[lane] < laneEnd[lane];
    return all;
  };
  auto step = [&](std::ptrdiff_t lane) {
    const std::size_t length = Decode<Reading::Unbounded, LanePrefixes>(cursor[lane], 0, widths);
    if (length == 0) [[unlikely]] {
      gaveUpAt[lane] = cursor[lane];
      cursor[lane] = laneEnd[lane];
    }
    cursor[lane] += length;
  };

  // First the lanes step together, the later ones remembering their first
  // boundaries; then they step together for as long as none is done; then
  // each finishes alone.
  const std::uint8_t* boundaries[Lanes - 1][Remembered];
  std::size_t remembered = 0;
  for (; remembered < Remembered && allWalking(); ++remembered) {
    for (std::ptrdiff_t lane = 1; lane < Lanes; ++lane) boundaries[lane - 1][remembered] = cursor[lane];
    for (std::ptrdiff_t lane = 0; lane < Lanes; ++lane) step(lane);
  }
  while (allWalking()) {
    for (std::ptrdiff_t lane = 0; lane < Lanes; ++lane) step(lane);
  }
  for (std::ptrdiff_t lane = 0; lane < Lanes; ++lane) {
    while (cursor[lane] < laneEnd[lane]) step(lane);
  }

  // Lane 0 starts at a true boundary, so where it gave up is one too.
  const std::uint8_t* truth = gaveUpAt[0] ? WalkSerially(gaveUpAt[0], laneEnd[0], widths) : cursor[0];
  for (std::ptrdiff_t lane = 1; lane < Lanes; ++lane) {
    const std::uint8_t* const* known = boundaries[lane - 1];
    std::size_t next = 0;
    bool met = false;
    while (!gaveUpAt[lane] && truth < laneEnd[lane]) {
      while (next < remembered && known[next] < truth) ++next;
      if (next == remembered) break;
      if (known[next] == truth) {
        met = true;
        break;
      }
      truth += Decode<Reading::Unbounded>(truth, 0, widths);
    }
    truth = met ? cursor[lane] : WalkSerially(truth, laneEnd[lane], widths);
  }
  return truth;
}

}  // namespace

const std::uint8_t* WalkPortably(const std::uint8_t* cursor, const std::uint8_t* limit, Widths widths) {
  if (limit - cursor < LaneMinimum * Lanes) return WalkSerially(cursor, limit, widths);
  return WalkInLanes(cursor, limit, widths);
}

std::size_t MeasureWithWidths(const std::uint8_t* code, Widths widths) {
  return Decode<Reading::Unbounded>(code, 0, widths);
}

// No run of more than this many prefixes is read to its end when lengths are
// listed: the instruction's length could not be listed.
constexpr std::size_t ListedPrefixes = MaxListedLength - 1;

void LengthsPortably(const std::uint8_t* code, std::size_t count, Widths widths, std::uint8_t* lengths) {
  // Where enough bytes follow, an offset is measured with no bound tested,
  // giving up after LanePrefixes prefixes; a longer run of prefixes, and the
  // offsets near the end, are measured bounded.
  constexpr std::size_t Reach = UnboundedReach(LanePrefixes);
  auto bounded = [&](std::size_t at) {
    return Decode<Reading::Bounded, ListedPrefixes>(code + at, count - at, widths);
  };
  std::size_t at = 0;
  for (; count >= Reach && at <= count - Reach; ++at) {
    std::size_t length = Decode<Reading::Unbounded, LanePrefixes>(code + at, 0, widths);
    if (length == 0) [[unlikely]] length = bounded(at);
    lengths[at] = static_cast<std::uint8_t>(length <= count - at && length <= MaxListedLength ? length : 0);
  }
  for (; at < count; ++at) {
    const std::size_t length = bounded(at);
    lengths[at] = static_cast<std::uint8_t>(length <= MaxListedLength ? length : 0);
  }
}

void FinishVectorLengths(const std::uint8_t* code, std::size_t count, Widths widths, std::uint8_t* lengths,
                         std::size_t stopsFrom, std::size_t stopsTo) {
  // A stretch of stop codes is part of one run of prefixes, and the offset
  // after it begins a shorter run or the opcode. From there back to the
  // stretch's start, each prefix adds one byte to the instruction after it and
  // toggles its widths, so the lengths for all four combinations of widths are
  // carried back one offset at a time.
  std::size_t at = stopsFrom;
  while (at < stopsTo) {
    const void* const stop = std::memchr(lengths + at, 0, stopsTo - at);
    if (stop == nullptr) break;
    const std::size_t first = static_cast<std::size_t>(static_cast<const std::uint8_t*>(stop) - lengths);
    std::size_t end = first;
    while (end < count && lengths[end] == 0) ++end;
    std::size_t length[4];  // 0: past `count`, or longer than MaxListedLength
    for (Widths w = 0; w < 4; ++w) length[w] = Decode<Reading::Bounded, ListedPrefixes>(code + end, count - end, w);
    for (std::size_t i = end; i-- > first;) {
      const Widths toggles = PrimaryShapes[0][code[i]] >> ToggleShift;
      std::size_t before[4];
      for (Widths w = 0; w < 4; ++w) {
        const std::size_t after = length[w ^ toggles];
        before[w] = after != 0 && after < MaxListedLength ? after + 1 : 0;
      }
      std::copy(before, before + 4, length);
      lengths[i] = static_cast<std::uint8_t>(length[widths]);
    }
    at = end;
  }
  for (std::size_t i = count > VectorLengthBound ? count - VectorLengthBound : 0; i < count; ++i) {
    if (lengths[i] > count - i) lengths[i] = 0;
  }
}

}  // namespace opwalk::internal
