// The exact tables: what follows each opcode and where it is valid, written
// from the processors' opcode maps, for 16-, 32- and 64-bit code. Internal to
// the walker; the exact decoding (exact_decode.cc) reads the compact tables
// derived from them here at compile time.
//
// Each map is a 16x16 grid laid out as the manuals lay out their opcode maps:
// a header row x0 .. xF and a row label per line, one cell per opcode. A few
// more tables, in the manuals' own layouts too, say what a grid cell cannot:
// the groups, whose ModR/M reg (and for some, r/m) field picks the instruction
// (as the manuals' "opcode extensions by group number" table does), and the
// instructions of the VEX, EVEX and XOP maps, one line each, written as the
// manuals write an instruction's opcode column (exact_vector_tables.h).
//
// Only constexpr data and functions evaluated at compile time live here.
#ifndef OPWALK_WALKER_EXACT_TABLES_H
#define OPWALK_WALKER_EXACT_TABLES_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace opwalk::internal::exact {

// ---- What a cell can say ----------------------------------------------------
//
// A legacy cell is one word:
//   .        no instruction
//   M        a ModR/M byte follows the opcode (then SIB and displacement as it says)
//   -        nothing follows the opcode (alone, or before flags: "-X")
//   x        (group, r/m and prefix cells) an instruction, with what the opcode cell says
// then what follows the ModR/M byte, or the opcode when there is none:
//   b  imm8            w  imm16           z  imm16 or imm32 by operand size
//   v  imm16, imm32 or imm64 by operand size (MOV r, imm: B8-BF)
//   j  rel8            J  rel16 or rel32 by operand size (rel32 in 64-bit code)
//   y  rel16 or rel32 by operand size, also in 64-bit code (XBEGIN)
//   o  a memory offset of the address size (MOV A0-A3)
//   p  a far pointer: 2 bytes and an offset of the operand size
//   wb the 2-byte field and imm8 of ENTER;  bb the two imm8 of EXTRQ and INSERTQ
// and flags:
//   L  takes a LOCK prefix (with a memory operand)
//   G  the ModR/M byte picks the instruction: see the group rows
//   X  invalid in 64-bit code          O  valid in 64-bit code only
//   E  a memory operand only           R  a register operand only (mod 11)
//   r  the ModR/M byte names registers whatever its mod: no SIB, no displacement
//   A  a memory operand needs 32- or 64-bit addressing
//   B  a register the ModR/M byte names does not exist: invalid, judged once the
//      instruction is complete
//   *  (group cells, mod 11) the r/m field picks the instruction: see the r/m rows
// Special cells of the one-byte map: pfx (a legacy prefix), rex (REX in 64-bit
// code, INC or DEC in 16- and 32-bit code), 0F (the escape), and the prefixes
// that the decoding may read as another instruction: vex3 (C4: VEX, or LES),
// vex2 (C5: VEX, or LDS), evex (62: EVEX, or BOUND), each of those three MEX
// when it is not VEX or EVEX, and xop (8F: XOP, or POP: MG); and of the 0F map:
// 0F38, 0F3A and 3DNow (0F 0F).
//
// A register check after a colon names registers the ModR/M byte must name
// (judged once the instruction is complete):
//   :cr  a control register that exists (CR0, CR2-CR4, CR8)
//   :dr  a debug register that exists (DR0-DR7)
//   :bnd a bound register (BND0-BND3) in reg;  :bnd2 in reg and, with mod 11, r/m;
//   :bndx in reg, with a memory operand that is not RIP-relative

// clang-format off

// The one-byte opcode map.
inline constexpr std::string_view OneByteMap[16] = {
  //        x0     x1     x2     x3     x4     x5     x6     x7     x8     x9     xA     xB     xC     xD     xE     xF
  /* 0x */ "ML     ML     M      M      b      z      -X     -X     ML     ML     M      M      b      z      -X     0F   ",
  /* 1x */ "ML     ML     M      M      b      z      -X     -X     ML     ML     M      M      b      z      -X     -X   ",
  /* 2x */ "ML     ML     M      M      b      z      pfx    -X     ML     ML     M      M      b      z      pfx    -X   ",
  /* 3x */ "ML     ML     M      M      b      z      pfx    -X     M      M      M      M      b      z      pfx    -X   ",
  /* 4x */ "rex    rex    rex    rex    rex    rex    rex    rex    rex    rex    rex    rex    rex    rex    rex    rex  ",
  /* 5x */ "-      -      -      -      -      -      -      -      -      -      -      -      -      -      -      -    ",
  /* 6x */ "-X     -X     evex   M      pfx    pfx    pfx    pfx    z      Mz     b      Mb     -      -      -      -    ",
  /* 7x */ "j      j      j      j      j      j      j      j      j      j      j      j      j      j      j      j    ",
  /* 8x */ "MbG    MzG    MbGX   MbG    M      M      ML     ML     M      M      M      M      MG     ME     MG     xop  ",
  /* 9x */ "-      -      -      -      -      -      -      -      -      -      pX     -      -      -      -      -    ",
  /* Ax */ "o      o      o      o      -      -      -      -      b      z      -      -      -      -      -      -    ",
  /* Bx */ "b      b      b      b      b      b      b      b      v      v      v      v      v      v      v      v    ",
  /* Cx */ "Mb     Mb     w      -      vex3   vex2   MG     MG     wb     -      w      -      -      b      -X     -    ",
  /* Dx */ "M      M      M      M      bX     bX     -X     -      MG     MG     MG     MG     MG     MG     MG     MG   ",
  /* Ex */ "j      j      j      j      b      b      b      b      J      J      pX     j      -      -      -      -    ",
  /* Fx */ "pfx    -      pfx    pfx    -      -      MG     MG     -      -      -      -      -      -      MG     MG   ",
};

// The two-byte opcode map, 0F xx: what follows the opcode. Which mandatory
// prefixes each opcode takes is in TwoBytePrefixes below.
inline constexpr std::string_view TwoByteMap[16] = {
  //        x0     x1     x2     x3     x4     x5     x6     x7     x8     x9     xA     xB     xC     xD     xE     xF
  /* 0x */ "MG     MG     M      M      .      -      -      -      -      -      .      -      .      M      -      3DNow",
  /* 1x */ "M      M      M      M      M      M      M      M      M      M      MG     MG     M      M      M      M    ",
  /* 2x */ "Mr:cr  Mr:dr  Mr:cr  Mr:dr  .      .      .      .      M      M      M      M      M      M      M      M    ",
  /* 3x */ "-      -      -      -      -      -      .      -      0F38   .      0F3A   .      .      .      .      .    ",
  /* 4x */ "M      M      M      M      M      M      M      M      M      M      M      M      M      M      M      M    ",
  /* 5x */ "M      M      M      M      M      M      M      M      M      M      M      M      M      M      M      M    ",
  /* 6x */ "M      M      M      M      M      M      M      M      M      M      M      M      M      M      M      M    ",
  /* 7x */ "Mb     MbG    MbG    MbG    M      M      M      -      MG     M      .      .      M      M      M      M    ",
  /* 8x */ "J      J      J      J      J      J      J      J      J      J      J      J      J      J      J      J    ",
  /* 9x */ "M      M      M      M      M      M      M      M      M      M      M      M      M      M      M      M    ",
  /* Ax */ "-      -      -      M      Mb     M      MG     MG     -      -      -      ML     Mb     M      MG     M    ",
  /* Bx */ "ML     ML     ME     ML     ME     ME     M      M      M      M      MbG    ML     M      M      M      M    ",
  /* Cx */ "ML     ML     Mb     M      Mb     Mb     Mb     MG     -      -      -      -      -      -      -      -    ",
  /* Dx */ "M      M      M      M      M      M      M      M      M      M      M      M      M      M      M      M    ",
  /* Ex */ "M      M      M      M      M      M      M      M      M      M      M      M      M      M      M      M    ",
  /* Fx */ "M      M      M      M      M      M      M      M      M      M      M      M      M      M      M      M    ",
};

