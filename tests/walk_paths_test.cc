// Each of the walk's paths against the straightforward walk, on real code,
// random bytes and the shapes that could defeat a fast path, in both modes:
// the whole list of boundaries, and the end of every truncation.
#include "walk_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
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
  elsewhere.runsHere = [] { return false; };
  const Bytes buffer = WithSlack(RandomBytes(5000, 6));
  EXPECT_EQ(internal::WalkInstructionsAlong(elsewhere, buffer.data(), buffer.data() + 5000, Mode32),
            buffer.data());
  MemoryCodeFile codeFile;
  EXPECT_FALSE(internal::WalkAlong(elsewhere, buffer.data(), 5000, Mode32, codeFile));
  EXPECT_TRUE(codeFile.written.empty());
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
