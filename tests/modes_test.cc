// The forms that take a Mode. The own tables' modes are the int forms byte
// for byte. In the exact modes, what holds whatever the exact lengths are: the
// walk is the chain of DecodeLength's steps along every path, a bounded
// decoding agrees with every truncation, the length at every offset is
// DecodeLength's, the parts follow one another and add up, and the zero slack
// ends every instruction that begins before the end. Values that are no mode
// are refused, and the C forms say what the C++ ones say.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "elf_text.h"
#include "mode_checks.h"
#include "opwalk/opwalk.h"
#include "opwalk/walker.h"
#include "test_bytes.h"
#include "walk_paths.h"

namespace opwalk::test {
namespace {

using internal::WalkPath;

Bytes Tiled(const Bytes& unit, std::size_t count) {
  Bytes bytes;
  while (bytes.size() < count) bytes.insert(bytes.end(), unit.begin(), unit.end());
  bytes.resize(count);
  return bytes;
}

// A 32-bit function as a compiler lays it out (as in walker_test.cc), and
// x86-64 code with REX, VEX and EVEX instructions.
const Bytes RealCode32 =
    Hex("55 89 E5 57 56 53 83 EC 2C 8B 45 08 8B 55 0C 85 C0 74 1E 8B 0C 85 00 10 40 00 "
        "8D 74 26 00 8B 04 24 E8 10 32 00 00 C7 44 24 04 FF 00 00 00 C7 05 40 20 40 00 "
        "01 00 00 00 66 C7 45 F0 34 12 0F B6 45 F3 0F 84 20 01 00 00 F6 45 F4 01 75 E9 "
        "FF 15 88 30 40 00 A1 44 20 40 00 F3 A5 81 7D 08 00 01 00 00 7F 05 E9 10 FF FF "
        "FF 83 C4 2C 5B 5E 5F 5D C2 08 00 C3 67 8B 46 08 F7 C0 01 00 00 00 66 67 A1 12 34");
const Bytes RealCode64 =
    Hex("F3 0F 1E FA 55 48 89 E5 41 57 41 56 53 48 83 EC 18 48 89 7D E0 89 75 DC 48 8B 05 10 20 00 00 "
        "48 8D 3D 20 30 00 00 E8 00 00 00 00 0F B6 45 F3 C5 F9 6F 05 00 10 00 00 C5 FD EF C0 "
        "62 F1 7C 48 10 06 48 B8 88 77 66 55 44 33 22 11 66 0F 1F 44 00 00 0F 1F 80 00 00 00 00 "
        "C4 E2 79 18 05 00 00 00 00 66 0F 3A 0F C1 08 0F 0F C1 B4 8F E8 78 C0 C1 02 F0 48 0F B1 0A "
        "48 83 C4 18 5B 41 5E 41 5F 5D C3 0F 1F 00");

struct Input {
  const char* name;
  Bytes bytes;
};

const std::vector<Input>& Inputs() {
  static const std::vector<Input> inputs = {
      {"32-bit code", Tiled(RealCode32, 3000)},
      {"64-bit code", Tiled(RealCode64, 3000)},
      {"random", RandomBytes(4000, 21)},
      {"prefix-heavy", PrefixHeavy(2000, 22)},
      {"own executable", OwnExecutable(6000)},
      {"zeros", Bytes(300, 0x00)},
      {"66 run", Bytes(300, 0x66)},
      {"REX run", Bytes(300, 0x48)},
  };
  return inputs;
}

std::string Trace(const Input& input, Mode mode) { return std::string(input.name) + ", " + ModeName(mode); }

// A block of exactly `count` bytes from `from`, so that a sanitized build
// catches a read past it.
std::unique_ptr<std::uint8_t[]> Block(const std::uint8_t* from, std::size_t count) {
  std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[count]);
  std::copy_n(from, count, block.get());
  return block;
}

bool SameParts(const InstructionParts& a, const InstructionParts& b) {
  return a.length == b.length && a.prefixCount == b.prefixCount && a.operandWidth == b.operandWidth &&
         a.addressWidth == b.addressWidth && a.opcode == b.opcode && a.flags == b.flags &&
         a.modrmOffset == b.modrmOffset && a.sibOffset == b.sibOffset && a.fieldOffset == b.fieldOffset &&
         a.fieldSize == b.fieldSize && a.immediateOffset == b.immediateOffset &&
         a.immediateSize == b.immediateSize;
}

// ---- The own tables' modes ----------------------------------------------------

struct OwnMode {
  Mode mode;
  int width;
};
constexpr OwnMode OwnModes[] = {{Mode::Own32, Mode32}, {Mode::Own16, Mode16}};

// Every function, at every offset or limit: Own32 and Own16 answer as widths 4
// and 2 do, and a bounded decoding that comes short needs more bytes.
TEST(OwnModesTest, AnswerAsTheirWidthsDo) {
  std::vector<Input> inputs = Inputs();
  inputs.push_back({"32-bit code, past the lanes", Tiled(RealCode32, 20000)});
  inputs.push_back({"random, past the lanes", RandomBytes(20000, 23)});
  for (const Input& input : inputs) {
    const Bytes& file = input.bytes;
    const Bytes buffer = WithSlack(file);
    for (const OwnMode& own : OwnModes) {
      SCOPED_TRACE(Trace(input, own.mode));
      for (std::size_t at = 0; at < file.size(); ++at) {
        const std::uint8_t* const code = buffer.data() + at;
        const std::size_t rest = file.size() - at;
        ASSERT_EQ(MeasureInstruction(code, own.mode), MeasureInstruction(code, own.width)) << "offset " << at;
        const std::size_t length = InstructionLength(code, rest, own.width);
        ASSERT_EQ(InstructionLength(code, rest, own.mode), length) << "offset " << at;
        const Measured measured = DecodeLength(code, rest, own.mode);
        ASSERT_EQ(measured.length, length) << "offset " << at;
        ASSERT_EQ(measured.status, length != 0 ? DecodeStatus::Complete : DecodeStatus::NeedsMoreBytes)
            << "offset " << at;
        const DecodedParts parts = PartsOf(code, rest, own.mode);
        ASSERT_TRUE(SameParts(parts, PartsOf(code, rest, own.width))) << "offset " << at;
        ASSERT_EQ(parts.status, measured.status) << "offset " << at;
        ASSERT_EQ(parts.encoding, EncodingPrefix::None);
        ASSERT_EQ(parts.encodingOffset + parts.encodingSize, 0u);
        if (length != 0) {
          ASSERT_EQ(parts.map, parts.opcode > 0xFF ? OpcodeMap::Map0F : OpcodeMap::OneByte)
              << "offset " << at;
        }
      }

      std::vector<std::uint8_t> byMode(file.size(), 0xEE), byWidth(file.size(), 0xDD);
      ASSERT_TRUE(LengthsAtEveryOffset(file.data(), file.size(), own.mode, byMode.data()));
      ASSERT_TRUE(LengthsAtEveryOffset(file.data(), file.size(), own.width, byWidth.data()));
      ASSERT_EQ(byMode, byWidth);

      for (std::size_t limit = 0; limit <= file.size(); limit += 1 + limit / 64) {
        ASSERT_EQ(WalkInstructions(buffer.data(), buffer.data() + limit, own.mode),
                  WalkInstructions(buffer.data(), buffer.data() + limit, own.width))
            << "limit " << limit;
      }
      MemoryCodeFile withMode, withWidth;
      ASSERT_TRUE(Walk(buffer.data(), file.size(), own.mode, withMode));
      ASSERT_TRUE(Walk(buffer.data(), file.size(), own.width, withWidth));
      ASSERT_EQ(withMode.written, withWidth.written);
      ASSERT_EQ(withMode.spanEnds, withWidth.spanEnds);
    }
  }
}

struct BranchCase {
  const char* why;
  Mode mode;
  const char* bytes;  // exactly one instruction
  OpcodeMap map;
  bool relative;
};

// The own tables' relative branches, and instructions with a field that is
// no relative displacement.
const BranchCase BranchCases[] = {
    {"Jcc rel8", Mode::Own32, "74 05", OpcodeMap::OneByte, true},
    {"Jcc rel8, the last", Mode::Own16, "7F FE", OpcodeMap::OneByte, true},
    {"LOOPNE", Mode::Own32, "E0 10", OpcodeMap::OneByte, true},
    {"JCXZ", Mode::Own16, "E3 10", OpcodeMap::OneByte, true},
    {"CALL rel32", Mode::Own32, "E8 01 02 03 04", OpcodeMap::OneByte, true},
    {"CALL rel16", Mode::Own16, "E8 01 02", OpcodeMap::OneByte, true},
    {"JMP rel32", Mode::Own32, "E9 01 02 03 04", OpcodeMap::OneByte, true},
    {"JMP rel8", Mode::Own32, "EB FE", OpcodeMap::OneByte, true},
    {"Jcc rel32", Mode::Own32, "0F 84 01 02 03 04", OpcodeMap::Map0F, true},
    {"Jcc rel16 with 67", Mode::Own32, "67 0F 8F 01 02", OpcodeMap::Map0F, true},
    {"far JMP: a pointer", Mode::Own32, "EA 01 02 03 04 05 06", OpcodeMap::OneByte, false},
    {"far CALL: a pointer", Mode::Own16, "9A 01 02 03 04", OpcodeMap::OneByte, false},
    {"memory offset", Mode::Own32, "A1 01 02 03 04", OpcodeMap::OneByte, false},
    {"indirect CALL: a displacement", Mode::Own32, "FF 15 01 02 03 04", OpcodeMap::OneByte, false},
    {"RET imm16", Mode::Own32, "C2 08 00", OpcodeMap::OneByte, false},
    {"SETcc, beside Jcc in the 0F map", Mode::Own32, "0F 94 C0", OpcodeMap::Map0F, false},
    {"MOVZX", Mode::Own32, "0F B6 45 F3", OpcodeMap::Map0F, false},
    {"E4: IN, after JCXZ", Mode::Own32, "E4 60", OpcodeMap::OneByte, false},
    {"EA's neighbour EC", Mode::Own32, "EC", OpcodeMap::OneByte, false},
};

TEST(OwnModesTest, NameTheMapAndTheRelativeBranches) {
  for (const BranchCase& c : BranchCases) {
    SCOPED_TRACE(c.why);
    const Bytes code = Hex(c.bytes);
    const DecodedParts parts = PartsOf(code.data(), code.size(), c.mode);
    ASSERT_EQ(parts.status, DecodeStatus::Complete);
    EXPECT_EQ(parts.length, code.size());
    EXPECT_EQ(parts.map, c.map);
    EXPECT_EQ(parts.relative, c.relative);
    EXPECT_EQ(parts.encoding, EncodingPrefix::None);
    if (c.relative) {
      EXPECT_NE(parts.fieldSize, 0u);
      EXPECT_EQ(parts.fieldOffset + parts.fieldSize, parts.length) << "a branch ends with its displacement";
    }
  }
}

// ---- Values that are no mode ---------------------------------------------------

TEST(ModesTest, RefuseValuesThatAreNoModeWithoutReadingAByte) {
  const Bytes buffer = WithSlack(RandomBytes(2000, 24));
  for (const int value : {0, 6, 7, 0x80, 0xFF}) {
    const Mode mode = static_cast<Mode>(value);
    SCOPED_TRACE("mode " + std::to_string(value));
    EXPECT_EQ(MeasureInstruction(buffer.data(), mode), 0u);
    EXPECT_EQ(InstructionLength(buffer.data(), 2000, mode), 0u);
    const Measured measured = DecodeLength(buffer.data(), 2000, mode);
    EXPECT_EQ(measured.status, DecodeStatus::Invalid);
    EXPECT_EQ(measured.length, 0u);
    const DecodedParts parts = PartsOf(buffer.data(), 2000, mode);
    EXPECT_EQ(parts.status, DecodeStatus::Invalid);
    EXPECT_EQ(ExactPartsFault(buffer.data(), parts, Mode::Exact32), nullptr) << "every other member 0";
    EXPECT_EQ(MaxSlackTakenIn(mode), 0u);
    // Nothing is read: a null pointer would do.
    EXPECT_EQ(DecodeLength(nullptr, 15, mode).status, DecodeStatus::Invalid);

    for (const WalkPath& path : internal::WalkPaths()) {
      if (!path.runsHere()) continue;
      std::vector<std::uint8_t> lengths(2000, 0xEE);
      EXPECT_FALSE(internal::LengthsAtEveryOffsetAlong(path, buffer.data(), 2000, mode, lengths.data()));
      EXPECT_EQ(std::count(lengths.begin(), lengths.end(), 0xEE), 2000);
      EXPECT_EQ(internal::WalkInstructionsAlong(path, buffer.data(), buffer.data() + 2000, mode),
                buffer.data());
      MemoryCodeFile codeFile;
      EXPECT_FALSE(internal::WalkAlong(path, buffer.data(), 2000, mode, codeFile));
      EXPECT_TRUE(codeFile.written.empty());
      MemoryStartList list;
      EXPECT_FALSE(internal::InstructionStartsAlong(path, buffer.data(), 2000, mode, list));
      EXPECT_TRUE(list.starts.empty());
      std::uint64_t starts[4] = {7, 7, 7, 7};
      EXPECT_EQ(internal::InstructionStartsIntoAlong(path, buffer.data(), 2000, mode, 0, starts, 4), 0u);
      EXPECT_EQ(starts[0], 7u);
    }
    MemoryStartList list;
    EXPECT_FALSE(InstructionStarts(buffer.data(), 2000, mode, list));
    EXPECT_TRUE(list.starts.empty());
    std::uint64_t starts[4] = {7, 7, 7, 7};
    EXPECT_EQ(InstructionStartsInto(buffer.data(), 2000, mode, 0, starts, 4), 0u);
    EXPECT_EQ(starts[0], 7u);
    std::vector<std::uint8_t> lengths(2000, 0xEE);
    EXPECT_FALSE(LengthsAtEveryOffset(buffer.data(), 2000, mode, lengths.data()));
    EXPECT_EQ(std::count(lengths.begin(), lengths.end(), 0xEE), 2000);
    EXPECT_EQ(WalkInstructions(buffer.data(), buffer.data() + 2000, mode), buffer.data());
    MemoryCodeFile codeFile;
    EXPECT_FALSE(Walk(buffer.data(), 2000, mode, codeFile));
    EXPECT_TRUE(codeFile.written.empty());
  }
}

// The own tables' figure is the one MaxSlackTaken has always given; the
// exact tables' is tested below, on the slack itself.
TEST(ModesTest, TheOwnModesTakeMaxSlackTaken) {
  EXPECT_EQ(MaxSlackTakenIn(Mode::Own32), MaxSlackTaken);
  EXPECT_EQ(MaxSlackTakenIn(Mode::Own16), MaxSlackTaken);
}

// ---- The exact tables' modes -----------------------------------------------------

// The walk's step at `code`, with the slack behind it: the instruction's
// length, or 1 over an invalid byte. Never "needs more bytes".
std::size_t Step(const std::uint8_t* code, std::size_t available, Mode mode) {
  const Measured measured = DecodeLength(code, available, mode);
  EXPECT_NE(measured.status, DecodeStatus::NeedsMoreBytes) << "the zero slack did not end the instruction";
  if (measured.status != DecodeStatus::Complete) {
    EXPECT_EQ(measured.length, 0u);
    return 1;
  }
  EXPECT_GE(measured.length, 1u);
  EXPECT_LE(measured.length, 15u);
  return measured.length;
}

// The walk is the chain of steps: walked whole, a step at a time, to every
// limit (from a boundary some way before it), along every path, and by Walk,
// which writes the file and the slack its last instruction took.
TEST(ExactModesTest, WalkIsTheChainOfDecodedLengthsAlongEveryPath) {
  for (const Input& input : Inputs()) {
    const Bytes& file = input.bytes;
    const Bytes buffer = WithSlack(file);
    const std::uint8_t* const start = buffer.data();
    for (const Mode mode : ExactModes) {
      SCOPED_TRACE(Trace(input, mode));
      std::vector<std::size_t> boundaries{0};
      while (boundaries.back() < file.size()) {
        const std::size_t at = boundaries.back();
        const std::size_t step = Step(start + at, file.size() - at + SlackBytes, mode);
        ASSERT_EQ(MeasureInstruction(start + at, mode), step) << "offset " << at;
        ASSERT_EQ(WalkInstructions(start + at, start + at + 1, mode), start + at + step) << "offset " << at;
        boundaries.push_back(at + step);
      }
      const std::size_t chainEnd = boundaries.back();
      ASSERT_LE(chainEnd, file.size() + MaxSlackTakenIn(mode));

      for (const WalkPath& path : internal::WalkPaths()) {
        if (!path.runsHere()) continue;
        SCOPED_TRACE(path.name);
        for (std::size_t limit = 0; limit <= file.size(); ++limit) {
          const auto first = std::lower_bound(boundaries.begin(), boundaries.end(), limit);
          const std::size_t from = *(first - std::min<std::ptrdiff_t>(first - boundaries.begin(), 50));
          ASSERT_EQ(internal::WalkInstructionsAlong(path, start + from, start + limit, mode) - start,
                    static_cast<std::ptrdiff_t>(*first))
              << "from " << from << " to limit " << limit;
        }
        MemoryCodeFile codeFile;
        ASSERT_TRUE(internal::WalkAlong(path, start, file.size(), mode, codeFile));
        ASSERT_EQ(codeFile.written,
                  Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(chainEnd)));
        for (std::size_t spanEnd : codeFile.spanEnds) {
          ASSERT_TRUE(std::binary_search(boundaries.begin(), boundaries.end(), spanEnd)) << spanEnd;
        }
      }
      ASSERT_EQ(WalkInstructions(start, start + file.size(), mode) - start,
                static_cast<std::ptrdiff_t>(chainEnd));
      MemoryCodeFile codeFile;
      ASSERT_TRUE(Walk(start, file.size(), mode, codeFile));
      ASSERT_EQ(codeFile.written.size(), chainEnd);
    }
  }
}

