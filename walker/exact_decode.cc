// The exact decoding reads an instruction in the order of its encoding:
// the legacy prefixes and a REX prefix; the opcode, through its escapes or a
// VEX, EVEX or XOP prefix; the ModR/M byte, SIB and displacement; the
// immediate. The tables (exact_tables.h, exact_vector_tables.h) say what each
// opcode takes and where it is valid; the code here holds the rules no table
// carries: where a REX prefix counts, which prefix is an escaped opcode's
// mandatory one, which register numbers exist, and the 15-byte limit. VEX,
// EVEX and XOP (when C4, C5, 62 and 8F begin them, and what their own fields
// allow) are read by exact_vector_read.h, the one reading of them that the
// quick reading (walk_exact.h) and the parts at every offset share. When it
// judges an encoding invalid, exact_decode.h says.
#include "exact_decode.h"

#include "exact_tables.h"
#include "exact_vector_read.h"

namespace opwalk::internal {
namespace {

using namespace exact;

constexpr std::size_t MaxLength = 15;

// The bytes read so far. Reading past the 15th byte makes the instruction
// invalid, whatever is available; reading past the bytes available needs more.
class Reader {
 public:
  Reader(const std::uint8_t* code, std::size_t available)
      : code_(code), end_(available < MaxLength ? available : MaxLength) {}

  // Whether `count` more bytes can be read at the cursor; if not, status()
  // says why: past the 15th byte, whatever is available, or past the bytes
  // available.
  bool Has(std::size_t count) {
    need_ = at_ + count;
    return need_ <= end_;
  }
  DecodeStatus status() const {
    return need_ > MaxLength ? DecodeStatus::Invalid : DecodeStatus::NeedsMoreBytes;
  }
  std::uint8_t Peek() const { return code_[at_]; }
  std::uint8_t Next() { return code_[at_++]; }
  void Skip(std::size_t count) { at_ += count; }
  std::size_t at() const { return at_; }

