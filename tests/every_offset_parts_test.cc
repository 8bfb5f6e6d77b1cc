// PartsAtEveryOffset and opwalk_parts_at_every_offset: the 16-byte record at
// every offset, read at the byte offsets its layout gives, held against
// PartsOf at that offset in all five modes, on compiled code (the .text of
// this machine's libraries, where they are), random bytes, runs of prefixes,
// 67 every few bytes and every cut end; the same along every path of the walk
// that runs here, whose indexes are held against the portable path's; and the
// C form against the C++ one.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "elf_text.h"
#include "opwalk/opwalk.h"
#include "opwalk/walker.h"
#include "test_bytes.h"
#include "walk_paths.h"

namespace opwalk::test {
namespace {

constexpr Mode AllModes[] = {Mode::Own16, Mode::Own32, Mode::Exact16, Mode::Exact32, Mode::Exact64};

std::string ModeName(Mode mode) { return "mode " + std::to_string(static_cast<int>(mode)); }

// The record's bytes as its documented layout places them, independent of the
// struct's members: byte 0 length, 1 prefixes, 2 encoding, 3 map, 4 opcode,
// 5 ModR/M, 6 SIB, 7 and 8 the field, 9 and 10 the immediate, 11 and 12 the
// widths, 13 flags, 14 and 15 the table word.
struct Laid {
  unsigned length, prefixCount, encoding, map, opcode, modrm, sib, fieldOffset, fieldSize, immediateOffset,
      immediateSize, operandWidth, addressWidth, flags, tableFlags;
};

bool operator==(const Laid& a, const Laid& b) {
  return a.length == b.length && a.prefixCount == b.prefixCount && a.encoding == b.encoding &&
         a.map == b.map && a.opcode == b.opcode && a.modrm == b.modrm && a.sib == b.sib &&
         a.fieldOffset == b.fieldOffset && a.fieldSize == b.fieldSize &&
         a.immediateOffset == b.immediateOffset && a.immediateSize == b.immediateSize &&
         a.operandWidth == b.operandWidth && a.addressWidth == b.addressWidth && a.flags == b.flags &&
         a.tableFlags == b.tableFlags;
}

Laid Read(const OffsetParts& record) {
  std::uint8_t b[16];
  std::memcpy(b, &record, 16);
  std::uint16_t word;
  std::memcpy(&word, b + 14, 2);
  return {b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], word};
}

// What PartsOf says at an offset, as a record must lay it out.
Laid Expected(const DecodedParts& parts) {
  Laid laid{};
  if (parts.status == DecodeStatus::Invalid) {
    laid.flags = 0x01;
  } else if (parts.status == DecodeStatus::NeedsMoreBytes) {
    laid.flags = 0x02;
  } else if (parts.length > 255) {
    laid.flags = 0x08;
  } else {
    laid = {static_cast<unsigned>(parts.length),
            static_cast<unsigned>(parts.prefixCount),
            static_cast<unsigned>(parts.encoding),
            static_cast<unsigned>(parts.map),
            parts.opcode & 0xFF,
            static_cast<unsigned>(parts.modrmOffset),
            static_cast<unsigned>(parts.sibOffset),
            static_cast<unsigned>(parts.fieldOffset),
            static_cast<unsigned>(parts.fieldSize),
            static_cast<unsigned>(parts.immediateOffset),
            static_cast<unsigned>(parts.immediateSize),
            static_cast<unsigned>(parts.operandWidth),
            static_cast<unsigned>(parts.addressWidth),
            parts.relative ? 0x04u : 0u,
            parts.flags};
    // Where the encoding prefix is, it is at prefixCount.
    if (parts.encoding != EncodingPrefix::None) {
      EXPECT_EQ(parts.encodingOffset, parts.prefixCount);
    }
  }
  return laid;
}

std::string Describe(const Laid& l) {
  char text[200];
  std::snprintf(text, sizeof text,
                "length %u prefixes %u encoding %u map %u opcode %02X modrm %u sib %u field %u+%u immediate "
                "%u+%u widths %u/%u flags %02X table %04X",
                l.length, l.prefixCount, l.encoding, l.map, l.opcode, l.modrm, l.sib, l.fieldOffset,
                l.fieldSize, l.immediateOffset, l.immediateSize, l.operandWidth, l.addressWidth, l.flags,
                l.tableFlags);
  return text;
}

// Every offset's record against PartsOf there, made along `path` where it is
// given; stops at the first few differences. Returns the number of offsets
// that differ.
std::size_t CheckEveryOffset(const Bytes& bytes, std::size_t count, Mode mode, const std::string& name,
                             const internal::WalkPath* path = nullptr) {
  std::vector<OffsetParts> records(count + 1);
  std::memset(records.data(), 0xA5, records.size() * sizeof(OffsetParts));
  if (path) {
    EXPECT_TRUE(internal::PartsAtEveryOffsetAlong(*path, bytes.data(), count, mode, records.data()));
  } else {
    EXPECT_TRUE(PartsAtEveryOffset(bytes.data(), count, mode, records.data()));
  }
  std::size_t differing = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const Laid want = Expected(PartsOf(bytes.data() + i, count - i, mode));
    const Laid got = Read(records[i]);
    if (!(want == got) && ++differing <= 5) {
      ADD_FAILURE() << name << ", " << ModeName(mode) << ", offset " << i << " of " << count << ":\n  got  "
                    << Describe(got) << "\n  want " << Describe(want);
    }
  }
  // Nothing is written past the last record.
  const OffsetParts& after = records[count];
  std::uint8_t untouched[16];
  std::memset(untouched, 0xA5, 16);
  EXPECT_EQ(std::memcmp(&after, untouched, 16), 0) << name << ": a record written past count";
  return differing;
}