// The zero slack ends every instruction that begins before the end, and takes
// no more than the mode's MaxSlackTakenIn: whatever bytes come before it, cut
// anywhere. Every string of one and two bytes, every string of three that
// begins with a prefix, an escape, a REX byte, the first byte of VEX, EVEX or
// XOP, or an opcode with a long field, and every cut of every input.
TEST(ExactModesTest, TheZeroSlackEndsEveryInstructionThatBeginsBeforeTheEnd) {
  for (const Mode mode : ExactModes) {
    SCOPED_TRACE(ModeName(mode));
    std::uint8_t buffer[15 + SlackBytes];
    // The instruction that begins at the first of `count` bytes, the zero
    // slack after them.
    auto check = [&](std::size_t count) {
      std::fill(buffer + count, buffer + count + SlackBytes, 0);
      const Measured measured = DecodeLength(buffer, count + SlackBytes, mode);
      const bool ended =
          measured.status != DecodeStatus::NeedsMoreBytes &&
          (measured.status != DecodeStatus::Complete || measured.length <= count + MaxSlackTakenIn(mode));
      if (!ended) {
        ADD_FAILURE() << ::testing::PrintToString(Bytes(buffer, buffer + count)) << ": status "
                      << static_cast<int>(measured.status) << ", length " << measured.length;
      }
      return ended;
    };
    for (unsigned first = 0; first < 256; ++first) {
      buffer[0] = static_cast<std::uint8_t>(first);
      ASSERT_TRUE(check(1));
      for (unsigned second = 0; second < 256; ++second) {
        buffer[0] = static_cast<std::uint8_t>(first);
        buffer[1] = static_cast<std::uint8_t>(second);
        ASSERT_TRUE(check(2));
      }
    }
    for (const std::uint8_t first : {0x66, 0x67, 0xF2, 0xF3, 0x0F, 0x40, 0x48, 0x4F, 0xC4, 0xC5,
                                     0x62, 0x8F, 0xC7, 0x81, 0x69, 0xF7, 0xA1, 0xB8, 0x9A, 0xC8}) {
      for (unsigned pair = 0; pair < 0x10000; ++pair) {
        buffer[0] = first;
        buffer[1] = static_cast<std::uint8_t>(pair >> 8);
        buffer[2] = static_cast<std::uint8_t>(pair);
        ASSERT_TRUE(check(3));
      }
    }
    for (const Input& input : Inputs()) {
      for (std::size_t at = 0; at < input.bytes.size(); ++at) {
        const std::size_t count = std::min<std::size_t>(1 + at % 15, input.bytes.size() - at);
        std::copy_n(input.bytes.begin() + static_cast<std::ptrdiff_t>(at), count, buffer);
        ASSERT_TRUE(check(count)) << input.name << ", offset " << at;
      }
    }
  }
}

