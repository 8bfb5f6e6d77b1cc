// The exact tables on the AVX-512 VBMI path: the length at every offset, 64
// offsets at a time, from byte-table lookups (vpermi2b) of the exact tables'
// vector form (walk_exact.h); the offsets whose shape the tables leave out
// are read by ExactLengthOf, the walk's only where it lands on them.
//
// For each block of 64 offsets, each taken as an opcode with no prefix: the
// byte's class, as a one-byte opcode or as the byte after its 0F, counted as
// one set of at most 64 classes, so that one vpermb per entry gives the
// opcode's entry and its form by ModR/M mod, with no mandatory prefix and
// under 66, and its prefix bits; the groups whose forms differ by reg are
// looked up once for both, an opcode's group being the same under 66.
// Each form gives two bytes: the length in operand width 2, with its ModR/M
// bytes, and its flags (what widths 4 and 8 add, invalid, asks, after 0F).
// Then at each offset: the run of up to four prefixes from it, and the two
// bytes at the opcode after the run (vpermi2b, in this block or the next),
// under 66 where the run holds one; REX.W where REX ends the run. Any other
// shape asks: LOCK, 67, F2 or F3 before 0F, a fifth prefix.
//
// The walk: each block's exits, from each offset the distance along its
// chain of steps to the first boundary at or past the block's end (or to the
// first offset on it that asks), by squaring with vpermi2b where each step
// lands. The chase takes one exit per block, two blocks behind the
// measuring, so that its chain of loads overlaps it; the chunks, the last
// steps and the offsets that ask are walk_vector.h's (ExactVectorPath).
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

// WideClasses' two sets of classes, the one-byte opcodes' and those after 0F,
// counted as one (there are at most 64 together), so that each offset's
// entries come from one class: the one-byte class of its byte, or past them
// the class of the byte after its 0F. A one-byte class's entries under 66 are
// its own; a class after 0F is no prefix.
struct MergedClasses {
  std::uint8_t classOf[2][256]{};  // [one-byte, after 0F][byte]
  // [opcode, memory, register; the same under 66; prefix][class]
  std::uint8_t entries[7][64]{};
  bool ok = true;
};

constexpr MergedClasses MergeClasses(const WideClasses& wide) {
  MergedClasses merged;
  int oneByte = 0, after0F = 0;
  for (int byte = 0; byte < 256; ++byte) {
    oneByte = std::max(oneByte, wide.classOf[0][byte] + 1);
    after0F = std::max(after0F, wide.classOf[1][byte] + 1);
  }
  if (oneByte + after0F > 64) {
    merged.ok = false;
    return merged;
  }
  for (int byte = 0; byte < 256; ++byte) {
    merged.classOf[0][byte] = wide.classOf[0][byte];
    merged.classOf[1][byte] = static_cast<std::uint8_t>(oneByte + wide.classOf[1][byte]);
  }
  for (int i = 0; i < oneByte; ++i) {
    for (int entry = 0; entry < 3; ++entry) {
      merged.entries[entry][i] = wide.entries[0][entry][i];
      merged.entries[3 + entry][i] = wide.entries[0][entry][i];
    }
    merged.entries[6][i] = wide.entries[0][3][i];
  }
  for (int i = 0; i < after0F; ++i) {
    for (int entry = 0; entry < 6; ++entry) merged.entries[entry][oneByte + i] = wide.entries[1][entry][i];
  }
  return merged;
}

template <int Bits>
inline constexpr MergedClasses Merged = MergeClasses(ExactVectorWideClasses<Bits>());
static_assert(Merged<16>.ok && Merged<32>.ok && Merged<64>.ok, "at most 64 classes of byte in both maps");

// Whether every 0F opcode that takes its form from a group under 66 takes it
// from the same group with no mandatory prefix, so that one group lookup
// serves both.
constexpr bool SameGroupUnder66(const exactvector::Tables& t) {
  for (int byte = 0; byte < 256; ++byte) {
    const int plain = t.opcode[1][byte] & OpSlot, under66 = t.opcode[2][byte] & OpSlot;
    if (under66 != 0 && under66 != plain) return false;
  }
  return true;
}
static_assert(SameGroupUnder66(ExactVectorTables<16>()) && SameGroupUnder66(ExactVectorTables<32>()) &&
              SameGroupUnder66(ExactVectorTables<64>()));

struct Tables {
  ByteTable classOf[2], group;
  __m512i entries[7];  // MergedClasses' entries of each class
  __m512i address;     // the ModR/M part by mod * 8 + r/m
};