// The mandatory prefixes of the 0F, 0F 38 and 0F 3A maps. A cell gives, for no
// prefix, 66, F3 and F2 in that order: . no instruction, x an instruction,
// m one with a memory operand only, r one with a register operand only (mod 11).
// "any" marks an opcode whose instructions take no mandatory prefix: 66 sets
// the operand size, F2 and F3 change nothing the length depends on. Of F2 and
// F3 the last one is the mandatory prefix, and either of them comes before 66.
inline constexpr std::string_view TwoBytePrefixes[16] = {
  //        x0     x1     x2     x3     x4     x5     x6     x7     x8     x9     xA     xB     xC     xD     xE     xF
  /* 0x */ "any    any    any    any    ....   any    any    any    any    any    ....   any    ....   any    any    any  ",
  /* 1x */ "xxxx   xxxx   xmxx   mm..   xx..   xx..   xmx.   mm..   any    any    xxxx   xxxx   any    any    any    any  ",
  /* 2x */ "any    any    any    any    ....   ....   ....   ....   xx..   xx..   xxxx   mmmm   xxxx   xxxx   xx..   xx.. ",
  /* 3x */ "any    any    any    any    any    any    ....   x...   any    ....   any    ....   ....   ....   ....   .... ",
  /* 4x */ "any    any    any    any    any    any    any    any    any    any    any    any    any    any    any    any  ",
  /* 5x */ "rr..   xxxx   x.x.   x.x.   xx..   xx..   xx..   xx..   xxxx   xxxx   xxxx   xxx.   xxxx   xxxx   xxxx   xxxx ",
  /* 6x */ "xx..   xx..   xx..   xx..   xx..   xx..   xx..   xx..   xx..   xx..   xx..   xx..   .x..   .x..   xx..   xxx. ",
  /* 7x */ "xxxx   rr..   rr..   rr..   xx..   xx..   xx..   x...   xr.r   xr.r   ....   ....   .x.x   .x.x   xxx.   xxx. ",
  /* 8x */ "any    any    any    any    any    any    any    any    any    any    any    any    any    any    any    any  ",
  /* 9x */ "any    any    any    any    any    any    any    any    any    any    any    any    any    any    any    any  ",
  /* Ax */ "any    any    any    any    any    any    ..r.   rrr.   any    any    any    any    any    any    xxxx   any  ",
  /* Bx */ "any    any    any    any    any    any    any    any    ..x.   any    any    any    any    any    any    any  ",
  /* Cx */ "any    any    xxxx   m...   xx..   rr..   xx..   xxxx   any    any    any    any    any    any    any    any  ",
  /* Dx */ ".x.x   xx..   xx..   xx..   xx..   xx..   .xrr   rr..   xx..   xx..   xx..   xx..   xx..   xx..   xx..   xx.. ",
  /* Ex */ "xx..   xx..   xx..   xx..   xx..   xx..   .xxx   mm..   xx..   xx..   xx..   xx..   xx..   xx..   xx..   xx.. ",
  /* Fx */ "...m   xx..   xx..   xx..   xx..   xx..   xx..   rr..   xx..   xx..   xx..   xx..   xx..   xx..   xx..   any  ",
};

// The three-byte map 0F 38 xx: every instruction has a ModR/M byte and no
// immediate. Cells as in TwoBytePrefixes.
inline constexpr std::string_view ThreeByte38Prefixes[16] = {
  //        x0     x1     x2     x3     x4     x5     x6     x7     x8     x9     xA     xB     xC     xD     xE     xF
  /* 0x */ "xx..   xx..   xx..   xx..   xx..   xx..   xx..   xx..   xx..   xx..   xx..   xx..   ....   ....   ....   .... ",
  /* 1x */ ".x..   ....   ....   ....   .x..   .x..   ....   .x..   ....   ....   ....   ....   xx..   xx..   xx..   .... ",
  /* 2x */ ".x..   .x..   .x..   .x..   .x..   .x..   ....   ....   .x..   .x..   .m..   .x..   ....   ....   ....   .... ",
  /* 3x */ ".x..   .x..   .x..   .x..   .x..   .x..   ....   .x..   .x..   .x..   .x..   .x..   .x..   .x..   .x..   .x.. ",
  /* 4x */ ".x..   .x..   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   .... ",
  /* 5x */ "....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   .... ",
  /* 6x */ "....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   .... ",
  /* 7x */ "....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   .... ",
  /* 8x */ ".m..   .m..   .m..   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   .... ",
  /* 9x */ "....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   .... ",
  /* Ax */ "....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   .... ",
  /* Bx */ "....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   .... ",
  /* Cx */ "....   ....   ....   ....   ....   ....   ....   ....   x...   x...   x...   x...   x...   x...   ....   .x.. ",
  /* Dx */ "....   ....   ....   ....   ....   ....   ....   ....   ..m.   ....   ....   .x..   .xx.   .xm.   .xm.   .xm. ",
  /* Ex */ "....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   .... ",
  /* Fx */ "mm.x   mm.x   ....   ....   ....   .m..   mxx.   ....   .mmm   m...   ..r.   ..r.   ....   ....   ....   .... ",
};

// The three-byte map 0F 3A xx: every instruction has a ModR/M byte and an imm8.
inline constexpr std::string_view ThreeByte3APrefixes[16] = {
  //        x0     x1     x2     x3     x4     x5     x6     x7     x8     x9     xA     xB     xC     xD     xE     xF
  /* 0x */ "....   ....   ....   ....   ....   ....   ....   ....   .x..   .x..   .x..   .x..   .x..   .x..   .x..   xx.. ",
  /* 1x */ "....   ....   ....   ....   .x..   .x..   .x..   .x..   ....   ....   ....   ....   ....   ....   ....   .... ",
  /* 2x */ ".x..   .x..   .x..   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   .... ",
  /* 3x */ "....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   .... ",
  /* 4x */ ".x..   .x..   .x..   ....   .x..   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   .... ",
  /* 5x */ "....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   .... ",
  /* 6x */ ".x..   .x..   .x..   .x..   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   .... ",
  /* 7x */ "....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   .... ",
  /* 8x */ "....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   .... ",
  /* 9x */ "....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   .... ",
  /* Ax */ "....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   .... ",
  /* Bx */ "....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   .... ",
  /* Cx */ "....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   x...   ....   .x..   .x.. ",
  /* Dx */ "....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   .x.. ",
  /* Ex */ "....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   .... ",
  /* Fx */ "..r.   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   ....   .... ",
};

