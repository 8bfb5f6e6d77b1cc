// Bytes per second of the walk alone, in memory, along each of the walker's
// paths that runs here (as opwalk::Walk walks, into a CodeFile that keeps
// nothing; "walker(...)" marks the path that Walk chooses) against the straightforward per-instruction form
// of the walk, on real compiled code and on the shapes of input that could defeat a fast path, in both modes.
//
// And the length at every offset (".../lengths/..."), as LengthsAtEveryOffset
// measures it, along each path against a loop that calls InstructionLength at
// every offset, on the real code, random bytes and bytes half of which are
// prefixes (on a long run of prefixes the loop takes time quadratic in the
// run's length, so the other shapes are left out). To run these alone:
// --benchmark_filter=/lengths/
//
// And the instruction starts (".../starts/..."), as InstructionStarts hands
// them over, along each path, on the real code and on the shapes whose
// instructions are longer than the 255 bytes the lengths list: text of
// 300-dot leader lines ('.' is the prefix 2E) and runs of 254, 255, 256 and
// 1,000 prefixes, each followed by a NOP. Their speed is held against the
// real code's: --benchmark_filter=/starts/
//
// And the exact modes ("<input>/exact-64-bit/<path>", ".../lengths/..." and
// ".../starts/..."), each path's Walk against the straightforward exact walk
// (one exact decoding per instruction, an invalid byte stepped over as one),
// its lengths at every offset against a loop of InstructionLength in the
// mode, and its instruction starts as InstructionStarts hands them over
// (and "starts/decoded", every start decoded, as along a path without exact
// lengths of its own), beside the own tables' 32-bit walk of the same bytes
// along the same path: the .text of the x86-64 libraries in 64-bit code and
// of the i386 ones in 32-bit code, random bytes in the three modes, and the shapes the vector
// form leaves to the quick reading or the whole decoding (runs of 14
// prefixes, runs of one to ten, dense VEX and EVEX). To run these alone: --benchmark_filter=/exact-
//
// The targets, on real x86-64 code: along the AVX-512 path the exact walk at
// least 5x the straightforward one, along the AVX2 path at least 4x (10x is
// the aim); in 64-bit code at least 0.7x the own tables' 32-bit walk along
// the same path; and the lengths at every offset at least 10x the loop.
//
//   walk_benchmark [google-benchmark flags] [FILE...]
//
// With no FILE, the 32-bit libraries and the large x86-64 binaries that exist
// here; those missing are left out. The 32-bit libraries come from Debian's
// i386 packages (see docs/performance.md).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "elf_text.h"
#include "opwalk/walker.h"
#include "straightforward_walk.h"
#include "test_bytes.h"
#include "walk_paths.h"

namespace {

using opwalk::internal::WalkPath;
using opwalk::test::Bytes;
using opwalk::test::WithSlack;

const char* const DefaultFiles[] = {
    // 32-bit code: dpkg --add-architecture i386 && apt-get install libllvm14:i386 ...
    "/usr/lib/i386-linux-gnu/libLLVM-14.so.1",
    "/usr/lib/i386-linux-gnu/libcrypto.so.3",
    "/lib/i386-linux-gnu/libc.so.6",
    // x86-64 code, read as 32-bit code.
    "/usr/lib/x86_64-linux-gnu/libLLVM-14.so.1",
    "/usr/lib/gcc/x86_64-linux-gnu/12/cc1plus",
};

constexpr std::size_t SyntheticBytes = std::size_t{16} << 20;

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The walk as Opwalk runs it, writing nowhere.
class DiscardingCodeFile final : public opwalk::CodeFile {
 public:
  bool Write(const std::uint8_t*, std::size_t count) override {
    written += count;
    return true;
  }
  std::size_t written = 0;
};

// A path's name, marked "walker(...)" when it is the one Walk takes here.
std::string Label(const WalkPath& path) {
  const std::string name = path.name;
  return &path == &opwalk::internal::ChosenPath() ? "walker(" + name + ")" : name;
}

void Register(const std::string& name, std::shared_ptr<const Bytes> buffer, std::size_t length) {
  for (int width : {4, 2}) {
    const std::string prefix = name + "/" + (width == 4 ? "32-bit" : "16-bit") + "/";
    auto add = [&](const std::string& contender, auto walk) {
      benchmark::RegisterBenchmark((prefix + contender).c_str(), [=](benchmark::State& state) {
        for (auto _ : state) benchmark::DoNotOptimize(walk(buffer->data(), length, width));
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * length));
      })->Unit(benchmark::kMillisecond);
    };
    for (const WalkPath& path : opwalk::internal::WalkPaths()) {
      if (!path.runsHere()) continue;
      add(Label(path), [&path](const std::uint8_t* data, std::size_t size, int w) {
        DiscardingCodeFile codeFile;
        opwalk::internal::WalkAlong(path, data, size, w, codeFile);
        return codeFile.written;
      });
    }
    add("straightforward", [](const std::uint8_t* data, std::size_t size, int w) {
      return opwalk::reference::StraightforwardWalk(data, data + size, w) - data;
    });
  }
}

