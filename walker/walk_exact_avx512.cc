// The exact tables on the AVX-512 VBMI path: the length at every offset, 64
// offsets at a time, from byte-table lookups (vpermi2b) of the exact tables'
// vector form (walk_exact.h); the offsets whose shape the tables leave out
// are read by ExactLengthOf, the walk's only where it lands on them.
//
// For each block of 64 offsets, each taken as an opcode with no prefix: the
// opcode's entry (of the one-byte map, or of 0F after an escape), its form by
// ModR/M mod (and reg, for the groups whose forms differ by reg), the bytes
// its ModR/M byte brings, and the immediate's bytes in each operand width.
// Then at each offset: the length there with no prefix; after a REX prefix
// (64-bit code) or a 66 before a one-byte opcode, one more than the next
// offset's in the operand width the prefix sets. Any other prefix, and a
// prefix before a prefix, asks.
//
// The chunks, the walk through their lengths and the offsets that ask are
// walk_vector.h's.
//
// Built with the AVX-512 F, BW and VBMI, BMI1 and POPCNT instruction sets;
// called only where the processor has them. Everything here but the entry
// points has internal linkage.
#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "avx512_lookup.h"
#include "walk_exact.h"
#include "walk_paths.h"
#include "walk_vector.h"

namespace opwalk::internal {
namespace {

using namespace avx512;
using namespace exactvector;

// A block's measuring reads the next block and the 3 bytes after it.
constexpr std::size_t ReadPast = BlockBytes + 3;

struct Tables {
  ByteTable classOf[2], group;
  __m512i entries[2][6];  // WideClasses' entries of each class
  __m512i address;        // the ModR/M part by mod * 8 + r/m
};

template <int Bits>
Tables LoadTables() {
  const exactvector::Tables& t = ExactVectorTables<Bits>();
  const WideClasses& c = ExactVectorWideClasses<Bits>();
  const Classes& narrow = ExactVectorClasses<Bits>();
  Tables loaded;
  for (int kind = 0; kind < 2; ++kind) {
    loaded.classOf[kind] = LoadTable(c.classOf[kind]);
    for (int i = 0; i < 6; ++i) loaded.entries[kind][i] = _mm512_loadu_si512(c.entries[kind][i]);
  }
  loaded.group = LoadTable(t.group);
  alignas(64) std::uint8_t address[64] = {};
  for (int i = 0; i < 32; ++i) address[i] = narrow.address[i];
  loaded.address = _mm512_load_si512(address);
  return loaded;
}

// What one opcode's form gives: the length when the operand width is 2 (with
// the opcode's bytes and its ModR/M part), what widths 4 and 8 add, and all
// ones where the shape asks or the opcode is invalid.
struct Shape {
  __m512i base, full, wide, ask, invalid;
};

inline Shape ShapeOf(__m512i opcode, __m512i form, __m512i modrmPart) {
  Shape shape;
  shape.base = _mm512_add_epi8(_mm512_and_si512(form, Bytes(FormFixed)), modrmPart);
  shape.full = _mm512_maskz_mov_epi8(_mm512_test_epi8_mask(form, Bytes(FormFull)), Bytes(2));
  shape.wide = _mm512_maskz_mov_epi8(_mm512_test_epi8_mask(form, Bytes(FormWide)), Bytes(4));
  shape.ask = _mm512_movm_epi8(_mm512_test_epi8_mask(opcode, Bytes(OpAsk)) |
                               _mm512_test_epi8_mask(form, Bytes(FormAskIt)));
  shape.invalid = _mm512_movm_epi8(_mm512_test_epi8_mask(opcode, Bytes(OpInvalid)) |
                                   _mm512_test_epi8_mask(form, Bytes(FormInvalid)));
  return shape;
}

// A block's offsets, each taken as an opcode after the prefixes: its shape
// with no mandatory prefix, and under 66 (another only after 0F); all ones
// at the escape 0F; and the masks of the prefixes among the block's bytes.
struct Measured {
  Shape plain, under66;
  __m512i escape, bytes;
  std::uint64_t prefix, rex, operand, address, lock, repeat;
};

inline Measured Measure(const std::uint8_t* at, const Tables& t) {
  const __m512i b0 = _mm512_loadu_si512(at);
  const __m512i b1 = _mm512_loadu_si512(at + 1);
  const __m512i b2 = _mm512_loadu_si512(at + 2);
  const __m512i b3 = _mm512_loadu_si512(at + 3);

  const __mmask64 escaped = _mm512_cmpeq_epi8_mask(b0, Bytes(0x0F));
  const __m512i modrm = _mm512_mask_blend_epi8(escaped, b1, b2);
  const __m512i sib = _mm512_mask_blend_epi8(escaped, b2, b3);
  const __mmask64 mod3 = _mm512_cmpge_epu8_mask(modrm, Bytes(0xC0));
  const __m512i modRm = _mm512_or_si512(_mm512_and_si512(_mm512_srli_epi16(modrm, 3), Bytes(0x18)),
                                        _mm512_and_si512(modrm, Bytes(7)));
  const __m512i address = _mm512_maskz_permutexvar_epi8(~__mmask64{0}, modRm, t.address);
  const __mmask64 sibBase5 = _mm512_test_epi8_mask(address, Bytes(AddressSib)) &
                             _mm512_cmpeq_epi8_mask(_mm512_and_si512(sib, Bytes(7)), Bytes(5));
  __m512i modrmBytes = _mm512_and_si512(address, Bytes(0x7F));
  modrmBytes = _mm512_mask_add_epi8(modrmBytes, sibBase5, modrmBytes, Bytes(4));
  // The group's index but for its slot: (mod 11 ? 8 : 0) + reg.
  __m512i reg = _mm512_and_si512(_mm512_srli_epi16(modrm, 3), Bytes(7));
  reg = _mm512_mask_add_epi8(reg, mod3, reg, Bytes(8));
  // The opcode's bytes: 1, or 2 after 0F.
  const __m512i opcodeBytes = _mm512_mask_add_epi8(Bytes(1), escaped, Bytes(1), Bytes(1));

  auto shape = [&](const __m512i opcode, const __m512i memory, const __m512i register_) {
    const __mmask64 slotted = _mm512_test_epi8_mask(opcode, Bytes(OpSlot));
    const __m512i index = _mm512_or_si512(_mm512_and_si512(_mm512_slli_epi16(opcode, 4), Bytes(0xF0)), reg);
    __m512i form = _mm512_mask_blend_epi8(mod3, memory, register_);
    form = _mm512_mask_blend_epi8(slotted, form, Look(t.group, index));
    const __mmask64 hasModRM = _mm512_test_epi8_mask(opcode, Bytes(OpModRM));
    return ShapeOf(opcode, form, _mm512_mask_add_epi8(opcodeBytes, hasModRM, opcodeBytes, modrmBytes));
  };
  const __m512i class0 = Look(t.classOf[0], b0), class1 = Look(t.classOf[1], b1);
  auto entry = [&](int kind, int i) {
    return _mm512_maskz_permutexvar_epi8(~__mmask64{0}, kind == 0 ? class0 : class1, t.entries[kind][i]);
  };
  const __m512i opcode = _mm512_mask_blend_epi8(escaped, entry(0, 0), entry(1, 0));
  const __m512i memory = _mm512_mask_blend_epi8(escaped, entry(0, 1), entry(1, 1));
  const __m512i register_ = _mm512_mask_blend_epi8(escaped, entry(0, 2), entry(1, 2));
  Measured m;
  m.plain = shape(opcode, memory, register_);
  m.under66 = shape(_mm512_mask_blend_epi8(escaped, opcode, entry(1, 3)),
                    _mm512_mask_blend_epi8(escaped, memory, entry(1, 4)),
                    _mm512_mask_blend_epi8(escaped, register_, entry(1, 5)));
  m.escape = _mm512_movm_epi8(escaped);
  m.bytes = b0;
  const __m512i prefix = entry(0, 3);
  m.prefix = _mm512_test_epi8_mask(prefix, Bytes(0x7F));
  m.rex = _mm512_test_epi8_mask(prefix, Bytes(quick::PrefixRex));
  m.operand = _mm512_test_epi8_mask(prefix, Bytes(quick::PrefixOperand));
  m.address = _mm512_test_epi8_mask(prefix, Bytes(quick::PrefixAddress));
  m.lock = _mm512_test_epi8_mask(prefix, Bytes(quick::PrefixLock));
  m.repeat = _mm512_test_epi8_mask(prefix, Bytes(quick::PrefixF2 | quick::PrefixF3));
  return m;
}

// Runs of up to this many prefixes are measured here; a longer one asks.
constexpr int RunPrefixes = 4;

// The masks of offsets i whose bit i + shift is set, reading on into `next`.
inline std::uint64_t Ahead(std::uint64_t mask, std::uint64_t next, int shift) {
  return shift == 0 ? mask : (mask >> shift) | (next << (64 - shift));
}

// The length at each of the block's offsets (where invalid, 1 for the walk's
// step and 0 for the lengths), and the offsets that ask, from its measure and
// the next block's: the run of prefixes from each offset, and the shape of
// the opcode after it in the operand width and mandatory prefix they set.
struct Lengths {
  __m512i length;
  std::uint64_t ask;
};

template <int Bits, bool Walking>
inline Lengths LengthsOf(const Measured& m, const Measured& next) {
  // run[k]: offsets from which at least k + 1 prefixes follow.
  std::uint64_t run[RunPrefixes + 1];
  run[0] = m.prefix;
  for (int k = 1; k <= RunPrefixes; ++k) run[k] = run[k - 1] & Ahead(m.prefix, next.prefix, k);
  std::uint64_t operand = 0, address = 0, lock = 0, repeat = 0;
  for (int k = 0; k < RunPrefixes; ++k) {
    operand |= Ahead(m.operand, next.operand, k) & run[k];
    address |= Ahead(m.address, next.address, k) & run[k];
    lock |= Ahead(m.lock, next.lock, k) & run[k];
    repeat |= Ahead(m.repeat, next.repeat, k) & run[k];
  }
  const __m512i offsets = _mm512_load_si512(BlockOffsets.bytes);
  __m512i count = _mm512_setzero_si512();  // the run's length
  for (int k = 0; k < RunPrefixes; ++k) count = _mm512_mask_add_epi8(count, run[k], count, Bytes(1));
  const __m512i opcode = _mm512_add_epi8(offsets, count);  // 0-67, in this block and the next
  auto at = [&](__m512i here, __m512i after) { return _mm512_permutex2var_epi8(here, opcode, after); };
  auto pick = [&](__m512i plain, __m512i under66, __m512i plainNext, __m512i under66Next) {
    return _mm512_mask_blend_epi8(operand, at(plain, plainNext), at(under66, under66Next));
  };
  const __m512i base = pick(m.plain.base, m.under66.base, next.plain.base, next.under66.base);
  const __m512i full = pick(m.plain.full, m.under66.full, next.plain.full, next.under66.full);
  const __m512i wide = pick(m.plain.wide, m.under66.wide, next.plain.wide, next.under66.wide);
  const __mmask64 shapeAsks =
      _mm512_movepi8_mask(pick(m.plain.ask, m.under66.ask, next.plain.ask, next.under66.ask));
  const __mmask64 invalid =
      _mm512_movepi8_mask(pick(m.plain.invalid, m.under66.invalid, next.plain.invalid, next.under66.invalid));
  const __mmask64 escaped = _mm512_movepi8_mask(at(m.escape, next.escape));

  // REX counts where it is the run's last prefix; its W sets the operand width 8.
  std::uint64_t wide8 = 0;
  if constexpr (Bits == 64) {
    const __m512i last = _mm512_permutex2var_epi8(m.bytes, _mm512_sub_epi8(opcode, Bytes(1)), next.bytes);
    wide8 = run[0] & _mm512_cmpeq_epi8_mask(_mm512_and_si512(last, Bytes(0xF8)), Bytes(0x48));
  }
  // The operand width is 4 or 8: the mode's, toggled by 66, or REX.W's.
  const std::uint64_t full4 = (Bits == 16 ? operand : ~operand) | wide8;

  __m512i length = _mm512_add_epi8(base, count);
  length = _mm512_mask_add_epi8(length, full4, length, full);
  length = _mm512_mask_add_epi8(length, wide8, length, wide);
  Lengths out;
  out.ask = shapeAsks | run[RunPrefixes] | address | lock | (repeat & escaped);
  out.length = _mm512_mask_mov_epi8(length, invalid & ~out.ask, Walking ? Bytes(1) : _mm512_setzero_si512());
  out.length = _mm512_maskz_mov_epi8(~out.ask, out.length);
  return out;
}

// Measures `blocks` blocks at `measured` into `lengths` (0 where asked), and
// the offsets that ask into `asks`, a word per block.
template <int Bits, bool Walking>
void MeasureChunk(const std::uint8_t* measured, std::size_t blocks, const Tables& t, std::uint8_t* lengths,
                  std::uint64_t* asks) {
  Measured m = Measure(measured, t);
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::uint8_t* const at = measured + b * BlockBytes;
    const Measured next = Measure(at + BlockBytes, t);
    const Lengths out = LengthsOf<Bits, Walking>(m, next);
    _mm512_storeu_si512(lengths + b * BlockBytes, out.length);
    asks[b] = out.ask;
    m = next;
  }
}

// Each offset's exit from its block: the distance to where the chain of
// steps from it first reaches the block's end or passes it, or to the first
// offset on the chain that asks (a step of 0). Squaring "where the next
// step lands" with vpermt2b, whose second table holds where each place past
// the block lands (itself), six times follows 64 steps, so every chain has
// left the block or stopped at an offset that asks.
inline __m512i Exits(__m512i steps) {
  const __m512i offsets = _mm512_load_si512(BlockOffsets.bytes);
  const __m512i past = _mm512_add_epi8(offsets, Bytes(BlockBytes));
  __m512i lands = _mm512_add_epi8(offsets, steps);  // 0-78
  for (int i = 0; i < 6; ++i) lands = _mm512_permutex2var_epi8(lands, lands, past);
  return _mm512_sub_epi8(lands, offsets);
}

constexpr std::size_t ChaseLag = 2;

// The walk's steps of `blocks` blocks at `measured` into `lengths`, their
// exits into `jumps`, and the chase through each block once its exits are in.
template <int Bits>
void MeasureAndChase(const std::uint8_t* measured, std::size_t blocks, const Tables& t, std::uint8_t* lengths,
                     std::uint8_t* jumps, ExactChase<Bits>& chaseOut) {
  // A copy of its own, so that `at` stays in a register across the stores.
  ExactChase<Bits> chase = chaseOut;
  Measured m = Measure(measured, t);
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::uint8_t* const at = measured + b * BlockBytes;
    const Measured next = Measure(at + BlockBytes, t);
    const Lengths out = LengthsOf<Bits, true>(m, next);
    _mm512_storeu_si512(lengths + b * BlockBytes, out.length);
    _mm512_storeu_si512(jumps + b * BlockBytes, Exits(out.length));
    if (b >= ChaseLag) chase.StepBefore((b + 1 - ChaseLag) * BlockBytes);
    m = next;
  }
  chase.StepBefore(blocks * BlockBytes);
  chaseOut = chase;
}

