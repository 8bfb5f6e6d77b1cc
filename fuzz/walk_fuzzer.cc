// libFuzzer target for the walk. The first input byte picks the mode: bits 1
// and 2 pick the own tables (0) or the exact tables of 16-, 32- or 64-bit code
// (1, 2, 3), and in the own tables bit 0 picks 16-bit (odd) or 32-bit code
// (even) and bits 3 to 5 how far each prefix byte is stretched; the rest is a
// file's contents. Each file is walked in a heap block of exactly its length
// plus the slack, so that AddressSanitizer reports any read past the
// FileBuffer; so is the file repeated to 17000 bytes and more, which every path
// walks in its own way; and the lengths and the starts of the file with each
// prefix byte repeated 37 to 259 times, so that runs of prefixes longer than
// the 255 bytes that the lengths list come from small inputs. The checks are
// properties of the output and the boundaries, not a second walker:
//   - the output is the file followed by at most MaxSlackTaken zero bytes;
//   - the walk's boundaries are the chain of one-instruction lengths, each at
//     least 1, whether it is walked whole, a step at a time, to a limit, or in
//     spans;
//   - every path of the walk (walk_paths.h) that runs here stops where the
//     chain says, walked whole and to limits inside the file;
//   - each one-instruction length is the straightforward walk's, and the
//     bounded InstructionLength's; the last instruction, cut off at the file's
//     end, measures 0 when it runs past it;
//   - the length at every offset, along every path that runs here, is
//     InstructionLength's there (0 above 255 bytes), in a block of exactly the
//     file's length, the repeated file included;
//   - the starts, whole and into an array of any room, along every path, are
//     the chain of one-instruction lengths, with the same end, in a block of
//     exactly the file's length;
//   - PartsOf at every offset of the file, in such a block, gives
//     InstructionLength's length and, when it is not 0, parts that follow one
//     another in the order of the encoding, add up to it, and are those the
//     straightforward reading names;
//   - the forms that take Mode::Own16 or Own32 answer as widths 2 and 4 do.
// In the exact tables:
//   - the walk's boundaries are the chain of DecodeLength's steps (its length,
//     or 1 over an invalid byte), each from 1 to 15 bytes, never "needs more
//     bytes" with the slack behind it, whether walked whole, a step at a time,
//     to a limit, along every path, or by Walk, whose output is the file
//     followed by at most MaxSlackTakenIn(mode) zero bytes;
//   - the last instruction, cut off at the file's end, and each cut of it in
//     a block of exactly its size, needs more bytes until it is whole (or, if
//     invalid, is invalid or needs more bytes, and once invalid stays so);
//   - the length at every offset along every path is DecodeLength's, 0 where
//     invalid or cut off;
//   - PartsOf at every offset says DecodeLength's status and length, and its
//     parts follow one another and add up (tests/mode_checks.h).
// Where the build found Zydis 4 (libzydis-dev), each exact length and
// validity at every offset of the file is also Zydis's, run as a black box in
// the same mode, but for the known differences of tests/zydis_agreement.h,
// which the tests accept too.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mode_checks.h"
#include "opwalk/walker.h"
#include "straightforward_walk.h"
#include "test_bytes.h"
#include "walk_paths.h"
#include "zydis_agreement.h"

namespace {

// Past the 8 KiB from which the portable path walks in lanes, and the 16 KiB
// chunk of the vector path.
constexpr std::size_t TiledBytes = 17000;

void Check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "walk_fuzzer: property broken: %s\n", what);
  std::abort();
}

