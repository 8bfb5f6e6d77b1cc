// The InstructionWalker: splits a FileBuffer into x86 instructions, from its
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
// with zero slack it never takes more than MaxSlackTaken of them in the own
// tables' modes, and MaxSlackTakenIn(mode) in each mode.
inline constexpr std::size_t SlackBytes = 32;
inline constexpr std::size_t MaxSlackTaken = 9;

// The most zero slack bytes that an instruction beginning before the file's
// end takes in `mode`: 9 in every mode; 0 for a value that is no mode.
//
// In the exact tables an instruction is at most 15 bytes, and one longer is
// invalid, which the walk steps over as one byte: SlackBytes zeros always end
// it. A zero ModR/M byte calls for no SIB byte and no displacement, and a zero
// SIB byte (base 0) for no displacement. So after a ModR/M byte inside the
// file the slack gives at most a SIB byte, a 4-byte displacement and a 4-byte
// immediate (9). When the file ends before the ModR/M byte, a zero ModR/M byte
// and an immediate of 4 bytes at most follow (5), or with no ModR/M byte an
// immediate or memory offset of 8 bytes at most (8, in 64-bit code); when it
// ends in the prefixes, an escape or VEX, EVEX or XOP, the zeros read as a
// zero opcode and ModR/M byte with a 1-byte immediate at most, or as an
// invalid instruction. The own tables read the ModR/M and SIB bytes the same
// way, and no field of theirs is longer than 6 bytes.
inline constexpr std::size_t MaxSlackTakenIn(Mode mode) {
  switch (mode) {
    case Mode::Own16:
    case Mode::Own32:
    case Mode::Exact16:
    case Mode::Exact32:
    case Mode::Exact64:
      return 9;
  }
  return 0;
}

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

// Every function below comes in two forms. The first takes defaultWidth 4 for
// the 32-bit mode or 2 for the 16-bit mode of the own tables, and refuses any
// other width without reading a byte: MeasureInstruction and
// InstructionLength return 0, PartsOf a length of 0, WalkInstructions returns
// `cursor`, InstructionStartsInto 0, and Walk, LengthsAtEveryOffset and
// InstructionStarts return false. The second takes a
// Mode; Mode::Own32 and Mode::Own16 give exactly what widths 4 and 2 give, and
// a value that is none of the five Modes is refused in the same way
// (DecodeLength and PartsOf say Invalid).
//
// The exact tables may find no instruction where one begins (an opcode that
// this mode lacks, an instruction longer than 15 bytes): DecodeLength and
// PartsOf say Invalid there, InstructionLength and LengthsAtEveryOffset give
// 0, and the walk (MeasureInstruction, WalkInstructions, Walk) steps over the
// invalid byte as an instruction of one byte, so that every byte is walked.

// WalkInstructions, Walk and LengthsAtEveryOffset keep their working buffers
// on the calling thread's stack: up to about 52 KiB where the processor has
// AVX-512 VBMI, 23 KiB where it has AVX2, and 4 KiB elsewhere.
// InstructionStarts and InstructionStartsInto take up to about 85 KiB more
// than LengthsAtEveryOffset.

// The length in bytes (at least 1) of the instruction that starts at
// `instruction`; in the exact tables 1 where it is invalid: the walk's step.
// It reads with no bound, up to two bytes past the instruction in the own
// tables and up to SlackBytes bytes past `instruction` in the exact ones:
// `instruction` must lie before the end of a file in a FileBuffer, whose zero
// slack ends any instruction that begins there. The same decoding as
// InstructionLength, which needs no slack.
OPWALK_API std::size_t MeasureInstruction(const std::uint8_t* instruction, int defaultWidth);
OPWALK_API std::size_t MeasureInstruction(const std::uint8_t* instruction, Mode mode);

// The length in bytes of the instruction at `code`; 0 when the instruction
// needs more than `available` bytes (a long run of prefixes included), and in
// the exact tables when it is invalid. Reads no byte at or past
// code + available. For example 8B 44 24 08 gives 4 in the 32-bit mode, and
// 66 B8 34 12 with `available` 3 gives 0.
OPWALK_API std::size_t InstructionLength(const std::uint8_t* code, std::size_t available, int defaultWidth);
OPWALK_API std::size_t InstructionLength(const std::uint8_t* code, std::size_t available, Mode mode);

