// Processes with fork and exec. Everything the child needs is made ready
// before the fork, as a test may have other threads running, and the child
// only calls what is safe after a fork.
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace opwalk::test {

#ifdef OPWALK_EMULATOR
// The test itself runs under the emulator, which keeps such limits from the
// system (qemu ignores some), and a limit would bind the emulator, not the program.
const bool CanSetLimits = false;
#else
const bool CanSetLimits = true;
#endif

std::filesystem::path MakeTemporaryDirectory(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

Process::Process(const std::string& program, const std::vector<std::string>& args,
                 const ProcessOptions& options) {
  // A cross build's programs start through the emulator the build names.
#ifdef OPWALK_EMULATOR
  std::vector<std::string> argStrings{OPWALK_EMULATOR program};
#else
  std::vector<std::string> argStrings{program};
#endif
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argStrings) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const std::string directory = options.directory.string();
  const std::string stdinPath = options.stdinFile ? options.stdinFile->string() : std::string();
  const std::string stdoutPath = options.stdoutPath.string();
  const std::string stderrPath = options.stderrPath.string();
  rlimit addressSpace{}, fileSize{};
  if (options.addressSpace)
    addressSpace.rlim_cur = addressSpace.rlim_max = static_cast<rlim_t>(*options.addressSpace);
  if (options.fileSize) fileSize.rlim_cur = fileSize.rlim_max = static_cast<rlim_t>(*options.fileSize);

  int feed[2] = {-1, -1};
  if (options.stdinData) {
    if (::pipe(feed) != 0) return;
    // Only this process's standard input may hold the pipe open: not the
    // processes started after it.
    ::fcntl(feed[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(feed[1], F_SETFD, FD_CLOEXEC);
    stdinData_ = *options.stdinData;
  }

  const pid_t child = ::fork();
  if (child == 0) {
    int in = feed[0];
    if (!options.stdinData && options.stdinFile) in = ::open(stdinPath.c_str(), O_RDONLY);
    const int out = ::open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
    if ((options.stdinData || options.stdinFile) && (in < 0 || ::dup2(in, 0) < 0)) ::_exit(126);
    if (!directory.empty() && ::chdir(directory.c_str()) != 0) ::_exit(126);
    if (options.addressSpace) ::setrlimit(RLIMIT_AS, &addressSpace);
    if (options.fileSize) ::setrlimit(RLIMIT_FSIZE, &fileSize);
    if (options.closeStdin) ::close(0);
    if (options.closeStdout) ::close(1);
    if (options.closeStderr) ::close(2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  if (feed[0] >= 0) ::close(feed[0]);
  if (child < 0) {
    if (feed[1] >= 0) ::close(feed[1]);
    return;
  }
  id_ = child;
  feed_ = feed[1];
  started_ = true;
}

int Process::Wait() {
  if (feed_ >= 0) {
    ::signal(SIGPIPE, SIG_IGN);  // the process may end without reading it all
    const int fd = static_cast<int>(std::exchange(feed_, -1));
    for (std::size_t done = 0; done < stdinData_.size();) {
      const ssize_t wrote = ::write(fd, stdinData_.data() + done, stdinData_.size() - done);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) break;
      done += static_cast<std::size_t>(wrote);
    }
    ::close(fd);
  }
  if (id_ == NotStarted) return status_;
  const auto child = static_cast<pid_t>(std::exchange(id_, NotStarted));
  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited == child && WIFEXITED(status)) status_ = WEXITSTATUS(status);
  return status_;
}

}  // namespace opwalk::test
