// Opwalk end to end: the real executable, run in a directory of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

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
                                   "-99999999999999999999999", "--help", "--version"}) {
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
  ExpectFailure(Run({"missing"}), "Opwalk: missing: " + reason::NoSuchFile);
  EXPECT_TRUE(fs::exists(codes()));
  EXPECT_EQ(ReadText(codes()), "");
}

TEST_F(OpwalkTest, AnInputThatCannotBeReadWholeIsNotWalked) {
  fs::create_directory(work() / "dir");
  ExpectFailure(Run({"dir"}), "Opwalk: dir: " + reason::OpenDirectory);
  EXPECT_EQ(ReadText(codes()), "");

#ifdef _WIN32
  GTEST_SKIP() << "no file that fails to read on Windows (Wine would reach Linux's /proc through drive Z:)";
#endif
  if (!fs::exists("/proc/self/mem")) GTEST_SKIP() << "no /proc/self/mem, a file that fails to read, here";
  // Reading /proc/self/mem from its start fails with EIO.
  WriteText(codes(), "earlier output");
  ExpectFailure(Run({"/proc/self/mem"}), "Opwalk: /proc/self/mem: Input/output error");
  EXPECT_EQ(ReadText(codes()), "");
}

// Files whose size is not what they hold, walked as read: a sysfs file claims a
// page and holds a few bytes, a /proc file claims nothing and holds a line.
TEST_F(OpwalkTest, AFileIsWalkedAsReadWhateverItsSizeSays) {
  int walked = 0;
  for (const fs::path special : {"/sys/devices/system/cpu/online", "/proc/version"}) {
    SCOPED_TRACE(special.string());
    std::error_code error;
    const std::uintmax_t said = fs::file_size(special, error);
    const std::string content = ReadText(special);
    if (error || content.empty() || said == content.size()) continue;  // not here, or not such a file
    ++walked;
    WriteText(work() / "copy", content);
    ASSERT_EQ(Run({"copy"}).status, 0);
    const std::string expected = ReadText(codes());

    const RunResult result = Run({special.string()});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out + result.err, "");
    EXPECT_EQ(ReadText(codes()), expected);
  }
  if (walked == 0) GTEST_SKIP() << "neither file here holds other than its size says";
}

TEST_F(OpwalkTest, AnOutputThatCannotBeCreatedFails) {
  fs::create_directory(codes());
  ExpectFailure(Run({"f"}), "Opwalk: !codes.zzz: " + reason::OpenDirectory);
}

TEST_F(OpwalkTest, AFailedWriteFails) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full, a device that is always full, here";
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
  if (!CanLimitAddressSpace) GTEST_SKIP() << "no limit on a process's address space here";
  // A sparse file larger than the address space the tool is given.
  const fs::path large = work() / "large";
  { std::ofstream(large, std::ios::binary); }
  fs::resize_file(large, std::uintmax_t{1} << 30);
  RunOptions options;
  options.addressSpace = std::uint64_t{256} << 20;
  ExpectFailure(Run({"large"}, options), "Opwalk: large: Cannot allocate memory");
}

TEST_F(OpwalkTest, TheOutputNamedAsInputIsLeftUntouched) {
  WriteText(codes(), "\xB8\x01");
  fs::create_hard_link(codes(), work() / "hard");
  std::vector<std::string> inputs = {"!codes.zzz", "./!codes.zzz", "hard", "../work/hard"};
  std::error_code noLinks;  // Windows makes symbolic links only with a privilege
  fs::create_symlink("!codes.zzz", work() / "link", noLinks);
  if (!noLinks) inputs.insert(inputs.end(), {"link", "../work/link"});
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    ExpectFailure(Run({input}), "Opwalk: " + input + ": Is the output file !codes.zzz");
    EXPECT_EQ(ReadText(codes()), "\xB8\x01");
  }
  if (noLinks) GTEST_SKIP() << "names and a hard link checked, but no symbolic link here: " << noLinks.message();
}