// 3DNow!: 0F 0F, a ModR/M byte and its operands, then the byte that names the
// instruction. x: an instruction.
inline constexpr std::string_view Suffixes3DNow[16] = {
  //        x0 x1 x2 x3 x4 x5 x6 x7 x8 x9 xA xB xC xD xE xF
  /* 0x */ ".  .  .  .  .  .  .  .  .  .  .  .  x  x  .  .",
  /* 1x */ ".  .  .  .  .  .  .  .  .  .  .  .  x  x  .  .",
  /* 2x */ ".  .  .  .  .  .  .  .  .  .  .  .  .  .  .  .",
  /* 3x */ ".  .  .  .  .  .  .  .  .  .  .  .  .  .  .  .",
  /* 4x */ ".  .  .  .  .  .  .  .  .  .  .  .  .  .  .  .",
  /* 5x */ ".  .  .  .  .  .  .  .  .  .  .  .  .  .  .  .",
  /* 6x */ ".  .  .  .  .  .  .  .  .  .  .  .  .  .  .  .",
  /* 7x */ ".  .  .  .  .  .  .  .  .  .  .  .  .  .  .  .",
  /* 8x */ ".  .  .  .  .  .  .  .  .  .  x  .  .  .  x  .",
  /* 9x */ "x  .  .  .  x  .  x  x  .  .  x  .  .  .  x  .",
  /* Ax */ "x  .  .  .  x  .  x  x  .  .  x  .  .  .  x  .",
  /* Bx */ "x  .  .  .  x  .  x  x  .  .  .  x  .  .  .  x",
  /* Cx */ ".  .  .  .  .  .  .  .  .  .  .  .  .  .  .  .",
  /* Dx */ ".  .  .  .  .  .  .  .  .  .  .  .  .  .  .  .",
  /* Ex */ ".  .  .  .  .  .  .  .  .  .  .  .  .  .  .  .",
  /* Fx */ ".  .  .  .  .  .  .  .  .  .  .  .  .  .  .  .",
};