// `limitSeed` picks a limit inside the file for one more check.
void CheckFile(const std::uint8_t* file, std::size_t length, int defaultWidth, std::size_t limitSeed) {
  const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[length + opwalk::SlackBytes]);
  std::copy(file, file + length, buffer.get());
  std::memset(buffer.get() + length, 0, opwalk::SlackBytes);
  const std::uint8_t* const start = buffer.get();
  const std::uint8_t* const end = start + length;

  // The chain of one-instruction lengths, and the walk a step at a time.
  std::vector<std::size_t> boundaries;
  for (const std::uint8_t* at = start; at < end;) {
    const std::size_t instruction = opwalk::MeasureInstruction(at, defaultWidth);
    Check(instruction >= 1, "an instruction of length 0");
    Check(instruction == opwalk::reference::StraightforwardLength(at, defaultWidth),
          "an instruction's length is not the straightforward walk's");
    Check(opwalk::WalkInstructions(at, at + 1, defaultWidth) == at + instruction,
          "one step of the walk is not one instruction");
    Check(opwalk::InstructionLength(at, static_cast<std::size_t>(end - at) + opwalk::SlackBytes,
                                    defaultWidth) == instruction,
          "the bounded length differs");
    at += instruction;
    boundaries.push_back(static_cast<std::size_t>(at - start));
  }
  const std::size_t chainEnd = boundaries.empty() ? 0 : boundaries.back();

  // The last instruction, with only its bytes inside the file available, in a
  // block of exactly that size: 0 when it runs past them, and no read past.
  if (length > 0) {
    const std::size_t last = boundaries.size() > 1 ? boundaries[boundaries.size() - 2] : 0;
    const std::size_t inside = length - last;
    const std::unique_ptr<std::uint8_t[]> cut(new std::uint8_t[inside]);
    std::copy(start + last, end, cut.get());
    const std::size_t whole = chainEnd - last;
    Check(opwalk::InstructionLength(cut.get(), inside, defaultWidth) == (whole <= inside ? whole : 0),
          "a cut-off instruction does not measure 0");
  }
  Check(chainEnd <= length + opwalk::MaxSlackTaken, "the last instruction took too much slack");
  Check(opwalk::WalkInstructions(start, end, defaultWidth) == start + chainEnd,
        "the walk does not end where the chain does");

  if (length > 0) {
    const std::size_t limit = limitSeed % length + 1;
    const std::size_t expected = *std::lower_bound(boundaries.begin(), boundaries.end(), limit);
    Check(opwalk::WalkInstructions(start, start + limit, defaultWidth) == start + expected,
          "a limit does not stop the walk at the next boundary");
  }

  for (const opwalk::internal::WalkPath& path : opwalk::internal::WalkPaths()) {
    if (!path.runsHere()) continue;
    Check(opwalk::internal::WalkInstructionsAlong(path, start, end, defaultWidth) == start + chainEnd,
          "a path's walk does not end where the chain does");
    for (std::size_t i = 0; length > 0 && i < 8; ++i) {
      const std::size_t limit = (limitSeed * (2 * i + 1) + i * 7919) % length + 1;
      const std::size_t expected = *std::lower_bound(boundaries.begin(), boundaries.end(), limit);
      Check(opwalk::internal::WalkInstructionsAlong(path, start, start + limit, defaultWidth) ==
                start + expected,
            "a limit does not stop a path's walk at the next boundary");
    }
  }

  opwalk::test::MemoryCodeFile codeFile;
  Check(opwalk::Walk(start, length, defaultWidth, codeFile), "the walk failed");
  Check(codeFile.written.size() == chainEnd, "the output length is not the chain's end");
  Check(std::equal(start, end, codeFile.written.begin()), "the output does not begin with the file");
  Check(std::all_of(codeFile.written.begin() + static_cast<std::ptrdiff_t>(length), codeFile.written.end(),
                    [](std::uint8_t b) { return b == 0; }),
        "a byte past the file is not zero");
  Check(std::adjacent_find(codeFile.spanEnds.begin(), codeFile.spanEnds.end(),
                           [](std::size_t a, std::size_t b) { return b <= a; }) == codeFile.spanEnds.end() &&
            (codeFile.spanEnds.empty() || codeFile.spanEnds.front() > 0),
        "an empty span");
  for (std::size_t spanEnd : codeFile.spanEnds) {
    Check(std::binary_search(boundaries.begin(), boundaries.end(), spanEnd),
          "a span does not end at an instruction boundary");
  }
}

// InstructionLength with at most 255 bytes available gives the length that
// LengthsAtEveryOffset lists: the same length up to 255, and 0 for a longer
// instruction as for one that runs past the end. It also keeps the expected
// lengths of a long run of prefixes linear to compute.
void CheckLengths(const std::uint8_t* file, std::size_t length, int defaultWidth) {
  const std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[length]);
  std::copy(file, file + length, block.get());
  std::vector<std::uint8_t> expected(length);
  for (std::size_t at = 0; at < length; ++at) {
    expected[at] = static_cast<std::uint8_t>(opwalk::InstructionLength(
        block.get() + at, std::min(length - at, opwalk::internal::MaxListedLength), defaultWidth));
  }
  std::vector<std::uint8_t> lengths(length);
  for (const opwalk::internal::WalkPath& path : opwalk::internal::WalkPaths()) {
    if (!path.runsHere()) continue;
    std::fill(lengths.begin(), lengths.end(), 0xEE);
    Check(
        opwalk::internal::LengthsAtEveryOffsetAlong(path, block.get(), length, defaultWidth, lengths.data()),
        "a path refused to measure the lengths");
    Check(lengths == expected, "a path's length at an offset is not InstructionLength's");
  }
}

