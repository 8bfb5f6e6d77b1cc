// What the vector paths share: the chunks, the chase through a chunk, the
// scan of a long run of prefixes, and the lengths at every offset. Each vector
// path supplies the instructions of its own set (walk_avx512.cc, walk_avx2.cc)
// as a class of static members, its Path:
//
//   BlockBytes           offsets measured at a time
//   ChunkBytes           bytes walked per chunk, a multiple of BlockBytes
//   WalkReadPast         bytes read past a chunk's end when measuring it with
//                        its jumps; LengthsReadPast, without them
//   InlinePrefixes       the longest run of prefixes measured in place
//   Tables, LoadTables   what the measuring keeps in registers
//   MeasureChunk<Jumps>  for `blocks` blocks at `measured`, the length at every
//                        offset (`single`; 0, the stop code, where more than
//                        InlinePrefixes prefixes begin it) and, with Jumps, a
//                        jump from every offset (`jump`): a distance of one or
//                        more instructions, 0 at a stop code. Returns whether
//                        it wrote a stop code to `single`.
//   ScanPrefixes         masks of the prefixes, 66 and 67 among the bytes at
//                        `at` (32 or 64), which may all be read
//
// How the walk goes:
//   1. A stretch is walked in chunks. Each is measured from its own bytes where
//      the bytes that measuring reads past it may be read; the last, from a
//      copy of its bytes and the slack, followed by zeros.
//   2. The chase: from the chunk's start, take each jump that lands before the
//      chunk's end, then single instructions up to it. A jump lands on a
//      boundary, and one that lands before the end passes no boundary at or
//      past it, so none passes the limit. At a stop code the run of prefixes
//      is scanned once, a block per step, and the instruction after it
//      measured.
//
// The stack: a walk takes the copy, `single` and `jump`, each of about
// ChunkBytes, with what the path's MeasureChunk keeps of its own; lengths at
// every offset take the copy and one more ChunkBytes. With 16 KiB chunks the
// AVX-512 path takes about 52 KiB; the AVX2 path, with 4 KiB chunks and two
// buffers of its own, about 23 KiB (opwalk/walker.h says so to its users).
//
// Internal to the walker. Only templates live here, instantiated in each
// path's file with a Path of internal linkage, so that no function built for
// one instruction set stands in for another file's.
#ifndef OPWALK_WALKER_WALK_VECTOR_H
#define OPWALK_WALKER_WALK_VECTOR_H

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "walk_exact.h"
#include "walk_paths.h"
#include "walk_tables.h"

namespace opwalk::internal {

// What ScanPrefixes found among `bytes` bytes: bit i of each mask is byte i.
struct PrefixMasks {
  std::uint64_t prefix, operandToggle, addressToggle;
  std::size_t bytes;
};

// The chases have internal linkage (an unnamed namespace): each path's file
// keeps its own copy, built for its own instruction set (walk_exact.h says
// why).
namespace {

// A chunk's jumps, and the chase through them as far as it has gone. While a
// path's MeasureChunk fills `jump`, it takes a step of the chase a block at a
// time, through the jumps it has filled, so that the chase's chain of loads
// overlaps the measuring; the chase goes on from `at` when it is done.
struct Chase {
  const std::uint8_t* jump;
  std::size_t chunkBytes;
  std::size_t at = 0;

  // One step, where it lands before `ready` (the end of the jumps filled so
  // far) and before the chunk's end; else, and at a stop code, none.
  void StepBefore(std::size_t ready) {
    const std::size_t next = at + jump[at];
    const std::size_t bound = ready < chunkBytes ? ready : chunkBytes;
    at = next < bound ? next : at;
  }
};

}  // namespace

// Stretches shorter than this walk, and are measured, along the portable path.
inline constexpr std::size_t VectorMinimum = 64;

template <class Path>
class VectorPath {
 public:
  using Tables = typename Path::Tables;
  static constexpr std::size_t BlockBytes = Path::BlockBytes;
  static constexpr std::size_t ChunkBytes = Path::ChunkBytes;
  static_assert(ChunkBytes % BlockBytes == 0);
  static_assert(Path::WalkReadPast >= SlackBytes, "the last chunk is the one measured from a copy");
  static_assert(ChunkBytes >= Path::WalkReadPast + BlockBytes &&
                    ChunkBytes >= Path::LengthsReadPast + BlockBytes,
                "what is left after a shortened chunk fits the copy");
  static_assert(Path::InlinePrefixes + 12 < VectorLengthBound, "a length measured in place fits the tail");

