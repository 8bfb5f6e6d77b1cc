// The C interface of opwalk/opwalk.h: each function forwards to its C++
// counterpart in opwalk/walker.h and converts nothing but the types.
#include "opwalk/opwalk.h"

#include <cstddef>

#include "opwalk/version.h"
#include "opwalk/walker.h"

// The walker reads up to this many bytes past a buffer's end, so a caller that sizes its buffer by
// the C constant must reserve exactly what the C++ side will read; the build stops if the two ever
// differ.
static_assert(OPWALK_SLACK_BYTES == opwalk::SlackBytes, "the C header's slack is the walker's");
// Equal values let ModeOf turn a C mode into a Mode with a plain cast, and let IsMode treat every
// int from OPWALK_MODE_OWN16 to OPWALK_MODE_EXACT64 as a mode.
static_assert(OPWALK_MODE_OWN16 == int(opwalk::Mode::Own16) &&
                  OPWALK_MODE_OWN32 == int(opwalk::Mode::Own32) &&
                  OPWALK_MODE_EXACT16 == int(opwalk::Mode::Exact16) &&
                  OPWALK_MODE_EXACT32 == int(opwalk::Mode::Exact32) &&
                  OPWALK_MODE_EXACT64 == int(opwalk::Mode::Exact64),
              "the C header's modes are the walker's");
// opwalk_decode_length and opwalk_parts_mode return the status as a cast int, which the caller
// compares with these C constants, so each pair must match.
static_assert(OPWALK_COMPLETE == int(opwalk::DecodeStatus::Complete) &&
                  OPWALK_NEEDS_MORE_BYTES == int(opwalk::DecodeStatus::NeedsMoreBytes) &&
                  OPWALK_INVALID == int(opwalk::DecodeStatus::Invalid),
              "the C header's statuses are the walker's");
// opwalk_parts_mode stores the encoding prefix as a cast int, so the C names must carry the
// walker's values.
static_assert(OPWALK_ENCODING_NONE == int(opwalk::EncodingPrefix::None) &&
                  OPWALK_ENCODING_REX == int(opwalk::EncodingPrefix::Rex) &&
                  OPWALK_ENCODING_VEX2 == int(opwalk::EncodingPrefix::Vex2) &&
                  OPWALK_ENCODING_VEX3 == int(opwalk::EncodingPrefix::Vex3) &&
                  OPWALK_ENCODING_EVEX == int(opwalk::EncodingPrefix::Evex) &&
                  OPWALK_ENCODING_XOP == int(opwalk::EncodingPrefix::Xop),
              "the C header's encoding prefixes are the walker's");
// opwalk_parts_mode stores the opcode map as a cast int, so all ten C names must carry the
// walker's values.
static_assert(OPWALK_MAP_ONE_BYTE == int(opwalk::OpcodeMap::OneByte) &&
                  OPWALK_MAP_0F == int(opwalk::OpcodeMap::Map0F) &&
                  OPWALK_MAP_0F38 == int(opwalk::OpcodeMap::Map0F38) &&
                  OPWALK_MAP_0F3A == int(opwalk::OpcodeMap::Map0F3A) &&
                  OPWALK_MAP_5 == int(opwalk::OpcodeMap::Map5) &&
                  OPWALK_MAP_6 == int(opwalk::OpcodeMap::Map6) &&
                  OPWALK_MAP_XOP8 == int(opwalk::OpcodeMap::Xop8) &&
                  OPWALK_MAP_XOP9 == int(opwalk::OpcodeMap::Xop9) &&
                  OPWALK_MAP_XOPA == int(opwalk::OpcodeMap::XopA) &&
                  OPWALK_MAP_0F0F == int(opwalk::OpcodeMap::Map0F0F),
              "the C header's opcode maps are the walker's");

namespace {

// Hands each span of the walk to the C callback.
class CallbackCodeFile final : public opwalk::CodeFile {
 public:
  // The context pointer is never read here, only handed back to the callback on each call.
  CallbackCodeFile(opwalk_write_fn write, void* context) : write_(write), context_(context) {}
  // A nonzero return from the callback means the span was taken; 0 becomes false, which the walker
  // receives as a failed write.
  bool Write(const std::uint8_t* bytes, std::size_t count) override {
    return write_(bytes, count, context_) != 0;
  }