TEST(PartsAtEveryOffset, LaysOutTheRecordAsDocumented) {
  struct Case {
    Mode mode;
    const char* bytes;
    const char* record;
  };
  const Case cases[] = {
      // TEST with a memory operand and a 2-byte immediate: every part there.
      {Mode::Own32, "66 F7 84 24 10 00 00 00 34 12",
       "length 10 prefixes 1 encoding 0 map 0 opcode F7 modrm 2 sib 3 field 4+4 immediate 8+2 widths 2/4 "
       "flags 00 table 0026"},
      // REX.W, a SIB byte with base 5 and mod 0: a 4-byte displacement.
      {Mode::Exact64, "48 8B 04 25 10 20 30 40",
       "length 8 prefixes 0 encoding 1 map 0 opcode 8B modrm 2 sib 3 field 4+4 immediate 0+0 widths 8/8 "
       "flags 00 table 0000"},
      // A relative branch in the 0F map, behind a segment prefix.
      {Mode::Exact64, "2E 0F 85 10 20 30 40",
       "length 7 prefixes 1 encoding 0 map 1 opcode 85 modrm 0 sib 0 field 3+4 immediate 0+0 widths 4/8 "
       "flags 04 table 0000"},
      // VEX in 0F 38: the prefix's map, and the opcode byte alone.
      {Mode::Exact64, "C4 E2 79 18 44 24 08",
       "length 7 prefixes 0 encoding 3 map 2 opcode 18 modrm 4 sib 5 field 6+1 immediate 0+0 widths 4/8 "
       "flags 00 table 0000"},
      // Invalid in 64-bit code; cut short; more than 255 bytes of prefixes.
      {Mode::Exact64, "06",
       "length 0 prefixes 0 encoding 0 map 0 opcode 00 modrm 0 sib 0 field 0+0 immediate 0+0 widths 0/0 "
       "flags 01 table 0000"},
      {Mode::Exact32, "B8 01 02",
       "length 0 prefixes 0 encoding 0 map 0 opcode 00 modrm 0 sib 0 field 0+0 immediate 0+0 widths 0/0 "
       "flags 02 table 0000"},
  };
  for (const Case& c : cases) {
    const Bytes bytes = Hex(c.bytes);
    std::vector<OffsetParts> records(bytes.size());
    ASSERT_TRUE(PartsAtEveryOffset(bytes.data(), bytes.size(), c.mode, records.data()));
    EXPECT_EQ(Describe(Read(records[0])), c.record) << c.bytes;
  }
  Bytes prefixes(300, 0x2E);
  prefixes.push_back(0x90);
  std::vector<OffsetParts> records(prefixes.size());
  ASSERT_TRUE(PartsAtEveryOffset(prefixes.data(), prefixes.size(), Mode::Own32, records.data()));
  EXPECT_EQ(Read(records[0]).flags, 0x08u);
  EXPECT_EQ(Read(records[0]).length, 0u);
  EXPECT_EQ(Read(records[300 - 254]).length, 255u);  // 254 prefixes and the opcode
  EXPECT_EQ(Read(records[300 - 255]).flags, 0x08u);
}