// The groups: the opcodes marked G (and the three-byte opcodes named here,
// whose cells are implied), by the ModR/M byte's mod (a memory
// operand, or 11) and the mandatory prefix (np none; * any, where no mandatory
// prefix applies; a later row for one prefix replaces the * row's cells for
// it), with a cell for each reg value /0 .. /7: . no instruction, x an
// instruction with nothing more than the opcode cell says, or a cell's letters
// as above (immediates given here replace the opcode cell's).
inline constexpr std::string_view GroupRows[] = {
  // opcode  mod  pfx   /0     /1     /2     /3     /4     /5     /6     /7
  "80        mem  *     L      L      L      L      L      L      L      x     ",  // ADD OR ADC SBB AND SUB XOR CMP
  "80        11   *     x      x      x      x      x      x      x      x     ",
  "81        mem  *     L      L      L      L      L      L      L      x     ",
  "81        11   *     x      x      x      x      x      x      x      x     ",
  "82        mem  *     L      L      L      L      L      L      L      x     ",
  "82        11   *     x      x      x      x      x      x      x      x     ",
  "83        mem  *     L      L      L      L      L      L      L      x     ",
  "83        11   *     x      x      x      x      x      x      x      x     ",
  "8C        mem  *     x      x      x      x      x      x      B      B     ",  // MOV r/m, Sreg
  "8C        11   *     x      x      x      x      x      x      B      B     ",
  "8E        mem  *     x      B      x      x      x      x      B      B     ",  // MOV Sreg, r/m: not CS
  "8E        11   *     x      B      x      x      x      x      B      B     ",
  "8F        mem  *     x      .      .      .      .      .      .      .     ",  // POP (else XOP)
  "8F        11   *     x      .      .      .      .      .      .      .     ",
  "C6        mem  *     b      .      .      .      .      .      .      .     ",  // MOV r/m8, imm8
  "C6        11   *     b      .      .      .      .      .      .      b*    ",  //   XABORT imm8 (C6 F8)
  "C7        mem  *     z      .      .      .      .      .      .      .     ",  // MOV r/m, imm
  "C7        11   *     z      .      .      .      .      .      .      y*    ",  //   XBEGIN rel (C7 F8)
  "F6        mem  *     b      b      L      L      x      x      x      x     ",  // TEST TEST NOT NEG MUL IMUL DIV IDIV
  "F6        11   *     b      b      x      x      x      x      x      x     ",
  "F7        mem  *     z      z      L      L      x      x      x      x     ",
  "F7        11   *     z      z      x      x      x      x      x      x     ",
  "FE        mem  *     L      L      .      .      .      .      .      .     ",  // INC DEC
  "FE        11   *     x      x      .      .      .      .      .      .     ",
  "FF        mem  *     L      L      x      x      x      x      x      .     ",  // INC DEC CALL CALLF JMP JMPF PUSH
  "FF        11   *     x      x      x      .      x      .      x      .     ",
  // x87: by escape byte, the memory forms and the register forms.
  "D8        mem  *     x      x      x      x      x      x      x      x     ",
  "D8        11   *     x      x      x      x      x      x      x      x     ",
  "D9        mem  *     x      .      x      x      x      x      x      x     ",
  "D9        11   *     x      x      *      x      *      *      x      x     ",
  "DA        mem  *     x      x      x      x      x      x      x      x     ",
  "DA        11   *     x      x      x      x      .      *      .      .     ",
  "DB        mem  *     x      x      x      x      .      x      .      x     ",
  "DB        11   *     x      x      x      x      *      x      x      .     ",
  "DC        mem  *     x      x      x      x      x      x      x      x     ",
  "DC        11   *     x      x      x      x      x      x      x      x     ",
  "DD        mem  *     x      x      x      x      x      .      x      x     ",
  "DD        11   *     x      x      x      x      x      x      .      .     ",
  "DE        mem  *     x      x      x      x      x      x      x      x     ",
  "DE        11   *     x      x      x      *      x      x      x      x     ",
  "DF        mem  *     x      x      x      x      x      x      x      x     ",
  "DF        11   *     x      x      x      x      *      x      x      .     ",
  // The 0F map.
  "0F 00     mem  *     x      x      x      x      x      x      .      .     ",  // SLDT STR LLDT LTR VERR VERW
  "0F 00     11   *     x      x      x      x      x      x      .      .     ",
  "0F 01     mem  *     x      x      x      x      x      .      x      x     ",  // SGDT SIDT LGDT LIDT SMSW . LMSW INVLPG
  "0F 01     mem  F3    x      x      x      x      x      x      x      x     ",  //   RSTORSSP (/5)
  "0F 01     11   *     *      *      *      *      x      *      x      *     ",
  "0F 1A     mem  *     xA:bnd xA:bnd xA:bnd xA:bnd xA:bnd xA:bnd xA:bnd xA:bnd",  // BNDMOV BNDCL BNDCU
  "0F 1A     mem  np    xA:bndx xA:bndx xA:bndx xA:bndx xA:bndx xA:bndx xA:bndx xA:bndx",  //   BNDLDX
  "0F 1A     11   np    x      x      x      x      x      x      x      x     ",  //   (NOP)
  "0F 1A     11   66    x:bnd2 x:bnd2 x:bnd2 x:bnd2 x:bnd2 x:bnd2 x:bnd2 x:bnd2",
  "0F 1A     11   F3    x:bnd  x:bnd  x:bnd  x:bnd  x:bnd  x:bnd  x:bnd  x:bnd ",
  "0F 1A     11   F2    x:bnd  x:bnd  x:bnd  x:bnd  x:bnd  x:bnd  x:bnd  x:bnd ",
  "0F 1B     mem  *     xA:bnd xA:bnd xA:bnd xA:bnd xA:bnd xA:bnd xA:bnd xA:bnd",  // BNDMOV BNDCN
  "0F 1B     mem  np    xA:bndx xA:bndx xA:bndx xA:bndx xA:bndx xA:bndx xA:bndx xA:bndx",  //   BNDSTX
  "0F 1B     mem  F3    xA:bndx xA:bndx xA:bndx xA:bndx xA:bndx xA:bndx xA:bndx xA:bndx",  //   BNDMK
  "0F 1B     11   np    x      x      x      x      x      x      x      x     ",  //   (NOP)
  "0F 1B     11   66    x:bnd2 x:bnd2 x:bnd2 x:bnd2 x:bnd2 x:bnd2 x:bnd2 x:bnd2",
  "0F 1B     11   F3    x      x      x      x      x      x      x      x     ",  //   (NOP)
  "0F 1B     11   F2    x:bnd  x:bnd  x:bnd  x:bnd  x:bnd  x:bnd  x:bnd  x:bnd ",
  "0F 71     11   *     .      .      x      .      x      .      x      .     ",  // PSRLW PSRAW PSLLW
  "0F 72     11   *     .      .      x      .      x      .      x      .     ",  // PSRLD PSRAD PSLLD
  "0F 73     11   np    .      .      x      .      .      .      x      .     ",  // PSRLQ PSLLQ
  "0F 73     11   66    .      .      x      x      .      .      x      x     ",  //   PSRLDQ PSLLDQ
  "0F 78     mem  np    x      x      x      x      x      x      x      x     ",  // VMREAD
  "0F 78     11   np    x      x      x      x      x      x      x      x     ",
  "0F 78     11   66    bb     .      .      .      .      .      .      .     ",  // EXTRQ imm8, imm8
  "0F 78     11   F2    bb     bb     bb     bb     bb     bb     bb     bb    ",  // INSERTQ imm8, imm8
  "0F AE     mem  np    x      x      x      x      x      x      x      x     ",  // FXSAVE FXRSTOR LDMXCSR STMXCSR XSAVE XRSTOR XSAVEOPT CLFLUSH
  "0F AE     mem  66    .      .      .      .      .      .      x      x     ",  //   CLWB CLFLUSHOPT
  "0F AE     mem  F3    .      .      .      .      x      .      x      .     ",  //   PTWRITE CLRSSBSY
  "0F AE     11   np    .      .      .      .      .      x      x      x     ",  // LFENCE MFENCE SFENCE
  "0F AE     11   66    .      .      .      .      .      .      x      .     ",  //   TPAUSE
  "0F AE     11   F3    O      O      O      O      x      x      x      .     ",  //   RDFSBASE RDGSBASE WRFSBASE WRGSBASE PTWRITE INCSSP UMONITOR
  "0F AE     11   F2    .      .      .      .      .      .      x      .     ",  //   UMWAIT
  "0F BA     mem  *     .      .      .      .      x      L      L      L     ",  // BT BTS BTR BTC
  "0F BA     11   *     .      .      .      .      x      x      x      x     ",
  "0F C7     mem  *     .      L      .      .      .      .      .      .     ",  // CMPXCHG8B/16B
  "0F C7     mem  np    .      L      .      x      x      x      x      x     ",  //   XRSTORS XSAVEC XSAVES VMPTRLD VMPTRST
  "0F C7     mem  66    .      L      .      .      .      .      x      .     ",  //   VMCLEAR
  "0F C7     mem  F3    .      L      .      .      .      .      x      .     ",  //   VMXON
  "0F C7     11   *     .      .      .      .      .      .      x      x     ",  // RDRAND RDSEED
  "0F C7     11   F3    .      .      .      .      .      .      O      x     ",  //   SENDUIPI RDPID
  "0F C7     11   F2    .      .      .      .      .      .      .      .     ",
  "0F A6     11   F3    *      *      *      .      .      .      .      .     ",  // MONTMUL XSHA1 XSHA256
  "0F A7     11   *     *      .      .      .      .      .      .      .     ",  // XSTORE
  "0F A7     11   F3    *      *      *      *      *      *      .      .     ",  //   XCRYPTECB CBC CTR CFB OFB
  "0F 38 D8  mem  F3    x      x      x      x      .      .      .      .     ",  // AESENCWIDE128KL ... AESDECWIDE256KL
  "0F 3A F0  11   F3    *      .      .      .      .      .      .      .     ",  // HRESET (F0 C0)
};