 private:
  opwalk_write_fn write_;
  void* context_;
};

// A pure range check: 2 passes if it lies between OPWALK_MODE_OWN16 and OPWALK_MODE_EXACT64, and
// anything below or above fails.
bool IsMode(int mode) { return mode >= OPWALK_MODE_OWN16 && mode <= OPWALK_MODE_EXACT64; }

// The Mode of a C mode; a value that is no mode for any other int, which
// every function refuses.
opwalk::Mode ModeOf(int mode) { return IsMode(mode) ? static_cast<opwalk::Mode>(mode) : opwalk::Mode{}; }

// Hands each block of starts to the C callback.
class CallbackStartList final : public opwalk::StartList {
 public:
  // As with CallbackCodeFile, the context only travels back to the callback.
  CallbackStartList(opwalk_starts_fn take, void* context) : take_(take), context_(context) {}
  // Nonzero from the callback means the block was taken, and 0 becomes false for
  // InstructionStarts.
  bool Take(const std::uint64_t* starts, std::size_t count) override {
    return take_(starts, count, context_) != 0;
  }

 private:
  opwalk_starts_fn take_;
  void* context_;
};

}  // namespace

extern "C" {

// The NULL rules of opwalk.h: a pointer may be NULL where its count is 0; a
// NULL where bytes or a result are needed gets the function's failure value.

size_t opwalk_instruction_length(const uint8_t* code, size_t available, int default_width) {
  // A null code gives the failure value 0 even when available is 0, before the walker is called.
  if (code == nullptr) return 0;
  return opwalk::InstructionLength(code, available, default_width);
}

// The width is checked here, before out is touched, so a width other than 4 or 2 (such as 8)
// returns 0 and leaves out as it was.
size_t opwalk_parts(const uint8_t* code, size_t available, int default_width, struct opwalk_parts* out) {
  if (default_width != 4 && default_width != 2) return 0;
  // A null code passes only with available 0, which gives PartsOf an empty input.
  if (out == nullptr || (code == nullptr && available != 0)) return 0;
  const opwalk::InstructionParts parts =
      opwalk::PartsOf(code, available, default_width);  // reads nothing of 0 bytes
  *out = {parts.length,      parts.prefixCount, parts.operandWidth,    parts.addressWidth,
          parts.opcode,      parts.flags,       parts.modrmOffset,     parts.sibOffset,
          parts.fieldOffset, parts.fieldSize,   parts.immediateOffset, parts.immediateSize};
  // Once the checks pass, out is always written, so after a return of 0 it still holds PartsOf's
  // answer for the failed decode.
  return parts.length;
}

// With a nonzero count, both the code and the lengths are needed; with a count of 0, either may be
// null.
int opwalk_lengths_at_every_offset(const uint8_t* code, size_t count, int default_width, uint8_t* lengths) {
  if (count != 0 && (code == nullptr || lengths == nullptr)) return 0;
  // An empty input needs no walk, so only the width decides the result: 2 or 4 gives 1, and 8
  // gives 0.
  if (count == 0) return default_width == 4 || default_width == 2 ? 1 : 0;
  return opwalk::LengthsAtEveryOffset(code, count, default_width, lengths) ? 1 : 0;
}

int opwalk_instruction_starts(const uint8_t* code, size_t count, int default_width, opwalk_starts_fn take,
                              void* context) {
  // The width is not checked here; InstructionStarts gets it as given.
  if (take == nullptr || (code == nullptr && count != 0)) return 0;
  CallbackStartList list(take, context);
  return opwalk::InstructionStarts(code, count, default_width, list) ? 1 : 0;
}

size_t opwalk_instruction_starts_into(const uint8_t* code, size_t count, int default_width, size_t from,
                                      uint64_t* starts, size_t capacity) {
  // Here a null code returns 0 even with count 0, and the from and capacity values go to
  // InstructionStartsInto unchecked.
  if (starts == nullptr || code == nullptr) return 0;
  return opwalk::InstructionStartsInto(code, count, default_width, from, starts, capacity);
}

int opwalk_walk(const uint8_t* buffer, size_t length, int default_width, opwalk_write_fn write,
                void* context) {
  // The callback is required even for an empty file.
  if (write == nullptr) return 0;
  if (buffer == nullptr) {
    // An empty file, whose slack is not there to read: nothing to walk.
    return length == 0 && (default_width == 4 || default_width == 2) ? 1 : 0;
  }
  // The adapter lives only for this call, so the walker must not keep it after Walk returns.
  CallbackCodeFile codeFile(write, context);
  return opwalk::Walk(buffer, length, default_width, codeFile) ? 1 : 0;
}

size_t opwalk_instruction_length_mode(const uint8_t* code, size_t available, int mode) {
  if (code == nullptr) return 0;
  // An out-of-range mode reaches InstructionLength as the value ModeOf gives, which every function
  // refuses.
  return opwalk::InstructionLength(code, available, ModeOf(mode));
}

struct opwalk_measured opwalk_decode_length(const uint8_t* code, size_t available, int mode) {
  // Only a null pointer that needs reading fails here; a null with available 0 goes to
  // DecodeLength, which decides by the mode.
  if (code == nullptr && available != 0) return {OPWALK_INVALID, 0};
  const opwalk::Measured measured = opwalk::DecodeLength(code, available, ModeOf(mode));
  return {static_cast<int>(measured.status), measured.length};
}

size_t opwalk_parts_mode(const uint8_t* code, size_t available, int mode, struct opwalk_decoded_parts* out) {
  // The mode is checked before out, so a bad mode returns 0 without touching out even when out is
  // null.
  if (!IsMode(mode)) return 0;
  if (out == nullptr || (code == nullptr && available != 0)) return 0;
  const opwalk::DecodedParts parts = opwalk::PartsOf(code, available, ModeOf(mode));
  out->parts = {parts.length,      parts.prefixCount, parts.operandWidth,    parts.addressWidth,
                parts.opcode,      parts.flags,       parts.modrmOffset,     parts.sibOffset,
                parts.fieldOffset, parts.fieldSize,   parts.immediateOffset, parts.immediateSize};
  // The status is written alongside the parts, so a caller can tell an invalid decode from one cut
  // short when the length is 0.
  out->status = static_cast<int>(parts.status);
  out->encoding = static_cast<int>(parts.encoding);
  out->encoding_offset = parts.encodingOffset;
  out->encoding_size = parts.encodingSize;
  out->map = static_cast<int>(parts.map);
  // The bool becomes 1 or 0 for C.
  out->relative = parts.relative ? 1 : 0;
  return parts.length;
}

int opwalk_lengths_at_every_offset_mode(const uint8_t* code, size_t count, int mode, uint8_t* lengths) {
  if (count != 0 && (code == nullptr || lengths == nullptr)) return 0;
  // With an empty input, only the mode decides the result, as the width does in
  // opwalk_lengths_at_every_offset.
  if (count == 0) return IsMode(mode) ? 1 : 0;
  return opwalk::LengthsAtEveryOffset(code, count, ModeOf(mode), lengths) ? 1 : 0;
}

int opwalk_instruction_starts_mode(const uint8_t* code, size_t count, int mode, opwalk_starts_fn take,
                                   void* context) {
  if (take == nullptr || (code == nullptr && count != 0)) return 0;
  CallbackStartList list(take, context);
  // The mode is not checked here; InstructionStarts refuses the value ModeOf gives for a bad one.
  return opwalk::InstructionStarts(code, count, ModeOf(mode), list) ? 1 : 0;
}

size_t opwalk_instruction_starts_into_mode(const uint8_t* code, size_t count, int mode, size_t from,
                                           uint64_t* starts, size_t capacity) {
  // As with the width form, a null code is refused even when count is 0.
  if (starts == nullptr || code == nullptr) return 0;
  return opwalk::InstructionStartsInto(code, count, ModeOf(mode), from, starts, capacity);
}

int opwalk_walk_mode(const uint8_t* buffer, size_t length, int mode, opwalk_write_fn write, void* context) {
  if (write == nullptr) return 0;
  // Only an empty length with a valid mode succeeds without a buffer.
  if (buffer == nullptr) {
    // An empty file, whose slack is not there to read: nothing to walk.
    return length == 0 && IsMode(mode) ? 1 : 0;
  }
  CallbackCodeFile codeFile(write, context);
  return opwalk::Walk(buffer, length, ModeOf(mode), codeFile) ? 1 : 0;
}

// A bad mode is not refused here; the answer is whatever MaxSlackTakenIn gives for the value
// ModeOf returns.
size_t opwalk_max_slack_taken(int mode) { return opwalk::MaxSlackTakenIn(ModeOf(mode)); }

// The string is a compile-time constant, so the caller must not free it.
const char* opwalk_version(void) { return OPWALK_VERSION; }

}  // extern "C"

