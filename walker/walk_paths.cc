// The list of the walk's paths, fastest first, and the choice among them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "decode.h"
#include "modes.h"
#include "processor.h"
#include "walk_paths.h"

namespace opwalk::internal {
namespace {

// The paths this build has, fastest first: the walk takes the first whose
// needs this processor and its system meet. Each entry names the features its
// source file is built for (walker/CMakeLists.txt); the last needs none.
constexpr WalkPath Paths[] = {
#if defined(OPWALK_AVX512_PATH)
    {.name = "avx512vbmi",
     .needs = Feature::Avx512F | Feature::Avx512Bw | Feature::Avx512Vbmi | Feature::Bmi1 | Feature::Popcnt,
     .walk = &WalkAvx512Vbmi,
     .lengths = &LengthsAvx512Vbmi,
     .exactWalk = &WalkExactAvx512Vbmi,
     .exactLengths = &ExactLengthsAvx512Vbmi,
     .partsIndex = &PartsIndexAvx512},
#endif
#if defined(OPWALK_AVX2_PATH)
    {.name = "avx2",
     .needs = Feature::Avx2 | Feature::Bmi1 | Feature::Bmi2 | Feature::Popcnt,
     .walk = &WalkAvx2,
     .lengths = &LengthsAvx2,
     .exactWalk = &WalkExactAvx2,
     .exactLengths = &ExactLengthsAvx2,
     .longestStep = &LongestStepAvx2},
#endif
    {.name = "portable",
     .needs = 0,
     .walk = &WalkPortably,
     .lengths = &LengthsPortably,
     .exactWalk = &WalkExactInLanes,
     .exactLengths = &ExactLengthsInLanes,
     .longestStep = &LongestStepPortably},
};
// FirstPathFor depends on this: the last entry needs no features, so any mask meets it, and
// ChosenPath can dereference its result without a null check.
static_assert(Paths[std::size(Paths) - 1].needs == 0, "the last path runs everywhere");

// The walk hands its bytes to the CodeFile in spans of about this size.
constexpr std::size_t SpanBytes = std::size_t{256} << 10;

// Both checks come first in each entry point, so a test or fuzzer can never run code built for
// features this processor lacks, nor pass a value that is no mode.
bool Takes(const WalkPath& path, Mode mode) { return ValidMode(mode) && path.runsHere(); }

// A path that leaves exactWalk null takes the portable exact walk; the portable entry names its
// own lane walk.
ExactPathWalk ExactWalkOf(const WalkPath& path) {
  return path.exactWalk ? path.exactWalk : &WalkExactPortably;
}
// The same fallback for the exact lengths.
ExactPathLengths ExactLengthsOf(const WalkPath& path) {
  return path.exactLengths ? path.exactLengths : &ExactLengthsPortably;
}

}  // namespace

// Only the entries the OPWALK_*_PATH macros compiled in are listed, so the span's length differs
// between builds.
std::span<const WalkPath> WalkPaths() { return Paths; }

bool WalkPath::runsHere() const { return HasFeatures(ProcessorFeatures(), needs); }

// The list is fastest first, so the first match is the fastest usable path; a mask of 0 meets only
// the portable entry.
const WalkPath* FirstPathFor(std::span<const WalkPath> paths, FeatureMask features) {
  for (const WalkPath& path : paths) {
    if (HasFeatures(features, path.needs)) return &path;
  }
  return nullptr;
}

// A function-local static: the choice is made on the first call, once, and held for the rest of
// the process.
const WalkPath& ChosenPath() {
  static const WalkPath& chosen = *FirstPathFor(Paths, ProcessorFeatures());
  return chosen;
}

// Entries without a longest step of their own are skipped, so on an AVX-512 build the avx512vbmi
// entry passes the choice on to the AVX2 one when that runs here.
PathLongestStep LongestStepFor(std::span<const WalkPath> paths, FeatureMask features) {
  for (const WalkPath& path : paths) {
    if (path.longestStep != nullptr && HasFeatures(features, path.needs)) return path.longestStep;
  }
  return &LongestStepPortably;
}

// Chosen once, apart from ChosenPath, so it may come from a different path than the walk.
std::uint64_t LongestStep(const std::uint64_t* starts, std::size_t n) {
  static const PathLongestStep chosen = LongestStepFor(Paths, ProcessorFeatures());
  return chosen(starts, n);
}

// A nonzero OwnWidth means the own tables with that default width; zero means the exact tables of
// ExactBits(mode). A refusal returns cursor, so the caller sees no progress.
const std::uint8_t* WalkInstructionsAlong(const WalkPath& path, const std::uint8_t* cursor,
                                          const std::uint8_t* limit, Mode mode) {
  if (!Takes(path, mode)) return cursor;
  if (const int width = OwnWidth(mode)) return path.walk(cursor, limit, DefaultWidths(width));
  return ExactWalkOf(path)(cursor, limit, ExactBits(mode));
}

bool WalkAlong(const WalkPath& path, const std::uint8_t* fileBuffer, std::size_t fileLength, Mode mode,
               CodeFile& codeFile) {
  if (!Takes(path, mode)) return false;
  const std::uint8_t* const end = fileBuffer + fileLength;
  // The paths read up to SlackBytes past each limit, so all the slack past the file must be zero;
  // otherwise nothing is written and false comes back.
  if (std::any_of(end, end + SlackBytes, [](std::uint8_t slack) { return slack != 0; })) return false;

  const std::uint8_t* cursor = fileBuffer;
  while (cursor < end) {
    // Each span ends at most SpanBytes (262144) on; since the walk stops at the first boundary at
    // or past limit, the next span starts on a boundary and no instruction is split between
    // writes.
    const std::uint8_t* const limit = cursor + std::min(SpanBytes, std::size_t(end - cursor));
    const std::uint8_t* const next = WalkInstructionsAlong(path, cursor, limit, mode);
    // A failed write ends the walk with false; spans already written stay written.
    if (!codeFile.Write(cursor, std::size_t(next - cursor))) return false;
    cursor = next;
  }
  return true;
}

// `lengths` must hold `count` bytes; the same mode split as the walk picks the own or the exact
// lengths.
bool LengthsAtEveryOffsetAlong(const WalkPath& path, const std::uint8_t* code, std::size_t count, Mode mode,
                               std::uint8_t* lengths) {
  if (!Takes(path, mode)) return false;
  if (const int width = OwnWidth(mode)) {
    path.lengths(code, count, DefaultWidths(width), lengths);
  } else {
    ExactLengthsOf(path)(code, count, ExactBits(mode), lengths);
  }
  return true;
}

// The own tables' forms: a width of 4 or 2 is the mode Own32 or Own16.

const std::uint8_t* WalkInstructionsAlong(const WalkPath& path, const std::uint8_t* cursor,
                                          const std::uint8_t* limit, int defaultWidth) {
  // Each width form only maps the width through OwnMode and leaves every check to the Mode form.
  return WalkInstructionsAlong(path, cursor, limit, OwnMode(defaultWidth));
}

bool WalkAlong(const WalkPath& path, const std::uint8_t* fileBuffer, std::size_t fileLength, int defaultWidth,
               CodeFile& codeFile) {
  return WalkAlong(path, fileBuffer, fileLength, OwnMode(defaultWidth), codeFile);
}

bool LengthsAtEveryOffsetAlong(const WalkPath& path, const std::uint8_t* code, std::size_t count,
                               int defaultWidth, std::uint8_t* lengths) {
  return LengthsAtEveryOffsetAlong(path, code, count, OwnMode(defaultWidth), lengths);
}

}  // namespace opwalk::internal
