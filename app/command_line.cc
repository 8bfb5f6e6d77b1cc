#include "command_line.h"

#include <cstdint>
#include <cstdlib>

#include "failure.h"
#include "opwalk/version.h"
#include "output_file.h"
#include "platform.h"

namespace opwalk::app {

namespace {

// [-16|-32|-64] FileName, --help or --version.
CommandLine ParseModeAndName(const std::string* args, std::size_t count) {
  CommandLine commandLine;
  if (count == 1) {
    if (args[0] == "--help") {
      commandLine.action = CommandLine::Action::Help;
    } else if (args[0] == "--version") {
      commandLine.action = CommandLine::Action::Version;
    } else {
      commandLine.action = CommandLine::Action::Walk;
      commandLine.inputPath = args[0];
    }
    return commandLine;
  }
  if (count != 2) return commandLine;

  // The first character (normally '-', but '/' or any other will do) is not
  // looked at. strtol skips leading white space, takes one sign and stops at
  // the first non-digit; no digits read as 0. Only 16, 32 and 64 are modes, so
  // an out-of-range number (clamped by strtol) is rejected with the rest. Only
  // the exact tables know 64-bit code.
  const std::string& option = args[0];
  if (option.empty()) return commandLine;
  const long bits = std::strtol(option.c_str() + 1, nullptr, 10);
  if (bits != 16 && bits != 32 && bits != 64) return commandLine;
  commandLine.action = CommandLine::Action::Walk;
  commandLine.defaultWidth = static_cast<int>(bits >> 3);
  commandLine.exact = bits == 64;
  commandLine.inputPath = args[1];
  return commandLine;
}

}  // namespace

Mode WalkMode(const CommandLine& commandLine) {
  if (commandLine.defaultWidth == 8) return Mode::Exact64;
  if (commandLine.defaultWidth == 2) return commandLine.exact ? Mode::Exact16 : Mode::Own16;
  return commandLine.exact ? Mode::Exact32 : Mode::Own32;
}

CommandLine ParseCommandLine(const Program& program, const std::vector<std::string>& args) {
  const bool parts = program.takesParts && !args.empty() && args.front() == "--parts";
  std::size_t skipped = parts ? 1 : 0;
  // With nothing after it, "--exact" is a file's name.
  const bool exact = args.size() > skipped + 1 && args[skipped] == "--exact";
  if (exact) ++skipped;
  CommandLine commandLine = ParseModeAndName(args.data() + skipped, args.size() - skipped);
  commandLine.parts = parts;
  commandLine.exact = commandLine.exact || exact;
  if ((parts || exact) && commandLine.action != CommandLine::Action::Walk) {
    commandLine.action = CommandLine::Action::Usage;
  }
  return commandLine;
}

int Answer(const Program& program, CommandLine::Action action) {
  std::string text;
  int status = 0;
  switch (action) {
    case CommandLine::Action::Help:
      text = std::string(program.usage) + "\n" + program.about;
      break;
    case CommandLine::Action::Version:
      text = std::string(program.name) + " " + OPWALK_VERSION + "\n";
      break;
    default:
      text = program.usage;
      status = -1;
  }
  OutputFile out(platform::StandardOutput(), OutputFile::OnFailure::Keep);
  out.Write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (const platform::Error error = out.Close()) return Fail(program.name, "standard output", error);
  return status;
}

}  // namespace opwalk::app
