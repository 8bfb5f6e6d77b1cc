// Opwalk end to end: the real executable, run in a directory of its own.
#include <gtest/gtest.h>

#include <random>

#include "run_tool.h"

namespace opwalk::test {
namespace {

const std::string Usage = "Usage: Opwalk [-16|-32] ExeFileName";
const std::string Mov32 = std::string("\xB8\x01\x00\x00\x00", 5);  // B8 01 in the 32-bit mode
const std::string Mov16 = std::string("\xB8\x01\x00", 3);          // B8 01 in the 16-bit mode

class OpwalkTest : public ToolTest {
 protected:
  OpwalkTest() : ToolTest(OPWALK_EXE) {}
};

TEST_F(OpwalkTest, AWrongArgumentCountPrintsTheUsageAndOpensNothing) {
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"-16", "f", "g"}}) {
    RunResult result = Run(args);
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, Usage);
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(fs::exists(codes()));

    WriteText(codes(), "earlier output");
    result = Run(args);
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(ReadText(codes()), "earlier output");
    fs::remove(codes());
  }
}

TEST_F(OpwalkTest, TheOptionSelectsTheMode) {
  struct Case {
    std::vector<std::string> args;
    std::string output;
  };
  const Case cases[] = {
      {{"f"}, Mov32},          {{"-32", "f"}, Mov32},    {{"-16", "f"}, Mov16},
      {{"/16", "f"}, Mov16},   {{"x16", "f"}, Mov16},    {{"-16abc", "f"}, Mov16},
      {{"- 16", "f"}, Mov16},  {{"-+32", "f"}, Mov32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    const RunResult result = Run(c.args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out + result.err, "");
    EXPECT_EQ(ReadText(codes()), c.output);
  }
}

TEST_F(OpwalkTest, OtherOptionsPrintTheUsage) {
  WriteText(codes(), "earlier output");
  for (const std::string option : {"-8", "16", "--16", "-64", "", "-", "-0", "-4294967312",
                                   "-99999999999999999999999"}) {
    SCOPED_TRACE("option '" + option + "'");
    const RunResult result = Run({option, "f"});
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, Usage);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(ReadText(codes()), "earlier output");
  }
}

TEST_F(OpwalkTest, ALongerEarlierOutputIsTruncated) {
  WriteText(codes(), std::string(1000, 'x'));
  EXPECT_EQ(Run({"f"}).status, 0);
  EXPECT_EQ(ReadText(codes()), Mov32);
}

TEST_F(OpwalkTest, AnEmptyInputGivesAnEmptyOutput) {
  WriteText(codes(), "earlier output");
  WriteText(work() / "empty", "");
  const RunResult result = Run({"empty"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out + result.err, "");
  EXPECT_TRUE(fs::exists(codes()));
  EXPECT_EQ(ReadText(codes()), "");
}

TEST_F(OpwalkTest, AFileThatEndsOnABoundaryIsCopiedExactly) {
  std::string file;
  while (file.size() < 300000) file += "\x55\x89\xE5\x8B\x44\x24\x08\xE8\x01\x02\x03\x04\xC3";
  WriteText(work() / "code", file);
  EXPECT_EQ(Run({"code"}).status, 0);
  EXPECT_EQ(ReadText(codes()), file);
}

TEST_F(OpwalkTest, AMissingInputFailsAfterEmptyingTheOutput) {
  WriteText(codes(), "earlier output");
  ExpectFailure(Run({"missing"}), "Opwalk: missing: No such file or directory");
  EXPECT_TRUE(fs::exists(codes()));
  EXPECT_EQ(ReadText(codes()), "");
}

TEST_F(OpwalkTest, AnInputThatCannotBeReadWholeIsNotWalked) {
  fs::create_directory(work() / "dir");
  ExpectFailure(Run({"dir"}), "Opwalk: dir: Is a directory");
  EXPECT_EQ(ReadText(codes()), "");

  // Reading /proc/self/mem from its start fails with EIO.
  ExpectFailure(Run({"/proc/self/mem"}), "Opwalk: /proc/self/mem: Input/output error");
  EXPECT_EQ(ReadText(codes()), "");
}

TEST_F(OpwalkTest, AFileShorterThanItsLengthIsNotWalked) {
  // Sysfs files claim a length of a page and hold a few bytes, just like a
  // file that shrank between the length query and the read.
  const fs::path sysfs = "/sys/devices/system/cpu/online";
  std::error_code error;
  if (fs::file_size(sysfs, error) <= ReadText(sysfs).size() || error) {
    GTEST_SKIP() << sysfs << " does not claim more than it holds here";
  }
  ExpectFailure(Run({sysfs.string()}), "Opwalk: " + sysfs.string() + ": File shrank while being read");
  EXPECT_EQ(ReadText(codes()), "");
}

TEST_F(OpwalkTest, AnOutputThatCannotBeCreatedFails) {
  fs::create_directory(codes());
  ExpectFailure(Run({"f"}), "Opwalk: !codes.zzz: Is a directory");
}

TEST_F(OpwalkTest, AFailedWriteFails) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  fs::create_symlink("/dev/full", codes());
  WriteText(work() / "big", std::string(std::size_t{1} << 20, '\x90'));
  for (const std::string input : {"f", "big"}) {  // failing at the close, and in the walk
    SCOPED_TRACE(input);
    ExpectFailure(Run({input}), "Opwalk: !codes.zzz: No space left on device");
  }
}

TEST_F(OpwalkTest, ABufferThatCannotBeAllocatedFails) {
#ifdef OPWALK_SANITIZED
  GTEST_SKIP() << "AddressSanitizer cannot run in a limited address space";
#endif
  // A sparse file larger than the address space the tool is given.
  const fs::path large = work() / "large";
  { std::ofstream(large, std::ios::binary); }
  fs::resize_file(large, std::uintmax_t{1} << 30);
  RunOptions options;
  options.addressSpace = rlim_t{256} << 20;
  ExpectFailure(Run({"large"}, options), "Opwalk: large: Cannot allocate memory");
}

TEST_F(OpwalkTest, TheOutputNamedAsInputIsLeftUntouched) {
  WriteText(codes(), "\xB8\x01");
  fs::create_symlink("!codes.zzz", work() / "link");
  fs::create_hard_link(codes(), work() / "hard");
  for (const std::string input : {"!codes.zzz", "./!codes.zzz", "link", "hard", "../work/link"}) {
    SCOPED_TRACE(input);
    ExpectFailure(Run({input}), "Opwalk: " + input + ": Is the output file !codes.zzz");
    EXPECT_EQ(ReadText(codes()), "\xB8\x01");
  }
}

TEST_F(OpwalkTest, TheOutputNamedAsInputFailsWhenItDidNotExist) {
  ExpectFailure(Run({"!codes.zzz"}), "Opwalk: !codes.zzz: Is the output file !codes.zzz");
}

TEST_F(OpwalkTest, AnInputOnAPipeIsReadToItsEnd) {
  std::string file(200000, '\0');  // more than one pipe buffer, and than the first block
  std::mt19937 generator(9);
  for (char& c : file) c = static_cast<char>(generator());
  file += "\xB8\x01";
  WriteText(work() / "file", file);

  ASSERT_EQ(Run({"file"}).status, 0);
  const std::string fromFile = ReadText(codes());
  ASSERT_GT(fromFile.size(), file.size());

  RunOptions options;
  options.stdinPipe = file;
  const RunResult result = Run({"/dev/stdin"}, options);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(ReadText(codes()), fromFile);
}

}  // namespace
}  // namespace opwalk::test
