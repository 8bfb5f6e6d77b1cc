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

// What a call did beyond its result: the opwalk_parts and
// opwalk_decoded_parts it wrote, the lengths and starts, the spans that the
// walk handed to its callback and the blocks of starts handed to theirs.
struct Seen {
  // Written only by the parts cases; every other case expects it to keep the 0xA5 fill.
  struct opwalk_parts parts;
  struct opwalk_decoded_parts decoded;
  std::uint8_t lengths[16];
  std::uint64_t starts[16];
  int spans = 0;
  int blocks = 0;
  // Fills every record with 0xA5, padding bytes included, so a write anywhere in them shows up as
  // a byte that differs from a freshly built Seen.
  Seen() {
    std::memset(&parts, 0xA5, sizeof parts);
    std::memset(&decoded, 0xA5, sizeof decoded);
    std::memset(lengths, 0xA5, sizeof lengths);
    std::memset(starts, 0xA5, sizeof starts);
  }
  // Compares byte for byte against a fresh Seen rather than against field values, so a write to
  // any field counts, even one that happens to store 0xA5 into a single byte of it.
  bool PartsUntouched() const {
    Seen fresh;
    return std::memcmp(&parts, &fresh.parts, sizeof parts) == 0 &&
           std::memcmp(&decoded, &fresh.decoded, sizeof decoded) == 0;
  }
  // The same check for the lengths and starts arrays. Both are 16 entries, twice the 8 bytes of
  // Code, so a write past the count is also caught.
  bool LengthsUntouched() const {
    Seen fresh;
    return std::memcmp(lengths, fresh.lengths, sizeof lengths) == 0 &&
           std::memcmp(starts, fresh.starts, sizeof starts) == 0;
  }
};

// Counts a span only when a context is given, so the NULL-context cases can pass callbacks without
// crashing here. It returns 1 for every span; the shown cases only count calls and do not depend
// on that value.
int CountSpan(const std::uint8_t*, std::size_t, void* context) {
  if (context != nullptr) ++static_cast<Seen*>(context)->spans;
  return 1;
}

// The same for blocks of starts. The "starts, control" case expects exactly one block for the 8
// bytes of Code.
int CountBlock(const std::uint64_t*, std::size_t, void* context) {
  if (context != nullptr) ++static_cast<Seen*>(context)->blocks;
  return 1;
}

// Eight bytes of code (NOP, MOV EAX, imm32, NOP, NOP) and their zero slack.
constexpr std::size_t CodeBytes = 8;
// Only eight bytes are listed, so the OPWALK_SLACK_BYTES after them are zero: the slack. The
// lengths are 1, 5, 1 and 1, so the starts are 0, 1, 6 and 7, and the last instruction ends at 8.
const std::uint8_t Code[CodeBytes + OPWALK_SLACK_BYTES] = {0x90, 0xB8, 0x01, 0x02, 0x03, 0x04, 0x90, 0x90};

// The records that opwalk_parts_at_every_offset writes, filled with 0xA5
// before each case that checks them.
opwalk_offset_parts* Records() {
  // Static, so every case sees the same array, and a case's aftermath can read it after the call
  // without it being passed through Seen.
  static opwalk_offset_parts records[CodeBytes];
  return records;
}
opwalk_offset_parts* FreshRecords() {
  // Refills the records before each case, so a case that passes Records() and expects nothing
  // written can tell that the call left them alone.
  std::memset(Records(), 0xA5, sizeof(opwalk_offset_parts) * CodeBytes);
  return Records();
}
bool RecordsUntouched() {
  // True only when every byte of all CodeBytes records still holds 0xA5.
  const auto* bytes = reinterpret_cast<const unsigned char*>(Records());
  return std::all_of(bytes, bytes + sizeof(opwalk_offset_parts) * CodeBytes,
                     [](unsigned char b) { return b == 0xA5; });
}