struct Avx512Vbmi {
  static constexpr std::size_t BlockBytes = internal::BlockBytes;
  static constexpr std::size_t ReadPast = internal::ReadPast;
  using Tables = internal::Tables;
  template <int Bits>
  static Tables LoadTables() {
    return internal::LoadTables<Bits>();
  }
  template <int Bits, bool Walking>
  static void MeasureChunk(const std::uint8_t* measured, std::size_t blocks, const Tables& t,
                           std::uint8_t* lengths, std::uint64_t* asks) {
    internal::MeasureChunk<Bits, Walking>(measured, blocks, t, lengths, asks);
  }
  template <int Bits>
  static void MeasureAndChase(const std::uint8_t* measured, std::size_t blocks, const Tables& t,
                              std::uint8_t* lengths, std::uint8_t* jumps, ExactChase<Bits>& chase) {
    internal::MeasureAndChase<Bits>(measured, blocks, t, lengths, jumps, chase);
  }
};

}  // namespace

const std::uint8_t* WalkExactAvx512Vbmi(const std::uint8_t* cursor, const std::uint8_t* limit, int bits) {
  return ExactVectorPath<Avx512Vbmi>::Walk(cursor, limit, bits);
}

void ExactLengthsAvx512Vbmi(const std::uint8_t* code, std::size_t count, int bits, std::uint8_t* lengths) {
  ExactVectorPath<Avx512Vbmi>::Lengths(code, count, bits, lengths);
}

}  // namespace opwalk::internal
