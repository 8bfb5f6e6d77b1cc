// Oplist end to end: the real executable, beside Opwalk on the same files.
#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <sstream>
#include <vector>

#include "opwalk/version.h"
#include "opwalk/walker.h"
#include "run_tool.h"
#include "test_bytes.h"

namespace opwalk::test {
namespace {

const std::string Usage = "Usage: Oplist [--parts] [-16|-32] FileName";

class OplistTest : public ToolTest {
 protected:
  OplistTest() : ToolTest(OPLIST_EXE) {}
};

struct Listing {
  std::size_t lines = 0;
  std::string bytes;  // every listed byte, in order
};

// "66 C7" as the text of a file.
std::string HexFile(const std::string& hex) {
  const Bytes bytes = Hex(hex);
  return std::string(bytes.begin(), bytes.end());
}

bool IsUpperHex(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F');
  });
}

// Reads a listing back, checking the form of each line and that each offset
// follows on from the line before.
Listing Parse(const std::string& text) {
  Listing listing;
  std::istringstream lines(text);
  std::string line;
  std::size_t expectedOffset = 0;
  while (std::getline(lines, line)) {
    SCOPED_TRACE("line " + std::to_string(listing.lines + 1) + ": " + line);
    const std::size_t colon = line.find(':');
    const std::string offset = line.substr(0, colon);
    EXPECT_TRUE(colon != std::string::npos && offset.size() >= 8 && IsUpperHex(offset));
    EXPECT_EQ(std::stoull(offset, nullptr, 16), expectedOffset);
    const std::string rest = line.substr(colon + 1);
    EXPECT_TRUE(!rest.empty() && rest.size() % 3 == 0);
    for (std::size_t i = 0; i + 3 <= rest.size(); i += 3) {
      EXPECT_EQ(rest[i], ' ');
      EXPECT_TRUE(IsUpperHex(rest.substr(i + 1, 2)));
      listing.bytes += static_cast<char>(std::stoul(rest.substr(i + 1, 2), nullptr, 16));
    }
    expectedOffset += rest.size() / 3;
    ++listing.lines;
  }
  EXPECT_TRUE(text.empty() || text.back() == '\n');
  return listing;
}

// How many instructions the library finds in `file`, counted in a buffer with
// the zero slack behind it.
std::size_t CountInstructions(const std::string& file, int defaultWidth) {
  std::vector<std::uint8_t> buffer(file.begin(), file.end());
  buffer.resize(file.size() + SlackBytes, 0);
  std::size_t count = 0;
  for (std::size_t at = 0; at < file.size(); ++count) {
    const std::size_t length = InstructionLength(buffer.data() + at, buffer.size() - at, defaultWidth);
    if (length == 0) {
      ADD_FAILURE() << "no instruction length at offset " << at;
      break;
    }
    at += length;
  }
  return count;
}

TEST_F(OplistTest, ListsTheBytesOpwalkWritesOneInstructionALine) {
  std::mt19937 generator(11);
  std::string random(50000, '\0');
  for (char& c : random) c = static_cast<char>(generator());
  const std::string files[] = {
      "\xB8\x01",
      "\x55\x89\xE5\x8B\x44\x24\x08\x66\xB8\x34\x12\x0F\x84\x01\x02\x03\x04\xC3",
      std::string("\x8B\x46\x08\x9A\x01\x02\x03\x04\xF6\x05", 10),
      random,
  };
  for (const std::string& file : files) {
    WriteText(work() / "file", file);
    for (const char* option : {"-32", "-16"}) {
      SCOPED_TRACE(std::string(option) + ", a file of " + std::to_string(file.size()) + " bytes");
      ASSERT_EQ(Run(OPWALK_EXE, {option, "file"}).status, 0);
      const RunResult result = Run({option, "file"});
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.err, "");
      const Listing listing = Parse(result.out);
      EXPECT_EQ(listing.bytes, ReadText(codes()));
      EXPECT_EQ(listing.lines, CountInstructions(file, option == std::string("-32") ? 4 : 2));
    }
  }
}

