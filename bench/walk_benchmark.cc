// Bytes per second of the walk alone, in memory (opwalk::Walk, as Opwalk runs
// it, into a CodeFile that keeps nothing) against the straightforward
// per-instruction form of the walk, on real compiled code,
// random bytes, zero bytes and a prefix-heavy mix, in both modes.
//
//   walk_benchmark [google-benchmark flags] [FILE...]
//
// With no FILE, the large binaries of the C++ toolchain that exist here.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "opwalk/walker.h"
#include "straightforward_walk.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

const char* const DefaultFiles[] = {
    "/usr/lib/x86_64-linux-gnu/libLLVM-14.so.1",
    "/usr/lib/gcc/x86_64-linux-gnu/12/cc1plus",
    "/usr/bin/cmake",
};

constexpr std::size_t SyntheticBytes = std::size_t{16} << 20;

// A FileBuffer: the bytes and their zero slack.
Bytes WithSlack(Bytes bytes) {
  bytes.resize(bytes.size() + opwalk::SlackBytes, 0);
  return bytes;
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes Random(std::size_t count) {
  std::mt19937_64 generator(1);
  Bytes bytes(count);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(generator());
  return bytes;
}

// One byte in two a prefix (66, 67, F3, 2E ...), the rest random.
Bytes PrefixHeavy(std::size_t count) {
  static const std::uint8_t prefixes[] = {0x66, 0x67, 0xF3, 0xF2, 0x2E, 0x3E, 0x26, 0x64, 0xF0};
  std::mt19937_64 generator(2);
  Bytes bytes(count);
  for (auto& b : bytes) {
    const auto r = generator();
    b = (r & 1) ? prefixes[(r >> 8) % std::size(prefixes)] : static_cast<std::uint8_t>(r >> 16);
  }
  return bytes;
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

std::size_t Walker(const std::uint8_t* buffer, std::size_t length, int width) {
  DiscardingCodeFile codeFile;
  opwalk::Walk(buffer, length, width, codeFile);
  return codeFile.written;
}

std::size_t Straightforward(const std::uint8_t* buffer, std::size_t length, int width) {
  return static_cast<std::size_t>(opwalk::reference::StraightforwardWalk(buffer, buffer + length, width) - buffer);
}

void Register(const std::string& name, std::shared_ptr<const Bytes> buffer, std::size_t length) {
  struct Contender {
    const char* name;
    std::size_t (*walk)(const std::uint8_t*, std::size_t, int);
  };
  const Contender contenders[] = {{"walker", &Walker}, {"straightforward", &Straightforward}};
  for (int width : {4, 2}) {
    for (const Contender& contender : contenders) {
      const std::string label = name + "/" + (width == 4 ? "32-bit" : "16-bit") + "/" + contender.name;
      benchmark::RegisterBenchmark(label.c_str(), [=](benchmark::State& state) {
        for (auto _ : state) benchmark::DoNotOptimize(contender.walk(buffer->data(), length, width));
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * length));
      })->Unit(benchmark::kMillisecond);
    }
  }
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
    Register(std::filesystem::path(path).filename().string(),
             std::make_shared<const Bytes>(WithSlack(std::move(bytes))), length);
  }
  Register("random", std::make_shared<const Bytes>(WithSlack(Random(SyntheticBytes))), SyntheticBytes);
  Register("zeros", std::make_shared<const Bytes>(WithSlack(Bytes(SyntheticBytes, 0))), SyntheticBytes);
  Register("prefix-heavy", std::make_shared<const Bytes>(WithSlack(PrefixHeavy(SyntheticBytes))),
           SyntheticBytes);

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
