// The examples of docs/fidelity.md, "How the split compares with the
// processor": each one's bytes, the walk's split of them and the processor's
// length of the first instruction, which the walk must not give. The test
// reads each example from the page (built into the test, so that it runs
// wherever the test runs) and holds the page, this table and the walk against
// one another: a change to the tables or the walk that moves one of these
// boundaries fails here, and so does an example on the page that the walk
// does not bear out.
#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

#include "fidelity_page.h"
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
  const char* written = nullptr;  // how the page writes the bytes, when not as `bytes`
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
    {"no 15-byte limit here",
     Mode32,
     "2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 90",
     {16},
     0,
     "`2E` fifteen times, then `90`"},
    {"C5 with mod 3 is LDS here, VEX on the processor", Mode32, "C5 F8 77 C3", {2, 2}, 3},
    {"0F 20 with mod 0 takes a displacement here", Mode32, "0F 20 05 90 90 90 90", {7}, 3},
};

// The page's text with every run of white space made one space, so that an
// example reads the same wherever the page's lines wrap.
std::string PageText() {
  std::string text;
  for (const unsigned char c : FidelityPage) {
    if (std::isspace(c)) {
      if (!text.empty() && text.back() != ' ') text += ' ';
    } else {
      text += static_cast<char>(c);
    }
  }
  return text;
}

std::size_t Count(std::string_view text, std::string_view what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// What the page says of one example, written "`BYTES`: SPLIT; PROCESSOR" where
// SPLIT is "one instruction of [all] N bytes" or one `group` per instruction,
// and PROCESSOR "the processor reads N ..." or "on the processor none ...".
struct PageExample {
  bool found = false;
  bool sixteenBit = false;  // "16-bit mode" shortly before the example
  std::vector<std::size_t> walk;
  std::size_t processor = ~std::size_t{0};
};

std::size_t LeadingNumber(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') break;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

PageExample ReadExample(std::string_view page, std::string_view written) {
  PageExample example;
  const std::string key = std::string(written) + ": ";
  const std::size_t at = page.find(key);
  if (at == std::string_view::npos) return example;
  example.found = true;
  example.sixteenBit =
      page.substr(at < 40 ? 0 : at - 40, at < 40 ? at : 40).find("16-bit mode") != std::string_view::npos;
  std::string_view rest = page.substr(at + key.size());
  const std::size_t semicolon = rest.find(';');
  const std::string_view split = rest.substr(0, semicolon);
  std::string_view processor =
      semicolon == std::string_view::npos ? std::string_view{} : rest.substr(semicolon + 1);
  if (!processor.empty() && processor.front() == ' ') processor.remove_prefix(1);

  for (const std::string_view one : {"one instruction of all ", "one instruction of "}) {
    if (split.substr(0, one.size()) == one) {
      example.walk.push_back(LeadingNumber(split.substr(one.size())));
      break;
    }
  }
  if (example.walk.empty()) {
    // One `group` per instruction, its length the number of bytes in it.
    for (std::size_t open = split.find('`'); open != std::string_view::npos;) {
      const std::size_t close = split.find('`', open + 1);
      if (close == std::string_view::npos) break;
      example.walk.push_back((close - open) / 3);  // "XY" or "XY XY ...": 3 characters a byte
      open = split.find('`', close + 1);
    }
  }
  const std::string_view reads = "the processor reads ";
  if (processor.substr(0, reads.size()) == reads) {
    example.processor = LeadingNumber(processor.substr(reads.size()));
  } else if (processor.substr(0, 21) == "on the processor none") {
    example.processor = 0;
  }
  return example;
}

TEST(SplitExamplesTest, TheWalkSplitsEachExampleAsThePageSays) {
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

TEST(SplitExamplesTest, ThePageGivesEachExampleAsTheTableHasIt) {
  const std::string page = PageText();
  for (const SplitExample& e : Examples) {
    SCOPED_TRACE(std::string(e.deviation) + ": " + e.bytes);
    std::string written = "`";
    written += e.bytes;
    written += '`';
    if (e.written) written = e.written;
    const PageExample example = ReadExample(page, written);
    ASSERT_TRUE(example.found) << written << " is not on the page";
    EXPECT_EQ(example.sixteenBit, e.defaultWidth == Mode16);
    EXPECT_EQ(example.walk, e.walk);
    EXPECT_EQ(example.processor, e.processor);
  }
  // Every example on the page is one of the table's.
  EXPECT_EQ(Count(page, "; the processor reads ") + Count(page, "; on the processor none"),
            std::size(Examples));
}

}  // namespace
}  // namespace opwalk::test