TEST_F(OplistTest, ShowsTheSlackAsZeroBytes) {
  const RunResult result = Run({"f"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "00000000: B8 01 00 00 00\n");
  EXPECT_EQ(Run({"-16", "f"}).out, "00000000: B8 01 00\n");
}

TEST_F(OplistTest, NeitherCreatesNorTouchesTheCodeFile) {
  EXPECT_EQ(Run({"f"}).status, 0);
  EXPECT_FALSE(fs::exists(codes()));
  WriteText(codes(), "earlier output");
  EXPECT_EQ(Run({"f"}).status, 0);
  const RunResult listed = Run({"!codes.zzz"});  // listing it is no danger to it
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(Parse(listed.out).bytes.substr(0, 14), "earlier output");
  EXPECT_EQ(ReadText(codes()), "earlier output");
}

TEST_F(OplistTest, AnEmptyFileListsNothing) {
  WriteText(work() / "empty", "");
  const RunResult result = Run({"empty"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out + result.err, "");
}

// Which command lines ask for the usage is read in command_line_test.cc.
TEST_F(OplistTest, AWrongCommandLinePrintsTheUsage) {
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"-8", "f"}, {"--parts", "--help"}}) {
    const RunResult result = Run(args);
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, Usage);
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(OplistTest, FailuresAreReportedInOneLine) {
  ExpectFailure(Run({"missing"}), "Oplist: missing: " + reason::NoSuchFile);
  ExpectFailure(Run({"bad\nname"}), "Oplist: 'bad'$'\\n''name': " + reason::ControlName);
  fs::create_directory(work() / "dir");
  ExpectFailure(Run({"dir"}), "Oplist: dir: " + reason::OpenDirectory);
  if (fs::exists("/dev/full")) {
    RunOptions options;
    options.stdoutPath = "/dev/full";
    ExpectFailure(Run({"f"}, options), "Oplist: standard output: No space left on device");
  }
}

// With standard output closed there is nowhere to list, answer or print the
// usage: each run fails, where standard error is open with the reason.
TEST_F(OplistTest, AClosedStandardOutputFails) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"f"}, {"--version"}, {}}) {
    SCOPED_TRACE(args.empty() ? "no arguments" : args[0]);
    RunOptions options;
    options.closeStdout = true;
    ExpectFailure(Run(args, options), "Oplist: standard output: " + reason::ClosedStream);
    options.closeStderr = true;
    EXPECT_EQ(Run(args, options).status, 1);
  }
}

TEST_F(OplistTest, ReadsAPipeToItsEnd) {
  if (!NoStdinNameHere.empty()) GTEST_SKIP() << NoStdinNameHere;
  RunOptions options;
  options.stdinPipe = std::string("\x90\xB8\x01", 3);
  const RunResult result = Run({"/dev/stdin"}, options);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "00000000: 90\n00000001: B8 01 00 00 00\n");
}

TEST_F(OplistTest, HelpAndVersion) {
  const RunResult help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.substr(0, Usage.size() + 1), Usage + "\n");
  EXPECT_EQ(help.out.back(), '\n');

  // The example of --parts that the help gives is what --parts lists.
  const std::string example =
      "  00000000: prefix 66  opcode C7  modrm 44  sib 24  field 08  immediate 34 12\n";
  EXPECT_NE(help.out.find("\n66 C7 44 24 08 34 12 lists as\n" + example), std::string::npos) << help.out;
  WriteText(work() / "example", HexFile("66 C7 44 24 08 34 12"));
  EXPECT_EQ("  " + Run({"--parts", "example"}).out, example);

  const RunResult version = Run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "Oplist " OPWALK_VERSION "\n");

  WriteText(work() / "--version", "\x90");
  EXPECT_EQ(Run({"./--version"}).out, "00000000: 90\n");
}

// ---- --parts ------------------------------------------------------------------

const std::vector<std::string> PartNames = {"prefix", "opcode", "modrm", "sib", "field", "immediate"};

struct PartsLine {
  std::string offset;  // as written, before the colon
  std::string bytes;   // the line's bytes, in order
  std::vector<std::string> names;
};

