// Opwalk end to end: the real executable, run in a directory of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <random>
#include <thread>

#ifdef __linux__
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#include "opwalk/version.h"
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

// Every spelling of the option is read in command_line_test.cc.
TEST_F(OpwalkTest, TheOptionSelectsTheMode) {
  struct Case {
    std::vector<std::string> args;
    std::string output;
  };
  const Case cases[] = {{{"f"}, Mov32}, {{"-32", "f"}, Mov32}, {{"-16", "f"}, Mov16}, {{"/16", "f"}, Mov16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    const RunResult result = Run(c.args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out + result.err, "");
    EXPECT_EQ(ReadText(codes()), c.output);
  }
}

// -64, and --exact in front, walk with the exact tables: each file ends
// inside an instruction, and takes from the slack what each mode's split says.
TEST_F(OpwalkTest, SixtyFourBitsAndExactPickTheExactTables) {
  const std::string nop =
      "\x0F\x1F\x44";  // NOP with ModR/M 44 (a SIB byte and disp8); 0F 1F, 44 in the own tables
  const std::string mov = "\x48\xB8\x01";  // MOV RAX, imm64 in 64-bit code; DEC EAX, MOV EAX, imm32 in 32-bit
  const std::string invalid =
      "\x06\x06\x48";  // 06 (PUSH ES) is invalid in 64-bit code; REX then opcode 00 00
  WriteText(work() / "nop", nop);
  WriteText(work() / "mov", mov);
  WriteText(work() / "invalid", invalid);
  const auto zeros = [](std::size_t count) { return std::string(count, '\0'); };
  struct Case {
    std::vector<std::string> args;
    std::string output;
  };
  const Case cases[] = {
      {{"nop"}, nop},
      {{"-16", "nop"}, nop},
      {{"--exact", "nop"}, nop + zeros(2)},
      {{"--exact", "-32", "nop"}, nop + zeros(2)},
      {{"--exact", "-16", "nop"}, nop + zeros(1)},  // [SI] and disp8
      {{"-64", "nop"}, nop + zeros(2)},
      {{"-32", "mov"}, mov + zeros(3)},
      {{"--exact", "mov"}, mov + zeros(3)},
      {{"-64", "mov"}, mov + zeros(7)},
      {{"/64", "mov"}, mov + zeros(7)},
      {{"--exact", "-64", "mov"}, mov + zeros(7)},
      {{"-32", "invalid"}, invalid},
      {{"-64", "invalid"}, invalid + zeros(2)},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& arg : c.args) shown += " " + arg;
    SCOPED_TRACE(shown);
    const RunResult result = Run(c.args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out + result.err, "");
    EXPECT_EQ(ReadText(codes()), c.output);
  }

  // With --exact, the rest must still ask for a walk; "--exact" alone is a file.
  WriteText(codes(), "earlier output");
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--exact", "--help"}, {"--exact", "-8", "nop"}}) {
    SCOPED_TRACE(args[1]);
    const RunResult result = Run(args);
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, Usage);
    EXPECT_EQ(ReadText(codes()), "earlier output");
  }
  WriteText(work() / "--exact", nop);
  for (const std::string name : {"--exact", "./--exact"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Run({name}).status, 0);
    EXPECT_EQ(ReadText(codes()), nop);
  }
  EXPECT_EQ(Run({"--exact", "--exact"}).status, 0);
  EXPECT_EQ(ReadText(codes()), nop + zeros(2));
}