// Instructions behind one 66, F2, F3 or F0 prefix, with and without a REX
// byte, in the one-byte and 0F maps (SSE with a mandatory prefix, ENDBR64,
// POPCNT, LOCK on memory and on a register, where it is invalid), and C4, C5
// and 62 before memory and register ModR/M bytes (LES, LDS, BOUND outside
// 64-bit code, VEX and EVEX everywhere).
constexpr char PrefixedCode[] =
    "66 0F 6F 44 24 10 F3 0F 1E FA F3 48 0F B8 C1 F2 0F 10 05 10 20 30 40 66 41 C7 04 24 34 12 "
    "F0 48 0F B1 0D 10 20 30 40 F0 FF C0 F0 83 04 25 10 20 30 40 7F 66 48 0F 7E C0 F3 AB F2 E9 10 20 30 40 "
    "66 2E 0F 1F 84 00 00 00 00 00 C4 10 C5 04 40 62 4C 88 10 C5 F8 77 C4 E2 79 18 44 24 08 66 A9 34 12";

// Random bytes with a 67 every few bytes, alone, after a prefix (66, F3, F2,
// F0, a segment) or before one, before 0F, before an opcode with a moffs
// field (A0 to A3) or one whose ModR/M byte brings a SIB byte or a
// displacement: where the address width toggles under the forms' reading.
Bytes AddressPrefixed(std::size_t count, unsigned seed) {
  static const std::uint8_t before[] = {0x66, 0xF3, 0xF2, 0xF0, 0x2E, 0x64};
  static const std::uint8_t after[] = {0x66, 0xF3, 0x26, 0x0F, 0xA0, 0xA1,
                                       0xA2, 0xA3, 0x8B, 0xC7, 0xF7, 0x69};
  std::mt19937 generator(seed);
  Bytes bytes = RandomBytes(count, seed);
  for (std::size_t at = 0; at + 3 < count; at += 2 + generator() % 6) {
    const unsigned random = generator();
    if (random % 4 == 0) bytes[at++] = before[(random >> 2) % std::size(before)];
    bytes[at++] = 0x67;
    if (random % 3 == 0) bytes[at] = after[(random >> 5) % std::size(after)];
  }
  return bytes;
}

// Instructions behind 67 whose parts move with the address width, in both
// widths' addressing: moffs, ModR/M with SIB and displacements, 16-bit forms
// with a displacement of 2, behind other prefixes, and 67 before a segment.
constexpr char AddressPrefixedCode[] =
    "67 A1 10 20 30 40 67 A3 10 20 67 8B 44 24 08 67 8B 46 10 67 8B 86 10 20 67 C7 80 10 20 30 40 01 02 03 "
    "04 "
    "66 67 C7 84 24 10 20 30 40 01 02 67 66 F7 05 10 20 30 40 01 02 F3 67 A4 2E 67 8B 04 25 10 20 30 40 "
    "67 2E 8B 06 10 20 67 0F B6 4C 24 08 67 0F 1F 84 00 00 00 00 00 F0 67 83 00 01 67 E3 10";

