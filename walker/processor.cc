// The feature mask from the answers of cpuid and xgetbv, as the processor
// manuals say to read them: plain code, built for every processor, so that
// the tests hold it against made-up answers anywhere.
#include "processor.h"

namespace opwalk::internal {
namespace {

// Bits of cpuid leaf 1 (ecx) and leaf 7 (ebx, ecx).
constexpr std::uint32_t Leaf1EcxPopcnt = 1u << 23, Leaf1EcxOsXsave = 1u << 27;
constexpr std::uint32_t Leaf7EbxBmi1 = 1u << 3, Leaf7EbxAvx2 = 1u << 5, Leaf7EbxBmi2 = 1u << 8,
                        Leaf7EbxAvx512F = 1u << 16, Leaf7EbxAvx512Bw = 1u << 30, Leaf7EbxAvx512Vl = 1u << 31;
constexpr std::uint32_t Leaf7EcxAvx512Vbmi = 1u << 1;

// Bits of XCR0: the register state the system saves.
constexpr std::uint64_t YmmStateBits = 0x06;  // SSE, and the upper halves of the 256-bit registers
constexpr std::uint64_t ZmmStateBits = 0xE0;  // the mask registers and both parts of the 512-bit ones

}  // namespace

FeatureMask DecodeFeatures(const CpuidAnswers& answers) {
  const std::uint32_t highestLeaf = answers.leaf0.eax;
  const CpuidRegisters leaf1 = highestLeaf >= 1 ? answers.leaf1 : CpuidRegisters{};
  const CpuidRegisters leaf7 = highestLeaf >= 7 ? answers.leaf7 : CpuidRegisters{};
  const std::uint64_t xcr0 = (leaf1.ecx & Leaf1EcxOsXsave) != 0 ? answers.xcr0 : 0;

  FeatureMask features = 0;
  const auto add = [&features](bool present, FeatureMask feature) {
    if (present) features |= feature;
  };
  add((leaf1.ecx & Leaf1EcxPopcnt) != 0, Feature::Popcnt);
  add((leaf7.ebx & Leaf7EbxBmi1) != 0, Feature::Bmi1);
  add((leaf7.ebx & Leaf7EbxBmi2) != 0, Feature::Bmi2);

  const bool ymmState = (xcr0 & YmmStateBits) == YmmStateBits;
  const bool zmmState = ymmState && (xcr0 & ZmmStateBits) == ZmmStateBits;
  add(ymmState, Feature::YmmState);
  add(zmmState, Feature::ZmmState);
  add(ymmState && (leaf7.ebx & Leaf7EbxAvx2) != 0, Feature::Avx2);

  // The manuals have AVX-512 F checked along with each AVX-512 subset, which
  // extends it: a subset without it is not present.
  const bool avx512 = zmmState && (leaf7.ebx & Leaf7EbxAvx512F) != 0;
  add(avx512, Feature::Avx512F);
  add(avx512 && (leaf7.ebx & Leaf7EbxAvx512Bw) != 0, Feature::Avx512Bw);
  add(avx512 && (leaf7.ebx & Leaf7EbxAvx512Vl) != 0, Feature::Avx512Vl);
  add(avx512 && (leaf7.ecx & Leaf7EcxAvx512Vbmi) != 0, Feature::Avx512Vbmi);
  return features;
}

}  // namespace opwalk::internal
