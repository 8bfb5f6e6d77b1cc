// An instruction is read in the order of its encoding: prefixes, the opcode
// (one byte, or 0F and a second byte), the ModR/M byte and a SIB byte, then the
// two-byte or address field, then the immediate. The opcode's table word says
// which of these follow; the ModR/M byte adds the displacement it calls for and,
// for F6 and F7 with reg 0 (TEST), the immediate.
//
// The walk does not read the words one bit at a time. At compile time it
// derives from the two opcode tables (walk_tables.h), for each of the four
// combinations of OperandWidth and AddressWidth, the shape of every opcode:
// whether it is a prefix (and which width it toggles), the escape, whether a
// ModR/M byte follows, and how many bytes its own fields take. A third derived
// table gives what each ModR/M byte adds in either addressing form. An
// instruction then costs one lookup per prefix or opcode byte and one per
// ModR/M byte.
//
// No bound is tested inside an instruction: the walk tests the end only between
// instructions, and the zero slack behind the file ends any instruction that
// begins before it (a zero byte is the opcode 00 with a ModR/M byte, and a zero
// ModR/M byte calls for nothing more).
//
// This file holds the portable path and picks the path that Walk takes; the
// vector paths live in files of their own, built for their instruction sets.
#include "opwalk/walker.h"

#include <algorithm>

#include "walk_paths.h"
#include "walk_tables.h"

// The vector path is built only by GCC and clang for x86-64 (walker/CMakeLists.txt),
// so the processor is asked in their terms.
#if defined(OPWALK_AVX512_PATH)
#include <cpuid.h>
#endif