TEST(PartsAtEveryOffset, AgreesWithPartsOfOnRandomBytesAndPrefixRuns) {
  const Input inputs[] = {
      {"random bytes", RandomBytes(48 << 10, 7)},
      {"prefix-heavy bytes", PrefixHeavy(16 << 10, 8)},
      {"short prefix runs", ShortPrefixRuns(16 << 10, 9)},
      {"prefix runs up to 300", PrefixRuns(24 << 10, 10, 300)},
      {"prefix runs at every offset", PrefixRunsAtEveryOffset()},
      {"32-bit code", Tiled(RealCode32, 8 << 10)},
      {"16-bit code", Tiled(RealCode16, 8 << 10)},
      {"prefixed code", Tiled(PrefixedCode, 8 << 10)},
      {"67 every few bytes", AddressPrefixed(32 << 10, 15)},
      {"code behind 67", Tiled(AddressPrefixedCode, 8 << 10)},
  };
  for (const Input& input : inputs) {
    for (Mode mode : AllModes)
      EXPECT_EQ(CheckEveryOffset(input.bytes, input.bytes.size(), mode, input.name), 0u);
  }
}

TEST(PartsAtEveryOffset, AgreesWithPartsOfOnLibraryCode) {
  const char* const paths[] = {"/usr/lib/x86_64-linux-gnu/libc.so.6", "/usr/lib32/libc.so.6",
                               "/lib/i386-linux-gnu/libc.so.6"};
  int found = 0;
  for (const char* path : paths) {
    const opwalk::testing::ElfText text = opwalk::testing::ReadElfText(path, std::size_t{192} << 10);
    if (text.bits == 0 || text.code.empty()) continue;
    ++found;
    for (Mode mode : AllModes) EXPECT_EQ(CheckEveryOffset(text.code, text.code.size(), mode, path), 0u);
  }
  if (found == 0) GTEST_SKIP() << "no libc found to read .text from";
}

// Runs of 66 and 67 longer than a record holds, before an instruction whose
// length changes with both widths, which the end cuts short or not as the run
// toggles them from each offset on.
Bytes LongTogglingRuns() {
  Bytes bytes = RandomBytes(1000, 13);
  const Bytes runs = RandomBytes(1800, 14);
  for (std::size_t i = 0; i < 600; ++i) bytes.push_back(runs[i] & 1 ? 0x66 : 0x67);
  for (std::uint8_t b : Hex("C7 84 24 10 00 00 00 44 33 22 11")) bytes.push_back(b);
  for (std::size_t i = 600; i < 1200; ++i) bytes.push_back(runs[i] & 1 ? 0x66 : 0x2E);
  for (std::uint8_t b : Hex("B8 01 02")) bytes.push_back(b);  // complete with a 2-byte operand only
  return bytes;
}

TEST(PartsAtEveryOffset, AgreesWithPartsOfInLongRunsOfPrefixes) {
  const Bytes bytes = LongTogglingRuns();
  for (Mode mode : AllModes) EXPECT_EQ(CheckEveryOffset(bytes, bytes.size(), mode, "long toggling runs"), 0u);
  // Both answers occur: long where the run leaves a 2-byte operand, cut where
  // it leaves a 4-byte one.
  std::vector<OffsetParts> records(bytes.size());
  ASSERT_TRUE(PartsAtEveryOffset(bytes.data(), bytes.size(), Mode::Own32, records.data()));
  std::size_t longs = 0, cuts = 0;
  for (std::size_t i = bytes.size() - 1000; i < bytes.size() - 300; ++i) {
    longs += records[i].flags == OffsetLong;
    cuts += records[i].flags == OffsetCut;
  }
  EXPECT_GT(longs, 100u);
  EXPECT_GT(cuts, 100u);
}

