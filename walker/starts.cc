// Every instruction start of a buffer that has no slack behind it, as the walk
// splits it (InstructionStarts and InstructionStartsInto).
//
// The code is taken a chunk at a time: its lengths at every offset come from
// the path's LengthsAtEveryOffset, and the starts from a chase along them from
// the chunk's first byte, a boundary. One chase waits on a chain of loads, so
// each range of the chunk is cut into lanes chased side by side, each from its
// own first byte; boundaries resynchronise within a few instructions wherever
// a chase begins, so the true chase only has to meet a lane's chain to take
// the rest of the lane from it.
//
// A length listed as 0 is an instruction of more than 255 bytes (a long run of
// prefixes) or one that runs past the chunk. The chase measures it there, from
// the buffer, and goes on after it in the same chunk: a run of prefixes is read
// once by the true chase, and at most once more by the lane it begins in, which
// reads no further than a little past its own end before it gives up. Only the
// last instruction, when it runs past the buffer's end, is completed from zero
// bytes, and only its bytes from the opcode on are copied.
//
// The exact tables' modes chase the same way along the path's exact lengths.
// There a 0 is an invalid instruction, which the walk steps over as one byte,
// or one that runs past the chunk: no instruction is longer than 15 bytes, so
// the chase decodes it again from the buffer, at a cost bounded per byte
// whatever the bytes, and completes only the last one from zero bytes. Where
// a path has no exact lengths of its own, and takes those that decode every
// offset one at a time, the chase decodes only the starts instead, as the
// exact walk does; and so it does in a chunk after one of long instructions
// (runs of prefixes), whose few starts cost less to decode than every offset
// costs to measure.
//
// And the portable form of the longest step between starts (LongestStep,
// walk_paths.h), which the corpus walk counts; the AVX2 path's is
// starts_avx2.cc's.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "decode.h"
#include "exact_decode.h"
#include "modes.h"
#include "walk_paths.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace opwalk::internal {
namespace {

constexpr std::size_t ChunkBytes = std::size_t{16} << 10;  // lengths measured at a time
// The bytes after a chunk measured with it where the code goes on: a vector
// path then measures the whole chunk in place, and only these from a copy.
constexpr std::size_t ChunkMargin = 256;
// In the exact tables, where no instruction is longer than 15 bytes, the
// margin that lists every instruction of the chunk that ends before the code
// does: a small room then measures little more than it chases.
constexpr std::size_t ExactChunkMargin = 15;
// In the exact tables, a chunk whose instructions are this long on average
// has the next chunk's starts decoded rather than its lengths measured.
constexpr std::size_t LongInstructionBytes = 8;
constexpr std::size_t RangeBytes = ChunkBytes;  // chased at a time, at most
constexpr std::size_t BlockStarts = 4096;       // handed to a StartList at a time
constexpr std::size_t Lanes = 4;
constexpr std::size_t LaneMinimum = 256;  // bytes; a shorter range is chased in one lane
constexpr std::size_t LaneCapacity = RangeBytes / Lanes + Lanes;  // starts a lane can hold

// How far past its end a lane reads to measure a long instruction before it
// leaves it to the true chase.
constexpr std::size_t LaneReach = 256;

using ChunkOffset = std::uint16_t;  // an offset inside a chunk
static_assert(ChunkBytes - 1 <= UINT16_MAX);

// The run of prefixes at `code`, within `available` bytes: returns its bytes
// and XORs the widths it toggles into `toggles`. Eight bytes a step, where a
// decoding takes one: a long run is read at a few operations a byte.
std::size_t RunOfPrefixes(const std::uint8_t* code, std::size_t available, Widths& toggles) {
  std::size_t at = 0;
  OpcodeShape toggled = 0;
  for (; at + 8 <= available; at += 8) {
    OpcodeShape all = Prefix, each = 0;
    for (std::size_t k = 0; k < 8; ++k) {
      const OpcodeShape shape = PrimaryShapes[0][code[at + k]];
      all &= shape;
      each ^= shape;
    }
    if (!(all & Prefix)) break;
    toggled ^= each;
  }
  for (; at < available && (PrimaryShapes[0][code[at]] & Prefix); ++at) toggled ^= PrimaryShapes[0][code[at]];
  toggles ^= (toggled >> ToggleShift) & (OperandIs4 | AddressIs4);
  return at;
}

// The length of the instruction at `code`, of which `available` bytes may be
// read; 0 when it needs more. With `completed`, the `available` bytes are all
// the buffer holds, and the instruction is completed from zero bytes as the
// walk completes the last one from the slack: only its bytes from the opcode
// on are copied.
std::size_t LengthOfLong(const std::uint8_t* code, std::size_t available, Widths widths, bool completed) {
  const std::size_t prefixes = RunOfPrefixes(code, available, widths);
  if (const std::size_t rest = Decode<Reading::Bounded>(code + prefixes, available - prefixes, widths)) {
    return prefixes + rest;
  }
  if (!completed) return 0;
  // What follows the prefixes is shorter than the longest opcode and fields
  // (12 bytes), or the instruction would end before `available`.
  std::uint8_t tail[16 + SlackBytes] = {};
  std::memcpy(tail, code + prefixes, std::min(available - prefixes, std::size_t{16}));
  return prefixes + Decode<Reading::Unbounded>(tail, 0, widths);
}

// The exact walk's step at `code`, of which `available` bytes may be read, in
// the exact tables of `bits`-bit code: the instruction's length, or 1 over an
// invalid byte. An instruction that runs past the `available` bytes, all the
// buffer holds, is completed from zero bytes as the walk completes the last
// one from the slack.
std::size_t ExactStepOfLong(const std::uint8_t* code, std::size_t available, int bits) {
  const ExactInstruction found = DecodeExact(code, available, bits);
  if (found.status == DecodeStatus::Complete) return found.length;
  if (found.status == DecodeStatus::Invalid) return 1;
  // An instruction is invalid past its 15th byte: 16 bytes and the zeros
  // decide it as the slack would.
  std::uint8_t tail[16 + SlackBytes] = {};
  std::memcpy(tail, code, std::min(available, std::size_t{16}));
  return ExactStep(tail, sizeof tail, bits);
}

// How a chunk's lengths are measured: along the own tables, with the widths
// of a mode, or along the exact tables of `bits`-bit code.
struct Measuring {
  Widths widths;
  int bits;  // 16, 32 or 64: the exact tables; 0: the own tables
};

// One chunk of the buffer and its lengths.
struct Chunk {
  const std::uint8_t* code;  // the buffer
  std::size_t count;         // its bytes
  Widths widths;
  int bits;          // the exact tables of `bits`-bit code; 0: the own tables
  std::size_t base;  // the chunk's first byte, from the buffer's
  std::size_t size;  // its bytes
  std::uint8_t lengths[ChunkBytes + ChunkMargin];

