// Each of the walk's paths against the straightforward walk, on real code,
// random bytes and the shapes that could defeat a fast path, in both modes:
// the whole list of boundaries, and the end of every truncation.
#include "walk_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "elf_text.h"
#include "exact_decode.h"
#include "opwalk/walker.h"
#include "straightforward_walk.h"
#include "test_bytes.h"
#include "walk_exact.h"

namespace opwalk::test {
namespace {

using internal::WalkPath;

const std::vector<Input>& Inputs() {
  static const std::vector<Input> inputs = {
      {"32-bit code", Tiled(RealCode32, 20000)},
      {"random", RandomBytes(20000, 11)},
      {"prefix-heavy", PrefixHeavy(16000, 12)},
      {"short prefix runs", ShortPrefixRuns(16000, 14)},
      {"long prefix runs", LongPrefixRuns(30000, 13)},
      {"prefix runs at every offset", PrefixRunsAtEveryOffset()},
      {"own executable", OwnExecutable(20000)},
      {"zeros", Bytes(6000, 0x00)},
      {"0F run", Bytes(6000, 0x0F)},
      {"F6 run", Bytes(6000, 0xF6)},
      {"F7 run", Bytes(6000, 0xF7)},
      {"66 run", Bytes(6000, 0x66)},
      {"67 66 run", Tiled("67 66", 6000)},
      {"90 then zero pairs", OffByOne(12000)},
  };
  return inputs;
}

// Where each walk starts: a boundary some way before the limit, a different
// distance for each limit, so that every limit is walked to through jumps.
std::size_t StartBefore(const std::vector<std::size_t>& boundaries, std::size_t limit) {
  const std::size_t distance = 1024 + (limit * 2654435761u) % 2048;
  return FirstAtOrPast(boundaries, limit > distance ? limit - distance : 0);
}

class WalkPathTest : public ::testing::TestWithParam<WalkPath> {
 protected:
  void SetUp() override {
    if (!GetParam().runsHere()) GTEST_SKIP() << "this processor lacks the path";
  }
  const std::uint8_t* WalkAlong(const std::uint8_t* cursor, const std::uint8_t* limit, int width) {
    return internal::WalkInstructionsAlong(GetParam(), cursor, limit, width);
  }
};

// Every limit, walked to from a boundary before it: the walk stops at the
// first boundary at or past it, so the stops are the whole list of boundaries.
// Some limits are walked to from the start, through several chunks.
TEST_P(WalkPathTest, StopsAtEveryBoundaryOfTheStraightforwardWalk) {
  for (const Input& input : Inputs()) {
    const Bytes buffer = WithSlack(input.bytes);
    const std::uint8_t* const start = buffer.data();
    for (int width : {Mode32, Mode16}) {
      SCOPED_TRACE(std::string(input.name) + (width == Mode32 ? ", 32-bit" : ", 16-bit"));
      const auto boundaries = Boundaries(buffer, input.bytes.size(), width);
      for (std::size_t limit = 0; limit <= input.bytes.size(); ++limit) {
        const std::size_t from = StartBefore(boundaries, limit);
        ASSERT_EQ(WalkAlong(start + from, start + limit, width) - start,
                  static_cast<std::ptrdiff_t>(FirstAtOrPast(boundaries, limit)))
            << "from " << from << " to limit " << limit;
      }
      for (std::size_t limit = 0; limit <= input.bytes.size(); limit += 997) {
        ASSERT_EQ(WalkAlong(start, start + limit, width) - start,
                  static_cast<std::ptrdiff_t>(FirstAtOrPast(boundaries, limit)))
            << "from 0 to limit " << limit;
      }
    }
  }
}

// Every truncation of each input, in a block of exactly its length and the
// slack, walked to its end: the last instruction is completed from the zero
// slack, and a sanitized build catches any read past the block.
TEST_P(WalkPathTest, WalksEveryTruncationToTheEndOfItsLastInstruction) {
  for (const Input& input : Inputs()) {
    for (int width : {Mode32, Mode16}) {
      SCOPED_TRACE(std::string(input.name) + (width == Mode32 ? ", 32-bit" : ", 16-bit"));
      const auto whole = Boundaries(WithSlack(input.bytes), input.bytes.size(), width);
      for (std::size_t length = 1; length <= input.bytes.size(); ++length) {
        const std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[length + SlackBytes]);
        std::copy_n(input.bytes.begin(), length, block.get());
        std::fill_n(block.get() + length, SlackBytes, 0);
        // Up to the last boundary before the cut the walk is the whole file's;
        // the last instruction takes zeros from the slack.
        const std::size_t last = LastBefore(whole, length);
        const std::size_t expected = last + reference::StraightforwardLength(block.get() + last, width);
        const std::size_t from = std::min(StartBefore(whole, length), last);
        ASSERT_EQ(WalkAlong(block.get() + from, block.get() + length, width) - block.get(),
                  static_cast<std::ptrdiff_t>(expected))
            << "length " << length << ", from " << from;
      }
    }
  }
}

// From the start to limits, and lengths for counts, a few bytes apart: a
// path that walks or measures in chunks cuts the last of them at every place
// it may (a whole chunk, one shortened for what is read past it, a copy).
// The lengths leave out the input with a run of 20000 prefixes, over which
// InstructionLength itself takes quadratic time.
TEST_P(WalkPathTest, WalksAndMeasuresToEveryPlaceAChunkMayEnd) {
  for (const char* name : {"32-bit code", "prefix runs at every offset", "long prefix runs"}) {
    const Input& input = *std::find_if(Inputs().begin(), Inputs().end(), [&](const Input& candidate) {
      return std::string(candidate.name) == name;
    });
    const Bytes buffer = WithSlack(input.bytes);
    const std::size_t size = std::min<std::size_t>(input.bytes.size(), 20000);
    const bool measured = std::string(name) != "long prefix runs";
    for (int width : {Mode32, Mode16}) {
      SCOPED_TRACE(std::string(name) + (width == Mode32 ? ", 32-bit" : ", 16-bit"));
      const auto boundaries = Boundaries(buffer, input.bytes.size(), width);
      for (std::size_t limit = 0; limit <= size; limit += 7) {
        ASSERT_EQ(WalkAlong(buffer.data(), buffer.data() + limit, width) - buffer.data(),
                  static_cast<std::ptrdiff_t>(FirstAtOrPast(boundaries, limit)))
            << "from 0 to limit " << limit;
      }
      std::vector<std::uint8_t> lengths(size);
      for (std::size_t count = 0; measured && count <= size; count += 31) {
        const std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[count]);
        std::copy_n(input.bytes.begin(), count, block.get());
        ASSERT_TRUE(
            internal::LengthsAtEveryOffsetAlong(GetParam(), block.get(), count, width, lengths.data()));
        for (std::size_t i = 0; i < count; ++i) {
          const std::size_t expected = InstructionLength(block.get() + i, count - i, width);
          ASSERT_EQ(lengths[i], expected <= 255 ? expected : 0) << "count " << count << ", offset " << i;
        }
      }
    }
  }
}