  static const std::uint8_t* Walk(const std::uint8_t* cursor, const std::uint8_t* limit, Widths widths) {
    if (limit - cursor < static_cast<std::ptrdiff_t>(VectorMinimum))
      return WalkPortably(cursor, limit, widths);
    const Tables t = Path::LoadTables();
    // The bytes up to limit + SlackBytes may be read: the file's, or its slack.
    const std::uint8_t* const readEnd = limit + SlackBytes;
    constexpr std::size_t Past = Path::WalkReadPast - SlackBytes;  // read past the limit's slack
    while (cursor < limit) {
      const std::size_t left = static_cast<std::size_t>(limit - cursor);
      if (left >= ChunkBytes + Past) {
        cursor = WalkChunk(cursor, cursor, ChunkBytes, readEnd, widths, t);
      } else if (left > ChunkBytes) {
        const std::size_t chunkBytes = (left - Past) / BlockBytes * BlockBytes;
        cursor = WalkChunk(cursor, cursor, chunkBytes, readEnd, widths, t);
      } else {
        // The last chunk is measured from a copy, with zeros past what may be read.
        std::uint8_t copy[ChunkBytes + Path::WalkReadPast + BlockBytes];
        const std::size_t readable = left + SlackBytes;
        std::memcpy(copy, cursor, readable);
        std::memset(copy + readable, 0, sizeof copy - readable);
        cursor = WalkChunk(cursor, copy, left, readEnd, widths, t);
      }
    }
    return cursor;
  }

  // The length at every offset: measured a chunk at a time into `lengths`,
  // the last chunk from a copy padded with zeros; then FinishVectorLengths
  // lists the stop codes' lengths and clears the lengths that run past `count`.
  static void Lengths(const std::uint8_t* code, std::size_t count, Widths widths, std::uint8_t* lengths) {
    if (count < VectorMinimum) return LengthsPortably(code, count, widths, lengths);
    const Tables t = Path::LoadTables();
    constexpr std::size_t Past = Path::LengthsReadPast;
    std::size_t at = 0, stopsFrom = count, stopsTo = 0;
    auto measure = [&](const std::uint8_t* measured, std::size_t bytes, std::uint8_t* single) {
      if (Path::template MeasureChunk<false>(measured, (bytes + BlockBytes - 1) / BlockBytes, widths, t,
                                             single, nullptr, nullptr)) {
        if (stopsFrom == count) stopsFrom = at;
        stopsTo = at + bytes;
      }
    };
    for (; count - at >= ChunkBytes + Past; at += ChunkBytes) measure(code + at, ChunkBytes, lengths + at);
    if (count - at > ChunkBytes) {
      const std::size_t bytes = (count - at - Past) / BlockBytes * BlockBytes;
      measure(code + at, bytes, lengths + at);
      at += bytes;
    }
    std::uint8_t copy[ChunkBytes + Past + BlockBytes];
    std::uint8_t single[ChunkBytes];
    const std::size_t left = count - at;
    std::memcpy(copy, code + at, left);
    // Measuring reads up to a block and what it reads past the bytes.
    std::memset(copy + left, 0, std::min(sizeof copy - left, BlockBytes + Past));
    measure(copy, left, single);
    std::memcpy(lengths + at, single, left);
    FinishVectorLengths(code, count, widths, lengths, stopsFrom, stopsTo);
  }

 private:
  // The length of the instruction at `at`, which begins with a run of
  // prefixes, scanning the run a block per step: every prefix of the run
  // lies in the file, whose slack of 32 zero bytes ends it, so the 32 bytes
  // from any byte of the run, or just past it, may be read.
  static std::size_t LongInstruction(const std::uint8_t* at, const std::uint8_t* readEnd, Widths widths,
                                     const Tables& t) {
    const std::uint8_t* opcode = at;
    unsigned operandToggles = 0, addressToggles = 0;
    for (;;) {
      const PrefixMasks found = Path::ScanPrefixes(opcode, readEnd, t);
      const std::uint64_t scanned =
          found.bytes == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << found.bytes) - 1;
      const std::uint64_t prefix = found.prefix & scanned;
      // Within the run, the next step's address does not wait on this one's bytes.
      const std::uint64_t inRun = prefix == scanned ? prefix : (prefix ^ (prefix + 1)) >> 1;
      operandToggles += static_cast<unsigned>(std::popcount(inRun & found.operandToggle));
      addressToggles += static_cast<unsigned>(std::popcount(inRun & found.addressToggle));
      if (prefix == scanned) {
        opcode += found.bytes;
        continue;
      }
      opcode += std::popcount(inRun);
      break;
    }
    widths ^= ((operandToggles & 1) ? OperandIs4 : 0) | ((addressToggles & 1) ? AddressIs4 : 0);
    return static_cast<std::size_t>(opcode - at) + MeasureWithWidths(opcode, widths);
  }