// Reads a --parts listing back, checking that every token after the colon is a
// part's name or a byte in two uppercase hex digits, that each part is named
// once, in the order of the encoding (of `names`), and is followed by its bytes.
std::vector<PartsLine> ParseParts(const std::string& text,
                                  const std::vector<std::string>& names = PartNames) {
  std::vector<PartsLine> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    SCOPED_TRACE("line " + std::to_string(lines.size() + 1) + ": " + line);
    PartsLine parsed;
    const std::size_t colon = line.find(':');
    EXPECT_NE(colon, std::string::npos);
    parsed.offset = line.substr(0, colon);
    std::istringstream tokens(line.substr(colon + 1));
    std::string token;
    std::size_t next = 0;    // the first name that may come next
    bool owesBytes = false;  // a name not yet followed by a byte
    while (tokens >> token) {
      if (token.size() == 2 && IsUpperHex(token)) {
        EXPECT_FALSE(parsed.names.empty()) << "a byte before the first name";
        parsed.bytes += static_cast<char>(std::stoul(token, nullptr, 16));
        owesBytes = false;
        continue;
      }
      EXPECT_FALSE(owesBytes) << "a part without bytes before " << token;
      const auto name = std::find(names.begin() + static_cast<std::ptrdiff_t>(next), names.end(), token);
      EXPECT_NE(name, names.end()) << token << " is no part's name, or comes out of order";
      next = static_cast<std::size_t>(name - names.begin()) + 1;
      parsed.names.push_back(token);
      owesBytes = true;
    }
    EXPECT_FALSE(owesBytes) << "the last part has no bytes";
    lines.push_back(parsed);
  }
  EXPECT_TRUE(text.empty() || text.back() == '\n');
  return lines;
}

// A small file with each kind of part, in both modes: the 32-bit listing is
// the one the README shows.
TEST_F(OplistTest, PartsListsEachInstructionByPart) {
  WriteText(work() / "fixture",
            HexFile("66 C7 44 24 08 34 12 0F 1F 44 00 00 9A 01 02 03 04 05 06 "
                    "F6 05 01 02 03 04 AA 67 E8 FE FF 0F 84 10 00 00 00 C8 10 00 01 B8 01"));
  const RunResult result32 = Run({"--parts", "fixture"});
  EXPECT_EQ(result32.status, 0);
  EXPECT_EQ(result32.err, "");
  EXPECT_EQ(result32.out,
            "00000000: prefix 66  opcode C7  modrm 44  sib 24  field 08  immediate 34 12\n"
            "00000007: opcode 0F 1F\n"
            "00000009: opcode 44\n"
            "0000000A: opcode 00  modrm 00\n"
            "0000000C: opcode 9A  field 01 02 03 04 05 06\n"
            "00000013: opcode F6  modrm 05  field 01 02 03 04  immediate AA\n"
            "0000001A: prefix 67  opcode E8  field FE FF\n"
            "0000001E: opcode 0F 84  field 10 00 00 00\n"
            "00000024: opcode C8  field 10 00  immediate 01\n"
            "00000028: opcode B8  immediate 01 00 00 00\n");
  const RunResult result16 = Run({"--parts", "-16", "fixture"});
  EXPECT_EQ(result16.status, 0);
  EXPECT_EQ(result16.out,
            "00000000: prefix 66  opcode C7  modrm 44  field 24  immediate 08 34 12 0F\n"
            "00000008: opcode 1F\n"
            "00000009: opcode 44\n"
            "0000000A: opcode 00  modrm 00\n"
            "0000000C: opcode 9A  field 01 02 03 04\n"
            "00000011: opcode 05  immediate 06 F6\n"
            "00000014: opcode 05  immediate 01 02\n"
            "00000017: opcode 03  modrm 04\n"
            "00000019: opcode AA\n"
            "0000001A: prefix 67  opcode E8  field FE FF 0F 84\n"
            "00000020: opcode 10  modrm 00\n"
            "00000022: opcode 00  modrm 00\n"
            "00000024: opcode C8  field 10 00  immediate 01\n"
            "00000028: opcode B8  immediate 01 00\n");
}

// On any file, in both modes: the lines of the plain listing at the same
// offsets, each with the same bytes, so that all the bytes put together are
// those of !codes.zzz.
TEST_F(OplistTest, PartsListsTheSameBytesAtTheSameOffsets) {
  std::mt19937 generator(12);
  std::string random(50000, '\0');
  for (char& c : random) c = static_cast<char>(generator());
  std::string prefixHeavy = random;
  for (std::size_t i = 0; i < prefixHeavy.size(); i += 2)
    prefixHeavy[i] = "\x66\x67\xF3\x2E"[generator() % 4];
  for (const std::string& file : {random, prefixHeavy, std::string("\x66\x66\x66", 3)}) {
    WriteText(work() / "file", file);
    for (const char* option : {"-32", "-16"}) {
      SCOPED_TRACE(std::string(option) + ", a file of " + std::to_string(file.size()) + " bytes");
      ASSERT_EQ(Run(OPWALK_EXE, {option, "file"}).status, 0);
      const RunResult plain = Run({option, "file"});
      const RunResult parts = Run({"--parts", option, "file"});
      EXPECT_EQ(parts.status, 0);
      EXPECT_EQ(parts.err, "");
      const std::vector<PartsLine> lines = ParseParts(parts.out);
      std::istringstream plainLines(plain.out);
      std::string plainLine, all;
      for (const PartsLine& line : lines) {
        ASSERT_TRUE(std::getline(plainLines, plainLine));
        const std::size_t colon = plainLine.find(':');
        ASSERT_EQ(line.offset, plainLine.substr(0, colon));
        std::string plainBytes;
        for (std::size_t i = colon + 1; i + 3 <= plainLine.size(); i += 3) {
          plainBytes += static_cast<char>(std::stoul(plainLine.substr(i + 1, 2), nullptr, 16));
        }
        ASSERT_EQ(plainBytes, line.bytes) << "at " << line.offset;
        all += line.bytes;
      }
      EXPECT_FALSE(std::getline(plainLines, plainLine)) << "the plain listing has more lines";
      EXPECT_EQ(all, ReadText(codes()));
    }
  }
}