TEST_P(WalkPathTest, WalksNothingForWidthsOtherThanFourAndTwo) {
  const Bytes buffer = WithSlack(RandomBytes(5000, 5));
  for (int width : {0, 1, 3, 8, -2}) {
    EXPECT_EQ(WalkAlong(buffer.data(), buffer.data() + 5000, width), buffer.data()) << "width " << width;
  }
}

// The length at every offset is InstructionLength's there, for every input
// and every cut of it near its end; the caller's block is read no further than
// `count` (a sanitized build catches a read past the block).
TEST_P(WalkPathTest, MeasuresTheLengthAtEveryOffsetAsInstructionLengthDoes) {
  for (const Input& input : Inputs()) {
    for (int width : {Mode32, Mode16}) {
      SCOPED_TRACE(std::string(input.name) + (width == Mode32 ? ", 32-bit" : ", 16-bit"));
      const std::size_t size = input.bytes.size();
      for (std::size_t count : {size, size - 1, size - 7, size - 100, std::size_t{300}, std::size_t{64},
                                std::size_t{1}, std::size_t{0}}) {
        const std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[count]);
        std::copy_n(input.bytes.begin(), count, block.get());
        std::vector<std::uint8_t> lengths(count, 0xEE);
        ASSERT_TRUE(
            internal::LengthsAtEveryOffsetAlong(GetParam(), block.get(), count, width, lengths.data()));
        for (std::size_t i = 0; i < count; ++i) {
          const std::size_t expected = InstructionLength(block.get() + i, count - i, width);
          ASSERT_EQ(lengths[i], expected <= 255 ? expected : 0) << "count " << count << ", offset " << i;
        }
      }
    }
  }
}

// Runs of prefixes about the longest length listed, 255, and text whose lines
// each begin such a run: the lengths are listed up to 255 and 0 above.
TEST_P(WalkPathTest, MeasuresTheLengthAtEveryOffsetOfRunsAboutTheLongestListed) {
  const Input inputs[] = {
      {"runs of 254", RunsOfPrefixes(254, 6000)}, {"runs of 255", RunsOfPrefixes(255, 6000)},
      {"runs of 256", RunsOfPrefixes(256, 6000)}, {"runs of 1000", RunsOfPrefixes(1000, 6000)},
      {"dot leaders", DotLeaders(6000)},          {"mixed runs", PrefixRuns(6000, 15, 600)},
  };
  for (const Input& input : inputs) {
    for (int width : {Mode32, Mode16}) {
      SCOPED_TRACE(std::string(input.name) + (width == Mode32 ? ", 32-bit" : ", 16-bit"));
      const Bytes& code = input.bytes;
      std::vector<std::uint8_t> lengths(code.size(), 0xEE);
      ASSERT_TRUE(
          internal::LengthsAtEveryOffsetAlong(GetParam(), code.data(), code.size(), width, lengths.data()));
      for (std::size_t i = 0; i < code.size(); ++i) {
        const std::size_t expected = InstructionLength(code.data() + i, code.size() - i, width);
        ASSERT_EQ(lengths[i], expected <= 255 ? expected : 0) << "offset " << i;
      }
    }
  }
}

TEST_P(WalkPathTest, MeasuresNothingForWidthsOtherThanFourAndTwo) {
  const Bytes code = RandomBytes(500, 7);
  for (int width : {0, 1, 3, 8, -2}) {
    std::vector<std::uint8_t> lengths(code.size(), 0xEE);
    EXPECT_FALSE(
        internal::LengthsAtEveryOffsetAlong(GetParam(), code.data(), code.size(), width, lengths.data()));
    EXPECT_EQ(std::count(lengths.begin(), lengths.end(), 0xEE), 500) << "width " << width;
  }
}

// A path that does not run here is refused, as a bad width is.
TEST_P(WalkPathTest, IsRefusedWhereItDoesNotRun) {
  WalkPath elsewhere = GetParam();
  elsewhere.needs = ~internal::Feature::All;  // features no processor is found to have
  const Bytes buffer = WithSlack(RandomBytes(5000, 6));
  EXPECT_EQ(internal::WalkInstructionsAlong(elsewhere, buffer.data(), buffer.data() + 5000, Mode32),
            buffer.data());
  MemoryCodeFile codeFile;
  EXPECT_FALSE(internal::WalkAlong(elsewhere, buffer.data(), 5000, Mode32, codeFile));
  EXPECT_TRUE(codeFile.written.empty());
  MemoryStartList list;
  EXPECT_FALSE(internal::InstructionStartsAlong(elsewhere, buffer.data(), 5000, Mode32, list));
  EXPECT_TRUE(list.starts.empty());
  std::uint64_t starts[16];
  EXPECT_EQ(internal::InstructionStartsIntoAlong(elsewhere, buffer.data(), 5000, Mode32, 0, starts, 16), 0u);
}