// Keeps the starts it is given.
class KeptStarts final : public opwalk::StartList {
 public:
  bool Take(const std::uint64_t* given, std::size_t count) override {
    if (count == 0 || count > 4096) chained = false;
    if (!starts.empty() && given[0] != end) chained = false;
    starts.insert(starts.end(), given, given + count);
    end = given[count];
    return true;
  }
  std::vector<std::uint64_t> starts;
  std::uint64_t end = 0;
  bool chained = true;
};

// The starts of the file along every path, whole and into an array of a room
// that `roomSeed` picks, against the chain of one-instruction lengths.
void CheckStarts(const std::uint8_t* file, std::size_t length, int defaultWidth, std::size_t roomSeed) {
  const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[length + opwalk::SlackBytes]);
  std::copy(file, file + length, buffer.get());
  std::memset(buffer.get() + length, 0, opwalk::SlackBytes);
  std::vector<std::uint64_t> chain;
  std::uint64_t chainEnd = 0;
  while (chainEnd < length) {
    chain.push_back(chainEnd);
    chainEnd += opwalk::MeasureInstruction(buffer.get() + chainEnd, defaultWidth);
  }

  const std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[length]);
  std::copy(file, file + length, block.get());
  const std::size_t room = 2 + roomSeed % 6000;
  std::vector<std::uint64_t> array(room);
  for (const opwalk::internal::WalkPath& path : opwalk::internal::WalkPaths()) {
    if (!path.runsHere()) continue;
    KeptStarts kept;
    Check(opwalk::internal::InstructionStartsAlong(path, block.get(), length, defaultWidth, kept),
          "a path refused the starts");
    Check(kept.chained, "the blocks of starts do not follow one another");
    Check(kept.starts == chain, "a path's starts are not the chain of lengths");
    Check(length == 0 || kept.end == chainEnd, "a path's starts do not end where the chain does");

    std::vector<std::uint64_t> starts;
    std::size_t from = 0;
    while (from < length) {
      const std::size_t written = opwalk::internal::InstructionStartsIntoAlong(
          path, block.get(), length, defaultWidth, from, array.data(), room);
      Check(written > 0 && written < room, "the starts into an array wrote none, or past the room");
      starts.insert(starts.end(), array.begin(), array.begin() + static_cast<std::ptrdiff_t>(written));
      Check(array[written] > from, "the starts into an array do not go on");
      from = static_cast<std::size_t>(array[written]);
    }
    Check(starts == chain, "a path's starts into an array are not the chain of lengths");
    Check(length == 0 || from == chainEnd, "a path's starts into an array do not end where the chain does");
  }
}

// The file with each prefix byte repeated `times` times.
std::vector<std::uint8_t> Stretched(const std::uint8_t* file, std::size_t length, std::size_t times) {
  std::vector<std::uint8_t> stretched;
  for (std::size_t i = 0; i < length; ++i) {
    stretched.insert(stretched.end(), opwalk::PrimaryOpcodeTable[file[i]] == 0 ? times : 1, file[i]);
  }
  return stretched;
}

// The parts follow one another in the order of the encoding and add up to the length.
bool PartsInOrder(const opwalk::InstructionParts& parts) {
  std::size_t next = parts.prefixCount + (parts.opcode > 0xFF ? 2 : 1);
  if (parts.modrmOffset != 0 && parts.modrmOffset != next++) return false;
  if (parts.sibOffset != 0 && (parts.modrmOffset == 0 || parts.sibOffset != next++)) return false;
  if (parts.fieldOffset != (parts.fieldSize != 0 ? next : 0)) return false;
  next += parts.fieldSize;
  if (parts.immediateOffset != (parts.immediateSize != 0 ? next : 0)) return false;
  next += parts.immediateSize;
  return next == parts.length;
}

bool SameParts(const opwalk::InstructionParts& a, const opwalk::InstructionParts& b) {
  return a.length == b.length && a.prefixCount == b.prefixCount && a.operandWidth == b.operandWidth &&
         a.addressWidth == b.addressWidth && a.opcode == b.opcode && a.flags == b.flags &&
         a.modrmOffset == b.modrmOffset && a.sibOffset == b.sibOffset && a.fieldOffset == b.fieldOffset &&
         a.fieldSize == b.fieldSize && a.immediateOffset == b.immediateOffset &&
         a.immediateSize == b.immediateSize;
}