TEST_F(OplistTest, PartsReportsFailuresAsThePlainListingDoes) {
  ExpectFailure(Run({"--parts", "missing"}), "Oplist: missing: " + reason::NoSuchFile);
  if (fs::exists("/dev/full")) {
    RunOptions options;
    options.stdoutPath = "/dev/full";
    ExpectFailure(Run({"--parts", "f"}, options), "Oplist: standard output: No space left on device");
  }
  WriteText(work() / "--parts", "\x90");
  EXPECT_EQ(Run({"./--parts"}).out, "00000000: 90\n");
  EXPECT_EQ(Run({"--parts", "--parts"}).out, "00000000: opcode 90\n");
}

// ---- the exact tables: -64 and --exact -----------------------------------------

// x86-64 code splits by the exact tables with -64, where every REX byte
// belongs to its instruction, VEX is a prefix, and 06 (PUSH ES) is invalid, a
// line of its own; with -32 by the walk's own tables.
TEST_F(OplistTest, SixtyFourBitCodeSplitsByTheExactTables) {
  // PUSH RBP; MOV RBP, RSP; MOV RAX, [RIP+10h]; VMOVDQA XMM0, [RDI]; (06); CALL; RET
  WriteText(work() / "code", HexFile("55 48 89 E5 48 8B 05 10 00 00 00 C5 F9 6F 07 06 E8 00 00 00 00 C3"));
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-64", "code"}, {"/64", "code"}, {"--exact", "-64", "code"}}) {
    SCOPED_TRACE(args[0]);
    const RunResult result = Run(args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out,
              "00000000: 55\n"
              "00000001: 48 89 E5\n"
              "00000004: 48 8B 05 10 00 00 00\n"
              "0000000B: C5 F9 6F 07\n"
              "0000000F: 06\n"
              "00000010: E8 00 00 00 00\n"
              "00000015: C3\n");
  }
  EXPECT_EQ(Run({"-32", "code"}).out,
            "00000000: 55\n"
            "00000001: 48\n"
            "00000002: 89 E5\n"
            "00000004: 48\n"
            "00000005: 8B 05 10 00 00 00\n"
            "0000000B: C5 F9\n"
            "0000000D: 6F\n"
            "0000000E: 07\n"
            "0000000F: 06\n"
            "00000010: E8 00 00 00 00\n"
            "00000015: C3\n");
  // The exact tables in 32 bits: REX is DEC, but C5 F9 is VEX.
  EXPECT_EQ(Run({"--exact", "code"}).out,
            "00000000: 55\n"
            "00000001: 48\n"
            "00000002: 89 E5\n"
            "00000004: 48\n"
            "00000005: 8B 05 10 00 00 00\n"
            "0000000B: C5 F9 6F 07\n"
            "0000000F: 06\n"
            "00000010: E8 00 00 00 00\n"
            "00000015: C3\n");
}

