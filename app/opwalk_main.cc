// Opwalk [--exact] [-16|-32|-64] ExeFileName: walks the file as x86
// instructions and writes every byte walked to "!codes.zzz" in the current
// directory. -16 and -32 walk with the walk's own opcode tables; -64, and
// --exact in front of the rest, with the processor's exact tables.
//
// The output is opened first, without emptying it, and locked, so that one
// run at a time writes it; then the input is opened, and the two open files
// are compared, so that no name or link can make the run walk its own output.
// Only then is the output emptied, and the input read through the file
// already open. From there on, whatever fails leaves the output empty: the
// input is read whole before the first byte is written, and a write that fails
// has the output emptied again.
//
// Exit status: 0 after a walk, 1 after a failure (one line on standard error),
// -1 after the usage text; 0 after --help and --version.
#include <string>

#include "command_line.h"
#include "failure.h"
#include "file_buffer.h"
#include "opwalk/walker.h"
#include "output_file.h"
#include "platform.h"

namespace opwalk::app {
namespace {

constexpr Program Opwalk = {
    "Opwalk",
    "Usage: Opwalk [-16|-32] ExeFileName",
    "Walks ExeFileName as IA-32 machine code, from its first byte to its last, in\n"
    "the 32-bit mode (-32, the default) or the 16-bit mode (-16), and copies every\n"
    "byte walked to \"!codes.zzz\" in the current directory, creating or emptying it.\n"
    "-64 walks x86-64 code with the processor's exact lengths, and --exact in front\n"
    "of the rest walks 16- or 32-bit code with them (Opwalk --exact -16 ExeFileName;\n"
    "--exact ExeFileName is -32): prefixes, REX, VEX, EVEX and XOP, the 0F, 0F 38\n"
    "and 0F 3A maps. A byte that begins no valid instruction walks as one byte.\n"
    "One run at a time in a directory: a second run while one goes on fails.\n"
    "Exit status: 0 after a walk, 1 after a failure, 255 after the usage text.\n",
};
constexpr char CodeFileName[] = "!codes.zzz";

int Run(const std::vector<std::string>& args) {
  const CommandLine commandLine = ParseCommandLine(Opwalk, args);
  if (commandLine.action != CommandLine::Action::Walk) return Answer(Opwalk, commandLine.action);
  const std::string& inputPath = commandLine.inputPath;

  platform::LockedOutput output = platform::OpenLockedOutput(CodeFileName);
  if (output.inUse) return Fail(Opwalk.name, CodeFileName, "In use by another run");
  if (output.error) return Fail(Opwalk.name, CodeFileName, output.error);

  const auto input = platform::OpenForReading(inputPath);
  if (input.ok()) {
    const auto same = platform::IsSameFile(input.value, output.file);
    if (!same.ok()) return Fail(Opwalk.name, inputPath, same.error);
    // A "!codes.zzz" that this run created did not exist before it, and
    // neither did an input that is that file.
    if (same.value && output.created) return Fail(Opwalk.name, inputPath, platform::Error::NotFound());
    if (same.value) return Fail(Opwalk.name, inputPath, "Is the output file " + std::string(CodeFileName));
  }

  if (const platform::Error error = platform::Empty(output.file))
    return Fail(Opwalk.name, CodeFileName, error);
  if (!input.ok()) return Fail(Opwalk.name, inputPath, input.error);

  auto loaded = ReadToEnd(input.value);
  if (!loaded.ok()) return Fail(Opwalk.name, inputPath, loaded.error);
  const FileBuffer& buffer = loaded.value;

  OutputFile codeFile(std::move(output.file), OutputFile::OnFailure::Empty);
  const bool walked = Walk(buffer.data(), buffer.size(), WalkMode(commandLine), codeFile);
  if (const platform::Error error = codeFile.Close(walked)) return Fail(Opwalk.name, CodeFileName, error);
  return 0;
}

}  // namespace
}  // namespace opwalk::app

int main(int argc, char** argv) {
  namespace app = opwalk::app;
  if (const app::platform::Error error = app::platform::SetUpProcess()) {
    return app::Fail(app::Opwalk.name, "standard streams", error);
  }
  return app::Run(app::platform::Arguments(argc, argv));
}