namespace opwalk {
namespace internal {
namespace {

// ---- The decoding shared by every entry point ------------------------------

enum class Reading {
  Bounded,    // reads nothing at or past code + available; 0 when it would need more
  Unbounded,  // reads on into the zero slack behind the file
  Lane,       // as Unbounded, but 0 for an instruction with more than LanePrefixes prefixes
};
constexpr std::size_t LanePrefixes = 64;

// Returns the length of the instruction at `code`, starting from `widths`.
// Unbounded, it even reads the two bytes after the opcode whether or not they
// are ModR/M and SIB bytes, so that no branch waits on them.
template <Reading Mode>
[[gnu::always_inline]] inline std::size_t Decode(const std::uint8_t* code, std::size_t available,
                                                 Widths widths) {
  constexpr bool Bounded = Mode == Reading::Bounded;
  if (Bounded && available == 0) return 0;
  OpcodeShape shape = PrimaryShapes[widths][code[0]];
  std::size_t opcodeEnd = 1;
  if (shape & Special) [[unlikely]] {
    std::size_t at = 0;
    if (shape & Prefix) {
      // A prefix's toggles do not depend on the widths, so a run of prefixes
      // is read with no chain of lookups through them.
      Widths toggles = 0;
      do {
        toggles ^= shape >> ToggleShift;
        ++at;
        if (Bounded && at >= available) return 0;
        if (Mode == Reading::Lane && at > LanePrefixes) return 0;
        shape = PrimaryShapes[0][code[at]];
      } while (shape & Prefix);
      widths ^= toggles;
      shape = PrimaryShapes[widths][code[at]];
    }
    ++at;
    if (shape & Escape) {
      if (Bounded && at >= available) return 0;
      shape = EscapeShapes[widths][code[at]];
      ++at;
    }
    opcodeEnd = at;
  }

  const std::size_t row = shape >> ModRMRowShift;
  std::size_t length = opcodeEnd + (shape & FieldMask);
  std::uint8_t addressing = 0;  // what the ModR/M byte brings; row 0 brings nothing
  if (!Bounded || row != 0) {
    if (Bounded && opcodeEnd >= available) return 0;
    addressing = ModRMShapes[row][code[opcodeEnd]];
  }
  length += addressing & ~SibBaseMatters;
  if (!Bounded || (addressing & SibBaseMatters)) {
    if (Bounded && opcodeEnd + 1 >= available) return 0;
    const bool base5 = (code[opcodeEnd + 1] & 7) == 5;
    length += ((addressing & SibBaseMatters) && base5) ? 4 : 0;
  }
  if (Bounded && length > available) return 0;
  return length;
}

// The walk hands its bytes to the CodeFile in spans of about this size.
constexpr std::size_t SpanBytes = std::size_t{256} << 10;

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
    const std::size_t length = Decode<Reading::Lane>(cursor[lane], 0, widths);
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

// ---- Choosing a path -------------------------------------------------------

using PathWalk = const std::uint8_t* (*)(const std::uint8_t*, const std::uint8_t*, Widths);

bool ProcessorRunsAvx512Vbmi() {
#if defined(OPWALK_AVX512_PATH)
  unsigned leaf1[4] = {}, leaf7[4] = {};  // eax ebx ecx edx
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(1, 0, leaf1[0], leaf1[1], leaf1[2], leaf1[3]);
  __cpuid_count(7, 0, leaf7[0], leaf7[1], leaf7[2], leaf7[3]);
  const bool osSavesState = leaf1[2] & (1u << 27);  // OSXSAVE
  const bool popcnt = leaf1[2] & (1u << 23);
  const bool bmi1 = leaf7[1] & (1u << 3);
  const bool avx512f = leaf7[1] & (1u << 16);
  const bool avx512bw = leaf7[1] & (1u << 30);
  const bool avx512vbmi = leaf7[2] & (1u << 1);
  if (!(osSavesState && popcnt && bmi1 && avx512f && avx512bw && avx512vbmi)) return false;
  // The system must save the vector state: SSE, AVX, the mask registers and
  // both halves of the 512-bit registers.
  unsigned eax = 0, edx = 0;
  __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
  const unsigned long long xcr0 = (static_cast<unsigned long long>(edx) << 32) | eax;
  constexpr unsigned long long ZmmState = 0xE6;
  return (xcr0 & ZmmState) == ZmmState;
#else
  return false;
#endif
}

PathWalk WalkOf(WalkPath path) {
#if defined(OPWALK_AVX512_PATH)
  if (path == WalkPath::Avx512Vbmi) return &WalkAvx512Vbmi;
#endif
  (void)path;
  return &WalkPortably;
}

PathWalk ChosenWalk() {
  static const PathWalk chosen = WalkOf(ChosenPath());
  return chosen;
}

bool ValidWidth(int defaultWidth) { return defaultWidth == 4 || defaultWidth == 2; }

}  // namespace

const std::uint8_t* WalkPortably(const std::uint8_t* cursor, const std::uint8_t* limit, Widths widths) {
  if (limit - cursor < LaneMinimum * Lanes) return WalkSerially(cursor, limit, widths);
  return WalkInLanes(cursor, limit, widths);
}

std::size_t MeasureWithWidths(const std::uint8_t* code, Widths widths) {
  return Decode<Reading::Unbounded>(code, 0, widths);
}

const char* PathName(WalkPath path) {
  return path == WalkPath::Avx512Vbmi ? "avx512vbmi" : "portable";
}

bool PathRuns(WalkPath path) {
  if (path == WalkPath::Portable) return true;
  static const bool avx512Vbmi = ProcessorRunsAvx512Vbmi();
  return path == WalkPath::Avx512Vbmi && avx512Vbmi;
}

WalkPath ChosenPath() { return PathRuns(WalkPath::Avx512Vbmi) ? WalkPath::Avx512Vbmi : WalkPath::Portable; }

const std::uint8_t* WalkInstructionsAlong(WalkPath path, const std::uint8_t* cursor, const std::uint8_t* limit,
                                          int defaultWidth) {
  if (!ValidWidth(defaultWidth)) return cursor;
  return WalkOf(PathRuns(path) ? path : WalkPath::Portable)(cursor, limit, DefaultWidths(defaultWidth));
}

bool WalkAlong(WalkPath path, const std::uint8_t* fileBuffer, std::size_t fileLength, int defaultWidth,
               CodeFile& codeFile) {
  if (!ValidWidth(defaultWidth)) return false;
  const std::uint8_t* const end = fileBuffer + fileLength;
  if (std::any_of(end, end + SlackBytes, [](std::uint8_t slack) { return slack != 0; })) {
    return false;
  }

  const PathWalk walk = WalkOf(PathRuns(path) ? path : WalkPath::Portable);
  const Widths widths = DefaultWidths(defaultWidth);
  const std::uint8_t* cursor = fileBuffer;
  while (cursor < end) {
    const std::uint8_t* const limit = cursor + std::min(SpanBytes, std::size_t(end - cursor));
    const std::uint8_t* const next = walk(cursor, limit, widths);
    if (!codeFile.Write(cursor, std::size_t(next - cursor))) return false;
    cursor = next;
  }
  return true;
}

}  // namespace internal

using internal::DefaultWidths;
using internal::Reading;

std::size_t MeasureInstruction(const std::uint8_t* instruction, int defaultWidth) {
  if (!internal::ValidWidth(defaultWidth)) return 0;
  return internal::Decode<Reading::Unbounded>(instruction, 0, DefaultWidths(defaultWidth));
}

std::size_t InstructionLength(const std::uint8_t* code, std::size_t available, int defaultWidth) {
  if (!internal::ValidWidth(defaultWidth)) return 0;
  return internal::Decode<Reading::Bounded>(code, available, DefaultWidths(defaultWidth));
}

const std::uint8_t* WalkInstructions(const std::uint8_t* cursor, const std::uint8_t* limit,
                                     int defaultWidth) {
  if (!internal::ValidWidth(defaultWidth)) return cursor;
  return internal::ChosenWalk()(cursor, limit, DefaultWidths(defaultWidth));
}

bool Walk(const std::uint8_t* fileBuffer, std::size_t fileLength, int defaultWidth,
          CodeFile& codeFile) {
  return internal::WalkAlong(internal::ChosenPath(), fileBuffer, fileLength, defaultWidth, codeFile);
}

}  // namespace opwalk
