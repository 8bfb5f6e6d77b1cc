// x86-64, as GCC and clang see it: cpuid says what the processor has, and
// xgetbv which register state the system saves across a switch of threads.
// They are asked once.
#include <cpuid.h>

#include "processor.h"

namespace opwalk::internal {
namespace {

constexpr std::uint32_t Leaf1EcxOsXsave = 1u << 27;  // xgetbv may be run

CpuidRegisters Leaf(unsigned leaf) {
  CpuidRegisters r;
  __cpuid_count(leaf, 0, r.eax, r.ebx, r.ecx, r.edx);
  return r;
}

CpuidAnswers Ask() {
  CpuidAnswers answers;
  answers.leaf0.eax = __get_cpuid_max(0, nullptr);
  if (answers.leaf0.eax >= 1) answers.leaf1 = Leaf(1);
  if (answers.leaf0.eax >= 7) answers.leaf7 = Leaf(7);
  if (answers.leaf1.ecx & Leaf1EcxOsXsave) {
    std::uint32_t eax = 0, edx = 0;
    __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    answers.xcr0 = (std::uint64_t{edx} << 32) | eax;
  }
  return answers;
}

}  // namespace

FeatureMask ProcessorFeatures() {
  static const FeatureMask features = DecodeFeatures(Ask());
  return features;
}

}  // namespace opwalk::internal
