// The exact tables on the AVX2 path: the length at every offset, 32 offsets
// at a time, as the AVX-512 path measures them (walk_exact_avx512.cc), from
// the exact tables' vector form (walk_exact.h); the offsets whose shape the
// tables leave out are read by ExactLengthOf, the walk's only where it lands
// on them. The chunks and the walk through their lengths are walk_vector.h's.
//
// AVX2 has no byte lookup wider than vpshufb's 16 entries, which it makes in
// each 16-byte half of a register: a lookup in a table of 256 takes 16
// vpshufb on the eight pairs of 16-entry rows whose index differs only in bit
// 7 (where vpshufb gives zero), and a tree of blends on bits 4, 5 and 6. So
// for each chunk of up to 4 KiB:
//   1. Each byte's classes are looked up once, both in one byte: as a
//      one-byte opcode, and as the byte after 0F (one class for its entries
//      with no mandatory prefix and under 66). An opcode after 0F takes its
//      class from the next offset's byte, shifted in from the next block's.
//      Each class's entries take a vpshufb of 16 entries; the forms of the
//      groups whose reg picks the form, one lookup of 128 entries, by a row
//      that a lookup on each nibble of the opcode byte gives.
//   2. Each offset's length: with no prefix, or after one REX (in 64-bit
//      code), 66, or (in 16- and 32-bit code) segment override, F2 or F3,
//      from the next offset's measure; 0 where the shape asks.
//   3. Each offset's exit, past the end of the next block (avx2_lookup.h and
//      Exits), and the chase through them (walk_vector.h's ExactChase): about
//      one step every two blocks.
// The offsets that ask are read by ExactLengthOf where the walk lands on them:
// about 1 instruction in 100 in cc1plus and the i386 libc (in 64-bit code
// mostly 66 or a segment override before REX, runs of prefixes in padding, F3
// before 0F), 7 in 100 in the x86-64 libc, with its VEX and EVEX.
//
// Built with the AVX2, BMI1, BMI2 and POPCNT instruction sets; called only
// where the processor has them. Everything here but the entry points has
// internal linkage.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "avx2_lookup.h"
#include "walk_exact.h"
#include "walk_paths.h"
#include "walk_vector.h"