// At every offset, cut to every size from 0 to 16 in a block of exactly that
// size: a complete instruction needs its whole length and no more, and an
// invalid one is invalid, or needs more bytes, at a cut, and once invalid
// stays invalid as the cut grows.
TEST(ExactModesTest, ABoundedDecodingAgreesWithEveryTruncation) {
  for (const Input& input : Inputs()) {
    const Bytes& code = input.bytes;
    for (const Mode mode : ExactModes) {
      SCOPED_TRACE(Trace(input, mode));
      const std::size_t offsets = std::min<std::size_t>(code.size(), 700);
      for (std::size_t at = 0; at < offsets; ++at) {
        const std::size_t rest = code.size() - at;
        const Measured whole = DecodeLength(code.data() + at, rest, mode);
        bool invalid = false;
        for (std::size_t cut = 0; cut <= std::min<std::size_t>(rest, 16); ++cut) {
          const auto block = Block(code.data() + at, cut);
          const Measured measured = DecodeLength(block.get(), cut, mode);
          ASSERT_EQ(InstructionLength(block.get(), cut, mode), measured.length);
          const std::string where = "offset " + std::to_string(at) + ", cut " + std::to_string(cut);
          if (whole.status == DecodeStatus::Complete && cut >= whole.length) {
            ASSERT_EQ(measured.status, DecodeStatus::Complete) << where;
            ASSERT_EQ(measured.length, whole.length) << where;
          } else if (whole.status == DecodeStatus::Complete || whole.status == DecodeStatus::NeedsMoreBytes) {
            ASSERT_EQ(measured.status, DecodeStatus::NeedsMoreBytes) << where;
          } else {
            ASSERT_NE(measured.status, DecodeStatus::Complete) << where;
            ASSERT_TRUE(!invalid || measured.status == DecodeStatus::Invalid)
                << where << ": invalid, then not";
            invalid = measured.status == DecodeStatus::Invalid;
          }
        }
      }
    }
  }
}