  // Walks from `start` to the first boundary at or past start + chunkBytes (at
  // most ChunkBytes), measuring the bytes at `measured`: `start` itself, or a
  // copy of its bytes with zeros past them. Long runs of prefixes are scanned
  // at `start`.
  static const std::uint8_t* WalkChunk(const std::uint8_t* start, const std::uint8_t* measured,
                                       std::size_t chunkBytes, const std::uint8_t* readEnd, Widths widths,
                                       const Tables& t) {
    std::uint8_t single[ChunkBytes];
    std::uint8_t jump[ChunkBytes];
    Chase chase{jump, chunkBytes};
    Path::template MeasureChunk<true>(measured, (chunkBytes + BlockBytes - 1) / BlockBytes, widths, t, single,
                                      jump, &chase);

    std::size_t at = chase.at;
    for (;;) {
      const std::size_t step = jump[at];
      if (step == 0) [[unlikely]] {
        at += LongInstruction(start + at, readEnd, widths, t);
        if (at >= chunkBytes) return start + at;
        continue;
      }
      if (at + step >= chunkBytes) break;
      at += step;
    }
    while (at < chunkBytes) {
      const std::size_t step = single[at];
      at += step != 0 ? step : LongInstruction(start + at, readEnd, widths, t);
    }
    return start + at;
  }
};

// ---- The exact tables -----------------------------------------------------------
//
// The vector paths in the exact tables: a Kernel measures the exact length at
// every offset of a chunk, a block at a time, as its instruction set allows
// (walk_exact_avx512.cc, walk_exact_avx2.cc), leaving 0 (and a bit in `asks`,
// a word per block) where the shape is left to ExactLengthOf. Its members:
//   BlockBytes            offsets measured at a time (64 at most)
//   ReadPast              bytes read past a chunk's end when measuring it
//   Tables, LoadTables<Bits>  what the measuring keeps in registers
//   MeasureChunk<Bits, Walking>  `blocks` blocks at `measured` into `lengths`;
//                         Walking: 1 where the instruction is invalid, the
//                         walk's step; else 0
//   MeasureAndChase<Bits> the walk's steps of `blocks` blocks into `lengths`,
//                         into `jumps` each offset's exit: a jump over one or
//                         more instructions, or to the first offset on the way
//                         that asks (0 where the offset itself asks); and the
//                         chase through them with ExactChase's StepBefore,
//                         which lands no further than the first boundary at or
//                         past the end of the chunk's whole blocks (`whole`)
// The AVX-512 kernel's exits go past the end of their own block, and it takes
// the chase's steps while it measures the blocks after them, so that the
// chase's chain of loads overlaps the measuring; the AVX2 kernel's go past
// the end of the next block, and it chases once the chunk is measured
// (walk_exact_avx2.cc says why). Either way the walk's last steps up to the
// chunk's end are single, and the offsets it lands on that ask are read
// alone. The lengths at every offset are measured a chunk at a time, and every
// offset that asks is read alone: quickly where 15 bytes follow it, bounded
// near the end.

namespace {

// The chase of the exact walk through a chunk, taken by a kernel's
// MeasureAndChase block by block.
template <int Bits>
struct ExactChase {
  const std::uint8_t* code;   // the chunk's bytes, where an offset that asks is read
  const std::uint8_t* jumps;  // the exits, filled so far
  std::size_t whole;          // the end of the chunk's blocks that end at or before its end
  std::size_t at = 0;

  // Follows the exits while `at` lies before `ready` (the end of the exits
  // filled so far) and before `whole`, reading alone the offsets that ask.
  void StepBefore(std::size_t ready) {
    const std::size_t bound = ready < whole ? ready : whole;
    while (at < bound) {
      const std::size_t jump = jumps[at];
      if (jump == 0) [[unlikely]] {
        const unsigned length = ExactLengthOf<Bits>(code + at);
        at += length != 0 ? length : 1;
        continue;
      }
      at += jump;
    }
  }
};

}  // namespace

template <class Kernel>
class ExactVectorPath {
 public:
  using Tables = typename Kernel::Tables;
  static constexpr std::size_t BlockBytes = Kernel::BlockBytes;
  static constexpr std::size_t ReadPast = Kernel::ReadPast;
  static constexpr std::size_t ChunkBytes = 4096;
  static_assert(ChunkBytes % BlockBytes == 0 && BlockBytes <= 64);

  static const std::uint8_t* Walk(const std::uint8_t* cursor, const std::uint8_t* limit, int bits) {
    return bits == 64   ? WalkIn<64>(cursor, limit)
           : bits == 32 ? WalkIn<32>(cursor, limit)
                        : WalkIn<16>(cursor, limit);
  }

