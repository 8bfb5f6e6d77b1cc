// What an instruction is made of (PartsOf) and the length at every offset
// (LengthsAtEveryOffset), through the public header: a table of every kind of
// part, and properties over random, prefix-heavy and compiled bytes, held
// against InstructionLength and the straightforward reading of the parts.
#include "opwalk/walker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "straightforward_walk.h"
#include "test_bytes.h"

namespace opwalk::test {
namespace {

// "prefixes 1, widths 2/4, opcode F7, flags 0026, modrm 2, sib 3, field 4+4,
// immediate 8+2": widths are OperandWidth/AddressWidth, a field or an
// immediate is offset+size, and "-" marks a part that is not there.
std::string Describe(const InstructionParts& parts) {
  char text[160];
  auto at = [](std::size_t offset) { return offset ? std::to_string(offset) : std::string("-"); };
  auto span = [](std::size_t offset, std::size_t size) {
    return size ? std::to_string(offset) + "+" + std::to_string(size) : std::string("-");
  };
  std::snprintf(
      text, sizeof text,
      "prefixes %zu, widths %d/%d, opcode %0*X, flags %04X, modrm %s, sib %s, field %s, immediate %s",
      parts.prefixCount, parts.operandWidth, parts.addressWidth, parts.opcode > 0xFF ? 4 : 2, parts.opcode,
      unsigned{parts.flags}, at(parts.modrmOffset).c_str(), at(parts.sibOffset).c_str(),
      span(parts.fieldOffset, parts.fieldSize).c_str(),
      span(parts.immediateOffset, parts.immediateSize).c_str());
  return text;
}

std::string DescribeAll(const InstructionParts& parts) {
  return "length " + std::to_string(parts.length) + ", " + Describe(parts);
}

struct PartsCase {
  const char* why;
  int defaultWidth;
  const char* bytes;  // exactly one instruction
  const char* parts;  // as Describe puts it
};

const PartsCase PartsCases[] = {
    {"no fields", Mode32, "90",
     "prefixes 0, widths 4/4, opcode 90, flags 0001, modrm -, sib -, field -, immediate -"},

    // The ModR/M byte in the 32-bit form: what each mod adds, and the SIB byte.
    {"mod 3", Mode32, "8B C0",
     "prefixes 0, widths 4/4, opcode 8B, flags 0002, modrm 1, sib -, field -, immediate -"},
    {"mod 0", Mode32, "8B 00",
     "prefixes 0, widths 4/4, opcode 8B, flags 0002, modrm 1, sib -, field -, immediate -"},
    {"mod 0, rm 5: a displacement alone", Mode32, "8B 05 78 56 34 12",
     "prefixes 0, widths 4/4, opcode 8B, flags 0006, modrm 1, sib -, field 2+4, immediate -"},
    {"mod 1", Mode32, "8B 4D 08",
     "prefixes 0, widths 4/4, opcode 8B, flags 000E, modrm 1, sib -, field 2+1, immediate -"},
    {"mod 2", Mode32, "8B 80 78 56 34 12",
     "prefixes 0, widths 4/4, opcode 8B, flags 0006, modrm 1, sib -, field 2+4, immediate -"},
    {"mod 0 with SIB", Mode32, "8B 04 24",
     "prefixes 0, widths 4/4, opcode 8B, flags 0002, modrm 1, sib 2, field -, immediate -"},
    {"mod 0 with SIB base 5", Mode32, "8B 04 25 78 56 34 12",
     "prefixes 0, widths 4/4, opcode 8B, flags 0006, modrm 1, sib 2, field 3+4, immediate -"},
    {"mod 1 with SIB", Mode32, "8B 44 24 08",
     "prefixes 0, widths 4/4, opcode 8B, flags 000E, modrm 1, sib 2, field 3+1, immediate -"},
    {"mod 1 with SIB base 5: base 5 adds nothing", Mode32, "8B 44 25 08",
     "prefixes 0, widths 4/4, opcode 8B, flags 000E, modrm 1, sib 2, field 3+1, immediate -"},
    {"mod 2 with SIB", Mode32, "8B 84 24 78 56 34 12",
     "prefixes 0, widths 4/4, opcode 8B, flags 0006, modrm 1, sib 2, field 3+4, immediate -"},

    // The 16-bit form: no SIB byte, 2-byte displacements.
    {"16-bit: mod 0", Mode16, "8B 07",
     "prefixes 0, widths 2/2, opcode 8B, flags 0002, modrm 1, sib -, field -, immediate -"},
    {"16-bit: mod 0, rm 4 takes no SIB", Mode16, "8B 04",
     "prefixes 0, widths 2/2, opcode 8B, flags 0002, modrm 1, sib -, field -, immediate -"},
    {"16-bit: mod 0, rm 6", Mode16, "8B 06 34 12",
     "prefixes 0, widths 2/2, opcode 8B, flags 0006, modrm 1, sib -, field 2+2, immediate -"},
    {"16-bit: mod 1", Mode16, "8B 46 08",
     "prefixes 0, widths 2/2, opcode 8B, flags 000E, modrm 1, sib -, field 2+1, immediate -"},
    {"16-bit: mod 2", Mode16, "8B 84 34 12",
     "prefixes 0, widths 2/2, opcode 8B, flags 0006, modrm 1, sib -, field 2+2, immediate -"},

    // 67 toggles AddressWidth, and with it the addressing form; an even count toggles it back.
    {"67: the 16-bit form", Mode32, "67 8B 46 08",
     "prefixes 1, widths 4/2, opcode 8B, flags 000E, modrm 2, sib -, field 3+1, immediate -"},
    {"67: no SIB in the 16-bit form", Mode32, "67 8B 04",
     "prefixes 1, widths 4/2, opcode 8B, flags 0002, modrm 2, sib -, field -, immediate -"},
    {"67 67: the 32-bit form again", Mode32, "67 67 8B 04 24",
     "prefixes 2, widths 4/4, opcode 8B, flags 0002, modrm 3, sib 4, field -, immediate -"},
    {"16-bit, 67: the 32-bit form", Mode16, "67 8B 44 24 08",
     "prefixes 1, widths 2/4, opcode 8B, flags 000E, modrm 2, sib 3, field 4+1, immediate -"},

    // Two-byte fields: C2, CA and C8 take 2 bytes, the far pointers 2 + AddressWidth.
    {"C2: two bytes", Mode32, "C2 08 00",
     "prefixes 0, widths 4/4, opcode C2, flags 0010, modrm -, sib -, field 1+2, immediate -"},
    {"C8: two bytes, then a one-byte immediate", Mode32, "C8 10 00 01",
     "prefixes 0, widths 4/4, opcode C8, flags 0170, modrm -, sib -, field 1+2, immediate 3+1"},
    {"9A: a far pointer", Mode32, "9A 78 56 34 12 CD AB",
     "prefixes 0, widths 4/4, opcode 9A, flags 0014, modrm -, sib -, field 1+6, immediate -"},
    {"16-bit 9A", Mode16, "9A 34 12 CD AB",
     "prefixes 0, widths 2/2, opcode 9A, flags 0014, modrm -, sib -, field 1+4, immediate -"},
    {"66 does not size a far pointer", Mode32, "66 9A 78 56 34 12 CD AB",
     "prefixes 1, widths 2/4, opcode 9A, flags 0014, modrm -, sib -, field 2+6, immediate -"},
    {"67 EA", Mode32, "67 EA 34 12 CD AB",
     "prefixes 1, widths 4/2, opcode EA, flags 0014, modrm -, sib -, field 2+4, immediate -"},

    // Address fields: branch targets and memory offsets, sized by AddressWidth.
    {"E8", Mode32, "E8 78 56 34 12",
     "prefixes 0, widths 4/4, opcode E8, flags 0004, modrm -, sib -, field 1+4, immediate -"},
    {"66 E8: still four bytes", Mode32, "66 E8 78 56 34 12",
     "prefixes 1, widths 2/4, opcode E8, flags 0004, modrm -, sib -, field 2+4, immediate -"},
    {"67 E8", Mode32, "67 E8 34 12",
     "prefixes 1, widths 4/2, opcode E8, flags 0004, modrm -, sib -, field 2+2, immediate -"},
    {"16-bit E8", Mode16, "E8 34 12",
     "prefixes 0, widths 2/2, opcode E8, flags 0004, modrm -, sib -, field 1+2, immediate -"},
    {"0F 80", Mode32, "0F 80 78 56 34 12",
     "prefixes 0, widths 4/4, opcode 0F80, flags 0A04, modrm -, sib -, field 2+4, immediate -"},
    {"67 0F 80", Mode32, "67 0F 80 34 12",
     "prefixes 1, widths 4/2, opcode 0F80, flags 0A04, modrm -, sib -, field 3+2, immediate -"},
    {"A1: a memory offset", Mode32, "A1 78 56 34 12",
     "prefixes 0, widths 4/4, opcode A1, flags 4004, modrm -, sib -, field 1+4, immediate -"},
    {"16-bit A0", Mode16, "A0 34 12",
     "prefixes 0, widths 2/2, opcode A0, flags 4004, modrm -, sib -, field 1+2, immediate -"},
    {"74: a one-byte branch", Mode32, "74 FE",
     "prefixes 0, widths 4/4, opcode 74, flags 0A0C, modrm -, sib -, field 1+1, immediate -"},
    {"E3: a one-byte branch", Mode16, "E3 10",
     "prefixes 0, widths 2/2, opcode E3, flags 020C, modrm -, sib -, field 1+1, immediate -"},

    // Immediates, sized by OperandWidth; each 66 toggles it.
    {"a one-byte immediate", Mode32, "04 7F",
     "prefixes 0, widths 4/4, opcode 04, flags 0060, modrm -, sib -, field -, immediate 1+1"},
    {"B8", Mode32, "B8 78 56 34 12",
     "prefixes 0, widths 4/4, opcode B8, flags 00A0, modrm -, sib -, field -, immediate 1+4"},
    {"66 B8", Mode32, "66 B8 34 12",
     "prefixes 1, widths 2/4, opcode B8, flags 00A0, modrm -, sib -, field -, immediate 2+2"},
    {"66 66 B8: an even count", Mode32, "66 66 B8 78 56 34 12",
     "prefixes 2, widths 4/4, opcode B8, flags 00A0, modrm -, sib -, field -, immediate 3+4"},
    {"66 66 66 B8: an odd count", Mode32, "66 66 66 B8 34 12",
     "prefixes 3, widths 2/4, opcode B8, flags 00A0, modrm -, sib -, field -, immediate 4+2"},
    {"16-bit B8", Mode16, "B8 34 12",
     "prefixes 0, widths 2/2, opcode B8, flags 00A0, modrm -, sib -, field -, immediate 1+2"},
    {"16-bit 66 B8", Mode16, "66 B8 78 56 34 12",
     "prefixes 1, widths 4/2, opcode B8, flags 00A0, modrm -, sib -, field -, immediate 2+4"},
    {"a displacement, then the immediate", Mode32, "C7 84 24 78 56 34 12 EF CD AB 89",
     "prefixes 0, widths 4/4, opcode C7, flags 00A6, modrm 1, sib 2, field 3+4, immediate 7+4"},
    {"ModR/M and a one-byte immediate", Mode32, "6B 45 08 7F",
     "prefixes 0, widths 4/4, opcode 6B, flags 006E, modrm 1, sib -, field 2+1, immediate 3+1"},

    // Escaped opcodes.
    {"0F BF", Mode32, "0F BF 45 08",
     "prefixes 0, widths 4/4, opcode 0FBF, flags 000E, modrm 2, sib -, field 3+1, immediate -"},
    {"0F BA, mod 3", Mode32, "0F BA E0 05",
     "prefixes 0, widths 4/4, opcode 0FBA, flags 0162, modrm 2, sib -, field -, immediate 3+1"},
    {"0F A4 with SIB", Mode32, "0F A4 44 24 08 05",
     "prefixes 0, widths 4/4, opcode 0FA4, flags 016E, modrm 2, sib 3, field 4+1, immediate 5+1"},
    {"0F C8", Mode32, "0F C8",
     "prefixes 0, widths 4/4, opcode 0FC8, flags 0001, modrm -, sib -, field -, immediate -"},
    {"0F 38: two bytes, no fields", Mode32, "66 0F 38",
     "prefixes 1, widths 2/4, opcode 0F38, flags 0001, modrm -, sib -, field -, immediate -"},

    // F6 and F7 with reg 0 (TEST) take an immediate, for every mod; other regs do not.
    {"F6, reg 0", Mode32, "F6 05 78 56 34 12 AA",
     "prefixes 0, widths 4/4, opcode F6, flags 00E6, modrm 1, sib -, field 2+4, immediate 6+1"},
    {"F6, reg 2", Mode32, "F6 15 78 56 34 12",
     "prefixes 0, widths 4/4, opcode F6, flags 0086, modrm 1, sib -, field 2+4, immediate -"},
    {"F6, reg 0, mod 3", Mode32, "F6 C0 AA",
     "prefixes 0, widths 4/4, opcode F6, flags 00E2, modrm 1, sib -, field -, immediate 2+1"},
    {"F7, reg 0, mod 3", Mode32, "F7 C0 78 56 34 12",
     "prefixes 0, widths 4/4, opcode F7, flags 0022, modrm 1, sib -, field -, immediate 2+4"},
    {"F7, reg 1", Mode32, "F7 C8",
     "prefixes 0, widths 4/4, opcode F7, flags 0002, modrm 1, sib -, field -, immediate -"},
    {"F7, reg 2", Mode32, "F7 D0",
     "prefixes 0, widths 4/4, opcode F7, flags 0002, modrm 1, sib -, field -, immediate -"},
    {"66 F7, reg 0", Mode32, "66 F7 C0 34 12",
     "prefixes 1, widths 2/4, opcode F7, flags 0022, modrm 2, sib -, field -, immediate 3+2"},
    {"16-bit F7, reg 0", Mode16, "F7 C0 34 12",
     "prefixes 0, widths 2/2, opcode F7, flags 0022, modrm 1, sib -, field -, immediate 2+2"},
    {"16-bit 66 F7, reg 0", Mode16, "66 F7 C0 78 56 34 12",
     "prefixes 1, widths 4/2, opcode F7, flags 0022, modrm 2, sib -, field -, immediate 3+4"},
    {"the header's example", Mode32, "66 F7 84 24 10 00 00 00 34 12",
     "prefixes 1, widths 2/4, opcode F7, flags 0026, modrm 2, sib 3, field 4+4, immediate 8+2"},
    {"0F F7 is no TEST", Mode32, "0F F7",
     "prefixes 0, widths 4/4, opcode 0FF7, flags 0001, modrm -, sib -, field -, immediate -"},

    // Prefixes that toggle nothing.
    {"nine prefixes", Mode32, "26 2E 36 3E 64 65 F0 F2 F3 90",
     "prefixes 9, widths 4/4, opcode 90, flags 0001, modrm -, sib -, field -, immediate -"},
    {"66 67 66 67", Mode32, "66 67 66 67 8B 04 24",
     "prefixes 4, widths 4/4, opcode 8B, flags 0002, modrm 5, sib 6, field -, immediate -"},
};

TEST(PartsOfTest, NamesEachPartOfEachCase) {
  for (const PartsCase& c : PartsCases) {
    SCOPED_TRACE(std::string(c.why) + ": " + c.bytes);
    const Bytes code = Hex(c.bytes);
    const InstructionParts parts = PartsOf(code.data(), code.size(), c.defaultWidth);
    EXPECT_EQ(parts.length, code.size());
    EXPECT_EQ(Describe(parts), c.parts);
  }
}

// Cut short at every length, in a block of exactly that size (a sanitized
// build catches a read past it): nothing but a length of 0 until the whole
// instruction is there, and the same parts from then on.
TEST(PartsOfTest, IsZeroUntilTheWholeInstructionIsAvailable) {
  for (const PartsCase& c : PartsCases) {
    SCOPED_TRACE(std::string(c.why) + ": " + c.bytes);
    Bytes code = Hex(c.bytes);
    const std::size_t length = code.size();
    code.resize(length + 3, 0x90);
    for (std::size_t available = 0; available <= code.size(); ++available) {
      const std::unique_ptr<std::uint8_t[]> cut(new std::uint8_t[available]);
      std::copy_n(code.begin(), available, cut.get());
      const InstructionParts parts = PartsOf(cut.get(), available, c.defaultWidth);
      if (available < length) {
        EXPECT_EQ(DescribeAll(parts), DescribeAll(InstructionParts{})) << "available " << available;
      } else {
        EXPECT_EQ(parts.length, length) << "available " << available;
        EXPECT_EQ(Describe(parts), c.parts) << "available " << available;
      }
    }
  }
}

TEST(PartsOfTest, IsRefusedForWidthsOtherThanFourAndTwo) {
  const Bytes code = Hex("8B 44 24 08");
  for (int width : {0, 1, 3, 8, -2}) {
    EXPECT_EQ(DescribeAll(PartsOf(code.data(), code.size(), width)), DescribeAll(InstructionParts{}))
        << "width " << width;
  }
  EXPECT_EQ(PartsOf(nullptr, 0, Mode32).length, 0u);
}

const std::vector<Input>& Inputs() {
  static const std::vector<Input> inputs = {
      {"random", RandomBytes(6000, 21)},
      {"prefix-heavy", PrefixHeavy(6000, 22)},
      {"own executable", OwnExecutable(6000)},
  };
  return inputs;
}

// The parts of the instruction at every offset: they follow one another in
// the order of the encoding and add up to its length; the widths are the
// default toggled once by each 66 or 67 among the prefixes; the opcode is the
// byte after them, or 0F and the byte after it; the flags are the opcode's
// word with at most AddrField, AddrByte, ImmField and ImmByte added.
TEST(PartsOfTest, PartsFollowOneAnotherAndAddUpAtEveryOffset) {
  for (const Input& input : Inputs()) {
    const Bytes& code = input.bytes;
    for (int width : {Mode32, Mode16}) {
      SCOPED_TRACE(std::string(input.name) + (width == Mode32 ? ", 32-bit" : ", 16-bit"));
      for (std::size_t offset = 0; offset < code.size(); ++offset) {
        const std::uint8_t* const at = code.data() + offset;
        const InstructionParts parts = PartsOf(at, code.size() - offset, width);
        if (parts.length == 0) continue;  // runs past the end: tested below
        SCOPED_TRACE("offset " + std::to_string(offset) + ": " + DescribeAll(parts));

        int operandWidth = width, addressWidth = width;
        for (std::size_t i = 0; i < parts.prefixCount; ++i) {
          ASSERT_EQ(PrimaryOpcodeTable[at[i]], 0) << "prefix " << i;
          if (at[i] == 0x66) operandWidth = 6 - operandWidth;
          if (at[i] == 0x67) addressWidth = 6 - addressWidth;
        }
        EXPECT_EQ(parts.operandWidth, operandWidth);
        EXPECT_EQ(parts.addressWidth, addressWidth);

        std::size_t next = parts.prefixCount;
        OpcodeFlags word = PrimaryOpcodeTable[at[next]];
        ASSERT_NE(word, 0);
        if (at[next] == 0x0F) {
          EXPECT_EQ(parts.opcode, 0x0F00u + at[next + 1]);
          word = EscapeOpcodeTable[at[next + 1]];
          next += 2;
        } else {
          EXPECT_EQ(parts.opcode, at[next]);
          next += 1;
        }
        constexpr OpcodeFlags Added = AddrField | AddrByte | ImmField | ImmByte;
        EXPECT_EQ(parts.flags & word, word);
        EXPECT_EQ(parts.flags & ~word & ~Added, 0);

        EXPECT_EQ(parts.modrmOffset != 0, (word & HasModRM) != 0);
        if (parts.modrmOffset != 0) {
          EXPECT_EQ(parts.modrmOffset, next++);
        }
        if (parts.sibOffset != 0) {
          EXPECT_NE(parts.modrmOffset, 0u);
          EXPECT_EQ(parts.addressWidth, 4);
          EXPECT_EQ(parts.sibOffset, next++);
        }
        if (parts.fieldSize != 0) {
          EXPECT_EQ(parts.fieldOffset, next);
          next += parts.fieldSize;
        } else {
          EXPECT_EQ(parts.fieldOffset, 0u);
        }
        if (parts.immediateSize != 0) {
          EXPECT_EQ(parts.immediateOffset, next);
          next += parts.immediateSize;
        } else {
          EXPECT_EQ(parts.immediateOffset, 0u);
        }
        EXPECT_EQ(next, parts.length);
        if (HasFailure()) return;
      }
    }
  }
}

// At every offset, cut at every length up to the instruction's and a little
// past it, each cut in a block of exactly its size: the length is
// InstructionLength's.
TEST(PartsOfTest, LengthIsInstructionLengthsAtEveryTruncation) {
  for (const Input& input : Inputs()) {
    const Bytes& code = input.bytes;
    for (int width : {Mode32, Mode16}) {
      SCOPED_TRACE(std::string(input.name) + (width == Mode32 ? ", 32-bit" : ", 16-bit"));
      for (std::size_t offset = 0; offset < code.size(); ++offset) {
        const std::size_t whole = InstructionLength(code.data() + offset, code.size() - offset, width);
        const std::size_t most = std::min(code.size() - offset, (whole ? whole : 16) + 2);
        for (std::size_t available = 0; available <= most; ++available) {
          const std::unique_ptr<std::uint8_t[]> cut(new std::uint8_t[available]);
          std::copy_n(code.begin() + static_cast<std::ptrdiff_t>(offset), available, cut.get());
          ASSERT_EQ(PartsOf(cut.get(), available, width).length,
                    InstructionLength(cut.get(), available, width))
              << "offset " << offset << ", available " << available;
        }
      }
    }
  }
}

// The parts at every offset are those of the straightforward reading, which
// notes each part where the rules read it.
TEST(PartsOfTest, AgreesWithTheStraightforwardReadingAtEveryOffset) {
  for (const Input& input : Inputs()) {
    const Bytes buffer = WithSlack(input.bytes);
    for (int width : {Mode32, Mode16}) {
      SCOPED_TRACE(std::string(input.name) + (width == Mode32 ? ", 32-bit" : ", 16-bit"));
      for (std::size_t offset = 0; offset < input.bytes.size(); ++offset) {
        const InstructionParts parts = PartsOf(buffer.data() + offset, buffer.size() - offset, width);
        ASSERT_EQ(DescribeAll(parts),
                  DescribeAll(reference::StraightforwardParts(buffer.data() + offset, width)))
            << "offset " << offset;
      }
    }
  }
}

// LengthsAtEveryOffset through the public header, along the path Walk takes:
// InstructionLength at every offset, 0 where the instruction runs past the
// end, or is longer than 255 bytes; nothing written for a bad width. Each path
// is held against InstructionLength in walk_paths_test.cc.
TEST(LengthsAtEveryOffsetTest, IsInstructionLengthAtEveryOffset) {
  for (const Input& input : Inputs()) {
    for (int width : {Mode32, Mode16}) {
      SCOPED_TRACE(std::string(input.name) + (width == Mode32 ? ", 32-bit" : ", 16-bit"));
      const Bytes& code = input.bytes;
      std::vector<std::uint8_t> lengths(code.size(), 0xEE);
      ASSERT_TRUE(LengthsAtEveryOffset(code.data(), code.size(), width, lengths.data()));
      for (std::size_t i = 0; i < code.size(); ++i) {
        ASSERT_EQ(lengths[i], InstructionLength(code.data() + i, code.size() - i, width)) << "offset " << i;
      }
    }
  }

  // 66 B8 34 12, B8 34 12 8B 44, 34 12, then 12 8B 44 24 and 8B 44 24 run
  // past the end; 44; and 24 runs past it.
  const Bytes code = Hex("66 B8 34 12 8B 44 24");
  std::vector<std::uint8_t> lengths(code.size());
  ASSERT_TRUE(LengthsAtEveryOffset(code.data(), code.size(), Mode32, lengths.data()));
  EXPECT_EQ(lengths, (std::vector<std::uint8_t>{4, 5, 2, 0, 0, 1, 0}));
}

TEST(LengthsAtEveryOffsetTest, ListsALengthAbove255As0) {
  Bytes code(300, 0x2E);
  code.push_back(0x90);
  std::vector<std::uint8_t> lengths(code.size());
  ASSERT_TRUE(LengthsAtEveryOffset(code.data(), code.size(), Mode32, lengths.data()));
  for (std::size_t i = 0; i < code.size(); ++i) {
    const std::size_t length = code.size() - i;
    ASSERT_EQ(lengths[i], length <= 255 ? length : 0) << "offset " << i;
  }
}

TEST(LengthsAtEveryOffsetTest, WritesNothingForWidthsOtherThanFourAndTwo) {
  const Bytes code = RandomBytes(300, 23);
  for (int width : {0, 1, 3, 8, -2}) {
    std::vector<std::uint8_t> lengths(code.size(), 0xEE);
    EXPECT_FALSE(LengthsAtEveryOffset(code.data(), code.size(), width, lengths.data())) << "width " << width;
    EXPECT_EQ(std::count(lengths.begin(), lengths.end(), 0xEE), 300) << "width " << width;
  }
}

}  // namespace
}  // namespace opwalk::test