// Along every path, and for cuts near the end: DecodeLength's length where it
// is complete, 0 where the instruction is invalid or runs past the end.
TEST(ExactModesTest, TheLengthAtEveryOffsetIsDecodeLengthsAlongEveryPath) {
  for (const Input& input : Inputs()) {
    for (const Mode mode : ExactModes) {
      SCOPED_TRACE(Trace(input, mode));
      const std::size_t size = input.bytes.size();
      for (std::size_t count : {size, size - 1, size - 14, std::size_t{15}, std::size_t{1}, std::size_t{0}}) {
        const auto block = Block(input.bytes.data(), count);
        std::vector<std::uint8_t> expected(count);
        for (std::size_t i = 0; i < count; ++i) {
          const Measured measured = DecodeLength(block.get() + i, count - i, mode);
          expected[i] = static_cast<std::uint8_t>(measured.length);
        }
        for (const WalkPath& path : internal::WalkPaths()) {
          if (!path.runsHere()) continue;
          std::vector<std::uint8_t> lengths(count, 0xEE);
          ASSERT_TRUE(internal::LengthsAtEveryOffsetAlong(path, block.get(), count, mode, lengths.data()));
          ASSERT_EQ(lengths, expected) << path.name << ", count " << count;
        }
        std::vector<std::uint8_t> lengths(count, 0xEE);
        ASSERT_TRUE(LengthsAtEveryOffset(block.get(), count, mode, lengths.data()));
        ASSERT_EQ(lengths, expected) << "count " << count;
      }
    }
  }
}