// ---- The starts ----------------------------------------------------------------

// The chain of InstructionLength from offset 0 of `file`, in a FileBuffer of
// its own: every start, and where the last instruction ends, completed from
// the slack.
struct Chain {
  std::vector<std::uint64_t> starts;
  std::uint64_t end = 0;
};
Chain ChainOfLengths(const Bytes& file, int width) {
  const Bytes buffer = WithSlack(file);
  Chain chain;
  while (chain.end < file.size()) {
    chain.starts.push_back(chain.end);
    const std::size_t length = InstructionLength(buffer.data() + chain.end, buffer.size() - chain.end, width);
    if (length == 0) {
      ADD_FAILURE() << "no length at " << chain.end;
      break;
    }
    chain.end += length;
  }
  return chain;
}

// Random mixes of pieces of every kind and length: random bytes, zeros, text,
// runs of prefixes from 1 to 1500 bytes, and real code, so that runs and long
// instructions fall across ranges, lanes and chunks in every way.
Bytes RandomMix(std::size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  Bytes bytes;
  while (bytes.size() < count) {
    const std::size_t size = 1 + generator() % 3000;
    Bytes piece;
    switch (generator() % 5) {
      case 0:
        piece = RandomBytes(size, static_cast<unsigned>(generator()));
        break;
      case 1:
        piece = Bytes(size, 0x00);
        break;
      case 2:
        piece = DotLeaders(size);
        break;
      case 3:
        piece = RunsOfPrefixes(1 + generator() % 1500, size);
        break;
      default:
        piece = Tiled(RealCode32, size);
    }
    bytes.insert(bytes.end(), piece.begin(), piece.end());
  }
  bytes.resize(count);
  return bytes;
}

// Where the starts are taken whole, and run to the end: runs of prefixes just
// under, at and over the longest length listed, and far over; text whose lines
// each hold an instruction of over 300 bytes; random mixes; a run of prefixes
// over several chunks; and code that ends in a run of prefixes.
const std::vector<Input>& StartsInputs() {
  static const std::vector<Input> inputs = [] {
    std::vector<Input> list = {
        {"runs of 254 prefixes", RunsOfPrefixes(254, 40000)},
        {"runs of 255 prefixes", RunsOfPrefixes(255, 40000)},
        {"runs of 256 prefixes", RunsOfPrefixes(256, 40000)},
        {"runs of 1000 prefixes", RunsOfPrefixes(1000, 40000)},
        {"dot leaders", DotLeaders(40000)},
        {"random mix 1", RandomMix(60000, 1)},
        {"random mix 2", RandomMix(60000, 2)},
        {"random mix 3", RandomMix(60000, 3)},
    };
    Bytes over = Tiled(RealCode32, 60000);
    std::fill(over.begin() + 10000, over.begin() + 50000, 0x66);
    list.push_back({"a run over several chunks", over});
    // Odd counts of 67 and of 66 to the end: the last instruction is read in
    // the other address width, then the other operand width.
    Bytes ending = Tiled(RealCode32, 40001);
    std::fill(ending.begin() + 3000, ending.end(), 0x67);
    list.push_back({"a run of 67 to the end", ending});
    std::fill(ending.begin() + 3000, ending.end() - 1, 0x66);
    list.push_back({"a run of 66 and a 67 to the end", ending});
    for (const Input& input : Inputs()) list.push_back(input);
    return list;
  }();
  return inputs;
}

// Every start of each input, in blocks, is the chain of InstructionLength,
// and so is every start from the array form, whatever its room; each block
// begins where the last one's instructions ended. Each input is held in a
// block of exactly its size: a sanitized build catches any read past it.
TEST_P(WalkPathTest, TheStartsAreTheChainOfInstructionLength) {
  for (const Input& input : StartsInputs()) {
    const std::unique_ptr<std::uint8_t[]> code(new std::uint8_t[input.bytes.size()]);
    std::copy(input.bytes.begin(), input.bytes.end(), code.get());
    for (int width : {Mode32, Mode16}) {
      SCOPED_TRACE(std::string(input.name) + (width == Mode32 ? ", 32-bit" : ", 16-bit"));
      const Chain chain = ChainOfLengths(input.bytes, width);
      MemoryStartList list;
      ASSERT_TRUE(internal::InstructionStartsAlong(GetParam(), code.get(), input.bytes.size(), width, list));
      ASSERT_EQ(list.starts, chain.starts);
      EXPECT_EQ(list.end, chain.end);
      EXPECT_TRUE(list.chained);
      EXPECT_LE(*std::max_element(list.blockSizes.begin(), list.blockSizes.end()), 4096u);

      for (std::size_t capacity : {2, 3, 64, 4097, 20000, 1 << 20}) {
        std::vector<std::uint64_t> starts, room(capacity);
        std::uint64_t from = 0;
        while (from < input.bytes.size()) {
          const std::size_t written =
              internal::InstructionStartsIntoAlong(GetParam(), code.get(), input.bytes.size(), width,
                                                   static_cast<std::size_t>(from), room.data(), capacity);
          ASSERT_GT(written, 0u) << "from " << from;
          ASSERT_LT(written, capacity);
          starts.insert(starts.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(written));
          from = room[written];
        }
        ASSERT_EQ(starts, chain.starts) << "capacity " << capacity;
        EXPECT_EQ(from, chain.end) << "capacity " << capacity;
      }
    }
  }
}