// ---- The parts at every offset ----------------------------------------------

static_assert(
    sizeof(opwalk_offset_parts) == sizeof(opwalk::OffsetParts) &&
        offsetof(opwalk_offset_parts, length) == offsetof(opwalk::OffsetParts, length) &&
        offsetof(opwalk_offset_parts, prefix_count) == offsetof(opwalk::OffsetParts, prefixCount) &&
        offsetof(opwalk_offset_parts, encoding) == offsetof(opwalk::OffsetParts, encoding) &&
        offsetof(opwalk_offset_parts, map) == offsetof(opwalk::OffsetParts, map) &&
        offsetof(opwalk_offset_parts, opcode) == offsetof(opwalk::OffsetParts, opcode) &&
        offsetof(opwalk_offset_parts, modrm_offset) == offsetof(opwalk::OffsetParts, modrmOffset) &&
        offsetof(opwalk_offset_parts, sib_offset) == offsetof(opwalk::OffsetParts, sibOffset) &&
        offsetof(opwalk_offset_parts, field_offset) == offsetof(opwalk::OffsetParts, fieldOffset) &&
        offsetof(opwalk_offset_parts, field_size) == offsetof(opwalk::OffsetParts, fieldSize) &&
        offsetof(opwalk_offset_parts, immediate_offset) == offsetof(opwalk::OffsetParts, immediateOffset) &&
        offsetof(opwalk_offset_parts, immediate_size) == offsetof(opwalk::OffsetParts, immediateSize) &&
        offsetof(opwalk_offset_parts, operand_width) == offsetof(opwalk::OffsetParts, operandWidth) &&
        offsetof(opwalk_offset_parts, address_width) == offsetof(opwalk::OffsetParts, addressWidth) &&
        offsetof(opwalk_offset_parts, flags) == offsetof(opwalk::OffsetParts, flags) &&
        offsetof(opwalk_offset_parts, table_flags) == offsetof(opwalk::OffsetParts, tableFlags),
    "the C header's record is the walker's, byte for byte");
// The walker writes these flag bits straight into the caller's records, so the C masks must hold
// the same bits.
static_assert(OPWALK_OFFSET_INVALID == opwalk::OffsetInvalid && OPWALK_OFFSET_CUT == opwalk::OffsetCut &&
                  OPWALK_OFFSET_RELATIVE == opwalk::OffsetRelative &&
                  OPWALK_OFFSET_LONG == opwalk::OffsetLong,
              "the C header's record flags are the walker's");

extern "C" {

int opwalk_parts_at_every_offset(const uint8_t* code, size_t count, int mode,
                                 struct opwalk_offset_parts* records) {
  // The mode is checked first, so an empty input with a bad mode still fails; only a valid mode
  // lets a count of 0 succeed with null pointers.
  if (!IsMode(mode)) return 0;
  if (count == 0) return 1;
  if (code == nullptr || records == nullptr) return 0;
  // The same layout, asserted above.
  return opwalk::PartsAtEveryOffset(code, count, ModeOf(mode),
                                    reinterpret_cast<opwalk::OffsetParts*>(records))
             ? 1
             : 0;
}

}  // extern "C"