TEST_F(OpwalkTest, TheOutputNamedAsInputIsMissingWhenItDidNotExist) {
  ExpectFailure(Run({"!codes.zzz"}), "Opwalk: !codes.zzz: " + reason::NoSuchFile);
  EXPECT_TRUE(fs::exists(codes()));
  EXPECT_EQ(ReadText(codes()), "");
}

// The output is opened as it is and only emptied: a symbolic link stays a link
// to the file written, hard links share the new output, permissions stay.
TEST_F(OpwalkTest, AnExistingOutputKeepsItsLinksAndPermissions) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links need a privilege, and permissions are one read-only flag, on Windows "
                  "(windows_cli_test.cc checks a hard link and a read-only output)";
#endif
  WriteText(work() / "target", "earlier output");
  fs::permissions(work() / "target", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_hard_link(work() / "target", work() / "hard");
  fs::create_symlink("target", codes());
  ASSERT_EQ(Run({"f"}).status, 0);
  EXPECT_TRUE(fs::is_symlink(codes()));
  EXPECT_EQ(ReadText(work() / "target"), Mov32);
  EXPECT_EQ(ReadText(work() / "hard"), Mov32);
  EXPECT_EQ(fs::status(work() / "target").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // A dangling link is followed and its target made.
  fs::remove(codes());
  fs::create_symlink("made", codes());
  ASSERT_EQ(Run({"f"}).status, 0);
  EXPECT_EQ(ReadText(work() / "made"), Mov32);
}

// While one run holds "!codes.zzz" (here waiting for its input on a pipe),
// another fails at once and touches nothing.
TEST_F(OpwalkTest, ASecondRunFailsWhileTheFirstHoldsTheOutput) {
  if (!NoStdinNameHere.empty()) GTEST_SKIP() << NoStdinNameHere;
  WriteText(codes(), "earlier output");
  RunOptions options;
  options.stdinPipe = "\xB8\x01";
  ToolRun first = Start("first", {"/dev/stdin"}, options);
  ASSERT_TRUE(first.started());
  // The first run empties the output once it holds it, then waits for its input.
  ASSERT_TRUE(WaitForTakenOutput()) << "the first run did not take the output";

  ExpectFailure(Start("second", {"-16", "f"}).Wait(), "Opwalk: !codes.zzz: In use by another run");
  EXPECT_EQ(ReadText(codes()), "");

  const RunResult result = first.Wait();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(ReadText(codes()), Mov32);
}

// Runs started together on different files: whatever the order, "!codes.zzz"
// is one run's whole output, and a run that lost says so.
TEST_F(OpwalkTest, TwoRunsAtOnceLeaveOneWholeOutput) {
  std::mt19937 generator(3);
  std::string outputs[2];
  for (int i = 0; i < 2; ++i) {
    std::string file(std::size_t{4} << 20, '\0');
    for (char& c : file) c = static_cast<char>(generator());
    WriteText(work() / ("in" + std::to_string(i)), file);
    ASSERT_EQ(Run({"in" + std::to_string(i)}).status, 0);
    outputs[i] = ReadText(codes());
  }
  ASSERT_NE(outputs[0], outputs[1]);

  int lost = 0;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ToolRun runs[2] = {Start("a", {"in0"}), Start("b", {"in1"})};
    const RunResult results[2] = {runs[0].Wait(), runs[1].Wait()};
    const std::string written = ReadText(codes());
    for (int i = 0; i < 2; ++i) {
      if (results[i].status == 0) {
        EXPECT_EQ(results[i].out + results[i].err, "");
      } else {
        ++lost;
        ExpectFailure(results[i], "Opwalk: !codes.zzz: In use by another run");
        EXPECT_EQ(results[1 - i].status, 0);
        EXPECT_TRUE(written == outputs[1 - i]) << "the output is not the winner's";
      }
    }
    EXPECT_TRUE(written == outputs[0] || written == outputs[1]) << "a mixed output of " << written.size() << " bytes";
  }
  RecordProperty("runs_that_lost", lost);
}

