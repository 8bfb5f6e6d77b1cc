// Every instruction start of a buffer that has no slack behind it, as the walk
// splits it, for the Python module; apart from it, so that it can be read and
// measured on its own.
//
// The starts come from LengthsAtEveryOffset, a stretch of ChunkBytes at a time,
// chased from the stretch's first byte, a boundary. One chase waits on a chain
// of loads, so the stretch is cut into lanes chased side by side, each from its
// own first byte; boundaries resynchronise within a few instructions wherever a
// chase begins, so the true chase only has to meet a lane's chain to take the
// rest of the lane from it. Every instruction is measured bounded: nothing past
// the buffer is read. Only the last one, when it runs past the end, is measured
// again from a copy of its bytes followed by the zero slack.
#ifndef OPWALK_PYTHON_WALK_STARTS_H
#define OPWALK_PYTHON_WALK_STARTS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "opwalk/walker.h"

namespace opwalk::python {

// ---- The instruction at one place, as the walk measures it ------------------

// The parts of the instruction at `code`, `available` bytes before the end of
// the data, completed from the zero slack when it runs past the end, as the
// walk completes the last instruction. Copies its bytes only then.
inline InstructionParts WalkedParts(const std::uint8_t* code, std::size_t available, int width) {
  const InstructionParts parts = PartsOf(code, available, width);
  if (parts.length != 0) return parts;
  std::vector<std::uint8_t> padded(available + SlackBytes, 0);
  std::memcpy(padded.data(), code, available);
  return PartsOf(padded.data(), padded.size(), width);
}

// Its length alone.
inline std::size_t WalkedLength(const std::uint8_t* code, std::size_t available, int width) {
  if (const std::size_t length = InstructionLength(code, available, width)) return length;
  return WalkedParts(code, available, width).length;
}

// ---- Every instruction start -----------------------------------------------

constexpr std::size_t ChunkBytes = std::size_t{32} << 10;  // its lengths and lanes stay in the cache
constexpr std::size_t Lanes = 4;
constexpr std::size_t LaneMinimum = 256;  // bytes; a shorter stretch is chased in one lane
constexpr std::size_t LaneCapacity = ChunkBytes / Lanes + Lanes;  // starts a lane can hold

using ChunkOffset = std::uint16_t;  // an offset inside a stretch of ChunkBytes
static_assert(ChunkBytes - 1 <= UINT16_MAX);

// What the chase of one stretch works in, allocated once per walk.
struct Scratch {
  std::uint8_t lengths[ChunkBytes];
  ChunkOffset lanes[Lanes][LaneCapacity];
};

// Follows the chain of lengths from `at` while it is before `end`, writing
// base + each offset to `out`. Returns where it stopped: at or past `end`, or
// at an offset whose length is not listed (0), which it does not write.
inline std::size_t ChaseSerially(const std::uint8_t* lengths, std::size_t at, std::size_t end,
                                 std::uint64_t base, std::uint64_t*& out) {
  while (at < end) {
    const std::size_t length = lengths[at];
    if (length == 0) break;
    *out++ = base + at;
    at += length;
  }
  return at;
}

// The chain from offset 0 of lengths[0, size), as ChaseSerially(lengths, 0,
// size, base, out), in lanes.
inline std::size_t Chase(Scratch& scratch, std::size_t size, std::uint64_t base, std::uint64_t*& out) {
  const std::uint8_t* const lengths = scratch.lengths;
  if (size < Lanes * LaneMinimum) return ChaseSerially(lengths, 0, size, base, out);

  const std::size_t laneBytes = size / Lanes;
  std::size_t at[Lanes], end[Lanes], count[Lanes] = {};
  std::size_t stoppedAt[Lanes];  // where a lane met a length of 0; `size` when it did not
  for (std::size_t lane = 0; lane < Lanes; ++lane) {
    at[lane] = lane * laneBytes;
    end[lane] = lane + 1 < Lanes ? at[lane] + laneBytes : size;
    stoppedAt[lane] = size;
  }
  // Lane 0 begins at the stretch's first byte, a boundary: its chain is true,
  // and goes straight out. The others are kept until the true chain meets them.
  auto step = [&](std::size_t lane) {
    const std::size_t length = lengths[at[lane]];
    if (length == 0) [[unlikely]] {
      stoppedAt[lane] = at[lane];
      at[lane] = end[lane];
      return;
    }
    if (lane == 0) {
      *out++ = base + at[0];
    } else {
      scratch.lanes[lane][count[lane]++] = static_cast<ChunkOffset>(at[lane]);
    }
    at[lane] += length;
  };
  // All lanes step together for as long as none is done; then each finishes alone.
  for (;;) {
    bool all = true;
    for (std::size_t lane = 0; lane < Lanes; ++lane) all &= at[lane] < end[lane];
    if (!all) break;
    for (std::size_t lane = 0; lane < Lanes; ++lane) step(lane);
  }
  for (std::size_t lane = 0; lane < Lanes; ++lane) {
    while (at[lane] < end[lane]) step(lane);
  }
  if (stoppedAt[0] != size) return stoppedAt[0];

  auto take = [&](std::size_t lane, std::size_t from) {
    for (std::size_t i = from; i < count[lane]; ++i) *out++ = base + scratch.lanes[lane][i];
  };
  std::size_t truth = at[0];
  for (std::size_t lane = 1; lane < Lanes; ++lane) {
    const ChunkOffset* const chain = scratch.lanes[lane];
    std::size_t next = 0;
    bool met = false;
    while (truth < end[lane]) {
      while (next < count[lane] && chain[next] < truth) ++next;
      if (next == count[lane]) break;
      if (chain[next] == truth) {
        met = true;
        break;
      }
      const std::size_t length = lengths[truth];
      if (length == 0) return truth;
      *out++ = base + truth;
      truth += length;
    }
    if (met) {
      take(lane, next);
      if (stoppedAt[lane] != size) return stoppedAt[lane];
      truth = at[lane];
    } else {
      truth = ChaseSerially(lengths, truth, end[lane], base, out);
      if (truth < end[lane]) return truth;
    }
  }
  return truth;
}

// Calls sink.Room(n) for a place to write up to n more starts, and
// sink.Commit(end) for the end of what was written there, with every
// instruction start of code[0, count) in order, exactly as the walk splits the
// data. Returns where the last instruction ends: count plus the slack it takes.
template <class Sink>
std::size_t WalkStarts(const std::uint8_t* code, std::size_t count, int width, Sink& sink) {
  auto scratch = std::make_unique<Scratch>();
  std::size_t at = 0;
  while (at < count) {
    const std::size_t size = std::min(ChunkBytes, count - at);
    LengthsAtEveryOffset(code + at, size, width, scratch->lengths);
    std::uint64_t* out = sink.Room(size + 1);
    const std::size_t stop = Chase(*scratch, size, at, out);
    if (stop < size) {
      // A length not listed: the instruction runs past the stretch, or past
      // the data, or is longer than 255 bytes.
      *out++ = at + stop;
      at += stop + WalkedLength(code + at + stop, count - at - stop, width);
    } else {
      at += stop;
    }
    sink.Commit(out);
  }
  return at;
}

}  // namespace opwalk::python

#endif  // OPWALK_PYTHON_WALK_STARTS_H