 private:
  const std::uint8_t* code_;
  std::size_t end_;  // the bytes available, or the 15 an instruction may have
  std::size_t at_ = 0;
  std::size_t need_ = 0;
};

// What the prefixes before the opcode set.
struct Prefixes {
  bool operandSize = false;  // 66
  bool addressSize = false;  // 67
  bool lock = false;         // F0
  std::uint8_t repeat = 0;   // the last of F2 and F3
  std::uint8_t rex = 0;      // the REX byte directly before the opcode, or 0
};

// The mandatory prefix of an escaped opcode: the last of F2 and F3, or else 66.
int SlotOf(const Prefixes& prefixes) {
  if (prefixes.repeat == 0xF3) return PrefixF3;
  if (prefixes.repeat == 0xF2) return PrefixF2;
  return prefixes.operandSize ? Prefix66 : NoPrefix;
}

// Reads the SIB byte and displacement the ModR/M byte asks for.
bool ReadAddress(Reader& reader, ExactInstruction& out, unsigned modrm, int addressWidth) {
  const unsigned mod = modrm >> 6, rm = modrm & 7;
  if (mod == 3) return true;
  std::size_t displacement = 0;
  if (addressWidth == 2) {
    displacement = mod == 1 ? 1 : mod == 2 ? 2 : (rm == 6 ? 2 : 0);
  } else {
    unsigned base = rm;
    if (rm == 4) {
      if (!reader.Has(1)) return false;
      out.sibOffset = static_cast<std::uint8_t>(reader.at());
      base = reader.Next() & 7;
    }
    displacement = mod == 1 ? 1 : mod == 2 ? 4 : (base == 5 ? 4 : 0);
  }
  if (displacement != 0) {
    if (!reader.Has(displacement)) return false;
    out.fieldOffset = static_cast<std::uint8_t>(reader.at());
    out.fieldSize = static_cast<std::uint8_t>(displacement);
    reader.Skip(displacement);
  }
  return true;
}

// Reads what follows the ModR/M part: the field (a relative branch, a memory
// offset, a far pointer, the 2-byte field of RET or ENTER) and the immediate.
bool ReadImmediate(Reader& reader, ExactInstruction& out, Imm imm, bool long64) {
  const std::size_t full = out.operandWidth == 2 ? 2 : 4;
  std::size_t field = 0, immediate = 0;
  switch (imm) {
    case Imm::None:
      break;
    case Imm::Byte:
      immediate = 1;
      break;
    case Imm::Word:
      field = 2;
      break;
    case Imm::Full:
      immediate = full;
      break;
    case Imm::Wide:
      immediate = out.operandWidth;
      break;
    case Imm::Dword:
      immediate = 4;
      break;
    case Imm::Rel8:
      field = 1;
      break;
    case Imm::RelBranch:
      field = long64 ? 4 : full;
      break;
    case Imm::RelOperand:
      field = full;
      break;
    case Imm::Offset:
      field = out.addressWidth;
      break;
    case Imm::FarPointer:
      field = 2 + full;
      break;
    case Imm::WordByte:
      field = 2;
      immediate = 1;
      break;
    case Imm::ByteByte:
      immediate = 2;
      break;
  }
  out.relative = imm == Imm::Rel8 || imm == Imm::RelBranch || imm == Imm::RelOperand;
  if (field != 0) {
    if (!reader.Has(field)) return false;
    out.fieldOffset = static_cast<std::uint8_t>(reader.at());
    out.fieldSize = static_cast<std::uint8_t>(field);
    reader.Skip(field);
  }
  if (immediate != 0) {
    if (!reader.Has(immediate)) return false;
    out.immediateOffset = static_cast<std::uint8_t>(reader.at());
    out.immediateSize = static_cast<std::uint8_t>(immediate);
    reader.Skip(immediate);
  }
  return true;
}

// The registers a form's ModR/M byte must name, checked once it is complete.
bool RegistersExist(RegCheck check, unsigned modrm, std::uint8_t rex, bool ripRelative) {
  const unsigned reg = ((modrm >> 3) & 7) | ((rex & 4) ? 8 : 0);
  const unsigned rm = (modrm & 7) | ((rex & 1) ? 8 : 0);
  switch (check) {
    case RegCheck::None:
      return true;
    case RegCheck::Control:
      return reg == 0 || reg == 2 || reg == 3 || reg == 4 || reg == 8;
    case RegCheck::Debug:
      return reg < 8;
    case RegCheck::Bound:
      return reg < 4;
    case RegCheck::Bound2:
      return reg < 4 && ((modrm >> 6) != 3 || rm < 4);
    case RegCheck::BoundNoRip:
      return reg < 4 && !ripRelative;
  }
  return true;
}

// A legacy instruction (one-byte map, 0F, 0F 38, 0F 3A, 3DNow!) whose opcode
// entry has been found: the opcode's bytes have been read.
DecodeStatus ReadLegacy(Reader& reader, ExactInstruction& out, const OpcodeEntry& entry,
                        const Prefixes& prefixes, bool long64, bool is3DNow) {
  if (entry.kind == Kind::None) return DecodeStatus::Invalid;
  const std::uint8_t mode = long64 ? Valid64 : Valid32;
  Form form = entry.memory;
  unsigned modrm = 0;
  if (entry.modrm || is3DNow) {
    if (!reader.Has(1)) return reader.status();
    out.modrmOffset = static_cast<std::uint8_t>(reader.at());
    modrm = reader.Next();
    const unsigned mod = modrm >> 6, reg = (modrm >> 3) & 7;
    if (entry.group != 0) {
      form = GroupForms.forms[entry.group][(mod == 3 ? 8 : 0) + reg];
    } else if (mod == 3) {
      form = entry.register_;
    }
    if (mod == 3 && (form.flags & ByRm)) {
      form.flags = static_cast<std::uint8_t>((form.flags & ~(Valid32 | Valid64)) |
                                             GroupForms.rm[form.rmRow][modrm & 7]);
    }
  }
  if (!(form.flags & mode)) return DecodeStatus::Invalid;
  const bool memoryOperand = (entry.modrm || is3DNow) && (modrm >> 6) != 3 && !(form.flags & AlwaysRegister);
  if (memoryOperand && (form.flags & NoAddress16) && out.addressWidth == 2) return DecodeStatus::Invalid;
  if ((entry.modrm || is3DNow) && !(form.flags & AlwaysRegister)) {
    if (!ReadAddress(reader, out, modrm, out.addressWidth)) return reader.status();
  }
  if (is3DNow) {
    if (!reader.Has(1)) return reader.status();
    out.opcode = reader.Next();
    if (!Valid3DNow[out.opcode]) return DecodeStatus::Invalid;
  }
  if (!ReadImmediate(reader, out, form.imm, long64)) return reader.status();

  // Judged once the instruction is complete.
  const bool ripRelative = long64 && memoryOperand && (modrm & 0xC7) == 0x05;
  if (prefixes.lock && !((form.flags & TakesLock) && memoryOperand)) return DecodeStatus::Invalid;
  if (form.flags & BadRegister) return DecodeStatus::Invalid;
  if (!RegistersExist(form.check, modrm, prefixes.rex, ripRelative)) return DecodeStatus::Invalid;

  out.length = static_cast<std::uint8_t>(reader.at());
  return DecodeStatus::Complete;
}

// A VEX, EVEX or XOP instruction whose C4, C5, 62 or 8F is at `lead`, read
// by exact_vector_read.h: its status, or VectorElsewhere for a legacy
// instruction that the byte begins. With 15 bytes or more available (and the
// byte within its reach) the unbounded reading gives the same, with fewer
// checks on the way.
template <int Bits>
unsigned DecodeVector(const std::uint8_t* code, std::size_t available, unsigned lead,
                      const Prefixes& prefixes, ExactInstruction& out) {
  const bool refused = prefixes.rex || prefixes.operandSize || prefixes.repeat || prefixes.lock;
  const bool address16 = out.addressWidth == 2;
  if (available >= MaxLength && lead <= VectorLeadLimit)
    return ReadVector<Bits, false>(code, lead, MaxLength, refused, address16, out);
  const auto end = static_cast<unsigned>(available < MaxLength ? available : MaxLength);
  return ReadVector<Bits, true>(code, lead, end, refused, address16, out);
}

// The instruction at `code` into `out`: Complete, or why not.
DecodeStatus Decode(const std::uint8_t* code, std::size_t available, int bits, ExactInstruction& out) {
  if (bits != 16 && bits != 32 && bits != 64) return DecodeStatus::Invalid;
  const bool long64 = bits == 64;
  Reader reader(code, available);
  Prefixes prefixes;

  // Legacy prefixes, and in 64-bit code REX prefixes: a REX prefix counts only
  // directly before the opcode, so a legacy prefix after it voids it.
  std::size_t rexOffset = 0;
  for (;;) {
    if (!reader.Has(1)) return reader.status();
    const std::uint8_t byte = reader.Peek();
    const Kind kind = OneByteEntries.entries[NoPrefix][byte].kind;
    if (kind == Kind::Prefix) {
      if (byte == 0x66) prefixes.operandSize = true;
      if (byte == 0x67) prefixes.addressSize = true;
      if (byte == 0xF0) prefixes.lock = true;
      if (byte == 0xF2 || byte == 0xF3) prefixes.repeat = byte;
      prefixes.rex = 0;
    } else if (kind == Kind::Rex && long64) {
      prefixes.rex = byte;
      rexOffset = reader.at();
    } else {
      break;
    }
    reader.Skip(1);
  }
  out.prefixCount = static_cast<std::uint8_t>(prefixes.rex ? rexOffset : reader.at());
  if (prefixes.rex) {
    out.encoding = EncodingPrefix::Rex;
    out.encodingOffset = static_cast<std::uint8_t>(rexOffset);
    out.encodingSize = 1;
  }

  // A repeated 66 or 67 does not toggle the width back.
  const int defaultWidth = bits == 16 ? 2 : 4;
  out.operandWidth = static_cast<std::uint8_t>(prefixes.operandSize ? 6 - defaultWidth : defaultWidth);
  if (prefixes.rex & 8) out.operandWidth = 8;
  out.addressWidth = static_cast<std::uint8_t>(
      long64 ? (prefixes.addressSize ? 4 : 8) : (prefixes.addressSize ? 6 - defaultWidth : defaultWidth));

  out.opcodeOffset = static_cast<std::uint8_t>(reader.at());
  const std::uint8_t first = reader.Next();
  const OpcodeEntry* entry = &OneByteEntries.entries[NoPrefix][first];
  out.map = OpcodeMap::OneByte;
  out.opcode = first;

  // The escapes and the prefixes that begin VEX, EVEX and XOP; then the
  // legacy instruction, read in one place.
  bool is3DNow = false;
  if (entry->kind == Kind::Escape0F) {
    if (!reader.Has(1)) return reader.status();
    const std::uint8_t second = reader.Next();
    const int slot = SlotOf(prefixes);
    entry = &(*LegacyEntries[TwoByte])[slot][second];
    out.map = OpcodeMap::Map0F;
    out.opcode = second;
    if (entry->kind == Kind::Escape0F38 || entry->kind == Kind::Escape0F3A) {
      const int map = entry->kind == Kind::Escape0F38 ? ThreeByte38 : ThreeByte3A;
      if (!reader.Has(1)) return reader.status();
      out.opcode = reader.Next();
      out.map = map == ThreeByte38 ? OpcodeMap::Map0F38 : OpcodeMap::Map0F3A;
      entry = &(*LegacyEntries[map])[slot][out.opcode];
    } else if (entry->kind == Kind::Escape3DNow) {
      // No 3DNow! instruction takes LOCK: judged at once.
      if (prefixes.lock) return DecodeStatus::Invalid;
      static constexpr OpcodeEntry suffixed{Kind::Instruction, true, 0, AnyMode, AnyMode};
      out.map = OpcodeMap::Map0F0F;
      entry = &suffixed;
      is3DNow = true;
    }
  } else if (entry->kind == Kind::Vex3 || entry->kind == Kind::Vex2 || entry->kind == Kind::Evex ||
             entry->kind == Kind::Xop) {
    // VEX, EVEX or XOP, unless the byte after says a legacy instruction.
    const unsigned lead = out.opcodeOffset;
    const unsigned found = bits == 64   ? DecodeVector<64>(code, available, lead, prefixes, out)
                           : bits == 32 ? DecodeVector<32>(code, available, lead, prefixes, out)
                                        : DecodeVector<16>(code, available, lead, prefixes, out);
    if (found == VectorInvalid) return DecodeStatus::Invalid;
    if (found == VectorNeedsMoreBytes) return DecodeStatus::NeedsMoreBytes;
    if (found != VectorElsewhere) return DecodeStatus::Complete;
  }
  return ReadLegacy(reader, out, *entry, prefixes, long64, is3DNow);
}

}  // namespace

ExactInstruction DecodeExact(const std::uint8_t* code, std::size_t available, int bits) {
  ExactInstruction out;
  const DecodeStatus status = Decode(code, available, bits, out);
  if (status != DecodeStatus::Complete) out = ExactInstruction{};  // only the status means anything
  out.status = status;
  return out;
}

}  // namespace opwalk::internal
