// The examples of "How the split compares with the processor" in the README:
// each one's bytes, the walk's split of them as the README gives it, and the
// processor's length of the first instruction, which the walk must not give.
// A change to the tables or the walk that moves one of these boundaries fails
// here, and the README must change with it.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "opwalk/walker.h"
#include "test_bytes.h"

namespace opwalk::test {
namespace {

struct SplitExample {
  const char* deviation;
  int defaultWidth;
  const char* bytes;
  std::vector<std::size_t> walk;  // the lengths of the walk's instructions
  std::size_t processor;          // the processor's first instruction; 0 for none
};

const SplitExample Examples[] = {
    {"0F 1F, a hint NOP, has no ModR/M here", Mode32, "0F 1F 44 00 00", {2, 1, 2}, 5},
    {"82 has no fields here", Mode32, "82 E0 05", {1, 2}, 3},
    {"0F B1 (CMPXCHG) has no ModR/M here", Mode32, "F0 0F B1 16", {3, 1}, 4},
    {"0F 29 (MOVAPS) has no ModR/M here", Mode32, "0F 29 44 24 10", {2, 1, 2}, 5},
    {"0F 38 is a whole instruction here", Mode32, "66 0F 38 00 C1", {3, 2}, 5},
    {"66 does not size a call target here", Mode32, "66 E8 FC 00 90 90", {6}, 4},
    {"16-bit: 66 does not size a jump target here", Mode16, "66 E9 00 01 00 00", {4, 2}, 6},
    {"F6 reg 1 takes no immediate here", Mode32, "F6 C8 90", {2, 1}, 3},
    {"66 66 toggles back here", Mode32, "66 66 B8 34 12 90 90", {7}, 5},
    {"no 15-byte limit here", Mode32, "2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 90", {16}, 0},
    {"C5 with mod 3 is LDS here, VEX on the processor", Mode32, "C5 F8 77 C3", {2, 2}, 3},
    {"0F 20 with mod 0 takes a displacement here", Mode32, "0F 20 05 90 90 90 90", {7}, 3},
};

TEST(SplitExamplesTest, TheWalkSplitsEachExampleAsTheReadmeSays) {
  for (const SplitExample& e : Examples) {
    SCOPED_TRACE(std::string(e.deviation) + ": " + e.bytes);
    const Bytes file = Hex(e.bytes);
    // Every example ends at an instruction boundary of the walk.
    ASSERT_EQ(std::accumulate(e.walk.begin(), e.walk.end(), std::size_t{0}), file.size());
    EXPECT_EQ(MeasuredLengths(file, e.defaultWidth), e.walk);
    EXPECT_EQ(WalkOutput(file, e.defaultWidth), file);

    std::size_t at = 0;
    for (std::size_t length : e.walk) {
      EXPECT_EQ(InstructionLength(file.data() + at, file.size() - at, e.defaultWidth), length);
      at += length;
    }
    EXPECT_NE(e.walk.front(), e.processor);
  }
}

}  // namespace
}  // namespace opwalk::test
