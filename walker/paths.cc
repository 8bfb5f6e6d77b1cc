// The list of the walk's paths, fastest first, and the choice among them.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "decode.h"
#include "modes.h"
#include "processor.h"
#include "walk_paths.h"

namespace opwalk::internal {
namespace {

// The portable path's test: it needs no feature, so the last entry of Paths runs everywhere and
// the search in ChosenPath always ends on some path.
bool Everywhere() { return true; }

// Prelisted in priority order: the walk takes the first that runs here.
constexpr WalkPath Paths[] = {
#if defined(OPWALK_AVX512_PATH)
    {"avx512vbmi", &RunsAvx512Vbmi, &WalkAvx512Vbmi, &LengthsAvx512Vbmi, &WalkExactAvx512Vbmi,
     &ExactLengthsAvx512Vbmi},
#endif
#if defined(OPWALK_AVX2_PATH)
    {"avx2", &RunsAvx2, &WalkAvx2, &LengthsAvx2, &WalkExactAvx2, &ExactLengthsAvx2},
#endif
    {"portable", &Everywhere, &WalkPortably, &LengthsPortably, &WalkExactInLanes, &ExactLengthsInLanes},
};

// The walk hands its bytes to the CodeFile in spans of about this size.
constexpr std::size_t SpanBytes = std::size_t{256} << 10;

// Every entry point below checks this first: the mode must be one of the five, and the path's
// features must be present on this processor.
bool Takes(const WalkPath& path, Mode mode) { return ValidMode(mode) && path.runsHere(); }

// A path without an exact walk of its own takes the portable exact walk; ExactLengthsOf falls back
// the same way.
ExactPathWalk ExactWalkOf(const WalkPath& path) {
  return path.exactWalk ? path.exactWalk : &WalkExactPortably;
}
ExactPathLengths ExactLengthsOf(const WalkPath& path) {
  return path.exactLengths ? path.exactLengths : &ExactLengthsPortably;
}

}  // namespace

std::span<const WalkPath> WalkPaths() { return Paths; }

// Found once, on the first call, and kept for the process.
const WalkPath& ChosenPath() {
  static const WalkPath& chosen =
      *std::find_if(std::begin(Paths), std::end(Paths), [](const WalkPath& path) { return path.runsHere(); });
  return chosen;
}

const std::uint8_t* WalkInstructionsAlong(const WalkPath& path, const std::uint8_t* cursor,
                                          const std::uint8_t* limit, Mode mode) {
  // A refused mode or path walks nothing: the cursor comes back unchanged.
  if (!Takes(path, mode)) return cursor;
  // A nonzero width means the own tables with that default width; otherwise the mode is exact,
  // with 16, 32 or 64 bits.
  if (const int width = OwnWidth(mode)) return path.walk(cursor, limit, DefaultWidths(width));
  return ExactWalkOf(path)(cursor, limit, ExactBits(mode));
}

bool WalkAlong(const WalkPath& path, const std::uint8_t* fileBuffer, std::size_t fileLength, Mode mode,
               CodeFile& codeFile) {
  if (!Takes(path, mode)) return false;
  const std::uint8_t* const end = fileBuffer + fileLength;
  // The SlackBytes past the file's end must all be zero, since the walk completes the last
  // instruction from them; any other slack refuses the walk.
  if (std::any_of(end, end + SlackBytes, [](std::uint8_t slack) { return slack != 0; })) return false;

  const std::uint8_t* cursor = fileBuffer;
  while (cursor < end) {
    const std::uint8_t* const limit = cursor + std::min(SpanBytes, std::size_t(end - cursor));
    // The next span begins where this walk stopped, so the spans are written back to back with no
    // byte skipped or repeated.
    const std::uint8_t* const next = WalkInstructionsAlong(path, cursor, limit, mode);
    // A refused write ends the walk with false.
    if (!codeFile.Write(cursor, std::size_t(next - cursor))) return false;
    cursor = next;
  }
  return true;
}

bool LengthsAtEveryOffsetAlong(const WalkPath& path, const std::uint8_t* code, std::size_t count, Mode mode,
                               std::uint8_t* lengths) {
  // When refused, `lengths` is left as it was.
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
  // OwnMode gives no valid mode for a width other than 2 or 4, so Takes refuses it and the cursor
  // is returned as it came.
  return WalkInstructionsAlong(path, cursor, limit, OwnMode(defaultWidth));
}

bool WalkAlong(const WalkPath& path, const std::uint8_t* fileBuffer, std::size_t fileLength, int defaultWidth,
               CodeFile& codeFile) {
  // Any width other than 2 or 4 returns false, as an invalid mode does.
  return WalkAlong(path, fileBuffer, fileLength, OwnMode(defaultWidth), codeFile);
}

bool LengthsAtEveryOffsetAlong(const WalkPath& path, const std::uint8_t* code, std::size_t count,
                               int defaultWidth, std::uint8_t* lengths) {
  return LengthsAtEveryOffsetAlong(path, code, count, OwnMode(defaultWidth), lengths);
}

}  // namespace opwalk::internal
