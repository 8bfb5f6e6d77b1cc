// The five modes as the walker's internals take them: the own tables' default
// width, or the exact tables' code size, and the exact walk's step.
//
// Internal to the walker.
#ifndef OPWALK_WALKER_MODES_H
#define OPWALK_WALKER_MODES_H

#include <cstddef>
#include <cstdint>

#include "exact_decode.h"
#include "opwalk/walker.h"

namespace opwalk::internal {

// The own tables' defaultWidth in Mode::Own16 and Own32 (2 and 4); 0 in any
// other mode.
constexpr int OwnWidth(Mode mode) { return mode == Mode::Own16 ? 2 : mode == Mode::Own32 ? 4 : 0; }

// The exact tables' code size in Mode::Exact16, Exact32 and Exact64 (16, 32
// and 64 bits); 0 in any other mode.
constexpr int ExactBits(Mode mode) {
  return mode == Mode::Exact16 ? 16 : mode == Mode::Exact32 ? 32 : mode == Mode::Exact64 ? 64 : 0;
}

constexpr bool ValidMode(Mode mode) { return OwnWidth(mode) != 0 || ExactBits(mode) != 0; }

// The own tables' mode of a defaultWidth of 4 or 2; a value that is no mode
// for any other width.
constexpr Mode OwnMode(int defaultWidth) {
  return defaultWidth == 4 ? Mode::Own32 : defaultWidth == 2 ? Mode::Own16 : Mode{};
}

// The walk's step at `code` in the exact tables of `bits`-bit code: the
// instruction's length, or 1 to step over an invalid byte. `available` must be
// more than 15 (a FileBuffer's slack gives that much past any byte of the
// file), so that every instruction is either complete or invalid within it.
inline std::size_t ExactStep(const std::uint8_t* code, std::size_t available, int bits) {
  const ExactInstruction found = DecodeExact(code, available, bits);
  return found.status == DecodeStatus::Complete ? found.length : 1;
}

}  // namespace opwalk::internal

#endif  // OPWALK_WALKER_MODES_H