// Which options ask for the usage is read in command_line_test.cc.
TEST_F(OpwalkTest, OtherOptionsPrintTheUsage) {
  WriteText(codes(), "earlier output");
  for (const std::string option : {"-8", "--help"}) {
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

// A write that fails after the output was emptied (here past the largest
// file the process may write) empties it again: no cut-off output is left to
// pass for a whole one.
TEST_F(OpwalkTest, AFailedWriteLeavesTheOutputEmpty) {
  if (!CanSetLimits) GTEST_SKIP() << "no limit on the size of a process's files here";
  WriteText(codes(), "earlier output");
  WriteText(work() / "big", std::string(std::size_t{1} << 20, '\x90'));
  RunOptions options;
  options.fileSize = std::uint64_t{64} << 10;
  ExpectFailure(Run({"big"}, options), "Opwalk: !codes.zzz: File too large");
  EXPECT_TRUE(fs::exists(codes()));
  EXPECT_EQ(ReadText(codes()), "");
}

#ifdef __linux__
// A tmpfs of `bytes` mounted on `where`, in a mount namespace of this process's
// own, which the programs it starts share; unmounted when the object goes, and
// gone with the process in any case. It takes the privilege to mount, or else a
// user namespace; where neither is had, mounted() is false and whyNot() says why.
class SmallTmpfs {
 public:
  SmallTmpfs(const fs::path& where, std::size_t bytes) : where_(where) {
    if (::unshare(CLONE_NEWNS) != 0 && !EnterUserNamespace()) return;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      whyNot_ = "making the mounts private: " + std::string(std::strerror(errno));
      return;
    }
    const std::string options = "size=" + std::to_string(bytes);
    if (::mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      whyNot_ = "mount: " + std::string(std::strerror(errno));
      return;
    }
    mounted_ = true;
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  ~SmallTmpfs() {
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }

  bool mounted() const { return mounted_; }
  const std::string& whyNot() const { return whyNot_; }

 private:
  // A user namespace in which this user is root, with a mount namespace.
  bool EnterUserNamespace() {
    const std::string user = std::to_string(::getuid()), group = std::to_string(::getgid());
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      whyNot_ = "unshare: " + std::string(std::strerror(errno));
      return false;
    }
    const std::pair<const char*, std::string> maps[] = {{"/proc/self/setgroups", "deny"},
                                                        {"/proc/self/uid_map", "0 " + user + " 1"},
                                                        {"/proc/self/gid_map", "0 " + group + " 1"}};
    for (const auto& [file, line] : maps) {
      const int fd = ::open(file, O_WRONLY);
      const bool written =
          fd >= 0 && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
      if (fd >= 0) ::close(fd);
      if (!written) {
        whyNot_ = std::string(file) + ": " + std::strerror(errno);
        return false;
      }
    }
    return true;
  }

  fs::path where_;
  bool mounted_ = false;
  std::string whyNot_;
};
#endif

// A full disk fails the run and leaves the output empty, not cut off where the
// disk filled.
TEST_F(OpwalkTest, AFullDiskLeavesTheOutputEmpty) {
#ifndef __linux__
  GTEST_SKIP() << "the small file system for this test is mounted on Linux only";
#else
  const fs::path disk = work() / "disk";
  fs::create_directory(disk);
  const SmallTmpfs tmpfs(disk, std::size_t{64} << 10);
  if (!tmpfs.mounted()) GTEST_SKIP() << "no small tmpfs can be mounted here: " << tmpfs.whyNot();
  WriteText(work() / "big", std::string(std::size_t{1} << 20, '\x90'));
  WriteText(disk / "!codes.zzz", "earlier output");
  ExpectFailure(RunIn(disk, {"../big"}), "Opwalk: !codes.zzz: No space left on device");
  EXPECT_EQ(ReadText(disk / "!codes.zzz"), "");

  const RunResult fits = RunIn(disk, {"../f"});  // the disk itself works
  EXPECT_EQ(fits.status, 0);
  EXPECT_EQ(ReadText(disk / "!codes.zzz"), Mov32);
#endif
}

// A FIFO named "!codes.zzz" takes the walk as it goes, once a reader has it
// open; a failure after that is only reported, as a FIFO cannot be emptied.
TEST_F(OpwalkTest, AFifoAsTheOutputStreamsToItsReader) {
#ifndef __linux__
  GTEST_SKIP() << "FIFOs are made here on Linux only";
#else
  const std::string file = WritePipedFile();
  ASSERT_EQ(Run({"file"}).status, 0);
  const std::string expected = ReadText(codes());
  fs::remove(codes());
  ASSERT_EQ(::mkfifo(codes().c_str(), 0600), 0) << std::strerror(errno);

  struct Case {
    std::string input;
    int status;
    std::string read;  // what the reader reads
  };
  for (const Case& c : {Case{"file", 0, expected}, Case{"missing", 1, ""}}) {
    SCOPED_TRACE(c.input);
    std::string read;
    std::thread reader([&] { read = ReadText(codes()); });
    const RunResult result = Run({c.input});
    // Should the run never have opened the FIFO, a writer of its own ends the reader's wait.
    const int writer = ::open(codes().c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
    reader.join();
    EXPECT_EQ(result.status, c.status);
    EXPECT_TRUE(read == c.read) << "the reader read " << read.size() << " bytes";
  }
  EXPECT_EQ(fs::status(codes()).type(), fs::file_type::fifo);
#endif
}

TEST_F(OpwalkTest, ABufferThatCannotBeAllocatedFails) {
#ifdef OPWALK_SANITIZED
  GTEST_SKIP() << "AddressSanitizer cannot run in a limited address space";
#endif
  if (!CanSetLimits) GTEST_SKIP() << "no limit on a process's address space here";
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
  if (noLinks)
    GTEST_SKIP() << "names and a hard link checked, but no symbolic link here: " << noLinks.message();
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
    EXPECT_TRUE(written == outputs[0] || written == outputs[1])
        << "a mixed output of " << written.size() << " bytes";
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

// A run started with standard streams closed opens them on the null device
// before anything else: "!codes.zzz" never takes descriptor 1 or 2, so no
// failure line, usage or help text lands in it, and a closed standard output
// still fails to take the usage or the help.
TEST_F(OpwalkTest, ClosedStandardStreamsNeverReachTheOutput) {
  enum Closed { Stdin = 1, Stdout = 2, Stderr = 4 };
  struct Case {
    int closed;
    std::vector<std::string> args;
    int status;
    std::optional<std::string> output;  // "!codes.zzz" afterwards; none: as it was
    std::string err;
  };
  const std::string sameFile = "Opwalk: !codes.zzz: Is the output file !codes.zzz\n";
  const std::string stdoutFails = "Opwalk: standard output: " + reason::ClosedStream + "\n";
  const Case cases[] = {
      {Stderr, {"!codes.zzz"}, 1, std::nullopt, ""},  // refused before anything is emptied
      {Stderr, {"missing"}, 1, "", ""},
      {Stderr, {"-8", "f"}, 255, std::nullopt, ""},
      {Stdout, {"!codes.zzz"}, 1, std::nullopt, sameFile},
      {Stdout, {"f"}, 0, Mov32, ""},
      {Stdout, {}, 1, std::nullopt, stdoutFails},
      {Stdout | Stderr, {"--help"}, 1, std::nullopt, ""},
      {Stdin | Stdout | Stderr, {"-16", "f"}, 0, Mov16, ""},
      {Stdin, {"missing"}, 1, "", "Opwalk: missing: " + reason::NoSuchFile + "\n"},
  };
  for (const Case& c : cases) {
    std::string trace = "closed:";
    for (const auto& [stream, name] :
         {std::pair{Stdin, " stdin"}, {Stdout, " stdout"}, {Stderr, " stderr"}}) {
      if (c.closed & stream) trace += name;
    }
    for (const std::string& arg : c.args) trace += " '" + arg + "'";
    SCOPED_TRACE(trace);
    const std::string earlier = "\xB8\x01";  // walkable, so that walking it would show
    WriteText(codes(), earlier);
    RunOptions options;
    options.closeStdin = (c.closed & Stdin) != 0;
    options.closeStdout = (c.closed & Stdout) != 0;
    options.closeStderr = (c.closed & Stderr) != 0;
    const RunResult result = Run(c.args, options);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(ReadText(codes()), c.output.value_or(earlier));
  }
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

// A name with a character that a terminal acts on or that may read as a line
// end, or with bytes that are not UTF-8, is quoted as a shell would read it
// back, so that the failure stays one line of plain text. Any other name,
// UTF-8 of any language included, is shown as it is.
TEST_F(OpwalkTest, AFailureLineQuotesControlCharacters) {
  struct Case {
    std::string name;
    std::string shown;
    bool c0;  // holds a C0 control character, which Windows refuses in a name
    bool utf8;
  };
  const Case cases[] = {
      {"bad\nname", "'bad'$'\\n''name'", true, true},
      {"tab\t", "'tab'$'\\t'", true, true},
      {"\x01it's", "''$'\\001''it'\\''s'", true, true},
      {"esc\x1B[2J\x7F", "'esc'$'\\033''[2J'$'\\177'", true, true},  // ESC, and DEL
      {"x\xC2\x9B"
       "31m",
       "'x'$'\\302\\233''31m'", false, true},  // U+009B, CSI
      {"a\xC2\x85"
       "b\xC2\x80",
       "'a'$'\\302\\205''b'$'\\302\\200'", false, true},  // NEL; U+0080
      {"line\xE2\x80\xA8"
       "para\xE2\x80\xA9",
       "'line'$'\\342\\200\\250''para'$'\\342\\200\\251'", false, true},  // U+2028, U+2029
      {"x\x9B"
       "31m",
       "'x'$'\\233''31m'", false, false},  // a raw CSI byte
      {"\xFF\xFE", "''$'\\377\\376'", false, false},
      {"o\xC0\xAF", "'o'$'\\300\\257'", false, false},           // an overlong '/'
      {"s\xED\xA0\x80", "'s'$'\\355\\240\\200'", false, false},  // a surrogate
      {"cut\xE2\x80", "'cut'$'\\342\\200'", false, false},       // a character cut off
      {"it's plain", "it's plain", false, true},
      {"\xC3\x89t\xC3\xA9 \xE2\x9C\x93 \xE6\x96\x87", "\xC3\x89t\xC3\xA9 \xE2\x9C\x93 \xE6\x96\x87", false,
       true},  // Été ✓ 文
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
#ifdef _WIN32
    if (!c.utf8) continue;  // the command line is UTF-16 on Windows: such names cannot be passed
#endif
    ExpectFailure(Run({c.name}),
                  "Opwalk: " + c.shown + ": " + (c.c0 ? reason::ControlName : reason::NoSuchFile));
  }
}

}  // namespace
}  // namespace opwalk::test
