// Runs a built executable the way a user would, in a directory of its own, and
// captures its exit status and what it printed.
#ifndef OPWALK_TESTS_RUN_TOOL_H
#define OPWALK_TESTS_RUN_TOOL_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "child_process.h"
#include "platform.h"

namespace opwalk::test {

namespace fs = std::filesystem;

// The system's words for the failures the tests bring about, as the programs
// print them. Windows' words differ between its versions, its languages and
// Wine, so there they are asked of the system by their error codes.
namespace reason {
#ifdef _WIN32
inline std::string Of(std::uint32_t code) { return app::platform::ErrorText(app::platform::Error{code}); }
inline const std::string NoSuchFile = Of(2);     // ERROR_FILE_NOT_FOUND
inline const std::string OpenDirectory = Of(5);  // ERROR_ACCESS_DENIED: a directory opened as a file
inline const std::string ControlName = Of(123);  // ERROR_INVALID_NAME: a control character in a name
inline const std::string ClosedStream = Of(6);   // ERROR_INVALID_HANDLE: no standard handle
#else
inline const std::string NoSuchFile = "No such file or directory";
inline const std::string OpenDirectory = "Is a directory";
inline const std::string ControlName = NoSuchFile;              // any byte but '/' and NUL may be in a name
inline const std::string ClosedStream = "Bad file descriptor";  // the null device, opened for reading
#endif
}  // namespace reason

// Why a case is left out on Windows, where its test skips; empty elsewhere.
#ifdef _WIN32
inline const std::string NoStdinNameHere =
    "Windows has no file name for standard input (windows_cli_test.cc reads a named pipe instead)";
#else
inline const std::string NoStdinNameHere;
#endif

struct RunResult {
  int status = -1;  // the exit status, 0-255; -1 when the process did not exit
  std::string out;
  std::string err;
};

inline std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

struct RunOptions {
  std::optional<std::string> stdinPipe;       // fed to standard input through a pipe
  std::optional<std::uint64_t> addressSpace;  // a limit for the process, in bytes
  std::optional<std::uint64_t> fileSize;      // the largest file it may write, in bytes
  std::optional<fs::path> stdoutPath;         // standard output goes here, not captured
  bool closeStdin = false;                    // started with standard input closed
  bool closeStdout = false;                   // ... standard output closed (nothing captured)
  bool closeStderr = false;                   // ... standard error closed (nothing captured)
};

// A run of `program` with `args` in `directory`, started and not yet waited
// for; its standard output and error go to files named after `name` in
// `scratch`. Several may go at once under different names.
class ToolRun {
 public:
  ToolRun(const std::string& program, const std::vector<std::string>& args, const fs::path& directory,
          const fs::path& scratch, const std::string& name, const RunOptions& options = {})
      : outPath_(options.stdoutPath ? *options.stdoutPath : scratch / (name + ".stdout")),
        errPath_(scratch / (name + ".stderr")),
        captureOut_(!options.stdoutPath),
        process_(program, args, Options(directory, options, outPath_, errPath_)) {}

  bool started() const { return process_.started(); }

  // Feeds the standard input, waits for the end, and collects what it printed.
  RunResult Wait() {
    RunResult result;
    result.status = process_.Wait();
    if (captureOut_) result.out = ReadText(outPath_);
    result.err = ReadText(errPath_);
    return result;
  }

 private:
  static ProcessOptions Options(const fs::path& directory, const RunOptions& options, const fs::path& out,
                                const fs::path& err) {
    ProcessOptions processOptions;
    processOptions.directory = directory;
    processOptions.stdinData = options.stdinPipe;
    processOptions.stdoutPath = out;
    processOptions.stderrPath = err;
    processOptions.addressSpace = options.addressSpace;
    processOptions.fileSize = options.fileSize;
    processOptions.closeStdin = options.closeStdin;
    processOptions.closeStdout = options.closeStdout;
    processOptions.closeStderr = options.closeStderr;
    return processOptions;
  }

  fs::path outPath_, errPath_;
  bool captureOut_;
  Process process_;
};

// Runs `program` with `args` in `directory` to its end; standard output and
// error go to files in `scratch`.
inline RunResult RunTool(const std::string& program, const std::vector<std::string>& args,
                         const fs::path& directory, const fs::path& scratch, const RunOptions& options = {}) {
  return ToolRun(program, args, directory, scratch, "run", options).Wait();
}

// A fresh directory under the system's temporary directory, removed with all
// it holds when the object goes.
class TempDirectory {
 public:
  TempDirectory() : path_(MakeTemporaryDirectory("opwalk-test-")) {}
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;
  ~TempDirectory() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A test that runs `program` in a fresh directory work(), holding the file
// "f" (B8 01), beside a scratch directory for what it prints.
class ToolTest : public testing::Test {
 protected:
  explicit ToolTest(std::string program) : program_(std::move(program)) {}

  void SetUp() override {
    ASSERT_FALSE(root_.path().empty());
    fs::create_directory(work());
    fs::create_directory(scratch());
    WriteText(work() / "f", "\xB8\x01");
  }

  fs::path work() const { return root_.path() / "work"; }
  fs::path scratch() const { return root_.path() / "scratch"; }
  fs::path codes() const { return work() / "!codes.zzz"; }

  RunResult Run(const std::vector<std::string>& args, const RunOptions& options = {}) {
    return RunTool(program_, args, work(), scratch(), options);
  }
  RunResult Run(const std::string& program, const std::vector<std::string>& args) {
    return RunTool(program, args, work(), scratch());
  }
  // Runs in `directory` rather than work().
  RunResult RunIn(const fs::path& directory, const std::vector<std::string>& args,
                  const RunOptions& options = {}) {
    return RunTool(program_, args, directory, scratch(), options);
  }
  // Starts a run that goes on beside others; `name` tells its printed files apart.
  ToolRun Start(const std::string& name, const std::vector<std::string>& args,
                const RunOptions& options = {}) {
    return ToolRun(program_, args, work(), scratch(), name, options);
  }

  // Waits, for up to 30 seconds, until a run started beside this one has taken
  // "!codes.zzz" and emptied it. Returns whether it has.
  bool WaitForTakenOutput() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (fs::file_size(codes()) != 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return fs::file_size(codes()) == 0;
  }

  // Writes the file "file" for a pipe to carry: more bytes than one pipe buffer
  // and than the first block, ending inside an instruction. Returns them.
  std::string WritePipedFile() const {
    std::string file(200000, '\0');
    std::mt19937 generator(9);
    for (char& c : file) c = static_cast<char>(generator());
    file += "\xB8\x01";
    WriteText(work() / "file", file);
    return file;
  }

  // A run that failed: status 1, one line on standard error, nothing on output.
  void ExpectFailure(const RunResult& result, const std::string& line) {
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, line + "\n");
    EXPECT_EQ(result.out, "");
  }

 private:
  std::string program_;
  TempDirectory root_;
};

}  // namespace opwalk::test

#endif  // OPWALK_TESTS_RUN_TOOL_H