// Registers the length at every offset of `length` bytes at the start of
// `buffer`, along each path and as a loop of InstructionLength calls.
void RegisterLengths(const std::string& name, std::shared_ptr<const Bytes> buffer, std::size_t length) {
  for (int width : {4, 2}) {
    const std::string prefix = name + "/" + (width == 4 ? "32-bit" : "16-bit") + "/lengths/";
    auto add = [&](const std::string& contender, auto measure) {
      benchmark::RegisterBenchmark((prefix + contender).c_str(), [=](benchmark::State& state) {
        Bytes lengths(length);
        for (auto _ : state) {
          measure(buffer->data(), length, width, lengths.data());
          benchmark::DoNotOptimize(lengths.data());
          benchmark::ClobberMemory();
        }
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * length));
      })->Unit(benchmark::kMillisecond);
    };
    for (const WalkPath& path : opwalk::internal::WalkPaths()) {
      if (!path.runsHere()) continue;
      add(Label(path), [&path](const std::uint8_t* code, std::size_t count, int w, std::uint8_t* lengths) {
        opwalk::internal::LengthsAtEveryOffsetAlong(path, code, count, w, lengths);
      });
    }
    add("InstructionLength-loop",
        [](const std::uint8_t* code, std::size_t count, int w, std::uint8_t* lengths) {
          for (std::size_t at = 0; at < count; ++at) {
            const std::size_t instruction = opwalk::InstructionLength(code + at, count - at, w);
            lengths[at] = static_cast<std::uint8_t>(instruction <= 255 ? instruction : 0);
          }
        });
  }
}

// Counts the starts it is given.
class CountingStartList final : public opwalk::StartList {
 public:
  bool Take(const std::uint64_t*, std::size_t count) override {
    starts += count;
    return true;
  }
  std::size_t starts = 0;
};

// Registers the starts of `length` bytes at the start of `buffer` along each path.
void RegisterStarts(const std::string& name, std::shared_ptr<const Bytes> buffer, std::size_t length) {
  for (int width : {4, 2}) {
    const std::string prefix = name + "/" + (width == 4 ? "32-bit" : "16-bit") + "/starts/";
    for (const WalkPath& path : opwalk::internal::WalkPaths()) {
      if (!path.runsHere()) continue;
      benchmark::RegisterBenchmark((prefix + Label(path)).c_str(), [=, &path](benchmark::State& state) {
        for (auto _ : state) {
          CountingStartList list;
          opwalk::internal::InstructionStartsAlong(path, buffer->data(), length, width, list);
          benchmark::DoNotOptimize(list.starts);
        }
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * length));
      })->Unit(benchmark::kMillisecond);
    }
  }
}

// ---- The exact modes -----------------------------------------------------------

const char* ModeName(opwalk::Mode mode) {
  return mode == opwalk::Mode::Exact64   ? "exact-64-bit"
         : mode == opwalk::Mode::Exact32 ? "exact-32-bit"
                                         : "exact-16-bit";
}

// The straightforward exact walk: one decoding per instruction.
std::size_t StraightforwardExactWalk(const std::uint8_t* data, std::size_t size, opwalk::Mode mode) {
  std::size_t at = 0;
  while (at < size) {
    const std::size_t length = opwalk::InstructionLength(data + at, size + opwalk::SlackBytes - at, mode);
    at += length != 0 ? length : 1;
  }
  return at;
}