void CheckParts(const std::uint8_t* file, std::size_t length, int defaultWidth) {
  const std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[length]);
  std::copy(file, file + length, block.get());
  for (std::size_t at = 0; at < length; ++at) {
    const std::uint8_t* const code = block.get() + at;
    const opwalk::InstructionParts parts = opwalk::PartsOf(code, length - at, defaultWidth);
    Check(parts.length == opwalk::InstructionLength(code, length - at, defaultWidth),
          "PartsOf's length is not InstructionLength's");
    if (parts.length == 0) continue;
    Check(PartsInOrder(parts), "PartsOf's parts do not follow one another and add up");
    Check(SameParts(parts, opwalk::reference::StraightforwardParts(code, defaultWidth)),
          "PartsOf's parts are not the straightforward reading's");
  }
}

// The forms that take Mode::Own16 or Own32, at every offset of a block of
// exactly the file's length: the int forms' answers.
void CheckOwnModeForms(const std::uint8_t* file, std::size_t length, int defaultWidth) {
  const opwalk::Mode mode = defaultWidth == 2 ? opwalk::Mode::Own16 : opwalk::Mode::Own32;
  const std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[length]);
  std::copy(file, file + length, block.get());
  for (std::size_t at = 0; at < length; ++at) {
    const std::uint8_t* const code = block.get() + at;
    const std::size_t expected = opwalk::InstructionLength(code, length - at, defaultWidth);
    const opwalk::Measured measured = opwalk::DecodeLength(code, length - at, mode);
    Check(measured.length == expected && measured.status == (expected ? opwalk::DecodeStatus::Complete
                                                                      : opwalk::DecodeStatus::NeedsMoreBytes),
          "an own mode's DecodeLength is not the width's InstructionLength");
    Check(
        SameParts(opwalk::PartsOf(code, length - at, mode), opwalk::PartsOf(code, length - at, defaultWidth)),
        "an own mode's parts are not the width's");
  }
}

// ---- The exact tables ----------------------------------------------------------

// The walk's step at `code`, which lies before the file's end: the length, or
// 1 over an invalid byte.
std::size_t ExactStep(const std::uint8_t* code, std::size_t available, opwalk::Mode mode) {
  const opwalk::Measured measured = opwalk::DecodeLength(code, available, mode);
  Check(measured.status != opwalk::DecodeStatus::NeedsMoreBytes, "the zero slack did not end an instruction");
  if (measured.status != opwalk::DecodeStatus::Complete) {
    Check(measured.length == 0, "an invalid instruction with a length");
    return 1;
  }
  Check(measured.length >= 1 && measured.length <= 15, "an exact length outside 1 to 15");
  return measured.length;
}

