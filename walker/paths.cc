// The list of the walk's paths, fastest first, and the choice among them.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "decode.h"
#include "processor.h"
#include "walk_paths.h"

namespace opwalk::internal {
namespace {

bool Everywhere() { return true; }

// Prelisted in priority order: the walk takes the first that runs here.
constexpr WalkPath Paths[] = {
#if defined(OPWALK_AVX512_PATH)
    {"avx512vbmi", &RunsAvx512Vbmi, &WalkAvx512Vbmi, &LengthsAvx512Vbmi},
#endif
#if defined(OPWALK_AVX2_PATH)
    {"avx2", &RunsAvx2, &WalkAvx2, &LengthsAvx2},
#endif
    {"portable", &Everywhere, &WalkPortably, &LengthsPortably},
};

// The walk hands its bytes to the CodeFile in spans of about this size.
constexpr std::size_t SpanBytes = std::size_t{256} << 10;

bool Takes(const WalkPath& path, int defaultWidth) { return ValidWidth(defaultWidth) && path.runsHere(); }

}  // namespace

std::span<const WalkPath> WalkPaths() { return Paths; }

const WalkPath& ChosenPath() {
  static const WalkPath& chosen =
      *std::find_if(std::begin(Paths), std::end(Paths), [](const WalkPath& path) { return path.runsHere(); });
  return chosen;
}

const std::uint8_t* WalkInstructionsAlong(const WalkPath& path, const std::uint8_t* cursor,
                                          const std::uint8_t* limit, int defaultWidth) {
  if (!Takes(path, defaultWidth)) return cursor;
  return path.walk(cursor, limit, DefaultWidths(defaultWidth));
}

bool WalkAlong(const WalkPath& path, const std::uint8_t* fileBuffer, std::size_t fileLength, int defaultWidth,
               CodeFile& codeFile) {
  if (!Takes(path, defaultWidth)) return false;
  const std::uint8_t* const end = fileBuffer + fileLength;
  if (std::any_of(end, end + SlackBytes, [](std::uint8_t slack) { return slack != 0; })) return false;

  const Widths widths = DefaultWidths(defaultWidth);
  const std::uint8_t* cursor = fileBuffer;
  while (cursor < end) {
    const std::uint8_t* const limit = cursor + std::min(SpanBytes, std::size_t(end - cursor));
    const std::uint8_t* const next = path.walk(cursor, limit, widths);
    if (!codeFile.Write(cursor, std::size_t(next - cursor))) return false;
    cursor = next;
  }
  return true;
}

bool LengthsAtEveryOffsetAlong(const WalkPath& path, const std::uint8_t* code, std::size_t count,
                               int defaultWidth, std::uint8_t* lengths) {
  if (!Takes(path, defaultWidth)) return false;
  path.lengths(code, count, DefaultWidths(defaultWidth), lengths);
  return true;
}

}  // namespace opwalk::internal