namespace opwalk::internal {
namespace {

using namespace exactvector;

constexpr std::size_t BlockBytes = 32;
constexpr int Kinds = 16;  // the entries of one vpshufb table

// ---- The tables ------------------------------------------------------------
//
// The exact tables' vector form (walk_exact.h) in tables of 16 entries. A byte
// has a class as a one-byte opcode and one as the byte after 0F, each of at
// most 16, both in one byte: one lookup of 256 entries per offset. The
// one-byte opcodes whose form the ModR/M byte's reg picks share one class,
// and their forms come from a lookup of 128 entries (8 vpshufb), whose rows
// are picked by the opcode byte itself: a lookup on each of its nibbles, the
// two XORed, gives each such byte a row of its own. There are rows for eight
// (C6, C7, F6, F7, FE, FF, 8C and 8E): those of the x87 escapes D8-DF, rare
// outside 32-bit code, and of the 0F map (0F 00) ask. After 0F, the pairs of
// entries (with no mandatory prefix, under 66) number 19: the 16 shared by
// the most bytes keep a class, and the three bytes of the others ask.

// In a class's opcode entry, in place of the slot: the form is the group's.
constexpr std::uint8_t OpGrouped = 0x10;
static_assert((OpGrouped & (OpModRM | OpAsk | OpInvalid | OpSlot)) == 0);

constexpr int GroupRows = 8;
constexpr bool HasGroupRow(int map, unsigned byte) { return map == 0 && (byte < 0xD8 || byte > 0xDF); }

// Row r of the groups' table in an index: its bits 0 and 1 in bits 4 and 5,
// its bit 2 in bit 7, where vpshufb reads whether to give 0.
constexpr std::uint8_t RowInIndex(unsigned row) {
  return static_cast<std::uint8_t>(((row & 3) << 4) | ((row & 4) << 5));
}

// The ModR/M byte's mod and r/m as an index: r/m in bits 0-2, mod's low bit in
// bit 3 and its high bit in bit 7, so that one table serves mod 0 and 1 and
// another, through the index with bit 7 flipped, mod 2 and 3.
constexpr std::uint8_t ModHighAndRm = 0x87, ModLowInIndex = 0x08;
constexpr unsigned ModRmIndex(unsigned modrm) {
  return (modrm & ModHighAndRm) | ((modrm >> 3) & ModLowInIndex);
}

struct Avx2Classes {
  std::uint8_t kindOf[256]{};  // the class as a one-byte opcode | the class after 0F << 4
  // By class, [one-byte, after 0F, after 66 0F]: the entries of Tables, with OpGrouped.
  std::uint8_t opcode[3][Kinds]{}, memory[3][Kinds]{}, register_[3][Kinds]{};
  // A grouped opcode byte's row of `group`, as RowInIndex places it:
  // rowLow[byte & 15] ^ rowHigh[byte >> 4].
  std::uint8_t rowLow[16]{}, rowHigh[16]{};
  std::uint8_t group[GroupRows * 16]{};  // [row * 16 + (mod 11 ? 8 : 0) + reg]
  std::uint8_t address[2][16]{};         // by ModRmIndex, [mod 0-1, mod 2-3]
  bool ok = true;
};

// Values below GroupRows for the nibbles of `bytes` (at most GroupRows bytes) such
// that low[byte & 15] ^ high[byte >> 4] differs for each: a search, byte by
// byte, that takes the first values that keep the rows apart and goes back
// where none does.
struct NibbleRows {
  std::uint8_t low[16]{}, high[16]{};
};

constexpr bool PlaceRows(const std::uint8_t* bytes, int count, int i, bool (&lowSet)[16], bool (&highSet)[16],
                         NibbleRows& rows) {
  if (i == count) return true;
  const int low = bytes[i] & 15, high = bytes[i] >> 4;
  const bool freeLow = !lowSet[low], freeHigh = !highSet[high];
  unsigned taken = 0;  // the rows of the bytes before
  for (int j = 0; j < i; ++j) taken |= 1u << (rows.low[bytes[j] & 15] ^ rows.high[bytes[j] >> 4]);
  for (int a = 0; a < (freeLow ? GroupRows : 1); ++a) {
    for (int b = 0; b < (freeHigh ? GroupRows : 1); ++b) {
      if (freeLow) rows.low[low] = static_cast<std::uint8_t>(a);
      if (freeHigh) rows.high[high] = static_cast<std::uint8_t>(b);
      if (taken & (1u << (rows.low[low] ^ rows.high[high]))) continue;
      lowSet[low] = highSet[high] = true;
      if (PlaceRows(bytes, count, i + 1, lowSet, highSet, rows)) return true;
      lowSet[low] = !freeLow;
      highSet[high] = !freeHigh;
    }
  }
  return false;
}

// An opcode's entries as the measure reads them.
struct Entry {
  std::uint8_t opcode = 0, memory = 0, register_ = 0;
  constexpr bool operator==(const Entry&) const = default;
};
constexpr Entry AskEntry{OpAsk, 0, 0};

// The byte's entries in `map` (0: one-byte, 1: 0F, 2: 0F under 66), where a
// grouped opcode without a row asks, and nothing is kept of an opcode that
// asks or is invalid but that.
constexpr Entry EntryOf(const Tables& tables, int map, int byte) {
  Entry entry{tables.opcode[map][byte], tables.memory[map][byte], tables.register_[map][byte]};
  if (const int slot = entry.opcode & OpSlot; slot != 0) {
    entry.opcode =
        static_cast<std::uint8_t>((entry.opcode & ~OpSlot) | (HasGroupRow(map, byte) ? OpGrouped : OpAsk));
  }
  if (entry.opcode & (OpAsk | OpInvalid))
    entry = {static_cast<std::uint8_t>(entry.opcode & (OpAsk | OpInvalid)), 0, 0};
  return entry;
}

constexpr Avx2Classes DeriveAvx2Classes(const Tables& tables) {
  Avx2Classes c;
  std::uint8_t grouped[GroupRows]{};  // the grouped opcode bytes with a row
  std::uint8_t slotOf[256]{};         // a grouped byte's slot in `tables.group`
  int groupedCount = 0;
  // The one-byte map.
  int count = 0;
  for (int byte = 0; byte < 256; ++byte) {
    const Entry entry = EntryOf(tables, 0, byte);
    if (entry.opcode & OpGrouped) {
      if (groupedCount == GroupRows) {
        c.ok = false;
        return c;
      }
      slotOf[byte] = tables.opcode[0][byte] & OpSlot;
      grouped[groupedCount++] = static_cast<std::uint8_t>(byte);
    }
    int found = 0;
    while (found < count && !(Entry{c.opcode[0][found], c.memory[0][found], c.register_[0][found]} == entry))
      ++found;
    if (found == count) {
      if (count == Kinds) {
        c.ok = false;
        return c;
      }
      c.opcode[0][count] = entry.opcode;
      c.memory[0][count] = entry.memory;
      c.register_[0][count] = entry.register_;
      ++count;
    }
    c.kindOf[byte] = static_cast<std::uint8_t>(found);
  }
  // After 0F, one class holds the entries of both maps: with no mandatory
  // prefix and under 66. Of the pairs, the Kinds shared by the most bytes
  // are kept (with the pair that asks in both); the bytes of the others ask.
  Entry pairs[256][2]{};
  int shared[256]{}, pairCount = 0;
  int pairOf[256]{};
  auto find = [&](const Entry& plain, const Entry& operand) {
    int found = 0;
    while (found < pairCount && !(pairs[found][0] == plain && pairs[found][1] == operand)) ++found;
    return found;
  };
  for (int byte = 0; byte < 256; ++byte) {
    const Entry plain = EntryOf(tables, 1, byte), operand = EntryOf(tables, 2, byte);
    const int found = find(plain, operand);
    if (found == pairCount) {
      pairs[pairCount][0] = plain;
      pairs[pairCount][1] = operand;
      ++pairCount;
    }
    ++shared[found];
    pairOf[byte] = found;
  }
  const int asking = find(AskEntry, AskEntry);
  if (asking == pairCount) {
    c.ok = false;  // the escapes 0F 38 and 0F 3A ask in both
    return c;
  }
  bool kept[256]{};
  kept[asking] = true;
  for (int k = 1; k < Kinds; ++k) {
    int best = -1;
    for (int i = 0; i < pairCount; ++i) {
      if (!kept[i] && (best < 0 || shared[i] > shared[best])) best = i;
    }
    if (best >= 0) kept[best] = true;
  }
  int classOf[256]{};
  count = 0;
  for (int i = 0; i < pairCount; ++i) {
    if (!kept[i]) continue;
    classOf[i] = count;
    for (int map = 1; map < 3; ++map) {
      c.opcode[map][count] = pairs[i][map - 1].opcode;
      c.memory[map][count] = pairs[i][map - 1].memory;
      c.register_[map][count] = pairs[i][map - 1].register_;
    }
    ++count;
  }
  for (int byte = 0; byte < 256; ++byte) {
    const int pair = kept[pairOf[byte]] ? pairOf[byte] : asking;
    c.kindOf[byte] = static_cast<std::uint8_t>(c.kindOf[byte] | classOf[pair] << 4);
  }
  // The search goes by high nibble, the nibble shared by the most bytes first:
  // the bytes of a high nibble then find their rows while few low nibbles are set.
  int sharing[16]{};
  for (int i = 0; i < groupedCount; ++i) ++sharing[grouped[i] >> 4];
  for (int i = 1; i < groupedCount; ++i) {
    for (int j = i; j > 0; --j) {
      const std::uint8_t a = grouped[j - 1], b = grouped[j];
      if (sharing[a >> 4] > sharing[b >> 4] || (sharing[a >> 4] == sharing[b >> 4] && a <= b)) break;
      grouped[j - 1] = b;
      grouped[j] = a;
    }
  }
  NibbleRows rows;
  bool lowSet[16]{}, highSet[16]{};
  if (!PlaceRows(grouped, groupedCount, 0, lowSet, highSet, rows)) {
    c.ok = false;
    return c;
  }
  for (int i = 0; i < 16; ++i) {
    c.rowLow[i] = RowInIndex(rows.low[i]);
    c.rowHigh[i] = RowInIndex(rows.high[i]);
  }
  for (int i = 0; i < groupedCount; ++i) {
    const std::uint8_t byte = grouped[i];
    const int row = rows.low[byte & 15] ^ rows.high[byte >> 4];
    for (int form = 0; form < 16; ++form) c.group[row * 16 + form] = tables.group[slotOf[byte] * 16 + form];
  }
  for (unsigned modrm = 0; modrm < 256; ++modrm) {
    const unsigned index = ModRmIndex(modrm);
    const std::uint8_t address = tables.address[modrm & ~0x38u];
    if (tables.address[modrm] != address) c.ok = false;  // reg does not matter
    c.address[index >> 7][index & 15] = address;
  }
  return c;
}

inline constexpr Avx2Classes Avx2Classes16 = DeriveAvx2Classes(Vector16);
inline constexpr Avx2Classes Avx2Classes32 = DeriveAvx2Classes(Vector32);
inline constexpr Avx2Classes Avx2Classes64 = DeriveAvx2Classes(Vector64);
static_assert(Avx2Classes16.ok && Avx2Classes32.ok && Avx2Classes64.ok,
              "each map has at most 16 classes of opcode, and at most 8 grouped opcodes with rows");

// ---- Registers -------------------------------------------------------------

inline __m256i Bytes(std::uint8_t value) { return _mm256_set1_epi8(static_cast<char>(value)); }
inline __m256i Load(const std::uint8_t* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// The bytes the measuring compares with, masks with and adds, each in every
// byte of a register. They are kept in memory with the tables, as on the
// AVX2 path of the own tables: the compiler then reads them, where it would
// otherwise build them anew in the loop.
constexpr std::uint8_t SplatBytes[] = {0x80, 0x0F, 0xC0, 0x07, 0x08, ModHighAndRm, OpGrouped, 0x40,
                                       0x20, 0x05, 0x04, 0x7F, 0x01, 0x02,         0xF0,      0x66,
                                       0xFE, 0xE7, 0x26, 0x64, 0xF2, 0x30,         0x60,      avx2::Below16};
constexpr int SplatIndex(std::uint8_t value) {
  for (int i = 0; i < static_cast<int>(sizeof SplatBytes); ++i) {
    if (SplatBytes[i] == value) return i;
  }
  return -1;
}

struct Avx2Tables {
  const Avx2Classes* classes;
  __m256i splat[sizeof SplatBytes];
  // `Value` in every byte.
  template <std::uint8_t Value>
  const __m256i& Of() const {
    constexpr int index = SplatIndex(Value);
    static_assert(index >= 0, "a byte kept in SplatBytes");
    return splat[index];
  }
};

// A 16-entry table (or row k of a 256-entry one) in both halves.
inline __m256i Row(const std::uint8_t* table, int k = 0) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 16 * k)));
}

