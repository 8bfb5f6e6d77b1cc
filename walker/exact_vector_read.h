// The one reading of a VEX, EVEX or XOP instruction in the exact tables: the
// prefix's fields and what they alone make invalid, the opcode in its map,
// the form that W, mod, reg and the vector length pick, the ModR/M byte, SIB,
// displacement and immediate, and the checks made once the instruction is
// complete, from the tables of exact_vector_tables.h.
//
// Three readers share it, each through its own instance of ReadVector:
//   - DecodeExact (exact_decode.cc), bounded: it reads no byte past the bytes
//     available and tells Invalid from NeedsMoreBytes as exact_decode.h says,
//     judging some encodings invalid before the bytes that would follow; and
//     it fills an ExactInstruction's parts.
//   - The quick reading of walk_exact.h, unbounded and with no parts: with 15
//     bytes to be read, an encoding judged early is invalid either way, so it
//     leaves those early checks out and gives the length alone.
//   - PartsAtEveryOffset (every_offset_parts.cc), unbounded, filling the
//     record of an offset directly.
// The order of the checks is the bounded reading's; the unbounded one skips
// those that only tell the two statuses apart, and sums the SIB byte,
// displacement, field and immediate from a table of the ModR/M byte where the
// bounded one reads them byte by byte. DecodeExact takes the unbounded
// reading too where 15 bytes are available (the two agree there).
//
// Internal to the walker. Each path's file builds the reading for its own
// instruction set, so the functions here have internal linkage (an unnamed
// namespace): with the external linkage of a plain inline function, the
// linker would keep one file's copy, built for AVX-512 say, for every file.
#ifndef OPWALK_WALKER_EXACT_VECTOR_READ_H
#define OPWALK_WALKER_EXACT_VECTOR_READ_H

#include <array>
#include <cstdint>
#include <type_traits>

#include "exact_decode.h"
#include "exact_vector_tables.h"
#include "opwalk/walker.h"

