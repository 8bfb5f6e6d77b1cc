// The command line of both programs, read in process: one row per command
// line, with what it asks for. The launches in opwalk_cli_test.cc and
// oplist_cli_test.cc test what each kind of answer does.
#include "command_line.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace opwalk::app {
namespace {

// Only what the grammar reads of each program.
constexpr Program Opwalk = {"Opwalk", "", ""};
constexpr Program Oplist = {"Oplist", "", "", /*takesParts=*/true};

using Action = CommandLine::Action;

struct Case {
  const Program* program;
  std::vector<std::string> args;
  Action action;
  int defaultWidth = 4;  // with a walk
  bool parts = false;
  std::string inputPath = "";
  bool exact = false;
};

// With a walk, the mode, --parts and the file's name; otherwise the action.
std::string Describe(const CommandLine& commandLine) {
  switch (commandLine.action) {
    case Action::Walk:
      return std::string(commandLine.exact ? "exact " : "") +
             (commandLine.defaultWidth == 2   ? "16-bit"
              : commandLine.defaultWidth == 8 ? "64-bit"
                                              : "32-bit") +
             (commandLine.parts ? " parts" : "") + " walk of '" + commandLine.inputPath + "'";
    case Action::Help:
      return "help";
    case Action::Version:
      return "version";
    default:
      return "usage";
  }
}

std::string Describe(const Case& c) {
  CommandLine expected;
  expected.action = c.action;
  expected.defaultWidth = c.defaultWidth;
  expected.parts = c.parts;
  expected.inputPath = c.inputPath;
  expected.exact = c.exact;
  return Describe(expected);
}

const Case Cases[] = {
    // A file name alone, or after the mode. The option's first character is
    // not looked at, and the rest is read as strtol reads it.
    {&Opwalk, {"f"}, Action::Walk, 4, false, "f"},
    {&Opwalk, {"-32", "f"}, Action::Walk, 4, false, "f"},
    {&Opwalk, {"-16", "f"}, Action::Walk, 2, false, "f"},
    {&Opwalk, {"/16", "f"}, Action::Walk, 2, false, "f"},
    {&Opwalk, {"x16", "f"}, Action::Walk, 2, false, "f"},
    {&Opwalk, {"-16abc", "f"}, Action::Walk, 2, false, "f"},
    {&Opwalk, {"- 16", "f"}, Action::Walk, 2, false, "f"},
    {&Opwalk, {"-+32", "f"}, Action::Walk, 4, false, "f"},

    // Any other option, or a wrong count of arguments, asks for the usage.
    {&Opwalk, {}, Action::Usage},
    {&Opwalk, {"-16", "f", "g"}, Action::Usage},
    {&Opwalk, {"-8", "f"}, Action::Usage},
    {&Opwalk, {"16", "f"}, Action::Usage},
    {&Opwalk, {"--16", "f"}, Action::Usage},
    {&Opwalk, {"", "f"}, Action::Usage},
    {&Opwalk, {"-", "f"}, Action::Usage},
    {&Opwalk, {"-0", "f"}, Action::Usage},
    {&Opwalk, {"-4294967312", "f"}, Action::Usage},  // 16 modulo 2 to the 32
    {&Opwalk, {"-99999999999999999999999", "f"}, Action::Usage},
    {&Opwalk, {"--help", "f"}, Action::Usage},
    {&Opwalk, {"--version", "f"}, Action::Usage},

    // --help and --version alone; a path that only looks like one is a file.
    {&Opwalk, {"--help"}, Action::Help},
    {&Opwalk, {"--version"}, Action::Version},
    {&Opwalk, {"./--help"}, Action::Walk, 4, false, "./--help"},
    {&Opwalk, {"-16", "--help"}, Action::Walk, 2, false, "--help"},

    // Opwalk takes no --parts: alone it is a file's name.
    {&Opwalk, {"--parts"}, Action::Walk, 4, false, "--parts"},
    {&Opwalk, {"--parts", "f"}, Action::Usage},

    // Oplist reads the same, with --parts in front.
    {&Oplist, {"f"}, Action::Walk, 4, false, "f"},
    {&Oplist, {"-16", "f"}, Action::Walk, 2, false, "f"},
    {&Oplist, {"--help"}, Action::Help},
    {&Oplist, {"--version"}, Action::Version},
    {&Oplist, {"./--version"}, Action::Walk, 4, false, "./--version"},
    {&Oplist, {"--parts", "f"}, Action::Walk, 4, true, "f"},
    {&Oplist, {"--parts", "-16", "f"}, Action::Walk, 2, true, "f"},
    {&Oplist, {"--parts", "--parts"}, Action::Walk, 4, true, "--parts"},
    {&Oplist, {"./--parts"}, Action::Walk, 4, false, "./--parts"},
    {&Oplist, {}, Action::Usage},
    {&Oplist, {"-16", "f", "g"}, Action::Usage},
    {&Oplist, {"-8", "f"}, Action::Usage},
    {&Oplist, {"16", "f"}, Action::Usage},
    {&Oplist, {"--help", "f"}, Action::Usage},
    {&Oplist, {"--version", "f"}, Action::Usage},
    {&Oplist, {"--parts"}, Action::Usage},
    {&Oplist, {"--parts", "--help"}, Action::Usage},
    {&Oplist, {"--parts", "--version"}, Action::Usage},
    {&Oplist, {"--parts", "-16", "f", "g"}, Action::Usage},
    {&Oplist, {"--parts", "-8", "f"}, Action::Usage},
    {&Oplist, {"-16", "--parts", "f"}, Action::Usage},  // --parts only in front
    {&Oplist, {"f", "--parts"}, Action::Usage},

    // 64 bits: the exact tables, read as the other modes are (64 >> 3 is 8).
    {&Opwalk, {"-64", "f"}, Action::Walk, 8, false, "f", true},
    {&Opwalk, {"/64", "f"}, Action::Walk, 8, false, "f", true},
    {&Opwalk, {"-064", "f"}, Action::Walk, 8, false, "f", true},
    {&Oplist, {"-64", "f"}, Action::Walk, 8, false, "f", true},
    {&Oplist, {"--parts", "-64", "f"}, Action::Walk, 8, true, "f", true},
    {&Opwalk, {"-6", "f"}, Action::Usage},
    {&Opwalk, {"-4294967360", "f"}, Action::Usage},  // 64 modulo 2 to the 32
    {&Opwalk, {"-64", "f", "g"}, Action::Usage},

    // --exact in front of the rest (after --parts) picks the exact tables; on
    // its own, it defaults to 32 bits, and 64 bits are exact anyway.
    {&Opwalk, {"--exact", "f"}, Action::Walk, 4, false, "f", true},
    {&Opwalk, {"--exact", "-32", "f"}, Action::Walk, 4, false, "f", true},
    {&Opwalk, {"--exact", "-16", "f"}, Action::Walk, 2, false, "f", true},
    {&Opwalk, {"--exact", "/16", "f"}, Action::Walk, 2, false, "f", true},
    {&Opwalk, {"--exact", "-64", "f"}, Action::Walk, 8, false, "f", true},
    {&Oplist, {"--exact", "-16", "f"}, Action::Walk, 2, false, "f", true},
    {&Oplist, {"--parts", "--exact", "f"}, Action::Walk, 4, true, "f", true},
    {&Oplist, {"--parts", "--exact", "-16", "f"}, Action::Walk, 2, true, "f", true},
    {&Oplist, {"--parts", "--exact", "-64", "f"}, Action::Walk, 8, true, "f", true},
    // After --exact the rest reads as without it: a single argument is the
    // file's name whatever it looks like, and no option else is taken.
    {&Opwalk, {"--exact", "-32"}, Action::Walk, 4, false, "-32", true},
    {&Opwalk, {"--exact", "--exact"}, Action::Walk, 4, false, "--exact", true},
    {&Opwalk, {"-16", "--exact"}, Action::Walk, 2, false, "--exact"},
    {&Opwalk, {"--exact", "--help"}, Action::Usage},
    {&Opwalk, {"--exact", "--version"}, Action::Usage},
    {&Opwalk, {"--exact", "-8", "f"}, Action::Usage},
    {&Opwalk, {"--exact", "-16", "f", "g"}, Action::Usage},
    {&Opwalk, {"--exact", "--exact", "f"}, Action::Usage},
    {&Opwalk, {"-16", "--exact", "f"}, Action::Usage},  // --exact only in front
    {&Opwalk, {"--parts", "--exact", "f"}, Action::Usage},
    {&Oplist, {"--exact", "--parts", "f"}, Action::Usage},  // --parts before --exact
    {&Oplist, {"--parts", "--exact", "--help"}, Action::Usage},
    {&Oplist, {"--parts", "--exact", "-16", "f", "g"}, Action::Usage},
    // "--exact" as the last argument is a file's name, as it always was.
    {&Opwalk, {"--exact"}, Action::Walk, 4, false, "--exact"},
    {&Oplist, {"--exact"}, Action::Walk, 4, false, "--exact"},
    {&Oplist, {"--parts", "--exact"}, Action::Walk, 4, true, "--exact"},
    {&Opwalk, {"./--exact"}, Action::Walk, 4, false, "./--exact"},
};

TEST(ParseCommandLineTest, ReadsEachCommandLine) {
  for (const Case& c : Cases) {
    std::string shown = c.program->name;
    for (const std::string& arg : c.args) shown += " '" + arg + "'";
    EXPECT_EQ(Describe(ParseCommandLine(*c.program, c.args)), Describe(c)) << shown;
  }
}

// The command line as it was read before -64 and --exact: [--parts] (Oplist
// only), then a file name, --help or --version alone, or -16 or -32 (any first
// character, the rest as strtol reads it) and a file name.
CommandLine ReadBeforeExact(const Program& program, const std::vector<std::string>& args) {
  CommandLine read;
  const bool parts = program.takesParts && !args.empty() && args[0] == "--parts";
  const std::vector<std::string> rest(args.begin() + (parts ? 1 : 0), args.end());
  if (rest.size() == 1) {
    read.action = rest[0] == "--help"      ? Action::Help
                  : rest[0] == "--version" ? Action::Version
                                           : Action::Walk;
    read.inputPath = rest[0];
  } else if (rest.size() == 2 && !rest[0].empty()) {
    const long bits = std::strtol(rest[0].c_str() + 1, nullptr, 10);
    if (bits == 16 || bits == 32) {
      read.action = Action::Walk;
      read.defaultWidth = bits == 16 ? 2 : 4;
      read.inputPath = rest[1];
    }
  }
  read.parts = parts;
  if (parts && read.action != Action::Walk) read.action = Action::Usage;
  return read;
}

// Every list of up to four words of a small vocabulary, on both programs: a
// command line that worked before reads as it did, and one that asked for the
// usage asks for it still, unless it now asks for the exact tables.
TEST(ParseCommandLineTest, EveryCommandLineThatWorkedBeforeReadsTheSame) {
  const std::string words[] = {"f",      "-16",     "-32",     "/16",       "-64", "/64",      "-8",
                               "--help", "--parts", "--exact", "./--exact", "",    "--version"};
  std::vector<std::string> args;
  int worked = 0, nowExact = 0;
  const std::function<void()> each = [&] {
    for (const Program* program : {&Opwalk, &Oplist}) {
      std::string shown = program->name;
      for (const std::string& arg : args) shown += " '" + arg + "'";
      const CommandLine before = ReadBeforeExact(*program, args);
      const CommandLine now = ParseCommandLine(*program, args);
      if (before.action != Action::Usage) {
        ++worked;
        EXPECT_EQ(Describe(now), Describe(before)) << shown;
        EXPECT_FALSE(now.exact) << shown;
      } else if (now.action != Action::Usage) {
        ++nowExact;
        EXPECT_TRUE(now.exact && now.action == Action::Walk) << shown << " reads as " << Describe(now);
      }
    }
    if (args.size() == 4) return;
    for (const std::string& word : words) {
      args.push_back(word);
      each();
      args.pop_back();
    }
  };
  each();
  EXPECT_GT(worked, 100);
  EXPECT_GT(nowExact, 200);
}

}  // namespace
}  // namespace opwalk::app