// At every offset, in a block that ends where the input does: the parts say
// DecodeLength's status and length, follow one another and add up
// (mode_checks.h).
TEST(ExactModesTest, PartsFollowOneAnotherAndAddUpAtEveryOffset) {
  for (const Input& input : Inputs()) {
    const auto block = Block(input.bytes.data(), input.bytes.size());
    for (const Mode mode : ExactModes) {
      SCOPED_TRACE(Trace(input, mode));
      for (std::size_t at = 0; at < input.bytes.size(); ++at) {
        const std::size_t rest = input.bytes.size() - at;
        const DecodedParts parts = PartsOf(block.get() + at, rest, mode);
        const Measured measured = DecodeLength(block.get() + at, rest, mode);
        ASSERT_EQ(parts.status, measured.status) << "offset " << at;
        ASSERT_EQ(parts.length, measured.length) << "offset " << at;
        const char* const fault = ExactPartsFault(block.get() + at, parts, mode);
        ASSERT_EQ(fault, nullptr) << "offset " << at << ": " << fault;
      }
    }
  }
}

// Opcodes that 64-bit code lacks: each is invalid, and the walk steps over it
// as one byte and writes it.
TEST(ExactModesTest, TheWalkStepsOverAnInvalidByteAlone) {
  const Bytes file = Hex("06 27 60 D6 1F 37");
  const Bytes buffer = WithSlack(file);
  for (std::size_t at = 0; at < file.size(); ++at) {
    const Measured measured = DecodeLength(buffer.data() + at, 1, Mode::Exact64);
    EXPECT_EQ(measured.status, DecodeStatus::Invalid) << "offset " << at;
    EXPECT_EQ(measured.length, 0u);
    EXPECT_EQ(InstructionLength(buffer.data() + at, 1, Mode::Exact64), 0u);
    EXPECT_EQ(MeasureInstruction(buffer.data() + at, Mode::Exact64), 1u);
    EXPECT_EQ(PartsOf(buffer.data() + at, 1, Mode::Exact64).status, DecodeStatus::Invalid);
  }
  std::vector<std::uint8_t> lengths(file.size(), 0xEE);
  ASSERT_TRUE(LengthsAtEveryOffset(file.data(), file.size(), Mode::Exact64, lengths.data()));
  EXPECT_EQ(lengths, std::vector<std::uint8_t>(file.size(), 0));
  MemoryCodeFile codeFile;
  ASSERT_TRUE(Walk(buffer.data(), file.size(), Mode::Exact64, codeFile));
  EXPECT_EQ(codeFile.written, file);
  EXPECT_EQ(WalkInstructions(buffer.data(), buffer.data() + 3, Mode::Exact64), buffer.data() + 3);
}

TEST(ExactModesTest, WalkRefusesASlackThatIsNotZero) {
  Bytes buffer = WithSlack(RealCode64);
  buffer[RealCode64.size() + 20] = 1;
  for (const Mode mode : ExactModes) {
    MemoryCodeFile codeFile;
    EXPECT_FALSE(Walk(buffer.data(), RealCode64.size(), mode, codeFile)) << ModeName(mode);
    EXPECT_TRUE(codeFile.written.empty());
  }
}