// Entry `index` of a table of Rows rows of 16 entries (avx2_lookup.h): with
// 16 rows the index is the entry's; with 8, RowInIndex places the row.
template <int Rows>
inline __m256i Look(const std::uint8_t* table, __m256i index, const Avx2Tables& t) {
  return avx2::LookUp<Rows>(index, t.Of<0x80>(), [&](int k) { return Row(table, k); });
}

// All ones in each byte where `bits` are all set.
template <std::uint8_t Bits>
inline __m256i Has(__m256i bytes, const Avx2Tables& t) {
  // Bit 7 alone: where the byte, signed, is below 0.
  if constexpr (Bits == 0x80) return _mm256_cmpgt_epi8(_mm256_setzero_si256(), bytes);
  return _mm256_cmpeq_epi8(_mm256_and_si256(bytes, t.Of<Bits>()), t.Of<Bits>());
}

// The byte after each of the block's: from this block and the next.
inline __m256i After(__m256i here, __m256i next) {
  return _mm256_alignr_epi8(_mm256_permute2x128_si256(here, next, 0x21), here, 1);
}

// A block's offsets, each taken as an opcode with no prefix, as in the
// AVX-512 path: the length when the operand width is 2; what widths 4 and 8
// add (Full: 2 more for 4 and 8, Wide: 4 more for 8); and whether the shape
// asks, the opcode is invalid, or the byte is the escape 0F. Few registers,
// so that the loop keeps them, and takes each next offset's with one shift.
struct Measured {
  __m256i base, widths, flags;
  // The same after a 66, where it picks the map after 0F: the base, and in
  // `widths` and `flags` the bits Full66, Asks66 and IsInvalid66.
  __m256i base66;
};
constexpr std::uint8_t Full = 2, Wide = 4, Full66 = 8;
constexpr std::uint8_t Asks = 0x80, IsInvalid = 0x40, IsEscape = 0x20, Asks66 = 0x10, IsInvalid66 = 0x08;

