// The InstructionWalker: splits a FileBuffer into IA-32 instructions, from its
// first byte on, and hands every byte it walks to a CodeFile, in order.
//
// The walker reads memory only. It opens no file, prints nothing and never ends
// the process; what it cannot do it reports through its result.
#ifndef OPWALK_WALKER_H
#define OPWALK_WALKER_H

#include <cstddef>
#include <cstdint>

#include "opwalk/export.h"         // OPWALK_API
#include "opwalk/opcode_tables.h"  // OpcodeFlags, PrimaryOpcodeTable, EscapeOpcodeTable

namespace opwalk {

// A FileBuffer is a file's bytes followed by SlackBytes zero bytes. An
// instruction that begins before the file's end is completed from the slack;
// with zero slack it never takes more than MaxSlackTaken of them.
inline constexpr std::size_t SlackBytes = 32;
inline constexpr std::size_t MaxSlackTaken = 9;

// Receives the walked bytes: the buffer's bytes from its start, in order, in
// spans that each end at an instruction boundary.
class CodeFile {
 public:
  virtual ~CodeFile() = default;
  // Takes the next `count` walked bytes. Returns false to stop the walk.
  virtual bool Write(const std::uint8_t* bytes, std::size_t count) = 0;
};

// Receives instruction starts: offsets from the first byte of the code, in
// order, a block at a time.
class StartList {
 public:
  virtual ~StartList() = default;
  // Takes the next `count` starts (at least 1), starts[0] to starts[count - 1],
  // and in starts[count] where the last of them ends: the start after it, or
  // the end of the code's last instruction. Returns false to stop.
  virtual bool Take(const std::uint64_t* starts, std::size_t count) = 0;
};

// Every function below takes defaultWidth 4 for the 32-bit mode or 2 for the
// 16-bit mode, and refuses any other width without reading a byte:
// MeasureInstruction and InstructionLength return 0, PartsOf a length of 0,
// WalkInstructions returns `cursor`, InstructionStartsInto 0, and Walk,
// LengthsAtEveryOffset and InstructionStarts return false.

// WalkInstructions, Walk and LengthsAtEveryOffset keep their working buffers
// on the calling thread's stack: up to about 52 KiB where the processor has
// AVX-512 VBMI, 23 KiB where it has AVX2, and 4 KiB elsewhere.
// InstructionStarts and InstructionStartsInto take up to about 85 KiB more
// than LengthsAtEveryOffset.

// The length in bytes (at least 1) of the instruction that starts at
// `instruction`. It reads with no bound, up to two bytes past the instruction:
// `instruction` must lie before the end of a file in a FileBuffer, whose zero
// slack ends any instruction that begins there. The same decoding as
// InstructionLength, which needs no slack.
OPWALK_API std::size_t MeasureInstruction(const std::uint8_t* instruction, int defaultWidth);

// The length in bytes of the instruction at `code`; 0 when the instruction
// needs more than `available` bytes (a long run of prefixes included). Reads
// no byte at or past code + available. For example 8B 44 24 08 gives 4 in the
// 32-bit mode, and 66 B8 34 12 with `available` 3 gives 0.
OPWALK_API std::size_t InstructionLength(const std::uint8_t* code, std::size_t available, int defaultWidth);

// What an instruction is made of: each part's offset from its first byte and
// its size, in the order of the encoding, and what decided them.
//
// For example, 66 F7 84 24 10 00 00 00 34 12 in the 32-bit mode (TEST with a
// memory operand and a 2-byte immediate) has length 10, prefixCount 1 (the
// 66), operandWidth 2 and addressWidth 4, opcode 0xF7, flags 0x0026 (the word
// 0002 of F7, with AddrField from the ModR/M byte and ImmField for the TEST
// form), modrmOffset 2 (84: mod 2, reg 0, rm 4), sibOffset 3 (24),
// fieldOffset 4 and fieldSize 4 (the displacement 10 00 00 00), and
// immediateOffset 8 and immediateSize 2 (34 12).
struct InstructionParts {
  std::size_t length;           // 0: the instruction needs more than `available` bytes
  std::size_t prefixCount;      // prefix bytes before the opcode
  int operandWidth;             // after the prefixes: 2 or 4
  int addressWidth;             // after the prefixes: 2 or 4
  unsigned opcode;              // 00-FF, or 0x0F00 plus the byte after 0F
  OpcodeFlags flags;            // the opcode's table word, with what the ModR/M byte added
  std::size_t modrmOffset;      // offset of the ModR/M byte from the first byte; 0: none
  std::size_t sibOffset;        // offset of the SIB byte; 0: none
  std::size_t fieldOffset;      // the two-byte field or the address field
  std::size_t fieldSize;        //   (displacement, branch target, memory offset); 0: none
  std::size_t immediateOffset;  // 0: none
  std::size_t immediateSize;    // 0: none
};

// The parts of the instruction at `code`, from the same decoding as
// InstructionLength: the same length, bounded the same way (nothing at or past
// code + available is read). When `length` is 0 the other members are 0 too
// and mean nothing.
OPWALK_API InstructionParts PartsOf(const std::uint8_t* code, std::size_t available, int defaultWidth);

// For every offset i below `count`, lengths[i] = InstructionLength(code + i,
// count - i, defaultWidth): the length of the instruction that would begin
// there, or 0 where it runs past `count` or is longer than 255 bytes (only a
// run of more than about 240 prefixes is). Reads nothing at or past
// code + count. Returns false, having written nothing, for a width other than
// 4 or 2. It takes the fastest way the processor offers, as Walk does.
OPWALK_API bool LengthsAtEveryOffset(const std::uint8_t* code, std::size_t count, int defaultWidth,
                                     std::uint8_t* lengths);

// Hands every instruction start of the `count` bytes at `code` to `list`, as
// Walk splits a file of those bytes: 0, then each start plus the length of its
// instruction, while it is below `count`. The last instruction, when it runs
// past code + count, is completed from zero bytes, as Walk completes it from
// the slack: the end handed with the last block is then above `count` (by at
// most MaxSlackTaken). Reads nothing at or past code + count, so `code` needs
// no slack. The blocks hold up to 4096 starts each. Returns false for a width
// other than 4 or 2, having handed nothing, and false when `list` refused a
// block, where it stops; true otherwise (with no block when `count` is 0). It
// takes the lengths at every offset along the fastest way the processor
// offers, as LengthsAtEveryOffset does, and its time grows in proportion to
// `count` whatever the bytes: a run of prefixes of any length costs a few
// passes over it, never one per instruction.
//
// For example 55 8B EC 66 B8 34 12 C3 in the 32-bit mode gives the starts 0 1
// 3 7 and the end 8; B8 01 alone gives 0 and the end 5.
OPWALK_API bool InstructionStarts(const std::uint8_t* code, std::size_t count, int defaultWidth,
                                  StartList& list);

// The same starts written to an array, from the start `from` on (0, or where
// an earlier call stopped): writes n of them to starts[0] to starts[n - 1],
// as many as come before `count` and as `capacity` leaves room for, and in
// starts[n] where the last of them ends, the `from` of the next call (at or
// past `count` once all are written). Returns n: 0 only when `from` is not
// below `count`, `capacity` is below 2 or the width is not 4 or 2, when
// nothing is written. The code is measured up to 16 KiB at a time, and no
// more at once than `capacity` leaves room for the starts of, so that no byte
// is measured twice: a small `capacity` costs more calls, not more work.
OPWALK_API std::size_t InstructionStartsInto(const std::uint8_t* code, std::size_t count, int defaultWidth,
                                             std::size_t from, std::uint64_t* starts, std::size_t capacity);

// Walks whole instructions from `cursor` while the cursor is before `limit`, and
// returns the cursor after the last of them: the first instruction boundary at
// or past `limit` (`cursor` itself when it is not before `limit`). `limit` must
// not lie past the file's end; the same contract on the bytes as
// MeasureInstruction.
OPWALK_API const std::uint8_t* WalkInstructions(const std::uint8_t* cursor, const std::uint8_t* limit,
                                                int defaultWidth);

// Walks the file of `fileLength` bytes at the start of `fileBuffer`, which must
// be followed by SlackBytes zero bytes, and writes every walked byte to
// `codeFile`: the whole file followed by the slack bytes that its last
// instruction took. Returns false, having walked nothing, when the slack is not
// zero, and false when codeFile refused a span, where the walk stops; true
// otherwise. It takes the fastest way the processor offers (the vector
// instructions of AVX-512 VBMI, or else of AVX2, on x86-64 where present);
// every way gives the same boundaries.
OPWALK_API bool Walk(const std::uint8_t* fileBuffer, std::size_t fileLength, int defaultWidth,
                     CodeFile& codeFile);

}  // namespace opwalk

#endif  // OPWALK_WALKER_H