TEST(PartsAtEveryOffset, AgreesWithPartsOfAtEveryCutEnd) {
  // Each count from 0 to 48 over bytes where instructions of every shape
  // cross the end: the last offsets are cut short at every byte.
  const Input inputs[] = {
      {"64-bit code",
       {0x48, 0x8B, 0x04, 0x25, 0x10, 0x20, 0x30, 0x40, 0x48, 0xB8, 1,    2,    3,    4,    5,    6,
        7,    8,    0xC4, 0xE2, 0x79, 0x18, 0x44, 0x24, 0x08, 0x66, 0x2E, 0x0F, 0x1F, 0x84, 0,    0,
        0,    0,    0,    0xF3, 0x0F, 0x1E, 0xFA, 0x62, 0xF1, 0x7C, 0x48, 0x10, 0x44, 0x24, 0x01, 0xE8}},
      {"32-bit code", Tiled(RealCode32, 48)},
      {"random bytes", RandomBytes(48, 11)},
      {"code behind 67", Tiled(AddressPrefixedCode, 48)},
      {"67 every few bytes", AddressPrefixed(48, 12)},
  };
  for (const Input& input : inputs) {
    for (std::size_t count = 0; count <= input.bytes.size(); ++count) {
      for (Mode mode : AllModes) {
        EXPECT_EQ(CheckEveryOffset(input.bytes, count, mode,
                                   input.name + std::string(" cut to ") + std::to_string(count)),
                  0u);
      }
    }
  }
}

// Random bytes with a VEX, EVEX or XOP lead byte (C4, C5, 62, 8F) every few
// bytes, most after a prefix or REX byte of the forms: where the forms end and
// PartsOf begins at nearly every offset.
Bytes DenseVex(std::size_t count, unsigned seed) {
  static const std::uint8_t leads[] = {0xC4, 0xC5, 0x62, 0x8F};
  static const std::uint8_t before[] = {0x66, 0xF3, 0xF2, 0x48, 0x41, 0x2E, 0x0F};
  std::mt19937 generator(seed);
  Bytes bytes = RandomBytes(count, seed);
  for (std::size_t at = 0; at + 2 < count; at += 2 + generator() % 5) {
    if (generator() % 3) bytes[at++] = before[generator() % std::size(before)];
    bytes[at] = leads[generator() % std::size(leads)];
  }
  return bytes;
}

