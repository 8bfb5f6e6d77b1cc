// The feature mask read from cpuid's and xgetbv's answers, made up here from
// the processor manuals' bit numbers, and the path a list and a mask choose.
#include "processor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "walk_paths.h"

namespace opwalk::test {
namespace {

using internal::CpuidAnswers;
using internal::DecodeFeatures;
using internal::Feature;
using internal::FeatureMask;
using internal::WalkPath;

// The answers' bits, as the manuals number them: cpuid leaf 1 ecx, leaf 7
// ebx and ecx, and XCR0.
constexpr std::uint32_t Popcnt = 1u << 23, OsXsave = 1u << 27, Avx = 1u << 28;
constexpr std::uint32_t Bmi1 = 1u << 3, Avx2 = 1u << 5, Bmi2 = 1u << 8, Avx512F = 1u << 16,
                        Avx512Bw = 1u << 30, Avx512Vl = 1u << 31;
constexpr std::uint32_t Avx512Vbmi = 1u << 1;
constexpr std::uint64_t X87 = 1, Sse = 2, AvxState = 4, Opmask = 0x20, ZmmHi256 = 0x40, Hi16Zmm = 0x80;
constexpr std::uint64_t EveryState = X87 | Sse | AvxState | Opmask | ZmmHi256 | Hi16Zmm;

// A processor with every feature the mask knows (an Ice Lake or a Zen 4), on
// a system that saves every register state.
CpuidAnswers Everything() {
  CpuidAnswers answers;
  answers.leaf0.eax = 0x1B;
  answers.leaf1.ecx = Popcnt | OsXsave | Avx;
  answers.leaf7.ebx = Bmi1 | Avx2 | Bmi2 | Avx512F | Avx512Bw | Avx512Vl;
  answers.leaf7.ecx = Avx512Vbmi;
  answers.xcr0 = EveryState;
  return answers;
}

// The same processor with some of its answers changed.
struct Change {
  std::uint32_t highestLeaf = 0x1B;
  std::uint32_t leaf1EcxOff = 0, leaf7EbxOff = 0, leaf7EcxOff = 0;
  std::uint64_t xcr0 = EveryState;
};
CpuidAnswers EverythingBut(const Change& change) {
  CpuidAnswers answers = Everything();
  answers.leaf0.eax = change.highestLeaf;
  answers.leaf1.ecx &= ~change.leaf1EcxOff;
  answers.leaf7.ebx &= ~change.leaf7EbxOff;
  answers.leaf7.ecx &= ~change.leaf7EcxOff;
  answers.xcr0 = change.xcr0;
  return answers;
}

// A processor with AVX2 and no AVX-512 (a Haswell, or a Zen 3).
CpuidAnswers Avx2Only() {
  return EverythingBut({.leaf7EbxOff = Avx512F | Avx512Bw | Avx512Vl,
                        .leaf7EcxOff = Avx512Vbmi,
                        .xcr0 = X87 | Sse | AvxState});
}

constexpr FeatureMask Scalar = Feature::Popcnt | Feature::Bmi1 | Feature::Bmi2;
constexpr FeatureMask Ymm = Feature::YmmState | Feature::Avx2;
constexpr FeatureMask Avx512Subsets = Feature::Avx512Bw | Feature::Avx512Vl | Feature::Avx512Vbmi;

struct DecodingCase {
  const char* name;
  CpuidAnswers answers;
  FeatureMask features;
};

TEST(DecodeFeaturesTest, ReadsTheMaskAsTheManualsSay) {
  CpuidAnswers allOnes;
  allOnes.leaf0 = allOnes.leaf1 = allOnes.leaf7 = {~0u, ~0u, ~0u, ~0u};
  allOnes.xcr0 = ~std::uint64_t{0};
  CpuidAnswers allOnesButOsXsave = allOnes;
  allOnesButOsXsave.leaf1.ecx &= ~OsXsave;

  const DecodingCase cases[] = {
      {"every feature, every state", Everything(), Feature::All},
      {"every bit of every answer set: no bit beyond the known ones", allOnes, Feature::All},
      {"nothing", CpuidAnswers{}, 0},
      {"AVX2 and no AVX-512", Avx2Only(), Scalar | Ymm},
      // What the system saves decides the vector features, whatever cpuid says.
      {"xgetbv not enabled (no OSXSAVE): XCR0 is not read", EverythingBut({.leaf1EcxOff = OsXsave}), Scalar},
      {"every bit set but OSXSAVE", allOnesButOsXsave, Scalar},
      {"no state saved", EverythingBut({.xcr0 = 0}), Scalar},
      {"SSE state only: no AVX2 without the YMM state", EverythingBut({.xcr0 = X87 | Sse}), Scalar},
      {"the upper YMM halves without SSE",
       EverythingBut({.xcr0 = X87 | AvxState | Opmask | ZmmHi256 | Hi16Zmm}), Scalar},
      {"YMM state only: no AVX-512 without the ZMM state", EverythingBut({.xcr0 = X87 | Sse | AvxState}),
       Scalar | Ymm},
      {"no opmask state", EverythingBut({.xcr0 = EveryState & ~Opmask}), Scalar | Ymm},
      {"no upper ZMM halves", EverythingBut({.xcr0 = EveryState & ~ZmmHi256}), Scalar | Ymm},
      {"no upper sixteen ZMM registers", EverythingBut({.xcr0 = EveryState & ~Hi16Zmm}), Scalar | Ymm},
      // AVX-512 BW, VL and VBMI count only along with AVX-512 F.
      {"the subsets without AVX-512 F", EverythingBut({.leaf7EbxOff = Avx512F}),
       Scalar | Ymm | Feature::ZmmState},
      {"AVX-512 F alone", EverythingBut({.leaf7EbxOff = Avx512Bw | Avx512Vl, .leaf7EcxOff = Avx512Vbmi}),
       Feature::All & ~Avx512Subsets},
      {"no VBMI", EverythingBut({.leaf7EcxOff = Avx512Vbmi}), Feature::All & ~Feature::Avx512Vbmi},
      {"no BW", EverythingBut({.leaf7EbxOff = Avx512Bw}), Feature::All & ~Feature::Avx512Bw},
      {"no VL", EverythingBut({.leaf7EbxOff = Avx512Vl}), Feature::All & ~Feature::Avx512Vl},
      {"AVX-512 and no AVX2", EverythingBut({.leaf7EbxOff = Avx2}), Feature::All & ~Feature::Avx2},
      // The scalar features, one by one.
      {"no POPCNT", EverythingBut({.leaf1EcxOff = Popcnt}), Feature::All & ~Feature::Popcnt},
      {"no BMI1", EverythingBut({.leaf7EbxOff = Bmi1}), Feature::All & ~Feature::Bmi1},
      {"no BMI2", EverythingBut({.leaf7EbxOff = Bmi2}), Feature::All & ~Feature::Bmi2},
      // A leaf above the highest one cpuid has is not read, whatever it holds.
      {"no leaf 7", EverythingBut({.highestLeaf = 6}),
       Feature::Popcnt | Feature::YmmState | Feature::ZmmState},
      {"no leaf 1 either", EverythingBut({.highestLeaf = 0}), 0},
  };
  for (const DecodingCase& c : cases) {
    EXPECT_EQ(DecodeFeatures(c.answers), c.features) << c.name;
  }
}

#if defined(__x86_64__) && !defined(__ILP32__) && (defined(__GNUC__) || defined(__clang__))
// This processor's mask against the compiler runtime's own reading of cpuid
// and XCR0.
TEST(ProcessorFeaturesTest, AgreesWithTheCompilerRuntime) {
  __builtin_cpu_init();
  const FeatureMask features = internal::ProcessorFeatures();
  const struct {
    const char* name;
    FeatureMask feature;
    bool supported;
  } readings[] = {
      {"popcnt", Feature::Popcnt, __builtin_cpu_supports("popcnt") != 0},
      {"bmi", Feature::Bmi1, __builtin_cpu_supports("bmi") != 0},
      {"bmi2", Feature::Bmi2, __builtin_cpu_supports("bmi2") != 0},
      {"avx2", Feature::Avx2, __builtin_cpu_supports("avx2") != 0},
      {"avx512f", Feature::Avx512F, __builtin_cpu_supports("avx512f") != 0},
      {"avx512bw", Feature::Avx512Bw, __builtin_cpu_supports("avx512bw") != 0},
      {"avx512vl", Feature::Avx512Vl, __builtin_cpu_supports("avx512vl") != 0},
      {"avx512vbmi", Feature::Avx512Vbmi, __builtin_cpu_supports("avx512vbmi") != 0},
  };
  for (const auto& f : readings) {
    EXPECT_EQ((features & f.feature) != 0, f.supported) << f.name;
  }
  // The vector features come with the state of their registers.
  EXPECT_TRUE(internal::HasFeatures(features, (features & Feature::Avx2) ? Feature::YmmState : 0));
  EXPECT_TRUE(internal::HasFeatures(features, (features & Feature::Avx512F) ? Feature::ZmmState : 0));
  EXPECT_EQ(features & ~Feature::All, 0u);
}
#endif

// ---- The choice ------------------------------------------------------------------

// The first entry whose needs are all present is taken, whatever comes after
// it; none, when no entry's are.
TEST(FirstPathForTest, TakesTheFirstEntryWhoseNeedsAreAllPresent) {
  constexpr FeatureMask A = 1, B = 2, C = 4;
  const WalkPath list[] = {{.name = "a and b", .needs = A | B, .walk = nullptr, .lengths = nullptr},
                           {.name = "a", .needs = A, .walk = nullptr, .lengths = nullptr},
                           {.name = "c", .needs = C, .walk = nullptr, .lengths = nullptr},
                           {.name = "none", .needs = 0, .walk = nullptr, .lengths = nullptr}};
  const struct {
    FeatureMask features;
    const char* taken;
  } cases[] = {{A | B | C, "a and b"}, {A | B, "a and b"}, {A | C, "a"}, {A, "a"},
               {B | C, "c"},           {B, "none"},        {0, "none"}};
  for (const auto& c : cases) {
    const WalkPath* const taken = internal::FirstPathFor(list, c.features);
    ASSERT_NE(taken, nullptr) << "features " << c.features;
    EXPECT_STREQ(taken->name, c.taken) << "features " << c.features;
  }
  const std::span<const WalkPath> withoutTheLast(list, 3);
  EXPECT_EQ(internal::FirstPathFor(withoutTheLast, B), nullptr);
  EXPECT_EQ(internal::FirstPathFor({}, Feature::All), nullptr);
}

// The name of the path this build's list takes for a processor, or "portable"
// where the build lacks the path (a build other than for x86-64).
std::string InThisBuild(const char* name) {
  for (const WalkPath& path : internal::WalkPaths()) {
    if (std::string(path.name) == name) return name;
  }
  return "portable";
}

// This build's list, for processors and systems as cpuid and xgetbv describe
// them: the path the walk takes, and the path whose longest step between
// starts it takes, the first that has one of its own and runs there.
TEST(FirstPathForTest, TheListTakesThePathEachProcessorRuns) {
  const struct {
    const char* name;
    CpuidAnswers answers;
    const char* taken;
    const char* longestStep;
  } cases[] = {
      {"every feature", Everything(), "avx512vbmi", "avx2"},
      {"AVX-512 VBMI, with the system saving the YMM state only",
       EverythingBut({.xcr0 = X87 | Sse | AvxState}), "avx2", "avx2"},
      {"AVX-512 without VBMI", EverythingBut({.leaf7EcxOff = Avx512Vbmi}), "avx2", "avx2"},
      {"AVX-512 VBMI without BW", EverythingBut({.leaf7EbxOff = Avx512Bw}), "avx2", "avx2"},
      {"AVX-512 VBMI without F", EverythingBut({.leaf7EbxOff = Avx512F}), "avx2", "avx2"},
      {"AVX-512 and no AVX2", EverythingBut({.leaf7EbxOff = Avx2}), "avx512vbmi", "portable"},
      {"AVX2 and no AVX-512", Avx2Only(), "avx2", "avx2"},
      {"AVX2 without BMI2", EverythingBut({.leaf7EbxOff = Avx512F | Bmi2}), "portable", "portable"},
      {"AVX2 without the YMM state", EverythingBut({.leaf1EcxOff = OsXsave}), "portable", "portable"},
      {"no BMI1", EverythingBut({.leaf7EbxOff = Bmi1}), "portable", "portable"},
      {"no POPCNT", EverythingBut({.leaf1EcxOff = Popcnt}), "portable", "portable"},
      {"nothing", CpuidAnswers{}, "portable", "portable"},
  };
  const auto paths = internal::WalkPaths();
  for (const auto& c : cases) {
    const WalkPath* const taken = internal::FirstPathFor(paths, DecodeFeatures(c.answers));
    ASSERT_NE(taken, nullptr) << c.name;
    EXPECT_EQ(taken->name, InThisBuild(c.taken)) << c.name;
    const auto stepPath = std::find_if(paths.begin(), paths.end(), [&](const WalkPath& path) {
      return path.name == InThisBuild(c.longestStep);
    });
    ASSERT_NE(stepPath, paths.end()) << c.name;
    EXPECT_EQ(internal::LongestStepFor(paths, DecodeFeatures(c.answers)), stepPath->longestStep) << c.name;
  }
}

// Walk takes what the choice takes for this processor; the last path needs
// nothing, so that there is always one.
TEST(FirstPathForTest, ChoosesForThisProcessor) {
  EXPECT_EQ(&internal::ChosenPath(),
            internal::FirstPathFor(internal::WalkPaths(), internal::ProcessorFeatures()));
  EXPECT_EQ(internal::WalkPaths().back().needs, 0u);
  for (const WalkPath& path : internal::WalkPaths()) {
    EXPECT_EQ(path.needs & ~Feature::All, 0u)
        << path.name << " needs a feature no processor is found to have";
    EXPECT_EQ(path.runsHere(), internal::HasFeatures(internal::ProcessorFeatures(), path.needs)) << path.name;
  }
}

}  // namespace
}  // namespace opwalk::test