// The groups whose register forms the r/m field picks too (cells * above), by
// reg and mandatory prefix, with a cell for each r/m value: . no instruction,
// x an instruction, O one valid in 64-bit code only.
inline constexpr std::string_view RmRows[] = {
  // opcode  reg  pfx   r0     r1     r2     r3     r4     r5     r6     r7
  "C6        /7   *     x      .      .      .      .      .      .      .     ",  // XABORT
  "C7        /7   *     x      .      .      .      .      .      .      .     ",  // XBEGIN
  "D9        /2   *     x      .      .      .      .      .      .      .     ",  // FNOP
  "D9        /4   *     x      x      .      .      x      x      .      .     ",  // FCHS FABS FTST FXAM
  "D9        /5   *     x      x      x      x      x      x      x      .     ",  // FLD1 FLDL2T FLDL2E FLDPI FLDLG2 FLDLN2 FLDZ
  "DA        /5   *     .      x      .      .      .      .      .      .     ",  // FUCOMPP
  "DB        /4   *     x      x      x      x      x      .      .      .     ",  // FENI FDISI FCLEX FINIT FSETPM
  "DE        /3   *     .      x      .      .      .      .      .      .     ",  // FCOMPP
  "DF        /4   *     x      .      .      .      .      .      .      .     ",  // FNSTSW AX
  "0F 01     /0   np    x      x      x      x      x      x      .      .     ",  // ENCLV VMCALL VMLAUNCH VMRESUME VMXOFF PCONFIG
  "0F 01     /1   np    x      x      x      x      .      .      .      x     ",  // MONITOR MWAIT CLAC STAC ENCLS
  "0F 01     /1   66    .      .      .      .      x      O      O      O     ",  //   TDCALL SEAMRET SEAMOPS SEAMCALL
  "0F 01     /2   np    x      x      .      .      x      x      x      x     ",  // XGETBV XSETBV VMFUNC XEND XTEST ENCLU
  "0F 01     /3   *     x      x      x      x      x      x      x      x     ",  // VMRUN VMMCALL VMLOAD VMSAVE STGI CLGI SKINIT INVLPGA
  "0F 01     /5   np    x      .      .      .      .      .      x      x     ",  // SERIALIZE RDPKRU WRPKRU
  "0F 01     /5   F3    x      .      x      .      O      O      O      O     ",  //   SETSSBSY SAVEPREVSSP UIRET TESTUI CLUI STUI
  "0F 01     /5   F2    x      x      .      .      .      .      .      .     ",  //   XSUSLDTRK XRESLDTRK
  "0F 01     /7   *     O      x      .      .      x      x      .      .     ",  // SWAPGS RDTSCP CLZERO RDPRU
  "0F 01     /7   np    O      x      x      x      x      x      x      x     ",  //   MONITORX MWAITX INVLPGB TLBSYNC
  "0F 01     /7   F3    O      x      x      .      x      x      O      O     ",  //   MCOMMIT RMPADJUST PSMASH
  "0F 01     /7   F2    O      x      .      .      x      x      O      x     ",  //   RMPUPDATE PVALIDATE
  "0F A6     /0   F3    x      .      .      .      .      .      .      .     ",  // MONTMUL (A6 C0)
  "0F A6     /1   F3    x      .      .      .      .      .      .      .     ",  // XSHA1 (A6 C8)
  "0F A6     /2   F3    x      .      .      .      .      .      .      .     ",  // XSHA256 (A6 D0)
  "0F A7     /0   *     x      .      .      .      .      .      .      .     ",  // XSTORE (A7 C0)
  "0F A7     /1   F3    x      .      .      .      .      .      .      .     ",  // XCRYPTECB (A7 C8)
  "0F A7     /2   F3    x      .      .      .      .      .      .      .     ",  // XCRYPTCBC (A7 D0)
  "0F A7     /3   F3    x      .      .      .      .      .      .      .     ",  // XCRYPTCTR (A7 D8)
  "0F A7     /4   F3    x      .      .      .      .      .      .      .     ",  // XCRYPTCFB (A7 E0)
  "0F A7     /5   F3    x      .      .      .      .      .      .      .     ",  // XCRYPTOFB (A7 E8)
  "0F 3A F0  /0   F3    x      .      .      .      .      .      .      .     ",  // HRESET
};

// clang-format on

// ---- Reading the tables ----------------------------------------------------

constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The next blank-separated word of `text`, which it leaves after the word.
constexpr std::string_view NextWord(std::string_view& text) {
  std::size_t start = 0;
  while (start < text.size() && IsBlank(text[start])) ++start;
  std::size_t end = start;
  while (end < text.size() && !IsBlank(text[end])) ++end;
  const std::string_view word = text.substr(start, end - start);
  text.remove_prefix(end);
  return word;
}

constexpr int WordCount(std::string_view text) {
  int count = 0;
  while (!NextWord(text).empty()) ++count;
  return count;
}

constexpr int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A two-digit hex byte, or -1.
constexpr int HexByte(std::string_view word) {
  if (word.size() != 2 || HexDigit(word[0]) < 0 || HexDigit(word[1]) < 0) return -1;
  return HexDigit(word[0]) * 16 + HexDigit(word[1]);
}

constexpr bool Contains(std::string_view word, char c) { return word.find(c) != std::string_view::npos; }

// ---- What the decoding reads -------------------------------------------------

// What follows the opcode (after its ModR/M byte, SIB and displacement).
enum class Imm : std::uint8_t {
  None,
  Byte,        // imm8
  Word,        // the 2-byte field of RET and RETF
  Full,        // imm16 or imm32 by operand size
  Wide,        // imm16, imm32 or imm64 by operand size
  Dword,       // imm32
  Rel8,        // rel8
  RelBranch,   // rel16 or rel32 by operand size; rel32 in 64-bit code
  RelOperand,  // rel16 or rel32 by operand size in every mode (XBEGIN)
  Offset,      // a memory offset of the address size
  FarPointer,  // 2 bytes and an offset of the operand size
  WordByte,    // ENTER: 2 bytes and imm8
  ByteByte,    // EXTRQ, INSERTQ: imm8 and imm8
};

// Register checks made once the instruction is complete.
enum class RegCheck : std::uint8_t { None, Control, Debug, Bound, Bound2, BoundNoRip };

// What one form (an opcode, or one ModR/M reg value of a group) is and where
// it is valid.
inline constexpr std::uint8_t Valid32 = 0x01;         // valid in 16- and 32-bit code
inline constexpr std::uint8_t Valid64 = 0x02;         // valid in 64-bit code
inline constexpr std::uint8_t TakesLock = 0x04;       // LOCK allowed (with a memory operand)
inline constexpr std::uint8_t BadRegister = 0x08;     // invalid once complete
inline constexpr std::uint8_t ByRm = 0x10;            // mod 11: the r/m row decides
inline constexpr std::uint8_t AlwaysRegister = 0x20;  // mod is ignored: no SIB, no displacement
inline constexpr std::uint8_t NoAddress16 = 0x40;     // a memory operand needs 32- or 64-bit addressing

struct Form {
  Imm imm = Imm::None;
  std::uint8_t flags = 0;  // Valid32 ... ByRm; no Valid bit: no instruction
  RegCheck check = RegCheck::None;
  std::uint8_t rmRow = 0;  // with ByRm: the index in RmRows
};

constexpr bool operator==(const Form& a, const Form& b) {
  return a.imm == b.imm && a.flags == b.flags && a.check == b.check && a.rmRow == b.rmRow;
}

// What an opcode byte is, in its map.
enum class Kind : std::uint8_t {
  None,         // no instruction begins so, under any prefix
  Instruction,  // an instruction: its forms below
  Prefix,       // a legacy prefix
  Rex,          // REX in 64-bit code; an instruction with no operands otherwise
  Escape0F,
  Escape0F38,
  Escape0F3A,
  Escape3DNow,
  Vex3,  // C4: VEX, or LES
  Vex2,  // C5: VEX, or LDS
  Evex,  // 62: EVEX, or BOUND
  Xop,   // 8F: XOP, or POP
};

// An opcode under one mandatory prefix: its kind, whether a ModR/M byte
// follows, and its forms: with a memory operand and with mod 11 for each reg
// value (with no ModR/M byte, cell 0 is the form).
struct Opcode {
  Kind kind = Kind::None;
  bool modrm = false;
  std::array<Form, 16> forms{};  // [mod 11 ? 8 + reg : reg]
};

// ---- The derivation ----------------------------------------------------------