// VEX, EVEX and XOP instructions whose fields are mostly those of real ones
// (a map that exists, vvvv 1111 or a register, EVEX's fixed bits, no zeroing
// without a mask), with a memory or register ModR/M byte, behind nothing, a
// segment prefix, 67, a REX byte, or a prefix that makes them invalid
// (66, F2, F3, F0), among random bytes: the records that the vector reading
// fills directly, valid and not, and the REX bytes a prefix voids.
Bytes WellFormedVex(std::size_t count, unsigned seed) {
  static const std::uint8_t before[] = {0x2E, 0x67, 0x48, 0x41, 0x66, 0xF3, 0xF2, 0xF0, 0x65};
  std::mt19937 generator(seed);
  Bytes bytes = RandomBytes(count, seed);
  for (std::size_t at = 0; at + 12 < count; at += 1 + generator() % 12) {
    const unsigned random = generator();
    if (random % 3 == 0) bytes[at++] = before[(random >> 2) % std::size(before)];
    if (random % 7 == 0) bytes[at++] = 0x40 | ((random >> 6) & 15);  // a REX byte a prefix may void
    const unsigned vvvv = (random >> 10) % 2 ? 15 : (random >> 11) & 15, pp = (random >> 15) & 3;
    // Half of them in the 0F map, with an opcode of the arithmetic and moves
    // of packed and scalar values, which VEX and EVEX have in most forms.
    const bool common = (random >> 29) & 1;
    static const std::uint8_t commonOpcodes[] = {0x10, 0x11, 0x28, 0x29, 0x51, 0x54,
                                                 0x57, 0x58, 0x59, 0x5C, 0x5D, 0x5F};
    const std::uint8_t rxb = static_cast<std::uint8_t>((random >> 17) % 2 ? 0xE0 : (random >> 17) & 0xE0);
    switch ((random >> 20) % 4) {
      case 0:  // C5: R vvvv L pp
        bytes[at++] = 0xC5;
        bytes[at++] = static_cast<std::uint8_t>(0x80 | vvvv << 3 | ((random >> 22) & 1) << 2 | pp);
        break;
      case 1:  // C4: RXB map, W vvvv L pp
        bytes[at++] = 0xC4;
        bytes[at++] = static_cast<std::uint8_t>(rxb | (1 + (random >> 22) % 3));
        bytes[at++] =
            static_cast<std::uint8_t>(((random >> 24) & 1) << 7 | vvvv << 3 | ((random >> 25) & 1) << 2 | pp);
        break;
      case 2:  // 62: RXBR' 0 mmm, W vvvv 1 pp, z L'L b V' aaa
        bytes[at++] = 0x62;
        bytes[at++] = static_cast<std::uint8_t>(rxb | 0x10 | (common ? 1 : 1 + (random >> 22) % 6));
        bytes[at++] = static_cast<std::uint8_t>(((random >> 24) & 1) << 7 | vvvv << 3 | 4 | pp);
        bytes[at++] = static_cast<std::uint8_t>(((random >> 25) % 3) << 5 | ((random >> 27) & 1) << 4 | 8 |
                                                ((random >> 28) & 7));
        break;
      default:  // 8F: RXB map 8-A, W vvvv L pp
        bytes[at++] = 0x8F;
        bytes[at++] = static_cast<std::uint8_t>(rxb | (8 + (random >> 22) % 3));
        bytes[at++] =
            static_cast<std::uint8_t>(((random >> 24) & 1) << 7 | vvvv << 3 | ((random >> 25) & 1) << 2 | pp);
        break;
    }
    if (common && (random >> 20) % 4 != 3) {  // not XOP
      bytes[at] = commonOpcodes[(random >> 2) % std::size(commonOpcodes)];
    }
    at += 1;  // the opcode
    // A ModR/M byte with every mod, a SIB base of 5 now and then.
    if (generator() % 4 == 0) bytes[at] = static_cast<std::uint8_t>((bytes[at] & 0xF8) | 4);
  }
  return bytes;
}

TEST(PartsAtEveryOffset, AgreesWithPartsOfOnVexEvexAndXopInEveryMode) {
  const Bytes bytes = WellFormedVex(64 << 10, 41);
  std::size_t vector = 0;
  for (Mode mode : AllModes) {
    EXPECT_EQ(CheckEveryOffset(bytes, bytes.size(), mode, "well-formed VEX, EVEX and XOP"), 0u);
    std::vector<OffsetParts> records(bytes.size());
    ASSERT_TRUE(PartsAtEveryOffset(bytes.data(), bytes.size(), mode, records.data()));
    for (const OffsetParts& record : records) {
      vector += record.encoding == EncodingPrefix::Vex2 || record.encoding == EncodingPrefix::Vex3 ||
                record.encoding == EncodingPrefix::Evex || record.encoding == EncodingPrefix::Xop;
    }
  }
  EXPECT_GT(vector, std::size_t{2000});  // many of them valid
  // Cut short near the end at every count, where the end decides them.
  for (std::size_t count = 0; count <= 200; ++count) {
    for (Mode mode : AllModes) {
      EXPECT_EQ(CheckEveryOffset(bytes, count, mode, "VEX, EVEX and XOP cut to " + std::to_string(count)),
                0u);
    }
  }
}

// The .text of this machine's libc, both sizes where they are, up to `most` bytes.
std::vector<Input> LibraryCode(std::size_t most) {
  std::vector<Input> found;
  for (const char* path : {"/usr/lib/x86_64-linux-gnu/libc.so.6", "/usr/lib32/libc.so.6"}) {
    const opwalk::testing::ElfText text = opwalk::testing::ReadElfText(path, most);
    if (text.bits != 0 && !text.code.empty()) found.push_back({path, text.code});
  }
  return found;
}