// `kinds` holds the kinds (Avx2Classes::kindOf) of the block's bytes, `next`
// those of the next block's.
[[gnu::always_inline]] inline Measured Measure(const std::uint8_t* at, __m256i kinds, __m256i next,
                                               const Avx2Tables& t) {
  const Avx2Classes& c = *t.classes;
  const __m256i b0 = Load(at), b1 = Load(at + 1), b2 = Load(at + 2), b3 = Load(at + 3);
  const __m256i escaped = _mm256_cmpeq_epi8(b0, t.Of<0x0F>());
  // Each map's class, with bit 7 (vpshufb's zero) set where the other map's applies.
  const __m256i low = t.Of<0x0F>(), bit7 = t.Of<0x80>();
  const __m256i primary = _mm256_or_si256(_mm256_and_si256(kinds, low), _mm256_and_si256(escaped, bit7));
  const __m256i afterEscape = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(After(kinds, next), 4), low),
                                              _mm256_andnot_si256(escaped, bit7));
  auto byClass = [&](const std::uint8_t(&table)[3][Kinds]) {
    return _mm256_or_si256(_mm256_shuffle_epi8(Row(table[0]), primary),
                           _mm256_shuffle_epi8(Row(table[1]), afterEscape));
  };
  const __m256i opcode = byClass(c.opcode);
  const __m256i memory = byClass(c.memory);
  const __m256i register_ = byClass(c.register_);
  const __m256i modrm = _mm256_blendv_epi8(b1, b2, escaped);
  const __m256i sib = _mm256_blendv_epi8(b2, b3, escaped);

  const __m256i mod3 = _mm256_cmpeq_epi8(_mm256_max_epu8(modrm, t.Of<0xC0>()), modrm);
  // The group's index: the one-byte opcode's row, (mod 11 ? 8 : 0) + reg.
  __m256i index =
      _mm256_xor_si256(_mm256_shuffle_epi8(Row(c.rowLow), _mm256_and_si256(b0, low)),
                       _mm256_shuffle_epi8(Row(c.rowHigh), _mm256_and_si256(_mm256_srli_epi16(b0, 4), low)));
  index = _mm256_or_si256(index, _mm256_and_si256(_mm256_srli_epi16(modrm, 3), t.Of<7>()));
  index = _mm256_or_si256(index, _mm256_and_si256(mod3, t.Of<8>()));
  __m256i form = _mm256_blendv_epi8(memory, register_, mod3);
  form = _mm256_blendv_epi8(form, Look<GroupRows>(c.group, index, t), Has<OpGrouped>(opcode, t));

  const __m256i hasModRM = Has<OpModRM>(opcode, t);
  const __m256i modRm = _mm256_or_si256(_mm256_and_si256(modrm, t.Of<ModHighAndRm>()),
                                        _mm256_and_si256(_mm256_srli_epi16(modrm, 3), t.Of<ModLowInIndex>()));
  const __m256i address =
      _mm256_or_si256(_mm256_shuffle_epi8(Row(c.address[0]), modRm),
                      _mm256_shuffle_epi8(Row(c.address[1]), _mm256_xor_si256(modRm, bit7)));
  const __m256i sibBase5 = _mm256_and_si256(Has<AddressSib>(address, t),
                                            _mm256_cmpeq_epi8(_mm256_and_si256(sib, t.Of<7>()), t.Of<5>()));
  const __m256i modrmBytes =
      _mm256_add_epi8(_mm256_and_si256(address, t.Of<0x7F>()), _mm256_and_si256(sibBase5, t.Of<4>()));

  Measured m;
  __m256i base = _mm256_add_epi8(_mm256_and_si256(form, t.Of<FormFixed>()), t.Of<1>());
  base = _mm256_sub_epi8(base, escaped);
  m.base = _mm256_add_epi8(base, _mm256_and_si256(hasModRM, modrmBytes));
  // The bits move within each byte: FormFull and FormWide three places down,
  // OpAsk and OpInvalid one up to FormAskIt and FormInvalid.
  static_assert(FormFull == Full << 3 && FormWide == Wide << 3);
  static_assert(OpAsk << 1 == FormAskIt && OpInvalid << 1 == FormInvalid);
  static_assert(FormAskIt == Asks && FormInvalid == IsInvalid);
  m.widths = _mm256_srli_epi16(_mm256_and_si256(form, t.Of<FormFull | FormWide>()), 3);
  m.flags = _mm256_or_si256(
      _mm256_or_si256(_mm256_and_si256(form, t.Of<Asks | IsInvalid>()),
                      _mm256_slli_epi16(_mm256_and_si256(opcode, t.Of<OpAsk | OpInvalid>()), 1)),
      _mm256_and_si256(escaped, t.Of<IsEscape>()));

  // After a 66: where the byte is 0F, the entries of 0F under 66 (where no
  // group has a row); elsewhere the same. Their bits move three places down.
  static_assert(FormFull >> 1 == Full66 && Asks >> 3 == Asks66 && IsInvalid >> 3 == IsInvalid66);
  const __m256i operandOpcode =
      _mm256_blendv_epi8(opcode, _mm256_shuffle_epi8(Row(c.opcode[2]), afterEscape), escaped);
  const __m256i operandForm =
      _mm256_blendv_epi8(form,
                         _mm256_blendv_epi8(_mm256_shuffle_epi8(Row(c.memory[2]), afterEscape),
                                            _mm256_shuffle_epi8(Row(c.register_[2]), afterEscape), mod3),
                         escaped);
  base = _mm256_add_epi8(_mm256_and_si256(operandForm, t.Of<FormFixed>()), t.Of<1>());
  base = _mm256_sub_epi8(base, escaped);
  m.base66 = _mm256_add_epi8(base, _mm256_and_si256(Has<OpModRM>(operandOpcode, t), modrmBytes));
  m.widths = _mm256_or_si256(m.widths, _mm256_srli_epi16(_mm256_and_si256(operandForm, t.Of<FormFull>()), 1));
  const __m256i operandFlags =
      _mm256_or_si256(_mm256_and_si256(operandForm, t.Of<Asks | IsInvalid>()),
                      _mm256_slli_epi16(_mm256_and_si256(operandOpcode, t.Of<OpAsk | OpInvalid>()), 1));
  m.flags = _mm256_or_si256(m.flags, _mm256_srli_epi16(operandFlags, 3));
  return m;
}