// Each part the exact tables add, in 64-bit code: the REX byte, VEX in both
// forms, EVEX, XOP, the three-byte maps, 3DNow!'s opcode after its operands,
// a REX byte that counts for nothing (a prefix), and an invalid byte. The
// first two lines are the README's.
TEST_F(OplistTest, PartsNamesTheExactTablesParts) {
  WriteText(work() / "code64",
            HexFile("66 48 0F 3A 0F C1 08 06 F0 48 0F B1 0D 10 00 00 00 C4 E2 79 18 44 24 08 "
                    "62 F1 7C 48 10 44 24 01 8F E9 78 81 C1 0F 0F C1 9E 48 B8 01 02 03 04 05 06 07 08 "
                    "67 A0 01 02 03 04 66 E8 10 00 00 00 48 66 90 66 0F 38 00 C1 F7 C1 01 00 00 00 E9 01"));
  const RunResult result64 = Run({"--parts", "-64", "code64"});
  EXPECT_EQ(result64.status, 0);
  EXPECT_EQ(result64.err, "");
  EXPECT_EQ(result64.out,
            "00000000: prefix 66  rex 48  opcode 0F 3A 0F  modrm C1  immediate 08\n"  // PALIGNR
            "00000007: invalid 06\n"
            "00000008: prefix F0  rex 48  opcode 0F B1  modrm 0D  field 10 00 00 00\n"  // LOCK CMPXCHG [RIP+]
            "00000011: vex C4 E2 79  opcode 18  modrm 44  sib 24  field 08\n"           // VBROADCASTSS
            "00000018: evex 62 F1 7C 48  opcode 10  modrm 44  sib 24  field 01\n"       // VMOVUPS ZMM0
            "00000020: xop 8F E9 78  opcode 81  modrm C1\n"                             // VFRCZPS
            "00000025: opcode 0F 0F  modrm C1  opcode 9E\n"                             // PFADD
            "00000029: rex 48  opcode B8  immediate 01 02 03 04 05 06 07 08\n"          // MOV RAX, imm64
            "00000033: prefix 67  opcode A0  field 01 02 03 04\n"                       // MOV AL, [addr32]
            "00000039: prefix 66  opcode E8  field 10 00 00 00\n"                       // CALL rel32
            "0000003F: prefix 48 66  opcode 90\n"                     // the REX byte counts not
            "00000042: prefix 66  opcode 0F 38 00  modrm C1\n"        // PSHUFB
            "00000047: opcode F7  modrm C1  immediate 01 00 00 00\n"  // TEST ECX, imm32
            "0000004D: opcode E9  field 01 00 00 00\n");              // from the slack

  // In 32 bits C4, 62 and 8F are LES, BOUND and POP unless the next byte says
  // VEX, EVEX or XOP; --exact alone is --exact -32.
  WriteText(
      work() / "code32",
      HexFile("C4 06 C5 F8 77 62 01 62 F1 7C 48 10 C1 8F C0 8F E9 78 81 C1 66 E8 10 00 0F 1F 44 00 00"));
  const std::string listed32 =
      "00000000: opcode C4  modrm 06\n"
      "00000002: vex C5 F8  opcode 77\n"
      "00000005: opcode 62  modrm 01\n"
      "00000007: evex 62 F1 7C 48  opcode 10  modrm C1\n"
      "0000000D: opcode 8F  modrm C0\n"
      "0000000F: xop 8F E9 78  opcode 81  modrm C1\n"
      "00000014: prefix 66  opcode E8  field 10 00\n"
      "00000018: opcode 0F 1F  modrm 44  sib 00  field 00\n";
  EXPECT_EQ(Run({"--parts", "--exact", "-32", "code32"}).out, listed32);
  EXPECT_EQ(Run({"--parts", "--exact", "code32"}).out, listed32);
  EXPECT_EQ(Run({"--parts", "--exact", "-16", "code32"}).out,
            "00000000: opcode C4  modrm 06  field C5 F8\n"  // LES AX, [F8C5h]
            "00000004: opcode 77  field 62\n"
            "00000006: opcode 01  modrm 62  field F1\n"
            "00000009: opcode 7C  field 48\n"
            "0000000B: opcode 10  modrm C1\n"
            "0000000D: opcode 8F  modrm C0\n"
            "0000000F: xop 8F E9 78  opcode 81  modrm C1\n"
            "00000014: prefix 66  opcode E8  field 10 00 0F 1F\n"
            "0000001A: opcode 44\n"
            "0000001B: opcode 00  modrm 00\n");
}

// The help's example of an invalid byte is what --parts lists.
TEST_F(OplistTest, HelpShowsAnInvalidByteAsListed) {
  WriteText(work() / "invalid", HexFile("06"));
  EXPECT_EQ(Run({"--parts", "-64", "invalid"}).out, "00000000: invalid 06\n");
  EXPECT_NE(Run({"--help"}).out.find(" 00000000: invalid 06 (06 in 64-bit code)"), std::string::npos);
}

// The parts' names in the exact tables, in the order of the encoding: at most
// one of rex, vex, evex and xop, and 3DNow!'s opcode again after the operands.
const std::vector<std::string> ExactPartNames = {"invalid", "prefix", "rex", "vex",   "evex",      "xop",
                                                 "opcode",  "modrm",  "sib", "field", "immediate", "opcode"};

