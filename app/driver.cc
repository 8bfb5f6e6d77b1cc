#include "driver.h"

#include <cstdio>
#include <cstdlib>

namespace opwalk::app {

std::optional<CommandLine> ParseCommandLine(int argc, const char* const* argv) {
  if (argc == 2) return CommandLine{32 >> 3, argv[1]};
  if (argc != 3) return std::nullopt;

  // The first character (normally '-', but '/' or any other will do) is not
  // looked at. strtol skips leading white space, takes one sign and stops at
  // the first non-digit; no digits read as 0. Only 16 and 32 are modes, so an
  // out-of-range number (clamped by strtol) is rejected with the rest.
  const char* const option = argv[1];
  if (option[0] == '\0') return std::nullopt;
  const long bits = std::strtol(option + 1, nullptr, 10);
  if (bits != 16 && bits != 32) return std::nullopt;
  return CommandLine{static_cast<int>(bits >> 3), argv[2]};
}

int PrintUsage(const char* usage) {
  std::fputs(usage, stdout);
  return -1;
}

int Fail(const char* program, const std::string& what, const std::string& reason) {
  std::fprintf(stderr, "%s: %s: %s\n", program, what.c_str(), reason.c_str());
  return 1;
}

}  // namespace opwalk::app