// The exact walk and the lengths at every offset in `mode` along each path,
// the straightforward walk and the loop of InstructionLength; and, where
// `own` is set, the own tables' 32-bit walk of the same bytes along each path.
void RegisterExact(const std::string& name, std::shared_ptr<const Bytes> buffer, std::size_t length,
                   opwalk::Mode mode, bool own) {
  const std::string prefix = name + "/" + ModeName(mode) + "/";
  auto add = [&](const std::string& label, auto run) {
    benchmark::RegisterBenchmark(label.c_str(), [=](benchmark::State& state) {
      Bytes lengths(length);
      for (auto _ : state) {
        benchmark::DoNotOptimize(run(buffer->data(), length, lengths.data()));
        benchmark::ClobberMemory();
      }
      state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * length));
    })->Unit(benchmark::kMillisecond);
  };
  for (const WalkPath& path : opwalk::internal::WalkPaths()) {
    if (!path.runsHere()) continue;
    add(prefix + Label(path), [&path, mode](const std::uint8_t* data, std::size_t size, std::uint8_t*) {
      DiscardingCodeFile codeFile;
      opwalk::internal::WalkAlong(path, data, size, mode, codeFile);
      return codeFile.written;
    });
  }
  add(prefix + "straightforward", [mode](const std::uint8_t* data, std::size_t size, std::uint8_t*) {
    return StraightforwardExactWalk(data, size, mode);
  });
  for (const WalkPath& path : opwalk::internal::WalkPaths()) {
    if (!path.runsHere()) continue;
    add(prefix + "lengths/" + Label(path),
        [&path, mode](const std::uint8_t* code, std::size_t count, std::uint8_t* lengths) {
          return opwalk::internal::LengthsAtEveryOffsetAlong(path, code, count, mode, lengths);
        });
  }
  add(prefix + "lengths/InstructionLength-loop",
      [mode](const std::uint8_t* code, std::size_t count, std::uint8_t* lengths) {
        for (std::size_t at = 0; at < count; ++at)
          lengths[at] = static_cast<std::uint8_t>(opwalk::InstructionLength(code + at, count - at, mode));
        return count;
      });
  for (const WalkPath& path : opwalk::internal::WalkPaths()) {
    if (!path.runsHere()) continue;
    add(prefix + "starts/" + Label(path),
        [&path, mode](const std::uint8_t* code, std::size_t count, std::uint8_t*) {
          CountingStartList list;
          opwalk::internal::InstructionStartsAlong(path, code, count, mode, list);
          return list.starts;
        });
  }
  // And every start decoded, as along a path without exact lengths of its own.
  WalkPath decoding = opwalk::internal::WalkPaths().back();
  decoding.exactLengths = nullptr;
  add(prefix + "starts/decoded",
      [decoding, mode](const std::uint8_t* code, std::size_t count, std::uint8_t*) {
        CountingStartList list;
        opwalk::internal::InstructionStartsAlong(decoding, code, count, mode, list);
        return list.starts;
      });
  if (!own) return;
  for (const WalkPath& path : opwalk::internal::WalkPaths()) {
    if (!path.runsHere()) continue;
    add(name + "/32-bit/" + Label(path), [&path](const std::uint8_t* data, std::size_t size, std::uint8_t*) {
      DiscardingCodeFile codeFile;
      opwalk::internal::WalkAlong(path, data, size, 4, codeFile);
      return codeFile.written;
    });
  }
}

// Instructions that the vector form leaves to the quick reading: VEX, EVEX
// and XOP with their prefixes' payloads, as compilers emit them, in a random
// order.
Bytes DenseVexEvex(std::size_t count) {
  static const char* const instructions[] = {
      "C5 F9 6F 44 24 10",              // vmovdqa xmm0, [rsp+16]
      "C5 FD 7F 0C 24",                 // vmovdqa [rsp], ymm1
      "C4 E2 7D 18 4C 24 08",           // vbroadcastss ymm1, [rsp+8]
      "C4 C1 78 28 C8",                 // vmovaps xmm1, xmm8
      "C4 E3 79 16 C0 01",              // vpextrd eax, xmm0, 1
      "62 F1 7C 48 10 44 24 01",        // vmovups zmm0, [rsp+64]
      "62 F1 FD 48 7F 4C 24 02",        // vmovdqa64 [rsp+128], zmm1
      "62 F2 7D 48 58 05 10 00 00 00",  // vpbroadcastd zmm0, [rip+16]
      "C5 F8 77",                       // vzeroupper
      "8F E9 78 C3 C1",                 // vprotq xmm0, xmm1 (XOP)
      "C5 FA 10 05 00 01 00 00",        // vmovss xmm0, [rip+256]
  };
  std::mt19937 generator(5);
  Bytes bytes;
  while (bytes.size() < count) {
    const Bytes one = opwalk::test::Hex(instructions[generator() % std::size(instructions)]);
    bytes.insert(bytes.end(), one.begin(), one.end());
  }
  bytes.resize(count);
  return bytes;
}