// A path that does not run here is refused in the exact modes too; one
// without exact ways of its own walks and measures as the portable path does.
TEST(ExactModesTest, APathWithoutItsOwnWaysTakesThePortableOnes) {
  const Bytes& file = Inputs()[1].bytes;  // 64-bit code
  const Bytes buffer = WithSlack(file);
  const WalkPath& portable = internal::WalkPaths().back();
  for (const WalkPath& path : internal::WalkPaths()) {
    if (!path.runsHere()) continue;
    SCOPED_TRACE(path.name);
    WalkPath elsewhere = path;
    elsewhere.needs = ~internal::Feature::All;  // features no processor is found to have
    WalkPath borrowing = path;
    borrowing.exactWalk = nullptr;
    borrowing.exactLengths = nullptr;
    for (const Mode mode : ExactModes) {
      SCOPED_TRACE(ModeName(mode));
      const std::uint8_t* const end = buffer.data() + file.size();
      EXPECT_EQ(internal::WalkInstructionsAlong(elsewhere, buffer.data(), end, mode), buffer.data());
      MemoryCodeFile refused;
      EXPECT_FALSE(internal::WalkAlong(elsewhere, buffer.data(), file.size(), mode, refused));
      EXPECT_TRUE(refused.written.empty());
      std::vector<std::uint8_t> lengths(file.size(), 0xEE), expected(file.size(), 0xDD);
      EXPECT_FALSE(
          internal::LengthsAtEveryOffsetAlong(elsewhere, file.data(), file.size(), mode, lengths.data()));

      EXPECT_EQ(internal::WalkInstructionsAlong(borrowing, buffer.data(), end, mode),
                internal::WalkInstructionsAlong(portable, buffer.data(), end, mode));
      ASSERT_TRUE(
          internal::LengthsAtEveryOffsetAlong(borrowing, file.data(), file.size(), mode, lengths.data()));
      ASSERT_TRUE(
          internal::LengthsAtEveryOffsetAlong(portable, file.data(), file.size(), mode, expected.data()));
      EXPECT_EQ(lengths, expected);
    }
  }
}

// ---- The starts in every mode ---------------------------------------------------

bool IsExact(Mode mode) {
  return std::find(std::begin(ExactModes), std::end(ExactModes), mode) != std::end(ExactModes);
}

constexpr Mode AllModes[] = {Mode::Own16, Mode::Own32, Mode::Exact16, Mode::Exact32, Mode::Exact64};

// The starts of the walk of `file` in `mode`, a step at a time in a FileBuffer,
// and where its last instruction ends; Walk must write up to that end.
struct WalkChain {
  std::vector<std::uint64_t> starts;
  std::uint64_t end = 0;
};
WalkChain ChainOfTheWalk(const Bytes& file, Mode mode) {
  const Bytes buffer = WithSlack(file);
  WalkChain chain;
  std::size_t at = 0;
  while (at < file.size()) {
    chain.starts.push_back(at);
    at += MeasureInstruction(buffer.data() + at, mode);
  }
  chain.end = at;
  MemoryCodeFile codeFile;
  EXPECT_TRUE(Walk(buffer.data(), file.size(), mode, codeFile));
  EXPECT_EQ(codeFile.written.size(), chain.end) << "Walk ends where the chain does";
  return chain;
}

// The starts of `file` along `path` in `mode`, in blocks and into arrays of
// several sizes, each from a block of exactly the file's size (a sanitized
// build catches a read past it), against the walk's chain.
void ExpectTheWalksStarts(const WalkPath& path, const Bytes& file, Mode mode, const WalkChain& chain) {
  const auto code = Block(file.data(), file.size());
  MemoryStartList list;
  ASSERT_TRUE(internal::InstructionStartsAlong(path, code.get(), file.size(), mode, list));
  ASSERT_EQ(list.starts, chain.starts);
  ASSERT_EQ(list.end, file.empty() ? 0 : chain.end);
  EXPECT_TRUE(list.chained);
  if (!file.empty()) {
    EXPECT_LE(*std::max_element(list.blockSizes.begin(), list.blockSizes.end()), 4096u);
  }
  // The own modes' smallest rooms are walk_paths_test's.
  std::vector<std::size_t> capacities = {64, 4097, 1 << 20};
  if (IsExact(mode)) capacities.insert(capacities.begin(), {2, 3});
  for (std::size_t capacity : capacities) {
    std::vector<std::uint64_t> starts, room(capacity);
    std::size_t from = 0;
    while (from < file.size()) {
      const std::size_t written = internal::InstructionStartsIntoAlong(path, code.get(), file.size(), mode,
                                                                       from, room.data(), capacity);
      ASSERT_GT(written, 0u) << "capacity " << capacity << ", from " << from;
      ASSERT_LT(written, capacity);
      starts.insert(starts.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(written));
      from = static_cast<std::size_t>(room[written]);
    }
    ASSERT_EQ(starts, chain.starts) << "capacity " << capacity;
    if (!file.empty()) {
      ASSERT_EQ(from, chain.end) << "capacity " << capacity;
    }
  }
}

// Every path that runs here, and each again with exact lengths that decode
// every offset behind a pointer of their own, and the portable path without
// exact lengths of its own: the exact modes' starts are chased along the
// lengths any path lists, as the own tables' are (decoded start by start
// after a chunk of long instructions), and decoded start by start all along
// where the path takes the lengths that decode every offset.
struct StartsPath {
  WalkPath path;
  std::string name;
  bool listing;  // one of the others: it differs in the exact modes only
};
std::vector<StartsPath> StartsPaths() {
  std::vector<StartsPath> paths;
  for (const WalkPath& path : internal::WalkPaths()) {
    if (!path.runsHere()) continue;
    paths.push_back({path, path.name, false});
    WalkPath listing = path;
    listing.exactLengths = [](const std::uint8_t* code, std::size_t count, int bits, std::uint8_t* lengths) {
      internal::ExactLengthsPortably(code, count, bits, lengths);
    };
    paths.push_back({listing, std::string(path.name) + ", exact lengths listed", true});
  }
  WalkPath decoding = internal::WalkPaths().back();
  decoding.exactLengths = nullptr;
  paths.push_back({decoding, "portable, no exact lengths of its own", true});
  return paths;
}