void CheckExactFile(const std::uint8_t* file, std::size_t length, opwalk::Mode mode, std::size_t limitSeed) {
  const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[length + opwalk::SlackBytes]);
  std::copy(file, file + length, buffer.get());
  std::memset(buffer.get() + length, 0, opwalk::SlackBytes);
  const std::uint8_t* const start = buffer.get();
  const std::uint8_t* const end = start + length;

  std::vector<std::size_t> boundaries;
  for (const std::uint8_t* at = start; at < end;) {
    const std::size_t step = ExactStep(at, static_cast<std::size_t>(end - at) + opwalk::SlackBytes, mode);
    Check(opwalk::MeasureInstruction(at, mode) == step, "MeasureInstruction is not the walk's step");
    Check(opwalk::WalkInstructions(at, at + 1, mode) == at + step,
          "one step of the walk is not one instruction");
    at += step;
    boundaries.push_back(static_cast<std::size_t>(at - start));
  }
  const std::size_t chainEnd = boundaries.empty() ? 0 : boundaries.back();
  Check(chainEnd <= length + opwalk::MaxSlackTakenIn(mode), "the last instruction took too much slack");

  // The last instruction, cut to every size up to what the file holds of it,
  // each cut in a block of exactly that size.
  if (length > 0) {
    const std::size_t last = boundaries.size() > 1 ? boundaries[boundaries.size() - 2] : 0;
    const opwalk::Measured whole =
        opwalk::DecodeLength(start + last, chainEnd - last + opwalk::SlackBytes, mode);
    bool invalid = false;
    for (std::size_t cut = 0; cut <= length - last; ++cut) {
      const std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[cut]);
      std::copy(start + last, start + last + cut, block.get());
      const opwalk::Measured measured = opwalk::DecodeLength(block.get(), cut, mode);
      Check(opwalk::InstructionLength(block.get(), cut, mode) == measured.length,
            "InstructionLength is not DecodeLength's length");
      if (whole.status == opwalk::DecodeStatus::Complete) {
        const bool expected = cut >= whole.length ? measured.status == opwalk::DecodeStatus::Complete &&
                                                        measured.length == whole.length
                                                  : measured.status == opwalk::DecodeStatus::NeedsMoreBytes;
        Check(expected, "a cut of a complete instruction does not need more bytes until it is whole");
      } else {
        Check(measured.status != opwalk::DecodeStatus::Complete,
              "a cut of an invalid instruction is complete");
        Check(!invalid || measured.status == opwalk::DecodeStatus::Invalid,
              "a longer cut is no longer invalid");
        invalid = measured.status == opwalk::DecodeStatus::Invalid;
      }
    }
  }

  Check(opwalk::WalkInstructions(start, end, mode) == start + chainEnd,
        "the walk does not end where the chain does");
  for (const opwalk::internal::WalkPath& path : opwalk::internal::WalkPaths()) {
    if (!path.runsHere()) continue;
    Check(opwalk::internal::WalkInstructionsAlong(path, start, end, mode) == start + chainEnd,
          "a path's walk does not end where the chain does");
    for (std::size_t i = 0; length > 0 && i < 8; ++i) {
      // From a boundary up to 64 instructions before the limit.
      const std::size_t limit = (limitSeed * (2 * i + 1) + i * 7919) % length + 1;
      const auto next = std::lower_bound(boundaries.begin(), boundaries.end(), limit);
      const std::ptrdiff_t back = std::min<std::ptrdiff_t>(next - boundaries.begin(), 64);
      const std::size_t from = back == 0 ? 0 : *(next - back);
      Check(opwalk::internal::WalkInstructionsAlong(path, start + from, start + limit, mode) == start + *next,
            "a limit does not stop a path's walk at the next boundary");
    }
  }

  opwalk::test::MemoryCodeFile codeFile;
  Check(opwalk::Walk(start, length, mode, codeFile), "the walk failed");
  Check(codeFile.written.size() == chainEnd && std::equal(start, start + chainEnd, codeFile.written.begin()),
        "the output is not the file and the slack its last instruction took");
  for (std::size_t spanEnd : codeFile.spanEnds) {
    Check(std::binary_search(boundaries.begin(), boundaries.end(), spanEnd),
          "a span does not end at an instruction boundary");
  }
  for (const opwalk::internal::WalkPath& path : opwalk::internal::WalkPaths()) {
    if (!path.runsHere()) continue;
    opwalk::test::MemoryCodeFile pathFile;
    Check(opwalk::internal::WalkAlong(path, start, length, mode, pathFile) &&
              pathFile.written == codeFile.written,
          "a path's Walk does not write what Walk writes");
  }
}

void CheckExactLengths(const std::uint8_t* file, std::size_t length, opwalk::Mode mode) {
  const std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[length]);
  std::copy(file, file + length, block.get());
  std::vector<std::uint8_t> expected(length);
  for (std::size_t at = 0; at < length; ++at) {
    expected[at] =
        static_cast<std::uint8_t>(opwalk::DecodeLength(block.get() + at, length - at, mode).length);
  }
  std::vector<std::uint8_t> lengths(length);
  for (const opwalk::internal::WalkPath& path : opwalk::internal::WalkPaths()) {
    if (!path.runsHere()) continue;
    std::fill(lengths.begin(), lengths.end(), 0xEE);
    Check(opwalk::internal::LengthsAtEveryOffsetAlong(path, block.get(), length, mode, lengths.data()),
          "a path refused to measure the exact lengths");
    Check(lengths == expected, "a path's exact length at an offset is not DecodeLength's");
  }
}

void CheckExactParts(const std::uint8_t* file, std::size_t length, opwalk::Mode mode) {
  const std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[length]);
  std::copy(file, file + length, block.get());
  for (std::size_t at = 0; at < length; ++at) {
    const std::uint8_t* const code = block.get() + at;
    const opwalk::DecodedParts parts = opwalk::PartsOf(code, length - at, mode);
    const opwalk::Measured measured = opwalk::DecodeLength(code, length - at, mode);
    Check(parts.status == measured.status && parts.length == measured.length,
          "PartsOf's status and length are not DecodeLength's");
    if (const char* fault = opwalk::test::ExactPartsFault(code, parts, mode)) Check(false, fault);
  }
}

