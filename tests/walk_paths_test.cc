// Each of the walk's paths against the straightforward walk, on real code,
// random bytes and the shapes that could defeat a fast path, in both modes:
// the whole list of boundaries, and the end of every truncation.
#include "walk_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "opwalk/walker.h"
#include "straightforward_walk.h"
#include "test_bytes.h"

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

class WalkPathTest : public testing::TestWithParam<WalkPath> {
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

INSTANTIATE_TEST_SUITE_P(EachPath, WalkPathTest, testing::ValuesIn(internal::WalkPaths()),
                         [](const testing::TestParamInfo<WalkPath>& path) {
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

}  // namespace
}  // namespace opwalk::test
