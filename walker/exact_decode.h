// The exact decoding: one instruction as the processor reads it, from the
// exact tables (exact_tables.h), in 16-, 32- or 64-bit code.
//
// Internal to the walker: the public entry points in Mode::Exact16, Exact32
// and Exact64 are built on it.
#ifndef OPWALK_WALKER_EXACT_DECODE_H
#define OPWALK_WALKER_EXACT_DECODE_H

#include <cstddef>
#include <cstdint>

#include "opwalk/walker.h"

namespace opwalk::internal {

// What the exact decoding found: each part's offset from the instruction's
// first byte and its size. An offset or a size of 0 means the part is missing.
// When `status` is not Complete, only `status` means anything and `length` is 0.
struct ExactInstruction {
  DecodeStatus status = DecodeStatus::Invalid;
  std::uint8_t length = 0;        // 1 to 15
  std::uint8_t prefixCount = 0;   // legacy prefixes: 66 67 F0 F2 F3 and the segments (and any
                                  //   REX byte a later prefix voided: the bytes before
                                  //   `encodingOffset`, or `opcodeOffset` when there is none)
  std::uint8_t operandWidth = 0;  // after the prefixes (REX.W, VEX.W and EVEX.W included): 2, 4 or 8
  std::uint8_t addressWidth = 0;  // after the prefixes: 2, 4 or 8
  EncodingPrefix encoding = EncodingPrefix::None;
  std::uint8_t encodingOffset = 0;  // the REX byte, or the first byte of VEX, EVEX or XOP
  std::uint8_t encodingSize = 0;    // 1, 2, 3 or 4
  OpcodeMap map = OpcodeMap::OneByte;
  std::uint8_t opcode = 0;  // the opcode byte in its map (for 3DNow!, the byte after the operands)
  std::uint8_t opcodeOffset =
      0;  // where the opcode's bytes begin: the 0F of a legacy escape, else the opcode byte
          //   (after a VEX, EVEX or XOP prefix, the opcode byte)
  std::uint8_t modrmOffset = 0;
  std::uint8_t sibOffset = 0;
  std::uint8_t fieldOffset = 0;  // displacement, branch target, memory offset, far pointer,
  std::uint8_t fieldSize = 0;    //   or the 2-byte field of C2, CA and C8 (ENTER's imm8 is the immediate)
  std::uint8_t immediateOffset = 0;
  std::uint8_t immediateSize = 0;
  bool relative = false;  // the field is a relative branch displacement
};

// The instruction at `code` in code of `bits` bits (16, 32 or 64). Reads no
// byte at or past code + available; NeedsMoreBytes when the instruction runs
// past them, Invalid when no instruction in that mode begins so (also for any
// other `bits`, and for an instruction longer than 15 bytes).
//
// An encoding is Invalid as soon as the bytes read decide it, even when more
// would follow: a byte past the 15th; an opcode with no instruction, once its
// opcode byte is read (with its ModR/M byte, when the opcode has instructions
// under other prefixes, in other modes or for other reg values); a VEX, EVEX
// or XOP prefix after REX, 66, F2, F3 or LOCK, or with fields no instruction
// has. What needs the whole instruction is judged only when it is complete,
// so that cut short it NeedsMoreBytes: a LOCK prefix the instruction does not
// take, a register that does not exist or must differ from another, and the
// VEX and EVEX fields a form leaves unused. This is where Zydis 4 decides the
// same (its ZYDIS_STATUS_NO_MORE_DATA).
ExactInstruction DecodeExact(const std::uint8_t* code, std::size_t available, int bits);

}  // namespace opwalk::internal

#endif  // OPWALK_WALKER_EXACT_DECODE_H
