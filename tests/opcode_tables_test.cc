// The tables held against a second rendering of them: which opcodes carry
// which word, grouped by word, and which opcodes carry each bit that does not
// change a length. Ranges are written "40-61".
#include "opwalk/opcode_tables.h"

#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <string>

namespace opwalk {
namespace {

struct WordGroup {
  // The whole word an opcode's entry must equal, not only some bits within it.
  OpcodeFlags word;
  // Space-separated items that ForEachOpcode reads, each a byte or a range.
  const char* opcodes;
};

// No opcode may be named in two groups, and an opcode left out of every group keeps -1 in the
// rendering, which the table's entry must then equal as an int, so in practice each of the 256
// opcodes is listed somewhere.
const WordGroup PrimaryGroups[] = {
    {0x0000, "26 2E 36 3E 64-67 F0 F2 F3"},  // prefixes
    {0x0001,
     "06 07 0E 0F 16 17 1E 1F 40-61 90-99 9B-9F A4-A7 AA-AF C3 C9 CB CC CE CF D7 "
     "EC-EF F5 F8-FD"},
    {0x0401, "27 2F 3F 6C-6F 82 D6 F1 F4"},
    {0x0C01, "37"},
    {0x0002,
     "00-03 08-0B 10-13 18-1B 20-23 28-2B 30-33 38-3B 62 84-8D 8F C4 C5 D0-D3 "
     "D8-DF F7 FE FF"},
    {0x0402, "63 8E"},
    {0x0082, "F6"},
    {0x0004, "E8"},
    {0x0204, "E9"},
    {0x4004, "A0-A3"},
    {0x020C, "E0-E3 EB"},
    {0x0A0C, "70-7F"},
    {0x0010, "C2 CA"},
    {0x0014, "9A EA"},
    {0x0170, "C8"},
    {0x0020, "05 0D 15 1D 25 2D 35 3D 68 A9"},
    {0x00A0, "B8-BF"},
    {0x0060, "04 0C 14 1C 24 2C 34 6A A8 B0-B7 CD"},
    {0x00E0, "3C"},
    {0x0460, "D4 D5 E4-E7"},
    {0x0022, "69 81"},
    {0x00A2, "C7"},
    {0x0062, "6B 83"},
    {0x00E2, "80 C6"},
    {0x0162, "C0 C1"},
};

// Unlike the primary groups, none of these words is 0, which the last test demands of every escape
// entry.
const WordGroup EscapeGroups[] = {
    {0x0001,
     "04-1F 25 27-3F 50-5F 6C 6D 70 77-7D A0-A2 A8-AA B0 B1 B8 B9 C2-C6 C8-D0 D4 D6 "
     "D7 DA DE E0 E3 E4 E6 E7 EA EE F0 F4 F6 F7 FB FF"},
    {0x0002,
     "00-03 20-24 26 60-6B 6E 6F 74-76 7E 7F A3 A5-A7 AB AD-AF B2-B7 BB-C1 C7 D1-D3 "
     "D5 D8 D9 DB-DD DF E1 E2 E5 E8 E9 EB-ED EF F1-F3 F5 F8-FA FC-FE"},
    {0x0802, "40-4F 90-9F"},
    {0x0A04, "80-8F"},
    {0x0062, "71-73"},
    {0x0162, "A4 AC BA"},
};

// The bits the walk does not read, opcode by opcode.
struct BitGroup {
  OpcodeFlags bit;
  // An empty list means the bit must be clear on every opcode of that table.
  const char* primary;
  const char* escape;
};

// Each bit is checked both ways, set on each listed opcode and clear on all others, so the last
// three rows require those bits in neither table.
const BitGroup UnreadBits[] = {
    {0x0080, "3C 80 B8-BF C6 C7 F6", ""},
    {0x0100, "C0 C1 C8", "A4 AC BA"},
    {0x0200, "70-7F E0-E3 E9 EB", "80-8F"},
    {0x0400, "27 2F 37 3F 63 6C-6F 82 8E D4-D6 E4-E7 F1 F4", ""},
    {0x0800, "37 70-7F", "40-4F 80-8F 90-9F"},
    {0x4000, "A0-A3", ""},
    {0x1000, "", ""},
    {0x2000, "", ""},
    {0x8000, "", ""},
};

// Calls visit(byte) for every byte in a list such as "04-1F 25".
template <typename Visit>
void ForEachOpcode(const std::string& list, Visit visit) {
  std::istringstream items(list);
  std::string item;
  while (items >> item) {
    // An item is two hex digits, or two pairs with one character between them at index 2: "40-61"
    // gives first 0x40 and last 0x61 and visits 34 bytes, while "C3" gives 0xC3 for both.
    const unsigned first = std::stoul(item.substr(0, 2), nullptr, 16);
    const unsigned last = item.size() > 2 ? std::stoul(item.substr(3, 2), nullptr, 16) : first;
    for (unsigned b = first; b <= last; ++b) visit(b);
  }
}

template <std::size_t N>
std::array<int, 256> Render(const WordGroup (&groups)[N]) {
  std::array<int, 256> words;
  // -1 marks an opcode no group has listed yet; 0 could not serve, since the prefixes' word is
  // 0x0000.
  words.fill(-1);
  for (const WordGroup& group : groups) {
    ForEachOpcode(group.opcodes, [&](unsigned b) {
      // A duplicate is reported, and the later group's word overwrites the earlier one.
      EXPECT_EQ(words[b], -1) << "opcode " << std::hex << b << " listed twice";
      words[b] = group.word;
    });
  }
  return words;
}

template <std::size_t N>
void ExpectTableMatches(const OpcodeFlags (&table)[256], const WordGroup (&groups)[N]) {
  const std::array<int, 256> rendered = Render(groups);
  for (unsigned b = 0; b < 256; ++b) {
    // Widening to int lets an unlisted opcode's -1 be compared with the table's entry.
    EXPECT_EQ(int{table[b]}, rendered[b]) << "opcode " << std::hex << b;
  }
}

TEST(OpcodeTablesTest, PrimaryTableMatchesItsWordGroups) {
  ExpectTableMatches(PrimaryOpcodeTable, PrimaryGroups);
}

TEST(OpcodeTablesTest, EscapeTableMatchesItsWordGroups) {
  ExpectTableMatches(EscapeOpcodeTable, EscapeGroups);
}

TEST(OpcodeTablesTest, UnreadBitsSitWhereListed) {
  for (const BitGroup& group : UnreadBits) {
    // Both arrays start all false again for each bit.
    std::array<bool, 256> inPrimary{}, inEscape{};
    ForEachOpcode(group.primary, [&](unsigned b) { inPrimary[b] = true; });
    ForEachOpcode(group.escape, [&](unsigned b) { inEscape[b] = true; });
    for (unsigned b = 0; b < 256; ++b) {
      EXPECT_EQ((PrimaryOpcodeTable[b] & group.bit) != 0, inPrimary[b])
          << "bit " << std::hex << group.bit << ", opcode " << b;
      EXPECT_EQ((EscapeOpcodeTable[b] & group.bit) != 0, inEscape[b])
          << "bit " << std::hex << group.bit << ", opcode 0F " << b;
    }
  }
}

// What the walk relies on: a NoFields word names no field, no word asks for a
// one-byte two-byte field, and only the primary table marks prefixes.
TEST(OpcodeTablesTest, WordsAreConsistentWithTheWalk) {
  // The bits that describe fields, none of which may sit beside NoFields.
  constexpr OpcodeFlags FieldBits = HasModRM | AddrField | AddrByte | PtrField | ImmField | ImmByte;
  for (const auto* table : {&PrimaryOpcodeTable, &EscapeOpcodeTable}) {
    for (unsigned b = 0; b < 256; ++b) {
      const OpcodeFlags word = (*table)[b];
      if (word & NoFields) {
        EXPECT_EQ(word & FieldBits, 0) << std::hex << b;
      }
      EXPECT_FALSE((word & AddrByte) && (word & PtrField)) << std::hex << b;
      // AddrByte and ImmByte only narrow a field already marked by AddrField or ImmField, and
      // AddrByte never pairs with PtrField.
      EXPECT_FALSE((word & AddrByte) && !(word & AddrField)) << std::hex << b;
      EXPECT_FALSE((word & ImmByte) && !(word & ImmField)) << std::hex << b;
    }
  }
  // No escape entry may be 0, while the primary entry at 0F carries NoFields and nothing else.
  for (unsigned b = 0; b < 256; ++b) EXPECT_NE(EscapeOpcodeTable[b], 0) << std::hex << b;
  EXPECT_EQ(PrimaryOpcodeTable[0x0F], NoFields);
}

}  // namespace
}  // namespace opwalk