// The prefixes that change no length before a one-byte opcode: the segment
// overrides (26, 2E, 36, 3E, 64, 65), and F2 and F3, which pick the mandatory
// prefix after 0F (there they ask).
constexpr bool IsSegment(unsigned byte) { return (byte & 0xE7) == 0x26 || (byte & 0xFE) == 0x64; }
constexpr bool IsRepeat(unsigned byte) { return (byte & 0xFE) == 0xF2; }
constexpr bool NeutralPrefixesHold() {
  for (unsigned byte = 0; byte < 256; ++byte) {
    const std::uint8_t bits = Vector32.prefix[byte];
    if (IsSegment(byte) != (bits == quick::PrefixOther)) return false;
    if (IsRepeat(byte) != (bits == quick::PrefixF2 || bits == quick::PrefixF3)) return false;
  }
  return true;
}
static_assert(NeutralPrefixesHold());

// The lengths of the block's offsets into `lengths` (where invalid, 1 for the
// walk's step and 0 for the lengths; 0 where asked); returns the offsets that
// ask. An offset is read with up to one prefix before its opcode: REX (in
// 64-bit code) or 66, which set the operand width (and 66 picks the map after
// 0F: Measured's base66); and in 16- and 32-bit code a segment override, F2
// or F3, which change no length there. Every other run of prefixes asks, and
// so do F2 and F3 before 0F, which pick its map. (A 66 or segment override
// before REX, common in 64-bit code, would need the offset two on: measured,
// that cost every block more than the offsets that ask. Reading such pairs,
// and the runs of 66 and segment overrides in padding, only in the blocks
// that hold a 66 or segment override before a prefix, measured again there,
// was no faster either: those are one block in 12 in cc1plus and one in 6
// in the x86-64 libc, and their second measuring and mispredicted branches
// cost what the 10 to 15 in 100 fewer offsets that ask saved.)
template <int Bits, bool Walking>
inline std::uint32_t StoreLengths(const std::uint8_t* at, const Measured& m, const Measured& next,
                                  std::uint8_t* lengths, const Avx2Tables& t) {
  const __m256i b0 = Load(at), zero = _mm256_setzero_si256(), one = t.Of<1>();
  const __m256i rex = Bits == 64 ? _mm256_cmpeq_epi8(_mm256_and_si256(b0, t.Of<0xF0>()), t.Of<0x40>()) : zero;
  const __m256i rexW = _mm256_and_si256(rex, Has<8>(b0, t));
  const __m256i operand = _mm256_cmpeq_epi8(b0, t.Of<0x66>());
  const __m256i repeat =
      Bits == 64 ? zero : _mm256_cmpeq_epi8(_mm256_and_si256(b0, t.Of<0xFE>()), t.Of<0xF2>());
  const __m256i neutral =
      Bits == 64
          ? zero
          : _mm256_or_si256(
                repeat, _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_and_si256(b0, t.Of<0xE7>()), t.Of<0x26>()),
                                        _mm256_cmpeq_epi8(_mm256_and_si256(b0, t.Of<0xFE>()), t.Of<0x64>())));

  // The length from the opcode here, or one byte on.
  const __m256i full = t.Of<Full>();
  __m256i length = Bits == 16 ? m.base : _mm256_add_epi8(m.base, _mm256_and_si256(m.widths, full));
  const __m256i base1 = _mm256_add_epi8(After(m.base, next.base), one);
  const __m256i widths1 = After(m.widths, next.widths);
  const __m256i afterRex = _mm256_add_epi8(
      base1, _mm256_and_si256(widths1, _mm256_or_si256(full, _mm256_and_si256(rexW, t.Of<Wide>()))));
  const __m256i base66 = _mm256_add_epi8(After(m.base66, next.base66), one);
  const __m256i after66 =
      Bits == 16 ? _mm256_add_epi8(base66, _mm256_and_si256(_mm256_srli_epi16(widths1, 2), full)) : base66;
  const __m256i afterNeutral = Bits == 16 ? base1 : _mm256_add_epi8(base1, _mm256_and_si256(widths1, full));
  length = _mm256_blendv_epi8(length, afterRex, rex);
  length = _mm256_blendv_epi8(length, after66, operand);
  if constexpr (Bits != 64) length = _mm256_blendv_epi8(length, afterNeutral, neutral);

  // The flags of the opcode here, or one byte on (after a 66, its own, moved
  // up to Asks and IsInvalid). F2 and F3 pick the map after 0F: IsEscape moved
  // up to Asks. (The shifts carry bits into the next byte's low bits, read by
  // no one.)
  static_assert(IsEscape << 2 == Asks && Asks66 << 3 == Asks && IsInvalid66 << 3 == IsInvalid);
  const __m256i flags1 = After(m.flags, next.flags);
  __m256i flags = _mm256_blendv_epi8(m.flags, flags1, _mm256_or_si256(rex, neutral));
  flags = _mm256_blendv_epi8(flags, _mm256_slli_epi16(flags1, 3), operand);
  const __m256i asked =
      _mm256_cmpgt_epi8(zero, _mm256_or_si256(flags, _mm256_and_si256(repeat, _mm256_slli_epi16(flags1, 2))));
  const __m256i invalid = _mm256_andnot_si256(asked, Has<IsInvalid>(flags, t));
  length = Walking ? _mm256_blendv_epi8(length, one, invalid) : _mm256_andnot_si256(invalid, length);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(lengths), _mm256_andnot_si256(asked, length));
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(asked));
}

