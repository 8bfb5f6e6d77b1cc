// The walk's paths: the portable one, and those that use the processor's
// vector instructions where it has them. Every path walks to the same
// boundaries and measures the same lengths; they differ only in speed.
//
// The paths this build has stand in one list, fastest first (walk_paths.cc),
// each stating the processor features it needs (processor.h). Walk,
// WalkInstructions, LengthsAtEveryOffset and the starts take the first whose
// features this processor and its system have, chosen once; the ...Along
// entry points below let tests, the fuzzer and the benchmark take each path on
// purpose. Internal to the walker: not installed.
//
// A new path is a source file of its own, built for its instruction set
// (walker/CMakeLists.txt), whose walk and lengths are declared at the end of
// this file, and one entry in the list in walk_paths.cc that names the
// features it is built for. A vector path supplies its measuring to
// walk_vector.h, which walks the chunks and lists the lengths the same way for
// all of them.
#ifndef OPWALK_WALKER_WALK_PATHS_H
#define OPWALK_WALKER_WALK_PATHS_H

#include <cstddef>
#include <cstdint>
#include <span>

#include "opwalk/walker.h"
#include "processor.h"
#include "walk_tables.h"

namespace opwalk::internal {

// Walks from `cursor` to the first instruction boundary at or past `limit`, with
// the contract of WalkInstructions (the bytes up to limit + SlackBytes may be
// read). A path is given the widths of a mode, DefaultWidths(4) or
// DefaultWidths(2), here and below.
using PathWalk = const std::uint8_t* (*)(const std::uint8_t* cursor, const std::uint8_t* limit,
                                         Widths widths);

// Writes lengths[i] for every i below `count`, as LengthsAtEveryOffset does.
using PathLengths = void (*)(const std::uint8_t* code, std::size_t count, Widths widths,
                             std::uint8_t* lengths);

// The same in the exact tables of `bits`-bit code (16, 32 or 64).
using ExactPathWalk = const std::uint8_t* (*)(const std::uint8_t* cursor, const std::uint8_t* limit,
                                              int bits);
using ExactPathLengths = void (*)(const std::uint8_t* code, std::size_t count, int bits,
                                  std::uint8_t* lengths);

// The parts at every offset (every_offset_parts.cc) take the offsets in blocks
// of PartsBlock. For a block from `code`, a PartsIndex writes each offset's
// indexes in its mode's tables: that of its form (`formAt`) and the kind of
// its addressing (`kindAt`). `rex`: 64-bit code, with REX bytes; `narrow`:
// 16-bit addressing. Reads 69 bytes from `code`.
inline constexpr std::size_t PartsBlock = 64;
using PartsIndex = void (*)(const std::uint8_t* code, bool rex, bool narrow, std::uint32_t* formAt,
                            std::uint8_t* kindAt);

// The longest of the steps starts[j] - starts[j - 1], for j from 1 to n - 1
// (0 when n < 2), in starts that ascend as InstructionStarts hands them on:
// the longest instruction of such a block, as the corpus walk counts it.
using PathLongestStep = std::uint64_t (*)(const std::uint64_t* starts, std::size_t n);

struct WalkPath {
  const char* name;   // "avx512vbmi", "avx2", "portable"
  FeatureMask needs;  // the features the path's code is built for; 0: it runs everywhere
  PathWalk walk;
  PathLengths lengths;
  // The path's own ways in the exact tables; nullptr: it takes the portable
  // path's (WalkExactPortably, ExactLengthsPortably).
  ExactPathWalk exactWalk = nullptr;
  ExactPathLengths exactLengths = nullptr;
  // The path's own indexes of the parts at every offset; nullptr: the
  // portable path's, in every_offset_parts.cc.
  PartsIndex partsIndex = nullptr;
  // The path's own longest step between starts; nullptr: that of the next
  // path in the list that runs here and has one (the portable path has).
  PathLongestStep longestStep = nullptr;

