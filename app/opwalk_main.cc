// Opwalk [-16|-32] ExeFileName: walks the file as IA-32 instructions and
// writes every byte walked to "!codes.zzz" in the current directory.
//
// Exit status: 0 after a walk, 1 after a failure (one line on standard error),
// -1 after the usage text.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "driver.h"
#include "file_buffer.h"
#include "opwalk/walker.h"

namespace opwalk::app {
namespace {

constexpr char Program[] = "Opwalk";
constexpr char UsageText[] = "Usage: Opwalk [-16|-32] ExeFileName";
constexpr char CodeFileName[] = "!codes.zzz";

// Whether `path` names "!codes.zzz" itself, by any name or link.
bool IsCodeFile(const std::string& path) {
  struct stat input {};
  struct stat output {};
  return ::stat(path.c_str(), &input) == 0 && ::stat(CodeFileName, &output) == 0 &&
         input.st_dev == output.st_dev && input.st_ino == output.st_ino;
}

// "!codes.zzz", written through the stream's buffer in the walker's spans.
// Remembers the first failure, with its errno, so it can be reported once.
class StdioCodeFile final : public CodeFile {
 public:
  StdioCodeFile() = default;
  StdioCodeFile(const StdioCodeFile&) = delete;
  StdioCodeFile& operator=(const StdioCodeFile&) = delete;
  ~StdioCodeFile() override {
    if (file_) std::fclose(file_);
  }

  // Opens the file for binary writing, creating or emptying it. Returns false,
  // with error() set, when it cannot.
  bool Open() {
    file_ = std::fopen(CodeFileName, "wb");
    if (!file_) error_ = errno;
    return file_ != nullptr;
  }

  int error() const { return error_; }

  bool Write(const std::uint8_t* bytes, std::size_t count) override {
    if (std::fwrite(bytes, 1, count, file_) == count) return true;
    error_ = errno != 0 ? errno : EIO;
    return false;
  }

  // Flushes and closes the file. Returns false, with error() set, when a write
  // failed now or earlier.
  bool Close() {
    errno = 0;
    const bool flushed = std::fflush(file_) == 0 && !std::ferror(file_);
    if (!flushed && error_ == 0) error_ = errno != 0 ? errno : EIO;
    const bool closed = std::fclose(file_) == 0;
    if (!closed && error_ == 0) error_ = errno != 0 ? errno : EIO;
    file_ = nullptr;
    return error_ == 0;
  }

 private:
  std::FILE* file_ = nullptr;
  int error_ = 0;
};

int Run(int argc, const char* const* argv) {
  const auto commandLine = ParseCommandLine(argc, argv);
  if (!commandLine) return PrintUsage(UsageText);
  const std::string& inputPath = commandLine->inputPath;

  // Emptying "!codes.zzz" to walk it would lose it. The second look catches an
  // input that did not exist until "!codes.zzz" was created.
  const std::string sameFile = "Is the output file " + std::string(CodeFileName);
  if (IsCodeFile(inputPath)) return Fail(Program, inputPath, sameFile);

  StdioCodeFile codeFile;
  if (!codeFile.Open()) return Fail(Program, CodeFileName, std::strerror(codeFile.error()));
  if (IsCodeFile(inputPath)) return Fail(Program, inputPath, sameFile);

  const auto loaded = LoadFile(inputPath);
  if (!loaded.ok()) return Fail(Program, inputPath, platform::ErrorText(loaded.error));
  const FileBuffer& buffer = loaded.value;

  const bool walked = Walk(buffer.data(), buffer.size(), commandLine->defaultWidth, codeFile);
  if (!codeFile.Close() || !walked) {
    return Fail(Program, CodeFileName, std::strerror(codeFile.error() != 0 ? codeFile.error() : EIO));
  }
  return 0;
}

}  // namespace
}  // namespace opwalk::app

int main(int argc, char** argv) { return opwalk::app::Run(argc, argv); }
