// The exact tables of the VEX, EVEX and XOP maps: a 16x16 grid per map that
// shows which opcodes have an instruction under which implied prefix (pp),
// and one line per instruction form, written as the manuals write an
// instruction's opcode column. The decoding reads the compact tables derived
// from the lines at compile time; the grids are checked against them.
//
// Only constexpr data and functions evaluated at compile time live here.
#ifndef OPWALK_WALKER_EXACT_VECTOR_TABLES_H
#define OPWALK_WALKER_EXACT_VECTOR_TABLES_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "exact_tables.h"  // NextWord, HexByte, ReadGrid

namespace opwalk::internal::exact {

// ---- How a line reads ---------------------------------------------------------
//
//   VEX.NDS.128.66.0F38.W0 0C /r ib m
//
// The prefix (VEX, EVEX or XOP) and its fields, then the opcode byte, then the
// ModR/M byte (/r, or /0 .. /7 for a reg value; none for an instruction
// without one), then what else the form takes or allows:
//   NDS, NDD, DDS  the vvvv field names a register; without one of them it must
//                  be 1111 (and EVEX's V' 1)
//   128 256 512    the vector length allowed (L, or EVEX's L'L); 256/512
//                  either; L any of them (128 and 256 for VEX and XOP, up to
//                  512 for EVEX); LIG any value; LZ 128 only
//   NP 66 F3 F2    the implied prefix (pp); none written is NP
//   0F 0F38 0F3A   the map; MAP5 and MAP6 for EVEX, M08 M09 M0A for XOP
//   W0 W1 WIG      the W bit required, or either
//   ib  imm8       is4  a register in imm8[7:4]       id  imm32
//   cd  a rel32 branch displacement                   o64  in 64-bit code only
//   m   a memory operand only    r  a register operand only (mod 11)
//   rm0 mod 11 with r/m 000 only     vsib  a memory operand with a SIB byte
// and what is judged once the instruction is complete:
//   kr  reg names a mask register or a tile    kv  vvvv names a mask register
//       (in 64-bit code: no register above 7)
//   dist  reg, the SIB index and vvvv are three registers (gathers)
//   tile  reg, r/m and vvvv are three tiles, each below 8
//   cplx  reg is neither vvvv's register nor, with mod 11, r/m's
//   w32 (a W0 form) in 16- and 32-bit code, W1 reads as this form, without
//       EVEX.b
//   gr  reg names a general register (EVEX: no register above 15)
// and for EVEX what its P2 byte may hold:
//   b   a broadcast with a memory operand      er  rounding control with a
//   sae exceptions suppressed (register forms: b with mod 11; L'L ignored)
//   nz  no zeroing (z must be 0)     nk  no opmask (aaa must be 000)
//   k   an opmask other than k0 required (aaa not 000)

// clang-format off

// The maps at a glance: for each opcode, whether an instruction has it under
// no implied prefix, 66, F3 and F2, in that order (x an instruction, . none).
// The lines below say what each one is; the grids are checked against them.
inline constexpr std::string_view VexGrid0F[16] = {  // VEX 0F
  //        x0   x1   x2   x3   x4   x5   x6   x7   x8   x9   xA   xB   xC   xD   xE   xF
  /* 0x */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* 1x */ "xxxx xxxx xxxx xx.. xx.. xx.. xxx. xx.. x... .... .... .... .... .... .... ....",
  /* 2x */ ".... .... .... .... .... .... .... .... xx.. xx.. ..xx xx.. ..xx ..xx xx.. xx..",
  /* 3x */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* 4x */ ".... xx.. xx.. x... xx.. xx.. xx.. xx.. x... x... xx.. xx.. .... .... .... ....",
  /* 5x */ "xx.. xxxx x.x. x.x. xx.. xx.. xx.. xx.. xxxx xxxx xxxx xxx. xxxx xxxx xxxx xxxx",
  /* 6x */ ".x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .xx.",
  /* 7x */ ".xxx .x.. .x.. .x.. .x.. .x.. .x.. x... .... .... .... .... .x.x .x.x .xx. .xx.",
  /* 8x */ ".... .... .... .... x... x... .... .... .... .... .... .... .... .... .... ....",
  /* 9x */ "xx.. xx.. xx.x xx.x .... x... .... x... xx.. xx.. .... .... .... .... .... ....",
  /* Ax */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... x.xx ....",
  /* Bx */ ".... .... .... .... .... .... .... .... ..x. .... .... .... ..xx ..x. .... ....",
  /* Cx */ ".... .... xxxx .... .x.. .x.. xx.. .... .... .... .... .... .... .... .... ....",
  /* Dx */ ".x.x .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x..",
  /* Ex */ ".x.. .x.. .x.. .x.. .x.. .x.. .xxx .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x..",
  /* Fx */ "...x .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. ....",
};

inline constexpr std::string_view VexGrid0F38[16] = {  // VEX 0F 38
  //        x0   x1   x2   x3   x4   x5   x6   x7   x8   x9   xA   xB   xC   xD   xE   xF
  /* 0x */ ".x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x..",
  /* 1x */ ".... .... .... .x.. .... .... .x.. .x.. .x.. .x.. .x.. .... .x.. .x.. .x.. ....",
  /* 2x */ ".x.. .x.. .x.. .x.. .x.. .x.. .... .... .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x..",
  /* 3x */ ".x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x..",
  /* 4x */ ".x.. .x.. .... .... .... .x.. .x.. .x.. .... xx.x .... .xxx .... .... .... ....",
  /* 5x */ ".x.. .x.. .x.. .x.. .... .... .... .... .x.. .x.. .x.. .... ..x. .... xxxx ....",
  /* 6x */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* 7x */ ".... .... .... .... .... .... .... .... .x.. .x.. .... .... .... .... .... ....",
  /* 8x */ ".... .... .... .... .... .... .... .... .... .... .... .... .x.. .... .x.. ....",
  /* 9x */ ".x.. .x.. .x.. .x.. .... .... .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x..",
  /* Ax */ ".... .... .... .... .... .... .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x..",
  /* Bx */ ".... .... .... .... .... .... .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x..",
  /* Cx */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... .x..",
  /* Dx */ ".... .... .... .... .... .... .... .... .... .... .... .x.. .x.. .x.. .x.. .x..",
  /* Ex */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* Fx */ ".... .... x... x... .... x.xx ...x xxxx .... .... .... .... .... .... .... ....",
};

inline constexpr std::string_view VexGrid0F3A[16] = {  // VEX 0F 3A
  //        x0   x1   x2   x3   x4   x5   x6   x7   x8   x9   xA   xB   xC   xD   xE   xF
  /* 0x */ ".x.. .x.. .x.. .... .x.. .x.. .x.. .... .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x..",
  /* 1x */ ".... .... .... .... .x.. .x.. .x.. .x.. .x.. .x.. .... .... .... .x.. .... ....",
  /* 2x */ ".x.. .x.. .x.. .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* 3x */ ".x.. .x.. .x.. .x.. .... .... .... .... .x.. .x.. .... .... .... .... .x.. ....",
  /* 4x */ ".x.. .x.. .x.. .... .x.. .... .x.. .... .x.. .x.. .x.. .x.. .x.. .... .... ....",
  /* 5x */ ".... .... .... .... .... .... .... .... .... .... .... .... .x.. .x.. .x.. .x..",
  /* 6x */ ".x.. .x.. .x.. .x.. .... .... .... .... .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x..",
  /* 7x */ ".... .... .... .... .... .... .... .... .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x..",
  /* 8x */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* 9x */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* Ax */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* Bx */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* Cx */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .x.. .x..",
  /* Dx */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... .x..",
  /* Ex */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* Fx */ "...x .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
};

inline constexpr std::string_view EvexGrid0F[16] = {  // EVEX 0F
  //        x0   x1   x2   x3   x4   x5   x6   x7   x8   x9   xA   xB   xC   xD   xE   xF
  /* 0x */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* 1x */ "xxxx xxxx xxxx xx.. xx.. xx.. xxx. xx.. .... .... .... .... .... .... .... ....",
  /* 2x */ ".... .... .... .... .... .... .... .... xx.. xx.. ..xx xx.. ..xx ..xx xx.. xx..",
  /* 3x */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* 4x */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* 5x */ ".... xxxx .... .... xx.. xx.. xx.. xx.. xxxx xxxx xxxx xxx. xxxx xxxx xxxx xxxx",
  /* 6x */ ".x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .xxx",
  /* 7x */ ".xxx .x.. .x.. .x.. .x.. .x.. .x.. .... xxxx xxxx .xxx .xxx .... .... .xx. .xxx",
  /* 8x */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* 9x */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* Ax */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* Bx */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* Cx */ ".... .... xxxx .... .x.. .x.. xx.. .... .... .... .... .... .... .... .... ....",
  /* Dx */ ".... .x.. .x.. .x.. .x.. .x.. .x.. .... .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x..",
  /* Ex */ ".x.. .x.. .x.. .x.. .x.. .x.. .xxx .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x..",
  /* Fx */ ".... .x.. .x.. .x.. .x.. .x.. .x.. .... .x.. .x.. .x.. .x.. .x.. .x.. .x.. ....",
};

inline constexpr std::string_view EvexGrid0F38[16] = {  // EVEX 0F 38
  //        x0   x1   x2   x3   x4   x5   x6   x7   x8   x9   xA   xB   xC   xD   xE   xF
  /* 0x */ ".x.. .... .... .... .x.. .... .... .... .... .... .... .x.. .x.. .x.. .... ....",
  /* 1x */ ".xx. .xx. .xx. .xx. .xx. .xx. .x.. .... .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x..",
  /* 2x */ ".xx. .xx. .xx. .xx. .xx. .xx. .xx. .xx. .xx. .xx. .xx. .x.. .x.. .x.. .... ....",
  /* 3x */ ".xx. .xx. .xx. .xx. .xx. .xx. .x.. .x.. .xx. .xx. .xx. .x.. .x.. .x.. .x.. .x..",
  /* 4x */ ".x.. .... .x.. .x.. .x.. .x.. .x.. .x.. .... .... .... .... .x.. .x.. .x.. .x..",
  /* 5x */ ".x.. .x.. .xxx .x.x .x.. .x.. .... .... .x.. .x.. .x.. .x.. .... .... .... ....",
  /* 6x */ ".... .... .x.. .x.. .x.. .x.. .x.. .... ...x .... .... .... .... .... .... ....",
  /* 7x */ ".x.. .x.. .xxx .x.. .... .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x..",
  /* 8x */ ".... .... .... .x.. .... .... .... .... .x.. .x.. .x.. .x.. .... .x.. .... .x..",
  /* 9x */ ".x.. .x.. .x.. .x.. .... .... .x.. .x.. .x.. .x.. .x.x .x.x .x.. .x.. .x.. .x..",
  /* Ax */ ".x.. .x.. .x.. .x.. .... .... .x.. .x.. .x.. .x.. .x.x .x.x .x.. .x.. .x.. .x..",
  /* Bx */ ".... .... .... .... .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x..",
  /* Cx */ ".... .... .... .... .x.. .... .x.. .x.. .x.. .... .x.. .x.. .x.. .x.. .... .x..",
  /* Dx */ ".... .... .... .... .... .... .... .... .... .... .... .... .x.. .x.. .x.. .x..",
  /* Ex */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* Fx */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
};

inline constexpr std::string_view EvexGrid0F3A[16] = {  // EVEX 0F 3A
  //        x0   x1   x2   x3   x4   x5   x6   x7   x8   x9   xA   xB   xC   xD   xE   xF
  /* 0x */ ".x.. .x.. .... .x.. .x.. .x.. .... .... xx.. .x.. xx.. .x.. .... .... .... .x..",
  /* 1x */ ".... .... .... .... .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .... .x.. .x.. .x..",
  /* 2x */ ".x.. .x.. .x.. .x.. .... .x.. xx.. xx.. .... .... .... .... .... .... .... ....",
  /* 3x */ ".... .... .... .... .... .... .... .... .x.. .x.. .x.. .x.. .... .... .x.. .x..",
  /* 4x */ ".... .... .x.. .x.. .x.. .... .... .... .... .... .... .... .... .... .... ....",
  /* 5x */ ".x.. .x.. .... .... .x.. .x.. xx.. xx.. .... .... .... .... .... .... .... ....",
  /* 6x */ ".... .... .... .... .... .... xx.. xx.. .... .... .... .... .... .... .... ....",
  /* 7x */ ".x.. .x.. .x.. .x.. .... .... .... .... .... .... .... .... .... .... .... ....",
  /* 8x */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* 9x */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* Ax */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* Bx */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* Cx */ ".... .... x.x. .... .... .... .... .... .... .... .... .... .... .... .x.. .x..",
  /* Dx */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* Ex */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* Fx */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
};

inline constexpr std::string_view EvexGrid5[16] = {  // EVEX map 5
  //        x0   x1   x2   x3   x4   x5   x6   x7   x8   x9   xA   xB   xC   xD   xE   xF
  /* 0x */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* 1x */ "..x. ..x. .... .... .... .... .... .... .... .... .... .... .... xx.. .... ....",
  /* 2x */ ".... .... .... .... .... .... .... .... .... .... ..x. .... ..x. ..x. x... x...",
  /* 3x */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* 4x */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* 5x */ ".... x.x. .... .... .... .... .... .... x.x. x.x. xxxx xxx. x.x. x.x. x.x. x.x.",
  /* 6x */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .x.. ....",
  /* 7x */ ".... .... .... .... .... .... .... .... xxx. xxx. .x.x .xx. xx.. xxxx .x.. ....",
  /* 8x */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* 9x */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* Ax */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* Bx */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* Cx */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* Dx */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* Ex */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* Fx */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
};

inline constexpr std::string_view EvexGrid6[16] = {  // EVEX map 6
  //        x0   x1   x2   x3   x4   x5   x6   x7   x8   x9   xA   xB   xC   xD   xE   xF
  /* 0x */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* 1x */ ".... .... .... xx.. .... .... .... .... .... .... .... .... .... .... .... ....",
  /* 2x */ ".... .... .... .... .... .... .... .... .... .... .... .... .x.. .x.. .... ....",
  /* 3x */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* 4x */ ".... .... .x.. .x.. .... .... .... .... .... .... .... .... .x.. .x.. .x.. .x..",
  /* 5x */ ".... .... .... .... .... .... ..xx ..xx .... .... .... .... .... .... .... ....",
  /* 6x */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* 7x */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* 8x */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* 9x */ ".... .... .... .... .... .... .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x..",
  /* Ax */ ".... .... .... .... .... .... .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x..",
  /* Bx */ ".... .... .... .... .... .... .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x.. .x..",
  /* Cx */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* Dx */ ".... .... .... .... .... .... ..xx ..xx .... .... .... .... .... .... .... ....",
  /* Ex */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* Fx */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
};

inline constexpr std::string_view XopGrid8[16] = {  // XOP map 8
  //        x0   x1   x2   x3   x4   x5   x6   x7   x8   x9   xA   xB   xC   xD   xE   xF
  /* 0x */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* 1x */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* 2x */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* 3x */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* 4x */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* 5x */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* 6x */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* 7x */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* 8x */ ".... .... .... .... .... x... x... x... .... .... .... .... .... .... x... x...",
  /* 9x */ ".... .... .... .... .... x... x... x... .... .... .... .... .... .... x... x...",
  /* Ax */ ".... .... x... x... .... .... x... .... .... .... .... .... .... .... .... ....",
  /* Bx */ ".... .... .... .... .... .... x... .... .... .... .... .... .... .... .... ....",
  /* Cx */ "x... x... x... x... .... .... .... .... .... .... .... .... x... x... x... x...",
  /* Dx */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* Ex */ ".... .... .... .... .... .... .... .... .... .... .... .... x... x... x... x...",
  /* Fx */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
};

inline constexpr std::string_view XopGrid9[16] = {  // XOP map 9
  //        x0   x1   x2   x3   x4   x5   x6   x7   x8   x9   xA   xB   xC   xD   xE   xF
  /* 0x */ ".... x... x... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* 1x */ ".... .... x... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* 2x */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* 3x */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* 4x */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* 5x */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* 6x */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* 7x */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* 8x */ "x... x... x... x... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* 9x */ "x... x... x... x... x... x... x... x... x... x... x... x... .... .... .... ....",
  /* Ax */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* Bx */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* Cx */ ".... x... x... x... .... .... x... x... .... .... .... x... .... .... .... ....",
  /* Dx */ ".... x... x... x... .... .... x... x... .... .... .... x... .... .... .... ....",
  /* Ex */ ".... x... x... x... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* Fx */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
};

inline constexpr std::string_view XopGridA[16] = {  // XOP map A
  //        x0   x1   x2   x3   x4   x5   x6   x7   x8   x9   xA   xB   xC   xD   xE   xF
  /* 0x */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* 1x */ "x... .... x... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* 2x */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* 3x */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* 4x */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* 5x */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* 6x */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* 7x */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* 8x */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* 9x */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* Ax */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* Bx */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* Cx */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* Dx */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* Ex */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
  /* Fx */ ".... .... .... .... .... .... .... .... .... .... .... .... .... .... .... ....",
};

inline constexpr std::string_view VexLines[] = {
  // VEX map 0F
  "VEX.L.0F.WIG 10 /r",                "VEX.L.66.0F.WIG 10 /r",              // VMOVUPS VMOVUPD
  "VEX.NDS.LIG.F3.0F.WIG 10 /r r",     "VEX.LIG.F3.0F.WIG 10 /r m",          // VMOVSS
  "VEX.NDS.LIG.F2.0F.WIG 10 /r r",     "VEX.LIG.F2.0F.WIG 10 /r m",          // VMOVSD
  "VEX.L.0F.WIG 11 /r",                "VEX.L.66.0F.WIG 11 /r",
  "VEX.NDS.LIG.F3.0F.WIG 11 /r r",     "VEX.LIG.F3.0F.WIG 11 /r m",
  "VEX.NDS.LIG.F2.0F.WIG 11 /r r",     "VEX.LIG.F2.0F.WIG 11 /r m",
  "VEX.NDS.128.0F.WIG 12 /r",          "VEX.NDS.128.66.0F.WIG 12 /r m",      // VMOVLPS VMOVHLPS VMOVLPD
  "VEX.L.F3.0F.WIG 12 /r",             "VEX.L.F2.0F.WIG 12 /r",              // VMOVSLDUP VMOVDDUP
  "VEX.128.0F.WIG 13 /r m",            "VEX.128.66.0F.WIG 13 /r m",
  "VEX.NDS.L.0F.WIG 14 /r",            "VEX.NDS.L.66.0F.WIG 14 /r",          // VUNPCKLPS VUNPCKLPD
  "VEX.NDS.L.0F.WIG 15 /r",            "VEX.NDS.L.66.0F.WIG 15 /r",          // VUNPCKHPS VUNPCKHPD
  "VEX.NDS.128.0F.WIG 16 /r",          "VEX.NDS.128.66.0F.WIG 16 /r m",      // VMOVHPS VMOVLHPS VMOVHPD
  "VEX.L.F3.0F.WIG 16 /r",                                                   // VMOVSHDUP
  "VEX.128.0F.WIG 17 /r m",            "VEX.128.66.0F.WIG 17 /r m",
  "VEX.L.0F.WIG 28 /r",                "VEX.L.66.0F.WIG 28 /r",              // VMOVAPS VMOVAPD
  "VEX.L.0F.WIG 29 /r",                "VEX.L.66.0F.WIG 29 /r",
  "VEX.NDS.LIG.F3.0F.WIG 2A /r",       "VEX.NDS.LIG.F2.0F.WIG 2A /r",        // VCVTSI2SS VCVTSI2SD
  "VEX.L.0F.WIG 2B /r m",              "VEX.L.66.0F.WIG 2B /r m",            // VMOVNTPS VMOVNTPD
  "VEX.LIG.F3.0F.WIG 2C /r",           "VEX.LIG.F2.0F.WIG 2C /r",            // VCVTTSS2SI VCVTTSD2SI
  "VEX.LIG.F3.0F.WIG 2D /r",           "VEX.LIG.F2.0F.WIG 2D /r",            // VCVTSS2SI VCVTSD2SI
  "VEX.LIG.0F.WIG 2E /r",              "VEX.LIG.66.0F.WIG 2E /r",            // VUCOMISS VUCOMISD
  "VEX.LIG.0F.WIG 2F /r",              "VEX.LIG.66.0F.WIG 2F /r",            // VCOMISS VCOMISD
  "VEX.NDS.256.0F.WIG 41 /r r kr kv",  "VEX.NDS.256.66.0F.WIG 41 /r r kr kv",  // KAND
  "VEX.NDS.256.0F.WIG 42 /r r kr kv",  "VEX.NDS.256.66.0F.WIG 42 /r r kr kv",  // KANDN
  "VEX.128.0F.WIG 44 /r r kr",         "VEX.128.66.0F.WIG 44 /r r kr",       // KNOT
  "VEX.NDS.256.0F.WIG 45 /r r kr kv",  "VEX.NDS.256.66.0F.WIG 45 /r r kr kv",  // KOR
  "VEX.NDS.256.0F.WIG 46 /r r kr kv",  "VEX.NDS.256.66.0F.WIG 46 /r r kr kv",  // KXNOR
  "VEX.NDS.256.0F.WIG 47 /r r kr kv",  "VEX.NDS.256.66.0F.WIG 47 /r r kr kv",  // KXOR
  "VEX.NDS.256.0F.WIG 4A /r r kr kv",  "VEX.NDS.256.66.0F.WIG 4A /r r kr kv",  // KADD
  "VEX.NDS.256.0F.WIG 4B /r r kr kv",  "VEX.NDS.256.66.0F.W0 4B /r r kr kv", // KUNPCKWD KUNPCKDQ KUNPCKBW
  "VEX.L.0F.WIG 50 /r r",              "VEX.L.66.0F.WIG 50 /r r",            // VMOVMSKPS VMOVMSKPD
  "VEX.L.0F.WIG 51 /r",                "VEX.L.66.0F.WIG 51 /r",              // VSQRTPS VSQRTPD
  "VEX.NDS.LIG.F3.0F.WIG 51 /r",       "VEX.NDS.LIG.F2.0F.WIG 51 /r",        // VSQRTSS VSQRTSD
  "VEX.L.0F.WIG 52 /r",                "VEX.NDS.LIG.F3.0F.WIG 52 /r",        // VRSQRTPS VRSQRTSS
  "VEX.L.0F.WIG 53 /r",                "VEX.NDS.LIG.F3.0F.WIG 53 /r",        // VRCPPS VRCPSS
  "VEX.NDS.L.0F.WIG 54 /r",            "VEX.NDS.L.66.0F.WIG 54 /r",          // VANDPS VANDPD
  "VEX.NDS.L.0F.WIG 55 /r",            "VEX.NDS.L.66.0F.WIG 55 /r",          // VANDNPS VANDNPD
  "VEX.NDS.L.0F.WIG 56 /r",            "VEX.NDS.L.66.0F.WIG 56 /r",          // VORPS VORPD
  "VEX.NDS.L.0F.WIG 57 /r",            "VEX.NDS.L.66.0F.WIG 57 /r",          // VXORPS VXORPD
  "VEX.NDS.L.0F.WIG 58 /r",            "VEX.NDS.L.66.0F.WIG 58 /r",          // VADDPS VADDPD
  "VEX.NDS.LIG.F3.0F.WIG 58 /r",       "VEX.NDS.LIG.F2.0F.WIG 58 /r",        // VADDSS VADDSD
  "VEX.NDS.L.0F.WIG 59 /r",            "VEX.NDS.L.66.0F.WIG 59 /r",          // VMULPS VMULPD
  "VEX.NDS.LIG.F3.0F.WIG 59 /r",       "VEX.NDS.LIG.F2.0F.WIG 59 /r",
  "VEX.L.0F.WIG 5A /r",                "VEX.L.66.0F.WIG 5A /r",              // VCVTPS2PD VCVTPD2PS
  "VEX.NDS.LIG.F3.0F.WIG 5A /r",       "VEX.NDS.LIG.F2.0F.WIG 5A /r",        // VCVTSS2SD VCVTSD2SS
  "VEX.L.0F.WIG 5B /r",                "VEX.L.66.0F.WIG 5B /r",              // VCVTDQ2PS VCVTPS2DQ
  "VEX.L.F3.0F.WIG 5B /r",                                                   // VCVTTPS2DQ
  "VEX.NDS.L.0F.WIG 5C /r",            "VEX.NDS.L.66.0F.WIG 5C /r",          // VSUBPS VSUBPD
  "VEX.NDS.LIG.F3.0F.WIG 5C /r",       "VEX.NDS.LIG.F2.0F.WIG 5C /r",
  "VEX.NDS.L.0F.WIG 5D /r",            "VEX.NDS.L.66.0F.WIG 5D /r",          // VMINPS VMINPD
  "VEX.NDS.LIG.F3.0F.WIG 5D /r",       "VEX.NDS.LIG.F2.0F.WIG 5D /r",
  "VEX.NDS.L.0F.WIG 5E /r",            "VEX.NDS.L.66.0F.WIG 5E /r",          // VDIVPS VDIVPD
  "VEX.NDS.LIG.F3.0F.WIG 5E /r",       "VEX.NDS.LIG.F2.0F.WIG 5E /r",
  "VEX.NDS.L.0F.WIG 5F /r",            "VEX.NDS.L.66.0F.WIG 5F /r",          // VMAXPS VMAXPD
  "VEX.NDS.LIG.F3.0F.WIG 5F /r",       "VEX.NDS.LIG.F2.0F.WIG 5F /r",
  "VEX.NDS.L.66.0F.WIG 60 /r",         "VEX.NDS.L.66.0F.WIG 61 /r",          // VPUNPCKLBW VPUNPCKLWD
  "VEX.NDS.L.66.0F.WIG 62 /r",         "VEX.NDS.L.66.0F.WIG 63 /r",          // VPUNPCKLDQ VPACKSSWB
  "VEX.NDS.L.66.0F.WIG 64 /r",         "VEX.NDS.L.66.0F.WIG 65 /r",          // VPCMPGTB VPCMPGTW
  "VEX.NDS.L.66.0F.WIG 66 /r",         "VEX.NDS.L.66.0F.WIG 67 /r",          // VPCMPGTD VPACKUSWB
  "VEX.NDS.L.66.0F.WIG 68 /r",         "VEX.NDS.L.66.0F.WIG 69 /r",          // VPUNPCKHBW VPUNPCKHWD
  "VEX.NDS.L.66.0F.WIG 6A /r",         "VEX.NDS.L.66.0F.WIG 6B /r",          // VPUNPCKHDQ VPACKSSDW
  "VEX.NDS.L.66.0F.WIG 6C /r",         "VEX.NDS.L.66.0F.WIG 6D /r",          // VPUNPCKLQDQ VPUNPCKHQDQ
  "VEX.128.66.0F.WIG 6E /r",                                                 // VMOVD VMOVQ
  "VEX.L.66.0F.WIG 6F /r",             "VEX.L.F3.0F.WIG 6F /r",              // VMOVDQA VMOVDQU
  "VEX.L.66.0F.WIG 70 /r ib",          "VEX.L.F3.0F.WIG 70 /r ib",           // VPSHUFD VPSHUFHW
  "VEX.L.F2.0F.WIG 70 /r ib",                                                // VPSHUFLW
  "VEX.NDD.L.66.0F.WIG 71 /2 ib r",    "VEX.NDD.L.66.0F.WIG 71 /4 ib r",     // VPSRLW VPSRAW
  "VEX.NDD.L.66.0F.WIG 71 /6 ib r",                                          // VPSLLW
  "VEX.NDD.L.66.0F.WIG 72 /2 ib r",    "VEX.NDD.L.66.0F.WIG 72 /4 ib r",     // VPSRLD VPSRAD
  "VEX.NDD.L.66.0F.WIG 72 /6 ib r",                                          // VPSLLD
  "VEX.NDD.L.66.0F.WIG 73 /2 ib r",    "VEX.NDD.L.66.0F.WIG 73 /3 ib r",     // VPSRLQ VPSRLDQ
  "VEX.NDD.L.66.0F.WIG 73 /6 ib r",    "VEX.NDD.L.66.0F.WIG 73 /7 ib r",     // VPSLLQ VPSLLDQ
  "VEX.NDS.L.66.0F.WIG 74 /r",         "VEX.NDS.L.66.0F.WIG 75 /r",          // VPCMPEQB VPCMPEQW
  "VEX.NDS.L.66.0F.WIG 76 /r",                                               // VPCMPEQD
  "VEX.L.0F.WIG 77",                                                         // VZEROUPPER VZEROALL
  "VEX.NDS.L.66.0F.WIG 7C /r",         "VEX.NDS.L.F2.0F.WIG 7C /r",          // VHADDPD VHADDPS
  "VEX.NDS.L.66.0F.WIG 7D /r",         "VEX.NDS.L.F2.0F.WIG 7D /r",          // VHSUBPD VHSUBPS
  "VEX.128.66.0F.WIG 7E /r",           "VEX.128.F3.0F.WIG 7E /r",            // VMOVD VMOVQ
  "VEX.L.66.0F.WIG 7F /r",             "VEX.L.F3.0F.WIG 7F /r",              // VMOVDQA VMOVDQU
  "VEX.128.0F.WIG 90 /r kr",           "VEX.128.66.0F.WIG 90 /r kr",         // KMOV k, k/m
  "VEX.128.0F.WIG 91 /r m kr",         "VEX.128.66.0F.WIG 91 /r m kr",       // KMOV m, k
  "VEX.128.0F.W0 92 /r r kr",          "VEX.128.66.0F.W0 92 /r r kr",        // KMOV k, r
  "VEX.128.F2.0F.WIG 92 /r r kr",
  "VEX.128.0F.W0 93 /r r",             "VEX.128.66.0F.W0 93 /r r",           // KMOV r, k
  "VEX.128.F2.0F.WIG 93 /r r",
  "VEX.128.0F.WIG 98 /r r kr",         "VEX.128.66.0F.WIG 98 /r r kr",       // KORTEST
  "VEX.128.0F.WIG 99 /r r kr",         "VEX.128.66.0F.WIG 99 /r r kr",       // KTEST
  "VEX.LZ.0F.WIG AE /2 m",             "VEX.LZ.0F.WIG AE /3 m",              // VLDMXCSR VSTMXCSR
  "VEX.NDS.L.0F.WIG C2 /r ib",         "VEX.NDS.L.66.0F.WIG C2 /r ib",       // VCMPPS VCMPPD
  "VEX.NDS.LIG.F3.0F.WIG C2 /r ib",    "VEX.NDS.LIG.F2.0F.WIG C2 /r ib",     // VCMPSS VCMPSD
  "VEX.NDS.128.66.0F.WIG C4 /r ib",    "VEX.128.66.0F.WIG C5 /r ib r",       // VPINSRW VPEXTRW
  "VEX.NDS.L.0F.WIG C6 /r ib",         "VEX.NDS.L.66.0F.WIG C6 /r ib",       // VSHUFPS VSHUFPD
  "VEX.NDS.L.66.0F.WIG D0 /r",         "VEX.NDS.L.F2.0F.WIG D0 /r",          // VADDSUBPD VADDSUBPS
  "VEX.NDS.L.66.0F.WIG D1 /r",         "VEX.NDS.L.66.0F.WIG D2 /r",          // VPSRLW VPSRLD
  "VEX.NDS.L.66.0F.WIG D3 /r",         "VEX.NDS.L.66.0F.WIG D4 /r",          // VPSRLQ VPADDQ
  "VEX.NDS.L.66.0F.WIG D5 /r",         "VEX.128.66.0F.WIG D6 /r",            // VPMULLW VMOVQ
  "VEX.L.66.0F.WIG D7 /r r",                                                 // VPMOVMSKB
  "VEX.NDS.L.66.0F.WIG D8 /r",         "VEX.NDS.L.66.0F.WIG D9 /r",          // VPSUBUSB VPSUBUSW
  "VEX.NDS.L.66.0F.WIG DA /r",         "VEX.NDS.L.66.0F.WIG DB /r",          // VPMINUB VPAND
  "VEX.NDS.L.66.0F.WIG DC /r",         "VEX.NDS.L.66.0F.WIG DD /r",          // VPADDUSB VPADDUSW
  "VEX.NDS.L.66.0F.WIG DE /r",         "VEX.NDS.L.66.0F.WIG DF /r",          // VPMAXUB VPANDN
  "VEX.NDS.L.66.0F.WIG E0 /r",         "VEX.NDS.L.66.0F.WIG E1 /r",          // VPAVGB VPSRAW
  "VEX.NDS.L.66.0F.WIG E2 /r",         "VEX.NDS.L.66.0F.WIG E3 /r",          // VPSRAD VPAVGW
  "VEX.NDS.L.66.0F.WIG E4 /r",         "VEX.NDS.L.66.0F.WIG E5 /r",          // VPMULHUW VPMULHW
  "VEX.L.66.0F.WIG E6 /r",             "VEX.L.F3.0F.WIG E6 /r",              // VCVTTPD2DQ VCVTDQ2PD
  "VEX.L.F2.0F.WIG E6 /r",             "VEX.L.66.0F.WIG E7 /r m",            // VCVTPD2DQ VMOVNTDQ
  "VEX.NDS.L.66.0F.WIG E8 /r",         "VEX.NDS.L.66.0F.WIG E9 /r",          // VPSUBSB VPSUBSW
  "VEX.NDS.L.66.0F.WIG EA /r",         "VEX.NDS.L.66.0F.WIG EB /r",          // VPMINSW VPOR
  "VEX.NDS.L.66.0F.WIG EC /r",         "VEX.NDS.L.66.0F.WIG ED /r",          // VPADDSB VPADDSW
  "VEX.NDS.L.66.0F.WIG EE /r",         "VEX.NDS.L.66.0F.WIG EF /r",          // VPMAXSW VPXOR
  "VEX.L.F2.0F.WIG F0 /r m",                                                 // VLDDQU
  "VEX.NDS.L.66.0F.WIG F1 /r",         "VEX.NDS.L.66.0F.WIG F2 /r",          // VPSLLW VPSLLD
  "VEX.NDS.L.66.0F.WIG F3 /r",         "VEX.NDS.L.66.0F.WIG F4 /r",          // VPSLLQ VPMULUDQ
  "VEX.NDS.L.66.0F.WIG F5 /r",         "VEX.NDS.L.66.0F.WIG F6 /r",          // VPMADDWD VPSADBW
  "VEX.128.66.0F.WIG F7 /r r",                                               // VMASKMOVDQU
  "VEX.NDS.L.66.0F.WIG F8 /r",         "VEX.NDS.L.66.0F.WIG F9 /r",          // VPSUBB VPSUBW
  "VEX.NDS.L.66.0F.WIG FA /r",         "VEX.NDS.L.66.0F.WIG FB /r",          // VPSUBD VPSUBQ
  "VEX.NDS.L.66.0F.WIG FC /r",         "VEX.NDS.L.66.0F.WIG FD /r",          // VPADDB VPADDW
  "VEX.NDS.L.66.0F.WIG FE /r",                                               // VPADDD

  // VEX map 0F 38
  "VEX.NDS.L.66.0F38.WIG 00 /r",       "VEX.NDS.L.66.0F38.WIG 01 /r",        // VPSHUFB VPHADDW
  "VEX.NDS.L.66.0F38.WIG 02 /r",       "VEX.NDS.L.66.0F38.WIG 03 /r",        // VPHADDD VPHADDSW
  "VEX.NDS.L.66.0F38.WIG 04 /r",       "VEX.NDS.L.66.0F38.WIG 05 /r",        // VPMADDUBSW VPHSUBW
  "VEX.NDS.L.66.0F38.WIG 06 /r",       "VEX.NDS.L.66.0F38.WIG 07 /r",        // VPHSUBD VPHSUBSW
  "VEX.NDS.L.66.0F38.WIG 08 /r",       "VEX.NDS.L.66.0F38.WIG 09 /r",        // VPSIGNB VPSIGNW
  "VEX.NDS.L.66.0F38.WIG 0A /r",       "VEX.NDS.L.66.0F38.WIG 0B /r",        // VPSIGND VPMULHRSW
  "VEX.NDS.L.66.0F38.W0 0C /r",        "VEX.NDS.L.66.0F38.W0 0D /r",         // VPERMILPS VPERMILPD
  "VEX.L.66.0F38.W0 0E /r",            "VEX.L.66.0F38.W0 0F /r",             // VTESTPS VTESTPD
  "VEX.L.66.0F38.W0 13 /r",                                                  // VCVTPH2PS
  "VEX.NDS.256.66.0F38.W0 16 /r",      "VEX.L.66.0F38.WIG 17 /r",            // VPERMPS VPTEST
  "VEX.L.66.0F38.W0 18 /r",            "VEX.256.66.0F38.W0 19 /r",           // VBROADCASTSS VBROADCASTSD
  "VEX.256.66.0F38.W0 1A /r m",                                              // VBROADCASTF128
  "VEX.L.66.0F38.WIG 1C /r",           "VEX.L.66.0F38.WIG 1D /r",            // VPABSB VPABSW
  "VEX.L.66.0F38.WIG 1E /r",                                                 // VPABSD
  "VEX.L.66.0F38.WIG 20 /r",           "VEX.L.66.0F38.WIG 21 /r",            // VPMOVSXBW VPMOVSXBD
  "VEX.L.66.0F38.WIG 22 /r",           "VEX.L.66.0F38.WIG 23 /r",            // VPMOVSXBQ VPMOVSXWD
  "VEX.L.66.0F38.WIG 24 /r",           "VEX.L.66.0F38.WIG 25 /r",            // VPMOVSXWQ VPMOVSXDQ
  "VEX.NDS.L.66.0F38.WIG 28 /r",       "VEX.NDS.L.66.0F38.WIG 29 /r",        // VPMULDQ VPCMPEQQ
  "VEX.L.66.0F38.WIG 2A /r m",         "VEX.NDS.L.66.0F38.WIG 2B /r",        // VMOVNTDQA VPACKUSDW
  "VEX.NDS.L.66.0F38.W0 2C /r m",      "VEX.NDS.L.66.0F38.W0 2D /r m",       // VMASKMOVPS VMASKMOVPD
  "VEX.NDS.L.66.0F38.W0 2E /r m",      "VEX.NDS.L.66.0F38.W0 2F /r m",
  "VEX.L.66.0F38.WIG 30 /r",           "VEX.L.66.0F38.WIG 31 /r",            // VPMOVZXBW VPMOVZXBD
  "VEX.L.66.0F38.WIG 32 /r",           "VEX.L.66.0F38.WIG 33 /r",            // VPMOVZXBQ VPMOVZXWD
  "VEX.L.66.0F38.WIG 34 /r",           "VEX.L.66.0F38.WIG 35 /r",            // VPMOVZXWQ VPMOVZXDQ
  "VEX.NDS.256.66.0F38.W0 36 /r",      "VEX.NDS.L.66.0F38.WIG 37 /r",        // VPERMD VPCMPGTQ
  "VEX.NDS.L.66.0F38.WIG 38 /r",       "VEX.NDS.L.66.0F38.WIG 39 /r",        // VPMINSB VPMINSD
  "VEX.NDS.L.66.0F38.WIG 3A /r",       "VEX.NDS.L.66.0F38.WIG 3B /r",        // VPMINUW VPMINUD
  "VEX.NDS.L.66.0F38.WIG 3C /r",       "VEX.NDS.L.66.0F38.WIG 3D /r",        // VPMAXSB VPMAXSD
  "VEX.NDS.L.66.0F38.WIG 3E /r",       "VEX.NDS.L.66.0F38.WIG 3F /r",        // VPMAXUW VPMAXUD
  "VEX.NDS.L.66.0F38.WIG 40 /r",       "VEX.128.66.0F38.WIG 41 /r",          // VPMULLD VPHMINPOSUW
  "VEX.NDS.L.66.0F38.WIG 45 /r",       "VEX.NDS.L.66.0F38.W0 46 /r",         // VPSRLVD/Q VPSRAVD
  "VEX.NDS.L.66.0F38.WIG 47 /r",                                             // VPSLLVD/Q
  "VEX.128.0F38.W0 49 /0 m o64",       "VEX.128.66.0F38.W0 49 /0 m o64",     // LDTILECFG STTILECFG
  "VEX.128.0F38.W0 49 /0 r rm0 o64",   "VEX.128.F2.0F38.W0 49 /r r rm0 o64 kr", // TILERELEASE TILEZERO
  "VEX.128.F2.0F38.W0 4B /r vsib o64 kr", "VEX.128.66.0F38.W0 4B /r vsib o64 kr",  // TILELOADD TILELOADDT1
  "VEX.128.F3.0F38.W0 4B /r vsib o64 kr",                                       // TILESTORED
  "VEX.NDS.L.66.0F38.W0 50 /r",        "VEX.NDS.L.66.0F38.W0 51 /r",         // VPDPBUSD VPDPBUSDS
  "VEX.NDS.L.66.0F38.W0 52 /r",        "VEX.NDS.L.66.0F38.W0 53 /r",         // VPDPWSSD VPDPWSSDS
  "VEX.L.66.0F38.W0 58 /r",            "VEX.L.66.0F38.W0 59 /r",             // VPBROADCASTD VPBROADCASTQ
  "VEX.256.66.0F38.W0 5A /r m",                                              // VBROADCASTI128
  "VEX.NDS.128.F3.0F38.W0 5C /r r o64 tile",                                 // TDPBF16PS
  "VEX.NDS.128.0F38.W0 5E /r r o64 tile", "VEX.NDS.128.66.0F38.W0 5E /r r o64 tile",  // TDPBUUD TDPBUSD
  "VEX.NDS.128.F3.0F38.W0 5E /r r o64 tile", "VEX.NDS.128.F2.0F38.W0 5E /r r o64 tile",  // TDPBSUD TDPBSSD
  "VEX.L.66.0F38.W0 78 /r",            "VEX.L.66.0F38.W0 79 /r",             // VPBROADCASTB VPBROADCASTW
  "VEX.NDS.L.66.0F38.WIG 8C /r m",     "VEX.NDS.L.66.0F38.WIG 8E /r m",      // VPMASKMOVD/Q
  "VEX.DDS.L.66.0F38.WIG 90 /r vsib dist", "VEX.DDS.L.66.0F38.WIG 91 /r vsib dist",  // VPGATHERDD/DQ VPGATHERQD/QQ
  "VEX.DDS.L.66.0F38.WIG 92 /r vsib dist", "VEX.DDS.L.66.0F38.WIG 93 /r vsib dist",  // VGATHERDPS/PD VGATHERQPS/PD
  "VEX.NDS.L.66.0F38.WIG 96 /r",       "VEX.NDS.L.66.0F38.WIG 97 /r",        // VFMADDSUB132 VFMSUBADD132
  "VEX.NDS.L.66.0F38.WIG 98 /r",       "VEX.NDS.LIG.66.0F38.WIG 99 /r",      // VFMADD132P VFMADD132S
  "VEX.NDS.L.66.0F38.WIG 9A /r",       "VEX.NDS.LIG.66.0F38.WIG 9B /r",      // VFMSUB132
  "VEX.NDS.L.66.0F38.WIG 9C /r",       "VEX.NDS.LIG.66.0F38.WIG 9D /r",      // VFNMADD132
  "VEX.NDS.L.66.0F38.WIG 9E /r",       "VEX.NDS.LIG.66.0F38.WIG 9F /r",      // VFNMSUB132
  "VEX.NDS.L.66.0F38.WIG A6 /r",       "VEX.NDS.L.66.0F38.WIG A7 /r",        // ... 213
  "VEX.NDS.L.66.0F38.WIG A8 /r",       "VEX.NDS.LIG.66.0F38.WIG A9 /r",
  "VEX.NDS.L.66.0F38.WIG AA /r",       "VEX.NDS.LIG.66.0F38.WIG AB /r",
  "VEX.NDS.L.66.0F38.WIG AC /r",       "VEX.NDS.LIG.66.0F38.WIG AD /r",
  "VEX.NDS.L.66.0F38.WIG AE /r",       "VEX.NDS.LIG.66.0F38.WIG AF /r",
  "VEX.NDS.L.66.0F38.WIG B6 /r",       "VEX.NDS.L.66.0F38.WIG B7 /r",        // ... 231
  "VEX.NDS.L.66.0F38.WIG B8 /r",       "VEX.NDS.LIG.66.0F38.WIG B9 /r",
  "VEX.NDS.L.66.0F38.WIG BA /r",       "VEX.NDS.LIG.66.0F38.WIG BB /r",
  "VEX.NDS.L.66.0F38.WIG BC /r",       "VEX.NDS.LIG.66.0F38.WIG BD /r",
  "VEX.NDS.L.66.0F38.WIG BE /r",       "VEX.NDS.LIG.66.0F38.WIG BF /r",
  "VEX.NDS.L.66.0F38.W0 CF /r",                                              // VGF2P8MULB
  "VEX.128.66.0F38.WIG DB /r",                                               // VAESIMC
  "VEX.NDS.L.66.0F38.WIG DC /r",       "VEX.NDS.L.66.0F38.WIG DD /r",        // VAESENC VAESENCLAST
  "VEX.NDS.L.66.0F38.WIG DE /r",       "VEX.NDS.L.66.0F38.WIG DF /r",        // VAESDEC VAESDECLAST
  "VEX.NDS.LZ.0F38.WIG F2 /r",                                               // ANDN
  "VEX.NDD.LZ.0F38.WIG F3 /1",         "VEX.NDD.LZ.0F38.WIG F3 /2",          // BLSR BLSMSK
  "VEX.NDD.LZ.0F38.WIG F3 /3",                                               // BLSI
  "VEX.NDS.LZ.0F38.WIG F5 /r",         "VEX.NDS.LZ.F3.0F38.WIG F5 /r",       // BZHI PEXT
  "VEX.NDS.LZ.F2.0F38.WIG F5 /r",      "VEX.NDD.LZ.F2.0F38.WIG F6 /r",       // PDEP MULX
  "VEX.NDS.LZ.0F38.WIG F7 /r",         "VEX.NDS.LZ.66.0F38.WIG F7 /r",       // BEXTR SHLX
  "VEX.NDS.LZ.F3.0F38.WIG F7 /r",      "VEX.NDS.LZ.F2.0F38.WIG F7 /r",       // SARX SHRX

  // VEX map 0F 3A
  "VEX.256.66.0F3A.W1 00 /r ib",       "VEX.256.66.0F3A.W1 01 /r ib",        // VPERMQ VPERMPD
  "VEX.NDS.L.66.0F3A.W0 02 /r ib",                                           // VPBLENDD
  "VEX.L.66.0F3A.W0 04 /r ib",         "VEX.L.66.0F3A.W0 05 /r ib",          // VPERMILPS VPERMILPD
  "VEX.NDS.256.66.0F3A.W0 06 /r ib",                                         // VPERM2F128
  "VEX.L.66.0F3A.WIG 08 /r ib",        "VEX.L.66.0F3A.WIG 09 /r ib",         // VROUNDPS VROUNDPD
  "VEX.NDS.LIG.66.0F3A.WIG 0A /r ib",  "VEX.NDS.LIG.66.0F3A.WIG 0B /r ib",   // VROUNDSS VROUNDSD
  "VEX.NDS.L.66.0F3A.WIG 0C /r ib",    "VEX.NDS.L.66.0F3A.WIG 0D /r ib",     // VBLENDPS VBLENDPD
  "VEX.NDS.L.66.0F3A.WIG 0E /r ib",    "VEX.NDS.L.66.0F3A.WIG 0F /r ib",     // VPBLENDW VPALIGNR
  "VEX.128.66.0F3A.WIG 14 /r ib",      "VEX.128.66.0F3A.WIG 15 /r ib",       // VPEXTRB VPEXTRW
  "VEX.128.66.0F3A.WIG 16 /r ib",      "VEX.128.66.0F3A.WIG 17 /r ib",       // VPEXTRD/Q VEXTRACTPS
  "VEX.NDS.256.66.0F3A.W0 18 /r ib",   "VEX.256.66.0F3A.W0 19 /r ib",        // VINSERTF128 VEXTRACTF128
  "VEX.L.66.0F3A.W0 1D /r ib",                                               // VCVTPS2PH
  "VEX.NDS.128.66.0F3A.WIG 20 /r ib",  "VEX.NDS.128.66.0F3A.WIG 21 /r ib",   // VPINSRB VINSERTPS
  "VEX.NDS.128.66.0F3A.WIG 22 /r ib",                                        // VPINSRD/Q
  "VEX.128.66.0F3A.WIG 30 /r ib r kr", "VEX.128.66.0F3A.WIG 31 /r ib r kr",  // KSHIFTR
  "VEX.128.66.0F3A.WIG 32 /r ib r kr", "VEX.128.66.0F3A.WIG 33 /r ib r kr",  // KSHIFTL
  "VEX.NDS.256.66.0F3A.W0 38 /r ib",   "VEX.256.66.0F3A.W0 39 /r ib",        // VINSERTI128 VEXTRACTI128
  "VEX.NDS.L.66.0F3A.WIG 40 /r ib",    "VEX.NDS.128.66.0F3A.WIG 41 /r ib",   // VDPPS VDPPD
  "VEX.NDS.L.66.0F3A.WIG 42 /r ib",    "VEX.NDS.L.66.0F3A.WIG 44 /r ib",     // VMPSADBW VPCLMULQDQ
  "VEX.NDS.256.66.0F3A.W0 46 /r ib",                                         // VPERM2I128
  "VEX.NDS.L.66.0F3A.WIG 48 /r is4",   "VEX.NDS.L.66.0F3A.WIG 49 /r is4",    // VPERMIL2PS VPERMIL2PD
  "VEX.NDS.L.66.0F3A.W0 4A /r is4",    "VEX.NDS.L.66.0F3A.W0 4B /r is4",     // VBLENDVPS VBLENDVPD
  "VEX.NDS.L.66.0F3A.W0 4C /r is4",                                          // VPBLENDVB
  "VEX.NDS.L.66.0F3A.WIG 5C /r is4",   "VEX.NDS.L.66.0F3A.WIG 5D /r is4",    // VFMADDSUBPS/PD (FMA4)
  "VEX.NDS.L.66.0F3A.WIG 5E /r is4",   "VEX.NDS.L.66.0F3A.WIG 5F /r is4",    // VFMSUBADDPS/PD
  "VEX.128.66.0F3A.WIG 60 /r ib",      "VEX.128.66.0F3A.WIG 61 /r ib",       // VPCMPESTRM VPCMPESTRI
  "VEX.128.66.0F3A.WIG 62 /r ib",      "VEX.128.66.0F3A.WIG 63 /r ib",       // VPCMPISTRM VPCMPISTRI
  "VEX.NDS.L.66.0F3A.WIG 68 /r is4",   "VEX.NDS.L.66.0F3A.WIG 69 /r is4",    // VFMADDPS/PD
  "VEX.NDS.LIG.66.0F3A.WIG 6A /r is4", "VEX.NDS.LIG.66.0F3A.WIG 6B /r is4",  // VFMADDSS/SD
  "VEX.NDS.L.66.0F3A.WIG 6C /r is4",   "VEX.NDS.L.66.0F3A.WIG 6D /r is4",    // VFMSUBPS/PD
  "VEX.NDS.LIG.66.0F3A.WIG 6E /r is4", "VEX.NDS.LIG.66.0F3A.WIG 6F /r is4",  // VFMSUBSS/SD
  "VEX.NDS.L.66.0F3A.WIG 78 /r is4",   "VEX.NDS.L.66.0F3A.WIG 79 /r is4",    // VFNMADDPS/PD
  "VEX.NDS.LIG.66.0F3A.WIG 7A /r is4", "VEX.NDS.LIG.66.0F3A.WIG 7B /r is4",  // VFNMADDSS/SD
  "VEX.NDS.L.66.0F3A.WIG 7C /r is4",   "VEX.NDS.L.66.0F3A.WIG 7D /r is4",    // VFNMSUBPS/PD
  "VEX.NDS.LIG.66.0F3A.WIG 7E /r is4", "VEX.NDS.LIG.66.0F3A.WIG 7F /r is4",  // VFNMSUBSS/SD
  "VEX.NDS.L.66.0F3A.W1 CE /r ib",     "VEX.NDS.L.66.0F3A.W1 CF /r ib",      // VGF2P8AFFINEQB VGF2P8AFFINEINVQB
  "VEX.128.66.0F3A.WIG DF /r ib",                                            // VAESKEYGENASSIST
  "VEX.LZ.F2.0F3A.WIG F0 /r ib",                                             // RORX

  // Knights Corner (the first Xeon Phi), in 64-bit code only
  "VEX.128.0F.WIG 18 /0 m o64",        "VEX.128.0F.WIG 18 /1 m o64",         // VPREFETCHNTA VPREFETCH0
  "VEX.128.0F.WIG 18 /2 m o64",        "VEX.128.0F.WIG 18 /3 m o64",         // VPREFETCH1 VPREFETCH2
  "VEX.128.0F.WIG 18 /4 m o64",        "VEX.128.0F.WIG 18 /5 m o64",         // VPREFETCHENTA VPREFETCHE0
  "VEX.128.0F.WIG 18 /6 m o64",        "VEX.128.0F.WIG 18 /7 m o64",         // VPREFETCHE1 VPREFETCHE2
  "VEX.128.0F.W0 41 /r r o64 kr",      "VEX.128.0F.W0 42 /r r o64 kr",       // KAND KANDN
  "VEX.128.0F.W0 43 /r r o64 kr",      "VEX.128.0F.W0 45 /r r o64 kr",       // KANDNR KOR
  "VEX.128.0F.W0 46 /r r o64 kr",      "VEX.128.0F.W0 47 /r r o64 kr",       // KXNOR KXOR
  "VEX.128.0F.W0 48 /r r o64 kr",      "VEX.128.0F.W0 49 /r r o64 kr",       // KMERGE2L1H KMERGE2L1L
  "VEX.NDS.L.0F.W0 84 cd o64 kv",      "VEX.NDS.L.0F.W0 85 cd o64 kv",       // JKZD JKNZD
  "VEX.NDS.128.0F.W0 95 /r r o64 kv",  "VEX.NDS.128.0F.W0 97 /r r o64 kv",   // KCONCATH KCONCATL
  "VEX.128.F3.0F.WIG AE /7 m o64",     "VEX.128.F2.0F.WIG AE /7 m o64",      // CLEVICT1 CLEVICT0
  "VEX.128.F3.0F.WIG AE /6 r o64",     "VEX.128.F2.0F.WIG AE /6 r o64",      // DELAY SPFLT
  "VEX.128.F3.0F.WIG B8 /r r o64",     "VEX.128.F3.0F.WIG BC /r r o64",      // POPCNT TZCNT
  "VEX.128.F3.0F.WIG BD /r r o64",     "VEX.128.F2.0F.WIG BC /r r o64",      // LZCNT TZCNTI
  "VEX.128.66.0F3A.W0 3E /r ib r o64 kr",                                    // KEXTRACT
};

inline constexpr std::string_view EvexLines[] = {
  // EVEX map 0F
  "EVEX.L.0F.W0 10 /r",                  "EVEX.L.66.0F.W1 10 /r",                // VMOVUPS VMOVUPD
  "EVEX.NDS.LIG.F3.0F.W0 10 /r r",       "EVEX.LIG.F3.0F.W0 10 /r m",            // VMOVSS
  "EVEX.NDS.LIG.F2.0F.W1 10 /r r",       "EVEX.LIG.F2.0F.W1 10 /r m",            // VMOVSD
  "EVEX.L.0F.W0 11 /r r",                "EVEX.L.0F.W0 11 /r m nz",
  "EVEX.L.66.0F.W1 11 /r r",             "EVEX.L.66.0F.W1 11 /r m nz",
  "EVEX.NDS.LIG.F3.0F.W0 11 /r r",       "EVEX.LIG.F3.0F.W0 11 /r m nz",
  "EVEX.NDS.LIG.F2.0F.W1 11 /r r",       "EVEX.LIG.F2.0F.W1 11 /r m nz",
  "EVEX.NDS.128.0F.W0 12 /r nk",         "EVEX.NDS.128.66.0F.W1 12 /r m nk",     // VMOVLPS VMOVHLPS VMOVLPD
  "EVEX.L.F3.0F.W0 12 /r",               "EVEX.L.F2.0F.W1 12 /r",                // VMOVSLDUP VMOVDDUP
  "EVEX.128.0F.W0 13 /r m nk",           "EVEX.128.66.0F.W1 13 /r m nk",
  "EVEX.NDS.L.0F.W0 14 /r b",            "EVEX.NDS.L.66.0F.W1 14 /r b",          // VUNPCKLPS VUNPCKLPD
  "EVEX.NDS.L.0F.W0 15 /r b",            "EVEX.NDS.L.66.0F.W1 15 /r b",          // VUNPCKHPS VUNPCKHPD
  "EVEX.NDS.128.0F.W0 16 /r nk",         "EVEX.NDS.128.66.0F.W1 16 /r m nk",     // VMOVHPS VMOVLHPS VMOVHPD
  "EVEX.L.F3.0F.W0 16 /r",                                                       // VMOVSHDUP
  "EVEX.128.0F.W0 17 /r m nk",           "EVEX.128.66.0F.W1 17 /r m nk",
  "EVEX.L.0F.W0 28 /r",                  "EVEX.L.66.0F.W1 28 /r",                // VMOVAPS VMOVAPD
  "EVEX.L.0F.W0 29 /r r",                "EVEX.L.0F.W0 29 /r m nz",
  "EVEX.L.66.0F.W1 29 /r r",             "EVEX.L.66.0F.W1 29 /r m nz",
  "EVEX.NDS.LIG.F3.0F.WIG 2A /r er nk",                                          // VCVTSI2SS
  "EVEX.NDS.LIG.F2.0F.W0 2A /r sae nk w32",      "EVEX.NDS.LIG.F2.0F.W1 2A /r er nk o64",    // VCVTSI2SD
  "EVEX.L.0F.W0 2B /r m nk",             "EVEX.L.66.0F.W1 2B /r m nk",           // VMOVNTPS VMOVNTPD
  "EVEX.LIG.F3.0F.WIG 2C /r sae nk gr",     "EVEX.LIG.F2.0F.WIG 2C /r sae nk gr",      // VCVTTSS2SI VCVTTSD2SI
  "EVEX.LIG.F3.0F.WIG 2D /r er nk gr",      "EVEX.LIG.F2.0F.WIG 2D /r er nk gr",       // VCVTSS2SI VCVTSD2SI
  "EVEX.LIG.0F.W0 2E /r sae nk",         "EVEX.LIG.66.0F.W1 2E /r sae nk",       // VUCOMISS VUCOMISD
  "EVEX.LIG.0F.W0 2F /r sae nk",         "EVEX.LIG.66.0F.W1 2F /r sae nk",       // VCOMISS VCOMISD
  "EVEX.L.0F.W0 51 /r b er",             "EVEX.L.66.0F.W1 51 /r b er",           // VSQRTPS VSQRTPD
  "EVEX.NDS.LIG.F3.0F.W0 51 /r er",      "EVEX.NDS.LIG.F2.0F.W1 51 /r er",       // VSQRTSS VSQRTSD
  "EVEX.NDS.L.0F.W0 54 /r b",            "EVEX.NDS.L.66.0F.W1 54 /r b",          // VANDPS VANDPD
  "EVEX.NDS.L.0F.W0 55 /r b",            "EVEX.NDS.L.66.0F.W1 55 /r b",          // VANDNPS VANDNPD
  "EVEX.NDS.L.0F.W0 56 /r b",            "EVEX.NDS.L.66.0F.W1 56 /r b",          // VORPS VORPD
  "EVEX.NDS.L.0F.W0 57 /r b",            "EVEX.NDS.L.66.0F.W1 57 /r b",          // VXORPS VXORPD
  "EVEX.NDS.L.0F.W0 58 /r b er",         "EVEX.NDS.L.66.0F.W1 58 /r b er",       // VADDPS VADDPD
  "EVEX.NDS.LIG.F3.0F.W0 58 /r er",      "EVEX.NDS.LIG.F2.0F.W1 58 /r er",       // VADDSS VADDSD
  "EVEX.NDS.L.0F.W0 59 /r b er",         "EVEX.NDS.L.66.0F.W1 59 /r b er",       // VMULPS VMULPD
  "EVEX.NDS.LIG.F3.0F.W0 59 /r er",      "EVEX.NDS.LIG.F2.0F.W1 59 /r er",
  "EVEX.L.0F.W0 5A /r b sae",            "EVEX.L.66.0F.W1 5A /r b er",           // VCVTPS2PD VCVTPD2PS
  "EVEX.NDS.LIG.F3.0F.W0 5A /r sae",     "EVEX.NDS.LIG.F2.0F.W1 5A /r er",       // VCVTSS2SD VCVTSD2SS
  "EVEX.L.0F.WIG 5B /r b er",            "EVEX.L.66.0F.W0 5B /r b er",           // VCVTDQ2PS VCVTQQ2PS VCVTPS2DQ
  "EVEX.L.F3.0F.W0 5B /r b sae",                                                 // VCVTTPS2DQ
  "EVEX.NDS.L.0F.W0 5C /r b er",         "EVEX.NDS.L.66.0F.W1 5C /r b er",       // VSUBPS VSUBPD
  "EVEX.NDS.LIG.F3.0F.W0 5C /r er",      "EVEX.NDS.LIG.F2.0F.W1 5C /r er",
  "EVEX.NDS.L.0F.W0 5D /r b sae",        "EVEX.NDS.L.66.0F.W1 5D /r b sae",      // VMINPS VMINPD
  "EVEX.NDS.LIG.F3.0F.W0 5D /r sae",     "EVEX.NDS.LIG.F2.0F.W1 5D /r sae",
  "EVEX.NDS.L.0F.W0 5E /r b er",         "EVEX.NDS.L.66.0F.W1 5E /r b er",       // VDIVPS VDIVPD
  "EVEX.NDS.LIG.F3.0F.W0 5E /r er",      "EVEX.NDS.LIG.F2.0F.W1 5E /r er",
  "EVEX.NDS.L.0F.W0 5F /r b sae",        "EVEX.NDS.L.66.0F.W1 5F /r b sae",      // VMAXPS VMAXPD
  "EVEX.NDS.LIG.F3.0F.W0 5F /r sae",     "EVEX.NDS.LIG.F2.0F.W1 5F /r sae",
  "EVEX.NDS.L.66.0F.WIG 60 /r",          "EVEX.NDS.L.66.0F.WIG 61 /r",           // VPUNPCKLBW VPUNPCKLWD
  "EVEX.NDS.L.66.0F.W0 62 /r b",         "EVEX.NDS.L.66.0F.WIG 63 /r",           // VPUNPCKLDQ VPACKSSWB
  "EVEX.NDS.L.66.0F.WIG 64 /r kr nz",    "EVEX.NDS.L.66.0F.WIG 65 /r kr nz",     // VPCMPGTB VPCMPGTW
  "EVEX.NDS.L.66.0F.W0 66 /r b kr nz",   "EVEX.NDS.L.66.0F.WIG 67 /r",           // VPCMPGTD VPACKUSWB
  "EVEX.NDS.L.66.0F.WIG 68 /r",          "EVEX.NDS.L.66.0F.WIG 69 /r",           // VPUNPCKHBW VPUNPCKHWD
  "EVEX.NDS.L.66.0F.W0 6A /r b",         "EVEX.NDS.L.66.0F.W0 6B /r b",          // VPUNPCKHDQ VPACKSSDW
  "EVEX.NDS.L.66.0F.W1 6C /r b",         "EVEX.NDS.L.66.0F.W1 6D /r b",          // VPUNPCKLQDQ VPUNPCKHQDQ
  "EVEX.128.66.0F.WIG 6E /r nk",                                                 // VMOVD VMOVQ
  "EVEX.L.66.0F.WIG 6F /r",              "EVEX.L.F3.0F.WIG 6F /r",               // VMOVDQA32/64 VMOVDQU32/64
  "EVEX.L.F2.0F.WIG 6F /r",                                                      // VMOVDQU8/16
  "EVEX.L.66.0F.W0 70 /r ib b",          "EVEX.L.F3.0F.WIG 70 /r ib",            // VPSHUFD VPSHUFHW
  "EVEX.L.F2.0F.WIG 70 /r ib",                                                   // VPSHUFLW
  "EVEX.NDD.L.66.0F.WIG 71 /2 ib",       "EVEX.NDD.L.66.0F.WIG 71 /4 ib",        // VPSRLW VPSRAW
  "EVEX.NDD.L.66.0F.WIG 71 /6 ib",                                               // VPSLLW
  "EVEX.NDD.L.66.0F.WIG 72 /0 ib b",     "EVEX.NDD.L.66.0F.WIG 72 /1 ib b",      // VPRORD/Q VPROLD/Q
  "EVEX.NDD.L.66.0F.W0 72 /2 ib b",      "EVEX.NDD.L.66.0F.WIG 72 /4 ib b",      // VPSRLD VPSRAD/Q
  "EVEX.NDD.L.66.0F.W0 72 /6 ib b",                                              // VPSLLD
  "EVEX.NDD.L.66.0F.W1 73 /2 ib b",      "EVEX.NDD.L.66.0F.WIG 73 /3 ib nk",     // VPSRLQ VPSRLDQ
  "EVEX.NDD.L.66.0F.W1 73 /6 ib b",      "EVEX.NDD.L.66.0F.WIG 73 /7 ib nk",     // VPSLLQ VPSLLDQ
  "EVEX.NDS.L.66.0F.WIG 74 /r kr nz",    "EVEX.NDS.L.66.0F.WIG 75 /r kr nz",     // VPCMPEQB VPCMPEQW
  "EVEX.NDS.L.66.0F.W0 76 /r b kr nz",                                           // VPCMPEQD
  "EVEX.L.0F.WIG 78 /r b sae",           "EVEX.L.66.0F.WIG 78 /r b sae",         // VCVTTPS2UDQ/PD2UDQ VCVTTPS2UQQ/PD2UQQ
  "EVEX.LIG.F3.0F.WIG 78 /r sae nk gr",     "EVEX.LIG.F2.0F.WIG 78 /r sae nk gr",      // VCVTTSS2USI VCVTTSD2USI
  "EVEX.L.0F.WIG 79 /r b er",            "EVEX.L.66.0F.WIG 79 /r b er",          // VCVTPS2UDQ/PD2UDQ VCVTPS2UQQ/PD2UQQ
  "EVEX.LIG.F3.0F.WIG 79 /r er nk gr",      "EVEX.LIG.F2.0F.WIG 79 /r er nk gr",       // VCVTSS2USI VCVTSD2USI
  "EVEX.L.66.0F.WIG 7A /r b sae",                                                // VCVTTPS2QQ VCVTTPD2QQ
  "EVEX.L.F3.0F.W0 7A /r b sae",             "EVEX.L.F3.0F.W1 7A /r b er",           // VCVTUDQ2PD VCVTUQQ2PD
  "EVEX.L.F2.0F.WIG 7A /r b er",                                                 // VCVTUDQ2PS VCVTUQQ2PS
  "EVEX.L.66.0F.WIG 7B /r b er",         "EVEX.NDS.LIG.F3.0F.WIG 7B /r er nk",   // VCVTPS2QQ/PD2QQ VCVTUSI2SS
  "EVEX.NDS.LIG.F2.0F.W0 7B /r sae nk w32",      "EVEX.NDS.LIG.F2.0F.W1 7B /r er nk o64",    // VCVTUSI2SD
  "EVEX.128.66.0F.WIG 7E /r nk",         "EVEX.128.F3.0F.W1 7E /r nk",           // VMOVD/Q VMOVQ
  "EVEX.L.66.0F.WIG 7F /r r",            "EVEX.L.66.0F.WIG 7F /r m nz",          // VMOVDQA32/64
  "EVEX.L.F3.0F.WIG 7F /r r",            "EVEX.L.F3.0F.WIG 7F /r m nz",          // VMOVDQU32/64
  "EVEX.L.F2.0F.WIG 7F /r r",            "EVEX.L.F2.0F.WIG 7F /r m nz",          // VMOVDQU8/16
  "EVEX.NDS.L.0F.W0 C2 /r ib b sae kr nz",  "EVEX.NDS.L.66.0F.W1 C2 /r ib b sae kr nz",  // VCMPPS VCMPPD
  "EVEX.NDS.LIG.F3.0F.W0 C2 /r ib sae kr nz", "EVEX.NDS.LIG.F2.0F.W1 C2 /r ib sae kr nz",  // VCMPSS VCMPSD
  "EVEX.NDS.128.66.0F.WIG C4 /r ib nk",  "EVEX.128.66.0F.WIG C5 /r ib r nk gr",     // VPINSRW VPEXTRW
  "EVEX.NDS.L.0F.W0 C6 /r ib b",         "EVEX.NDS.L.66.0F.W1 C6 /r ib b",       // VSHUFPS VSHUFPD
  "EVEX.NDS.L.66.0F.WIG D1 /r",          "EVEX.NDS.L.66.0F.W0 D2 /r",            // VPSRLW VPSRLD
  "EVEX.NDS.L.66.0F.W1 D3 /r",           "EVEX.NDS.L.66.0F.W1 D4 /r b",          // VPSRLQ VPADDQ
  "EVEX.NDS.L.66.0F.WIG D5 /r",          "EVEX.128.66.0F.W1 D6 /r nk",           // VPMULLW VMOVQ
  "EVEX.NDS.L.66.0F.WIG D8 /r",          "EVEX.NDS.L.66.0F.WIG D9 /r",           // VPSUBUSB VPSUBUSW
  "EVEX.NDS.L.66.0F.WIG DA /r",          "EVEX.NDS.L.66.0F.WIG DB /r b",         // VPMINUB VPANDD/Q
  "EVEX.NDS.L.66.0F.WIG DC /r",          "EVEX.NDS.L.66.0F.WIG DD /r",           // VPADDUSB VPADDUSW
  "EVEX.NDS.L.66.0F.WIG DE /r",          "EVEX.NDS.L.66.0F.WIG DF /r b",         // VPMAXUB VPANDND/Q
  "EVEX.NDS.L.66.0F.WIG E0 /r",          "EVEX.NDS.L.66.0F.WIG E1 /r",           // VPAVGB VPSRAW
  "EVEX.NDS.L.66.0F.WIG E2 /r",          "EVEX.NDS.L.66.0F.WIG E3 /r",           // VPSRAD/Q VPAVGW
  "EVEX.NDS.L.66.0F.WIG E4 /r",          "EVEX.NDS.L.66.0F.WIG E5 /r",           // VPMULHUW VPMULHW
  "EVEX.L.66.0F.W1 E6 /r b sae",         "EVEX.L.F3.0F.W0 E6 /r b sae",              // VCVTTPD2DQ VCVTDQ2PD
  "EVEX.L.F3.0F.W1 E6 /r b er",          "EVEX.L.F2.0F.W1 E6 /r b er",           // VCVTQQ2PD VCVTPD2DQ
  "EVEX.L.66.0F.W0 E7 /r m nk",                                                  // VMOVNTDQ
  "EVEX.NDS.L.66.0F.WIG E8 /r",          "EVEX.NDS.L.66.0F.WIG E9 /r",           // VPSUBSB VPSUBSW
  "EVEX.NDS.L.66.0F.WIG EA /r",          "EVEX.NDS.L.66.0F.WIG EB /r b",         // VPMINSW VPORD/Q
  "EVEX.NDS.L.66.0F.WIG EC /r",          "EVEX.NDS.L.66.0F.WIG ED /r",           // VPADDSB VPADDSW
  "EVEX.NDS.L.66.0F.WIG EE /r",          "EVEX.NDS.L.66.0F.WIG EF /r b",         // VPMAXSW VPXORD/Q
  "EVEX.NDS.L.66.0F.WIG F1 /r",          "EVEX.NDS.L.66.0F.W0 F2 /r",            // VPSLLW VPSLLD
  "EVEX.NDS.L.66.0F.W1 F3 /r",           "EVEX.NDS.L.66.0F.W1 F4 /r b",          // VPSLLQ VPMULUDQ
  "EVEX.NDS.L.66.0F.WIG F5 /r",          "EVEX.NDS.L.66.0F.WIG F6 /r nk",        // VPMADDWD VPSADBW
  "EVEX.NDS.L.66.0F.WIG F8 /r",          "EVEX.NDS.L.66.0F.WIG F9 /r",           // VPSUBB VPSUBW
  "EVEX.NDS.L.66.0F.W0 FA /r b",         "EVEX.NDS.L.66.0F.W1 FB /r b",          // VPSUBD VPSUBQ
  "EVEX.NDS.L.66.0F.WIG FC /r",          "EVEX.NDS.L.66.0F.WIG FD /r",           // VPADDB VPADDW
  "EVEX.NDS.L.66.0F.W0 FE /r b",                                                 // VPADDD

  // EVEX map 0F 38
  "EVEX.NDS.L.66.0F38.WIG 00 /r",        "EVEX.NDS.L.66.0F38.WIG 04 /r",         // VPSHUFB VPMADDUBSW
  "EVEX.NDS.L.66.0F38.WIG 0B /r",                                                // VPMULHRSW
  "EVEX.NDS.L.66.0F38.W0 0C /r b",       "EVEX.NDS.L.66.0F38.W1 0D /r b",        // VPERMILPS VPERMILPD
  "EVEX.NDS.L.66.0F38.W1 10 /r",         "EVEX.NDS.L.66.0F38.W1 11 /r",          // VPSRLVW VPSRAVW
  "EVEX.NDS.L.66.0F38.W1 12 /r",         "EVEX.L.66.0F38.W0 13 /r sae",          // VPSLLVW VCVTPH2PS
  "EVEX.NDS.L.66.0F38.WIG 14 /r b",      "EVEX.NDS.L.66.0F38.WIG 15 /r b",       // VPRORVD/Q VPROLVD/Q
  "EVEX.NDS.256/512.66.0F38.WIG 16 /r b",                                        // VPERMPS VPERMPD
  "EVEX.L.66.0F38.W0 18 /r",             "EVEX.256/512.66.0F38.WIG 19 /r",       // VBROADCASTSS VBROADCASTF32X2/SD
  "EVEX.256/512.66.0F38.WIG 1A /r m",    "EVEX.512.66.0F38.WIG 1B /r m",         // VBROADCASTF32X4/64X2 F32X8/64X4
  "EVEX.L.66.0F38.WIG 1C /r",            "EVEX.L.66.0F38.WIG 1D /r",             // VPABSB VPABSW
  "EVEX.L.66.0F38.W0 1E /r b",           "EVEX.L.66.0F38.W1 1F /r b",            // VPABSD VPABSQ
  // The down-conversions: VPMOVUS*, VPMOVS*, VPMOV* (F3), stores with a memory operand.
  "EVEX.L.F3.0F38.W0 10 /r r",           "EVEX.L.F3.0F38.W0 10 /r m nz",         // VPMOVUSWB
  "EVEX.L.F3.0F38.W0 11 /r r",           "EVEX.L.F3.0F38.W0 11 /r m nz",         // VPMOVUSDB
  "EVEX.L.F3.0F38.W0 12 /r r",           "EVEX.L.F3.0F38.W0 12 /r m nz",         // VPMOVUSQB
  "EVEX.L.F3.0F38.W0 13 /r r",           "EVEX.L.F3.0F38.W0 13 /r m nz",         // VPMOVUSDW
  "EVEX.L.F3.0F38.W0 14 /r r",           "EVEX.L.F3.0F38.W0 14 /r m nz",         // VPMOVUSQW
  "EVEX.L.F3.0F38.W0 15 /r r",           "EVEX.L.F3.0F38.W0 15 /r m nz",         // VPMOVUSQD
  "EVEX.L.F3.0F38.W0 20 /r r",           "EVEX.L.F3.0F38.W0 20 /r m nz",         // VPMOVSWB
  "EVEX.L.F3.0F38.W0 21 /r r",           "EVEX.L.F3.0F38.W0 21 /r m nz",         // VPMOVSDB
  "EVEX.L.F3.0F38.W0 22 /r r",           "EVEX.L.F3.0F38.W0 22 /r m nz",         // VPMOVSQB
  "EVEX.L.F3.0F38.W0 23 /r r",           "EVEX.L.F3.0F38.W0 23 /r m nz",         // VPMOVSDW
  "EVEX.L.F3.0F38.W0 24 /r r",           "EVEX.L.F3.0F38.W0 24 /r m nz",         // VPMOVSQW
  "EVEX.L.F3.0F38.W0 25 /r r",           "EVEX.L.F3.0F38.W0 25 /r m nz",         // VPMOVSQD
  "EVEX.L.F3.0F38.W0 30 /r r",           "EVEX.L.F3.0F38.W0 30 /r m nz",         // VPMOVWB
  "EVEX.L.F3.0F38.W0 31 /r r",           "EVEX.L.F3.0F38.W0 31 /r m nz",         // VPMOVDB
  "EVEX.L.F3.0F38.W0 32 /r r",           "EVEX.L.F3.0F38.W0 32 /r m nz",         // VPMOVQB
  "EVEX.L.F3.0F38.W0 33 /r r",           "EVEX.L.F3.0F38.W0 33 /r m nz",         // VPMOVDW
  "EVEX.L.F3.0F38.W0 34 /r r",           "EVEX.L.F3.0F38.W0 34 /r m nz",         // VPMOVQW
  "EVEX.L.F3.0F38.W0 35 /r r",           "EVEX.L.F3.0F38.W0 35 /r m nz",         // VPMOVQD
  "EVEX.L.66.0F38.WIG 20 /r",            "EVEX.L.66.0F38.WIG 21 /r",             // VPMOVSXBW VPMOVSXBD
  "EVEX.L.66.0F38.WIG 22 /r",            "EVEX.L.66.0F38.WIG 23 /r",             // VPMOVSXBQ VPMOVSXWD
  "EVEX.L.66.0F38.WIG 24 /r",            "EVEX.L.66.0F38.W0 25 /r",              // VPMOVSXWQ VPMOVSXDQ
  "EVEX.NDS.L.66.0F38.WIG 26 /r kr nz",  "EVEX.NDS.L.F3.0F38.WIG 26 /r kr nz",   // VPTESTMB/W VPTESTNMB/W
  "EVEX.NDS.L.66.0F38.WIG 27 /r b kr nz", "EVEX.NDS.L.F3.0F38.WIG 27 /r b kr nz",  // VPTESTMD/Q VPTESTNMD/Q
  "EVEX.NDS.L.66.0F38.W1 28 /r b",       "EVEX.L.F3.0F38.WIG 28 /r r nk",        // VPMULDQ VPMOVM2B/W
  "EVEX.NDS.L.66.0F38.W1 29 /r b kr nz", "EVEX.L.F3.0F38.WIG 29 /r r nk kr",     // VPCMPEQQ VPMOVB2M/W2M
  "EVEX.L.66.0F38.W0 2A /r m nk",        "EVEX.L.F3.0F38.W1 2A /r r nk",         // VMOVNTDQA VPBROADCASTMB2Q
  "EVEX.NDS.L.66.0F38.W0 2B /r b",                                               // VPACKUSDW
  "EVEX.NDS.L.66.0F38.WIG 2C /r b er",   "EVEX.NDS.LIG.66.0F38.WIG 2D /r er",    // VSCALEFPS/PD VSCALEFSS/SD
  "EVEX.L.66.0F38.WIG 30 /r",            "EVEX.L.66.0F38.WIG 31 /r",             // VPMOVZXBW VPMOVZXBD
  "EVEX.L.66.0F38.WIG 32 /r",            "EVEX.L.66.0F38.WIG 33 /r",             // VPMOVZXBQ VPMOVZXWD
  "EVEX.L.66.0F38.WIG 34 /r",            "EVEX.L.66.0F38.W0 35 /r",              // VPMOVZXWQ VPMOVZXDQ
  "EVEX.NDS.256/512.66.0F38.WIG 36 /r b",                                        // VPERMD VPERMQ
  "EVEX.NDS.L.66.0F38.W1 37 /r b kr nz",                                         // VPCMPGTQ
  "EVEX.NDS.L.66.0F38.WIG 38 /r",        "EVEX.L.F3.0F38.WIG 38 /r r nk",        // VPMINSB VPMOVM2D/Q
  "EVEX.NDS.L.66.0F38.WIG 39 /r b",      "EVEX.L.F3.0F38.WIG 39 /r r nk kr",     // VPMINSD/Q VPMOVD2M/Q2M
  "EVEX.NDS.L.66.0F38.WIG 3A /r",        "EVEX.L.F3.0F38.W0 3A /r r nk",         // VPMINUW VPBROADCASTMW2D
  "EVEX.NDS.L.66.0F38.WIG 3B /r b",      "EVEX.NDS.L.66.0F38.WIG 3C /r",         // VPMINUD/Q VPMAXSB
  "EVEX.NDS.L.66.0F38.WIG 3D /r b",      "EVEX.NDS.L.66.0F38.WIG 3E /r",         // VPMAXSD/Q VPMAXUW
  "EVEX.NDS.L.66.0F38.WIG 3F /r b",      "EVEX.NDS.L.66.0F38.WIG 40 /r b",       // VPMAXUD/Q VPMULLD/Q
  "EVEX.L.66.0F38.WIG 42 /r b sae",      "EVEX.NDS.LIG.66.0F38.WIG 43 /r sae",   // VGETEXPPS/PD VGETEXPSS/SD
  "EVEX.L.66.0F38.WIG 44 /r b",          "EVEX.NDS.L.66.0F38.WIG 45 /r b",       // VPLZCNTD/Q VPSRLVD/Q
  "EVEX.NDS.L.66.0F38.WIG 46 /r b",      "EVEX.NDS.L.66.0F38.WIG 47 /r b",       // VPSRAVD/Q VPSLLVD/Q
  "EVEX.L.66.0F38.WIG 4C /r b",          "EVEX.NDS.LIG.66.0F38.WIG 4D /r",       // VRCP14PS/PD VRCP14SS/SD
  "EVEX.L.66.0F38.WIG 4E /r b",          "EVEX.NDS.LIG.66.0F38.WIG 4F /r",       // VRSQRT14PS/PD VRSQRT14SS/SD
  "EVEX.NDS.L.66.0F38.W0 50 /r b",       "EVEX.NDS.L.66.0F38.W0 51 /r b",        // VPDPBUSD VPDPBUSDS
  "EVEX.NDS.L.66.0F38.W0 52 /r b",       "EVEX.NDS.L.66.0F38.W0 53 /r b",        // VPDPWSSD VPDPWSSDS
  "EVEX.NDS.L.F3.0F38.W0 52 /r b",                                               // VDPBF16PS
  "EVEX.NDS.512.F2.0F38.W0 52 /r m",     "EVEX.NDS.512.F2.0F38.W0 53 /r m",      // VP4DPWSSD VP4DPWSSDS
  "EVEX.L.66.0F38.WIG 54 /r",            "EVEX.L.66.0F38.WIG 55 /r b",           // VPOPCNTB/W VPOPCNTD/Q
  "EVEX.L.66.0F38.W0 58 /r",             "EVEX.L.66.0F38.WIG 59 /r",             // VPBROADCASTD VBROADCASTI32X2/VPBROADCASTQ
  "EVEX.256/512.66.0F38.WIG 5A /r m",    "EVEX.512.66.0F38.WIG 5B /r m",         // VBROADCASTI32X4/64X2 I32X8/64X4
  "EVEX.L.66.0F38.WIG 62 /r",                                                    // VPEXPANDB/W
  "EVEX.L.66.0F38.WIG 63 /r r",          "EVEX.L.66.0F38.WIG 63 /r m nz",        // VPCOMPRESSB/W
  "EVEX.NDS.L.66.0F38.WIG 64 /r b",      "EVEX.NDS.L.66.0F38.WIG 65 /r b",       // VPBLENDMD/Q VBLENDMPS/PD
  "EVEX.NDS.L.66.0F38.WIG 66 /r",                                                // VPBLENDMB/W
  "EVEX.NDS.L.F2.0F38.WIG 68 /r b nk kr",                                        // VP2INTERSECTD/Q
  "EVEX.NDS.L.66.0F38.W1 70 /r",         "EVEX.NDS.L.66.0F38.WIG 71 /r b",       // VPSHLDVW VPSHLDVD/Q
  "EVEX.NDS.L.66.0F38.W1 72 /r",         "EVEX.NDS.L.66.0F38.WIG 73 /r b",       // VPSHRDVW VPSHRDVD/Q
  "EVEX.L.F3.0F38.W0 72 /r b",           "EVEX.NDS.L.F2.0F38.W0 72 /r b",        // VCVTNEPS2BF16 VCVTNE2PS2BF16
  "EVEX.NDS.L.66.0F38.WIG 75 /r",        "EVEX.NDS.L.66.0F38.WIG 76 /r b",       // VPERMI2B/W VPERMI2D/Q
  "EVEX.NDS.L.66.0F38.WIG 77 /r b",                                              // VPERMI2PS/PD
  "EVEX.L.66.0F38.W0 78 /r",             "EVEX.L.66.0F38.W0 79 /r",              // VPBROADCASTB VPBROADCASTW
  "EVEX.L.66.0F38.W0 7A /r r",           "EVEX.L.66.0F38.W0 7B /r r",            // VPBROADCASTB/W r32
  "EVEX.L.66.0F38.WIG 7C /r r",                                                  // VPBROADCASTD/Q r
  "EVEX.NDS.L.66.0F38.WIG 7D /r",        "EVEX.NDS.L.66.0F38.WIG 7E /r b",       // VPERMT2B/W VPERMT2D/Q
  "EVEX.NDS.L.66.0F38.WIG 7F /r b",                                              // VPERMT2PS/PD
  "EVEX.NDS.L.66.0F38.W1 83 /r b",                                               // VPMULTISHIFTQB
  "EVEX.L.66.0F38.WIG 88 /r",            "EVEX.L.66.0F38.WIG 89 /r",             // VEXPANDPS/PD VPEXPANDD/Q
  "EVEX.L.66.0F38.WIG 8A /r r",          "EVEX.L.66.0F38.WIG 8A /r m nz",        // VCOMPRESSPS/PD
  "EVEX.L.66.0F38.WIG 8B /r r",          "EVEX.L.66.0F38.WIG 8B /r m nz",        // VPCOMPRESSD/Q
  "EVEX.NDS.L.66.0F38.WIG 8D /r",        "EVEX.NDS.L.66.0F38.W0 8F /r kr nz",    // VPERMB/W VPSHUFBITQMB
  "EVEX.L.66.0F38.WIG 90 /r vsib k nz dist", "EVEX.L.66.0F38.WIG 91 /r vsib k nz dist",  // VPGATHERDD/DQ VPGATHERQD/QQ
  "EVEX.L.66.0F38.WIG 92 /r vsib k nz dist", "EVEX.L.66.0F38.WIG 93 /r vsib k nz dist",  // VGATHERDPS/PD VGATHERQPS/PD
  "EVEX.NDS.L.66.0F38.WIG 96 /r b er",   "EVEX.NDS.L.66.0F38.WIG 97 /r b er",    // VFMADDSUB132 VFMSUBADD132
  "EVEX.NDS.L.66.0F38.WIG 98 /r b er",   "EVEX.NDS.LIG.66.0F38.WIG 99 /r er",    // VFMADD132
  "EVEX.NDS.L.66.0F38.WIG 9A /r b er",   "EVEX.NDS.LIG.66.0F38.WIG 9B /r er",    // VFMSUB132
  "EVEX.NDS.L.66.0F38.WIG 9C /r b er",   "EVEX.NDS.LIG.66.0F38.WIG 9D /r er",    // VFNMADD132
  "EVEX.NDS.L.66.0F38.WIG 9E /r b er",   "EVEX.NDS.LIG.66.0F38.WIG 9F /r er",    // VFNMSUB132
  "EVEX.NDS.512.F2.0F38.W0 9A /r m",     "EVEX.NDS.LIG.F2.0F38.W0 9B /r m",      // V4FMADDPS V4FMADDSS
  "EVEX.L.66.0F38.WIG A0 /r vsib k nz",  "EVEX.L.66.0F38.WIG A1 /r vsib k nz",   // VPSCATTERDD/DQ VPSCATTERQD/QQ
  "EVEX.L.66.0F38.WIG A2 /r vsib k nz",  "EVEX.L.66.0F38.WIG A3 /r vsib k nz",   // VSCATTERDPS/PD VSCATTERQPS/PD
  "EVEX.NDS.L.66.0F38.WIG A6 /r b er",   "EVEX.NDS.L.66.0F38.WIG A7 /r b er",    // VFMADDSUB213 VFMSUBADD213
  "EVEX.NDS.L.66.0F38.WIG A8 /r b er",   "EVEX.NDS.LIG.66.0F38.WIG A9 /r er",    // VFMADD213
  "EVEX.NDS.L.66.0F38.WIG AA /r b er",   "EVEX.NDS.LIG.66.0F38.WIG AB /r er",    // VFMSUB213
  "EVEX.NDS.L.66.0F38.WIG AC /r b er",   "EVEX.NDS.LIG.66.0F38.WIG AD /r er",    // VFNMADD213
  "EVEX.NDS.L.66.0F38.WIG AE /r b er",   "EVEX.NDS.LIG.66.0F38.WIG AF /r er",    // VFNMSUB213
  "EVEX.NDS.512.F2.0F38.W0 AA /r m",     "EVEX.NDS.LIG.F2.0F38.W0 AB /r m",      // V4FNMADDPS V4FNMADDSS
  "EVEX.NDS.L.66.0F38.W1 B4 /r b",       "EVEX.NDS.L.66.0F38.W1 B5 /r b",        // VPMADD52LUQ VPMADD52HUQ
  "EVEX.NDS.L.66.0F38.WIG B6 /r b er",   "EVEX.NDS.L.66.0F38.WIG B7 /r b er",    // VFMADDSUB231 VFMSUBADD231
  "EVEX.NDS.L.66.0F38.WIG B8 /r b er",   "EVEX.NDS.LIG.66.0F38.WIG B9 /r er",    // VFMADD231
  "EVEX.NDS.L.66.0F38.WIG BA /r b er",   "EVEX.NDS.LIG.66.0F38.WIG BB /r er",    // VFMSUB231
  "EVEX.NDS.L.66.0F38.WIG BC /r b er",   "EVEX.NDS.LIG.66.0F38.WIG BD /r er",    // VFNMADD231
  "EVEX.NDS.L.66.0F38.WIG BE /r b er",   "EVEX.NDS.LIG.66.0F38.WIG BF /r er",    // VFNMSUB231
  "EVEX.L.66.0F38.WIG C4 /r b",                                                  // VPCONFLICTD/Q
  "EVEX.512.66.0F38.WIG C6 /1 vsib k nz", "EVEX.512.66.0F38.WIG C6 /2 vsib k nz",  // VGATHERPF0D VGATHERPF1D
  "EVEX.512.66.0F38.WIG C6 /5 vsib k nz", "EVEX.512.66.0F38.WIG C6 /6 vsib k nz",  // VSCATTERPF0D VSCATTERPF1D
  "EVEX.512.66.0F38.WIG C7 /1 vsib k nz", "EVEX.512.66.0F38.WIG C7 /2 vsib k nz",  // VGATHERPF0Q VGATHERPF1Q
  "EVEX.512.66.0F38.WIG C7 /5 vsib k nz", "EVEX.512.66.0F38.WIG C7 /6 vsib k nz",  // VSCATTERPF0Q VSCATTERPF1Q
  "EVEX.512.66.0F38.WIG C8 /r b sae",                                            // VEXP2PS/PD
  "EVEX.512.66.0F38.WIG CA /r b sae",    "EVEX.NDS.LIG.66.0F38.WIG CB /r sae",   // VRCP28PS/PD VRCP28SS/SD
  "EVEX.512.66.0F38.WIG CC /r b sae",    "EVEX.NDS.LIG.66.0F38.WIG CD /r sae",   // VRSQRT28PS/PD VRSQRT28SS/SD
  "EVEX.NDS.L.66.0F38.W0 CF /r",                                                 // VGF2P8MULB
  "EVEX.NDS.L.66.0F38.WIG DC /r nk",     "EVEX.NDS.L.66.0F38.WIG DD /r nk",      // VAESENC VAESENCLAST
  "EVEX.NDS.L.66.0F38.WIG DE /r nk",     "EVEX.NDS.L.66.0F38.WIG DF /r nk",      // VAESDEC VAESDECLAST

  // EVEX map 0F 3A: an imm8 after the ModR/M part
  "EVEX.256/512.66.0F3A.W1 00 /r ib b",  "EVEX.256/512.66.0F3A.W1 01 /r ib b",   // VPERMQ VPERMPD
  "EVEX.NDS.L.66.0F3A.WIG 03 /r ib b",                                           // VALIGND/Q
  "EVEX.L.66.0F3A.W0 04 /r ib b",        "EVEX.L.66.0F3A.W1 05 /r ib b",         // VPERMILPS VPERMILPD
  "EVEX.L.66.0F3A.W0 08 /r ib b sae",    "EVEX.L.66.0F3A.W1 09 /r ib b sae",     // VRNDSCALEPS VRNDSCALEPD
  "EVEX.NDS.LIG.66.0F3A.W0 0A /r ib sae", "EVEX.NDS.LIG.66.0F3A.W1 0B /r ib sae",  // VRNDSCALESS VRNDSCALESD
  "EVEX.L.0F3A.W0 08 /r ib b sae",       "EVEX.NDS.LIG.0F3A.W0 0A /r ib sae",    // VRNDSCALEPH VRNDSCALESH
  "EVEX.NDS.L.66.0F3A.WIG 0F /r ib",                                             // VPALIGNR
  "EVEX.128.66.0F3A.WIG 14 /r ib nk",    "EVEX.128.66.0F3A.WIG 15 /r ib nk",     // VPEXTRB VPEXTRW
  "EVEX.128.66.0F3A.WIG 16 /r ib nk",    "EVEX.128.66.0F3A.WIG 17 /r ib nk",     // VPEXTRD/Q VEXTRACTPS
  "EVEX.NDS.256/512.66.0F3A.WIG 18 /r ib", "EVEX.NDS.512.66.0F3A.WIG 1A /r ib",  // VINSERTF32X4/64X2 F32X8/64X4
  "EVEX.256/512.66.0F3A.WIG 19 /r ib r", "EVEX.256/512.66.0F3A.WIG 19 /r ib m nz",  // VEXTRACTF32X4/64X2
  "EVEX.512.66.0F3A.WIG 1B /r ib r",     "EVEX.512.66.0F3A.WIG 1B /r ib m nz",   // VEXTRACTF32X8/64X4
  "EVEX.L.66.0F3A.W0 1D /r ib sae r",    "EVEX.L.66.0F3A.W0 1D /r ib m nz",      // VCVTPS2PH
  "EVEX.NDS.L.66.0F3A.WIG 1E /r ib b kr nz", "EVEX.NDS.L.66.0F3A.WIG 1F /r ib b kr nz",  // VPCMPUD/Q VPCMPD/Q
  "EVEX.NDS.128.66.0F3A.WIG 20 /r ib nk", "EVEX.NDS.128.66.0F3A.W0 21 /r ib nk",  // VPINSRB VINSERTPS
  "EVEX.NDS.128.66.0F3A.WIG 22 /r ib nk",                                        // VPINSRD/Q
  "EVEX.NDS.256/512.66.0F3A.WIG 23 /r ib b",                                     // VSHUFF32X4/64X2
  "EVEX.NDS.L.66.0F3A.WIG 25 /r ib b",                                           // VPTERNLOGD/Q
  "EVEX.L.66.0F3A.WIG 26 /r ib b sae",   "EVEX.NDS.LIG.66.0F3A.WIG 27 /r ib sae",  // VGETMANTPS/PD VGETMANTSS/SD
  "EVEX.L.0F3A.W0 26 /r ib b sae",       "EVEX.NDS.LIG.0F3A.W0 27 /r ib sae",    // VGETMANTPH VGETMANTSH
  "EVEX.NDS.256/512.66.0F3A.WIG 38 /r ib", "EVEX.NDS.512.66.0F3A.WIG 3A /r ib",  // VINSERTI32X4/64X2 I32X8/64X4
  "EVEX.256/512.66.0F3A.WIG 39 /r ib r", "EVEX.256/512.66.0F3A.WIG 39 /r ib m nz",  // VEXTRACTI32X4/64X2
  "EVEX.512.66.0F3A.WIG 3B /r ib r",     "EVEX.512.66.0F3A.WIG 3B /r ib m nz",   // VEXTRACTI32X8/64X4
  "EVEX.NDS.L.66.0F3A.WIG 3E /r ib kr nz", "EVEX.NDS.L.66.0F3A.WIG 3F /r ib kr nz",  // VPCMPUB/W VPCMPB/W
  "EVEX.NDS.L.66.0F3A.W0 42 /r ib",      "EVEX.NDS.256/512.66.0F3A.WIG 43 /r ib b",  // VDBPSADBW VSHUFI32X4/64X2
  "EVEX.NDS.L.66.0F3A.WIG 44 /r ib nk",                                          // VPCLMULQDQ
  "EVEX.NDS.L.66.0F3A.WIG 50 /r ib b sae", "EVEX.NDS.LIG.66.0F3A.WIG 51 /r ib sae",  // VRANGEPS/PD VRANGESS/SD
  "EVEX.NDS.L.66.0F3A.WIG 54 /r ib b sae", "EVEX.NDS.LIG.66.0F3A.WIG 55 /r ib sae",  // VFIXUPIMMPS/PD SS/SD
  "EVEX.L.66.0F3A.WIG 56 /r ib b sae",   "EVEX.NDS.LIG.66.0F3A.WIG 57 /r ib sae",  // VREDUCEPS/PD VREDUCESS/SD
  "EVEX.L.0F3A.W0 56 /r ib b sae",       "EVEX.NDS.LIG.0F3A.W0 57 /r ib sae",    // VREDUCEPH VREDUCESH
  "EVEX.L.66.0F3A.WIG 66 /r ib b kr nz", "EVEX.LIG.66.0F3A.WIG 67 /r ib kr nz",  // VFPCLASSPS/PD VFPCLASSSS/SD
  "EVEX.L.0F3A.W0 66 /r ib b kr nz",     "EVEX.LIG.0F3A.W0 67 /r ib kr nz",      // VFPCLASSPH VFPCLASSSH
  "EVEX.NDS.L.66.0F3A.W1 70 /r ib",      "EVEX.NDS.L.66.0F3A.WIG 71 /r ib b",    // VPSHLDW VPSHLDD/Q
  "EVEX.NDS.L.66.0F3A.W1 72 /r ib",      "EVEX.NDS.L.66.0F3A.WIG 73 /r ib b",    // VPSHRDW VPSHRDD/Q
  "EVEX.NDS.L.0F3A.W0 C2 /r ib b sae kr nz", "EVEX.NDS.LIG.F3.0F3A.W0 C2 /r ib sae kr nz",  // VCMPPH VCMPSH
  "EVEX.NDS.L.66.0F3A.W1 CE /r ib b",    "EVEX.NDS.L.66.0F3A.W1 CF /r ib b",     // VGF2P8AFFINEQB VGF2P8AFFINEINVQB

  // EVEX map 5 (half precision)
  "EVEX.NDS.LIG.F3.MAP5.W0 10 /r r",     "EVEX.LIG.F3.MAP5.W0 10 /r m",          // VMOVSH
  "EVEX.NDS.LIG.F3.MAP5.W0 11 /r r",     "EVEX.LIG.F3.MAP5.W0 11 /r m nz",
  "EVEX.L.66.MAP5.W0 1D /r b er",        "EVEX.NDS.LIG.MAP5.W0 1D /r er",        // VCVTPS2PHX VCVTSS2SH
  "EVEX.NDS.LIG.F3.MAP5.W0 2A /r er nk", "EVEX.NDS.LIG.F3.MAP5.W1 2A /r er nk o64",                                        // VCVTSI2SH
  "EVEX.LIG.F3.MAP5.W0 2C /r sae nk gr",    "EVEX.LIG.F3.MAP5.W1 2C /r sae nk o64 gr",
  "EVEX.LIG.F3.MAP5.W0 2D /r er nk gr",     "EVEX.LIG.F3.MAP5.W1 2D /r er nk o64 gr",     // VCVTTSH2SI VCVTSH2SI
  "EVEX.LIG.MAP5.W0 2E /r sae nk",       "EVEX.LIG.MAP5.W0 2F /r sae nk",        // VUCOMISH VCOMISH
  "EVEX.L.MAP5.W0 51 /r b er",           "EVEX.NDS.LIG.F3.MAP5.W0 51 /r er",     // VSQRTPH VSQRTSH
  "EVEX.NDS.L.MAP5.W0 58 /r b er",       "EVEX.NDS.LIG.F3.MAP5.W0 58 /r er",     // VADDPH VADDSH
  "EVEX.NDS.L.MAP5.W0 59 /r b er",       "EVEX.NDS.LIG.F3.MAP5.W0 59 /r er",     // VMULPH VMULSH
  "EVEX.L.MAP5.W0 5A /r b sae",          "EVEX.L.66.MAP5.W1 5A /r b er",         // VCVTPH2PD VCVTPD2PH
  "EVEX.NDS.LIG.F3.MAP5.W0 5A /r sae",   "EVEX.NDS.LIG.F2.MAP5.W1 5A /r er",     // VCVTSH2SD VCVTSD2SH
  "EVEX.L.MAP5.WIG 5B /r b er",          "EVEX.L.66.MAP5.W0 5B /r b er",         // VCVTDQ2PH/QQ2PH VCVTPH2DQ
  "EVEX.L.F3.MAP5.W0 5B /r b sae",                                               // VCVTTPH2DQ
  "EVEX.NDS.L.MAP5.W0 5C /r b er",       "EVEX.NDS.LIG.F3.MAP5.W0 5C /r er",     // VSUBPH VSUBSH
  "EVEX.NDS.L.MAP5.W0 5D /r b sae",      "EVEX.NDS.LIG.F3.MAP5.W0 5D /r sae",    // VMINPH VMINSH
  "EVEX.NDS.L.MAP5.W0 5E /r b er",       "EVEX.NDS.LIG.F3.MAP5.W0 5E /r er",     // VDIVPH VDIVSH
  "EVEX.NDS.L.MAP5.W0 5F /r b sae",      "EVEX.NDS.LIG.F3.MAP5.W0 5F /r sae",    // VMAXPH VMAXSH
  "EVEX.128.66.MAP5.WIG 6E /r nk",       "EVEX.128.66.MAP5.WIG 7E /r nk",         // VMOVW
  "EVEX.L.MAP5.W0 78 /r b sae",          "EVEX.L.66.MAP5.W0 78 /r b sae",        // VCVTTPH2UDQ VCVTTPH2UQQ
  "EVEX.LIG.F3.MAP5.W0 78 /r sae nk gr",    "EVEX.LIG.F3.MAP5.W1 78 /r sae nk o64 gr",                                           // VCVTTSH2USI
  "EVEX.L.MAP5.W0 79 /r b er",           "EVEX.L.66.MAP5.W0 79 /r b er",         // VCVTPH2UDQ VCVTPH2UQQ
  "EVEX.LIG.F3.MAP5.W0 79 /r er nk gr",     "EVEX.LIG.F3.MAP5.W1 79 /r er nk o64 gr",                                            // VCVTSH2USI
  "EVEX.L.66.MAP5.W0 7A /r b sae",       "EVEX.L.F2.MAP5.WIG 7A /r b er",        // VCVTTPH2QQ VCVTUDQ2PH/UQQ2PH
  "EVEX.L.66.MAP5.W0 7B /r b er",        "EVEX.NDS.LIG.F3.MAP5.W0 7B /r er nk", "EVEX.NDS.LIG.F3.MAP5.W1 7B /r er nk o64", // VCVTPH2QQ VCVTUSI2SH
  "EVEX.L.MAP5.W0 7C /r b sae",          "EVEX.L.66.MAP5.W0 7C /r b sae",        // VCVTTPH2UW VCVTTPH2W
  "EVEX.L.MAP5.W0 7D /r b er",           "EVEX.L.66.MAP5.W0 7D /r b er",         // VCVTPH2UW VCVTPH2W
  "EVEX.L.F3.MAP5.W0 7D /r b er",        "EVEX.L.F2.MAP5.W0 7D /r b er",         // VCVTW2PH VCVTUW2PH

  // EVEX map 6 (half precision)
  "EVEX.L.66.MAP6.W0 13 /r b sae",       "EVEX.NDS.LIG.MAP6.W0 13 /r sae",       // VCVTPH2PSX VCVTSH2SS
  "EVEX.NDS.L.66.MAP6.W0 2C /r b er",    "EVEX.NDS.LIG.66.MAP6.W0 2D /r er",     // VSCALEFPH VSCALEFSH
  "EVEX.L.66.MAP6.W0 42 /r b sae",       "EVEX.NDS.LIG.66.MAP6.W0 43 /r sae",    // VGETEXPPH VGETEXPSH
  "EVEX.L.66.MAP6.W0 4C /r b",           "EVEX.NDS.LIG.66.MAP6.W0 4D /r",        // VRCPPH VRCPSH
  "EVEX.L.66.MAP6.W0 4E /r b",           "EVEX.NDS.LIG.66.MAP6.W0 4F /r",        // VRSQRTPH VRSQRTSH
  "EVEX.NDS.L.F3.MAP6.W0 56 /r b er cplx", "EVEX.NDS.L.F2.MAP6.W0 56 /r b er cplx",     // VFMADDCPH VFCMADDCPH
  "EVEX.NDS.LIG.F3.MAP6.W0 57 /r er cplx", "EVEX.NDS.LIG.F2.MAP6.W0 57 /r er cplx",     // VFMADDCSH VFCMADDCSH
  "EVEX.NDS.L.66.MAP6.W0 96 /r b er",    "EVEX.NDS.L.66.MAP6.W0 97 /r b er",     // VFMADDSUB132PH VFMSUBADD132PH
  "EVEX.NDS.L.66.MAP6.W0 98 /r b er",    "EVEX.NDS.LIG.66.MAP6.W0 99 /r er",     // VFMADD132PH/SH
  "EVEX.NDS.L.66.MAP6.W0 9A /r b er",    "EVEX.NDS.LIG.66.MAP6.W0 9B /r er",     // VFMSUB132PH/SH
  "EVEX.NDS.L.66.MAP6.W0 9C /r b er",    "EVEX.NDS.LIG.66.MAP6.W0 9D /r er",     // VFNMADD132PH/SH
  "EVEX.NDS.L.66.MAP6.W0 9E /r b er",    "EVEX.NDS.LIG.66.MAP6.W0 9F /r er",     // VFNMSUB132PH/SH
  "EVEX.NDS.L.66.MAP6.W0 A6 /r b er",    "EVEX.NDS.L.66.MAP6.W0 A7 /r b er",     // ... 213
  "EVEX.NDS.L.66.MAP6.W0 A8 /r b er",    "EVEX.NDS.LIG.66.MAP6.W0 A9 /r er",
  "EVEX.NDS.L.66.MAP6.W0 AA /r b er",    "EVEX.NDS.LIG.66.MAP6.W0 AB /r er",
  "EVEX.NDS.L.66.MAP6.W0 AC /r b er",    "EVEX.NDS.LIG.66.MAP6.W0 AD /r er",
  "EVEX.NDS.L.66.MAP6.W0 AE /r b er",    "EVEX.NDS.LIG.66.MAP6.W0 AF /r er",
  "EVEX.NDS.L.66.MAP6.W0 B6 /r b er",    "EVEX.NDS.L.66.MAP6.W0 B7 /r b er",     // ... 231
  "EVEX.NDS.L.66.MAP6.W0 B8 /r b er",    "EVEX.NDS.LIG.66.MAP6.W0 B9 /r er",
  "EVEX.NDS.L.66.MAP6.W0 BA /r b er",    "EVEX.NDS.LIG.66.MAP6.W0 BB /r er",
  "EVEX.NDS.L.66.MAP6.W0 BC /r b er",    "EVEX.NDS.LIG.66.MAP6.W0 BD /r er",
  "EVEX.NDS.L.66.MAP6.W0 BE /r b er",    "EVEX.NDS.LIG.66.MAP6.W0 BF /r er",
  "EVEX.NDS.L.F3.MAP6.W0 D6 /r b er cplx", "EVEX.NDS.L.F2.MAP6.W0 D6 /r b er cplx",     // VFMULCPH VFCMULCPH
  "EVEX.NDS.LIG.F3.MAP6.W0 D7 /r er cplx", "EVEX.NDS.LIG.F2.MAP6.W0 D7 /r er cplx",     // VFMULCSH VFCMULCSH
};

inline constexpr std::string_view XopLines[] = {
  // XOP map 8: a ModR/M byte and an imm8
  "XOP.NDS.128.M08.W0 85 /r is4",      "XOP.NDS.128.M08.W0 86 /r is4",       // VPMACSSWW VPMACSSWD
  "XOP.NDS.128.M08.W0 87 /r is4",      "XOP.NDS.128.M08.W0 8E /r is4",       // VPMACSSDQL VPMACSSDD
  "XOP.NDS.128.M08.W0 8F /r is4",      "XOP.NDS.128.M08.W0 95 /r is4",       // VPMACSSDQH VPMACSWW
  "XOP.NDS.128.M08.W0 96 /r is4",      "XOP.NDS.128.M08.W0 97 /r is4",       // VPMACSWD VPMACSDQL
  "XOP.NDS.128.M08.W0 9E /r is4",      "XOP.NDS.128.M08.W0 9F /r is4",       // VPMACSDD VPMACSDQH
  "XOP.NDS.L.M08.WIG A2 /r is4",       "XOP.NDS.128.M08.WIG A3 /r is4",      // VPCMOV VPPERM
  "XOP.NDS.128.M08.W0 A6 /r is4",      "XOP.NDS.128.M08.W0 B6 /r is4",       // VPMADCSSWD VPMADCSWD
  "XOP.128.M08.W0 C0 /r ib",           "XOP.128.M08.W0 C1 /r ib",            // VPROTB VPROTW
  "XOP.128.M08.W0 C2 /r ib",           "XOP.128.M08.W0 C3 /r ib",            // VPROTD VPROTQ
  "XOP.NDS.128.M08.W0 CC /r ib",       "XOP.NDS.128.M08.W0 CD /r ib",        // VPCOMB VPCOMW
  "XOP.NDS.128.M08.W0 CE /r ib",       "XOP.NDS.128.M08.W0 CF /r ib",        // VPCOMD VPCOMQ
  "XOP.NDS.128.M08.W0 EC /r ib",       "XOP.NDS.128.M08.W0 ED /r ib",        // VPCOMUB VPCOMUW
  "XOP.NDS.128.M08.W0 EE /r ib",       "XOP.NDS.128.M08.W0 EF /r ib",        // VPCOMUD VPCOMUQ

  // XOP map 9: a ModR/M byte
  "XOP.NDD.LZ.M09.WIG 01 /1",          "XOP.NDD.LZ.M09.WIG 01 /2",           // BLCFILL BLSFILL
  "XOP.NDD.LZ.M09.WIG 01 /3",          "XOP.NDD.LZ.M09.WIG 01 /4",           // BLCS TZMSK
  "XOP.NDD.LZ.M09.WIG 01 /5",          "XOP.NDD.LZ.M09.WIG 01 /6",           // BLCIC BLSIC
  "XOP.NDD.LZ.M09.WIG 01 /7",                                                // T1MSKC
  "XOP.NDD.LZ.M09.WIG 02 /1",          "XOP.NDD.LZ.M09.WIG 02 /6",           // BLCMSK BLCI
  "XOP.LZ.M09.WIG 12 /0 r",            "XOP.LZ.M09.WIG 12 /1 r",             // LLWPCB SLWPCB
  "XOP.L.M09.W0 80 /r",                "XOP.L.M09.W0 81 /r",                 // VFRCZPS VFRCZPD
  "XOP.128.M09.W0 82 /r",              "XOP.128.M09.W0 83 /r",               // VFRCZSS VFRCZSD
  "XOP.NDS.128.M09.WIG 90 /r",         "XOP.NDS.128.M09.WIG 91 /r",          // VPROTB VPROTW
  "XOP.NDS.128.M09.WIG 92 /r",         "XOP.NDS.128.M09.WIG 93 /r",          // VPROTD VPROTQ
  "XOP.NDS.128.M09.WIG 94 /r",         "XOP.NDS.128.M09.WIG 95 /r",          // VPSHLB VPSHLW
  "XOP.NDS.128.M09.WIG 96 /r",         "XOP.NDS.128.M09.WIG 97 /r",          // VPSHLD VPSHLQ
  "XOP.NDS.128.M09.WIG 98 /r",         "XOP.NDS.128.M09.WIG 99 /r",          // VPSHAB VPSHAW
  "XOP.NDS.128.M09.WIG 9A /r",         "XOP.NDS.128.M09.WIG 9B /r",          // VPSHAD VPSHAQ
  "XOP.128.M09.W0 C1 /r",              "XOP.128.M09.W0 C2 /r",               // VPHADDBW VPHADDBD
  "XOP.128.M09.W0 C3 /r",              "XOP.128.M09.W0 C6 /r",               // VPHADDBQ VPHADDWD
  "XOP.128.M09.W0 C7 /r",              "XOP.128.M09.W0 CB /r",               // VPHADDWQ VPHADDDQ
  "XOP.128.M09.W0 D1 /r",              "XOP.128.M09.W0 D2 /r",               // VPHADDUBW VPHADDUBD
  "XOP.128.M09.W0 D3 /r",              "XOP.128.M09.W0 D6 /r",               // VPHADDUBQ VPHADDUWD
  "XOP.128.M09.W0 D7 /r",              "XOP.128.M09.W0 DB /r",               // VPHADDUWQ VPHADDUDQ
  "XOP.128.M09.W0 E1 /r",              "XOP.128.M09.W0 E2 /r",               // VPHSUBBW VPHSUBWD
  "XOP.128.M09.W0 E3 /r",                                                    // VPHSUBDQ

  // XOP map A: a ModR/M byte and an imm32
  "XOP.LZ.M0A.WIG 10 /r id",                                                 // BEXTR
  "XOP.NDD.LZ.M0A.WIG 12 /0 id",       "XOP.NDD.LZ.M0A.WIG 12 /1 id",        // LWPINS LWPVAL
};

// clang-format on

// ---- The derivation ----------------------------------------------------------

enum VectorSpace { Vex, Evex, Xop, VectorSpaces };

// What a form takes or allows beyond its ModR/M byte.
using VectorFlags = std::uint32_t;
inline constexpr VectorFlags TakesImm8 = 0x00001;   // ib or is4
inline constexpr VectorFlags TakesImm32 = 0x00002;  // id
inline constexpr VectorFlags TakesRel32 = 0x00004;  // cd: a rel32 branch displacement
inline constexpr VectorFlags NoModRM = 0x00008;
inline constexpr VectorFlags NoVvvv = 0x00010;     // vvvv (and EVEX's V') must be unused
inline constexpr VectorFlags RmZero = 0x00020;     // mod 11 with r/m 000 only
inline constexpr VectorFlags SibOnly = 0x00040;    // a memory operand with a SIB byte (vsib)
inline constexpr VectorFlags Only64 = 0x00080;     // in 64-bit code only
inline constexpr VectorFlags MaskReg = 0x00100;    // reg names a mask register
inline constexpr VectorFlags MaskVvvv = 0x00200;   // vvvv names a mask register
inline constexpr VectorFlags Distinct = 0x00400;   // reg, the index and vvvv name three registers
inline constexpr VectorFlags Tiles = 0x00800;      // reg, r/m and vvvv name three tiles
inline constexpr VectorFlags Broadcast = 0x01000;  // EVEX.b with a memory operand
inline constexpr VectorFlags Rounding = 0x02000;   // EVEX.b with mod 11: rounding control
inline constexpr VectorFlags Suppress = 0x04000;   // EVEX.b with mod 11: exceptions suppressed
inline constexpr VectorFlags NoZeroing = 0x08000;  // EVEX.z must be 0
inline constexpr VectorFlags NoMask = 0x10000;     // EVEX.aaa must be 000
inline constexpr VectorFlags NeedsMask = 0x20000;  // EVEX.aaa must not be 000
inline constexpr VectorFlags Apart = 0x40000;      // reg names neither vvvv's register nor r/m's
inline constexpr VectorFlags W1As0 = 0x80000;      // in 16- and 32-bit code W1 reads as this W0 form
inline constexpr VectorFlags GprReg = 0x100000;    // reg names a general register (EVEX.R' clear)
inline constexpr VectorFlags ByReg = 0x200000;     // the reg field picks the instruction (/0 .. /7)

// One form: the reg values that have an instruction (a bit each; 0: none),
// the vector lengths allowed (a bit per L, or per EVEX L'L), and its flags.
struct VectorForm {
  std::uint8_t regs = 0;
  std::uint8_t lengths = 0;
  VectorFlags flags = 0;
};

inline constexpr int VectorMapSlots = 5;  // VEX: 0F 0F38 0F3A; EVEX: those and MAP5 MAP6; XOP: M08 M09 M0A

// The map slot of a map number in a space, or -1.
constexpr int MapSlot(int space, unsigned map) {
  if (space == Xop) return map >= 8 && map <= 10 ? static_cast<int>(map) - 8 : -1;
  if (map >= 1 && map <= 3) return static_cast<int>(map) - 1;
  if (space == Evex && (map == 5 || map == 6)) return static_cast<int>(map) - 2;
  return -1;
}

// A line read: where its forms go ([W][mod 11]: a bit per W and per mod) and
// the form. `ok` false: a word it does not know.
struct Line {
  int space = -1;
  int map = -1;  // map slot
  int pp = 0;
  int opcode = -1;
  unsigned ws = 3;    // bit 0: W0, bit 1: W1
  unsigned mods = 3;  // bit 0: a memory operand, bit 1: mod 11
  VectorForm form;
  bool ok = true;
};

// A word of up to four characters packed into a number, so that reading a
// line compares numbers; 0 for a longer word.
constexpr std::uint32_t Pack(std::string_view word) {
  if (word.size() > 4) return 0;
  std::uint32_t packed = 0;
  for (char c : word) packed = packed << 8 | static_cast<std::uint8_t>(c);
  return packed;
}

constexpr Line ReadLine(std::string_view text) {
  Line line;
  std::string_view head = NextWord(text);
  // The dotted head: the prefix and its fields.
  std::size_t dot = head.find('.');
  const std::uint32_t prefix = Pack(head.substr(0, dot));
  line.space = prefix == Pack("VEX") ? Vex : prefix == Pack("EVEX") ? Evex : prefix == Pack("XOP") ? Xop : -1;
  if (line.space < 0) line.ok = false;
  const std::uint8_t allLengths = line.space == Evex ? 0x7 : 0x3;
  line.form.flags = NoVvvv;
  while (dot != std::string_view::npos) {
    head.remove_prefix(dot + 1);
    dot = head.find('.');
    const std::string_view field = head.substr(0, dot);
    if (field.find('/') != std::string_view::npos) {
      // Several vector lengths: 256/512.
      line.form.lengths = 0;
      for (std::string_view rest = field; !rest.empty();) {
        const std::size_t slash = rest.find('/');
        const std::uint32_t size = Pack(rest.substr(0, slash));
        line.form.lengths |= size == Pack("128")   ? 0x1
                             : size == Pack("256") ? 0x2
                             : size == Pack("512") ? 0x4
                                                   : 0;
        if (size != Pack("128") && size != Pack("256") && size != Pack("512")) line.ok = false;
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
      }
      continue;
    }
    switch (Pack(field)) {
      case Pack("NDS"):
      case Pack("NDD"):
      case Pack("DDS"):
        line.form.flags &= ~NoVvvv;
        break;
      case Pack("128"):
      case Pack("LZ"):
      case Pack("L0"):
        line.form.lengths = 0x1;
        break;
      case Pack("256"):
      case Pack("L1"):
        line.form.lengths = 0x2;
        break;
      case Pack("512"):
        line.form.lengths = 0x4;
        break;
      case Pack("L"):
        line.form.lengths = allLengths;
        break;
      case Pack("LIG"):
        line.form.lengths = 0xF;
        break;
      case Pack("NP"):
        line.pp = 0;
        break;
      case Pack("66"):
        line.pp = 1;
        break;
      case Pack("F3"):
        line.pp = 2;
        break;
      case Pack("F2"):
        line.pp = 3;
        break;
      case Pack("0F"):
      case Pack("M08"):
        line.map = 0;
        break;
      case Pack("0F38"):
      case Pack("M09"):
        line.map = 1;
        break;
      case Pack("0F3A"):
      case Pack("M0A"):
        line.map = 2;
        break;
      case Pack("MAP5"):
        line.map = 3;
        break;
      case Pack("MAP6"):
        line.map = 4;
        break;
      case Pack("W0"):
        line.ws = 1;
        break;
      case Pack("W1"):
        line.ws = 2;
        break;
      case Pack("WIG"):
        line.ws = 3;
        break;
      default:
        line.ok = false;
        break;
    }
  }
  if (line.map < 0 || line.form.lengths == 0) line.ok = false;
  if (line.map >= 3 && line.space != Evex) line.ok = false;
  line.opcode = HexByte(NextWord(text));
  if (line.opcode < 0) line.ok = false;
  // The ModR/M byte, then the flags.
  line.form.regs = 0xFF;
  line.form.flags |= NoModRM;
  for (std::string_view word = NextWord(text); !word.empty(); word = NextWord(text)) {
    if (word.size() == 2 && word[0] == '/') {
      line.form.flags &= ~NoModRM;
      if (word[1] >= '0' && word[1] <= '7') {
        line.form.regs = static_cast<std::uint8_t>(1u << (word[1] - '0'));
        line.form.flags |= ByReg;
      } else if (word[1] != 'r') {
        line.ok = false;
      }
      continue;
    }
    switch (Pack(word)) {
      case Pack("ib"):
      case Pack("is4"):
        line.form.flags |= TakesImm8;
        break;
      case Pack("id"):
        line.form.flags |= TakesImm32;
        break;
      case Pack("cd"):
        line.form.flags |= TakesRel32;
        break;
      case Pack("o64"):
        line.form.flags |= Only64;
        break;
      case Pack("kr"):
        line.form.flags |= MaskReg;
        break;
      case Pack("kv"):
        line.form.flags |= MaskVvvv;
        break;
      case Pack("dist"):
        line.form.flags |= Distinct;
        break;
      case Pack("tile"):
        line.form.flags |= Tiles;
        break;
      case Pack("cplx"):
        line.form.flags |= Apart;
        break;
      case Pack("w32"):
        line.form.flags |= W1As0;
        break;
      case Pack("gr"):
        line.form.flags |= GprReg;
        break;
      case Pack("m"):
        line.mods = 1;
        break;
      case Pack("r"):
        line.mods = 2;
        break;
      case Pack("rm0"):
        line.form.flags |= RmZero;
        break;
      case Pack("vsib"):
        line.form.flags |= SibOnly;
        line.mods = 1;
        break;
      case Pack("b"):
        line.form.flags |= Broadcast;
        break;
      case Pack("er"):
        line.form.flags |= Rounding;
        break;
      case Pack("sae"):
        line.form.flags |= Suppress;
        break;
      case Pack("nz"):
        line.form.flags |= NoZeroing;
        break;
      case Pack("nk"):
        line.form.flags |= NoMask;
        break;
      case Pack("k"):
        line.form.flags |= NeedsMask;
        break;
      default:
        line.ok = false;
        break;
    }
  }
  return line;
}

template <std::size_t N>
constexpr std::array<Line, N> ReadLines(const std::string_view (&texts)[N]) {
  std::array<Line, N> lines{};
  for (std::size_t i = 0; i < N; ++i) lines[i] = ReadLine(texts[i]);
  return lines;
}

inline constexpr auto VexRead = ReadLines(VexLines);
inline constexpr auto EvexRead = ReadLines(EvexLines);
inline constexpr auto XopRead = ReadLines(XopLines);

// The forms of one opcode under one implied prefix, by W, mod 11 and a slot:
// the L bit for VEX and XOP; for EVEX, whose forms say which L'L they allow,
// two slots for reg values whose forms differ (VPSRLQ and VPSRLDQ).
struct FormSet {
  std::array<VectorForm, 8> forms{};
  static constexpr int Index(unsigned w, bool mod11, unsigned length) {
    return static_cast<int>((w * 2 + (mod11 ? 1 : 0)) * 2 + length);
  }
};

// The opcodes of one map of one space that have an instruction under some
// implied prefix.
template <std::size_t N>
constexpr int CountFormSets(const std::array<Line, N>& lines, int space, int map) {
  std::array<std::array<bool, 256>, 4> seen{};
  int count = 0;
  for (const Line& line : lines) {
    if (line.space != space || line.map != map || line.opcode < 0 || seen[line.pp][line.opcode]) continue;
    seen[line.pp][line.opcode] = true;
    ++count;
  }
  return count;
}

// One map of one space: its opcodes' form sets, found through `index`.
template <int Count>
struct DerivedVectorMap {
  std::array<std::array<std::uint16_t, 256>, 4> index{};  // [pp][opcode]: 0 none, or 1 + the set
  std::array<FormSet, Count> sets{};
  std::array<bool, 256> known{};   // the opcode has an instruction under some pp
  std::array<bool, 4> prefixes{};  // some opcode has an instruction under the pp
  int lines = 0;                   // lines read into this map
  bool ok = true;                  // every line read; lines that meet agree
};

// Merges the lines of one space into the forms of one map. Lines that fill
// the same form must agree on its flags and name other reg values; their reg
// values and lengths add up.
template <int Count, std::size_t N>
constexpr DerivedVectorMap<Count> DeriveVectorMap(const std::array<Line, N>& lines, int space, int map) {
  DerivedVectorMap<Count> derived;
  int used = 0;
  for (const Line& line : lines) {
    if (!line.ok || line.space != space) {
      derived.ok = false;
      continue;
    }
    if (line.map != map) continue;
    ++derived.lines;
    derived.known[line.opcode] = true;
    derived.prefixes[line.pp] = true;
    std::uint16_t& index = derived.index[line.pp][line.opcode];
    if (index == 0) {
      if (used == Count) {
        derived.ok = false;
        continue;
      }
      index = static_cast<std::uint16_t>(++used);
    }
    FormSet& set = derived.sets[index - 1];
    for (unsigned w = 0; w < 2; ++w) {
      for (unsigned mod = 0; mod < 2; ++mod) {
        if (!(line.ws & (1u << w)) || !(line.mods & (1u << mod))) continue;
        for (unsigned length = 0; length < 2; ++length) {
          if (space != Evex && !((line.form.lengths >> length) & 1)) continue;
          VectorForm* form = &set.forms[FormSet::Index(w, mod != 0, length)];
          if (space == Evex && length == 0 && form->regs != 0 && form->flags != line.form.flags) {
            form = &set.forms[FormSet::Index(w, mod != 0, 1)];  // the other slot
          } else if (space == Evex && length == 1) {
            continue;
          }
          if (form->regs != 0 && form->flags != line.form.flags) derived.ok = false;
          if (form->regs & line.form.regs) derived.ok = false;
          form->regs |= line.form.regs;
          form->lengths |= line.form.lengths;
          form->flags = line.form.flags;
        }
      }
    }
  }
  return derived;
}

// What the decoding reads of one map, whatever its number of form sets.
struct VectorMapView {
  const std::array<std::array<std::uint16_t, 256>, 4>* index = nullptr;
  const FormSet* sets = nullptr;
  const std::array<bool, 256>* known = nullptr;
  const std::array<bool, 4>* prefixes = nullptr;
  // Whether the map exists: a constant expression wherever the view is one,
  // where comparing its pointers with null may not be (GCC's sanitizers keep
  // null checks of addresses, and so do not fold them).
  bool present = false;
};

template <int Count>
constexpr VectorMapView ViewOf(const DerivedVectorMap<Count>& map) {
  return VectorMapView{&map.index, map.sets.data(), &map.known, &map.prefixes, true};
}

#define OPWALK_VECTOR_MAP(name, lines, space, map) \
  inline constexpr auto name = DeriveVectorMap<CountFormSets(lines, space, map)>(lines, space, map)

OPWALK_VECTOR_MAP(VexMap0F, VexRead, Vex, 0);
OPWALK_VECTOR_MAP(VexMap0F38, VexRead, Vex, 1);
OPWALK_VECTOR_MAP(VexMap0F3A, VexRead, Vex, 2);
OPWALK_VECTOR_MAP(EvexMap0F, EvexRead, Evex, 0);
OPWALK_VECTOR_MAP(EvexMap0F38, EvexRead, Evex, 1);
OPWALK_VECTOR_MAP(EvexMap0F3A, EvexRead, Evex, 2);
OPWALK_VECTOR_MAP(EvexMap5, EvexRead, Evex, 3);
OPWALK_VECTOR_MAP(EvexMap6, EvexRead, Evex, 4);
OPWALK_VECTOR_MAP(XopMap8, XopRead, Xop, 0);
OPWALK_VECTOR_MAP(XopMap9, XopRead, Xop, 1);
OPWALK_VECTOR_MAP(XopMapA, XopRead, Xop, 2);

#undef OPWALK_VECTOR_MAP

inline constexpr VectorMapView VectorMaps[VectorSpaces][VectorMapSlots] = {
    {ViewOf(VexMap0F), ViewOf(VexMap0F38), ViewOf(VexMap0F3A), {}, {}},
    {ViewOf(EvexMap0F), ViewOf(EvexMap0F38), ViewOf(EvexMap0F3A), ViewOf(EvexMap5), ViewOf(EvexMap6)},
    {ViewOf(XopMap8), ViewOf(XopMap9), ViewOf(XopMapA), {}, {}},
};

static_assert(VexMap0F.ok && VexMap0F38.ok && VexMap0F3A.ok,
              "every VEX line reads, and lines that meet agree");
static_assert(EvexMap0F.ok && EvexMap0F38.ok && EvexMap0F3A.ok && EvexMap5.ok && EvexMap6.ok,
              "every EVEX line reads, and lines that meet agree");
static_assert(XopMap8.ok && XopMap9.ok && XopMapA.ok, "every XOP line reads, and lines that meet agree");
static_assert(EvexMap0F.lines + EvexMap0F38.lines + EvexMap0F3A.lines + EvexMap5.lines + EvexMap6.lines ==
                  std::size(EvexLines),
              "every EVEX line names one of its maps");
static_assert(VexMap0F.lines + VexMap0F38.lines + VexMap0F3A.lines == std::size(VexLines),
              "every VEX line names one of its maps");
static_assert(XopMap8.lines + XopMap9.lines + XopMapA.lines == std::size(XopLines),
              "every XOP line names one of its maps");

// Each grid shows exactly the opcodes and implied prefixes its lines fill.
template <int Count>
constexpr bool GridShows(const std::string_view (&rows)[16], const DerivedVectorMap<Count>& map) {
  const Grid grid = ReadGrid(rows);
  if (!grid.ok) return false;
  for (int opcode = 0; opcode < 256; ++opcode) {
    const std::string_view cell = grid.cells[opcode];
    if (cell.size() != 4) return false;
    for (int pp = 0; pp < 4; ++pp) {
      if ((cell[pp] == 'x') != (map.index[pp][opcode] != 0) || (cell[pp] != 'x' && cell[pp] != '.'))
        return false;
    }
  }
  return true;
}
static_assert(GridShows(VexGrid0F, VexMap0F) && GridShows(VexGrid0F38, VexMap0F38) &&
                  GridShows(VexGrid0F3A, VexMap0F3A),
              "the VEX grids show what the VEX lines hold");
static_assert(GridShows(EvexGrid0F, EvexMap0F) && GridShows(EvexGrid0F38, EvexMap0F38) &&
                  GridShows(EvexGrid0F3A, EvexMap0F3A) && GridShows(EvexGrid5, EvexMap5) &&
                  GridShows(EvexGrid6, EvexMap6),
              "the EVEX grids show what the EVEX lines hold");
static_assert(GridShows(XopGrid8, XopMap8) && GridShows(XopGrid9, XopMap9) && GridShows(XopGridA, XopMapA),
              "the XOP grids show what the XOP lines hold");

}  // namespace opwalk::internal::exact

#endif  // OPWALK_WALKER_EXACT_VECTOR_TABLES_H
