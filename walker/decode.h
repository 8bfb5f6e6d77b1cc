// The decoding of one instruction, shared by every entry point and every path.
//
// An instruction is read in the order of its encoding: prefixes, the opcode
// (one byte, or 0F and a second byte), the ModR/M byte and a SIB byte, then the
// two-byte or address field, then the immediate. The opcode's table word says
// which of these follow; the ModR/M byte adds the displacement it calls for and,
// for F6 and F7 with reg 0 (TEST), the immediate.
//
// The decoding does not read the words one bit at a time. At compile time
// walk_tables.h derives from the two opcode tables, for each of the four
// combinations of OperandWidth and AddressWidth, the shape of every opcode:
// whether it is a prefix (and which width it toggles), the escape, whether a
// ModR/M byte follows, and how many bytes its own fields take. A third derived
// table gives what each ModR/M byte adds in either addressing form. An
// instruction then costs one lookup per prefix or opcode byte and one per
// ModR/M byte.
//
// Unbounded, no bound is tested inside an instruction: the walk tests the end
// only between instructions, and the zero slack behind the file ends any
// instruction that begins before it (a zero byte is the opcode 00 with a ModR/M
// byte, and a zero ModR/M byte calls for nothing more).
//
// Internal to the walker. Only inline functions live here, so that a source
// file built for a wider instruction set may include it too.
#ifndef OPWALK_WALKER_DECODE_H
#define OPWALK_WALKER_DECODE_H

#include <cstddef>
#include <cstdint>

#include "walk_tables.h"

namespace opwalk::internal {

constexpr bool ValidWidth(int defaultWidth) { return defaultWidth == 4 || defaultWidth == 2; }

enum class Reading {
  Bounded,    // reads nothing at or past code + available; 0 when it would need more
  Unbounded,  // reads on past the instruction, into the zero slack behind a file
};

// No limit on the prefixes before an opcode.
inline constexpr std::size_t AnyPrefixes = ~std::size_t{0};

// What the decoding found on its way to the length: enough for PartsOf to
// name every part without decoding the instruction a second time.
struct Decoded {
  std::size_t prefixes = 0;     // prefix bytes before the opcode
  Widths widths = 0;            // the widths after the prefixes
  std::size_t opcodeEnd = 0;    // the offset after the opcode: the ModR/M byte, if any
  OpcodeShape shape = 0;        // the opcode's shape in those widths
  std::uint8_t addressing = 0;  // its ModR/M row's entry for the ModR/M byte; 0: no ModR/M byte
  bool sibBaseAdds = false;     // a SIB base of 5 added a 4-byte displacement
};

// Returns the length of the instruction at `code`, starting from `widths`;
// 0 when it has more than MaxPrefixes prefixes or, bounded, when it needs more
// than `available` bytes. Unbounded, it even reads the two bytes after the
// opcode whether or not they are ModR/M and SIB bytes, so that no branch waits
// on them. With `found`, it also says what it found there.
template <Reading Mode, std::size_t MaxPrefixes = AnyPrefixes>
[[gnu::always_inline]] inline std::size_t Decode(const std::uint8_t* code, std::size_t available,
                                                 Widths widths, Decoded* found = nullptr) {
  constexpr bool Bounded = Mode == Reading::Bounded;
  if (Bounded && available == 0) return 0;
  OpcodeShape shape = PrimaryShapes[widths][code[0]];
  std::size_t prefixes = 0;
  std::size_t opcodeEnd = 1;
  if (shape & Special) [[unlikely]] {
    std::size_t at = 0;
    if (shape & Prefix) {
      // A prefix's toggles do not depend on the widths, so a run of prefixes
      // is read with no chain of lookups through them.
      Widths toggles = 0;
      do {
        toggles ^= shape >> ToggleShift;
        ++at;
        if (Bounded && at >= available) return 0;
        if (MaxPrefixes != AnyPrefixes && at > MaxPrefixes) return 0;
        shape = PrimaryShapes[0][code[at]];
      } while (shape & Prefix);
      widths ^= toggles;
      shape = PrimaryShapes[widths][code[at]];
      prefixes = at;
    }
    ++at;
    if (shape & Escape) {
      if (Bounded && at >= available) return 0;
      shape = EscapeShapes[widths][code[at]];
      ++at;
    }
    opcodeEnd = at;
  }

  const std::size_t row = shape >> ModRMRowShift;
  std::size_t length = opcodeEnd + (shape & FieldMask);
  std::uint8_t addressing = 0;  // what the ModR/M byte brings; row 0 brings nothing
  if (!Bounded || row != 0) {
    if (Bounded && opcodeEnd >= available) return 0;
    addressing = ModRMShapes[row][code[opcodeEnd]];
  }
  length += addressing & ~SibBaseMatters;
  bool sibBaseAdds = false;
  if (!Bounded || (addressing & SibBaseMatters)) {
    if (Bounded && opcodeEnd + 1 >= available) return 0;
    const bool base5 = (code[opcodeEnd + 1] & 7) == 5;
    sibBaseAdds = (addressing & SibBaseMatters) && base5;
    length += sibBaseAdds ? 4 : 0;
  }
  if (Bounded && length > available) return 0;
  if (found) *found = {prefixes, widths, opcodeEnd, shape, addressing, sibBaseAdds};
  return length;
}

}  // namespace opwalk::internal

#endif  // OPWALK_WALKER_DECODE_H
