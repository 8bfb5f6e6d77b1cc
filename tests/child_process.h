// Starting a program as a process of its own, the way a user runs it, and
// waiting for its end. child_process_posix.cc implements it with fork and exec,
// child_process_win32.cc with CreateProcess.
#ifndef OPWALK_TESTS_CHILD_PROCESS_H
#define OPWALK_TESTS_CHILD_PROCESS_H

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace opwalk::test {

struct ProcessOptions {
  std::filesystem::path directory;                 // where it runs; here when empty
  std::optional<std::string> stdinData;            // fed through a pipe, by Wait
  std::optional<std::filesystem::path> stdinFile;  // else standard input reads this file
  std::filesystem::path stdoutPath;                // standard output goes to this file
  std::filesystem::path stderrPath;                // standard error goes to this file
  bool closeStdin = false;                         // start it with standard input closed
  bool closeStdout = false;                        // ... standard output closed
  bool closeStderr = false;                        // ... standard error closed
  std::optional<std::uint64_t> addressSpace;       // a limit in bytes, where CanSetLimits
  std::optional<std::uint64_t> fileSize;           // the largest file it may write, where CanSetLimits
};

// Makes a new directory, named `prefix` and a unique ending, under the system's
// temporary directory. Returns its path, or an empty path on failure.
std::filesystem::path MakeTemporaryDirectory(const std::string& prefix);

// Whether ProcessOptions::addressSpace and fileSize are applied on this system.
extern const bool CanSetLimits;

// A started process. Several may run at once; each is waited for by Wait, or
// when the object goes.
class Process {
 public:
  // Starts `program` with `args` (after its name). Check started().
  Process(const std::string& program, const std::vector<std::string>& args, const ProcessOptions& options);
  Process(Process&& other) noexcept
      : id_(std::exchange(other.id_, NotStarted)),
        feed_(std::exchange(other.feed_, -1)),
        stdinData_(std::move(other.stdinData_)),
        status_(other.status_),
        started_(std::exchange(other.started_, false)) {}
  Process& operator=(Process&&) = delete;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process() { Wait(); }

  bool started() const { return started_; }

  // Writes stdinData to the process (until it stops reading), closes its
  // standard input and waits for its end. Returns its exit status, 0-255, or
  // -1 when it did not exit normally or did not start; again the same later.
  int Wait();

 private:
  static constexpr std::intptr_t NotStarted = -1;
  std::intptr_t id_ = NotStarted;  // a process id here, a process HANDLE on Windows
  std::intptr_t feed_ = -1;        // the writing end of its standard input pipe
  std::string stdinData_;
  int status_ = -1;
  bool started_ = false;
};

}  // namespace opwalk::test

#endif  // OPWALK_TESTS_CHILD_PROCESS_H