namespace opwalk::internal {

// What ReadVector gives besides a length (1 to 15): the instruction is
// invalid; it runs past the bytes available (bounded only); or it is not the
// reading's to read: a legacy instruction that C4, C5, 62 or 8F begins (LES,
// LDS, BOUND, POP), or, unbounded, a prefix after more than
// VectorLeadLimit others, whose bytes may lie past the 15th.
inline constexpr unsigned VectorInvalid = 0, VectorNeedsMoreBytes = 0xFE, VectorElsewhere = 0xFF;

// The furthest C4, C5, 62 or 8F the unbounded reading takes: EVEX's opcode,
// ModR/M and SIB bytes after it then lie within 15 bytes.
inline constexpr unsigned VectorLeadLimit = 8;

// The parts a reading with no parts fills.
struct NoParts {};

namespace exact {

// The bytes a displacement and SIB byte add after a ModR/M byte, by address
// width (2, or 4 and 8) and ModR/M byte; bit 7: a SIB byte follows, whose base
// of 5 adds four more with mod 00.
struct AddressBytes {
  std::array<std::uint8_t, 256> form16{}, form32{};
};
inline constexpr std::uint8_t SibFollows = 0x80;

constexpr AddressBytes DeriveAddressBytes() {
  AddressBytes bytes;
  for (unsigned modrm = 0; modrm < 256; ++modrm) {
    const unsigned mod = modrm >> 6, rm = modrm & 7;
    if (mod == 3) continue;
    bytes.form16[modrm] = static_cast<std::uint8_t>(mod == 1 ? 1 : mod == 2 ? 2 : rm == 6 ? 2 : 0);
    const unsigned sib = rm == 4 ? 1 : 0;
    const unsigned displacement = mod == 1 ? 1 : mod == 2 ? 4 : rm == 5 ? 4 : 0;
    bytes.form32[modrm] = static_cast<std::uint8_t>(sib + displacement + (sib && mod == 0 ? SibFollows : 0));
  }
  return bytes;
}
inline constexpr AddressBytes Address = DeriveAddressBytes();

// Whether an opcode of a VEX, EVEX or XOP map has a ModR/M byte under an
// implied prefix: [space * VectorMapSlots + map slot][pp], a bit per opcode.
// The same as asking every form of its set, once per opcode.
struct VectorModRM {
  std::array<std::array<std::array<std::uint64_t, 4>, 4>, VectorSpaces * VectorMapSlots> bits{};
};

constexpr VectorModRM DeriveVectorModRM() {
  VectorModRM derived;
  for (int space = 0; space < VectorSpaces; ++space) {
    for (int slot = 0; slot < VectorMapSlots; ++slot) {
      const VectorMapView& view = VectorMaps[space][slot];
      if (!view.present) continue;
      for (int pp = 0; pp < 4; ++pp) {
        for (int opcode = 0; opcode < 256; ++opcode) {
          const std::uint16_t set = (*view.index)[pp][opcode];
          if (set == 0) continue;
          bool withModRM = false;
          for (const VectorForm& form : view.sets[set - 1].forms)
            withModRM |= form.regs != 0 && !(form.flags & NoModRM);
          if (withModRM)
            derived.bits[space * VectorMapSlots + slot][pp][opcode >> 6] |= std::uint64_t{1} << (opcode & 63);
        }
      }
    }
  }
  return derived;
}
inline constexpr VectorModRM VectorModRMs = DeriveVectorModRM();

}  // namespace exact

namespace {

// Marks the field of `parts` as a relative branch.
inline void MarkRelative(ExactInstruction& parts) { parts.relative = true; }
inline void MarkRelative(OffsetParts& parts) {
  parts.flags = static_cast<std::uint8_t>(parts.flags | OffsetRelative);
}

// The VEX, EVEX or XOP instruction whose C4, C5, 62 or 8F is at `lead`, in
// code of `Bits` bits. `refused`: a REX, 66, F2, F3 or LOCK prefix came
// before it (VEX, EVEX and XOP carry REX and the implied prefix themselves);
// `address16`: its addressing is 16-bit. Returns its length from `code`, or
// VectorInvalid, VectorNeedsMoreBytes or VectorElsewhere.
//
// `Bounded`: `end` bytes (at most 15) can be read from `code`, and the
// encodings judged before their later bytes are read are judged there, as
// DecodeExact judges them. Unbounded: 15 bytes can be read, and `end` means
// nothing.
//
// `Parts` is NoParts, or an ExactInstruction or OffsetParts whose widths the
// caller has set: the reading fills in what the prefix and the form decide
// (the encoding, map and opcode, the ModR/M, SIB, field and immediate, REX.W's
// operand width, and the length), each member only on the way to a length.
template <int Bits, bool Bounded, class Parts>
inline unsigned ReadVector(const std::uint8_t* code, unsigned lead, unsigned end, bool refused,
                           bool address16, Parts& parts) {
  using namespace exact;
  static_assert(Bits == 16 || Bits == 32 || Bits == 64);
  constexpr bool Long64 = Bits == 64;
  constexpr bool Fill = !std::is_same_v<Parts, NoParts>;
  constexpr bool Exact = std::is_same_v<Parts, ExactInstruction>;
  // Whether `count` more bytes can be read from `at`; if not, why: past the
  // 15th byte, invalid whatever is available; else more are needed.
  auto has = [end](unsigned at, unsigned count) { return !Bounded || at + count <= end; };
  auto past = [](unsigned at, unsigned count) {
    return at + count > 15 ? VectorInvalid : VectorNeedsMoreBytes;
  };

  // In 16- and 32-bit code C4, C5 and 62 begin VEX and EVEX only before a
  // byte whose top two bits are 11 (a register operand of LES, LDS and BOUND,
  // which they do not have); 8F begins XOP, in every mode, only before a byte
  // whose low five bits name map 8 or above.
  if (!has(lead + 1, 1)) return past(lead + 1, 1);
  const std::uint8_t first = code[lead], p0 = code[lead + 1];
  if (first == 0x8F ? (p0 & 0x1F) < 8 : (!Long64 && p0 < 0xC0)) return VectorElsewhere;
  // A REX, 66, F2, F3 or LOCK prefix before them is invalid, as soon as the
  // byte after C4, C5, 62 or 8F is read.
  if (refused) return VectorInvalid;
  if constexpr (!Bounded) {
    if (lead > VectorLeadLimit) return VectorElsewhere;
  }
  const bool vex2 = first == 0xC5, evex = first == 0x62;
  const int space = evex ? Evex : first == 0x8F ? Xop : Vex;
  const unsigned payload = vex2 ? 1 : evex ? 3 : 2;
  if (!has(lead + 2, payload - 1)) return past(lead + 2, payload - 1);
  unsigned at = lead + 1 + payload;  // the opcode
  const std::uint8_t p1 = vex2 ? 0 : code[lead + 2], p2 = evex ? code[lead + 3] : 0;
  if constexpr (Fill) {
    parts.encoding = vex2            ? EncodingPrefix::Vex2
                     : evex          ? EncodingPrefix::Evex
                     : first == 0x8F ? EncodingPrefix::Xop
                                     : EncodingPrefix::Vex3;
  }
  if constexpr (Exact) {
    parts.encodingOffset = static_cast<std::uint8_t>(lead);
    parts.encodingSize = static_cast<std::uint8_t>(1 + payload);
  }

  // The prefix's fields, and what they alone make invalid.
  unsigned map = 1, w = 0, vvvv = 0, length = 0, pp = 0;
  const bool rexR = !(p0 & 0x80);
  bool rexX = false, rexB = false, rexR2 = false, vPrime = true, zeroing = false, broadcast = false;
  unsigned mask = 0;
  if (vex2) {
    vvvv = (~p0 >> 3) & 15;
    length = (p0 >> 2) & 1;
    pp = p0 & 3;
  } else {
    rexX = !(p0 & 0x40);
    rexB = !(p0 & 0x20);
    map = evex ? p0 & 7 : p0 & 0x1F;
    w = p1 >> 7;
    vvvv = (~p1 >> 3) & 15;
    pp = p1 & 3;
    length = (p1 >> 2) & 1;
  }
  if (evex) {
    // P0 bit 3 is 0 and P1 bit 2 is 1. L'L 11 is no vector length, only the
    // rounding control of a register form with EVEX.b; zeroing needs a mask.
    if ((p0 & 0x08) || !(p1 & 0x04)) return VectorInvalid;
    rexR2 = !(p0 & 0x10);
    zeroing = p2 >> 7;
    length = (p2 >> 5) & 3;
    broadcast = (p2 >> 4) & 1;
    vPrime = (p2 >> 3) & 1;
    mask = p2 & 7;
    if ((length == 3 && !broadcast) || (zeroing && mask == 0) || (!Long64 && !vPrime)) return VectorInvalid;
  }
  if constexpr (Fill) {
    if (Long64 && w) parts.operandWidth = 8;
    parts.map = static_cast<OpcodeMap>(map);
  }
  const int slot = MapSlot(space, map);
  if constexpr (Bounded) {
    if (space == Vex && !vex2 && map == 0 && pp == 0) {
      // VEX map 0 has no instruction; with no implied prefix it is judged
      // only at the opcode byte (the map of Knights Corner's mask
      // instructions).
      return has(at, 1) ? VectorInvalid : past(at, 1);
    }
  }
  if (slot < 0 || !VectorMaps[space][slot].present) return VectorInvalid;
  const VectorMapView& tables = VectorMaps[space][slot];
  if constexpr (Bounded) {
    if (!(*tables.prefixes)[pp]) return VectorInvalid;  // no instruction under this pp
  }

  // The opcode: no instruction under this implied prefix is invalid before
  // the ModR/M byte is read.
  if (!has(at, 1)) return past(at, 1);
  if constexpr (Exact) parts.opcodeOffset = static_cast<std::uint8_t>(at);
  const std::uint8_t opcode = code[at++];
  if constexpr (Fill) parts.opcode = opcode;
  const std::uint16_t setIndex = (*tables.index)[pp][opcode];
  if (setIndex == 0) return VectorInvalid;
  const FormSet& set = tables.sets[setIndex - 1];
  const bool withModRM =
      (VectorModRMs.bits[space * VectorMapSlots + slot][pp][opcode >> 6] >> (opcode & 63)) & 1;
  if constexpr (Bounded) {
    // No form under this vector length (VEX and XOP forms sit at their L;
    // EVEX forms say which L'L they allow) is invalid before the ModR/M byte
    // is read too. A group (reg picks the instruction) is judged after it,
    // and so is a length EVEX.b may turn into rounding.
    const bool lengthIgnored = evex && broadcast;
    bool fits = false;
    for (unsigned w0 = 0; w0 < 2 && !fits; ++w0) {
      for (unsigned mod11 = 0; mod11 < 2; ++mod11) {
        for (unsigned slot2 = 0; slot2 < 2; ++slot2) {
          const VectorForm& form = set.forms[FormSet::Index(w0, mod11 != 0, slot2)];
          if (form.regs == 0) continue;
          const bool lengthFits = evex ? lengthIgnored || (form.lengths >> length) & 1 : slot2 == length;
          if ((form.flags & ByReg) || (lengthFits && (Long64 || !(form.flags & Only64)))) fits = true;
        }
      }
    }
    if (!fits) return VectorInvalid;
  }

  // The ModR/M byte: W, mod and reg pick the form.
  unsigned modrm = 0xC0;
  if (withModRM) {
    if (!has(at, 1)) return past(at, 1);
    if constexpr (Fill) parts.modrmOffset = static_cast<std::uint8_t>(at);
    modrm = code[at++];
  }
  const unsigned mod = modrm >> 6, reg = (modrm >> 3) & 7, rm = modrm & 7;
  // In 16- and 32-bit code, where there are no 64-bit registers, W1 reads as
  // W0 for the forms that say so, but with no EVEX.b.
  unsigned formW = w;
  if (!Long64 && w && (set.forms[FormSet::Index(0, mod == 3, evex ? 0 : length)].flags & W1As0)) {
    if (broadcast) return VectorInvalid;
    formW = 0;
  }
  const VectorForm* chosen = &set.forms[FormSet::Index(formW, mod == 3, evex ? 0 : length)];
  if (evex && !((chosen->regs >> reg) & 1)) chosen = &set.forms[FormSet::Index(formW, mod == 3, 1)];
  const VectorForm& form = *chosen;
  const VectorFlags flags = form.flags;
  if (!((form.regs >> reg) & 1) || (!Long64 && (flags & Only64))) return VectorInvalid;
  const bool registerRounding = broadcast && mod == 3 && (flags & (Rounding | Suppress));
  if (!registerRounding && !((form.lengths >> length) & 1)) return VectorInvalid;
  if ((flags & RmZero) && rm != 0) return VectorInvalid;
  // EVEX.b: a broadcast with a memory operand, rounding or no exceptions with
  // mod 11.
  if (broadcast && !(mod == 3 ? (flags & (Rounding | Suppress)) : (flags & Broadcast))) return VectorInvalid;
  if ((flags & SibOnly) && (rm != 4 || address16)) return VectorInvalid;

  // SIB and displacement, a relative branch (a field of its own) or an
  // immediate. Bounded, each is read as the bytes allow; unbounded, their
  // sizes are summed from a table of the ModR/M byte, with the fewest
  // branches on bytes that differ from one instruction to the next.
  constexpr unsigned Field = Bits == 16 ? 2 : 4;
  unsigned index = 0;  // the SIB index of a vector index (VSIB): X and V' extend it
  if constexpr (Bounded) {
    if (withModRM && mod != 3) {
      unsigned displacement;
      if (address16) {
        displacement = mod == 1 ? 1 : mod == 2 ? 2 : (rm == 6 ? 2 : 0);
      } else {
        unsigned base = rm;
        if (rm == 4) {
          if (!has(at, 1)) return past(at, 1);
          if constexpr (Fill) parts.sibOffset = static_cast<std::uint8_t>(at);
          const std::uint8_t sib = code[at++];
          base = sib & 7;
          index = (sib >> 3) & 7;
          if (Long64) index |= (rexX ? 8 : 0) | (evex && !vPrime ? 16 : 0);
        }
        displacement = mod == 1 ? 1 : mod == 2 ? 4 : (base == 5 ? 4 : 0);
      }
      if (displacement != 0) {
        if (!has(at, displacement)) return past(at, displacement);
        if constexpr (Fill) {
          parts.fieldOffset = static_cast<std::uint8_t>(at);
          parts.fieldSize = static_cast<std::uint8_t>(displacement);
        }
        at += displacement;
      }
    }
    if (flags & TakesRel32) {
      if (!has(at, Field)) return past(at, Field);
      if constexpr (Fill) {
        parts.fieldOffset = static_cast<std::uint8_t>(at);
        parts.fieldSize = static_cast<std::uint8_t>(Field);
        MarkRelative(parts);
      }
      at += Field;
    } else if (flags & (TakesImm32 | TakesImm8)) {
      const unsigned immediate = (flags & TakesImm32) ? 4 : 1;
      if (!has(at, immediate)) return past(at, immediate);
      if constexpr (Fill) {
        parts.immediateOffset = static_cast<std::uint8_t>(at);
        parts.immediateSize = static_cast<std::uint8_t>(immediate);
      }
      at += immediate;
    }
  } else {
    if (withModRM && mod != 3) {
      const unsigned start = at, bytes = address16 ? Address.form16[modrm] : Address.form32[modrm];
      const bool sib = !address16 && rm == 4;
      unsigned added = bytes & 0x7F;
      if ((bytes & SibFollows) && (code[start] & 7) == 5) added += 4;
      if (sib) {
        index = (code[start] >> 3) & 7;
        if (Long64) index |= (rexX ? 8 : 0) | (evex && !vPrime ? 16 : 0);
      }
      if constexpr (Fill) {
        const unsigned displacement = added - (sib ? 1 : 0);
        parts.sibOffset = static_cast<std::uint8_t>(sib ? start : 0);
        parts.fieldOffset = static_cast<std::uint8_t>(displacement ? start + (sib ? 1 : 0) : 0);
        parts.fieldSize = static_cast<std::uint8_t>(displacement);
      }
      at += added;
    }
    const unsigned relative = (flags & TakesRel32) ? Field : 0;
    const unsigned immediate = relative ? 0 : (flags & TakesImm32) ? 4 : (flags & TakesImm8) ? 1 : 0;
    if constexpr (Fill) {
      if (relative) {
        parts.fieldOffset = static_cast<std::uint8_t>(at);
        parts.fieldSize = static_cast<std::uint8_t>(Field);
        MarkRelative(parts);
      }
      parts.immediateOffset = static_cast<std::uint8_t>(immediate ? at : 0);
      parts.immediateSize = static_cast<std::uint8_t>(immediate);
    }
    at += relative + immediate;
    if (at > 15) return VectorInvalid;
  }

  // Judged once the instruction is complete: the fields the form does not
  // use, and registers that do not exist or must differ. In 16- and 32-bit
  // code the high bits of register numbers are ignored. (With a vector index,
  // EVEX's V' extends the index.)
  if ((flags & NoVvvv) && (vvvv != 0 || (!vPrime && !(flags & SibOnly)))) return VectorInvalid;
  if (Long64 && (flags & MaskReg) && (rexR || rexR2)) return VectorInvalid;
  if (Long64 && (flags & MaskVvvv) && (vvvv > 7 || !vPrime)) return VectorInvalid;
  if (Long64 && evex && (flags & GprReg) && rexR2) return VectorInvalid;
  if (flags & (Distinct | Tiles | Apart)) {
    constexpr unsigned High = Long64 ? 8 : 0;
    const unsigned destination = reg | (rexR ? High : 0) | (rexR2 ? 2 * High : 0);
    const unsigned third = (vvvv & (Long64 ? 15 : 7)) | (vPrime ? 0 : 2 * High);
    if (flags & (Distinct | Tiles)) {
      const unsigned source = (flags & Tiles) ? (rm | (rexB ? High : 0)) : index;
      if (destination == source || (!evex && (destination == third || source == third))) return VectorInvalid;
      if ((flags & Tiles) && (destination > 7 || source > 7 || third > 7)) return VectorInvalid;
    }
    if (flags & Apart) {
      const unsigned other = rm | (rexB ? High : 0) | (rexX ? 2 * High : 0);
      if (destination == third || (mod == 3 && destination == other)) return VectorInvalid;
    }
  }
  if (evex) {
    if (zeroing && (flags & NoZeroing)) return VectorInvalid;
    if (mask != 0 && (flags & NoMask)) return VectorInvalid;
    if (mask == 0 && (flags & NeedsMask)) return VectorInvalid;
  }
  if constexpr (Fill) parts.length = static_cast<std::uint8_t>(at);
  return at;
}

}  // namespace

}  // namespace opwalk::internal

#endif  // OPWALK_WALKER_EXACT_VECTOR_READ_H