// A symbolic link flipped between a real file and "!codes.zzz" while runs go
// on, each run walking the link: every run walks the real file or refuses, and
// no run walks the output or empties it in refusing.
TEST_F(OpwalkTest, ALinkFlippedToTheOutputNeverGetsItWalked) {
  std::string file;
  while (file.size() < 200000) file += "\x55\x89\xE5\x8B\x44\x24\x08\xE8\x01\x02\x03\x04\xC3";
  WriteText(work() / "real", file);  // it ends on a boundary: its output is itself
  WriteText(codes(), file);
  std::error_code error;
  fs::create_symlink("real", work() / "link", error);
  if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();

  std::atomic<bool> stop = false;
  std::thread flipper([&] {
    for (int flip = 0; !stop; ++flip) {
      std::error_code ignored;
      fs::remove(work() / "next", ignored);
      fs::create_symlink(flip % 2 ? "real" : "!codes.zzz", work() / "next", ignored);
      fs::rename(work() / "next", work() / "link", ignored);  // at once, never missing
    }
  });
  int walked = 0, refused = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (int run = 0; run < 100 && std::chrono::steady_clock::now() < deadline; ++run) {
    const RunResult result = Run({"link"});
    if (result.status == 0) {
      ++walked;
      EXPECT_EQ(result.out + result.err, "");
    } else {
      ++refused;
      ExpectFailure(result, "Opwalk: link: Is the output file !codes.zzz");
    }
    if (ReadText(codes()) != file) {
      ADD_FAILURE() << "run " << run << " (status " << result.status << ") left the output changed";
      break;
    }
  }
  stop = true;
  flipper.join();
  RecordProperty("walked", walked);
  RecordProperty("refused", refused);
}

TEST_F(OpwalkTest, AnInputOnAPipeIsReadToItsEnd) {
  if (!NoStdinNameHere.empty()) GTEST_SKIP() << NoStdinNameHere;
  const std::string file = WritePipedFile();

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

TEST_F(OpwalkTest, HelpAndVersionOpenNothing) {
  const RunResult help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.substr(0, Usage.size() + 1), Usage + "\n");
  EXPECT_NE(help.out.find("!codes.zzz"), std::string::npos);
  EXPECT_EQ(help.out.back(), '\n');

  const RunResult version = Run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.err, "");
  EXPECT_EQ(version.out, "Opwalk " OPWALK_VERSION "\n");

  EXPECT_FALSE(fs::exists(codes()));
  WriteText(codes(), "earlier output");
  for (const std::string word : {"--help", "--version"}) EXPECT_EQ(Run({word}).status, 0);
  EXPECT_EQ(ReadText(codes()), "earlier output");
}

TEST_F(OpwalkTest, AFileNamedLikeAnOptionIsWalkedByItsPath) {
  WriteText(work() / "--help", "\xB8\x01");
  EXPECT_EQ(Run({"./--help"}).status, 0);
  EXPECT_EQ(ReadText(codes()), Mov32);
  EXPECT_EQ(Run({"-16", "--help"}).status, 0);
  EXPECT_EQ(ReadText(codes()), Mov16);
}

// A name with a line end or another control character is quoted as a shell
// would read it back, so that the failure stays one line.
TEST_F(OpwalkTest, AFailureLineQuotesControlCharacters) {
  const std::pair<std::string, std::string> names[] = {
      {"bad\nname", "'bad'$'\\n''name'"},
      {"tab\t", "'tab'$'\\t'"},
      {"\x01it's", "''$'\\001''it'\\''s'"},
  };
  for (const auto& [name, shown] : names) {
    SCOPED_TRACE(shown);
    ExpectFailure(Run({name}), "Opwalk: " + shown + ": " + reason::ControlName);
  }
  ExpectFailure(Run({"it's plain"}), "Opwalk: it's plain: " + reason::NoSuchFile);
}

}  // namespace
}  // namespace opwalk::test