// In every mode, along every path and through the public forms, the starts are
// the walk's: in the exact modes an invalid byte is a start of its own. On
// code compiled for this machine (this program's .text), i386 code where the
// machine has it, the inputs above,
// random bytes, 64-bit code and runs of prefixes past a 16 KiB chunk.
TEST(ModesStartsTest, AreTheStartsOfTheWalkInEveryModeAlongEveryPath) {
  std::vector<Input> inputs = Inputs();
  const opwalk::testing::ElfText text = opwalk::testing::ReadElfText("/proc/self/exe", 60000);
  if (!text.code.empty()) inputs.push_back({"this program's .text", text.code});
  // i386 code, where the machine has it.
  for (const char* library : {"/usr/lib32/libc.so.6", "/usr/lib/i386-linux-gnu/libc.so.6"}) {
    const opwalk::testing::ElfText i386 = opwalk::testing::ReadElfText(library, 60000);
    if (i386.bits != 32 || i386.code.empty()) continue;
    inputs.push_back({"i386 libc's .text", i386.code});
    break;
  }
  inputs.push_back({"64-bit code, past a chunk", Tiled(RealCode64, 40000)});
  inputs.push_back({"random, past a chunk", RandomBytes(40000, 25)});
  inputs.push_back({"66 past a chunk", Bytes(20000, 0x66)});
  // Chunks of long instructions and of short ones in turn: a chunk after long
  // ones has its starts decoded, one after short ones its lengths chased.
  Bytes turns = RunsOfPrefixes(14, 20000);
  for (const Bytes& stretch : {Tiled(RealCode64, 40000), RunsOfPrefixes(14, 40000), RandomBytes(20000, 27)})
    turns.insert(turns.end(), stretch.begin(), stretch.end());
  inputs.push_back({"runs of 14 prefixes and short instructions in turn", turns});
  inputs.push_back({"invalid in 64-bit code", Tiled(Hex("06 27 C3 60 D6 48"), 20000)});
  inputs.push_back({"empty", Bytes{}});
  for (const Input& input : inputs) {
    for (const Mode mode : AllModes) {
      SCOPED_TRACE(Trace(input, mode));
      const WalkChain chain = ChainOfTheWalk(input.bytes, mode);
      for (const StartsPath& along : StartsPaths()) {
        if (along.listing && !IsExact(mode)) continue;
        SCOPED_TRACE(along.name);
        ExpectTheWalksStarts(along.path, input.bytes, mode, chain);
      }
      MemoryStartList list;
      ASSERT_TRUE(InstructionStarts(input.bytes.data(), input.bytes.size(), mode, list));
      ASSERT_EQ(list.starts, chain.starts);
      if (input.bytes.empty()) continue;
      std::vector<std::uint64_t> room(chain.starts.size() + 1);
      ASSERT_EQ(
          InstructionStartsInto(input.bytes.data(), input.bytes.size(), mode, 0, room.data(), room.size()),
          chain.starts.size());
      room.pop_back();
      ASSERT_EQ(room, chain.starts);
    }
  }
}

// Every cut near the ends of the 16 KiB chunks the starts are measured in, and
// of the lanes' ranges: the last instruction, cut off, is completed from zeros
// as the walk completes it from the slack, and nothing past the cut is read.
TEST(ModesStartsTest, TheStartsOfEveryCutNearAChunksEnd) {
  const Bytes inputs[] = {Tiled(RealCode64, 33000), RandomBytes(33000, 26)};
  for (const Bytes& input : inputs) {
    for (std::size_t chunk : {4096, 16384, 32768}) {
      for (std::size_t count = chunk - 40; count <= chunk + 40; count += 4) {
        const Bytes file(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(count));
        for (const Mode mode : AllModes) {
          SCOPED_TRACE(std::string(ModeName(mode)) + ", count " + std::to_string(count));
          const WalkChain chain = ChainOfTheWalk(file, mode);
          for (const StartsPath& along : StartsPaths()) {
            if (along.listing && !IsExact(mode)) continue;
            SCOPED_TRACE(along.name);
            const auto code = Block(file.data(), count);
            MemoryStartList list;
            ASSERT_TRUE(internal::InstructionStartsAlong(along.path, code.get(), count, mode, list));
            ASSERT_EQ(list.starts, chain.starts);
            ASSERT_EQ(list.end, chain.end);
          }
        }
      }
    }
  }
}

// The example of walker.h, and an instruction cut short at the end, completed
// from zeros: C7 05 with two bytes of its displacement, in 64-bit code.
TEST(ModesStartsTest, GiveTheExamplesStarts) {
  struct Case {
    const char* bytes;
    std::vector<std::uint64_t> starts;
    std::uint64_t end;
  };
  const Case cases[] = {
      {"48 8B 45 08 06 C3", {0, 4, 5}, 6},
      {"90 C7 05 11 22", {0, 1}, 11},
      {"06 06 0F", {0, 1, 2}, 5},  // 0F 00 00 is SLDT [RAX], 3 bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const Bytes code = Hex(c.bytes);
    MemoryStartList list;
    ASSERT_TRUE(InstructionStarts(code.data(), code.size(), Mode::Exact64, list));
    EXPECT_EQ(list.starts, c.starts);
    EXPECT_EQ(list.end, c.end);
  }
}

// ---- The C forms --------------------------------------------------------------------

int Collect(const std::uint8_t* bytes, std::size_t count, void* context) {
  static_cast<Bytes*>(context)->insert(static_cast<Bytes*>(context)->end(), bytes, bytes + count);
  return 1;
}

int CollectStarts(const std::uint64_t* starts, std::size_t count, void* context) {
  auto* const collected = static_cast<std::vector<std::uint64_t>*>(context);
  collected->insert(collected->end(), starts, starts + count);
  return 1;
}

