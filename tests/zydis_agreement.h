// Zydis 4, run as a black box through its public API, beside the exact
// tables, and the places where the two may answer differently for a reason
// that docs/fidelity.md ("Against Zydis") gives: shared by exact_zydis_test.cc
// and the fuzzer, so that both accept the same differences and no other.
//
// Zydis is there only where the build found it and defined
// OPWALK_HAVE_ZYDIS; without it, Zydis::Present is false and Decode
// answers nothing.
#ifndef OPWALK_TESTS_ZYDIS_AGREEMENT_H
#define OPWALK_TESTS_ZYDIS_AGREEMENT_H

#ifdef OPWALK_HAVE_ZYDIS
#include <Zydis/Zydis.h>
#endif

#include <cstddef>
#include <cstdint>

#include "opwalk/walker.h"

namespace opwalk::test {

// One decoder's answer at a place: a status and, when Complete, a length.
struct DecodeAnswer {
  DecodeStatus status = DecodeStatus::Invalid;
  int length = 0;
  bool operator==(const DecodeAnswer& other) const {
    return status == other.status && length == other.length;
  }
  bool operator!=(const DecodeAnswer& other) const { return !(*this == other); }
};

// The bits of code that an exact mode decodes: 16, 32 or 64 (0 for an own mode).
constexpr int ExactBits(Mode mode) {
  return mode == Mode::Exact16 ? 16 : mode == Mode::Exact32 ? 32 : mode == Mode::Exact64 ? 64 : 0;
}

// Zydis in the machine mode and stack width of 16-, 32- or 64-bit code, with
// its default decoder modes.
class Zydis {
 public:
#ifdef OPWALK_HAVE_ZYDIS
  static constexpr bool Present = true;
  explicit Zydis(int bits) {
    const auto mode = bits == 64   ? ZYDIS_MACHINE_MODE_LONG_64
                      : bits == 32 ? ZYDIS_MACHINE_MODE_LEGACY_32
                                   : ZYDIS_MACHINE_MODE_LEGACY_16;
    const auto stack = bits == 64   ? ZYDIS_STACK_WIDTH_64
                       : bits == 32 ? ZYDIS_STACK_WIDTH_32
                                    : ZYDIS_STACK_WIDTH_16;
    ZydisDecoderInit(&decoder_, mode, stack);
  }
  DecodeAnswer Decode(const std::uint8_t* code, std::size_t available) const {
    ZydisDecodedInstruction instruction;
    const ZyanStatus status =
        ZydisDecoderDecodeInstruction(&decoder_, nullptr, code, available, &instruction);
    if (ZYAN_SUCCESS(status)) return {DecodeStatus::Complete, instruction.length};
    return {status == ZYDIS_STATUS_NO_MORE_DATA ? DecodeStatus::NeedsMoreBytes : DecodeStatus::Invalid, 0};
  }

 private:
  ZydisDecoder decoder_;
#else
  static constexpr bool Present = false;
  explicit Zydis(int) {}
  DecodeAnswer Decode(const std::uint8_t*, std::size_t) const { return {}; }
#endif
};

// The places where Zydis and the exact tables may answer differently, for a
// reason docs/fidelity.md gives. Returns the difference's name, or nullptr
// where a difference is a fault.
inline const char* KnownDifference(const std::uint8_t* code, std::size_t available, int bits) {
  std::size_t at = 0;
  auto isPrefix = [bits](std::uint8_t b) {
    return b == 0x26 || b == 0x2E || b == 0x36 || b == 0x3E || b == 0x64 || b == 0x65 || b == 0x66 ||
           b == 0x67 || b == 0xF0 || b == 0xF2 || b == 0xF3 || (bits == 64 && (b & 0xF0) == 0x40);
  };
  while (at < available && at < 15 && isPrefix(code[at])) ++at;
  if (at + 2 >= available || code[at] != 0x62) return nullptr;
  // Knights Corner's MVEX: 62 with P1 bit 2 clear, in 64-bit code. Zydis
  // decodes it; the tables have no MVEX map.
  if (bits == 64 && !(code[at + 2] & 0x04)) return "MVEX";
  return nullptr;
}

}  // namespace opwalk::test

#endif  // OPWALK_TESTS_ZYDIS_AGREEMENT_H
