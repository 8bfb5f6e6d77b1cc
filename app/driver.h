// What Opwalk and Oplist share: the command line [-16|-32] FileName, and the
// two ways a run ends early.
#ifndef OPWALK_APP_DRIVER_H
#define OPWALK_APP_DRIVER_H

#include <optional>
#include <string>

namespace opwalk::app {

struct CommandLine {
  int defaultWidth;  // 4 in the 32-bit mode, 2 in the 16-bit mode
  std::string inputPath;
};

// Reads the arguments after the program name: a file name, or an option and a
// file name. The option's first character is skipped and the rest read as a
// decimal number of bits, 16 or 32. Returns nothing when the usage text is due:
// a wrong argument count, or any other option.
std::optional<CommandLine> ParseCommandLine(int argc, const char* const* argv);

// Prints the usage text on standard output, with no line end. Returns the exit
// status for it, -1.
int PrintUsage(const char* usage);

// Prints "<program>: <what>: <reason>" on standard error. Returns the exit
// status for a failure, 1.
int Fail(const char* program, const std::string& what, const std::string& reason);

}  // namespace opwalk::app

#endif  // OPWALK_APP_DRIVER_H