// The exact modes' inputs: the .text of each default library, random bytes
// and the worst shapes.
void RegisterExactInputs() {
  const struct {
    const char* path;
    const char* name;
  } texts[] = {
      {"/usr/lib/x86_64-linux-gnu/libc.so.6", "libc.text"},
      {"/usr/lib/x86_64-linux-gnu/libLLVM-14.so.1", "libLLVM-14.text"},
      {"/usr/lib/gcc/x86_64-linux-gnu/12/cc1plus", "cc1plus.text"},
      {"/usr/lib32/libc.so.6", "i386-libc.text"},
      {"/lib/i386-linux-gnu/libc.so.6", "i386-libc.text"},
      {"/usr/lib/i386-linux-gnu/libcrypto.so.3", "i386-libcrypto.text"},
  };
  std::vector<std::string> done;
  for (const auto& text : texts) {
    if (std::find(done.begin(), done.end(), text.name) != done.end()) continue;
    opwalk::testing::ElfText elf = opwalk::testing::ReadElfText(text.path);
    if (elf.bits == 0 || elf.code.empty()) continue;
    done.emplace_back(text.name);
    const std::size_t length = elf.code.size();
    auto buffer = std::make_shared<const Bytes>(WithSlack(std::move(elf.code)));
    RegisterExact(text.name, buffer, length, elf.bits == 64 ? opwalk::Mode::Exact64 : opwalk::Mode::Exact32,
                  true);
  }
  auto random = std::make_shared<const Bytes>(WithSlack(opwalk::test::RandomBytes(SyntheticBytes, 1)));
  for (opwalk::Mode mode : {opwalk::Mode::Exact64, opwalk::Mode::Exact32, opwalk::Mode::Exact16})
    RegisterExact("random", random, SyntheticBytes, mode, false);
  auto runs = std::make_shared<const Bytes>(WithSlack(opwalk::test::RunsOfPrefixes(14, SyntheticBytes)));
  RegisterExact("66x14-runs", runs, SyntheticBytes, opwalk::Mode::Exact64, false);
  auto mixed = std::make_shared<const Bytes>(WithSlack(opwalk::test::ShortPrefixRuns(SyntheticBytes, 3)));
  RegisterExact("short-prefix-runs", mixed, SyntheticBytes, opwalk::Mode::Exact64, false);
  auto vex = std::make_shared<const Bytes>(WithSlack(DenseVexEvex(SyntheticBytes)));
  RegisterExact("vex-evex", vex, SyntheticBytes, opwalk::Mode::Exact64, false);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::vector<std::string> files(argv + 1, argv + argc);
  if (files.empty()) {
    for (const char* path : DefaultFiles) {
      if (std::filesystem::exists(path)) files.emplace_back(path);
    }
  }

  for (const std::string& path : files) {
    Bytes bytes = ReadFile(path);
    const std::size_t length = bytes.size();
    if (length == 0) {
      std::fprintf(stderr, "walk_benchmark: %s: missing or empty, left out\n", path.c_str());
      continue;
    }
    // The directory too: the same library name comes in 32-bit and 64-bit form.
    const std::filesystem::path name(path);
    const std::string label = name.parent_path().filename().string() + "/" + name.filename().string();
    auto buffer = std::make_shared<const Bytes>(WithSlack(std::move(bytes)));
    Register(label, buffer, length);
    RegisterLengths(label, buffer, length);
    RegisterStarts(label, buffer, length);
  }
  const struct {
    const char* name;
    Bytes bytes;
  } shapes[] = {
      {"random", opwalk::test::RandomBytes(SyntheticBytes, 1)},
      {"zeros", Bytes(SyntheticBytes, 0x00)},
      {"0F-run", Bytes(SyntheticBytes, 0x0F)},
      {"F6-run", Bytes(SyntheticBytes, 0xF6)},
      {"F7-run", Bytes(SyntheticBytes, 0xF7)},
      {"66-run", Bytes(SyntheticBytes, 0x66)},
      {"prefix-heavy", opwalk::test::PrefixHeavy(SyntheticBytes, 2)},
      {"prefix-runs", opwalk::test::PrefixRuns(SyntheticBytes, 3, 4096)},
      {"dot-leaders", opwalk::test::DotLeaders(SyntheticBytes)},
      {"66x254-runs", opwalk::test::RunsOfPrefixes(254, SyntheticBytes)},
      {"66x255-runs", opwalk::test::RunsOfPrefixes(255, SyntheticBytes)},
      {"66x256-runs", opwalk::test::RunsOfPrefixes(256, SyntheticBytes)},
      {"66x1000-runs", opwalk::test::RunsOfPrefixes(1000, SyntheticBytes)},
  };
  if (argc <= 1) RegisterExactInputs();
  for (const auto& shape : shapes) {
    auto buffer = std::make_shared<const Bytes>(WithSlack(shape.bytes));
    const std::string name = shape.name;
    Register(name, buffer, SyntheticBytes);
    if (name == "random" || name == "prefix-heavy") RegisterLengths(name, buffer, SyntheticBytes);
    if (name == "dot-leaders" || name.find("-runs") != std::string::npos)
      RegisterStarts(name, buffer, SyntheticBytes);
  }

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