// Every cut of a mix near the ends of the ranges and chunks the starts are
// taken in (4 KiB and 16 KiB) and their lanes: the last instruction, cut off,
// is completed from zeros, and nothing past the cut is read.
TEST_P(WalkPathTest, TheStartsOfEveryCutNearAChunksEnd) {
  const Bytes mix = RandomMix(70000, 4);
  for (std::size_t chunk : {1024, 4096, 16384, 32768, 65536}) {
    for (std::size_t count = chunk - 300; count <= chunk + 300; count += 7) {
      const Bytes file(mix.begin(), mix.begin() + static_cast<std::ptrdiff_t>(count));
      const std::unique_ptr<std::uint8_t[]> code(new std::uint8_t[count]);
      std::copy(file.begin(), file.end(), code.get());
      for (int width : {Mode32, Mode16}) {
        const Chain chain = ChainOfLengths(file, width);
        MemoryStartList list;
        ASSERT_TRUE(internal::InstructionStartsAlong(GetParam(), code.get(), count, width, list));
        ASSERT_EQ(list.starts, chain.starts) << "count " << count << ", width " << width;
        ASSERT_EQ(list.end, chain.end) << "count " << count << ", width " << width;
      }
    }
  }
}

// A list that refuses a block stops the starts there; so does a bad width,
// before the first block.
TEST_P(WalkPathTest, TheStartsStopWhereTheListRefuses) {
  const Bytes code = RandomBytes(100000, 8);
  MemoryStartList list(/*refuseAfterBlocks=*/2);
  EXPECT_FALSE(internal::InstructionStartsAlong(GetParam(), code.data(), code.size(), Mode32, list));
  EXPECT_EQ(list.blockSizes.size(), 2u);
  const Chain chain = ChainOfLengths(code, Mode32);
  EXPECT_TRUE(std::equal(list.starts.begin(), list.starts.end(), chain.starts.begin()));
  for (int width : {0, 1, 3, 8, -2}) {
    MemoryStartList refused;
    EXPECT_FALSE(internal::InstructionStartsAlong(GetParam(), code.data(), code.size(), width, refused));
    EXPECT_TRUE(refused.starts.empty());
    std::uint64_t starts[4] = {7, 7, 7, 7};
    EXPECT_EQ(internal::InstructionStartsIntoAlong(GetParam(), code.data(), code.size(), width, 0, starts, 4),
              0u);
    EXPECT_EQ(starts[0], 7u);
  }
}

// ---- The exact tables -----------------------------------------------------------

constexpr Mode ExactModes[] = {Mode::Exact64, Mode::Exact32, Mode::Exact16};

int BitsOf(Mode mode) { return mode == Mode::Exact64 ? 64 : mode == Mode::Exact32 ? 32 : 16; }

std::string NameOf(Mode mode) { return std::to_string(BitsOf(mode)) + "-bit exact"; }

// The exact length at `code` as the scalar exact decoding reads it with
// `available` bytes: 0 where it is invalid or runs past them.
std::size_t ScalarExactLength(const std::uint8_t* code, std::size_t available, Mode mode) {
  const internal::ExactInstruction found = internal::DecodeExact(code, available, BitsOf(mode));
  return found.status == DecodeStatus::Complete ? found.length : 0;
}

// The boundaries of the straightforward exact walk of a buffer with its
// slack: one instruction after the other, an invalid byte stepped over as one.
std::vector<std::size_t> ExactBoundaries(const Bytes& buffer, std::size_t length, Mode mode) {
  std::vector<std::size_t> boundaries;
  std::size_t at = 0;
  while (at < length) {
    boundaries.push_back(at);
    const std::size_t step = ScalarExactLength(buffer.data() + at, buffer.size() - at, mode);
    at += step != 0 ? step : 1;
  }
  boundaries.push_back(at);
  return boundaries;
}

// Instructions of the shapes the quick reading leaves to the exact decoding,
// densely: VEX, EVEX and XOP with random payloads, runs of legacy and REX
// prefixes of every length up to 16, LOCK, 3DNow!, and real 64-bit code
// between them.
Bytes DenseVectorAndPrefixes(std::size_t count, unsigned seed) {
  static const std::uint8_t prefixes[] = {0x66, 0x67, 0xF2, 0xF3, 0xF0, 0x2E, 0x3E, 0x26,
                                          0x64, 0x65, 0x36, 0x40, 0x48, 0x4C, 0x41, 0x4F};
  static const std::uint8_t leads[] = {0xC4, 0xC5, 0x62, 0x8F, 0x0F, 0xD9, 0xF6, 0xF7, 0xFF, 0xC7};
  std::mt19937 generator(seed);
  Bytes bytes;
  while (bytes.size() < count) {
    const unsigned run = generator() % 4 == 0 ? generator() % 17 : generator() % 3;
    for (unsigned i = 0; i < run; ++i) bytes.push_back(prefixes[generator() % std::size(prefixes)]);
    switch (generator() % 4) {
      case 0:
      case 1:
        bytes.push_back(leads[generator() % std::size(leads)]);
        break;
      case 2:
        bytes.push_back(0x0F);
        bytes.push_back(static_cast<std::uint8_t>(generator() % 2 ? 0x0F : generator()));
        break;
      default:
        break;
    }
    for (unsigned i = generator() % 12; i > 0; --i) bytes.push_back(static_cast<std::uint8_t>(generator()));
  }
  bytes.resize(count);
  return bytes;
}