  static void Lengths(const std::uint8_t* code, std::size_t count, int bits, std::uint8_t* lengths) {
    if (bits == 64) {
      LengthsIn<64>(code, count, lengths);
    } else if (bits == 32) {
      LengthsIn<32>(code, count, lengths);
    } else {
      LengthsIn<16>(code, count, lengths);
    }
  }

 private:
  template <int Bits>
  static const std::uint8_t* WalkIn(const std::uint8_t* cursor, const std::uint8_t* limit) {
    if (limit - cursor < static_cast<std::ptrdiff_t>(2 * BlockBytes))
      return WalkExactInLanes(cursor, limit, Bits);
    const Tables t = Kernel::template LoadTables<Bits>();
    alignas(64) std::uint8_t lengths[ChunkBytes];
    alignas(64) std::uint8_t jumps[ChunkBytes];
    while (cursor < limit) {
      const std::size_t left = static_cast<std::size_t>(limit - cursor);
      const std::size_t end = std::min(ChunkBytes, left);
      // The chase through the exits, then single steps up to the end.
      std::size_t at = 0;
      auto measure = [&](const std::uint8_t* measured, std::size_t blocks) {
        ExactChase<Bits> chase{cursor, jumps, end / BlockBytes * BlockBytes};
        Kernel::template MeasureAndChase<Bits>(measured, blocks, t, lengths, jumps, chase);
        at = chase.at;
      };
      if (left + SlackBytes >= ChunkBytes + ReadPast) {
        measure(cursor, ChunkBytes / BlockBytes);
      } else {
        // The last chunk, from a copy with zeros past what may be read.
        alignas(64) std::uint8_t copy[ChunkBytes + ReadPast + SlackBytes];
        const std::size_t readable = left + SlackBytes;
        std::memcpy(copy, cursor, readable);
        std::memset(copy + readable, 0, sizeof copy - readable);
        measure(copy, std::min((left + BlockBytes - 1) / BlockBytes, ChunkBytes / BlockBytes));
      }
      while (at < end) {
        const std::size_t length = lengths[at];
        if (length != 0) [[likely]] {
          at += length;
        } else {
          // The offset asks: read alone.
          const unsigned asked = ExactLengthOf<Bits>(cursor + at);
          at += asked != 0 ? asked : 1;
        }
      }
      cursor += at;
    }
    return cursor;
  }

  template <int Bits>
  static void LengthsIn(const std::uint8_t* code, std::size_t count, std::uint8_t* lengths) {
    if (count < 2 * BlockBytes) return ExactLengthsInLanes(code, count, Bits, lengths);
    const Tables t = Kernel::template LoadTables<Bits>();
    std::uint64_t asks[ChunkBytes / BlockBytes];
    auto resolve = [&](std::size_t from, std::size_t blocks) {
      for (std::size_t b = 0; b < blocks; ++b) {
        for (std::uint64_t bits = asks[b]; bits != 0; bits &= bits - 1) {
          const std::size_t at = from + b * BlockBytes + static_cast<std::size_t>(std::countr_zero(bits));
          if (at >= count) break;
          lengths[at] =
              static_cast<std::uint8_t>(at + 15 <= count ? ExactLengthOf<Bits>(code + at)
                                                         : BoundedExactLength(code + at, count - at, Bits));
        }
      }
    };
    std::size_t at = 0;
    for (; at + ChunkBytes + ReadPast <= count; at += ChunkBytes) {
      Kernel::template MeasureChunk<Bits, false>(code + at, ChunkBytes / BlockBytes, t, lengths + at, asks);
      resolve(at, ChunkBytes / BlockBytes);
    }
    // The rest from a copy padded with zeros: a length that runs past `count` becomes 0.
    while (at < count) {
      const std::size_t left = count - at;
      const std::size_t blocks = std::min((left + BlockBytes - 1) / BlockBytes, ChunkBytes / BlockBytes);
      alignas(64) std::uint8_t copy[ChunkBytes + ReadPast];
      alignas(64) std::uint8_t measured[ChunkBytes];
      const std::size_t taken = std::min(left, sizeof copy);
      std::memcpy(copy, code + at, taken);
      std::memset(copy + taken, 0, sizeof copy - taken);
      Kernel::template MeasureChunk<Bits, false>(copy, blocks, t, measured, asks);
      const std::size_t bytes = std::min(left, blocks * BlockBytes);
      std::memcpy(lengths + at, measured, bytes);
      for (std::size_t i = at + bytes > 15 ? std::max(at, at + bytes - 15) : at; i < at + bytes; ++i) {
        if (lengths[i] > count - i) lengths[i] = 0;
      }
      resolve(at, blocks);
      at += bytes;
    }
  }
};

}  // namespace opwalk::internal

#endif  // OPWALK_WALKER_WALK_VECTOR_H