template <int Bits>
Tables LoadTables() {
  const exactvector::Tables& t = ExactVectorTables<Bits>();
  const MergedClasses& c = Merged<Bits>;
  const Classes& narrow = ExactVectorClasses<Bits>();
  Tables loaded;
  for (int kind = 0; kind < 2; ++kind) loaded.classOf[kind] = LoadTable(c.classOf[kind]);
  for (int i = 0; i < 7; ++i) loaded.entries[i] = _mm512_loadu_si512(c.entries[i]);
  loaded.group = LoadTable(t.group);
  alignas(64) std::uint8_t address[64] = {};
  for (int i = 0; i < 32; ++i) address[i] = narrow.address[i];
  loaded.address = _mm512_load_si512(address);
  return loaded;
}

// What one opcode's form gives, in two bytes: the length when the operand
// width is 2 (with the opcode's bytes and its ModR/M part), and its flags:
// FormFull (2 more bytes where the operand width is 4 or 8), FormWide (4 more
// where it is 8), FormInvalid, FormAskIt (the shape asks), and Escaped (the
// opcode follows 0F). The opcode entry's OpAsk and OpInvalid, one bit up, are
// FormAskIt and FormInvalid, so that one lookup of the flags at each offset's
// opcode gives all five.
constexpr std::uint8_t Escaped = 0x01;
static_assert((Escaped & (FormFull | FormWide | FormInvalid | FormAskIt)) == 0 && OpAsk << 1 == FormAskIt &&
              OpInvalid << 1 == FormInvalid);

struct Shape {
  __m512i base, flags;
};

inline Shape ShapeOf(__m512i opcode, __m512i form, __m512i modrmPart, __mmask64 escaped) {
  Shape shape;
  shape.base = _mm512_add_epi8(_mm512_and_si512(form, Bytes(FormFixed)), modrmPart);
  const __m512i fromOpcode =
      _mm512_and_si512(_mm512_add_epi8(opcode, opcode), Bytes(FormAskIt | FormInvalid));
  shape.flags = _mm512_or_si512(_mm512_and_si512(form, Bytes(FormFull | FormWide | FormInvalid | FormAskIt)),
                                fromOpcode);
  shape.flags = _mm512_mask_add_epi8(shape.flags, escaped, shape.flags, Bytes(Escaped));
  return shape;
}

// A block's offsets, each taken as an opcode after the prefixes: its shape
// with no mandatory prefix, and under 66 (another only after 0F); and the
// masks of the prefixes among the block's bytes (LOCK and 67, which both
// ask, in one).
struct Measured {
  Shape plain, under66;
  __m512i bytes;
  std::uint64_t prefix, rex, operand, asks, repeat;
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

  const __m512i class_ = _mm512_mask_blend_epi8(escaped, Look(t.classOf[0], b0), Look(t.classOf[1], b1));
  auto entry = [&](int i) { return _mm512_maskz_permutexvar_epi8(~__mmask64{0}, class_, t.entries[i]); };
  // The group's form, by the opcode's slot with no mandatory prefix: under 66
  // an opcode has that slot or none (SameGroupUnder66).
  const __m512i plainOpcode = entry(0);
  const __m512i group =
      Look(t.group, _mm512_or_si512(_mm512_and_si512(_mm512_slli_epi16(plainOpcode, 4), Bytes(0xF0)), reg));
  auto shape = [&](const __m512i opcode, const __m512i memory, const __m512i register_) {
    const __mmask64 slotted = _mm512_test_epi8_mask(opcode, Bytes(OpSlot));
    __m512i form = _mm512_mask_blend_epi8(mod3, memory, register_);
    form = _mm512_mask_blend_epi8(slotted, form, group);
    const __mmask64 hasModRM = _mm512_test_epi8_mask(opcode, Bytes(OpModRM));
    return ShapeOf(opcode, form, _mm512_mask_add_epi8(opcodeBytes, hasModRM, opcodeBytes, modrmBytes),
                   escaped);
  };
  Measured m;
  m.plain = shape(plainOpcode, entry(1), entry(2));
  m.under66 = shape(entry(3), entry(4), entry(5));
  m.bytes = b0;
  const __m512i prefix = entry(6);
  m.prefix = _mm512_test_epi8_mask(prefix, Bytes(0x7F));
  m.rex = _mm512_test_epi8_mask(prefix, Bytes(quick::PrefixRex));
  m.operand = _mm512_test_epi8_mask(prefix, Bytes(quick::PrefixOperand));
  m.asks = _mm512_test_epi8_mask(prefix, Bytes(quick::PrefixAddress | quick::PrefixLock));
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
  std::uint64_t operand = 0, asks = 0, repeat = 0;
  for (int k = 0; k < RunPrefixes; ++k) {
    operand |= Ahead(m.operand, next.operand, k) & run[k];
    asks |= Ahead(m.asks, next.asks, k) & run[k];
    repeat |= Ahead(m.repeat, next.repeat, k) & run[k];
  }
  const __m512i offsets = _mm512_load_si512(BlockOffsets.bytes);
  __m512i count = _mm512_setzero_si512();  // the run's length
  for (int k = 0; k < RunPrefixes; ++k) count = _mm512_mask_add_epi8(count, run[k], count, Bytes(1));
  const __m512i opcode = _mm512_add_epi8(offsets, count);  // 0-67, in this block and the next
  auto at = [&](__m512i here, __m512i after) { return _mm512_permutex2var_epi8(here, opcode, after); };
  const __m512i base = _mm512_mask_blend_epi8(operand, at(m.plain.base, next.plain.base),
                                              at(m.under66.base, next.under66.base));
  const __m512i flags = _mm512_mask_blend_epi8(operand, at(m.plain.flags, next.plain.flags),
                                               at(m.under66.flags, next.under66.flags));
  const __mmask64 full = _mm512_test_epi8_mask(flags, Bytes(FormFull));
  const __mmask64 wide = _mm512_test_epi8_mask(flags, Bytes(FormWide));
  const __mmask64 shapeAsks = _mm512_test_epi8_mask(flags, Bytes(FormAskIt));
  const __mmask64 invalid = _mm512_test_epi8_mask(flags, Bytes(FormInvalid));
  const __mmask64 escaped = _mm512_test_epi8_mask(flags, Bytes(Escaped));