  // The length of the instruction at `at` (from the chunk's first byte), a
  // true start.
  std::size_t TrueLength(std::size_t at) const {
    const std::size_t listed = lengths[at];
    if (listed != 0) [[likely]]
      return listed;
    return LongLength(at, SIZE_MAX);
  }

  // The length of the instruction at `at`, whose length is not listed; 0 when
  // it ends more than `reach` bytes on. Measured apart from the chase, so
  // that the chase's loops stay small. In the exact tables the walk's step,
  // never 0: an instruction ends within 15 bytes, which every reach exceeds.
  [[gnu::noinline]] std::size_t LongLength(std::size_t at, std::size_t reach) const {
    const std::size_t available = count - base - at;
    if (bits != 0) return ExactStepOfLong(code + base + at, available, bits);
    return LengthOfLong(code + base + at, std::min(reach, available), widths, reach >= available);
  }
};

// Chases lengths[from, to) of the chunk from `from`, a true start, writing the
// buffer offset of each start to `out`, which has room for to - from. Returns
// where the chase stands: the first start at or past `to`, which may lie past
// the chunk. The starts are written through a pointer of its own, `written`,
// which no write through it can change, and a long instruction is measured
// out of line: the lanes' loop stays small enough for the compiler to keep
// their places in registers.
std::size_t ChaseRange(const Chunk& chunk, std::size_t from, std::size_t to, std::uint64_t*& out) {
  const std::uint8_t* const lengths = chunk.lengths;
  const std::uint64_t base = chunk.base;
  std::uint64_t* written = out;
  auto chaseSerially = [&](std::size_t at, std::size_t end) {
    while (at < end) {
      *written++ = base + at;
      at += chunk.TrueLength(at);
    }
    return at;
  };
  if (to - from < Lanes * LaneMinimum) {
    const std::size_t stop = chaseSerially(from, to);
    out = written;
    return stop;
  }

  const std::size_t laneBytes = (to - from) / Lanes;
  std::size_t at[Lanes], end[Lanes], count[Lanes] = {};
  constexpr std::size_t Walking = SIZE_MAX;
  std::size_t gaveUpAt[Lanes];  // where a lane left a long instruction to the true chase
  ChunkOffset chains[Lanes][LaneCapacity];
  for (std::size_t lane = 0; lane < Lanes; ++lane) {
    at[lane] = from + lane * laneBytes;
    end[lane] = lane + 1 < Lanes ? at[lane] + laneBytes : to;
    gaveUpAt[lane] = Walking;
  }
  // Each lane keeps its chain as offsets in the chunk, two bytes a start, so
  // that all four are stored alike. Lane 0 begins at a true start: its chain
  // goes out as it is, and it measures a long instruction wherever it ends.
  // The later lanes are kept until the true chase meets them, and each
  // measures a long instruction only when it ends a little past the lane.
  auto step = [&](std::size_t lane) {
    std::size_t length = lengths[at[lane]];
    if (length == 0) [[unlikely]] {
      length = chunk.LongLength(at[lane], lane == 0 ? SIZE_MAX : end[lane] - at[lane] + LaneReach);
      if (length == 0) {
        gaveUpAt[lane] = at[lane];
        at[lane] = end[lane];
        return;
      }
    }
    chains[lane][count[lane]++] = static_cast<ChunkOffset>(at[lane]);
    at[lane] += length;
  };
  // All lanes step together for as long as none is done; then each finishes
  // alone. Most instructions are 1 to ShortLength bytes long: so the lanes
  // step in rounds, as many as none of them can reach its end in, with their
  // places in registers and one test of their lengths a round; a round with
  // another length (0, or a longer instruction) is taken a lane at a time.
  static_assert(Lanes == 4, "the rounds below name the four lanes");
  constexpr std::size_t ShortLength = 15;
  for (;;) {
    bool all = true;
    std::size_t rounds = SIZE_MAX;
    for (std::size_t lane = 0; lane < Lanes; ++lane) {
      all &= at[lane] < end[lane];
      rounds = std::min(rounds, (end[lane] - at[lane]) / ShortLength);
    }
    if (!all) break;
    std::size_t at0 = at[0], at1 = at[1], at2 = at[2], at3 = at[3];
    ChunkOffset *const out0 = chains[0] + count[0], *const out1 = chains[1] + count[1],
                       *const out2 = chains[2] + count[2], *const out3 = chains[3] + count[3];
    std::size_t round = 0;
    for (; round < rounds; ++round) {
      const std::size_t length0 = lengths[at0], length1 = lengths[at1], length2 = lengths[at2],
                        length3 = lengths[at3];
      if (((length0 - 1) | (length1 - 1) | (length2 - 1) | (length3 - 1)) >= ShortLength) break;
      out0[round] = static_cast<ChunkOffset>(at0);
      out1[round] = static_cast<ChunkOffset>(at1);
      out2[round] = static_cast<ChunkOffset>(at2);
      out3[round] = static_cast<ChunkOffset>(at3);
      at0 += length0;
      at1 += length1;
      at2 += length2;
      at3 += length3;
    }
    at[0] = at0;
    at[1] = at1;
    at[2] = at2;
    at[3] = at3;
    for (std::size_t lane = 0; lane < Lanes; ++lane) count[lane] += round;
    // A round the lanes could not take together, or one where a lane is
    // near its end: each lane is short of it.
    if (round < rounds || rounds == 0) {
      for (std::size_t lane = 0; lane < Lanes; ++lane) step(lane);
    }
  }
  for (std::size_t lane = 0; lane < Lanes; ++lane) {
    while (at[lane] < end[lane]) step(lane);
  }
  for (std::size_t i = 0; i < count[0]; ++i) *written++ = base + chains[0][i];

  // The true chase enters each later lane where it stands and steps until it
  // meets the lane's chain, from where the lane's starts are true.
  std::size_t truth = at[0];
  for (std::size_t lane = 1; lane < Lanes; ++lane) {
    const ChunkOffset* const chain = chains[lane];
    std::size_t next = 0;
    bool met = false;
    while (truth < end[lane]) {
      while (next < count[lane] && chain[next] < truth) ++next;
      if (next == count[lane]) break;
      if (chain[next] == truth) {
        met = true;
        break;
      }
      *written++ = base + truth;
      truth += chunk.TrueLength(truth);
    }
    if (met) {
      for (std::size_t i = next; i < count[lane]; ++i) *written++ = base + chain[i];
      truth = gaveUpAt[lane] == Walking ? at[lane] : gaveUpAt[lane];
    }
    truth = chaseSerially(truth, end[lane]);
  }
  out = written;
  return truth;
}

// Chases the exact tables' starts from `from`, a true start, to `to` as
// ChaseRange does, decoding each start in place of reading a listed length.
std::size_t DecodeRange(const Chunk& chunk, std::size_t from, std::size_t to, std::uint64_t*& out) {
  const std::uint8_t* const code = chunk.code + chunk.base;
  const std::size_t available = chunk.count - chunk.base;
  std::uint64_t* written = out;
  std::size_t at = from;
  while (at < to) {
    *written++ = chunk.base + at;
    at += ExactStepOfLong(code + at, available - at, chunk.bits);
  }
  out = written;
  return at;
}

// Where a range's starts go: room for `entries` of them, the last of which
// takes where the last start's instruction ends.
struct Room {
  std::uint64_t* out;
  std::size_t entries;
};

// Chases every start from `from` on, a range at a time: asks `getRoom()` for
// a place for the range's starts (at least 2 entries; fewer to stop), and
// hands `deliver(end)` the end of what it wrote there, where the end of the
// last start's instruction lies. A room that is not `Renewed` for each range
// (the caller's array) bounds the chunk too, so that a small one costs no
// more than it holds. Returns false when `deliver` refused a block.
template <bool Renewed, class GetRoom, class Deliver>
bool ChaseFrom(const WalkPath& path, const std::uint8_t* code, std::size_t count, Measuring measuring,
               std::size_t from, GetRoom getRoom, Deliver deliver) {
  // A path without exact lengths of its own would take the portable path's
  // plain ones, which decode every offset one at a time: its starts are
  // decoded, a fraction of that work. Every path's own lengths, the portable lanes' too, are
  // cheaper to chase where instructions are short, as in compiled code; where
  // they are long (runs of prefixes), the few starts cost less decoded than
  // every offset measured. So each chunk after the first is measured or
  // decoded as the one before it held short or long instructions.
  const bool decodeAlways = measuring.bits != 0 && path.exactLengths == nullptr;
  bool decodeStarts = decodeAlways;
  std::size_t chunkStarts = 0;  // the starts chased in the chunk so far
  Chunk chunk;
  chunk.code = code;
  chunk.count = count;
  chunk.widths = measuring.widths;
  chunk.bits = measuring.bits;
  chunk.base = from;
  chunk.size = 0;
  std::size_t chased = 0;  // from the chunk's first byte
  for (;;) {
    const Room room = getRoom();
    if (room.entries < 2) return true;
    if (chased >= chunk.size) {
      decodeStarts = decodeAlways || (measuring.bits != 0 && chunk.size != 0 &&
                                      chunkStarts * LongInstructionBytes < chunk.size);
      chunkStarts = 0;
      chunk.base += chased;
      if (chunk.base >= count) return true;
      chunk.size = std::min(ChunkBytes, count - chunk.base);
      if (!Renewed) chunk.size = std::min(chunk.size, room.entries - 1);
      const std::size_t margin =
          std::min(measuring.bits != 0 ? ExactChunkMargin : ChunkMargin, count - chunk.base - chunk.size);
      if (decodeStarts) {
        // No lengths listed: the chase decodes each start.
      } else if (measuring.bits != 0) {
        path.exactLengths(code + chunk.base, chunk.size + margin, measuring.bits, chunk.lengths);
      } else {
        path.lengths(code + chunk.base, chunk.size + margin, measuring.widths, chunk.lengths);
      }
      chased = 0;
    }
    // A range holds no more starts than bytes.
    const std::size_t to = chased + std::min({chunk.size - chased, RangeBytes, room.entries - 1});
    std::uint64_t* out = room.out;
    chased = decodeStarts ? DecodeRange(chunk, chased, to, out) : ChaseRange(chunk, chased, to, out);
    chunkStarts += static_cast<std::size_t>(out - room.out);
    *out = chunk.base + chased;
    if (!deliver(out)) return false;
  }
}

// The measuring of a mode; false for a value that is no mode.
bool MeasuringOf(Mode mode, Measuring& measuring) {
  if (const int width = OwnWidth(mode)) {
    measuring = {DefaultWidths(width), 0};
    return true;
  }
  measuring = {0, ExactBits(mode)};
  return measuring.bits != 0;
}

}  // namespace