// Code that keeps the exact tables' rarer shapes coming: random bytes with
// every sixth byte a prefix, a REX byte, or the first byte of VEX, EVEX or XOP.
std::string DenseShapes(std::size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(count, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  const char shapes[] = "\x66\x67\xF2\xF3\xF0\x40\x48\x4F\xC4\xC5\x62\x8F\x0F";
  for (std::size_t i = 0; i < count; i += 6) bytes[i] = shapes[generator() % (sizeof shapes - 1)];
  return bytes;
}

// On any file, in each of the exact modes: the plain listing holds the bytes
// Opwalk writes, one line for each instruction the library decodes (an invalid
// byte a line of one byte); --parts lists the same lines, "invalid" exactly
// where the library finds no instruction.
TEST_F(OplistTest, ExactListingsListTheWalkOfTheLibrary) {
  std::mt19937 generator(13);
  std::string random(50000, '\0');
  for (char& c : random) c = static_cast<char>(generator());
  std::vector<std::string> files = {random, DenseShapes(50000, 14),
                                    HexFile("66 66 66 66 66 66 66 66 66 66 66 66 66 66 66 66 90")};
  struct Option {
    std::vector<std::string> args;
    Mode mode;
  };
  const Option options[] = {
      {{"-64"}, Mode::Exact64}, {{"--exact", "-32"}, Mode::Exact32}, {{"--exact", "-16"}, Mode::Exact16}};
  for (const std::string& file : files) {
    WriteText(work() / "file", file);
    std::vector<std::uint8_t> buffer(file.begin(), file.end());
    buffer.resize(file.size() + SlackBytes, 0);
    for (const Option& option : options) {
      SCOPED_TRACE(option.args.back() + ", a file of " + std::to_string(file.size()) + " bytes");
      std::vector<std::string> args = option.args;
      args.push_back("file");
      ASSERT_EQ(Run(OPWALK_EXE, args).status, 0);
      const RunResult plain = Run(args);
      EXPECT_EQ(plain.status, 0);
      EXPECT_EQ(plain.err, "");
      EXPECT_EQ(Parse(plain.out).bytes, ReadText(codes()));
      args.insert(args.begin(), "--parts");
      const RunResult parts = Run(args);
      EXPECT_EQ(parts.status, 0);
      EXPECT_EQ(parts.err, "");
      const std::vector<PartsLine> lines = ParseParts(parts.out, ExactPartNames);

      std::istringstream plainLines(plain.out);
      std::string plainLine;
      std::size_t at = 0, invalid = 0;
      for (const PartsLine& line : lines) {
        ASSERT_LT(at, file.size());
        ASSERT_EQ(std::stoull(line.offset, nullptr, 16), at);
        const Measured measured = DecodeLength(buffer.data() + at, buffer.size() - at, option.mode);
        ASSERT_NE(measured.status, DecodeStatus::NeedsMoreBytes) << "at " << line.offset;
        const bool isInvalid = measured.status == DecodeStatus::Invalid;
        invalid += isInvalid ? 1 : 0;
        ASSERT_EQ(line.bytes.size(), isInvalid ? 1 : measured.length) << "at " << line.offset;
        ASSERT_EQ(line.names == std::vector<std::string>{"invalid"}, isInvalid) << "at " << line.offset;
        ASSERT_TRUE(std::getline(plainLines, plainLine));
        ASSERT_EQ(plainLine.substr(0, plainLine.find(':')), line.offset);
        at += line.bytes.size();
      }
      EXPECT_GE(at, file.size());
      EXPECT_FALSE(std::getline(plainLines, plainLine)) << "the plain listing has more lines";
      RecordProperty("invalid", static_cast<int>(invalid));
    }
  }
}

// A sysfs file claims a page and holds a few bytes: it is listed as read.
TEST_F(OplistTest, ListsAFileShorterThanItsSizeAsRead) {
  const fs::path sysfs = "/sys/devices/system/cpu/online";
  std::error_code error;
  const std::string content = ReadText(sysfs);
  if (fs::file_size(sysfs, error) <= content.size() || error) {
    GTEST_SKIP() << sysfs << " is missing, or does not claim more than it holds, here";
  }
  WriteText(work() / "copy", content);
  const RunResult result = Run({sysfs.string()});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, Run({"copy"}).out);
}

}  // namespace
}  // namespace opwalk::test