// The instruction at `code` as InstructionLength reads it, with what a length
// of 0 means: Complete and its length; NeedsMoreBytes when it runs past
// `available` bytes; Invalid when no instruction of this mode begins so (the
// exact tables only), or for a value that is no mode. Reads no byte at or past
// code + available. For example, in Mode::Exact64, 48 B8 and eight more bytes
// is Complete with length 10, 48 B8 11 22 with `available` 4 NeedsMoreBytes,
// and 06 Invalid.
OPWALK_API Measured DecodeLength(const std::uint8_t* code, std::size_t available, Mode mode);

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
  std::size_t length;           // 0: the instruction needs more than `available` bytes, or is invalid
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

// The parts of an instruction in a Mode: InstructionParts, and what the
// decoding's status was, the prefix that carries the extended fields, the
// opcode map, and whether the field is a relative branch displacement.
//
// In the exact tables the members of InstructionParts mean:
//   - prefixCount: the bytes before the REX byte, VEX, EVEX or XOP, or before
//     the opcode where there is none of them: the legacy prefixes, and any
//     REX byte that is not directly before the opcode (which counts for
//     nothing). The opcode's bytes begin at prefixCount + encodingSize.
//   - operandWidth and addressWidth: 2, 4 or 8, after the prefixes (REX.W,
//     VEX.W and EVEX.W included).
//   - opcode: the opcode byte with the bytes of its map's escape before it,
//     as the manuals write it: 00-FF in the one-byte map; 0x0F00 plus the
//     byte in the 0F map, 0x0F3800 plus it in the 0F 38 map and 0x0F3A00 plus
//     it in the 0F 3A map, whether the map is given by legacy escape bytes or
//     by VEX or EVEX; for EVEX's maps 5 and 6 and XOP's maps 8, 9 and A, the
//     map's number times 0x100 plus the byte (0x0500-0x06FF, 0x0800-0x0AFF);
//     for 3DNow! (0F 0F), 0x0F0F00 plus the opcode byte, which is the
//     instruction's last byte, after the operands, and counts as no immediate.
//   - flags: 0, as the exact tables have no table word.
// The parts follow one another: the prefixes, the REX byte or VEX, EVEX or
// XOP, the opcode's bytes, the ModR/M byte, the SIB byte, the field, the
// immediate (and for 3DNow! the opcode byte), and add up to the length.
//
// In the own tables (Mode::Own16 and Own32) the InstructionParts are those of
// PartsOf with width 2 or 4, `encoding` is None, `map` is OneByte or Map0F,
// and `relative` is set for 70-7F, E0-E3, E8, E9, EB and 0F 80-0F 8F.
//
// When `status` is not Complete, every other member is 0 (None, OneByte,
// false) and means nothing.
struct DecodedParts : InstructionParts {
  DecodeStatus status;         // Complete: the InstructionParts describe an instruction
  EncodingPrefix encoding;     // the REX byte, or VEX, EVEX or XOP; None
  std::size_t encodingOffset;  // its offset from the first byte (the REX byte, or C5, C4, 62 or 8F)
  std::size_t encodingSize;    // its bytes: 1 (REX), 2 (VEX C5), 3 (VEX C4, XOP), 4 (EVEX); 0: none
  OpcodeMap map;               // the map the opcode byte is read in
  bool relative;               // the field is a branch displacement, relative to the next instruction
};

// The parts of the instruction at `code`, from the same decoding as
// InstructionLength: the same length, bounded the same way (nothing at or past
// code + available is read). When `length` is 0 the other members are 0 too
// and mean nothing; in a Mode, `status` says why the length is 0.
OPWALK_API InstructionParts PartsOf(const std::uint8_t* code, std::size_t available, int defaultWidth);
OPWALK_API DecodedParts PartsOf(const std::uint8_t* code, std::size_t available, Mode mode);

// For every offset i below `count`, lengths[i] = InstructionLength(code + i,
// count - i, defaultWidth or mode): the length of the instruction that would
// begin there, or 0 where it runs past `count`, is invalid (the exact tables)
// or is longer than 255 bytes (only a run of more than about 240 prefixes in
// the own tables is). Reads nothing at or past code + count. Returns false,
// having written nothing, for a width other than 4 or 2, or a value that is
// no mode. It takes the fastest way the processor offers, as Walk does (in the
// exact tables, for now, the portable way).
OPWALK_API bool LengthsAtEveryOffset(const std::uint8_t* code, std::size_t count, int defaultWidth,
                                     std::uint8_t* lengths);
OPWALK_API bool LengthsAtEveryOffset(const std::uint8_t* code, std::size_t count, Mode mode,
                                     std::uint8_t* lengths);