// A cell read: its form and what else it says. `ok` is false for a letter the
// reading does not know.
struct Cell {
  Form form;
  bool modrm = false;
  bool memOnly = false;
  bool regOnly = false;
  bool group = false;
  bool ok = true;
};

// Reads a cell's word over `base`, the form it refines: its immediate stays
// unless the word names one, and its flags take the word's.
constexpr Cell ReadCell(std::string_view word, Form base) {
  Cell cell;
  cell.form = base;
  std::string_view letters = word;
  if (const auto colon = word.find(':'); colon != std::string_view::npos) {
    letters = word.substr(0, colon);
    const std::string_view check = word.substr(colon + 1);
    if (check == "cr") {
      cell.form.check = RegCheck::Control;
    } else if (check == "dr") {
      cell.form.check = RegCheck::Debug;
    } else if (check == "bnd") {
      cell.form.check = RegCheck::Bound;
    } else if (check == "bnd2") {
      cell.form.check = RegCheck::Bound2;
    } else if (check == "bndx") {
      cell.form.check = RegCheck::BoundNoRip;
    } else {
      cell.ok = false;
    }
  }
  if (letters == ".") {
    cell.form.flags = 0;
    return cell;
  }
  for (std::size_t i = 0; i < letters.size(); ++i) {
    const char next = i + 1 < letters.size() ? letters[i + 1] : '\0';
    switch (letters[i]) {
      case 'M':
        cell.modrm = true;
        break;
      case '-':
      case 'x':
        break;
      case 'b':
        cell.form.imm = next == 'b' ? Imm::ByteByte : Imm::Byte;
        if (next == 'b') ++i;
        break;
      case 'w':
        cell.form.imm = next == 'b' ? Imm::WordByte : Imm::Word;
        if (next == 'b') ++i;
        break;
      case 'z':
        cell.form.imm = Imm::Full;
        break;
      case 'v':
        cell.form.imm = Imm::Wide;
        break;
      case 'j':
        cell.form.imm = Imm::Rel8;
        break;
      case 'J':
        cell.form.imm = Imm::RelBranch;
        break;
      case 'y':
        cell.form.imm = Imm::RelOperand;
        break;
      case 'o':
        cell.form.imm = Imm::Offset;
        break;
      case 'p':
        cell.form.imm = Imm::FarPointer;
        break;
      case 'L':
        cell.form.flags |= TakesLock;
        break;
      case 'G':
        cell.group = true;
        break;
      case 'X':
        cell.form.flags &= ~Valid64;
        break;
      case 'O':
        cell.form.flags &= ~Valid32;
        break;
      case 'E':
        cell.memOnly = true;
        break;
      case 'R':
        cell.regOnly = true;
        break;
      case 'r':
        cell.form.flags |= AlwaysRegister;
        break;
      case 'A':
        cell.form.flags |= NoAddress16;
        break;
      case 'B':
        cell.form.flags |= BadRegister;
        break;
      case '*':
        cell.form.flags |= ByRm;
        break;
      default:
        cell.ok = false;
        break;
    }
  }
  return cell;
}

inline constexpr Form AnyMode{Imm::None, Valid32 | Valid64};

// The legacy maps and the prefix slots the decoding indexes them by.
enum LegacyMap { OneByte, TwoByte, ThreeByte38, ThreeByte3A, LegacyMaps };
enum PrefixSlot { NoPrefix, Prefix66, PrefixF3, PrefixF2, PrefixSlots };

constexpr Kind SpecialKind(std::string_view word) {
  if (word == "pfx") return Kind::Prefix;
  if (word == "rex") return Kind::Rex;
  if (word == "0F") return Kind::Escape0F;
  if (word == "0F38") return Kind::Escape0F38;
  if (word == "0F3A") return Kind::Escape0F3A;
  if (word == "3DNow") return Kind::Escape3DNow;
  if (word == "vex3") return Kind::Vex3;
  if (word == "vex2") return Kind::Vex2;
  if (word == "evex") return Kind::Evex;
  if (word == "xop") return Kind::Xop;
  return Kind::None;
}

// A grid's cells by opcode, split into words once.
using GridCells = std::array<std::string_view, 256>;

// `ok` false when a row does not have 16 cells.
struct Grid {
  GridCells cells{};
  bool ok = true;
};

constexpr Grid ReadGrid(const std::string_view (&rows)[16]) {
  Grid grid;
  for (int row = 0; row < 16; ++row) {
    std::string_view words = rows[row];
    for (int column = 0; column < 16; ++column) grid.cells[row * 16 + column] = NextWord(words);
    if (grid.cells[row * 16 + 15].empty() || !NextWord(words).empty()) grid.ok = false;
  }
  return grid;
}

inline constexpr Grid OneByteCells = ReadGrid(OneByteMap);
inline constexpr Grid TwoByteCells = ReadGrid(TwoByteMap);
inline constexpr Grid TwoBytePrefixCells = ReadGrid(TwoBytePrefixes);
inline constexpr Grid ThreeByte38PrefixCells = ReadGrid(ThreeByte38Prefixes);
inline constexpr Grid ThreeByte3APrefixCells = ReadGrid(ThreeByte3APrefixes);
inline constexpr Grid Suffix3DNowCells = ReadGrid(Suffixes3DNow);
static_assert(OneByteCells.ok && TwoByteCells.ok && TwoBytePrefixCells.ok && ThreeByte38PrefixCells.ok &&
                  ThreeByte3APrefixCells.ok && Suffix3DNowCells.ok,
              "every row of the legacy grids has 16 cells");

// A group or r/m row, split into its words once: its opcode's map and byte,
// its mod (a memory operand: 0, or 11: 8) or its reg, the prefix slots it
// covers (a bit per slot), and its eight cells.
struct Row {
  int map = -1;
  int byte = -1;
  int key = -1;
  unsigned slots = 0;
  std::array<std::string_view, 8> cells{};
};

// The prefix slots a row's pfx word covers: a bit per slot.
constexpr unsigned SlotsOf(std::string_view word) {
  if (word == "*") return 0xF;
  if (word == "np") return 1u << NoPrefix;
  if (word == "66") return 1u << Prefix66;
  if (word == "F3") return 1u << PrefixF3;
  if (word == "F2") return 1u << PrefixF2;
  return 0;
}

// Reads "80 mem * ..." or "0F 01 /5 F3 ...": an opcode of one to three words,
// then the mod or reg word, the pfx word and the cells. A word it does not
// know leaves key or slots out of range.
constexpr Row ReadRow(std::string_view text) {
  Row row;
  std::string_view word = NextWord(text);
  row.map = OneByte;
  if (word == "0F") {
    row.map = TwoByte;
    word = NextWord(text);
    if (word == "38" || word == "3A") {
      row.map = word == "38" ? ThreeByte38 : ThreeByte3A;
      word = NextWord(text);
    }
  }
  row.byte = HexByte(word);
  const std::string_view key = NextWord(text);
  if (key == "mem") row.key = 0;
  if (key == "11") row.key = 8;
  if (key.size() == 2 && key[0] == '/' && key[1] >= '0' && key[1] <= '7') row.key = key[1] - '0';
  row.slots = SlotsOf(NextWord(text));
  for (auto& cell : row.cells) cell = NextWord(text);
  if (!NextWord(text).empty()) row.key = -1;
  return row;
}

