// What Opwalk and Oplist share: the command line [-16|-32] FileName (or --help,
// --version), the output written through the platform, and failures.
#ifndef OPWALK_APP_DRIVER_H
#define OPWALK_APP_DRIVER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "opwalk/walker.h"
#include "platform.h"

namespace opwalk::app {

// What a program says of itself.
struct Program {
  const char* name;   // "Opwalk"
  const char* usage;  // "Usage: Opwalk [-16|-32] ExeFileName"
  const char* about;  // the lines --help prints after the usage line
};

struct CommandLine {
  enum class Action { Walk, Usage, Help, Version };
  Action action = Action::Usage;
  int defaultWidth = 4;  // 4 in the 32-bit mode, 2 in the 16-bit mode
  std::string inputPath;
};

// Reads the arguments after the program name: a file name, or an option and a
// file name. The option's first character is skipped and the rest read as a
// decimal number of bits, 16 or 32; any other option, or a wrong argument
// count, asks for the usage text. "--help" or "--version" as the only argument
// asks for that ("./--help" names a file).
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// Answers a command line that asks for no walk: prints the usage text on
// standard output with no line end (status -1), or the help or the version,
// each ending in a line end (status 0). Returns the exit status.
int Answer(const Program& program, CommandLine::Action action);

// `name` as a failure line shows it: unchanged, unless it holds a control
// character (a line end, a tab), when it is quoted the way a shell reads it
// back: 'bad'$'\n''name'.
std::string QuoteName(const std::string& name);

// Prints "<program>: <what>: <reason>" on standard error, with `what` quoted by
// QuoteName. Returns the exit status for a failure, 1.
int Fail(const Program& program, const std::string& what, const std::string& reason);
int Fail(const Program& program, const std::string& what, platform::Error error);

// An output file that keeps its first failure, as sbase's fshut does: once a
// write has failed no other is tried, and Close reports that failure before
// the close's own. It is the CodeFile the walk writes to.
class OutputFile final : public CodeFile {
 public:
  explicit OutputFile(platform::File file) : file_(std::move(file)) {}

  bool Write(const std::uint8_t* bytes, std::size_t count) override;

  // Closes the file. Returns the first failure of a write or of the close;
  // when there was none but the writer says it did not finish (`complete`
  // false), an input/output error.
  platform::Error Close(bool complete = true);

 private:
  void Keep(platform::Error error) {
    if (!error_) error_ = error;
  }

  platform::File file_;
  platform::Error error_;
};

}  // namespace opwalk::app

#endif  // OPWALK_APP_DRIVER_H
