// Processes on Windows: CreateProcessW with a wide command line quoted the way
// the C runtime and CommandLineToArgvW split it, and standard handles made
// inheritable only for the moment the child is created (the tests start their
// processes from one thread, so no other child can take them).
#include "child_process.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <random>
#include <utility>

namespace opwalk::test {
namespace {

// One argument as the child's C runtime reads it back: quoted when it is empty
// or holds white space or a quote; backslashes are doubled only before a quote.
std::wstring Quote(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, L'\\');
  return quoted + L"\"";
}

std::filesystem::path PathFromUtf8(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// A handle closed when the object goes.
class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { Reset(); }
  void Reset(HANDLE handle = INVALID_HANDLE_VALUE) {
    if (ok()) ::CloseHandle(handle_);
    handle_ = handle;
  }
  bool ok() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }
  HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

 private:
  HANDLE handle_;
};

// Opens `path` as an inheritable standard handle: for reading, or for writing
// from empty.
HANDLE OpenInheritable(const std::filesystem::path& path, bool write) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return ::CreateFileW(path.wstring().c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

const bool CanSetLimits = false;

std::filesystem::path MakeTemporaryDirectory(const std::string& prefix) {
  std::error_code error;
  const std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) return {};
  std::random_device seed;
  std::mt19937_64 generator(seed() ^ ::GetCurrentProcessId() ^ ::GetTickCount64());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path path = base / (prefix + std::to_string(generator() % 1000000007));
    if (::CreateDirectoryW(path.wstring().c_str(), nullptr)) return path;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return {};
  }
  return {};
}

Process::Process(const std::string& program, const std::vector<std::string>& args,
                 const ProcessOptions& options) {
  std::filesystem::path programPath = PathFromUtf8(program);
  programPath.make_preferred();
  std::wstring commandLine = Quote(programPath.wstring());
  for (const std::string& arg : args) commandLine += L" " + Quote(PathFromUtf8(arg).wstring());

  OwnedHandle input, feed;
  if (options.stdinData) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    if (!::CreatePipe(&read, &write, &inherit, 0)) return;
    input.Reset(read);
    feed.Reset(write);
    if (!::SetHandleInformation(write, HANDLE_FLAG_INHERIT, 0)) return;
    stdinData_ = *options.stdinData;
  } else {
    input.Reset(OpenInheritable(options.stdinFile ? *options.stdinFile : "NUL", false));
  }
  OwnedHandle output(OpenInheritable(options.stdoutPath, true));
  OwnedHandle errors(OpenInheritable(options.stderrPath, true));
  if (!input.ok() || !output.ok() || !errors.ok()) return;

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  // A closed standard stream is a process started without its handle.
  startup.hStdInput = options.closeStdin ? nullptr : input.get();
  startup.hStdOutput = options.closeStdout ? nullptr : output.get();
  startup.hStdError = options.closeStderr ? nullptr : errors.get();
  PROCESS_INFORMATION created{};
  const std::wstring directory = options.directory.wstring();
  if (!::CreateProcessW(programPath.wstring().c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT, nullptr, directory.empty() ? nullptr : directory.c_str(),
                        &startup, &created)) {
    return;
  }
  ::CloseHandle(created.hThread);
  id_ = reinterpret_cast<std::intptr_t>(created.hProcess);
  if (feed.ok()) feed_ = reinterpret_cast<std::intptr_t>(feed.release());
  started_ = true;
}

int Process::Wait() {
  if (feed_ != -1) {
    const HANDLE feed = reinterpret_cast<HANDLE>(std::exchange(feed_, -1));
    // The child may end without reading it all: a failed write ends the feed.
    for (std::size_t done = 0; done < stdinData_.size();) {
      DWORD wrote = 0;
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(stdinData_.size() - done, 1 << 20));
      if (!::WriteFile(feed, stdinData_.data() + done, want, &wrote, nullptr) || wrote == 0) break;
      done += wrote;
    }
    ::CloseHandle(feed);
  }
  if (id_ == NotStarted) return status_;
  const HANDLE process = reinterpret_cast<HANDLE>(std::exchange(id_, NotStarted));
  DWORD code = 0;
  if (::WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0 && ::GetExitCodeProcess(process, &code)) {
    // Exit status -1 is 0xFFFFFFFF here; it reads as 255, as a POSIX shell on
    // Windows shows it. Other large codes are exceptions (0xC0000005): no exit.
    status_ = code <= 255 ? static_cast<int>(code) : code == 0xFFFFFFFF ? 255 : -1;
  }
  ::CloseHandle(process);
  return status_;
}

}  // namespace opwalk::test