// Runs of prefixes of every length from 1 to 15 before every kind of opcode:
// one-byte opcodes whose immediate grows with the operand width (to 8 bytes
// for B8), with a memory offset, a relative branch, a far pointer, the
// groups whose forms differ by reg, and the invalid; the 0F opcodes whose
// form differs under the mandatory prefixes 66, F2 and F3, the groups with an
// immediate, 0F 38, 0F 3A, 3DNow!, the forms whose r/m picks the instruction
// or whose mod is ignored; VEX, EVEX and XOP. Each run ends in a tail that
// sets its widths and mandatory prefix (66, REX and REX.W before and after
// 66, F2, F3, LOCK, 67, a segment) after a filler of 66, 2E, 48 or F3.
Bytes PrefixRunsBeforeEveryOpcode() {
  static const char* const tails[] = {"",   "48",    "41",    "66", "66 48", "48 66", "F2",
                                      "F3", "F3 48", "66 F2", "F0", "67",    "2E"};
  static const std::uint8_t fillers[] = {0x66, 0x2E, 0x48, 0xF3};
  static const char* const opcodes[] = {
      "01 C0",       "81 C0",      "81 04 25",    "83 44 24",    "C7 00",    "C7 F8",       "C6 F8",
      "F7 00",       "F7 18",      "F6 04 65",    "B8",          "A1",       "E8",          "68",
      "C8",          "9A",         "FF 15",       "FF F8",       "8D 04 24", "90",          "C3",
      "D6",          "62 C0",      "0F 1F 44",    "0F 80",       "0F B6 C0", "0F 10 04 25", "0F 71 D0",
      "0F 78 C0",    "0F BA E0",   "0F 38 00 C0", "0F 3A 0F C0", "0F 0B",    "0F 01 D0",    "0F 20 C0",
      "0F 0F C0",    "0F C7 08",   "0F 1E FA",    "0F B8 C0",    "0F 2A C0", "C5 F8 77",    "C4 E2 7D 18",
      "62 F1 7C 48", "8F E9 78 C3"};
  const Bytes after = Hex("10 20 30 40 50 60 70 80 90");
  Bytes bytes;
  for (std::size_t run = 1; run <= 15; ++run) {
    for (std::size_t tail = 0; tail < std::size(tails); ++tail) {
      const Bytes last = Hex(tails[tail]);
      if (last.size() > run) continue;
      for (const char* opcode : opcodes) {
        bytes.insert(bytes.end(), run - last.size(), fillers[(run + tail) % std::size(fillers)]);
        bytes.insert(bytes.end(), last.begin(), last.end());
        const Bytes code = Hex(opcode);
        bytes.insert(bytes.end(), code.begin(), code.end());
        bytes.insert(bytes.end(), after.begin(),
                     after.begin() + static_cast<std::ptrdiff_t>(bytes.size() % 5));
      }
    }
  }
  return bytes;
}

// Runs of one-byte instructions of every length up to 100, so that a chain of
// steps crosses whole blocks, each ended by a shape that is read alone (LOCK,
// VEX, a run of five prefixes) or by a long instruction.
Bytes OneByteRuns() {
  static const char* const enders[] = {"F0 01 00", "C5 F8 77", "48 C7 84 24 10 20 30 40 50 60 70 80", "0F 0B",
                                       "66 66 66 66 66 90"};
  static const std::uint8_t ones[] = {0x90, 0x50, 0x5B, 0xC3, 0xCC, 0xF4};
  Bytes bytes;
  for (std::size_t run = 0; run <= 100; ++run) {
    for (std::size_t i = 0; i < run; ++i) bytes.push_back(ones[(run + i) % std::size(ones)]);
    const Bytes ender = Hex(enders[run % std::size(enders)]);
    bytes.insert(bytes.end(), ender.begin(), ender.end());
  }
  return bytes;
}

// The .text of a library here, cut to `count` bytes; empty where it is missing.
Bytes LibraryText(const char* path, std::size_t count) {
  return opwalk::testing::ReadElfText(path, count).code;
}

// The step from `at` to the next count or limit to try: 3 bytes within 64 of
// a multiple of 4 KiB, where a path's chunk may end; else on to the next such place.
std::size_t NearChunkEnds(std::size_t at) {
  const std::size_t within = (at + 64) % 4096;
  return within < 128 ? 3 : 4096 - within;
}

const std::vector<Input>& ExactInputs() {
  static const std::vector<Input> inputs = [] {
    std::vector<Input> list = {
        {"own executable", OwnExecutable(40000)},
        {"x86-64 libc", LibraryText("/usr/lib/x86_64-linux-gnu/libc.so.6", 40000)},
        {"i386 libc", LibraryText("/usr/lib32/libc.so.6", 30000)},
        {"32-bit code", Tiled(RealCode32, 12000)},
        {"random", RandomBytes(30000, 21)},
        {"dense VEX, EVEX and prefixes", DenseVectorAndPrefixes(30000, 22)},
        {"prefix runs before every opcode", PrefixRunsBeforeEveryOpcode()},
        {"prefix-heavy", PrefixHeavy(12000, 23)},
        {"prefix runs at every offset", PrefixRunsAtEveryOffset()},
        {"runs of one-byte instructions", OneByteRuns()},
        {"zeros", Bytes(5000, 0x00)},
        {"66 run", Bytes(5000, 0x66)},
        {"48 run", Bytes(5000, 0x48)},
        {"C4 run", Bytes(5000, 0xC4)},
        {"62 run", Bytes(5000, 0x62)},
    };
    list.erase(
        std::remove_if(list.begin(), list.end(), [](const Input& input) { return input.bytes.empty(); }),
        list.end());
    return list;
  }();
  return inputs;
}

// Every offset's length, for each input and several cuts of it near its end,
// is the scalar exact decoding's with the bytes up to the cut; the caller's
// block is read no further than `count`.
TEST_P(WalkPathTest, MeasuresTheExactLengthAtEveryOffsetAsTheScalarDecodingDoes) {
  for (const Input& input : ExactInputs()) {
    for (Mode mode : ExactModes) {
      SCOPED_TRACE(std::string(input.name) + ", " + NameOf(mode));
      const std::size_t size = input.bytes.size();
      for (std::size_t count :
           {size, size - 1, size - 7, size - 100, std::size_t{300}, std::size_t{65}, std::size_t{64},
            std::size_t{15}, std::size_t{14}, std::size_t{1}, std::size_t{0}}) {
        const std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[count]);
        std::copy_n(input.bytes.begin(), count, block.get());
        std::vector<std::uint8_t> lengths(count, 0xEE);
        ASSERT_TRUE(
            internal::LengthsAtEveryOffsetAlong(GetParam(), block.get(), count, mode, lengths.data()));
        for (std::size_t i = 0; i < count; ++i)
          ASSERT_EQ(lengths[i], ScalarExactLength(block.get() + i, count - i, mode))
              << "count " << count << ", offset " << i;
      }
    }
  }
}

