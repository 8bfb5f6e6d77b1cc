#include "opwalk/walker.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <numeric>
#include <random>

#include "opwalk/opwalk.h"
#include "straightforward_walk.h"
#include "test_bytes.h"

namespace opwalk::test {
namespace {

struct WalkCase {
  const char* why;
  int defaultWidth;
  const char* bytes;
  std::vector<std::size_t> lengths;  // the instructions the bytes split into
};

// Unless a row's lengths add up to more than its bytes (the tail ran into the
// zero slack), each row ends exactly at an instruction boundary.
const WalkCase WalkCases[] = {
    {"one byte, no fields", Mode32, "90", {1}},
    {"a run of single-byte instructions", Mode32, "55 89 E5 5D C3", {1, 2, 1, 1}},

    // 66 sizes the immediate, and each 66 toggles it again.
    {"immediate of OperandWidth 4", Mode32, "B8 01 02 03 04", {5}},
    {"66: a 2-byte immediate", Mode32, "66 B8 34 12", {4}},
    {"66 66 cancel", Mode32, "66 66 B8 01 02 03 04", {7}},
    {"66 66 66 toggle once more", Mode32, "66 66 66 B8 34 12", {6}},
    {"16-bit: a 2-byte immediate", Mode16, "B8 34 12", {3}},
    {"16-bit with 66: a 4-byte immediate", Mode16, "66 B8 01 02 03 04", {6}},
    {"ModR/M then a full immediate", Mode32, "81 C4 00 01 00 00", {6}},
    {"16-bit: ModR/M then a 2-byte immediate", Mode16, "81 C4 00 01", {4}},
    {"one-byte immediates ignore 66", Mode32, "66 6A 00 83 C4 10 C0 E0 04", {3, 3, 3}},
    {"a displacement before the immediate", Mode32, "C7 80 01 02 03 04 05 06 07 08", {10}},
    {"one-byte displacement, one-byte immediate", Mode32, "C6 40 08 AA", {4}},

    // 67 sizes every address field; 66 sizes none.
    {"memory offset", Mode32, "A1 01 02 03 04", {5}},
    {"67 on a memory offset", Mode32, "67 A1 34 12", {4}},
    {"67 67 cancel", Mode32, "67 67 A1 01 02 03 04", {7}},
    {"16-bit: memory offset", Mode16, "A0 34 12", {3}},
    {"16-bit with 67: 4-byte offset", Mode16, "67 A0 01 02 03 04", {6}},
    {"relative call", Mode32, "E8 01 02 03 04", {5}},
    {"66 does not size a call target", Mode32, "66 E8 01 02 03 04", {6}},
    {"67 on a call target", Mode32, "67 E8 34 12", {4}},
    {"16-bit call target", Mode16, "E8 34 12", {3}},
    {"short jumps take one byte", Mode32, "74 05 EB FE E3 00", {2, 2, 2}},
    {"0F 80: a 4-byte target", Mode32, "0F 80 01 02 03 04", {6}},
    {"67 on 0F 80", Mode32, "67 0F 80 34 12", {5}},
    {"16-bit 0F 84", Mode16, "0F 84 34 12", {4}},

    // Two-byte fields: far pointers take 2 + AddressWidth, C2, CA and C8 take 2.
    {"far call", Mode32, "9A 01 02 03 04 05 06", {7}},
    {"16-bit far call", Mode16, "9A 01 02 03 04", {5}},
    {"67 on a far jump", Mode32, "67 EA 01 02 03 04", {6}},
    {"16-bit, 67 on a far jump", Mode16, "67 EA 01 02 03 04 05 06", {8}},
    {"66 does not size a far pointer", Mode32, "66 9A 01 02 03 04 05 06", {8}},
    {"ENTER: two bytes, then one", Mode32, "C8 10 00 00", {4}},
    {"66 does not size ENTER", Mode32, "66 C8 10 00 00", {5}},
    {"RET imm16", Mode32, "C2 08 00 CA 04 00", {3, 3}},
    {"16-bit RET imm16", Mode16, "C2 08 00", {3}},

    // ModR/M in the 32-bit form: SIB, base 5, displacements.
    {"register operand", Mode32, "8B C0", {2}},
    {"SIB and a 1-byte displacement", Mode32, "8B 44 24 08", {4}},
    {"SIB with base 5 and mod 0: 4-byte displacement", Mode32, "8B 04 25 01 02 03 04", {7}},
    {"SIB with base 4: no displacement", Mode32, "8B 04 24", {3}},
    {"mod 0, rm 5: 4-byte displacement", Mode32, "8B 05 01 02 03 04", {6}},
    {"mod 1, rm 5: 1-byte displacement", Mode32, "8B 45 08", {3}},
    {"mod 2 with SIB", Mode32, "8B 84 24 01 02 03 04", {7}},
    {"mod 1, SIB base 5: still 1 byte", Mode32, "8B 44 25 08", {4}},
    {"mod 2, SIB base 5: still 4 bytes", Mode32, "8B 84 25 01 02 03 04", {7}},
    {"mod 0, rm 6 is not special", Mode32, "8B 06", {2}},

    // ModR/M in the 16-bit form: never a SIB byte.
    {"16-bit: 1-byte displacement", Mode16, "8B 46 08", {3}},
    {"16-bit: mod 0, rm 6: 2-byte displacement", Mode16, "8B 06 34 12", {4}},
    {"16-bit: rm 4 takes no SIB", Mode16, "8B 04", {2}},
    {"16-bit: mod 1, rm 4 takes no SIB", Mode16, "8B 44 08", {3}},
    {"16-bit: mod 2", Mode16, "8B 86 34 12", {4}},
    {"16-bit: mod 0, rm 5 is not special", Mode16, "8B 05", {2}},

    // 67 switches the addressing form.
    {"67 selects the 16-bit form", Mode32, "67 8B 84 34 12", {5}},
    {"67: mod 0, rm 6 in the 16-bit form", Mode32, "67 8B 06 34 12", {5}},
    {"16-bit, 67 selects the 32-bit form", Mode16, "67 8B 44 24 08", {5}},
    {"16-bit, 67: mod 0, rm 5", Mode16, "67 8B 05 01 02 03 04", {7}},

    // F6 and F7 with reg 0 (TEST) carry an immediate, for every mod.
    {"TEST r/m8, mod 0", Mode32, "F6 05 01 02 03 04 AA", {7}},
    {"TEST r/m8, mod 1", Mode32, "F6 40 08 AA", {4}},
    {"TEST r/m8, mod 2", Mode32, "F6 80 01 02 03 04 AA", {7}},
    {"TEST r/m8, mod 3", Mode32, "F6 C0 AA", {3}},
    {"TEST r/m32, mod 0", Mode32, "F7 00 01 02 03 04", {6}},
    {"TEST r/m32, mod 3", Mode32, "F7 C0 01 02 03 04", {6}},
    {"66 TEST r/m16", Mode32, "66 F7 C0 34 12", {5}},
    {"16-bit TEST r/m16", Mode16, "F7 C0 34 12", {4}},
    {"F6 reg 2: no immediate", Mode32, "F6 15 01 02 03 04", {6}},
    {"F7 reg 2: no immediate", Mode32, "F7 D0", {2}},
    {"F6 reg 7: no immediate", Mode32, "F6 F8", {2}},
    {"0F F6 and 0F F7 are not TEST", Mode32, "0F F6 0F F7 90", {2, 2, 1}},

    // Prefixes and the 0F escape.
    {"every prefix, then one opcode", Mode32, "26 2E 36 3E 64 65 F0 F2 F3 90", {10}},
    {"REP MOVS", Mode32, "F3 A5", {2}},
    {"escaped ModR/M, 1-byte displacement", Mode32, "0F BF 45 08", {4}},
    {"escaped, no fields", Mode32, "0F C8", {2}},
    {"0F 38 is a whole instruction", Mode32, "0F 38 00 C0", {2, 2}},
    {"escaped ModR/M and immediate", Mode32, "0F A4 C0 08 0F BA 20 05", {4, 4}},
    {"0F B0 has no fields", Mode32, "0F B0 90", {2, 1}},
    {"82 has no fields", Mode32, "82 90", {1, 1}},
    {"16-bit: INT and IN", Mode16, "CD 21 E4 60", {2, 2}},

    // The last instruction is completed from the zero slack.
    {"B8 01 takes three slack bytes", Mode32, "B8 01", {5}},
    {"a lone 66: opcode and ModR/M from the slack", Mode32, "66", {3}},
    {"a lone 0F: second byte and ModR/M from the slack", Mode32, "0F", {3}},
    {"69 84 takes nine slack bytes", Mode32, "69 84", {11}},
    {"16-bit 9A cut short", Mode16, "90 9A 01", {1, 5}},
};

TEST(WalkerTest, SplitsEachCaseIntoItsInstructions) {
  for (const WalkCase& c : WalkCases) {
    SCOPED_TRACE(std::string(c.why) + ": " + c.bytes);
    const Bytes file = Hex(c.bytes);
    EXPECT_EQ(MeasuredLengths(file, c.defaultWidth), c.lengths);

    const std::size_t walked = std::accumulate(c.lengths.begin(), c.lengths.end(), std::size_t{0});
    ASSERT_GE(walked, file.size());
    Bytes expected = file;
    expected.resize(walked, 0);
    EXPECT_EQ(WalkOutput(file, c.defaultWidth), expected);
  }
}

// Each instruction of each case, cut short at every length: 0 until the whole
// instruction is available. Each cut is copied into a block of exactly its
// size, so that a sanitized build catches a read past it.
TEST(InstructionLengthTest, IsZeroUntilTheWholeInstructionIsAvailable) {
  for (const WalkCase& c : WalkCases) {
    SCOPED_TRACE(std::string(c.why) + ": " + c.bytes);
    Bytes code = Hex(c.bytes);
    code.resize(code.size() + MaxSlackTaken, 0);  // the zero slack
    std::size_t offset = 0;
    for (std::size_t length : c.lengths) {
      for (std::size_t available = 0; available <= length + 3; ++available) {
        const std::size_t copied = std::min(available, code.size() - offset);
        const std::unique_ptr<std::uint8_t[]> cut(new std::uint8_t[copied]);
        std::copy_n(code.begin() + static_cast<std::ptrdiff_t>(offset), copied, cut.get());
        EXPECT_EQ(InstructionLength(cut.get(), copied, c.defaultWidth), copied >= length ? length : 0)
            << "offset " << offset << ", available " << copied;
      }
      offset += length;
    }
  }
}

TEST(InstructionLengthTest, ALongRunOfPrefixesNeedsAllItsBytes) {
  Bytes code(1000, 0x66);
  code.push_back(0x90);
  EXPECT_EQ(InstructionLength(code.data(), 1000, Mode32), 0u);
  EXPECT_EQ(InstructionLength(code.data(), 1001, Mode32), 1001u);
}

TEST(InstructionLengthTest, IsZeroForWidthsOtherThanFourAndTwo) {
  const Bytes code = Hex("8B 44 24 08");
  EXPECT_EQ(InstructionLength(code.data(), code.size(), Mode32), 4u);
  EXPECT_EQ(InstructionLength(code.data(), code.size(), Mode16), 3u);
  for (int width : {0, 1, 3, 8, -2}) EXPECT_EQ(InstructionLength(code.data(), code.size(), width), 0u);
  EXPECT_EQ(InstructionLength(nullptr, 0, Mode32), 0u);
}

// One contract for the width across the entry points: any width but 4 and 2
// measures nothing and walks nothing (Walk's refusal is tested below).
TEST(WalkerTest, MeasureInstructionAndWalkInstructionsRefuseWidthsOtherThanFourAndTwo) {
  const Bytes buffer = WithSlack(Hex("8B 44 24 08 90"));
  for (int width : {0, 1, 3, 8, -2}) {
    EXPECT_EQ(MeasureInstruction(buffer.data(), width), 0u) << "width " << width;
    EXPECT_EQ(WalkInstructions(buffer.data(), buffer.data() + 5, width), buffer.data()) << "width " << width;
  }
  EXPECT_EQ(MeasureInstruction(buffer.data(), Mode16), 3u);
  EXPECT_EQ(WalkInstructions(buffer.data(), buffer.data() + 5, Mode32), buffer.data() + 5);
}

TEST(WalkerTest, WalkInstructionsStopsAtTheFirstBoundaryAtOrPastTheLimit) {
  const Bytes buffer = WithSlack(Hex("90 B8 01 02 03 04 90"));  // boundaries 0 1 6 7
  const std::uint8_t* start = buffer.data();
  const std::size_t limits[] = {0, 1, 2, 5, 6, 7};
  const std::size_t stops[] = {0, 1, 6, 6, 6, 7};
  for (std::size_t i = 0; i < std::size(limits); ++i) {
    EXPECT_EQ(WalkInstructions(start, start + limits[i], Mode32) - start,
              static_cast<std::ptrdiff_t>(stops[i]))
        << "limit " << limits[i];
  }
}

TEST(WalkerTest, AnEmptyFileWritesNothing) {
  const Bytes buffer = WithSlack({});
  MemoryCodeFile codeFile;
  EXPECT_TRUE(Walk(buffer.data(), 0, Mode32, codeFile));
  EXPECT_TRUE(codeFile.written.empty());
  EXPECT_TRUE(codeFile.spanEnds.empty());
}

TEST(WalkerTest, RefusesWidthsOtherThanFourAndTwo) {
  const Bytes buffer = WithSlack(Hex("90 90"));
  for (int width : {0, 1, 3, 8, -2}) {
    MemoryCodeFile codeFile;
    EXPECT_FALSE(Walk(buffer.data(), 2, width, codeFile)) << "width " << width;
    EXPECT_TRUE(codeFile.written.empty());
  }
}

TEST(WalkerTest, RefusesABufferWhoseSlackIsNotZero) {
  // A slack of prefix bytes could carry the last instruction past the buffer.
  Bytes buffer = WithSlack(Hex("66"));
  buffer.back() = 0x66;
  MemoryCodeFile codeFile;
  EXPECT_FALSE(Walk(buffer.data(), 1, Mode32, codeFile));
  EXPECT_TRUE(codeFile.written.empty());
}

TEST(WalkerTest, StopsWhenTheCodeFileRefusesASpan) {
  const Bytes file = RandomBytes(std::size_t{3} << 20, 7);  // several spans
  const Bytes buffer = WithSlack(file);
  MemoryCodeFile codeFile(/*refuseAfterSpans=*/1);
  EXPECT_FALSE(Walk(buffer.data(), file.size(), Mode32, codeFile));
  ASSERT_EQ(codeFile.spanEnds.size(), 1u);
  EXPECT_LT(codeFile.written.size(), file.size());
  EXPECT_TRUE(std::equal(codeFile.written.begin(), codeFile.written.end(), file.begin()));
}

// For every truncation of each input, in both modes, the walk agrees with the
// straightforward walk: the output is the input followed by at most nine zero
// bytes, and ends where the straightforward walk of the truncated file ends.
// Inputs longer than a few KiB are walked in lanes.
TEST(WalkerTest, EveryTruncationWalksAsTheStraightforwardWalkDoes) {
  const Bytes inputs[] = {
      Hex(RealCode32),       Hex(RealCode16),      Hex("66 67 F3 66 0F 69 84 C8 9A F6 F7 0F 80"),
      RandomBytes(1500, 1),  OwnExecutable(20000), RandomBytes(20000, 2),
      PrefixHeavy(12000, 3), OffByOne(20000)};
  for (const Bytes& input : inputs) {
    Bytes buffer = WithSlack(input);
    for (int width : {Mode32, Mode16}) {
      // A truncated file walks as the whole one does up to its last
      // instruction, which takes zeros from the slack instead of the bytes
      // that followed.
      const std::vector<std::size_t> boundaries = Boundaries(buffer, input.size(), width);
      for (std::size_t length = 0, last = 0; length <= input.size(); ++length) {
        while (boundaries[last + 1] < length) ++last;
        Bytes file(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(length));
        Bytes truncated = WithSlack(file);
        const std::size_t expected = length == 0
                                         ? 0
                                         : boundaries[last] + reference::StraightforwardLength(
                                                                  truncated.data() + boundaries[last], width);

        MemoryCodeFile codeFile;
        ASSERT_TRUE(Walk(truncated.data(), length, width, codeFile));
        const Bytes& output = codeFile.written;
        ASSERT_EQ(output.size(), expected) << "width " << width << ", length " << length;
        ASSERT_LE(output.size(), length + MaxSlackTaken);
        ASSERT_TRUE(std::equal(file.begin(), file.end(), output.begin()));
        ASSERT_TRUE(std::all_of(output.begin() + static_cast<std::ptrdiff_t>(length), output.end(),
                                [](std::uint8_t b) { return b == 0; }));
      }
      // One instruction at a time, the walker measures as the straightforward walk does.
      for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
        ASSERT_EQ(MeasureInstruction(buffer.data() + boundaries[i], width), boundaries[i + 1] - boundaries[i])
            << "width " << width << ", offset " << boundaries[i];
      }
    }
  }
}

TEST(WalkerTest, SpansEndAtInstructionBoundariesAndCoverTheFile) {
  const Bytes file = RandomBytes((std::size_t{1} << 20) + 12345, 3);
  for (int width : {Mode32, Mode16}) {
    const Bytes buffer = WithSlack(file);
    MemoryCodeFile codeFile;
    ASSERT_TRUE(Walk(buffer.data(), file.size(), width, codeFile));
    ASSERT_GT(codeFile.spanEnds.size(), 1u);

    const auto lengths = MeasuredLengths(file, width);
    std::vector<std::size_t> boundaries(lengths.size());
    std::partial_sum(lengths.begin(), lengths.end(), boundaries.begin());
    for (std::size_t end : codeFile.spanEnds) {
      EXPECT_TRUE(std::binary_search(boundaries.begin(), boundaries.end(), end)) << end;
    }
    EXPECT_EQ(codeFile.written.size(), boundaries.back());
    EXPECT_TRUE(std::equal(file.begin(), file.end(), codeFile.written.begin()));
  }
}

// ---- The starts -----------------------------------------------------------------
//
// Held against the chain of InstructionLength along every path, on every kind
// of input, in walk_paths_test.cc; here, the contract through the public
// header and the C one.

struct StartsCase {
  const char* why;
  int defaultWidth;
  const char* bytes;
  std::vector<std::uint64_t> starts;
  std::uint64_t end;
};

const StartsCase StartsCases[] = {
    {"the header's example", Mode32, "55 8B EC 66 B8 34 12 C3", {0, 1, 3, 7}, 8},
    {"the last completed from zeros", Mode32, "B8 01", {0}, 5},
    {"16-bit: 66 B8 takes C3 and a zero", Mode16, "55 8B EC 66 B8 34 12 C3", {0, 1, 3}, 9},
    {"a lone prefix", Mode32, "66", {0}, 3},
    {"nothing", Mode32, "", {}, 0},
};

TEST(InstructionStartsTest, GivesEachCasesStarts) {
  for (const StartsCase& c : StartsCases) {
    SCOPED_TRACE(c.why);
    const Bytes code = Hex(c.bytes);
    MemoryStartList list;
    ASSERT_TRUE(InstructionStarts(code.data(), code.size(), c.defaultWidth, list));
    EXPECT_EQ(list.starts, c.starts);
    EXPECT_EQ(list.end, c.end);
    EXPECT_EQ(list.blockSizes.size(), code.empty() ? 0u : 1u);

    std::uint64_t starts[8];
    const std::size_t written = InstructionStartsInto(code.data(), code.size(), c.defaultWidth, 0, starts, 8);
    EXPECT_EQ(std::vector<std::uint64_t>(starts, starts + written), c.starts);
    if (written != 0) {
      EXPECT_EQ(starts[written], c.end);
    }
  }
}

// The array form takes up where the last call stopped, as far as its room
// goes, and writes nothing where there is nothing to write.
TEST(InstructionStartsTest, IntoAnArrayGoesOnWhereItStopped) {
  const Bytes code = Hex("55 8B EC 66 B8 34 12 C3");
  std::uint64_t starts[3] = {};
  EXPECT_EQ(InstructionStartsInto(code.data(), code.size(), Mode32, 0, starts, 3), 2u);
  EXPECT_EQ(std::vector<std::uint64_t>(starts, starts + 3), (std::vector<std::uint64_t>{0, 1, 3}));
  EXPECT_EQ(InstructionStartsInto(code.data(), code.size(), Mode32, 3, starts, 3), 2u);
  EXPECT_EQ(std::vector<std::uint64_t>(starts, starts + 3), (std::vector<std::uint64_t>{3, 7, 8}));
  for (const auto& [from, capacity] : {std::pair<std::size_t, std::size_t>{8, 3}, {9, 3}, {0, 1}, {0, 0}}) {
    std::uint64_t untouched[3] = {9, 9, 9};
    EXPECT_EQ(InstructionStartsInto(code.data(), code.size(), Mode32, from, untouched, capacity), 0u)
        << "from " << from << ", capacity " << capacity;
    EXPECT_EQ(untouched[0], 9u);
  }
}

// The blocks hold up to 4096 starts, each beginning where the one before ended.
TEST(InstructionStartsTest, HandsTheStartsInBlocks) {
  const Bytes code(20000, 0x90);  // 20000 one-byte instructions
  MemoryStartList list;
  ASSERT_TRUE(InstructionStarts(code.data(), code.size(), Mode32, list));
  EXPECT_EQ(list.starts.size(), 20000u);
  EXPECT_EQ(list.end, 20000u);
  EXPECT_TRUE(list.chained);
  EXPECT_GT(list.blockSizes.size(), 4u);
  EXPECT_LE(*std::max_element(list.blockSizes.begin(), list.blockSizes.end()), 4096u);
}

TEST(InstructionStartsTest, RefusesWidthsOtherThanFourAndTwo) {
  const Bytes code = Hex("90 90");
  for (int width : {0, 1, 3, 8, -2}) {
    MemoryStartList list;
    EXPECT_FALSE(InstructionStarts(code.data(), code.size(), width, list)) << "width " << width;
    EXPECT_TRUE(list.starts.empty());
    std::uint64_t starts[4];
    EXPECT_EQ(InstructionStartsInto(code.data(), code.size(), width, 0, starts, 4), 0u) << "width " << width;
  }
}

// The C form: the same starts, the callback's refusal, and NULL refused where
// a callback or an array is needed.
TEST(InstructionStartsTest, TheCFormGivesTheSameStarts) {
  const Bytes code = Hex("55 8B EC 66 B8 34 12 C3");
  MemoryStartList list;
  auto take = [](const std::uint64_t* starts, std::size_t count, void* context) {
    return static_cast<MemoryStartList*>(context)->Take(starts, count) ? 1 : 0;
  };
  EXPECT_EQ(opwalk_instruction_starts(code.data(), code.size(), 4, take, &list), 1);
  EXPECT_EQ(list.starts, (std::vector<std::uint64_t>{0, 1, 3, 7}));
  EXPECT_EQ(list.end, 8u);
  MemoryStartList refusing(0);
  EXPECT_EQ(opwalk_instruction_starts(code.data(), code.size(), 4, take, &refusing), 0);
  EXPECT_EQ(opwalk_instruction_starts(code.data(), code.size(), 4, nullptr, nullptr), 0);
  EXPECT_EQ(opwalk_instruction_starts(code.data(), code.size(), 3, take, &list), 0);
  EXPECT_EQ(opwalk_instruction_starts(nullptr, 0, 4, take, &list), 1);

  std::uint64_t starts[8];
  EXPECT_EQ(opwalk_instruction_starts_into(code.data(), code.size(), 4, 0, starts, 8), 4u);
  EXPECT_EQ(std::vector<std::uint64_t>(starts, starts + 5), (std::vector<std::uint64_t>{0, 1, 3, 7, 8}));
  EXPECT_EQ(opwalk_instruction_starts_into(code.data(), code.size(), 4, 0, nullptr, 8), 0u);
  EXPECT_EQ(opwalk_instruction_starts_into(nullptr, 0, 4, 0, starts, 8), 0u);
}

}  // namespace
}  // namespace opwalk::test
