// The command line of Opwalk and Oplist, [--exact] [-16|-32|-64] FileName or
// --help or --version, with Oplist's --parts in front, and the answers to those
// that ask for no walk.
#ifndef OPWALK_APP_COMMAND_LINE_H
#define OPWALK_APP_COMMAND_LINE_H

#include <string>
#include <vector>

#include "opwalk/walker.h"

namespace opwalk::app {

// What a program says of itself.
struct Program {
  const char* name;         // "Opwalk"
  const char* usage;        // "Usage: Opwalk [-16|-32] ExeFileName"
  const char* about;        // the lines --help prints after the usage line
  bool takesParts = false;  // takes --parts (Oplist)
};

struct CommandLine {
  enum class Action { Walk, Usage, Help, Version };
  Action action = Action::Usage;
  int defaultWidth = 4;  // 4 in the 32-bit mode, 2 in the 16-bit mode, 8 in the 64-bit mode
  bool parts = false;    // --parts: list each instruction by part
  bool exact = false;    // the processor's exact tables: --exact, or the 64-bit mode
  std::string inputPath;
};

// The walk that a command line asks for: the walk's own tables in 16 or 32
// bits, or the exact tables in 16, 32 or 64 bits.
Mode WalkMode(const CommandLine& commandLine);

// Reads the arguments after the program name: a file name, or an option and a
// file name. The option's first character is skipped and the rest read as a
// decimal number of bits, 16, 32 or 64 (64 always with the exact tables); any
// other option, or a wrong argument count, asks for the usage text. "--help"
// or "--version" as the only argument asks for that ("./--help" names a file).
// A program that takes --parts takes it as the first argument, before the
// rest, and with it asks for a walk: with --parts, anything else asks for the
// usage ("--parts --help" included). "--exact" in front of the rest (after
// --parts) picks the exact tables, and with it too the rest must ask for a
// walk ("--exact f" walks f in the 32-bit mode). It is an option only with
// arguments after it: "--exact" as the last argument names a file, as it did
// before there was the option ("Opwalk --exact", "Oplist --parts --exact").
CommandLine ParseCommandLine(const Program& program, const std::vector<std::string>& args);

// Answers a command line that asks for no walk, on standard output: the usage
// text with no line end (status -1), or the help or the version, each ending
// in a line end (status 0). When standard output cannot take it, reports that
// as a failure (status 1). Returns the exit status.
int Answer(const Program& program, CommandLine::Action action);

}  // namespace opwalk::app

#endif  // OPWALK_APP_COMMAND_LINE_H
