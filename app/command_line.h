// The command line: [-16|-32] FileName.
#ifndef OPWALK_APP_COMMAND_LINE_H
#define OPWALK_APP_COMMAND_LINE_H

#include <optional>
#include <string>

namespace opwalk::app {

struct CommandLine {
  int defaultWidth;       // 4 in the 32-bit mode, 2 in the 16-bit mode
  std::string inputPath;
};

// Reads the arguments after the program name: a file name, or an option and a
// file name. The option's first character is skipped and the rest read as a
// decimal number of bits, 16 or 32. Returns nothing when the usage text is due:
// a wrong argument count, or any other option.
std::optional<CommandLine> ParseCommandLine(int argc, const char* const* argv);

}  // namespace opwalk::app

#endif  // OPWALK_APP_COMMAND_LINE_H