// Hands every instruction start of the `count` bytes at `code` to `list`, as
// Walk splits a file of those bytes: 0, then each start plus the length of its
// instruction, while it is below `count`. The last instruction, when it runs
// past code + count, is completed from zero bytes, as Walk completes it from
// the slack: the end handed with the last block is then above `count` (by at
// most MaxSlackTakenIn(mode)). Reads nothing at or past code + count, so
// `code` needs no slack. The blocks hold up to 4096 starts each. Returns false
// for a width other than 4 or 2 or a value that is no mode, having handed nothing, and false when `list`
// refused a block, where it stops; true otherwise (with no block when `count` is 0). It takes the lengths at
// every offset along the fastest way the processor offers, as LengthsAtEveryOffset does, and its time grows
// in proportion to `count` whatever the bytes: a run of prefixes of any length costs a few passes over it,
// never one per instruction (in the exact tables an instruction is at most 15 bytes, and an invalid one, or
// one cut short by the end, is decoded once more where the chase meets it).
//
// For example 55 8B EC 66 B8 34 12 C3 in the 32-bit mode gives the starts 0 1
// 3 7 and the end 8; B8 01 alone gives 0 and the end 5.
//
// In the exact tables the starts are those of the exact walk, as Walk splits
// the file in that mode: an invalid instruction is stepped over as one byte.
// In Mode::Exact64, 48 8B 45 08 06 C3 gives the starts 0 4 5 and the end 6.
OPWALK_API bool InstructionStarts(const std::uint8_t* code, std::size_t count, int defaultWidth,
                                  StartList& list);
OPWALK_API bool InstructionStarts(const std::uint8_t* code, std::size_t count, Mode mode, StartList& list);

// The same starts written to an array, from the start `from` on (0, or where
// an earlier call stopped): writes n of them to starts[0] to starts[n - 1],
// as many as come before `count` and as `capacity` leaves room for, and in
// starts[n] where the last of them ends, the `from` of the next call (at or
// past `count` once all are written). Returns n: 0 only when `from` is not
// below `count`, `capacity` is below 2, or the width is not 4 or 2 or the
// mode no mode, when nothing is written. The code is measured up to 16 KiB at a time, and no
// more at once than `capacity` leaves room for the starts of, so that no byte
// is measured twice: a small `capacity` costs more calls, not more work.
OPWALK_API std::size_t InstructionStartsInto(const std::uint8_t* code, std::size_t count, int defaultWidth,
                                             std::size_t from, std::uint64_t* starts, std::size_t capacity);
OPWALK_API std::size_t InstructionStartsInto(const std::uint8_t* code, std::size_t count, Mode mode,
                                             std::size_t from, std::uint64_t* starts, std::size_t capacity);

// Walks whole instructions from `cursor` while the cursor is before `limit`, and
// returns the cursor after the last of them: the first instruction boundary at
// or past `limit` (`cursor` itself when it is not before `limit`). `limit` must
// not lie past the file's end; the same contract on the bytes as
// MeasureInstruction.
OPWALK_API const std::uint8_t* WalkInstructions(const std::uint8_t* cursor, const std::uint8_t* limit,
                                                int defaultWidth);
OPWALK_API const std::uint8_t* WalkInstructions(const std::uint8_t* cursor, const std::uint8_t* limit,
                                                Mode mode);

// Walks the file of `fileLength` bytes at the start of `fileBuffer`, which must
// be followed by SlackBytes zero bytes, and writes every walked byte to
// `codeFile`: the whole file followed by the slack bytes that its last
// instruction took. Returns false, having walked nothing, when the slack is not
// zero, and false when codeFile refused a span, where the walk stops; true
// otherwise. It takes the fastest way the processor offers (the vector
// instructions of AVX-512 VBMI, or else of AVX2, on x86-64 where present; in
// the exact tables, for now, the portable way); every way gives the same
// boundaries.
OPWALK_API bool Walk(const std::uint8_t* fileBuffer, std::size_t fileLength, int defaultWidth,
                     CodeFile& codeFile);
OPWALK_API bool Walk(const std::uint8_t* fileBuffer, std::size_t fileLength, Mode mode, CodeFile& codeFile);

