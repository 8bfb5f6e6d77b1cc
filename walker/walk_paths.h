// The walk's paths: the portable one, and those that use the processor's
// vector instructions where it has them. Walk and WalkInstructions take the
// fastest path that this build has and this processor runs, chosen once; the
// entry points below let tests, the fuzzer and the benchmark take each path on
// purpose. Internal to the walker: not installed.
#ifndef OPWALK_WALKER_WALK_PATHS_H
#define OPWALK_WALKER_WALK_PATHS_H

#include <cstddef>
#include <cstdint>

#include "opwalk/walker.h"

namespace opwalk::internal {

enum class WalkPath {
  Portable,    // plain C++: eight scalar lanes side by side
  Avx512Vbmi,  // x86-64 with AVX-512 F, BW and VBMI: 64 offsets at a time
};
inline constexpr WalkPath AllWalkPaths[] = {WalkPath::Portable, WalkPath::Avx512Vbmi};

// "portable", "avx512vbmi".
const char* PathName(WalkPath path);

// True when this build has the path and this processor can run it.
bool PathRuns(WalkPath path);

// The path that Walk and WalkInstructions take.
WalkPath ChosenPath();

// WalkInstructions along `path`, which must run here (PathRuns). The same
// contract as WalkInstructions; a defaultWidth other than 4 or 2 walks nothing.
const std::uint8_t* WalkInstructionsAlong(WalkPath path, const std::uint8_t* cursor,
                                          const std::uint8_t* limit, int defaultWidth);

// Walk along `path`, which must run here (PathRuns). The same contract as Walk.
bool WalkAlong(WalkPath path, const std::uint8_t* fileBuffer, std::size_t fileLength, int defaultWidth,
               CodeFile& codeFile);

// ---- Shared between the paths (widths as in walk_tables.h) ------------------

// The portable walk from `cursor` to the first boundary at or past `limit`.
const std::uint8_t* WalkPortably(const std::uint8_t* cursor, const std::uint8_t* limit, unsigned widths);

// The length of the instruction at `code`, starting from `widths` in place of
// the default ones; reads on into the zero slack as MeasureInstruction does.
std::size_t MeasureWithWidths(const std::uint8_t* code, unsigned widths);

#if defined(OPWALK_AVX512_PATH)
// The AVX-512 VBMI walk; defined in walk_avx512.cc, built for that instruction set.
const std::uint8_t* WalkAvx512Vbmi(const std::uint8_t* cursor, const std::uint8_t* limit, unsigned widths);
#endif

}  // namespace opwalk::internal

#endif  // OPWALK_WALKER_WALK_PATHS_H
