// x86-64, as GCC and clang see it: cpuid says what the processor has, and
// xgetbv which register state the system saves across a switch of threads.
// Each answer is read once.
#include <cpuid.h>

#include "processor.h"

namespace opwalk::internal {
namespace {

struct Features {
  bool avx512Vbmi = false;
  bool avx2 = false;
};

// Bits of cpuid leaf 1 (ecx) and leaf 7 (ebx, ecx), and of XCR0.
constexpr unsigned Leaf1Popcnt = 1u << 23, Leaf1OsXsave = 1u << 27;
constexpr unsigned Leaf7Bmi1 = 1u << 3, Leaf7Avx2 = 1u << 5, Leaf7Bmi2 = 1u << 8, Leaf7Avx512F = 1u << 16,
                   Leaf7Avx512Bw = 1u << 30;
constexpr unsigned Leaf7EcxAvx512Vbmi = 1u << 1;
constexpr unsigned long long YmmState = 0x06;  // SSE and the upper halves of the 256-bit registers
constexpr unsigned long long ZmmState = 0xE6;  // those, the mask registers and both 512-bit halves

Features Ask() {
  Features features;
  if (__get_cpuid_max(0, nullptr) < 7) return features;
  unsigned leaf1[4] = {}, leaf7[4] = {};  // eax ebx ecx edx
  __cpuid_count(1, 0, leaf1[0], leaf1[1], leaf1[2], leaf1[3]);
  __cpuid_count(7, 0, leaf7[0], leaf7[1], leaf7[2], leaf7[3]);
  if (!(leaf1[2] & Leaf1OsXsave) || !(leaf1[2] & Leaf1Popcnt) || !(leaf7[1] & Leaf7Bmi1)) return features;
  unsigned eax = 0, edx = 0;
  __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
  const unsigned long long xcr0 = (static_cast<unsigned long long>(edx) << 32) | eax;

  features.avx2 = (leaf7[1] & Leaf7Avx2) && (leaf7[1] & Leaf7Bmi2) && (xcr0 & YmmState) == YmmState;
  features.avx512Vbmi = (leaf7[1] & Leaf7Avx512F) && (leaf7[1] & Leaf7Avx512Bw) &&
                        (leaf7[2] & Leaf7EcxAvx512Vbmi) && (xcr0 & ZmmState) == ZmmState;
  return features;
}

const Features& Processor() {
  static const Features features = Ask();
  return features;
}

}  // namespace

bool RunsAvx512Vbmi() { return Processor().avx512Vbmi; }
bool RunsAvx2() { return Processor().avx2; }

}  // namespace opwalk::internal