TEST(CModesTest, SayWhatTheCxxFormsSay) {
  const Input& input = Inputs()[1];  // 64-bit code
  const Bytes& file = input.bytes;
  const Bytes buffer = WithSlack(file);
  for (const Mode mode : {Mode::Own16, Mode::Own32, Mode::Exact16, Mode::Exact32, Mode::Exact64}) {
    SCOPED_TRACE(ModeName(mode));
    const int value = static_cast<int>(mode);
    for (std::size_t at = 0; at < 400; ++at) {
      const std::uint8_t* const code = file.data() + at;
      const std::size_t rest = file.size() - at;
      const Measured measured = DecodeLength(code, rest, mode);
      const opwalk_measured c = opwalk_decode_length(code, rest, value);
      ASSERT_EQ(c.status, static_cast<int>(measured.status));
      ASSERT_EQ(c.length, measured.length);
      ASSERT_EQ(opwalk_instruction_length_mode(code, rest, value), measured.length);

      const DecodedParts parts = PartsOf(code, rest, mode);
      opwalk_decoded_parts cParts;
      ASSERT_EQ(opwalk_parts_mode(code, rest, value, &cParts), parts.length);
      const InstructionParts asParts = {
          cParts.parts.length,        cParts.parts.prefix_count,     cParts.parts.operand_width,
          cParts.parts.address_width, cParts.parts.opcode,           cParts.parts.flags,
          cParts.parts.modrm_offset,  cParts.parts.sib_offset,       cParts.parts.field_offset,
          cParts.parts.field_size,    cParts.parts.immediate_offset, cParts.parts.immediate_size};
      ASSERT_TRUE(SameParts(asParts, parts)) << "offset " << at;
      ASSERT_EQ(cParts.status, static_cast<int>(parts.status));
      ASSERT_EQ(cParts.encoding, static_cast<int>(parts.encoding));
      ASSERT_EQ(cParts.encoding_offset, parts.encodingOffset);
      ASSERT_EQ(cParts.encoding_size, parts.encodingSize);
      ASSERT_EQ(cParts.map, static_cast<int>(parts.map));
      ASSERT_EQ(cParts.relative, parts.relative ? 1 : 0);
    }
    std::vector<std::uint8_t> lengths(file.size()), cLengths(file.size());
    ASSERT_TRUE(LengthsAtEveryOffset(file.data(), file.size(), mode, lengths.data()));
    ASSERT_EQ(opwalk_lengths_at_every_offset_mode(file.data(), file.size(), value, cLengths.data()), 1);
    ASSERT_EQ(cLengths, lengths);

    MemoryCodeFile codeFile;
    ASSERT_TRUE(Walk(buffer.data(), file.size(), mode, codeFile));
    Bytes written;
    ASSERT_EQ(opwalk_walk_mode(buffer.data(), file.size(), value, Collect, &written), 1);
    ASSERT_EQ(written, codeFile.written);
    ASSERT_EQ(opwalk_max_slack_taken(value), MaxSlackTakenIn(mode));

    MemoryStartList list;
    ASSERT_TRUE(InstructionStarts(file.data(), file.size(), mode, list));
    std::vector<std::uint64_t> cStarts;
    ASSERT_EQ(opwalk_instruction_starts_mode(file.data(), file.size(), value, CollectStarts, &cStarts), 1);
    ASSERT_EQ(cStarts, list.starts);
    std::vector<std::uint64_t> into(list.starts.size() + 1);
    ASSERT_EQ(
        opwalk_instruction_starts_into_mode(file.data(), file.size(), value, 0, into.data(), into.size()),
        list.starts.size());
    ASSERT_EQ(into.back(), list.end);
    into.pop_back();
    ASSERT_EQ(into, list.starts);
  }
}

TEST(CModesTest, RefuseValuesThatAreNoMode) {
  const Bytes buffer = WithSlack(RealCode32);
  for (const int value : {0, 6, -1, 257, 258}) {
    SCOPED_TRACE("mode " + std::to_string(value));
    EXPECT_EQ(opwalk_instruction_length_mode(buffer.data(), 10, value), 0u);
    const opwalk_measured measured = opwalk_decode_length(buffer.data(), 10, value);
    EXPECT_EQ(measured.status, OPWALK_INVALID);
    EXPECT_EQ(measured.length, 0u);
    opwalk_decoded_parts parts;
    parts.status = 77;
    EXPECT_EQ(opwalk_parts_mode(buffer.data(), 10, value, &parts), 0u);
    EXPECT_EQ(parts.status, 77) << "written to";
    std::vector<std::uint8_t> lengths(10, 0xEE);
    EXPECT_EQ(opwalk_lengths_at_every_offset_mode(buffer.data(), 10, value, lengths.data()), 0);
    EXPECT_EQ(std::count(lengths.begin(), lengths.end(), 0xEE), 10);
    Bytes written;
    EXPECT_EQ(opwalk_walk_mode(buffer.data(), RealCode32.size(), value, Collect, &written), 0);
    EXPECT_TRUE(written.empty());
    EXPECT_EQ(opwalk_max_slack_taken(value), 0u);
    std::vector<std::uint64_t> starts;
    EXPECT_EQ(opwalk_instruction_starts_mode(buffer.data(), RealCode32.size(), value, CollectStarts, &starts),
              0);
    EXPECT_TRUE(starts.empty());
    std::uint64_t into[4] = {7, 7, 7, 7};
    EXPECT_EQ(opwalk_instruction_starts_into_mode(buffer.data(), RealCode32.size(), value, 0, into, 4), 0u);
    EXPECT_EQ(into[0], 7u);
  }
}

}  // namespace
}  // namespace opwalk::test
