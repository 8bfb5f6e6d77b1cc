// Oplist [--parts] [--exact] [-16|-32|-64] FileName: walks the file as Opwalk
// does (-64 and --exact with the processor's exact tables) and lists
// one line per instruction on standard output: its offset in at least 8
// uppercase hex digits, a colon, then each of its bytes as a space and two hex
// digits; with --parts, its bytes grouped by part, each part named
// (listing.h). Bytes that the last instruction took from behind the
// file's end are shown as the zero bytes they are. "!codes.zzz" is neither
// created nor touched.
//
// Exit status: 0 after a listing, 1 after a failure (one line on standard
// error), -1 after the usage text; 0 after --help and --version.
#include <string>

#include "command_line.h"
#include "failure.h"
#include "file_buffer.h"
#include "listing.h"
#include "output_file.h"
#include "platform.h"

namespace opwalk::app {
namespace {

constexpr Program Oplist = {
    "Oplist",
    "Usage: Oplist [--parts] [-16|-32] FileName",
    "Walks FileName as IA-32 machine code exactly as Opwalk does, in the 32-bit mode\n"
    "(-32, the default) or the 16-bit mode (-16), and lists one instruction a line\n"
    "on standard output: the offset of its first byte in hex, a colon, its bytes.\n"
    "With --parts, each line shows the bytes by part, each part named: prefix,\n"
    "opcode, modrm, sib, field (displacement, branch target, memory offset, far\n"
    "pointer, or the two bytes of C2, CA and C8) and immediate; in the 32-bit mode\n"
    "66 C7 44 24 08 34 12 lists as\n"
    "  00000000: prefix 66  opcode C7  modrm 44  sib 24  field 08  immediate 34 12\n"
    "-64 lists x86-64 code by the processor's exact lengths, and --exact, first or\n"
    "after --parts, 16- or 32-bit code (Oplist --parts --exact -16 FileName). With\n"
    "them --parts also names rex, vex, evex and xop, and a byte that begins no valid\n"
    "instruction is a line of its own: 00000000: invalid 06 (06 in 64-bit code).\n"
    "\"!codes.zzz\" is neither created nor touched.\n"
    "Exit status: 0 after a listing, 1 after a failure, 255 after the usage text.\n",
    /*takesParts=*/true,
};

// Lists the file at `inputPath` on standard output, by part with `parts`.
// Returns the exit status.
int List(const std::string& inputPath, Mode mode, bool parts) {
  const auto loaded = LoadFile(inputPath);
  if (!loaded.ok()) return Fail(Oplist.name, inputPath, loaded.error);
  const FileBuffer& buffer = loaded.value;

  OutputFile output(platform::StandardOutput(), OutputFile::OnFailure::Keep);
  ListInstructions(buffer.data(), buffer.size(), mode, parts, output);
  if (const platform::Error error = output.Close()) return Fail(Oplist.name, "standard output", error);
  return 0;
}

int Run(const std::vector<std::string>& args) {
  const CommandLine commandLine = ParseCommandLine(Oplist, args);
  if (commandLine.action != CommandLine::Action::Walk) return Answer(Oplist, commandLine.action);
  return List(commandLine.inputPath, WalkMode(commandLine), commandLine.parts);
}

}  // namespace
}  // namespace opwalk::app

int main(int argc, char** argv) {
  namespace app = opwalk::app;
  if (const app::platform::Error error = app::platform::SetUpProcess()) {
    return app::Fail(app::Oplist.name, "standard streams", error);
  }
  return app::Run(app::platform::Arguments(argc, argv));
}
