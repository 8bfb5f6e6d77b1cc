// The exact decoding by hand: a table of instructions in 16-, 32- and 64-bit
// code, one or two for each rule of the exact tables, with the answer the
// manuals give and why; then the parts of a few, and what holds for every
// case: a complete instruction cut short needs more bytes, and the bytes after
// it change nothing; and VEX, EVEX and XOP read alike however many bytes
// there are past their end. Each decoding reads a copy that ends where its memory
// ends, so that AddressSanitizer catches a read past the bytes available.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "exact_decode.h"

namespace {

using opwalk::DecodeStatus;
using opwalk::EncodingPrefix;
using opwalk::OpcodeMap;
using opwalk::internal::DecodeExact;
using opwalk::internal::ExactInstruction;
using Bytes = std::vector<std::uint8_t>;

// Short names for the three statuses, so that each row of the case table below fits on one line.
constexpr DecodeStatus Complete = DecodeStatus::Complete;
constexpr DecodeStatus NeedsMore = DecodeStatus::NeedsMoreBytes;
constexpr DecodeStatus Invalid = DecodeStatus::Invalid;

// Turns text such as "0F 1F 44" into bytes, reading two characters at a time as one hex byte and
// skipping the spaces between them: "0F 1F" gives {0x0F, 0x1F}.
Bytes FromHex(const std::string& hex) {
  Bytes bytes;
  // The loop runs only while two characters are left, so a lone last character is dropped rather
  // than read as half a byte.
  for (std::size_t i = 0; i + 1 < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    // Base 16 makes "C4" give 196; std::stoi throws on characters that are no hex digit, which
    // fails the test that called it.
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return bytes;
}

// Decodes a copy of the first `available` bytes, alone in its memory.
ExactInstruction Decode(const Bytes& bytes, std::size_t available, int bits) {
  // The block holds exactly `available` bytes, so a read at or past copy.get() + available leaves
  // the allocation. With 0 available one byte is still allocated, but the count passed on stays 0,
  // so none of it may be read.
  auto copy = std::make_unique<std::uint8_t[]>(available ? available : 1);
  // `available` must not exceed bytes.size(); every caller passes the full size or a smaller
  // count.
  std::copy_n(bytes.begin(), available, copy.get());
  return DecodeExact(copy.get(), available, bits);
}

// One row of the table: the code width (16, 32 or 64), the bytes in hex, the expected status and
// length, and the reason shown on failure. The length is 0 in every row that is not Complete.
struct Case {
  int bits;
  const char* bytes;
  DecodeStatus status;
  int length;
  const char* reason;
};

// clang-format off
const Case Cases[] = {
  // The one-byte and 0F maps, with their real operand forms.
  {32, "F6 C0 12",                   Complete, 3,  "F6 /0 TEST r/m8, imm8"},
  {32, "F6 C8 12",                   Complete, 3,  "F6 /1 takes TEST's immediate too"},
  {32, "F6 D0",                      Complete, 2,  "F6 /2 NOT: no immediate"},
  {32, "F7 C0 78 56 34 12",          Complete, 6,  "F7 /0 TEST r/m32, imm32"},
  {16, "F7 C0 34 12",                Complete, 4,  "F7 /0 in 16-bit code: imm16"},
  {64, "F7 C8 78 56 34 12",          Complete, 6,  "F7 /1 with its imm32"},
  {64, "48 F7 C0 78 56 34 12",       Complete, 7,  "REX.W leaves F7's immediate at 4 bytes"},
  {32, "66 F7 C0 34 12",             Complete, 5,  "66: F7's immediate is 2 bytes"},
  {32, "0F 1F 44 00 00",             Complete, 5,  "0F 1F /0 NOP: ModR/M, SIB and disp8"},
  {64, "66 0F 1F 84 00 00 00 00 00", Complete, 9,  "the 9-byte NOP"},
  {32, "0F 19 00",                   Complete, 3,  "a hint NOP (0F 19) has a ModR/M byte"},
  {32, "0F 0D 08",                   Complete, 3,  "0F 0D /1 PREFETCHW"},
  {16, "0F 0D 06 34 12",             Complete, 5,  "0F 0D with a 16-bit displacement"},
  {32, "0F 78 C0",                   Complete, 3,  "0F 78 VMREAD: ModR/M and nothing more"},
  {32, "66 0F 78 C0 01 02",          Complete, 6,  "66 0F 78 /0 EXTRQ: imm8 and imm8"},
  {32, "F2 0F 78 C1 01 02",          Complete, 6,  "F2 0F 78 INSERTQ: imm8 and imm8"},
  {32, "66 0F 79 C1",                Complete, 4,  "66 0F 79 EXTRQ xmm, xmm"},
  {32, "66 0F 78 C8 01 02",          Invalid,  0,  "EXTRQ has no /1"},
  {32, "0F 04",                      Invalid,  0,  "0F 04: no instruction"},
  {64, "0F 01 F8",                   Complete, 3,  "SWAPGS in 64-bit code"},
  {32, "0F 01 F8",                   Invalid,  0,  "SWAPGS exists in 64-bit code only"},
  {32, "0F 20 00",                   Complete, 3,  "MOV r32, CR0: mod is ignored, no displacement"},
  {64, "44 0F 20 C0",                Complete, 4,  "MOV r64, CR8"},
  {64, "44 0F 20 C8",                Invalid,  0,  "CR9 does not exist"},
  {32, "C2 08 00",                   Complete, 3,  "RET imm16"},
  {32, "C8 10 00 01",                Complete, 4,  "ENTER imm16, imm8"},
  {32, "9A 78 56 34 12 00 10",       Complete, 7,  "CALL ptr16:32"},
  {16, "9A 34 12 00 10",             Complete, 5,  "CALL ptr16:16"},
  {16, "66 EA 78 56 34 12 00 10",    Complete, 8,  "66 gives JMP a 16:32 pointer in 16-bit code"},
  {32, "A1 78 56 34 12",             Complete, 5,  "MOV eax, moffs32"},
  {32, "67 A1 34 12",                Complete, 4,  "67: moffs16"},
  {16, "E8 34 12",                   Complete, 3,  "CALL rel16"},
  {32, "66 E8 34 12",                Complete, 4,  "66: CALL rel16 in 32-bit code"},
  {32, "C6 F8 01",                   Complete, 3,  "XABORT imm8 (C6 F8)"},
  {32, "C6 F9 01",                   Invalid,  0,  "C6 /7 names no instruction with r/m 1"},
  {32, "C7 F8 78 56 34 12",          Complete, 6,  "XBEGIN rel32"},
  {32, "D6",                         Complete, 1,  "SALC in 32-bit code"},
  {32, "63 C0",                      Complete, 2,  "ARPL"},
  {64, "63 C0",                      Complete, 2,  "MOVSXD"},
  {16, "D4 0A",                      Complete, 2,  "AAM imm8"},
  {32, "8D C0",                      Invalid,  0,  "LEA with a register operand"},
  {32, "FF D8",                      Invalid,  0,  "FF /3 CALL far needs a memory operand"},
  {32, "DB E5",                      Invalid,  0,  "x87: DB E5 is no instruction"},
  {32, "D9 D0",                      Complete, 2,  "x87: FNOP"},
  {32, "0F A7 C0",                   Complete, 3,  "VIA's XSTORE"},
  // The three-byte maps.
  {64, "0F 38 00 C1",                Complete, 4,  "0F 38: PSHUFB mm, no immediate"},
  {64, "66 0F 38 F1 C1",             Invalid,  0,  "MOVBE (0F 38 F1) needs a memory operand"},
  {64, "F2 0F 38 F1 C1",             Complete, 5,  "CRC32 r32, r/m32"},
  {64, "66 F2 0F 38 F1 C1",          Complete, 6,  "CRC32 r32, r/m16: F2 is the mandatory prefix, 66 the operand size"},
  {32, "66 0F 3A 0F C1 08",          Complete, 6,  "0F 3A: PALIGNR with its imm8"},
  {16, "66 0F 3A 0F 06 34 12 08",    Complete, 8,  "0F 3A with a 16-bit displacement"},
  {32, "0F 3A 08 C1 00",             Invalid,  0,  "ROUNDPS needs 66"},
  // 3DNow!: the opcode byte after the operands.
  {32, "0F 0F C1 9E",                Complete, 4,  "PFADD"},
  {32, "0F 0F 44 24 08 B4",          Complete, 6,  "PFMUL: SIB and disp8 come before the opcode byte"},
  {64, "0F 0F 05 78 56 34 12 9E",    Complete, 8,  "PFADD RIP-relative"},
  {32, "0F 0F C1 00",                Invalid,  0,  "3DNow! has no opcode 00"},
  // VEX, in 64-bit code always; elsewhere before a byte whose top bits are 11.
  {64, "C5 F8 77",                   Complete, 3,  "VZEROUPPER: no ModR/M byte"},
  {64, "C5 FC 58 C1",                Complete, 4,  "VADDPS ymm"},
  {64, "C4 E2 7D 18 44 24 08",       Complete, 7,  "VBROADCASTSS ymm, SIB and disp8"},
  {64, "C4 E3 79 0F C1 08",          Complete, 6,  "VPALIGNR with its imm8"},
  {64, "C4 E3 71 4A C2 30",          Complete, 6,  "VBLENDVPS: a register in imm8"},
  {64, "C5 06 58 C1",                Complete, 4,  "C5 is VEX in 64-bit code whatever follows"},
  {32, "C5 F8 77",                   Complete, 3,  "VZEROUPPER in 32-bit code"},
  {16, "C5 F8 77",                   Complete, 3,  "VZEROUPPER in 16-bit code"},
  {32, "C5 06",                      Complete, 2,  "C5 before a memory operand: LDS"},
  {32, "C4 00",                      Complete, 2,  "C4 before a memory operand: LES"},
  {16, "C4 06 34 12",                Complete, 4,  "LES with a 16-bit displacement"},
  {64, "C5 F9 6E C0",                Complete, 4,  "VMOVD"},
  {64, "C5 FD 6E C0",                Invalid,  0,  "VMOVD has no 256-bit form"},
  {64, "C5 F0 28 C1",                Invalid,  0,  "VMOVAPS leaves vvvv unused: it must be 1111"},
  {64, "C4 E5 79 00 C0",             Invalid,  0,  "VEX names no map 5"},
  // EVEX, as VEX; 62 is BOUND before a memory operand.
  {64, "62 F1 7C 48 58 C1",          Complete, 6,  "VADDPS zmm"},
  {64, "62 F1 7C 58 58 40 01",       Complete, 7,  "VADDPS with a broadcast and a disp8"},
  {64, "62 F1 7C 18 58 C1",          Complete, 6,  "VADDPS with rounding control"},
  {64, "62 F1 7C 68 58 C1",          Invalid,  0,  "L'L 11 without EVEX.b"},
  {64, "62 F9 7C 48 58 C1",          Invalid,  0,  "a reserved EVEX bit set"},
  {64, "62 F1 7C 58 10 00",          Invalid,  0,  "VMOVUPS takes no broadcast"},
  {64, "62 F1 7C C8 58 C1",          Invalid,  0,  "zeroing with no opmask"},
  {64, "62 F5 7C 48 58 C1",          Complete, 6,  "EVEX map 5: VADDPH"},
  {64, "62 F3 7D 48 1E C1 01",       Complete, 7,  "VPCMPUD k, zmm, zmm, imm8"},
  {32, "62 F1 7C 48 58 C1",          Complete, 6,  "VADDPS zmm in 32-bit code"},
  {16, "62 F1 7C 48 58 C1",          Complete, 6,  "VADDPS zmm in 16-bit code"},
  {32, "62 00",                      Complete, 2,  "62 before a memory operand: BOUND"},
  // XOP: 8F before a byte whose low five bits name map 8 or above.
  {64, "8F E8 78 85 C1 30",          Complete, 6,  "XOP map 8: VPMACSSWW with a register in imm8"},
  {64, "8F E9 78 80 C1",             Complete, 5,  "XOP map 9: VFRCZPS"},
  {64, "8F EA 78 10 C0 01 02 03 04", Complete, 9,  "XOP map A: BEXTR with imm32"},
  {32, "8F 48 78 85 C1 30",          Complete, 6,  "XOP in 32-bit code whatever the top bits"},
  {16, "8F E8 78 85 C1 30",          Complete, 6,  "XOP in 16-bit code"},
  {32, "8F C0",                      Complete, 2,  "8F before a byte naming map 0: POP"},
  {32, "8F 20",                      Invalid,  0,  "8F /4 is no instruction"},
  {64, "8F EB 78 00 C0",             Invalid,  0,  "XOP names no map B"},
  // Prefixes.
  {32, "66 66 B8 34 12",             Complete, 5,  "a second 66 keeps 16-bit operands"},
  {16, "66 66 B8 78 56 34 12",       Complete, 7,  "... and 32-bit operands in 16-bit code"},
  {32, "67 67 A1 34 12",             Complete, 5,  "a second 67 keeps 16-bit addresses"},
  {32, "66 0F 10 C1",                Complete, 4,  "66 as a mandatory prefix (MOVUPD) changes no length"},
  {32, "F3 0F 10 44 24 08",          Complete, 6,  "F3 as a mandatory prefix (MOVSS)"},
  {32, "66 0F 70 C1 08",             Complete, 5,  "PSHUFD's imm8 stays one byte under 66"},
  {16, "66 05 78 56 34 12",          Complete, 6,  "66 on an immediate: imm32 in 16-bit code"},
  {32, "F3 0F 60 C1",                Invalid,  0,  "PUNPCKLBW has no F3 form"},
  {32, "66 F3 0F 7C C1",             Invalid,  0,  "F3 is the mandatory prefix before 66: no F3 0F 7C"},
  {32, "F3 F2 0F 7C C1",             Complete, 5,  "the last of F2 and F3 is the mandatory prefix: HADDPS"},
  {32, "F0 01 00",                   Complete, 3,  "LOCK ADD [eax], eax"},
  {32, "F0 01 C0",                   Invalid,  0,  "LOCK with a register operand"},
  {32, "F0 90",                      Invalid,  0,  "LOCK NOP"},
  {32, "F0 0F C7 08",                Complete, 4,  "LOCK CMPXCHG8B"},
  {64, "66 C5 F8 28 C1",             Invalid,  0,  "66 before VEX"},
  {64, "48 C5 F8 28 C1",             Invalid,  0,  "REX before VEX"},
  {32, "66 66 66 66 66 66 66 66 66 66 66 66 66 66 90", Complete, 15, "15 bytes"},
  {32, "66 66 66 66 66 66 66 66 66 66 66 66 66 66 66 90", Invalid, 0, "16 bytes: longer than 15"},
  {32, "66 66 66 66 66 66 66 66 66 66 66 66 66 05 00 00 00 00", Invalid, 0, "the immediate would end past 15 bytes"},
  // 64-bit code.
  {64, "48 B8 01 02 03 04 05 06 07 08", Complete, 10, "REX.W: MOV r64, imm64"},
  {64, "B8 01 02 03 04",             Complete, 5,  "MOV r32, imm32: operands default to 4 bytes"},
  {64, "66 B8 01 02",                Complete, 4,  "MOV r16, imm16"},
  {64, "48 66 B8 01 02",             Complete, 5,  "a REX before 66 counts for nothing: imm16"},
  {64, "66 48 B8 01 02 03 04 05 06 07 08", Complete, 11, "a REX directly before the opcode counts"},
  {64, "48 40 B8 01 02 03 04",       Complete, 7,  "of two REX prefixes the last counts"},
  {32, "48",                         Complete, 1,  "40-4F are INC and DEC outside 64-bit code"},
  {64, "A1 88 77 66 55 44 33 22 11", Complete, 9,  "moffs64"},
  {64, "67 A1 44 33 22 11",          Complete, 6,  "67: moffs32"},
  {64, "66 E8 78 56 34 12",          Complete, 6,  "near branches take rel32 whatever 66 (Intel's behaviour)"},
  {64, "66 0F 84 78 56 34 12",       Complete, 7,  "Jcc rel32 whatever 66"},
  {64, "66 C7 F8 34 12",             Complete, 5,  "XBEGIN keeps 66's rel16"},
  {64, "8B 05 78 56 34 12",          Complete, 6,  "RIP-relative: disp32"},
  {64, "67 8B 05 78 56 34 12",       Complete, 7,  "67: EIP-relative, disp32"},
  {64, "67 8B 04 24",                Complete, 4,  "67 in 64-bit code: 32-bit addressing, with SIB"},
  {32, "67 8B 46 08",                Complete, 4,  "67 in 32-bit code: 16-bit addressing, [bp+disp8]"},
  {16, "8B 04",                      Complete, 2,  "16-bit addressing has no SIB"},
  {16, "67 8B 04 24",                Complete, 4,  "67 in 16-bit code: 32-bit addressing, with SIB"},
  // Cut short: needs more bytes, unless the bytes read already decide.
  {32, "0F",                         NeedsMore, 0, "an escape needs its opcode"},
  {64, "48",                         NeedsMore, 0, "a REX prefix needs its opcode"},
  {32, "F0 01",                      NeedsMore, 0, "LOCK ADD before its ModR/M byte"},
  {32, "F3 0F 13",                   NeedsMore, 0, "0F 13 has instructions: its ModR/M byte is read first"},
  {32, "FE 78",                      Invalid,   0, "FE /7 is invalid before its displacement is read"},
  {32, "8E 88 00",                   NeedsMore, 0, "a segment register beyond GS is judged once complete"},
  {32, "8E C8",                      Invalid,   0, "MOV CS, r/m"},
  {64, "66 C5",                      NeedsMore, 0, "66 and VEX is judged at VEX's next byte"},
  {64, "66 C5 F8",                   Invalid,   0, "... where 66 makes it invalid"},
  {32, "C4",                         NeedsMore, 0, "C4 in 32-bit code needs the next byte to say VEX or LES"},
  {32, "66 66 66 66 66 66 66 66 66 66 66 66 66 66", NeedsMore, 0, "14 prefixes"},
  {32, "66 66 66 66 66 66 66 66 66 66 66 66 66 66 66", Invalid, 0, "15 prefixes: the opcode would be the 16th byte"},
};
// clang-format on

// How a failing case shows itself.
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.bits << "-bit " << c.bytes << " (" << c.reason << ")";
}

// The fixture exists only so that each Case can be a test parameter; it adds no state.
class ExactCases : public ::testing::TestWithParam<Case> {};

// Each row of Cases becomes its own test under the Table prefix, and PrintTo above names the
// failing row by its width, bytes and reason.
INSTANTIATE_TEST_SUITE_P(Table, ExactCases, ::testing::ValuesIn(Cases));

// Decodes the whole row with nothing after it and checks both status and length. Rows that are
// Invalid or NeedsMore expect length 0, so the decoder must report no length for them.
TEST_P(ExactCases, DecodesAsTheManualsSay) {
  const Case& c = GetParam();
  const Bytes bytes = FromHex(c.bytes);
  const ExactInstruction decoded = Decode(bytes, bytes.size(), c.bits);
  EXPECT_EQ(decoded.status, c.status) << c.bits << "-bit " << c.bytes << ": " << c.reason;
  EXPECT_EQ(decoded.length, c.length) << c.bits << "-bit " << c.bytes << ": " << c.reason;
}

// A complete instruction cut short needs more bytes; what follows it changes
// nothing.
TEST_P(ExactCases, CutShortNeedsMoreAndWhatFollowsChangesNothing) {
  // Uses the same rows as the test above, but only the Complete ones, since only they have an end
  // to cut before or to append after.
  const Case& c = GetParam();
  if (c.status != Complete) return;
  Bytes bytes = FromHex(c.bytes);
  // Every shorter count must need more bytes, from 0 up to length minus 1. For "C2 08 00" that
  // means counts 0, 1 and 2, so no Complete row is judged before all of its bytes are there.
  for (std::size_t available = 0; available < bytes.size(); ++available) {
    EXPECT_EQ(Decode(bytes, available, c.bits).status, NeedsMore) << c.bytes << " cut to " << available;
  }
  // Twenty copies of a filler byte follow the instruction: 00, the 0F escape, the 66 prefix and
  // FF. The status and length must stay the same, which shows the decoder stops at the
  // instruction's end and never folds the following bytes into it.
  for (std::uint8_t after : {0x00, 0x0F, 0x66, 0xFF}) {
    Bytes longer = bytes;
    longer.insert(longer.end(), 20, after);
    const ExactInstruction decoded = Decode(longer, longer.size(), c.bits);
    EXPECT_EQ(decoded.status, Complete) << c.bytes;
    EXPECT_EQ(decoded.length, c.length) << c.bytes;
  }
}

// Each of these opcodes is Invalid in 64-bit code and Complete in 32-bit code.
TEST(ExactDecoding, OpcodesThat64BitCodeLacks) {
  for (std::uint8_t opcode : {0x06, 0x07, 0x0E, 0x16, 0x17, 0x1E, 0x1F, 0x27, 0x2F, 0x37,
                              0x3F, 0x60, 0x61, 0x82, 0x9A, 0xCE, 0xD4, 0xD5, 0xD6, 0xEA}) {
    // Seven zero bytes follow the opcode, so even the longest here, 9A or EA with a 4-byte offset
    // and a 2-byte selector, is complete in 32-bit code. For 82, ModR/M 00 names [eax] and the
    // next zero is its imm8.
    const Bytes bytes = {opcode, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(Decode(bytes, bytes.size(), 64).status, Invalid) << std::hex << int{opcode};
    EXPECT_EQ(Decode(bytes, bytes.size(), 32).status, Complete) << std::hex << int{opcode};
  }
}

TEST(ExactDecoding, OtherWidthsAreInvalidAndReadNothing) {
  // Widths other than 16, 32 and 64 are Invalid even with a null pointer and a claimed 100 bytes,
  // so the width must be checked before any byte is read.
  for (int bits : {0, 8, 2, 4, 128}) {
    EXPECT_EQ(DecodeExact(nullptr, 0, bits).status, Invalid);
    EXPECT_EQ(DecodeExact(nullptr, 100, bits).status, Invalid);
  }
  // A valid width with no bytes is NeedsMore, not Invalid, and reads nothing through the null
  // pointer.
  EXPECT_EQ(DecodeExact(nullptr, 0, 64).status, NeedsMore);
}

// The parts of an instruction: where each begins and how long it is.
TEST(ExactDecoding, PartsOfALegacyInstruction) {
  // LOCK ADD DWORD PTR gs:[rax+rcx*4+0x12345678], 0x11223344 with REX.W.
  const Bytes bytes = FromHex("F0 65 48 81 84 88 78 56 34 12 44 33 22 11");
  // Offsets traced through the bytes. F0 and 65 are the two legacy prefixes at 0 and 1, and REX 48
  // at 2 is counted as the encoding, not as a prefix. The opcode 81 sits at 3 and ModR/M 84 at 4:
  // mod 10 with r/m 100 brings a SIB byte, 88, at 5. The disp32 runs from 6 to 9 and the imm32
  // from 10 to 13, 14 bytes in all. REX.W makes the operand width 8, while the immediate stays at
  // 4 bytes.
  const ExactInstruction parts = Decode(bytes, bytes.size(), 64);
  EXPECT_EQ(parts.status, Complete);
  EXPECT_EQ(parts.length, 14);
  EXPECT_EQ(parts.prefixCount, 2);
  EXPECT_EQ(parts.encoding, EncodingPrefix::Rex);
  EXPECT_EQ(parts.encodingOffset, 2);
  EXPECT_EQ(parts.encodingSize, 1);
  EXPECT_EQ(parts.operandWidth, 8);
  EXPECT_EQ(parts.addressWidth, 8);
  EXPECT_EQ(parts.map, OpcodeMap::OneByte);
  EXPECT_EQ(parts.opcode, 0x81);
  EXPECT_EQ(parts.opcodeOffset, 3);
  EXPECT_EQ(parts.modrmOffset, 4);
  EXPECT_EQ(parts.sibOffset, 5);
  EXPECT_EQ(parts.fieldOffset, 6);
  EXPECT_EQ(parts.fieldSize, 4);
  EXPECT_EQ(parts.immediateOffset, 10);
  EXPECT_EQ(parts.immediateSize, 4);
  EXPECT_FALSE(parts.relative);
}

TEST(ExactDecoding, PartsOfABranchAndOfAVoidedRex) {
  // JNE rel32 after a REX that 66 voids.
  const Bytes bytes = FromHex("48 66 0F 85 78 56 34 12");
  // Here 66 follows the REX byte, so the REX counts for nothing. The encoding is None and the
  // operand width is 2, yet the REX byte still counts among the two prefixes. The opcode offset 2
  // names the 0F escape, while opcode holds 85. A modrmOffset of 0 means there is no ModR/M byte,
  // and the rel32 is reported in the field at 4, flagged relative.
  const ExactInstruction parts = Decode(bytes, bytes.size(), 64);
  EXPECT_EQ(parts.length, 8);
  EXPECT_EQ(parts.prefixCount, 2);
  EXPECT_EQ(parts.encoding, EncodingPrefix::None);
  EXPECT_EQ(parts.operandWidth, 2);
  EXPECT_EQ(parts.map, OpcodeMap::Map0F);
  EXPECT_EQ(parts.opcode, 0x85);
  EXPECT_EQ(parts.opcodeOffset, 2);
  EXPECT_EQ(parts.modrmOffset, 0);
  EXPECT_EQ(parts.fieldOffset, 4);
  EXPECT_EQ(parts.fieldSize, 4);
  EXPECT_TRUE(parts.relative);
}

TEST(ExactDecoding, PartsOfEnterAndOf3DNow) {
  const Bytes enter = FromHex("C8 10 00 01");
  // ENTER has two immediates, and they are split: the imm16 is reported as the field at 1 and 2
  // bytes long, the imm8 as the immediate at 3.
  const ExactInstruction enterParts = Decode(enter, enter.size(), 32);
  EXPECT_EQ(enterParts.fieldOffset, 1);
  EXPECT_EQ(enterParts.fieldSize, 2);
  EXPECT_EQ(enterParts.immediateOffset, 3);
  EXPECT_EQ(enterParts.immediateSize, 1);

  const Bytes pfmul = FromHex("0F 0F 44 24 08 B4");
  // In 3DNow! the byte after the operands, B4 at 5, is reported as the opcode in map 0F0F. The
  // opcode offset stays at the first 0F, the disp8 is at 4, and the immediate size is 0, so the
  // trailing opcode byte is never counted as an immediate.
  const ExactInstruction parts = Decode(pfmul, pfmul.size(), 32);
  EXPECT_EQ(parts.map, OpcodeMap::Map0F0F);
  EXPECT_EQ(parts.opcode, 0xB4);
  EXPECT_EQ(parts.opcodeOffset, 0);
  EXPECT_EQ(parts.modrmOffset, 2);
  EXPECT_EQ(parts.sibOffset, 3);
  EXPECT_EQ(parts.fieldOffset, 4);
  EXPECT_EQ(parts.fieldSize, 1);
  EXPECT_EQ(parts.immediateSize, 0);
}

TEST(ExactDecoding, PartsOfVexEvexAndXop) {
  struct Expected {
    int bits;
    const char* bytes;
    EncodingPrefix encoding;
    int encodingOffset, encodingSize;
    OpcodeMap map;
    int opcode, opcodeOffset, modrmOffset, immediateOffset;
  };
  // The encoding offset follows any legacy prefix: after 2E, the C5 is at 1. Sizes are 2 for C5, 3
  // for C4 and 8F, and 4 for 62. The map comes from the payload's low bits: E3 gives 0F3A, mmm 101
  // in F5 gives Map5, and E8 gives Xop8. An immediateOffset of 0 means there is no immediate.
  const Expected cases[] = {
      {64, "2E C5 FC 58 C1", EncodingPrefix::Vex2, 1, 2, OpcodeMap::Map0F, 0x58, 3, 4, 0},
      {64, "C4 E3 79 0F C1 08", EncodingPrefix::Vex3, 0, 3, OpcodeMap::Map0F3A, 0x0F, 3, 4, 5},
      {32, "62 F5 7C 48 58 C1", EncodingPrefix::Evex, 0, 4, OpcodeMap::Map5, 0x58, 4, 5, 0},
      {16, "8F E8 78 85 C1 30", EncodingPrefix::Xop, 0, 3, OpcodeMap::Xop8, 0x85, 3, 4, 5},
  };
  for (const Expected& e : cases) {
    const Bytes bytes = FromHex(e.bytes);
    const ExactInstruction parts = Decode(bytes, bytes.size(), e.bits);
    EXPECT_EQ(parts.status, Complete) << e.bytes;
    // Each row holds exactly one instruction, so its length is the whole byte count.
    EXPECT_EQ(parts.length, bytes.size()) << e.bytes;
    EXPECT_EQ(parts.encoding, e.encoding) << e.bytes;
    EXPECT_EQ(parts.encodingOffset, e.encodingOffset) << e.bytes;
    EXPECT_EQ(parts.encodingSize, e.encodingSize) << e.bytes;
    EXPECT_EQ(parts.map, e.map) << e.bytes;
    EXPECT_EQ(parts.opcode, e.opcode) << e.bytes;
    EXPECT_EQ(parts.opcodeOffset, e.opcodeOffset) << e.bytes;
    EXPECT_EQ(parts.modrmOffset, e.modrmOffset) << e.bytes;
    EXPECT_EQ(parts.immediateOffset, e.immediateOffset) << e.bytes;
  }
}

// VEX, EVEX and XOP are read two ways: with 15 bytes or more available, the
// reading that leaves out what only tells Invalid from NeedsMoreBytes; with
// fewer, the one that reads byte by byte. Of instructions with fields mostly
// those of real ones, behind no prefix, a segment prefix or 67, each complete
// one decodes to the same parts with every count of bytes from its length on,
// and needs more bytes with fewer; each invalid one is invalid or needs more.
TEST(ExactDecoding, VexEvexAndXopReadAlikeWithAndWithoutTheEnd) {
  // A fixed seed makes the 60000 draws the same on every run, so a failure can be reproduced.
  std::mt19937 generator(53);
  const std::uint8_t leads[] = {0xC5, 0xC4, 0x62, 0x8F};
  std::size_t complete = 0;
  for (int draw = 0; draw < 60000; ++draw) {
    // Fifteen bytes, the longest instruction, means the whole decoding takes the reading used with
    // 15 or more bytes, while every cut count below takes the byte-by-byte reading. So the
    // comparison pits the two readings against each other.
    Bytes bytes(15);
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(generator());
    const unsigned random = generator();
    std::size_t at = 0;
    // A quarter of the draws put a 2E or 67 prefix before the lead byte, which moves every offset
    // that follows by one.
    if (random % 4 == 0) bytes[at++] = (random >> 2) % 2 ? 0x2E : 0x67;
    const std::uint8_t lead = leads[(random >> 3) % 4];
    bytes[at] = lead;
    // R X B set or clear, a map that exists, vvvv 1111 half of the time, and
    // EVEX's fixed bits.
    std::uint8_t& p0 = bytes[at + 1];
    std::uint8_t& p1 = bytes[at + 2];
    // C4 keeps its random R, X and B bits and gets map 1, 2 or 3.
    if (lead == 0xC4) p0 = static_cast<std::uint8_t>((p0 & 0xE0) | (1 + (random >> 5) % 3));
    // 8F gets map 8, 9 or A, the maps that make it read as XOP rather than POP.
    if (lead == 0x8F) p0 = static_cast<std::uint8_t>((p0 & 0xE0) | (8 + (random >> 5) % 3));
    if (lead == 0x62) {
      // 62 keeps its top four bits, clears bit 3 and gets mmm 1 to 6. It also sets bit 2 of the
      // second payload byte and bit 3 of the third, the fixed bits the comment above names.
      p0 = static_cast<std::uint8_t>((p0 & 0xF0) | (1 + (random >> 5) % 6));
      p1 |= 0x04;
      bytes[at + 3] |= 0x08;
    }
    // In half the draws vvvv is set to 1111. For C5 it lives in the only payload byte, and for the
    // other leads in the second one.
    if ((random >> 8) % 2) (lead == 0xC5 ? p0 : p1) |= 0x78;
    // In half the draws the top two bits of the first payload byte are set. Outside 64-bit code,
    // that is what makes C4, C5 and 62 read as VEX or EVEX rather than LES, LDS or BOUND.
    if ((random >> 9) % 2) p0 |= 0xC0;
    // Shifting 16 left by 0, 1 or 2 gives 16-, 32- or 64-bit code.
    const int bits = 16 << ((random >> 10) % 3);
    const ExactInstruction whole = Decode(bytes, bytes.size(), bits);
    for (std::size_t available = 0; available < bytes.size(); ++available) {
      const ExactInstruction cut = Decode(bytes, available, bits);
      // A draw that is not Complete when whole must never become Complete with fewer bytes. It may
      // be Invalid or NeedsMoreBytes, since the byte-by-byte reading can stop earlier.
      if (whole.status != Complete) {
        EXPECT_NE(cut.status, Complete) << bits << "-bit, cut to " << available;
      } else if (available < whole.length) {
        // A complete instruction cut before its length must ask for more bytes, never call itself
        // Invalid.
        EXPECT_EQ(cut.status, NeedsMore) << bits << "-bit, cut to " << available;
      } else {
        // From the instruction's length on, the cut decoding must match the whole one in every
        // byte of the record, not only in status and length.
        EXPECT_EQ(std::memcmp(&cut, &whole, sizeof cut), 0) << bits << "-bit, cut to " << available;
      }
    }
    // Only complete draws that really decoded as VEX, EVEX or XOP count. A draw read as LES, LDS,
    // BOUND or POP has encoding None.
    complete += whole.status == Complete && whole.encoding != EncodingPrefix::None;
  }
  // This makes sure the generator yields enough real vector instructions for the agreement above
  // to test both readings and not mostly invalid bytes.
  EXPECT_GT(complete, std::size_t{3000});  // many of them whole instructions
}

}  // namespace