// The portable path's exact lengths, which every path takes for a short
// count, measure in blocks of 4096 offsets taken backwards from the last
// multiple of 64 at least 32 before the end, and the offsets from there on
// alone: for 64 counts, whose blocks end at 64 places 64 bytes apart and
// whose ends fall at every offset of a group of 64, the length at every
// offset is the scalar exact decoding's with the bytes up to the count, on
// runs of prefixes and escapes across every edge.
TEST(ExactLengthsInLanesTest, MeasuresEveryOffsetWhereverTheBlocksAndTheEndFall) {
  const Input inputs[] = {
      {"prefix runs before every opcode", PrefixRunsBeforeEveryOpcode()},
      {"dense VEX, EVEX and prefixes", DenseVectorAndPrefixes(12000, 26)},
  };
  for (const Input& input : inputs) {
    const std::size_t size = std::min<std::size_t>(input.bytes.size(), 12000);
    for (Mode mode : ExactModes) {
      SCOPED_TRACE(std::string(input.name) + ", " + NameOf(mode));
      std::vector<std::size_t> whole(size);  // with all the bytes after it
      for (std::size_t i = 0; i < size; ++i)
        whole[i] = ScalarExactLength(input.bytes.data() + i, input.bytes.size() - i, mode);
      const std::size_t base = (size - 96) / 64 * 64 + 32;  // 32 past a multiple of 64
      for (std::size_t step = 0; step < 64; ++step) {
        const std::size_t count = base - 64 * step + (step * 23) % 64;
        const std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[count]);
        std::copy_n(input.bytes.begin(), count, block.get());
        std::vector<std::uint8_t> lengths(count, 0xEE);
        internal::ExactLengthsInLanes(block.get(), count, BitsOf(mode), lengths.data());
        for (std::size_t i = 0; i < count; ++i) {
          const std::size_t expected =
              i + 15 <= count ? whole[i] : ScalarExactLength(block.get() + i, count - i, mode);
          ASSERT_EQ(lengths[i], expected) << "count " << count << ", offset " << i;
        }
      }
    }
  }
}

// Every limit of the first 2000 bytes, walked to from a boundary 200 to 800
// bytes before it, and limits near the ends of the first two chunks, walked
// to from the start: the walk stops at the first boundary of the
// straightforward exact walk at or past the limit. (The runs of one byte and
// the own tables' shapes are left to the lengths' test.)
TEST_P(WalkPathTest, StopsAtEveryBoundaryOfTheStraightforwardExactWalk) {
  for (const Input& input : ExactInputs()) {
    const std::string name = input.name;
    if (name.ends_with(" run") || name == "32-bit code" || name == "prefix-heavy") continue;
    const Bytes buffer = WithSlack(input.bytes);
    const std::uint8_t* const start = buffer.data();
    const std::size_t size = input.bytes.size();
    for (Mode mode : ExactModes) {
      SCOPED_TRACE(std::string(input.name) + ", " + NameOf(mode));
      const auto boundaries = ExactBoundaries(buffer, size, mode);
      for (std::size_t limit = 0; limit <= std::min<std::size_t>(size, 2000); ++limit) {
        const std::size_t distance = 200 + (limit * 2654435761u) % 600;
        const std::size_t from = FirstAtOrPast(boundaries, limit > distance ? limit - distance : 0);
        ASSERT_EQ(internal::WalkInstructionsAlong(GetParam(), start + from, start + limit, mode) - start,
                  static_cast<std::ptrdiff_t>(FirstAtOrPast(boundaries, limit)))
            << "from " << from << " to limit " << limit;
      }
      for (std::size_t limit = 0; limit <= std::min<std::size_t>(size, 8300); limit += NearChunkEnds(limit)) {
        ASSERT_EQ(internal::WalkInstructionsAlong(GetParam(), start, start + limit, mode) - start,
                  static_cast<std::ptrdiff_t>(FirstAtOrPast(boundaries, limit)))
            << "from 0 to limit " << limit;
      }
    }
  }
}

// Walk writes the file and, after its last instruction, the slack's zeros
// that instruction took; every cut near a chunk's end, in a block of exactly
// its length and the slack.
TEST_P(WalkPathTest, WalksEveryExactCutToTheEndOfItsLastInstruction) {
  for (const char* name : {"own executable", "dense VEX, EVEX and prefixes", "random"}) {
    const Input& input =
        *std::find_if(ExactInputs().begin(), ExactInputs().end(),
                      [&](const Input& candidate) { return std::string(candidate.name) == name; });
    for (Mode mode : ExactModes) {
      SCOPED_TRACE(std::string(name) + ", " + NameOf(mode));
      for (std::size_t length = 1; length <= std::min<std::size_t>(input.bytes.size(), 8300);
           length += length < 300 ? 1 : NearChunkEnds(length)) {
        Bytes file(input.bytes.begin(), input.bytes.begin() + static_cast<std::ptrdiff_t>(length));
        const Bytes buffer = WithSlack(file);
        const std::size_t end = ExactBoundaries(buffer, length, mode).back();
        MemoryCodeFile codeFile;
        ASSERT_TRUE(internal::WalkAlong(GetParam(), buffer.data(), length, mode, codeFile));
        ASSERT_EQ(codeFile.written.size(), end) << "length " << length;
        ASSERT_TRUE(std::equal(file.begin(), file.end(), codeFile.written.begin())) << "length " << length;
      }
    }
  }
}

