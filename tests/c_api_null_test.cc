// Every function of the C interface against the NULL rules that opwalk.h
// states: a pointer may be NULL where its count is 0; a NULL where bytes or a
// result are needed is refused with the function's failure value. A NULL read
// or written through would end the test with SIGSEGV (and AddressSanitizer
// would name it), so a case that returns has kept the rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "opwalk/opwalk.h"

namespace {

// What a call did beyond its result: the opwalk_parts it wrote, the lengths,
// and the spans that the walk handed to its callback.
struct Seen {
  struct opwalk_parts parts;
  std::uint8_t lengths[16];
  int spans = 0;
  Seen() {
    std::memset(&parts, 0xA5, sizeof parts);
    std::memset(lengths, 0xA5, sizeof lengths);
  }
  bool PartsUntouched() const {
    Seen fresh;
    return std::memcmp(&parts, &fresh.parts, sizeof parts) == 0;
  }
  bool LengthsUntouched() const {
    return std::all_of(std::begin(lengths), std::end(lengths), [](auto b) { return b == 0xA5; });
  }
};

int CountSpan(const std::uint8_t*, std::size_t, void* context) {
  if (context != nullptr) ++static_cast<Seen*>(context)->spans;
  return 1;
}

// Eight bytes of code (NOP, MOV EAX, imm32, NOP, NOP) and their zero slack.
constexpr std::size_t CodeBytes = 8;
const std::uint8_t Code[CodeBytes + OPWALK_SLACK_BYTES] = {0x90, 0xB8, 0x01, 0x02, 0x03, 0x04, 0x90, 0x90};

struct NullCase {
  std::string name;
  std::function<long long(Seen&)> call;
  long long expected;                          // the result
  std::function<bool(const Seen&)> aftermath;  // what else must hold
};

bool Nothing(const Seen& seen) { return seen.PartsUntouched() && seen.LengthsUntouched() && seen.spans == 0; }

const NullCase Cases[] = {
    // opwalk_instruction_length: code may be NULL with nothing available.
    {"length, NULL code, 0 bytes", [](Seen&) { return opwalk_instruction_length(nullptr, 0, 4); }, 0,
     Nothing},
    {"length, NULL code, 8 bytes", [](Seen&) { return opwalk_instruction_length(nullptr, 8, 4); }, 0,
     Nothing},
    {"length, NULL code, 16-bit", [](Seen&) { return opwalk_instruction_length(nullptr, 8, 2); }, 0, Nothing},

    // opwalk_parts: out is a result, always needed.
    {"parts, NULL out", [](Seen&) { return opwalk_parts(Code, CodeBytes, 4, nullptr); }, 0, Nothing},
    {"parts, NULL out and code", [](Seen&) { return opwalk_parts(nullptr, 0, 4, nullptr); }, 0, Nothing},
    {"parts, NULL code, 8 bytes", [](Seen& seen) { return opwalk_parts(nullptr, 8, 4, &seen.parts); }, 0,
     Nothing},
    {"parts, NULL code, 0 bytes", [](Seen& seen) { return opwalk_parts(nullptr, 0, 4, &seen.parts); }, 0,
     [](const Seen& seen) { return seen.parts.length == 0; }},
    {"parts, control", [](Seen& seen) { return opwalk_parts(Code + 1, CodeBytes - 1, 4, &seen.parts); }, 5,
     [](const Seen& seen) { return seen.parts.immediate_size == 4; }},

    // opwalk_lengths_at_every_offset: code and lengths, both with count.
    {"lengths, NULL code",
     [](Seen& seen) { return opwalk_lengths_at_every_offset(nullptr, 8, 4, seen.lengths); }, 0, Nothing},
    {"lengths, NULL lengths",
     [](Seen&) { return opwalk_lengths_at_every_offset(Code, CodeBytes, 4, nullptr); }, 0, Nothing},
    {"lengths, both NULL, count 0",
     [](Seen&) { return opwalk_lengths_at_every_offset(nullptr, 0, 4, nullptr); }, 1, Nothing},
    {"lengths, both NULL, count 0, bad width",
     [](Seen&) { return opwalk_lengths_at_every_offset(nullptr, 0, 8, nullptr); }, 0, Nothing},
    {"lengths, control",
     [](Seen& seen) { return opwalk_lengths_at_every_offset(Code, CodeBytes, 4, seen.lengths); }, 1,
     [](const Seen& seen) {
       return seen.lengths[0] == 1 && seen.lengths[1] == 5 && seen.lengths[8] == 0xA5;
     }},

    // opwalk_walk: buffer with its length; write always; context never needed.
    {"walk, NULL write", [](Seen&) { return opwalk_walk(Code, CodeBytes, 4, nullptr, nullptr); }, 0, Nothing},
    {"walk, NULL write, empty file", [](Seen&) { return opwalk_walk(nullptr, 0, 4, nullptr, nullptr); }, 0,
     Nothing},
    {"walk, NULL buffer, 8 bytes", [](Seen& seen) { return opwalk_walk(nullptr, 8, 4, CountSpan, &seen); }, 0,
     Nothing},
    {"walk, NULL buffer, empty file", [](Seen& seen) { return opwalk_walk(nullptr, 0, 4, CountSpan, &seen); },
     1, Nothing},
    {"walk, NULL buffer, empty file, bad width",
     [](Seen& seen) { return opwalk_walk(nullptr, 0, 3, CountSpan, &seen); }, 0, Nothing},
    {"walk, NULL context", [](Seen&) { return opwalk_walk(Code, CodeBytes, 4, CountSpan, nullptr); }, 1,
     Nothing},
    {"walk, control", [](Seen& seen) { return opwalk_walk(Code, CodeBytes, 4, CountSpan, &seen); }, 1,
     [](const Seen& seen) { return seen.spans > 0; }},
};

TEST(CApiNull, EveryFunctionKeepsItsNullRules) {
  for (const NullCase& test : Cases) {
    Seen seen;
    EXPECT_EQ(test.call(seen), test.expected) << test.name;
    EXPECT_TRUE(test.aftermath(seen)) << test.name << ": it wrote or called where it should not have";
  }
}

}  // namespace