  // This processor and its system have every feature the path needs.
  bool runsHere() const;
};

// The paths this build has, fastest first. The last, the portable path, runs
// everywhere.
std::span<const WalkPath> WalkPaths();

// The first of `paths` whose needs `features` meet; nullptr when none does.
const WalkPath* FirstPathFor(std::span<const WalkPath> paths, FeatureMask features);

// The first path of WalkPaths that runs here, FirstPathFor(WalkPaths(),
// ProcessorFeatures()): the one Walk takes.
const WalkPath& ChosenPath();

// WalkInstructions, Walk and LengthsAtEveryOffset along `path`, with the same
// contracts, in either form. Each refuses a path that does not run here (one
// whose needs this processor lacks) as it
// refuses a width other than 4 or 2 or a value that is no mode:
// WalkInstructionsAlong returns `cursor`, the others false. In the exact
// tables a path without its own ways takes the portable path's.
const std::uint8_t* WalkInstructionsAlong(const WalkPath& path, const std::uint8_t* cursor,
                                          const std::uint8_t* limit, int defaultWidth);
const std::uint8_t* WalkInstructionsAlong(const WalkPath& path, const std::uint8_t* cursor,
                                          const std::uint8_t* limit, Mode mode);
bool WalkAlong(const WalkPath& path, const std::uint8_t* fileBuffer, std::size_t fileLength, int defaultWidth,
               CodeFile& codeFile);
bool WalkAlong(const WalkPath& path, const std::uint8_t* fileBuffer, std::size_t fileLength, Mode mode,
               CodeFile& codeFile);
bool LengthsAtEveryOffsetAlong(const WalkPath& path, const std::uint8_t* code, std::size_t count,
                               int defaultWidth, std::uint8_t* lengths);
bool LengthsAtEveryOffsetAlong(const WalkPath& path, const std::uint8_t* code, std::size_t count, Mode mode,
                               std::uint8_t* lengths);

// InstructionStarts and InstructionStartsInto along `path` (starts.cc), which
// measures the lengths at every offset along it (in the exact tables, along
// its exact lengths, or the portable path's), with the same contracts, in
// either form. Each refuses a path that does not run here as it refuses a bad
// width or a value that is no mode.
bool InstructionStartsAlong(const WalkPath& path, const std::uint8_t* code, std::size_t count,
                            int defaultWidth, StartList& list);
bool InstructionStartsAlong(const WalkPath& path, const std::uint8_t* code, std::size_t count, Mode mode,
                            StartList& list);
std::size_t InstructionStartsIntoAlong(const WalkPath& path, const std::uint8_t* code, std::size_t count,
                                       int defaultWidth, std::size_t from, std::uint64_t* starts,
                                       std::size_t capacity);
std::size_t InstructionStartsIntoAlong(const WalkPath& path, const std::uint8_t* code, std::size_t count,
                                       Mode mode, std::size_t from, std::uint64_t* starts,
                                       std::size_t capacity);

// PartsAtEveryOffset along `path`, with its contract; refuses a path that does
// not run here as it refuses a value that is no mode.
bool PartsAtEveryOffsetAlong(const WalkPath& path, const std::uint8_t* code, std::size_t count, Mode mode,
                             OffsetParts* records);

// The portable path's PartsIndex (every_offset_parts.cc), which the others
// must match.
void PartsIndexPortably(const std::uint8_t* code, bool rex, bool narrow, std::uint32_t* formAt,
                        std::uint8_t* kindAt);

// The longest step between `n` ascending starts, along the first path of
// `paths` whose needs `features` meet and which has a longest step of its own.
PathLongestStep LongestStepFor(std::span<const WalkPath> paths, FeatureMask features);

// The same along the first of WalkPaths that runs here and has one, chosen once.
std::uint64_t LongestStep(const std::uint64_t* starts, std::size_t n);

// The longest length LengthsAtEveryOffset lists; a longer instruction is listed as 0.
inline constexpr std::size_t MaxListedLength = 255;

// ---- The paths' own entry points ---------------------------------------------

// The portable path (walk_portable.cc).
const std::uint8_t* WalkPortably(const std::uint8_t* cursor, const std::uint8_t* limit, Widths widths);
void LengthsPortably(const std::uint8_t* code, std::size_t count, Widths widths, std::uint8_t* lengths);

// The exact tables on the portable path: a walk of one instruction after the
// other, each step ExactStep's (modes.h), and each offset's length measured on
// its own, 0 where the instruction is invalid or runs past `count`.
const std::uint8_t* WalkExactPortably(const std::uint8_t* cursor, const std::uint8_t* limit, int bits);
void ExactLengthsPortably(const std::uint8_t* code, std::size_t count, int bits, std::uint8_t* lengths);

// The exact tables on the portable path with the same lanes as the own
// tables' (walk_exact_portable.cc): the walk in eight lanes, each instruction
// read quickly (walk_exact.h), and the length at every offset.
const std::uint8_t* WalkExactInLanes(const std::uint8_t* cursor, const std::uint8_t* limit, int bits);
void ExactLengthsInLanes(const std::uint8_t* code, std::size_t count, int bits, std::uint8_t* lengths);

// The portable path's longest step between starts (starts.cc), eight steps at
// a time in SSE2 where the build has it.
std::uint64_t LongestStepPortably(const std::uint64_t* starts, std::size_t n);

// The length of the instruction at `code`, starting from `widths` in place of
// the default ones; reads on into the zero slack as MeasureInstruction does.
std::size_t MeasureWithWidths(const std::uint8_t* code, Widths widths);

// What the vector paths' lengths at every offset leave to plain code: each stop
// code (a 0) in [stopsFrom, stopsTo) becomes the length of the long run of
// prefixes that begins there, as LengthsAtEveryOffset lists it, and a length
// among the last VectorLengthBound offsets that runs past `count` becomes 0.
// Every other length the vector paths list is below VectorLengthBound.
inline constexpr std::size_t VectorLengthBound = 32;
void FinishVectorLengths(const std::uint8_t* code, std::size_t count, Widths widths, std::uint8_t* lengths,
                         std::size_t stopsFrom, std::size_t stopsTo);

#if defined(OPWALK_AVX512_PATH)
// The AVX-512 VBMI path (walk_avx512.cc), built for that instruction set.
const std::uint8_t* WalkAvx512Vbmi(const std::uint8_t* cursor, const std::uint8_t* limit, Widths widths);
void LengthsAvx512Vbmi(const std::uint8_t* code, std::size_t count, Widths widths, std::uint8_t* lengths);
// The exact tables on it (walk_exact_avx512.cc).
const std::uint8_t* WalkExactAvx512Vbmi(const std::uint8_t* cursor, const std::uint8_t* limit, int bits);
void ExactLengthsAvx512Vbmi(const std::uint8_t* code, std::size_t count, int bits, std::uint8_t* lengths);
// The parts at every offset's indexes on it (every_offset_parts_avx512.cc).
void PartsIndexAvx512(const std::uint8_t* code, bool rex, bool narrow, std::uint32_t* formAt,
                      std::uint8_t* kindAt);
#endif

#if defined(OPWALK_AVX2_PATH)
// The AVX2 path (walk_avx2.cc), built for AVX2, BMI1, BMI2 and POPCNT.
const std::uint8_t* WalkAvx2(const std::uint8_t* cursor, const std::uint8_t* limit, Widths widths);
void LengthsAvx2(const std::uint8_t* code, std::size_t count, Widths widths, std::uint8_t* lengths);
// The exact tables on it (walk_exact_avx2.cc).
const std::uint8_t* WalkExactAvx2(const std::uint8_t* cursor, const std::uint8_t* limit, int bits);
void ExactLengthsAvx2(const std::uint8_t* code, std::size_t count, int bits, std::uint8_t* lengths);
// The longest step between starts on it (starts_avx2.cc).
std::uint64_t LongestStepAvx2(const std::uint64_t* starts, std::size_t n);
#endif

}  // namespace opwalk::internal

#endif  // OPWALK_WALKER_WALK_PATHS_H
