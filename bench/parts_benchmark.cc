// Bytes per second of PartsAtEveryOffset, the parts of the instruction at
// every offset in 16-byte records, beside a loop of PartsOf at every offset
// (what a superset disassembly without it does), in each mode on the same
// bytes.
//
//   parts_benchmark [google-benchmark flags] [FILE...]
//
// Each FILE's .text section is read (the whole file when it has none): a
// 64-bit ELF file's in Mode::Exact64, a 32-bit one's in Exact32 and Own32.
// With no FILE, the libc of this machine in both sizes where they exist, and
// 4 MiB of random bytes in all five modes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "elf_text.h"
#include "opwalk/walker.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

const char* const DefaultFiles[] = {
    "/usr/lib/x86_64-linux-gnu/libc.so.6",
    "/usr/lib32/libc.so.6",
    "/lib/i386-linux-gnu/libc.so.6",
};

const char* ModeName(opwalk::Mode mode) {
  switch (mode) {
    case opwalk::Mode::Own16:
      return "16-bit";
    case opwalk::Mode::Own32:
      return "32-bit";
    case opwalk::Mode::Exact16:
      return "exact-16-bit";
    case opwalk::Mode::Exact32:
      return "exact-32-bit";
    case opwalk::Mode::Exact64:
      return "exact-64-bit";
  }
  return "?";
}

// A loop of PartsOf at every offset, keeping what a record keeps.
std::size_t PartsLoop(const std::uint8_t* code, std::size_t count, opwalk::Mode mode) {
  std::size_t sum = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const opwalk::DecodedParts parts = opwalk::PartsOf(code + i, count - i, mode);
    benchmark::DoNotOptimize(parts);
    sum += parts.length;
  }
  return sum;
}

void Register(const std::string& name, std::shared_ptr<const Bytes> code, opwalk::Mode mode) {
  const std::string prefix = name + "/" + ModeName(mode) + "/";
  auto bytes = [code](benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * code->size()));
  };
  benchmark::RegisterBenchmark((prefix + "parts-at-every-offset").c_str(), [=](benchmark::State& state) {
    std::vector<opwalk::OffsetParts> records(code->size());
    for (auto _ : state) {
      benchmark::DoNotOptimize(opwalk::PartsAtEveryOffset(code->data(), code->size(), mode, records.data()));
      benchmark::ClobberMemory();
    }
    bytes(state);
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark((prefix + "parts-of-loop").c_str(), [=](benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(PartsLoop(code->data(), code->size(), mode));
    bytes(state);
  })->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::vector<std::string> files(argv + 1, argv + argc);
  const bool defaults = files.empty();
  if (defaults) {
    for (const char* path : DefaultFiles) {
      if (std::filesystem::exists(path)) files.emplace_back(path);
    }
  }
  for (const std::string& path : files) {
    opwalk::testing::ElfText text = opwalk::testing::ReadElfText(path);
    if (text.bits == 0) {
      std::ifstream in(path, std::ios::binary);
      text.code.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (text.code.empty()) {
      std::fprintf(stderr, "parts_benchmark: %s: missing or empty, left out\n", path.c_str());
      continue;
    }
    const std::filesystem::path name(path);
    const std::string label = name.parent_path().filename().string() + "/" + name.filename().string() +
                              (text.bits != 0 ? ".text" : "");
    auto code = std::make_shared<const Bytes>(std::move(text.code));
    if (text.bits == 64) {
      Register(label, code, opwalk::Mode::Exact64);
    } else {
      Register(label, code, opwalk::Mode::Exact32);
      Register(label, code, opwalk::Mode::Own32);
    }
  }
  if (defaults) {
    Bytes random(std::size_t{4} << 20);
    std::mt19937_64 generator(1);
    for (auto& byte : random) byte = static_cast<std::uint8_t>(generator());
    auto code = std::make_shared<const Bytes>(std::move(random));
    for (opwalk::Mode mode : {opwalk::Mode::Own16, opwalk::Mode::Own32, opwalk::Mode::Exact16,
                              opwalk::Mode::Exact32, opwalk::Mode::Exact64}) {
      Register("random", code, mode);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
