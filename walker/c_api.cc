// The C interface of opwalk/opwalk.h: each function forwards to its C++
// counterpart in opwalk/walker.h and converts nothing but the types.
#include "opwalk/opwalk.h"

#include "opwalk/walker.h"

static_assert(OPWALK_SLACK_BYTES == opwalk::SlackBytes, "the C header's slack is the walker's");

namespace {

// Hands each span of the walk to the C callback.
class CallbackCodeFile final : public opwalk::CodeFile {
 public:
  CallbackCodeFile(opwalk_write_fn write, void* context) : write_(write), context_(context) {}
  bool Write(const std::uint8_t* bytes, std::size_t count) override { return write_(bytes, count, context_) != 0; }

 private:
  opwalk_write_fn write_;
  void* context_;
};

}  // namespace

extern "C" {

size_t opwalk_instruction_length(const uint8_t* code, size_t available, int default_width) {
  return opwalk::InstructionLength(code, available, default_width);
}

int opwalk_walk(const uint8_t* buffer, size_t length, int default_width, opwalk_write_fn write, void* context) {
  CallbackCodeFile codeFile(write, context);
  return opwalk::Walk(buffer, length, default_width, codeFile) ? 1 : 0;
}

const char* opwalk_version(void) { return OPWALK_VERSION; }

}  // extern "C"