// The quick reading that the paths share, against the scalar exact decoding:
// every opcode of the one-byte, 0F, 0F 38 and 0F 3A maps with every ModR/M
// byte, SIB bases of 4 and 5 and a few displacements, after each set of
// prefixes that picks another operand or address width, mandatory prefix or
// REX. It gives the decoding's length, or leaves the instruction to it.
TEST(QuickExactLengthTest, IsTheScalarDecodingsOrLeavesItToIt) {
  const std::vector<Bytes> prefixSets = {{},
                                         {0x66},
                                         {0x67},
                                         {0xF3},
                                         {0xF2},
                                         {0x66, 0xF2},
                                         {0xF3, 0x66},
                                         {0x48},
                                         {0x44},
                                         {0x66, 0x48},
                                         {0x48, 0x66},
                                         {0x67, 0x4C},
                                         {0xF2, 0x48},
                                         {0x66, 0x67},
                                         {0xF0},
                                         {0x2E, 0x3E, 0x26, 0x64, 0x65},
                                         {0x66, 0x66, 0x66, 0x66, 0x66, 0x66}};
  const std::vector<Bytes> escapes = {{}, {0x0F}, {0x0F, 0x38}, {0x0F, 0x3A}};
  // After no prefix every ModR/M byte; after the others, each reg with each
  // mod and the r/m values that bring a SIB byte or a displacement alone.
  std::vector<std::uint8_t> everyModRM(256), someModRM;
  for (unsigned modrm = 0; modrm < 256; ++modrm) {
    everyModRM[modrm] = static_cast<std::uint8_t>(modrm);
    const unsigned rm = modrm & 7;
    if (rm == 4 || rm == 5 || rm == 6 || (modrm >> 6 == 3 && rm == 1)) someModRM.push_back(everyModRM[modrm]);
  }
  std::size_t decided = 0;
  for (Mode mode : ExactModes) {
    for (const Bytes& prefixes : prefixSets) {
      for (const Bytes& escape : escapes) {
        std::array<std::uint8_t, 15> code = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                             0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
        std::copy(prefixes.begin(), prefixes.end(), code.begin());
        std::copy(escape.begin(), escape.end(), code.begin() + static_cast<std::ptrdiff_t>(prefixes.size()));
        const std::size_t at = prefixes.size() + escape.size();
        for (unsigned opcode = 0; opcode < 256; ++opcode) {
          for (std::uint8_t modrm : prefixes.empty() ? everyModRM : someModRM) {
            for (std::uint8_t sib : {0x25, 0xE4}) {
              if (sib != 0x25 && (modrm & 7) != 4) continue;  // a SIB byte only after r/m 100
              code[at] = static_cast<std::uint8_t>(opcode);
              code[at + 1] = modrm;
              code[at + 2] = sib;
              const unsigned quick = BitsOf(mode) == 64   ? internal::QuickExactLength<64>(code.data())
                                     : BitsOf(mode) == 32 ? internal::QuickExactLength<32>(code.data())
                                                          : internal::QuickExactLength<16>(code.data());
              if (quick == internal::AskDecodeExact) continue;
              ++decided;
              ASSERT_EQ(quick, ScalarExactLength(code.data(), code.size(), mode))
                  << NameOf(mode) << ": " << ::testing::PrintToString(code);
            }
          }
        }
      }
    }
  }
  EXPECT_GT(decided, std::size_t{1} << 18);  // most shapes are decided quickly
}

// The quick reading of VEX, EVEX and XOP against the scalar exact decoding:
// every opcode of every map number a prefix can name (those with no
// instruction too), under every implied prefix, vector length and W, each
// with several draws of the other fields (R, X, B and R', vvvv and V', EVEX's
// z, b and aaa, the ModR/M byte with every mod, SIB with a base of 5 or not),
// after no prefix and after each prefix that changes how it reads. It gives
// the decoding's length, or leaves the instruction to it.
TEST(QuickExactLengthTest, ReadsVexEvexAndXopAsTheScalarDecodingDoes) {
  const std::vector<Bytes> prefixSets = {{}, {0x67}, {0x2E}, {0x66}, {0xF3}, {0xF2}, {0x48}, {0x40, 0x2E}};
  const std::uint8_t modrms[] = {0x00, 0x04, 0x05, 0x0C, 0x44, 0x4C, 0x84, 0x94, 0x06, 0x46,
                                 0xC0, 0xC1, 0xC8, 0xD2, 0xE8, 0xF9, 0xFF, 0x3C, 0x7D, 0xBF};
  const struct {
    std::uint8_t lead;
    std::vector<unsigned> maps;
    unsigned lengths;  // values of L, or EVEX's L'L
  } leads[] = {{0xC5, {1}, 2},
               {0xC4, {0, 1, 2, 3, 4, 5, 8, 31}, 2},
               {0x62, {0, 1, 2, 3, 4, 5, 6, 7}, 4},
               {0x8F, {8, 9, 10, 11, 31}, 2}};
  std::mt19937 generator(31);
  std::size_t decided = 0, decidedValid = 0;
  for (Mode mode : ExactModes) {
    for (const auto& lead : leads) {
      for (unsigned map : lead.maps) {
        for (unsigned pp = 0; pp < 4; ++pp) {
          for (unsigned length = 0; length < lead.lengths; ++length) {
            for (unsigned w = 0; w < 2; ++w) {
              for (unsigned opcode = 0; opcode < 256; ++opcode) {
                for (int draw = 0; draw < 8; ++draw) {
                  const unsigned random = generator();
                  const Bytes& prefixes = prefixSets[draw == 0 ? 0 : random % prefixSets.size()];
                  // Mostly the usual fields (vvvv 1111 or a register, V' set,
                  // no zeroing), sometimes any.
                  const bool any = (random >> 8) % 4 == 0;
                  const unsigned rxb = any ? (random >> 10) & 15 : ((random >> 10) & 1 ? 0xF : 0xE);
                  const unsigned vvvv = (random >> 14) % 3 == 0 ? (random >> 16) & 15 : 15;
                  std::array<std::uint8_t, 15> code = {};
                  for (std::uint8_t& byte : code) byte = static_cast<std::uint8_t>(generator());
                  std::size_t at = 0;
                  for (std::uint8_t prefix : prefixes) code[at++] = prefix;
                  code[at++] = lead.lead;
                  if (lead.lead == 0xC5) {
                    code[at++] =
                        static_cast<std::uint8_t>((rxb & 8) << 4 | vvvv << 3 | (length & 1) << 2 | pp);
                  } else {
                    const unsigned top = (rxb & 0xE) << 4;  // R X B
                    const unsigned low = lead.lead == 0x62 ? (map & 7) | ((rxb & 1) << 4) : map & 0x1F;  // R'
                    code[at++] = static_cast<std::uint8_t>(top | low);
                    code[at++] = static_cast<std::uint8_t>(w << 7 | vvvv << 3 |
                                                           (lead.lead == 0x62 ? 4 : (length & 1) << 2) | pp);
                    if (lead.lead == 0x62) {
                      const unsigned p2 = any ? (random >> 20) & 0x97
                                              : ((random >> 20) & 1 ? 0x10 : 0) | ((random >> 21) & 7);
                      const unsigned vPrime = any && (random >> 24) % 4 == 0 ? 0 : 8;
                      code[at++] = static_cast<std::uint8_t>(p2 | length << 5 | vPrime);
                    }
                  }
                  code[at++] = static_cast<std::uint8_t>(opcode);
                  code[at++] = modrms[(random >> 26) % std::size(modrms)];
                  code[at] = static_cast<std::uint8_t>((random >> 30) & 1 ? 0x25 : code[at]);
                  const unsigned quick = BitsOf(mode) == 64   ? internal::QuickExactLength<64>(code.data())
                                         : BitsOf(mode) == 32 ? internal::QuickExactLength<32>(code.data())
                                                              : internal::QuickExactLength<16>(code.data());
                  if (quick == internal::AskDecodeExact) continue;
                  ++decided;
                  decidedValid += quick != 0;
                  ASSERT_EQ(quick, ScalarExactLength(code.data(), code.size(), mode))
                      << NameOf(mode) << ": " << ::testing::PrintToString(code);
                }
              }
            }
          }
        }
      }
    }
  }
  // Most shapes are decided quickly, valid ones among them.
  EXPECT_GT(decided, std::size_t{400000});
  EXPECT_GT(decidedValid, std::size_t{40000});
}