template <std::size_t N>
constexpr std::array<Row, N> ReadRows(const std::string_view (&texts)[N]) {
  std::array<Row, N> rows{};
  for (std::size_t i = 0; i < N; ++i) rows[i] = ReadRow(texts[i]);
  return rows;
}

inline constexpr auto Groups = ReadRows(GroupRows);
inline constexpr auto RmGroups = ReadRows(RmRows);

constexpr bool RowsRead() {
  for (const Row& row : Groups) {
    if (row.byte < 0 || (row.key != 0 && row.key != 8) || row.slots == 0 || row.cells[7].empty())
      return false;
  }
  for (const Row& row : RmGroups) {
    if (row.byte < 0 || row.key < 0 || row.key > 7 || row.slots == 0 || row.cells[7].empty()) return false;
  }
  return true;
}
static_assert(RowsRead(), "every group and r/m row has an opcode, a mod or reg, a pfx and eight cells");

// The form cell of an opcode in a legacy map: the grid's cell; the word the
// three-byte maps imply (a group where group rows name the opcode); or for
// VEX, EVEX and XOP the instruction they fall back on (LES, LDS and BOUND: a
// memory operand only; POP: a group).
constexpr std::string_view FormCell(int map, int byte) {
  if (map == ThreeByte38 || map == ThreeByte3A) {
    bool grouped = false;
    for (const Row& row : Groups) grouped |= row.map == map && row.byte == byte;
    if (map == ThreeByte38) return grouped ? "MG" : "M";
    return grouped ? "MbG" : "Mb";
  }
  const std::string_view word = (map == OneByte ? OneByteCells : TwoByteCells).cells[byte];
  const Kind kind = SpecialKind(word);
  if (kind == Kind::Xop) return "MG";
  if (kind == Kind::Vex3 || kind == Kind::Vex2 || kind == Kind::Evex) return "MEX";
  return word;
}

// The prefix cell's letter for a slot: x, m, r or . (the one-byte map takes
// every prefix, as "any" does).
constexpr char SlotLetter(int map, int byte, int slot) {
  if (map == OneByte) return 'x';
  const std::string_view cell = (map == TwoByte       ? TwoBytePrefixCells
                                 : map == ThreeByte38 ? ThreeByte38PrefixCells
                                                      : ThreeByte3APrefixCells)
                                    .cells[byte];
  if (cell == "any") return 'x';
  return cell.size() == 4 ? cell[slot] : '?';
}

// The groups, numbered from 1 in the order of their first rows: one for each
// grouped opcode under each prefix slot its rows cover (one-byte opcodes have
// one slot).
struct GroupKey {
  int map = -1;
  int byte = -1;
  int slot = -1;
};

inline constexpr int MaxGroups = 96;
inline constexpr int MaxRmRows = 48;

constexpr std::array<GroupKey, MaxGroups> NumberGroups() {
  std::array<GroupKey, MaxGroups> keys{};
  int count = 1;
  for (const Row& row : Groups) {
    for (int slot = 0; slot < PrefixSlots; ++slot) {
      // The one-byte map has no mandatory prefix: its groups have one slot.
      if (!(row.slots & (1u << slot)) || (row.map == OneByte && slot != NoPrefix)) continue;
      bool known = false;
      for (int i = 1; i < count; ++i) {
        known |= keys[i].map == row.map && keys[i].byte == row.byte && keys[i].slot == slot;
      }
      if (!known && count < MaxGroups) keys[count++] = GroupKey{row.map, row.byte, slot};
    }
  }
  return keys;
}

inline constexpr std::array<GroupKey, MaxGroups> GroupKeys = NumberGroups();

constexpr int GroupOf(int map, int byte, int slot) {
  for (int i = 1; i < MaxGroups; ++i) {
    if (GroupKeys[i].map == map && GroupKeys[i].byte == byte && GroupKeys[i].slot == slot) return i;
  }
  return 0;
}

// The forms of every group by mod and reg, and the r/m rows of their register
// forms that the r/m field picks.
struct GroupTables {
  std::array<std::array<Form, 16>, MaxGroups> forms{};      // [group][mod 11 ? 8 + reg : reg]
  std::array<std::array<std::uint8_t, 8>, MaxRmRows> rm{};  // [row][r/m]: Valid32 | Valid64
  int rmCount = 1;                                          // row 0 is none
  bool ok = true;
};

// The r/m row of `reg` of a grouped opcode under a prefix slot, added to the
// tables: the rows are read in order, a later one for the slot replacing an
// earlier. Returns its index, or 0 when there is none.
constexpr int BuildRmRow(GroupTables& tables, const GroupKey& key, int reg) {
  bool found = false;
  std::array<std::uint8_t, 8> cells{};
  for (const Row& row : RmGroups) {
    if (row.map != key.map || row.byte != key.byte || row.key != reg || !(row.slots & (1u << key.slot)))
      continue;
    found = true;
    for (int rm = 0; rm < 8; ++rm) {
      const Cell cell = ReadCell(row.cells[rm], AnyMode);
      if (!cell.ok) tables.ok = false;
      cells[rm] = static_cast<std::uint8_t>(cell.form.flags & (Valid32 | Valid64));
    }
  }
  if (!found) return 0;
  if (tables.rmCount == MaxRmRows) {
    tables.ok = false;
    return 0;
  }
  tables.rm[tables.rmCount] = cells;
  return tables.rmCount++;
}

// Each group's forms refine its opcode cell's form; the prefix cell's m or r
// leaves out the register or memory forms.
constexpr GroupTables DeriveGroups() {
  GroupTables tables;
  for (int group = 1; group < MaxGroups && GroupKeys[group].map >= 0; ++group) {
    const GroupKey& key = GroupKeys[group];
    const Cell opcodeCell = ReadCell(FormCell(key.map, key.byte), AnyMode);
    const char letter = SlotLetter(key.map, key.byte, key.slot);
    if (!opcodeCell.group) tables.ok = false;
    for (const Row& row : Groups) {
      if (row.map != key.map || row.byte != key.byte || !(row.slots & (1u << key.slot))) continue;
      for (int reg = 0; reg < 8; ++reg) {
        const Cell cell = ReadCell(row.cells[reg], opcodeCell.form);
        if (!cell.ok || cell.modrm || cell.group) tables.ok = false;
        Form form = cell.form;
        if (form.flags & ByRm) {
          // With no r/m row for this prefix, no instruction.
          form.rmRow = static_cast<std::uint8_t>(BuildRmRow(tables, key, reg));
          if (row.key == 0) tables.ok = false;
          if (form.rmRow == 0) form.flags = 0;
        }
        if (letter == '.' || (letter == 'm' && row.key == 8) || (letter == 'r' && row.key == 0))
          form.flags = 0;
        tables.forms[group][row.key + reg] = form;
      }
    }
  }
  return tables;
}