// The lengths of `blocks` blocks at `measured` into `lengths`, calling
// `each(b, asks)` with block b's offsets that ask.
template <int Bits, bool Walking, class Each>
[[gnu::always_inline]] inline void MeasureBlocks(const std::uint8_t* measured, std::size_t blocks,
                                                 const Avx2Tables& t, std::uint8_t* lengths, Each each) {
  const Avx2Classes& c = *t.classes;
  // The kinds of each block are looked up once, a block ahead of its measuring.
  __m256i kinds = Look<16>(c.kindOf, Load(measured), t),
          kinds1 = Look<16>(c.kindOf, Load(measured + BlockBytes), t);
  Measured m = Measure(measured, kinds, kinds1, t);
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::uint8_t* const at = measured + b * BlockBytes;
    const __m256i kinds2 = Look<16>(c.kindOf, Load(at + 2 * BlockBytes), t);
    const Measured next = Measure(at + BlockBytes, kinds1, kinds2, t);
    each(b, StoreLengths<Bits, Walking>(at, m, next, lengths + b * BlockBytes, t));
    m = next;
    kinds1 = kinds2;
  }
}

// Each offset's exit from the steps of `blocks` blocks (1 or more): past the
// end of the next block. First past the end of each block, as the AVX2 path
// of the own tables jumps (avx2_lookup.h), which lands in the first 15 bytes
// of the next block (or on an offset that asks, short of it); then on through
// that block's jump from there, looked up with vpshufb in its low half. The
// last block's exits go past its own end alone.
inline void Exits(const std::uint8_t* lengths, std::size_t blocks, std::uint8_t* jumps, const Avx2Tables& t) {
  const __m256i offsets = _mm256_load_si256(reinterpret_cast<const __m256i*>(avx2::HalfOffsets.bytes));
  const __m256i below16 = t.Of<avx2::Below16>(), half = t.Of<avx2::HalfBytes>();
  // Each offset less 32: where a jump lands, from the next block's start;
  // below 0 (bit 7 set, where vpshufb gives 0) for a jump that stays in the block.
  const __m256i fromNext = _mm256_sub_epi8(
      _mm256_add_epi8(offsets, _mm256_blend_epi32(_mm256_setzero_si256(), half, 0xF0)), Bytes(BlockBytes));
  __m256i jump = avx2::JumpsPastBlock(Load(lengths), offsets, below16, half);
  for (std::size_t at = 0; at + BlockBytes < blocks * BlockBytes; at += BlockBytes) {
    const __m256i after = avx2::JumpsPastBlock(Load(lengths + at + BlockBytes), offsets, below16, half);
    const __m256i onward =
        _mm256_shuffle_epi8(_mm256_permute2x128_si256(after, after, 0x00), _mm256_add_epi8(fromNext, jump));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(jumps + at), _mm256_add_epi8(jump, onward));
    jump = after;
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(jumps + (blocks - 1) * BlockBytes), jump);
}