// The longest step between ascending starts, along each path that has its
// own, against a plain loop: blocks of every size up to 40 of short steps,
// each with one long step at each place, as long as the 16-bit lanes
// saturate at and the 32-bit lanes hold, and the starts from bases where the
// low 32 bits wrap among them.
TEST_P(WalkPathTest, TheLongestStepIsTheLongestOfTheSteps) {
  const internal::PathLongestStep longestStep = GetParam().longestStep;
  if (longestStep == nullptr) GTEST_SKIP() << "the path takes another path's longest step";
  const std::uint64_t longSteps[] = {
      0,          16,         0x7FFE,     0x7FFF,     0x8000,           0xFFFF,    0x10000,
      0x7FFFFFF0, 0x80000000, 0xFFFFFFF0, 1ull << 32, (1ull << 32) + 7, 1ull << 40};
  const std::uint64_t bases[] = {0, 0x7FFFFFF8, 0xFFFFFFFD, 5ull << 32};
  std::mt19937 generator(31);
  std::size_t checked = 0;
  for (std::size_t n = 0; n <= 40; ++n) {
    for (const std::uint64_t longStep : longSteps) {
      for (std::size_t place = 1; place < std::max<std::size_t>(n, 2); ++place) {
        for (const std::uint64_t base : bases) {
          std::vector<std::uint64_t> starts(n);
          std::uint64_t at = base, expected = 0;
          for (std::size_t j = 0; j < n; ++j) {
            const std::uint64_t step = j == place ? longStep : 1 + generator() % 15;
            if (j > 0) {
              at += step;
              expected = std::max(expected, step);
            }
            starts[j] = at;
          }
          ASSERT_EQ(longestStep(starts.data(), n), expected)
              << n << " starts from " << base << ", " << longStep << " at " << place;
          ++checked;
        }
      }
    }
  }
  EXPECT_GT(checked, std::size_t{30000});
}

INSTANTIATE_TEST_SUITE_P(EachPath, WalkPathTest, ::testing::ValuesIn(internal::WalkPaths()),
                         [](const ::testing::TestParamInfo<WalkPath>& path) {
                           return std::string(path.param.name);
                         });

// The processor here decides which paths run, but the last, portable one
// always does, and Walk takes the first that runs.
TEST(ChosenPathTest, IsTheFirstThatRunsHere) {
  const auto paths = internal::WalkPaths();
  ASSERT_FALSE(paths.empty());
  EXPECT_STREQ(paths.back().name, "portable");
  EXPECT_TRUE(paths.back().runsHere());
  const WalkPath& chosen = internal::ChosenPath();
  EXPECT_TRUE(chosen.runsHere());
  for (const WalkPath& path : paths) {
    if (&path == &chosen) break;
    EXPECT_FALSE(path.runsHere()) << path.name << " runs here and comes first";
  }
}

// The longest step is the first that runs here of those the paths have, and
// gives the portable path's on the real starts of code.
TEST(ChosenPathTest, TheLongestStepIsTheFirstThatRunsHere) {
  internal::PathLongestStep first = nullptr;
  for (const WalkPath& path : internal::WalkPaths()) {
    if (path.longestStep != nullptr && path.runsHere()) {
      first = path.longestStep;
      break;
    }
  }
  EXPECT_EQ(internal::LongestStepFor(internal::WalkPaths(), internal::ProcessorFeatures()), first);
  const Bytes code = WithSlack(OwnExecutable(200000));
  MemoryStartList list;
  ASSERT_TRUE(InstructionStarts(code.data(), code.size() - SlackBytes, Mode::Exact64, list));
  ASSERT_GT(list.starts.size(), 1000u);
  EXPECT_EQ(internal::LongestStep(list.starts.data(), list.starts.size()),
            internal::LongestStepPortably(list.starts.data(), list.starts.size()));
}

}  // namespace
}  // namespace opwalk::test
