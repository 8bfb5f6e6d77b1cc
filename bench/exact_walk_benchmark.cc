// Bytes per second of the exact decoding walked plainly, one DecodeExact call
// per instruction from a file's first byte to its end (an invalid byte is
// stepped over as one), beside the straightforward walk of the own tables
// (tests/straightforward_walk.h) over the same bytes.
//
//   exact_walk_benchmark [google-benchmark flags] [FILE...]
//
// A 64-bit ELF file is walked as 64-bit code by the exact decoding and as
// 32-bit code by the own tables, which know no 64-bit code; anything else as
// 32-bit code by both. With no FILE, the large binaries of this machine that
// exist, and 16 MiB of random bytes. The walker's paths in the exact modes,
// against the same straightforward exact walk, are in walk_benchmark
// (--benchmark_filter=/exact-).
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

#include "exact_decode.h"
#include "opwalk/walker.h"
#include "straightforward_walk.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

const char* const DefaultFiles[] = {
    "/usr/lib/x86_64-linux-gnu/libLLVM-14.so.1", "/usr/lib/gcc/x86_64-linux-gnu/12/cc1plus",
    "/usr/lib/x86_64-linux-gnu/libc.so.6",       "/usr/lib32/libc.so.6",
    "/usr/lib/i386-linux-gnu/libcrypto.so.3",
};

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The exact decoding's bits for a file: 64 for a 64-bit ELF file, else 32.
int ExactBits(const Bytes& bytes) {
  return bytes.size() > 4 && bytes[0] == 0x7F && bytes[1] == 'E' && bytes[2] == 'L' && bytes[3] == 'F' &&
                 bytes[4] == 2
             ? 64
             : 32;
}

std::size_t ExactWalk(const std::uint8_t* code, std::size_t length, int bits) {
  std::size_t at = 0, instructions = 0;
  while (at < length) {
    const auto decoded = opwalk::internal::DecodeExact(code + at, length - at, bits);
    at += decoded.status == opwalk::DecodeStatus::Complete ? decoded.length : 1;
    ++instructions;
  }
  return instructions;
}

void Register(const std::string& name, std::shared_ptr<const Bytes> buffer, std::size_t length,
              int exactBits) {
  auto add = [&](const std::string& contender, auto walk) {
    benchmark::RegisterBenchmark((name + "/" + contender).c_str(), [=](benchmark::State& state) {
      for (auto _ : state) benchmark::DoNotOptimize(walk(buffer->data(), length));
      state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * length));
    })->Unit(benchmark::kMillisecond);
  };
  add("own-straightforward/32-bit", [](const std::uint8_t* data, std::size_t size) {
    return opwalk::reference::StraightforwardWalk(data, data + size, 4) - data;
  });
  add("exact-straightforward/" + std::to_string(exactBits) + "-bit",
      [exactBits](const std::uint8_t* data, std::size_t size) { return ExactWalk(data, size, exactBits); });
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
    Bytes bytes = ReadFile(path);
    const std::size_t length = bytes.size();
    if (length == 0) {
      std::fprintf(stderr, "exact_walk_benchmark: %s: missing or empty, left out\n", path.c_str());
      continue;
    }
    const int bits = ExactBits(bytes);
    const std::filesystem::path name(path);
    bytes.resize(length + opwalk::SlackBytes, 0);  // the own walk's zero slack
    Register(name.parent_path().filename().string() + "/" + name.filename().string(),
             std::make_shared<const Bytes>(std::move(bytes)), length, bits);
  }
  if (defaults) {
    constexpr std::size_t count = std::size_t{16} << 20;
    std::mt19937_64 generator(1);
    Bytes random(count + opwalk::SlackBytes, 0);
    for (std::size_t i = 0; i < count; ++i) random[i] = static_cast<std::uint8_t>(generator());
    auto buffer = std::make_shared<const Bytes>(std::move(random));
    Register("random", buffer, count, 32);
    Register("random", buffer, count, 64);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