inline constexpr GroupTables GroupForms = DeriveGroups();
static_assert(GroupForms.ok, "every group and r/m cell reads, and each * cell has its r/m row");

// An opcode under one mandatory prefix, as the decoding reads it: its kind,
// whether a ModR/M byte follows, and its form with a memory operand and with
// mod 11, or, when `group` is not 0, the forms of that group by reg.
struct OpcodeEntry {
  Kind kind = Kind::None;
  bool modrm = false;
  std::uint8_t group = 0;
  Form memory;  // also the form of an opcode with no ModR/M byte
  Form register_;
};

using MapEntries = std::array<std::array<OpcodeEntry, 256>, PrefixSlots>;  // [slot][opcode]

// One legacy map's entries. `ok` false: a cell did not read, or a prefix cell
// and its form cell disagree on whether an instruction is there.
struct DerivedMap {
  MapEntries entries{};
  bool ok = true;
};

constexpr DerivedMap DeriveMap(int map) {
  DerivedMap derived;
  for (int byte = 0; byte < 256; ++byte) {
    const std::string_view word =
        map <= TwoByte ? (map == OneByte ? OneByteCells : TwoByteCells).cells[byte] : "";
    const Kind special = SpecialKind(word);
    bool any = false;
    for (int slot = 0; slot < PrefixSlots; ++slot) {
      const char letter = SlotLetter(map, byte, slot);
      if (letter != '.' && letter != 'x' && letter != 'm' && letter != 'r') derived.ok = false;
      any |= letter != '.';
    }
    if (special != Kind::None && special != Kind::Vex3 && special != Kind::Vex2 && special != Kind::Evex &&
        special != Kind::Xop) {
      for (auto& slot : derived.entries) {
        slot[byte].kind = special;
        // In 16- and 32-bit code 40-4F are INC and DEC.
        if (special == Kind::Rex) slot[byte].memory = Form{Imm::None, Valid32};
      }
      continue;
    }
    const std::string_view formWord = FormCell(map, byte);
    if (formWord == "." || !any) {
      if (any != (formWord != ".") && map <= TwoByte) derived.ok = false;
      continue;
    }
    const Cell cell = ReadCell(formWord, AnyMode);
    if (!cell.ok) derived.ok = false;
    for (int slot = 0; slot < PrefixSlots; ++slot) {
      const char letter = SlotLetter(map, byte, slot);
      OpcodeEntry& entry = derived.entries[slot][byte];
      entry.kind = special != Kind::None ? special : Kind::Instruction;
      entry.modrm = cell.modrm;
      entry.memory = entry.register_ = cell.form;
      if (cell.memOnly || letter == 'm' || letter == '.') entry.register_.flags = 0;
      if (cell.regOnly || letter == 'r' || letter == '.') entry.memory.flags = 0;
      if (cell.group) {
        entry.group = static_cast<std::uint8_t>(GroupOf(map, byte, map == OneByte ? NoPrefix : slot));
        if (entry.group == 0 && letter != '.') derived.ok = false;
      }
    }
  }
  return derived;
}

inline constexpr DerivedMap OneByteEntries = DeriveMap(OneByte);
inline constexpr DerivedMap TwoByteEntries = DeriveMap(TwoByte);
inline constexpr DerivedMap ThreeByte38Entries = DeriveMap(ThreeByte38);
inline constexpr DerivedMap ThreeByte3AEntries = DeriveMap(ThreeByte3A);
inline constexpr const MapEntries* LegacyEntries[LegacyMaps] = {
    &OneByteEntries.entries, &TwoByteEntries.entries, &ThreeByte38Entries.entries,
    &ThreeByte3AEntries.entries};

static_assert(OneByteEntries.ok && TwoByteEntries.ok && ThreeByte38Entries.ok && ThreeByte3AEntries.ok,
              "every cell reads, and each prefix cell agrees with its form cell");

constexpr std::array<bool, 256> DeriveSuffixes3DNow() {
  std::array<bool, 256> suffixes{};
  for (int byte = 0; byte < 256; ++byte) suffixes[byte] = Suffix3DNowCells.cells[byte] == "x";
  return suffixes;
}

inline constexpr std::array<bool, 256> Valid3DNow = DeriveSuffixes3DNow();

// ---- What the derived tables must hold ---------------------------------------

// Every group row belongs to an opcode marked G: no row is left unread.
constexpr bool EveryRowUsed() {
  for (const Row& row : Groups) {
    if (!ReadCell(FormCell(row.map, row.byte), AnyMode).group) return false;
  }
  for (const Row& row : RmGroups) {
    if (!ReadCell(FormCell(row.map, row.byte), AnyMode).group) return false;
  }
  return true;
}
static_assert(EveryRowUsed());

// An opcode valid in a mode under some prefix, in some form.
constexpr bool ValidIn(int map, int byte, std::uint8_t mode) {
  for (int slot = 0; slot < PrefixSlots; ++slot) {
    const OpcodeEntry& entry = (*LegacyEntries[map])[slot][byte];
    if (entry.kind != Kind::Instruction) continue;
    if (entry.group == 0) {
      if ((entry.memory.flags | entry.register_.flags) & mode) return true;
      continue;
    }
    for (const Form& form : GroupForms.forms[entry.group]) {
      if (form.flags & mode) return true;
    }
  }
  return false;
}

// The one-byte opcodes that 64-bit code does not have, and the legacy
// prefixes, as the manuals list them.
constexpr bool OneByteMapHolds() {
  constexpr std::uint8_t invalidIn64[] = {0x06, 0x07, 0x0E, 0x16, 0x17, 0x1E, 0x1F, 0x27, 0x2F, 0x37,
                                          0x3F, 0x60, 0x61, 0x82, 0x9A, 0xCE, 0xD4, 0xD5, 0xD6, 0xEA};
  constexpr std::uint8_t prefixes[] = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67, 0xF0, 0xF2, 0xF3};
  int invalid = 0, prefixCount = 0;
  for (int byte = 0; byte < 256; ++byte) {
    const Kind kind = OneByteEntries.entries[NoPrefix][byte].kind;
    if (kind == Kind::Prefix) {
      bool listed = false;
      for (auto prefix : prefixes) listed |= prefix == byte;
      if (!listed) return false;
      ++prefixCount;
    }
    if (kind != Kind::Instruction) continue;
    if (!ValidIn(OneByte, byte, Valid32))
      return false;  // every one-byte instruction exists in 16/32-bit code
    if (!ValidIn(OneByte, byte, Valid64)) {
      bool listed = false;
      for (auto listedByte : invalidIn64) listed |= listedByte == byte;
      if (!listed) return false;
      ++invalid;
    }
  }
  return invalid == 20 && prefixCount == 11;
}
static_assert(OneByteMapHolds());

// 3DNow! has 24 instructions.
constexpr int Count3DNow() {
  int count = 0;
  for (bool suffix : Valid3DNow) count += suffix;
  return count;
}
static_assert(Count3DNow() == 24);

}  // namespace opwalk::internal::exact

#endif  // OPWALK_WALKER_EXACT_TABLES_H
