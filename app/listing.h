// Oplist's listings: one line per instruction of the walk, on an OutputFile.
//
// Each line begins with the offset of the instruction's first byte in at least
// 8 uppercase hex digits and a colon. The plain listing follows it with each of
// the instruction's bytes as a space and two hex digits:
//
//   00000000: 66 F7 84 24 10 00 00 00 34 12
//
// The listing by part follows it with each part that the instruction has, in
// the order of the encoding, as its name and its bytes:
//
//   00000000: prefix 66  opcode F7  modrm 84  sib 24  field 10 00 00 00  immediate 34 12
//
// The names are prefix (every prefix byte), opcode (one byte, or 0F and the
// next), modrm, sib, field (the two-byte or address field: a displacement, a
// branch target, a memory offset, a far pointer, or the two bytes of C2, CA
// and C8) and immediate. Every token on a line after the colon is either a
// name or a byte in two hex digits, so the bytes, read in order, are the
// instruction's bytes.
//
// With the exact tables, rex, vex, evex or xop comes between the prefixes and
// the opcode, whose bytes are its map's escape bytes (0F, 0F 38, 0F 3A) and
// the opcode byte; 3DNow!'s opcode byte is named opcode again, last, after
// the operands. A byte that begins no valid instruction, which the walk steps
// over alone, is listed as "invalid" and its byte:
//
//   00000000: prefix 66  rex 48  opcode 0F 3A 0F  modrm C1  immediate 08
//   00000007: invalid 06
#ifndef OPWALK_APP_LISTING_H
#define OPWALK_APP_LISTING_H

#include <cstddef>
#include <cstdint>

#include "opwalk/walker.h"
#include "output_file.h"

namespace opwalk::app {

// Walks the `length` bytes at `start`, which the zero slack of a FileBuffer
// follows, in `mode`, and writes a line for each
// instruction to `output`, by part with `parts`. Bytes that the last
// instruction takes from the slack are listed as the zero bytes they are. A
// failed write is kept by `output`, for its Close, and ends the listing.
void ListInstructions(const std::uint8_t* start, std::size_t length, Mode mode, bool parts,
                      OutputFile& output);

}  // namespace opwalk::app

#endif  // OPWALK_APP_LISTING_H