TEST(PartsAtEveryOffset, EveryPathAgreesWithPartsOf) {
  std::vector<Input> inputs = {
      {"random bytes", RandomBytes(32 << 10, 21)},
      {"prefix-heavy bytes", PrefixHeavy(8 << 10, 22)},
      {"short prefix runs", ShortPrefixRuns(8 << 10, 23)},
      {"dense VEX and EVEX", DenseVex(32 << 10, 24)},
      {"prefixed code", Tiled(PrefixedCode, 4 << 10)},
      {"well-formed VEX", WellFormedVex(16 << 10, 28)},
      {"67 every few bytes", AddressPrefixed(16 << 10, 29)},
      {"code behind 67", Tiled(AddressPrefixedCode, 4 << 10)},
  };
  for (Input& code : LibraryCode(std::size_t{48} << 10)) inputs.push_back(std::move(code));
  int ran = 0;
  for (const internal::WalkPath& path : internal::WalkPaths()) {
    if (!path.runsHere()) continue;
    ++ran;
    for (const Input& input : inputs) {
      for (Mode mode : AllModes) {
        EXPECT_EQ(CheckEveryOffset(input.bytes, input.bytes.size(), mode,
                                   std::string(input.name) + " along " + path.name, &path),
                  0u);
      }
    }
    // Every count up to three blocks and the last 15: the first block full or
    // cut short, near the end.
    const Bytes ends[] = {RandomBytes(220, 25), DenseVex(220, 26), Tiled(PrefixedCode, 220),
                          WellFormedVex(220, 27), AddressPrefixed(220, 30)};
    for (const Bytes& bytes : ends) {
      for (std::size_t count = 0; count <= bytes.size(); ++count) {
        for (Mode mode : AllModes) {
          EXPECT_EQ(CheckEveryOffset(bytes, count, mode,
                                     std::string(path.name) + ", cut to " + std::to_string(count), &path),
                    0u);
        }
      }
    }
  }
  EXPECT_GE(ran, 1);  // the portable path runs everywhere
  // A path that does not run here is refused, having written nothing.
  for (const internal::WalkPath& path : internal::WalkPaths()) {
    if (path.runsHere()) continue;
    OffsetParts record{};
    const std::uint8_t nop = 0x90;
    EXPECT_FALSE(internal::PartsAtEveryOffsetAlong(path, &nop, 1, Mode::Exact64, &record)) << path.name;
  }
}

// A path's own indexes of a block are the portable path's, offset by offset,
// in each kind of table: 64-bit code with REX bytes, 16-bit addressing, and
// the rest. (A wrong index that named a form PartsOf decides would cost speed
// alone, which the records could not show.)
TEST(PartsAtEveryOffset, EveryPathsIndexesAreThePortablePaths) {
  std::vector<Input> inputs = {
      {"random bytes", RandomBytes(16 << 10, 31)},   {"prefix-heavy bytes", PrefixHeavy(4 << 10, 32)},
      {"dense VEX and EVEX", DenseVex(8 << 10, 33)}, {"32-bit code", Tiled(RealCode32, 4 << 10)},
      {"16-bit code", Tiled(RealCode16, 4 << 10)},   {"prefixed code", Tiled(PrefixedCode, 4 << 10)},
  };
  for (Input& code : LibraryCode(std::size_t{32} << 10)) inputs.push_back(std::move(code));
  const bool kinds[][2] = {{true, false}, {false, true}, {false, false}};  // {rex, narrow}
  int held = 0;
  for (const internal::WalkPath& path : internal::WalkPaths()) {
    if (!path.partsIndex || !path.runsHere()) continue;
    ++held;
    for (const Input& input : inputs) {
      for (const auto& kind : kinds) {
        std::size_t differing = 0;
        // A block from every eighth offset with 69 bytes from it: each
        // offset is in eight blocks, in lanes eight apart.
        for (std::size_t at = 0; at + 69 <= input.bytes.size(); at += 8) {
          std::uint32_t formWant[internal::PartsBlock], formGot[internal::PartsBlock];
          std::uint8_t kindWant[internal::PartsBlock], kindGot[internal::PartsBlock];
          internal::PartsIndexPortably(input.bytes.data() + at, kind[0], kind[1], formWant, kindWant);
          path.partsIndex(input.bytes.data() + at, kind[0], kind[1], formGot, kindGot);
          for (std::size_t j = 0; j < internal::PartsBlock; ++j) {
            if ((formWant[j] != formGot[j] || kindWant[j] != kindGot[j]) && ++differing <= 5) {
              ADD_FAILURE() << input.name << " along " << path.name << ", rex " << kind[0] << " narrow "
                            << kind[1] << ", offset " << at + j << ": form " << formGot[j] << " kind "
                            << unsigned{kindGot[j]} << ", want form " << formWant[j] << " kind "
                            << unsigned{kindWant[j]};
            }
          }
        }
      }
    }
  }
  if (held == 0) GTEST_SKIP() << "no path with its own indexes runs here";
}