// The walk's steps of `blocks` blocks at `measured` into `lengths`, their
// exits into `jumps`, and the chase through them. The chase follows the
// measuring, not a block or two behind it as on the AVX-512 path: finding
// the exits in the measuring's loop, stepping there, or stepping in the loop
// of the exits made the walk 4 to 20% slower, likely because the measure
// has no register to spare and a step's mispredicted branch throws away the
// vector work begun after it.
template <int Bits>
void MeasureAndChase(const std::uint8_t* measured, std::size_t blocks, const Avx2Tables& t,
                     std::uint8_t* lengths, std::uint8_t* jumps, ExactChase<Bits>& chaseOut) {
  MeasureBlocks<Bits, true>(measured, blocks, t, lengths, [](std::size_t, std::uint32_t) {});
  Exits(lengths, blocks, jumps, t);
  ExactChase<Bits> chase = chaseOut;
  // An exit from the block before a partial last block would pass the
  // chunk's end: the chase stops short of it.
  if (chase.whole < blocks * BlockBytes)
    chase.whole = chase.whole >= BlockBytes ? chase.whole - BlockBytes : 0;
  chase.StepBefore(blocks * BlockBytes);
  chaseOut.at = chase.at;
}

struct Avx2 {
  static constexpr std::size_t BlockBytes = internal::BlockBytes;
  // A block's measuring reads the next block, and the kinds of the block after it.
  static constexpr std::size_t ReadPast = 2 * BlockBytes;
  using Tables = Avx2Tables;
  template <int Bits>
  static Tables LoadTables() {
    Tables t;
    t.classes = Bits == 64 ? &Avx2Classes64 : Bits == 32 ? &Avx2Classes32 : &Avx2Classes16;
    for (std::size_t k = 0; k < sizeof SplatBytes; ++k) t.splat[k] = Bytes(SplatBytes[k]);
    return t;
  }
  template <int Bits, bool Walking>
  static void MeasureChunk(const std::uint8_t* measured, std::size_t blocks, const Tables& t,
                           std::uint8_t* lengths, std::uint64_t* asks) {
    MeasureBlocks<Bits, Walking>(measured, blocks, t, lengths,
                                 [&](std::size_t b, std::uint32_t asked) { asks[b] = asked; });
  }
  template <int Bits>
  static void MeasureAndChase(const std::uint8_t* measured, std::size_t blocks, const Tables& t,
                              std::uint8_t* lengths, std::uint8_t* jumps, ExactChase<Bits>& chase) {
    internal::MeasureAndChase<Bits>(measured, blocks, t, lengths, jumps, chase);
  }
};

}  // namespace

const std::uint8_t* WalkExactAvx2(const std::uint8_t* cursor, const std::uint8_t* limit, int bits) {
  return ExactVectorPath<Avx2>::Walk(cursor, limit, bits);
}

void ExactLengthsAvx2(const std::uint8_t* code, std::size_t count, int bits, std::uint8_t* lengths) {
  ExactVectorPath<Avx2>::Lengths(code, count, bits, lengths);
}

}  // namespace opwalk::internal