// One call of the C interface, its expected result, and what else must hold afterwards.
struct NullCase {
  std::string name;
  // Returns long long so the many result types (lengths, flags, counts, and the measured status
  // mapped to 1 or 0) can share one column of expected values.
  std::function<long long(Seen&)> call;
  long long expected;                          // the result
  // Runs after the call on the same Seen; most cases use Nothing.
  std::function<bool(const Seen&)> aftermath;  // what else must hold
};

// Nothing written into Seen and no callback called. It does not look at Records(); the cases that
// pass them add RecordsUntouched.
bool Nothing(const Seen& seen) {
  return seen.PartsUntouched() && seen.LengthsUntouched() && seen.spans == 0 && seen.blocks == 0;
}

// Across the table, a NULL with a count of 0 is accepted (1 for the functions that return success
// or failure), and a NULL with bytes or a result needed gives 0. A bad width or mode gives 0 even
// when all else is NULL with a count of 0. Each group ends with a control on real arguments, so a
// 0 elsewhere means a refusal and not a function that fails on everything.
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
       // 1 for the NOP at 0 and 5 for MOV EAX, imm32 at 1. The entry at 8, just past the count,
       // must still hold its fill: nothing is written past count.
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

    // opwalk_instruction_starts: code with its count; take always; context never needed.
    {"starts, NULL take",
     [](Seen&) { return opwalk_instruction_starts(Code, CodeBytes, 4, nullptr, nullptr); }, 0, Nothing},
    {"starts, NULL take, count 0",
     [](Seen&) { return opwalk_instruction_starts(nullptr, 0, 4, nullptr, nullptr); }, 0, Nothing},
    {"starts, NULL code, 8 bytes",
     [](Seen& seen) { return opwalk_instruction_starts(nullptr, 8, 4, CountBlock, &seen); }, 0, Nothing},
    {"starts, NULL code, count 0",
     [](Seen& seen) { return opwalk_instruction_starts(nullptr, 0, 4, CountBlock, &seen); }, 1, Nothing},
    {"starts, NULL code, count 0, bad width",
     [](Seen& seen) { return opwalk_instruction_starts(nullptr, 0, 3, CountBlock, &seen); }, 0, Nothing},
    {"starts, NULL context",
     [](Seen&) { return opwalk_instruction_starts(Code, CodeBytes, 4, CountBlock, nullptr); }, 1, Nothing},
    {"starts, control",
     [](Seen& seen) { return opwalk_instruction_starts(Code, CodeBytes, 4, CountBlock, &seen); }, 1,
     [](const Seen& seen) { return seen.blocks == 1; }},

    // opwalk_instruction_starts_into: code with its count; starts always.
    {"starts into, NULL starts",
     [](Seen&) { return opwalk_instruction_starts_into(Code, CodeBytes, 4, 0, nullptr, 16); }, 0, Nothing},
    {"starts into, NULL starts, capacity 0",
     [](Seen&) { return opwalk_instruction_starts_into(Code, CodeBytes, 4, 0, nullptr, 0); }, 0, Nothing},
    {"starts into, NULL code, 8 bytes",
     [](Seen& seen) { return opwalk_instruction_starts_into(nullptr, 8, 4, 0, seen.starts, 16); }, 0,
     Nothing},
    {"starts into, NULL code, count 0",
     [](Seen& seen) { return opwalk_instruction_starts_into(nullptr, 0, 4, 0, seen.starts, 16); }, 0,
     Nothing},
    {"starts into, control",
     [](Seen& seen) { return opwalk_instruction_starts_into(Code, CodeBytes, 4, 0, seen.starts, 16); }, 4,
     [](const Seen& seen) {
       // The result is 4 starts: 0, 1, 6 and 7, with 7 at index 3. The element after them must
       // hold 8, where the last instruction ends.
       return seen.starts[0] == 0 && seen.starts[1] == 1 && seen.starts[3] == 7 && seen.starts[4] == 8;
     }},

    // The _mode forms keep the rules of the forms they follow, in the own and the exact
    // modes; the controls in the own 32-bit mode, which gives what width 4 gives.
    {"length mode, NULL code, 8 bytes",
     [](Seen&) { return opwalk_instruction_length_mode(nullptr, 8, OPWALK_MODE_OWN32); }, 0, Nothing},
    {"length mode, NULL code, 8 bytes, exact",
     [](Seen&) { return opwalk_instruction_length_mode(nullptr, 8, OPWALK_MODE_EXACT64); }, 0, Nothing},
    {"length mode, NULL code, 0 bytes",
     [](Seen&) { return opwalk_instruction_length_mode(nullptr, 0, OPWALK_MODE_EXACT32); }, 0, Nothing},
    {"decode length, NULL code, 8 bytes",
     [](Seen&) {
       // opwalk_decode_length returns a struct, so the lambda turns the expected status and length
       // into 1 and anything else into 0. With 8 bytes claimed behind NULL, the status is
       // OPWALK_INVALID with length 0.
       const struct opwalk_measured measured = opwalk_decode_length(nullptr, 8, OPWALK_MODE_EXACT64);
       return measured.status == OPWALK_INVALID && measured.length == 0 ? 1 : 0;
     },
     1, Nothing},
    {"decode length, NULL code, 0 bytes",
     [](Seen&) {
       // With nothing available, NULL is allowed, and the answer is OPWALK_NEEDS_MORE_BYTES rather
       // than invalid.
       const struct opwalk_measured measured = opwalk_decode_length(nullptr, 0, OPWALK_MODE_OWN16);
       return measured.status == OPWALK_NEEDS_MORE_BYTES && measured.length == 0 ? 1 : 0;
     },
     1, Nothing},
    {"decode length, control",
     [](Seen&) {
       const struct opwalk_measured measured =
           opwalk_decode_length(Code + 1, CodeBytes - 1, OPWALK_MODE_OWN32);
       // Any status but OPWALK_COMPLETE gives -1, so a wrong status can never match the expected
       // length of 5.
       return measured.status == OPWALK_COMPLETE ? static_cast<long long>(measured.length) : -1;
     },
     5, Nothing},
    {"parts mode, NULL out",
     [](Seen&) { return opwalk_parts_mode(Code, CodeBytes, OPWALK_MODE_EXACT32, nullptr); }, 0, Nothing},
    {"parts mode, NULL out and code",
     [](Seen&) { return opwalk_parts_mode(nullptr, 0, OPWALK_MODE_OWN32, nullptr); }, 0, Nothing},
    {"parts mode, NULL code, 8 bytes",
     [](Seen& seen) { return opwalk_parts_mode(nullptr, 8, OPWALK_MODE_EXACT64, &seen.decoded); }, 0,
     Nothing},
    {"parts mode, NULL code, 0 bytes",
     [](Seen& seen) { return opwalk_parts_mode(nullptr, 0, OPWALK_MODE_OWN32, &seen.decoded); }, 0,
     [](const Seen& seen) {
       // The result is still 0, but unlike a refusal, the out record is written: length 0 and
       // OPWALK_NEEDS_MORE_BYTES, as opwalk_decode_length reports for zero bytes.
       return seen.decoded.parts.length == 0 && seen.decoded.status == OPWALK_NEEDS_MORE_BYTES;
     }},
    {"parts mode, control",
     [](Seen& seen) { return opwalk_parts_mode(Code + 1, CodeBytes - 1, OPWALK_MODE_OWN32, &seen.decoded); },
     5, [](const Seen& seen) { return seen.decoded.parts.immediate_size == 4; }},
    {"lengths mode, NULL code",
     [](Seen& seen) {
       // NULL code with 8 bytes must give 0 and leave seen.lengths untouched.
       return opwalk_lengths_at_every_offset_mode(nullptr, 8, OPWALK_MODE_EXACT32, seen.lengths);
     },
     0, Nothing},
    {"lengths mode, NULL lengths",
     [](Seen&) { return opwalk_lengths_at_every_offset_mode(Code, CodeBytes, OPWALK_MODE_OWN16, nullptr); },
     0, Nothing},
    {"lengths mode, both NULL, count 0",
     [](Seen&) { return opwalk_lengths_at_every_offset_mode(nullptr, 0, OPWALK_MODE_EXACT64, nullptr); }, 1,
     Nothing},
    {"lengths mode, both NULL, count 0, no mode",
     [](Seen&) { return opwalk_lengths_at_every_offset_mode(nullptr, 0, 0, nullptr); }, 0, Nothing},
    {"lengths mode, control",
     [](Seen& seen) {
       // Own 32-bit mode must measure as width 4 does, so the expected lengths match the width-4
       // control.
       return opwalk_lengths_at_every_offset_mode(Code, CodeBytes, OPWALK_MODE_OWN32, seen.lengths);
     },
     1,
     [](const Seen& seen) {
       // The same lengths as the width-4 control, and again nothing at index 8.
       return seen.lengths[0] == 1 && seen.lengths[1] == 5 && seen.lengths[8] == 0xA5;
     }},
    {"walk mode, NULL write",
     [](Seen&) { return opwalk_walk_mode(Code, CodeBytes, OPWALK_MODE_EXACT32, nullptr, nullptr); }, 0,
     Nothing},
    {"walk mode, NULL write, empty file",
     [](Seen&) { return opwalk_walk_mode(nullptr, 0, OPWALK_MODE_OWN32, nullptr, nullptr); }, 0, Nothing},
    {"walk mode, NULL buffer, 8 bytes",
     [](Seen& seen) { return opwalk_walk_mode(nullptr, 8, OPWALK_MODE_EXACT64, CountSpan, &seen); }, 0,
     Nothing},
    {"walk mode, NULL buffer, empty file",
     [](Seen& seen) { return opwalk_walk_mode(nullptr, 0, OPWALK_MODE_EXACT64, CountSpan, &seen); }, 1,
     Nothing},
    {"walk mode, NULL buffer, empty file, no mode",
     [](Seen& seen) { return opwalk_walk_mode(nullptr, 0, 6, CountSpan, &seen); }, 0, Nothing},
    {"walk mode, NULL context",
     [](Seen&) { return opwalk_walk_mode(Code, CodeBytes, OPWALK_MODE_EXACT16, CountSpan, nullptr); }, 1,
     Nothing},
    {"walk mode, control",
     [](Seen& seen) { return opwalk_walk_mode(Code, CodeBytes, OPWALK_MODE_EXACT32, CountSpan, &seen); }, 1,
     [](const Seen& seen) { return seen.spans > 0; }},
    {"starts mode, NULL take",
     [](Seen&) {
       // A NULL take is refused even with real code and exact 64-bit mode.
       return opwalk_instruction_starts_mode(Code, CodeBytes, OPWALK_MODE_EXACT64, nullptr, nullptr);
     },
     0, Nothing},
    {"starts mode, NULL code, 8 bytes",
     [](Seen& seen) {
       // NULL code with 8 bytes claimed must give 0 before any block is handed over.
       return opwalk_instruction_starts_mode(nullptr, 8, OPWALK_MODE_OWN32, CountBlock, &seen);
     },
     0, Nothing},
    {"starts mode, NULL code, count 0",
     [](Seen& seen) {
       // NULL code with a count of 0 succeeds without calling CountBlock.
       return opwalk_instruction_starts_mode(nullptr, 0, OPWALK_MODE_EXACT32, CountBlock, &seen);
     },
     1, Nothing},
    {"starts mode, NULL code, count 0, no mode",
     [](Seen& seen) { return opwalk_instruction_starts_mode(nullptr, 0, 6, CountBlock, &seen); }, 0, Nothing},
    {"starts mode, NULL context",
     [](Seen&) {
       // A NULL context is passed straight to CountBlock, which ignores it, so the call still
       // succeeds.
       return opwalk_instruction_starts_mode(Code, CodeBytes, OPWALK_MODE_EXACT16, CountBlock, nullptr);
     },
     1, Nothing},
    {"starts mode, control",
     [](Seen& seen) {
       // Eight bytes make a single block, as in the width-4 control.
       return opwalk_instruction_starts_mode(Code, CodeBytes, OPWALK_MODE_EXACT64, CountBlock, &seen);
     },
     1, [](const Seen& seen) { return seen.blocks == 1; }},
    {"starts into mode, NULL starts",
     [](Seen&) {
       // A NULL starts array is refused even with a capacity of 16.
       return opwalk_instruction_starts_into_mode(Code, CodeBytes, OPWALK_MODE_EXACT32, 0, nullptr, 16);
     },
     0, Nothing},
    {"starts into mode, NULL code, 8 bytes",
     [](Seen& seen) {
       // NULL code with 8 bytes gives 0 starts and leaves seen.starts untouched.
       return opwalk_instruction_starts_into_mode(nullptr, 8, OPWALK_MODE_OWN16, 0, seen.starts, 16);
     },
     0, Nothing},
    {"starts into mode, NULL code, count 0",
     [](Seen& seen) {
       // With a count of 0 the result is 0 starts, so it cannot tell success from refusal; Nothing
       // checks that no start was written.
       return opwalk_instruction_starts_into_mode(nullptr, 0, OPWALK_MODE_EXACT64, 0, seen.starts, 16);
     },
     0, Nothing},
    {"starts into mode, no mode",
     [](Seen& seen) { return opwalk_instruction_starts_into_mode(Code, CodeBytes, 0, 0, seen.starts, 16); },
     0, Nothing},
    {"starts into mode, control",
     [](Seen& seen) {
       // Exact 32-bit mode gives the same starts as width 4 for this code.
       return opwalk_instruction_starts_into_mode(Code, CodeBytes, OPWALK_MODE_EXACT32, 0, seen.starts, 16);
     },
     4,
     [](const Seen& seen) {
       // The same starts and end as the width-4 control.
       return seen.starts[0] == 0 && seen.starts[1] == 1 && seen.starts[3] == 7 && seen.starts[4] == 8;
     }},

    // opwalk_parts_at_every_offset: code and records may be NULL with a count of 0.
    {"parts at every offset, NULL code, 8 bytes",
     [](Seen&) { return opwalk_parts_at_every_offset(nullptr, 8, OPWALK_MODE_EXACT64, Records()); }, 0,
     [](const Seen& seen) { return Nothing(seen) && RecordsUntouched(); }},
    {"parts at every offset, NULL records",
     [](Seen&) { return opwalk_parts_at_every_offset(Code, CodeBytes, OPWALK_MODE_OWN32, nullptr); }, 0,
     Nothing},
    {"parts at every offset, NULL code and records, 0 bytes",
     [](Seen&) { return opwalk_parts_at_every_offset(nullptr, 0, OPWALK_MODE_EXACT16, nullptr); }, 1,
     Nothing},
    {"parts at every offset, NULL code and records, 0 bytes, no mode",
     [](Seen&) { return opwalk_parts_at_every_offset(nullptr, 0, 0, nullptr); }, 0, Nothing},
    {"parts at every offset, control",
     [](Seen&) { return opwalk_parts_at_every_offset(Code, CodeBytes, OPWALK_MODE_EXACT32, Records()); }, 1,
     [](const Seen&) { return Records()[1].length == 5; }},

    // No pointer in, and none NULL out.
    {"version", [](Seen&) { return opwalk_version() != nullptr ? 1 : 0; }, 1, Nothing},
    {"max slack taken",
     [](Seen&) { return static_cast<long long>(opwalk_max_slack_taken(OPWALK_MODE_EXACT64)); }, 9, Nothing},
};

// Each case gets a fresh Seen and freshly filled records, so a write by one case cannot be read as
// a write by the next.
TEST(CApiNull, EveryFunctionKeepsItsNullRules) {
  for (const NullCase& test : Cases) {
    Seen seen;
    FreshRecords();
    // The name is streamed after the check, so a failure names the case that broke its rule.
    EXPECT_EQ(test.call(seen), test.expected) << test.name;
    // Checked even when the result differed, so one failing case reports both what it returned and
    // what it wrote.
    EXPECT_TRUE(test.aftermath(seen)) << test.name << ": it wrote or called where it should not have";
  }
}

}  // namespace
