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

// The five walks. The walk's own two opcode tables (opcode_tables.h) in 16-
// and 32-bit code, as the int defaultWidth functions take them (2 and 4); and
// the processor's exact tables, written from the manuals' opcode maps, in 16-,
// 32- and 64-bit code. Only the exact tables know 64-bit code, the three-byte
// maps, VEX, EVEX and XOP, and judge an encoding invalid.
enum class Mode : std::uint8_t {
  Own16 = 1,    // the own tables, 16-bit code: defaultWidth 2
  Own32 = 2,    // the own tables, 32-bit code: defaultWidth 4
  Exact16 = 3,  // the processor's lengths in 16-bit code
  Exact32 = 4,  // ... in 32-bit code
  Exact64 = 5,  // ... in 64-bit code
};

// What a bounded decoding found at a place.
enum class DecodeStatus : std::uint8_t {
  Complete,        // an instruction of the given length
  NeedsMoreBytes,  // it runs past the bytes available
  Invalid,         // no instruction in this mode begins so (exact tables only)
};

// A bounded decoding's answer: `length` is the instruction's length when
// `status` is Complete, and 0 otherwise.
struct Measured {
  DecodeStatus status;
  std::size_t length;
};

// The prefix that carries an instruction's extended fields (exact tables only).
enum class EncodingPrefix : std::uint8_t {
  None,
  Rex,   // 40-4F, directly before the opcode, in 64-bit code: 1 byte
  Vex2,  // C5 and 1 byte
  Vex3,  // C4 and 2 bytes
  Evex,  // 62 and 3 bytes
  Xop,   // 8F and 2 bytes
};

// The opcode map an opcode byte is read in, numbered as VEX, EVEX and XOP
// number them.
enum class OpcodeMap : std::uint8_t {
  OneByte = 0,
  Map0F = 1,
  Map0F38 = 2,
  Map0F3A = 3,
  Map5 = 5,  // EVEX only
  Map6 = 6,  // EVEX only
  Xop8 = 8,
  Xop9 = 9,
  XopA = 10,
  Map0F0F = 15,  // 3DNow!: 0F 0F, whose opcode byte comes after the operands
};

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

// Every function below takes defaultWidth 4 for the 32-bit mode or 2 for the
// 16-bit mode, and refuses any other width without reading a byte:
// MeasureInstruction and InstructionLength return 0, PartsOf a length of 0,
// WalkInstructions returns `cursor`, and Walk and LengthsAtEveryOffset
// return false.

// WalkInstructions, Walk and LengthsAtEveryOffset keep their working buffers
// on the calling thread's stack: up to about 52 KiB where the processor has
// AVX-512 VBMI, 23 KiB where it has AVX2, and 4 KiB elsewhere.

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
