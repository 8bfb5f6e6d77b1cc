#include "driver.h"

#include <cstdio>
#include <cstdlib>

namespace opwalk::app {

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine commandLine;
  if (args.size() == 1) {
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
  if (args.size() != 2) return commandLine;

  // The first character (normally '-', but '/' or any other will do) is not
  // looked at. strtol skips leading white space, takes one sign and stops at
  // the first non-digit; no digits read as 0. Only 16 and 32 are modes, so an
  // out-of-range number (clamped by strtol) is rejected with the rest.
  const std::string& option = args[0];
  if (option.empty()) return commandLine;
  const long bits = std::strtol(option.c_str() + 1, nullptr, 10);
  if (bits != 16 && bits != 32) return commandLine;
  commandLine.action = CommandLine::Action::Walk;
  commandLine.defaultWidth = static_cast<int>(bits >> 3);
  commandLine.inputPath = args[1];
  return commandLine;
}

int Answer(const Program& program, CommandLine::Action action) {
  std::string text;
  switch (action) {
    case CommandLine::Action::Help:
      text = std::string(program.usage) + "\n" + program.about;
      break;
    case CommandLine::Action::Version:
      text = std::string(program.name) + " " + OPWALK_VERSION + "\n";
      break;
    default:
      std::fputs(program.usage, stdout);
      return -1;
  }
  OutputFile out(platform::StandardOutput());
  out.Write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (const platform::Error error = out.Close()) return Fail(program, "standard output", error);
  return 0;
}

std::string QuoteName(const std::string& name) {
  const auto isControl = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; };
  bool plain = true;
  for (const char c : name) plain = plain && !isControl(c);
  if (plain) return name;

  // Printable stretches go inside '...', a quote as \', and each control
  // character as $'\n' or $'\ooo'.
  std::string quoted = "'";
  bool open = true;
  const auto close = [&] {
    if (open) quoted += '\'';
    open = false;
  };
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (isControl(c)) {
      close();
      static constexpr char Named[] = "abtnvfr";  // \a is 7, \r is 13
      if (byte >= 7 && byte <= 13) {
        quoted += std::string("$'\\") + Named[byte - 7] + "'";
      } else {
        const char octal[] = {'$', '\'', '\\', static_cast<char>('0' + (byte >> 6)),
                              static_cast<char>('0' + ((byte >> 3) & 7)), static_cast<char>('0' + (byte & 7)),
                              '\''};
        quoted.append(octal, sizeof octal);
      }
    } else if (c == '\'') {
      close();
      quoted += "\\'";
    } else {
      if (!open) quoted += '\'';
      open = true;
      quoted += c;
    }
  }
  close();
  return quoted;
}

int Fail(const Program& program, const std::string& what, const std::string& reason) {
  std::fprintf(stderr, "%s: %s: %s\n", program.name, QuoteName(what).c_str(), reason.c_str());
  return 1;
}

int Fail(const Program& program, const std::string& what, platform::Error error) {
  return Fail(program, what, platform::ErrorText(error));
}

bool OutputFile::Write(const std::uint8_t* bytes, std::size_t count) {
  if (!error_) Keep(platform::Write(file_, bytes, count));
  return !error_;
}

platform::Error OutputFile::Close(bool complete) {
  Keep(file_.Close());
  if (!complete) Keep(platform::Error::InputOutput());
  return error_;
}

}  // namespace opwalk::app
