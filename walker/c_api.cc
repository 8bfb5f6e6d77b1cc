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
  bool Write(const std::uint8_t* bytes, std::size_t count) override {
    return write_(bytes, count, context_) != 0;
  }

 private:
  opwalk_write_fn write_;
  void* context_;
};

}  // namespace

extern "C" {

// The NULL rules of opwalk.h: a pointer may be NULL where its count is 0; a
// NULL where bytes or a result are needed gets the function's failure value.

size_t opwalk_instruction_length(const uint8_t* code, size_t available, int default_width) {
  if (code == nullptr) return 0;
  return opwalk::InstructionLength(code, available, default_width);
}

size_t opwalk_parts(const uint8_t* code, size_t available, int default_width, struct opwalk_parts* out) {
  if (default_width != 4 && default_width != 2) return 0;
  if (out == nullptr || (code == nullptr && available != 0)) return 0;
  const opwalk::InstructionParts parts =
      opwalk::PartsOf(code, available, default_width);  // reads nothing of 0 bytes
  *out = {parts.length,      parts.prefixCount, parts.operandWidth,    parts.addressWidth,
          parts.opcode,      parts.flags,       parts.modrmOffset,     parts.sibOffset,
          parts.fieldOffset, parts.fieldSize,   parts.immediateOffset, parts.immediateSize};
  return parts.length;
}

int opwalk_lengths_at_every_offset(const uint8_t* code, size_t count, int default_width, uint8_t* lengths) {
  if (count != 0 && (code == nullptr || lengths == nullptr)) return 0;
  if (count == 0) return default_width == 4 || default_width == 2 ? 1 : 0;
  return opwalk::LengthsAtEveryOffset(code, count, default_width, lengths) ? 1 : 0;
}

int opwalk_walk(const uint8_t* buffer, size_t length, int default_width, opwalk_write_fn write,
                void* context) {
  if (write == nullptr) return 0;
  if (buffer == nullptr) {
    // An empty file, whose slack is not there to read: nothing to walk.
    return length == 0 && (default_width == 4 || default_width == 2) ? 1 : 0;
  }
  CallbackCodeFile codeFile(write, context);
  return opwalk::Walk(buffer, length, default_width, codeFile) ? 1 : 0;
}

const char* opwalk_version(void) { return OPWALK_VERSION; }

}  // extern "C"
