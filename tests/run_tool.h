// Runs a built executable the way a user would, in a directory of its own, and
// captures its exit status and what it printed.
#ifndef OPWALK_TESTS_RUN_TOOL_H
#define OPWALK_TESTS_RUN_TOOL_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace opwalk::test {

namespace fs = std::filesystem;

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
  std::optional<std::string> stdinPipe;  // fed to standard input through a pipe
  std::optional<rlim_t> addressSpace;    // RLIMIT_AS for the child, in bytes
  std::optional<fs::path> stdoutPath;    // standard output goes here, not captured
};

// Runs `program` with `args` in `directory`; standard output and error go to
// files beside it in `scratch`.
inline RunResult RunTool(const std::string& program, const std::vector<std::string>& args,
                         const fs::path& directory, const fs::path& scratch,
                         const RunOptions& options = {}) {
  const fs::path outPath = scratch / "stdout", errPath = scratch / "stderr";
  int feed[2] = {-1, -1};
  if (options.stdinPipe && ::pipe(feed) != 0) return {};

  const pid_t child = ::fork();
  if (child == 0) {
    if (options.stdinPipe) {
      ::dup2(feed[0], 0);
      ::close(feed[0]);
      ::close(feed[1]);
    }
    const fs::path& outTo = options.stdoutPath ? *options.stdoutPath : outPath;
    const int out = ::open(outTo.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
    if (::chdir(directory.c_str()) != 0) ::_exit(126);
    if (options.addressSpace) {
      const rlimit limit{*options.addressSpace, *options.addressSpace};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }

  if (options.stdinPipe) {
    ::signal(SIGPIPE, SIG_IGN);  // the child may end without reading it all
    ::close(feed[0]);
    const std::string& data = *options.stdinPipe;
    for (std::size_t done = 0; done < data.size();) {
      const ssize_t wrote = ::write(feed[1], data.data() + done, data.size() - done);
      if (wrote <= 0) break;
      done += static_cast<std::size_t>(wrote);
    }
    ::close(feed[1]);
  }

  RunResult result;
  int status = 0;
  if (::waitpid(child, &status, 0) == child && WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  }
  if (!options.stdoutPath) result.out = ReadText(outPath);
  result.err = ReadText(errPath);
  return result;
}

// A fresh directory under the system's temporary directory, removed with all
// it holds when the object goes.
class TempDirectory {
 public:
  TempDirectory() {
    std::string pattern = (fs::temp_directory_path() / "opwalk-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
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