bool InstructionStartsAlong(const WalkPath& path, const std::uint8_t* code, std::size_t count, Mode mode,
                            StartList& list) {
  Measuring measuring;
  if (!MeasuringOf(mode, measuring) || !path.runsHere()) return false;
  std::uint64_t block[BlockStarts + 1];
  return ChaseFrom<true>(
      path, code, count, measuring, 0,
      [&] {
        return Room{block, std::size(block)};
      },
      [&](const std::uint64_t* end) { return list.Take(block, static_cast<std::size_t>(end - block)); });
}

std::size_t InstructionStartsIntoAlong(const WalkPath& path, const std::uint8_t* code, std::size_t count,
                                       Mode mode, std::size_t from, std::uint64_t* starts,
                                       std::size_t capacity) {
  Measuring measuring;
  if (!MeasuringOf(mode, measuring) || !path.runsHere() || from >= count || capacity < 2) return 0;
  // Each range's end is the next range's first start: the next range writes
  // over it.
  std::uint64_t* next = starts;
  ChaseFrom<false>(
      path, code, count, measuring, from,
      [&] {
        return Room{next, capacity - static_cast<std::size_t>(next - starts)};
      },
      [&](std::uint64_t* end) {
        next = end;
        return true;
      });
  return static_cast<std::size_t>(next - starts);
}

