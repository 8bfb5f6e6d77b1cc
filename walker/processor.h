// What this processor, and the system that runs it, can execute: one mask of
// the features the walk's paths may need, found once, when a path is first
// chosen. Each path states the features it needs (walk_paths.cc); this file
// knows nothing of the paths.
//
// DecodeFeatures (processor.cc, built everywhere) reads the mask from what
// cpuid and xgetbv answered. ProcessorFeatures asks them: one source file for
// each kind of processor (walker/CMakeLists.txt picks it), processor_x86.cc
// on x86-64, processor_other.cc, which finds none, elsewhere. Internal to the
// walker.
//
// walk_paths.h includes this file into the paths built for wider instruction
// sets: only constants, declarations and functions evaluated at compile time
// live here, so that no emitted function is shared with them.
#ifndef OPWALK_WALKER_PROCESSOR_H
#define OPWALK_WALKER_PROCESSOR_H

#include <cstdint>

namespace opwalk::internal {

// A set of features, one bit each.
using FeatureMask = std::uint32_t;

// The features, as the processor manuals name them. A feature of vector
// registers is present only where the system also saves those registers
// across a switch of threads, and an AVX-512 subset only with AVX-512 F.
struct Feature {
  static constexpr FeatureMask Popcnt = 1u << 0;
  static constexpr FeatureMask Bmi1 = 1u << 1;
  static constexpr FeatureMask Bmi2 = 1u << 2;
  static constexpr FeatureMask Avx2 = 1u << 3;
  static constexpr FeatureMask Avx512F = 1u << 4;
  static constexpr FeatureMask Avx512Bw = 1u << 5;
  static constexpr FeatureMask Avx512Vl = 1u << 6;
  static constexpr FeatureMask Avx512Vbmi = 1u << 7;
  // The system saves the 256-bit registers (XCR0's SSE and AVX state).
  static constexpr FeatureMask YmmState = 1u << 8;
  // It saves the 512-bit registers and the mask registers as well (XCR0's
  // opmask, ZMM_Hi256 and Hi16_ZMM state, with the YMM state).
  static constexpr FeatureMask ZmmState = 1u << 9;
  // Every feature above: no other bit is ever present.
  static constexpr FeatureMask All = (1u << 10) - 1;
};

// True when `present` holds every feature of `needed`.
constexpr bool HasFeatures(FeatureMask present, FeatureMask needed) { return (present & needed) == needed; }

// The four registers one cpuid leaf answers.
struct CpuidRegisters {
  std::uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

// What the decoding reads: cpuid leaves 0 (its eax, the highest leaf there
// is), 1 and 7 (subleaf 0), and XCR0 as xgetbv reads it. A leaf above the
// highest one is not read, and XCR0 is read only where leaf 1 says the system
// has enabled xgetbv (OSXSAVE); the decoding ignores them then.
struct CpuidAnswers {
  CpuidRegisters leaf0, leaf1, leaf7;
  std::uint64_t xcr0 = 0;
};

// The features those answers show.
FeatureMask DecodeFeatures(const CpuidAnswers& answers);

// The features of this processor and its system, found on the first call.
// None on a processor other than x86-64, or in a build that does not ask.
FeatureMask ProcessorFeatures();

}  // namespace opwalk::internal

#endif  // OPWALK_WALKER_PROCESSOR_H