TEST(PartsAtEveryOffset, RefusesAValueThatIsNoMode) {
  const Bytes bytes = Hex("90 90");
  OffsetParts records[2];
  std::memset(records, 0xA5, sizeof records);
  for (int mode : {0, 6, 255}) {
    EXPECT_FALSE(PartsAtEveryOffset(bytes.data(), bytes.size(), static_cast<Mode>(mode), records));
    EXPECT_EQ(records[0].length, 0xA5) << "written for mode " << mode;
    EXPECT_EQ(opwalk_parts_at_every_offset(bytes.data(), bytes.size(), mode,
                                           reinterpret_cast<opwalk_offset_parts*>(records)),
              0);
  }
  EXPECT_TRUE(PartsAtEveryOffset(bytes.data(), 0, Mode::Exact64, records));
  EXPECT_EQ(records[0].length, 0xA5);
}

TEST(PartsAtEveryOffset, TheCFormWritesTheSameRecords) {
  const Bytes bytes = RandomBytes(4096, 12);
  for (Mode mode : AllModes) {
    std::vector<OffsetParts> cxx(bytes.size());
    std::vector<opwalk_offset_parts> c(bytes.size());
    ASSERT_TRUE(PartsAtEveryOffset(bytes.data(), bytes.size(), mode, cxx.data()));
    ASSERT_EQ(opwalk_parts_at_every_offset(bytes.data(), bytes.size(), static_cast<int>(mode), c.data()), 1);
    EXPECT_EQ(std::memcmp(cxx.data(), c.data(), bytes.size() * 16), 0) << ModeName(mode);
    // The C members name the same bytes.
    for (std::size_t i = 0; i < 64; ++i) {
      const Laid laid = Read(cxx[i]);
      EXPECT_EQ(c[i].length, laid.length);
      EXPECT_EQ(c[i].prefix_count, laid.prefixCount);
      EXPECT_EQ(c[i].opcode, laid.opcode);
      EXPECT_EQ(c[i].field_size, laid.fieldSize);
      EXPECT_EQ(c[i].immediate_offset, laid.immediateOffset);
      EXPECT_EQ(c[i].flags, laid.flags);
      EXPECT_EQ(c[i].table_flags, laid.tableFlags);
    }
  }
  // NULL: allowed with a count of 0 alone.
  opwalk_offset_parts one;
  EXPECT_EQ(opwalk_parts_at_every_offset(nullptr, 0, OPWALK_MODE_EXACT64, nullptr), 1);
  EXPECT_EQ(opwalk_parts_at_every_offset(nullptr, 1, OPWALK_MODE_EXACT64, &one), 0);
  EXPECT_EQ(opwalk_parts_at_every_offset(bytes.data(), 1, OPWALK_MODE_EXACT64, nullptr), 0);
  EXPECT_EQ(opwalk_parts_at_every_offset(nullptr, 0, 9, nullptr), 0);
}

}  // namespace
}  // namespace opwalk::test