  // REX counts where it is the run's last prefix; its W sets the operand width 8.
  std::uint64_t wide8 = 0;
  if constexpr (Bits == 64) {
    const __m512i last = _mm512_permutex2var_epi8(m.bytes, _mm512_sub_epi8(opcode, Bytes(1)), next.bytes);
    wide8 = run[0] & _mm512_cmpeq_epi8_mask(_mm512_and_si512(last, Bytes(0xF8)), Bytes(0x48));
  }
  // The operand width is 4 or 8: the mode's, toggled by 66, or REX.W's.
  const std::uint64_t full4 = (Bits == 16 ? operand : ~operand) | wide8;

  __m512i length = _mm512_add_epi8(base, count);
  length = _mm512_mask_add_epi8(length, full4 & full, length, Bytes(2));
  length = _mm512_mask_add_epi8(length, wide8 & wide, length, Bytes(4));
  Lengths out;
  out.ask = shapeAsks | run[RunPrefixes] | asks | (repeat & escaped);
  out.length = _mm512_mask_mov_epi8(length, invalid & ~out.ask, Walking ? Bytes(1) : _mm512_setzero_si512());
  out.length = _mm512_maskz_mov_epi8(~out.ask, out.length);
  return out;
}

// Measures `blocks` blocks at `measured` into `lengths` (0 where asked),
// handing each block's index and Lengths to `then`.
template <int Bits, bool Walking, class Then>
inline void MeasureBlocks(const std::uint8_t* measured, std::size_t blocks, const Tables& t,
                          std::uint8_t* lengths, Then&& then) {
  Measured m = Measure(measured, t);
  for (std::size_t b = 0; b < blocks; ++b) {
    const Measured next = Measure(measured + (b + 1) * BlockBytes, t);
    const Lengths out = LengthsOf<Bits, Walking>(m, next);
    _mm512_storeu_si512(lengths + b * BlockBytes, out.length);
    then(b, out);
    m = next;
  }
}

// The same, with the offsets that ask into `asks`, a word per block.
template <int Bits, bool Walking>
void MeasureChunk(const std::uint8_t* measured, std::size_t blocks, const Tables& t, std::uint8_t* lengths,
                  std::uint64_t* asks) {
  MeasureBlocks<Bits, Walking>(measured, blocks, t, lengths,
                               [&](std::size_t b, const Lengths& out) { asks[b] = out.ask; });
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

// The chase reads a block's exits this many blocks after they are stored, so
// that its loads find them written; on libc and cc1plus a lag of 2 ran no
// slower than 1 or 4.
constexpr std::size_t ChaseLag = 2;

// The walk's steps of `blocks` blocks at `measured` into `lengths`, their
// exits into `jumps`, and the chase through each block once its exits are in.
template <int Bits>
void MeasureAndChase(const std::uint8_t* measured, std::size_t blocks, const Tables& t, std::uint8_t* lengths,
                     std::uint8_t* jumps, ExactChase<Bits>& chaseOut) {
  // A copy of its own, so that `at` stays in a register across the stores.
  ExactChase<Bits> chase = chaseOut;
  MeasureBlocks<Bits, true>(measured, blocks, t, lengths, [&](std::size_t b, const Lengths& out) {
    _mm512_storeu_si512(jumps + b * BlockBytes, Exits(out.length));
    if (b >= ChaseLag) chase.StepBefore((b + 1 - ChaseLag) * BlockBytes);
  });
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
