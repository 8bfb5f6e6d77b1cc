// Each of the walk's paths against the straightforward walk, on real code,
// random bytes and the shapes that could defeat a fast path, in both modes:
// the whole list of boundaries, and the end of every truncation.
#include "walk_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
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

Bytes Tiled(const char* hex, std::size_t count) {
  const Bytes unit = Hex(hex);
  Bytes bytes;
  while (bytes.size() < count) bytes.insert(bytes.end(), unit.begin(), unit.end());
  bytes.resize(count);
  return bytes;
}

// A 32-bit function as a compiler lays it out (as in walker_test.cc).
const char RealCode32[] =
    "55 89 E5 57 56 53 83 EC 2C 8B 45 08 8B 55 0C 85 C0 74 1E 8B 0C 85 00 10 40 00 "
    "8D 74 26 00 8B 04 24 E8 10 32 00 00 C7 44 24 04 FF 00 00 00 C7 05 40 20 40 00 "
    "01 00 00 00 66 C7 45 F0 34 12 0F B6 45 F3 0F 84 20 01 00 00 F6 45 F4 01 75 E9 "
    "FF 15 88 30 40 00 A1 44 20 40 00 F3 A5 81 7D 08 00 01 00 00 7F 05 E9 10 FF FF "
    "FF 83 C4 2C 5B 5E 5F 5D C2 08 00 C3 67 8B 46 08 F7 C0 01 00 00 00 66 67 A1 12 34";

// Random bytes broken by runs of one to ten prefixes, mostly 66 and 67: every
// short run, with every parity of each.
Bytes ShortPrefixRuns(std::size_t count, unsigned seed) {
  static const std::uint8_t prefixes[] = {0x66, 0x67, 0x66, 0x67, 0xF3, 0x2E};
  std::mt19937 generator(seed);
  Bytes bytes = RandomBytes(count, seed);
  for (std::size_t at = 0; at + 10 < count; at += 1 + generator() % 8) {
    const std::size_t run = 1 + generator() % 10;
    for (std::size_t i = 0; i < run; ++i, ++at) bytes[at] = prefixes[generator() % std::size(prefixes)];
  }
  return bytes;
}

// Random bytes broken by runs of 66 and 67 of 1 to 300 bytes, and one run
// longer than the vector path's chunks.
Bytes LongPrefixRuns(std::size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  Bytes bytes = RandomBytes(count, seed);
  for (std::size_t at = 0; at < count;) {
    const std::size_t run = std::min<std::size_t>(1 + generator() % 300, count - at);
    for (std::size_t i = 0; i < run; ++i) bytes[at + i] = (generator() & 3) ? 0x66 : 0x67;
    at += run + generator() % 400;
  }
  std::fill(bytes.begin() + 2000, bytes.begin() + 2000 + 20000, 0x66);
  return bytes;
}

// Runs of prefixes of the lengths at the vector paths' edges (a lone prefix,
// the most resolved in place and one more, a whole block of 32 or 64 scanned
// at once and one more), mixing 66, 67, F3 and 2E, each beginning at every
// offset of a 32-byte block, after 90 bytes and before an instruction whose
// length changes with both widths.
Bytes PrefixRunsAtEveryOffset() {
  static const std::uint8_t prefixes[] = {0x66, 0x67, 0xF3, 0x2E, 0x67};
  const Bytes after = Hex("C7 84 24 10 00 00 00 44 33 22 11");
  Bytes bytes;
  std::size_t next = 0;
  for (std::size_t run : {1, 2, 7, 8, 9, 31, 32, 33, 64, 65}) {
    for (std::size_t offset = 0; offset < 32; ++offset) {
      while (bytes.size() % 32 != offset) bytes.push_back(0x90);
      for (std::size_t i = 0; i < run; ++i) bytes.push_back(prefixes[next++ % std::size(prefixes)]);
      bytes.insert(bytes.end(), after.begin(), after.end());
    }
  }
  return bytes;
}

struct Input {
  const char* name;
  Bytes bytes;
};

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
      {"90 then zero pairs",
       [] {
         Bytes bytes(12000, 0);
         bytes[0] = 0x90;
         return bytes;
       }()},
  };
  return inputs;
}

// The boundaries of the straightforward walk of `input`, from 0 to the first
// at or past its end.
std::vector<std::size_t> Boundaries(const Bytes& buffer, std::size_t length, int width) {
  std::vector<std::size_t> boundaries{0};
  while (boundaries.back() < length) {
    boundaries.push_back(boundaries.back() +
                         reference::StraightforwardLength(buffer.data() + boundaries.back(), width));
  }
  return boundaries;
}

std::size_t FirstAtOrPast(const std::vector<std::size_t>& boundaries, std::size_t offset) {
  return *std::lower_bound(boundaries.begin(), boundaries.end(), offset);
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
        const std::size_t last = *(std::lower_bound(whole.begin(), whole.end(), length) - 1);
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
