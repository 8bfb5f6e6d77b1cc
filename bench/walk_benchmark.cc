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
#include <random>
#include <string>
#include <vector>

#include "opwalk/walker.h"
#include "straightforward_walk.h"
#include "walk_paths.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using opwalk::internal::WalkPath;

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

// Random bytes broken every few hundred bytes by a run of 66 and 67 bytes of
// up to 4 KiB.
Bytes PrefixRuns(std::size_t count) {
  std::mt19937_64 generator(3);
  Bytes bytes = Random(count);
  for (std::size_t at = 0; at < count;) {
    const std::size_t run = std::min<std::size_t>(generator() % 4096, count - at);
    for (std::size_t i = 0; i < run; ++i) bytes[at + i] = (generator() & 1) ? 0x66 : 0x67;
    at += run + generator() % 512;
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
  }
  const struct {
    const char* name;
    Bytes bytes;
  } shapes[] = {
      {"random", Random(SyntheticBytes)},
      {"zeros", Bytes(SyntheticBytes, 0x00)},
      {"0F-run", Bytes(SyntheticBytes, 0x0F)},
      {"F6-run", Bytes(SyntheticBytes, 0xF6)},
      {"F7-run", Bytes(SyntheticBytes, 0xF7)},
      {"66-run", Bytes(SyntheticBytes, 0x66)},
      {"prefix-heavy", PrefixHeavy(SyntheticBytes)},
      {"prefix-runs", PrefixRuns(SyntheticBytes)},
  };
  for (const auto& shape : shapes) {
    auto buffer = std::make_shared<const Bytes>(WithSlack(shape.bytes));
    Register(shape.name, buffer, SyntheticBytes);
    if (shape.name == std::string("random") || shape.name == std::string("prefix-heavy")) {
      RegisterLengths(shape.name, buffer, SyntheticBytes);
    }
  }

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