// The steps are measured from the starts' low 32 bits, eight at a time in
// 16-bit lanes, saturated at 0x7FFF, where the starts span less than 2 GiB:
// the low 32 bits of two starts then differ by the step itself. A step that
// reaches 0x7FFF (a run of prefixes of 32 KiB) has them measured again one at
// a time.
std::uint64_t LongestStepPortably(const std::uint64_t* starts, std::size_t n) {
  std::size_t j = 1;
  std::uint64_t longest = 0;
#if defined(__SSE2__)
  if (n > 8 && starts[n - 1] - starts[0] < (std::uint64_t{1} << 31)) {
    auto low32 = [](const std::uint64_t* four) {
      const __m128 a = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(four)));
      const __m128 b = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(four + 2)));
      return _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    };
    __m128i most = _mm_setzero_si128();
    for (; j + 8 <= n; j += 8) {
      const __m128i low = _mm_sub_epi32(low32(starts + j), low32(starts + j - 1));
      const __m128i high = _mm_sub_epi32(low32(starts + j + 4), low32(starts + j + 3));
      most = _mm_max_epi16(most, _mm_packs_epi32(low, high));
    }
    most = _mm_max_epi16(most, _mm_shuffle_epi32(most, _MM_SHUFFLE(1, 0, 3, 2)));
    most = _mm_max_epi16(most, _mm_shuffle_epi32(most, _MM_SHUFFLE(2, 3, 0, 1)));
    most = _mm_max_epi16(most, _mm_shufflelo_epi16(most, _MM_SHUFFLE(2, 3, 0, 1)));
    longest = static_cast<std::uint16_t>(_mm_cvtsi128_si32(most));
    if (longest >= 0x7FFF) j = 1;
  }
#endif
  for (; j < n; ++j) longest = std::max(longest, starts[j] - starts[j - 1]);
  return longest;
}

// The own tables' forms: a width of 4 or 2 is the mode Own32 or Own16.

bool InstructionStartsAlong(const WalkPath& path, const std::uint8_t* code, std::size_t count,
                            int defaultWidth, StartList& list) {
  return InstructionStartsAlong(path, code, count, OwnMode(defaultWidth), list);
}

std::size_t InstructionStartsIntoAlong(const WalkPath& path, const std::uint8_t* code, std::size_t count,
                                       int defaultWidth, std::size_t from, std::uint64_t* starts,
                                       std::size_t capacity) {
  return InstructionStartsIntoAlong(path, code, count, OwnMode(defaultWidth), from, starts, capacity);
}

}  // namespace opwalk::internal