// One offset's instruction in 16 bytes, as PartsAtEveryOffset writes it: the
// DecodedParts of PartsOf at that offset, each member in one byte (the own
// tables' word in two), with no padding, so that an array of them can be read
// as rows of fixed-width fields (a NumPy structured array, a C struct of the
// same layout: opwalk_offset_parts in opwalk/opwalk.h).
//
//   byte  member           DecodedParts
//    0    length           length; 0 where `flags` has Invalid, Cut or Long
//    1    prefixCount      prefixCount
//    2    encoding         encoding (EncodingPrefix); the REX byte, VEX, EVEX or
//                            XOP is at offset prefixCount, of 1, 2, 3, 3 or 4 bytes
//    3    map              map (OpcodeMap)
//    4    opcode           the opcode byte in its map: opcode & 0xFF
//    5    modrmOffset      modrmOffset; 0: none
//    6    sibOffset        sibOffset; 0: none
//    7    fieldOffset      fieldOffset
//    8    fieldSize        fieldSize; 0: none
//    9    immediateOffset  immediateOffset
//   10    immediateSize    immediateSize; 0: none
//   11    operandWidth     operandWidth: 2, 4 or 8
//   12    addressWidth     addressWidth: 2, 4 or 8
//   13    flags            OffsetInvalid, OffsetCut, OffsetRelative, OffsetLong
//   14    tableFlags       flags: the own tables' word (2 bytes, little-endian
//                            on little-endian machines); 0 in the exact tables
//
// The full opcode of DecodedParts is the byte with its map's escape before it:
// 0x0F00 | opcode in Map0F, and so on (DecodedParts says how). Where `flags`
// has OffsetInvalid, OffsetCut or OffsetLong every other member is 0.
struct OffsetParts {
  std::uint8_t length;
  std::uint8_t prefixCount;
  EncodingPrefix encoding;
  OpcodeMap map;
  std::uint8_t opcode;
  std::uint8_t modrmOffset;
  std::uint8_t sibOffset;
  std::uint8_t fieldOffset;
  std::uint8_t fieldSize;
  std::uint8_t immediateOffset;
  std::uint8_t immediateSize;
  std::uint8_t operandWidth;
  std::uint8_t addressWidth;
  std::uint8_t flags;
  OpcodeFlags tableFlags;
};

// The bits of OffsetParts::flags.
inline constexpr std::uint8_t OffsetInvalid = 0x01;   // status Invalid: no instruction of this mode begins so
inline constexpr std::uint8_t OffsetCut = 0x02;       // status NeedsMoreBytes: it runs past `count`
inline constexpr std::uint8_t OffsetRelative = 0x04;  // relative: the field is a branch displacement
inline constexpr std::uint8_t OffsetLong = 0x08;      // Complete, but longer than 255 bytes (a run of
                                                      //   more than about 240 prefixes, own tables only)

static_assert(sizeof(OffsetParts) == 16 && alignof(OffsetParts) == 2, "OffsetParts is 16 bytes, unpadded");
static_assert(offsetof(OffsetParts, length) == 0 && offsetof(OffsetParts, prefixCount) == 1 &&
                  offsetof(OffsetParts, encoding) == 2 && offsetof(OffsetParts, map) == 3 &&
                  offsetof(OffsetParts, opcode) == 4 && offsetof(OffsetParts, modrmOffset) == 5 &&
                  offsetof(OffsetParts, sibOffset) == 6 && offsetof(OffsetParts, fieldOffset) == 7 &&
                  offsetof(OffsetParts, fieldSize) == 8 && offsetof(OffsetParts, immediateOffset) == 9 &&
                  offsetof(OffsetParts, immediateSize) == 10 && offsetof(OffsetParts, operandWidth) == 11 &&
                  offsetof(OffsetParts, addressWidth) == 12 && offsetof(OffsetParts, flags) == 13 &&
                  offsetof(OffsetParts, tableFlags) == 14,
              "OffsetParts keeps the layout its comment gives");

// For every offset i below `count`, records[i] = PartsOf(code + i, count - i,
// mode) in the form of OffsetParts: the instruction that would begin at every
// byte, as superset disassembly reads a file. Reads nothing at or past
// code + count. Returns false, having written nothing, for a value that is no
// mode. Each offset is decoded once: a segment prefix takes the record after
// it, one byte on, and an instruction with at most one prefix of 66, F2, F3
// or F0 (REX aside) is read from tables of its opcode and ModR/M byte. Those
// tables (about 680 KiB in 64-bit code, 300 KiB in the other modes) are made
// at the first call in each mode, from PartsOf itself, which takes about 200
// ms in 64-bit code and 30 to 80 ms in the others; later calls, from any
// thread, share them.
OPWALK_API bool PartsAtEveryOffset(const std::uint8_t* code, std::size_t count, Mode mode,
                                   OffsetParts* records);

}  // namespace opwalk

#endif  // OPWALK_WALKER_H