// ---- Against Zydis ---------------------------------------------------------------

std::string Described(const opwalk::test::DecodeAnswer& answer) {
  switch (answer.status) {
    case opwalk::DecodeStatus::Complete:
      return std::to_string(answer.length) + " bytes";
    case opwalk::DecodeStatus::NeedsMoreBytes:
      return "needs more bytes";
    case opwalk::DecodeStatus::Invalid:
      break;
  }
  return "invalid";
}

// Where the build found Zydis, each exact length and validity at every offset
// of the file, in a block of exactly its length, is Zydis's in the same mode,
// but for the differences that zydis_agreement.h names (the tests accept the
// same ones); without Zydis this checks nothing.
void CheckExactAgainstZydis(const std::uint8_t* file, std::size_t length, opwalk::Mode mode) {
  if (!opwalk::test::Zydis::Present) return;
  const int bits = opwalk::test::ExactBits(mode);
  const opwalk::test::Zydis zydis(bits);
  const std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[length]);
  std::copy(file, file + length, block.get());
  for (std::size_t at = 0; at < length; ++at) {
    const std::uint8_t* const code = block.get() + at;
    const std::size_t available = length - at;
    const opwalk::test::DecodeAnswer reference = zydis.Decode(code, available);
    const opwalk::Measured measured = opwalk::DecodeLength(code, available, mode);
    const opwalk::test::DecodeAnswer exact = {
        measured.status,
        measured.status == opwalk::DecodeStatus::Complete ? static_cast<int>(measured.length) : 0};
    if (exact == reference || opwalk::test::KnownDifference(code, available, bits)) continue;
    std::fprintf(stderr, "walk_fuzzer: %d-bit code at offset %zu (%zu bytes available):", bits, at,
                 available);
    for (std::size_t i = 0; i < std::min<std::size_t>(available, 15); ++i)
      std::fprintf(stderr, " %02X", code[i]);
    std::fprintf(stderr, "\n  Zydis: %s; the exact tables: %s\n", Described(reference).c_str(),
                 Described(exact).c_str());
    Check(false, "the exact tables and Zydis differ where no known difference explains it");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t* const file = data + 1;
  const std::size_t length = size - 1;
  const std::size_t limitSeed = size * 131 + (length > 0 ? file[length - 1] : 0);
  std::vector<std::uint8_t> tiled;
  while (length > 0 && tiled.size() < TiledBytes) tiled.insert(tiled.end(), file, file + length);

  if (const unsigned exact = (data[0] >> 1) & 3; exact != 0) {
    const opwalk::Mode mode = opwalk::test::ExactModes[exact - 1];
    CheckExactFile(file, length, mode, limitSeed);
    CheckExactLengths(file, length, mode);
    CheckExactParts(file, length, mode);
    CheckExactAgainstZydis(file, length, mode);
    if (length > 0) {
      CheckExactFile(tiled.data(), tiled.size(), mode, limitSeed * 7919);
      CheckExactLengths(tiled.data(), tiled.size(), mode);
    }
    return 0;
  }

  const int defaultWidth = (data[0] & 1) ? 2 : 4;
  CheckFile(file, length, defaultWidth, limitSeed);
  CheckLengths(file, length, defaultWidth);
  CheckParts(file, length, defaultWidth);
  CheckOwnModeForms(file, length, defaultWidth);
  CheckStarts(file, length, defaultWidth, limitSeed);

  if (length > 0) {
    CheckFile(tiled.data(), tiled.size(), defaultWidth, limitSeed * 7919);
    CheckLengths(tiled.data(), tiled.size(), defaultWidth);
    CheckStarts(tiled.data(), tiled.size(), defaultWidth, limitSeed * 7919);
  }

  if (const std::size_t stretch = (data[0] >> 3) & 7; stretch != 0 && length <= 256) {
    const std::vector<std::uint8_t> stretched = Stretched(file, length, 37 * stretch);
    CheckLengths(stretched.data(), stretched.size(), defaultWidth);
    CheckStarts(stretched.data(), stretched.size(), defaultWidth, limitSeed * 31);
  }
  return 0;
}
