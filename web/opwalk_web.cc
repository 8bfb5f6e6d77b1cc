// The walker for the JavaScript module (opwalk.js): plain C functions over the
// WebAssembly module's memory, each a thin layer over opwalk/walker.h.
//
// JavaScript copies the caller's bytes into this memory a window at a time, so
// that a file of any size is walked in a few megabytes. A window is followed by
// SlackBytes zero bytes. Only the window that reaches the data's end completes
// an instruction from them, as the walk does; in an earlier window, an
// instruction whose reading reaches the window's end is left for the next
// window, which begins with it (and is made larger if it must be).
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "opwalk/opcode_tables.h"
#include "opwalk/walker.h"

static_assert(sizeof(std::size_t) == 4, "offsets in the module's memory are 32-bit");

namespace {

// The opcode of the instruction at `instruction` in the own tables, as an
// index: 00-FF, or 0x100 plus the byte after 0F. The prefixes before it are
// the bytes whose word in PrimaryOpcodeTable is zero.
unsigned OpcodeIndex(const std::uint8_t* instruction) {
  while (opwalk::PrimaryOpcodeTable[*instruction] == 0) ++instruction;
  return instruction[0] == 0x0F ? 0x100 + instruction[1] : instruction[0];
}

bool IsExact(opwalk::Mode mode) {
  return mode == opwalk::Mode::Exact16 || mode == opwalk::Mode::Exact32 || mode == opwalk::Mode::Exact64;
}

}  // namespace

extern "C" {

// Writes the parts of the instruction at `code` in mode `mode` (opwalk::Mode's
// value: 1 and 2 the own tables in 16 and 32 bits, 3, 4 and 5 the exact
// tables in 16, 32 and 64 bits) to out[0..17], in the order of
// opwalk::DecodedParts (length, prefixCount, operandWidth, addressWidth,
// opcode, flags, modrmOffset, sibOffset, fieldOffset, fieldSize,
// immediateOffset, immediateSize, then status, encoding, encodingOffset,
// encodingSize, map, relative), bounded as opwalk::PartsOf is, and returns the
// length: 0 when it needs more than `available` bytes or is invalid.
std::size_t opwalk_web_parts(const std::uint8_t* code, std::size_t available, int mode, std::uint32_t* out) {
  const opwalk::DecodedParts parts = opwalk::PartsOf(code, available, static_cast<opwalk::Mode>(mode));
  const std::uint32_t fields[] = {parts.length,
                                  parts.prefixCount,
                                  static_cast<std::uint32_t>(parts.operandWidth),
                                  static_cast<std::uint32_t>(parts.addressWidth),
                                  parts.opcode,
                                  parts.flags,
                                  parts.modrmOffset,
                                  parts.sibOffset,
                                  parts.fieldOffset,
                                  parts.fieldSize,
                                  parts.immediateOffset,
                                  parts.immediateSize,
                                  static_cast<std::uint32_t>(parts.status),
                                  static_cast<std::uint32_t>(parts.encoding),
                                  parts.encodingOffset,
                                  parts.encodingSize,
                                  static_cast<std::uint32_t>(parts.map),
                                  parts.relative ? 1u : 0u};
  std::copy(std::begin(fields), std::end(fields), out);
  return parts.length;
}

// Walks the window of `size` bytes at `window`, the data's bytes from offset
// `base` on, from the instruction start *cursor (counted from the window's
// start), in mode `mode` (as opwalk_web_parts takes it). Writes base + the
// start of each instruction to `out`, at most `capacity` of them, and leaves
// *cursor at the first instruction not walked. In the exact tables an invalid
// byte is walked as an instruction of one byte, and counted in *invalidCount
// where given. `last` is nonzero when the window reaches the data's end: the
// walk then goes to the end, and completes the last instruction from the zero
// slack. Counts, where given, how many instructions have each length
// (lengthCounts[length], 255 for 255 bytes and more; invalid bytes are not
// counted) and each opcode: in the own tables opcodeCounts[opcode], 00-FF,
// then 0x100 + the byte after 0F; in the exact tables opcodeCounts[map * 0x100
// + the opcode byte], with opwalk::OpcodeMap's numbers (0 the one-byte map, 1
// the 0F map, ...). Returns the number of starts written.
std::size_t opwalk_web_starts(const std::uint8_t* window, std::size_t size, int last, int mode,
                              std::size_t* cursor, std::uint32_t base, std::uint32_t* out,
                              std::size_t capacity, std::uint32_t* lengthCounts, std::uint32_t* opcodeCounts,
                              std::uint32_t* invalidCount) {
  const opwalk::Mode walked = static_cast<opwalk::Mode>(mode);
  const bool exact = IsExact(walked);
  std::size_t at = *cursor;
  std::size_t count = 0;
  while (at < size && count < capacity) {
    // The window is followed by SlackBytes zero bytes.
    const std::uint8_t* const instruction = window + at;
    const std::size_t available = size - at + opwalk::SlackBytes;
    std::size_t length;
    bool invalid = false;
    unsigned opcode = 0;
    if (!exact) {
      length = opwalk::MeasureInstruction(instruction, walked);
      if (length == 0) break;  // no mode
      if (opcodeCounts != nullptr) opcode = OpcodeIndex(instruction);
    } else if (opcodeCounts != nullptr) {
      const opwalk::DecodedParts parts = opwalk::PartsOf(instruction, available, walked);
      invalid = parts.status != opwalk::DecodeStatus::Complete;
      length = invalid ? 1 : parts.length;
      opcode = static_cast<unsigned>(parts.map) << 8 | (parts.opcode & 0xFF);
    } else {
      const opwalk::Measured measured = opwalk::DecodeLength(instruction, available, walked);
      invalid = measured.status != opwalk::DecodeStatus::Complete;
      length = invalid ? 1 : measured.length;
    }
    // In the own tables every byte that decides an instruction's length is
    // one of its bytes, so one that ends inside the window was measured from
    // the window's bytes; the exact tables may read up to SlackBytes from an
    // instruction's start. An instruction that ends past the window, or
    // begins in its last SlackBytes, is left to the next window.
    if (!last && at + std::max(length, opwalk::SlackBytes) > size) break;
    out[count++] = base + static_cast<std::uint32_t>(at);
    if (invalid) {
      if (invalidCount != nullptr) ++*invalidCount;
    } else {
      if (lengthCounts != nullptr) ++lengthCounts[std::min<std::size_t>(length, 255)];
      if (opcodeCounts != nullptr) ++opcodeCounts[opcode];
    }
    at += length;
  }
  *cursor = at;
  return count;
}

}  // extern "C"
