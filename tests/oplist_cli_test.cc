// Oplist end to end: the real executable, beside Opwalk on the same files.
#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <sstream>

#include "opwalk/walker.h"
#include "run_tool.h"

namespace opwalk::test {
namespace {

const std::string Usage = "Usage: Oplist [-16|-32] FileName";

class OplistTest : public ToolTest {
 protected:
  OplistTest() : ToolTest(OPLIST_EXE) {}
};

struct Listing {
  std::size_t lines = 0;
  std::string bytes;  // every listed byte, in order
};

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

TEST_F(OplistTest, AWrongCommandLinePrintsTheUsage) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"-16", "f", "g"}, {"-8", "f"}, {"16", "f"}, {"--help", "f"}, {"--version", "f"}}) {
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

  const RunResult version = Run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "Oplist " OPWALK_VERSION "\n");

  WriteText(work() / "--version", "\x90");
  EXPECT_EQ(Run({"./--version"}).out, "00000000: 90\n");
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
