// What a corpus worker spends on each byte against what its floor spends, on
// one thread, in one process, on the same bytes in memory: each file is copied
// into a buffer of its own 4 MiB at a time (as reading it from the page cache
// does) and walked a piece at a time.
//
//   floor          corpus_floor's walk: WalkInstructions up to 4 KiB before a
//                  piece's end, the rest carried to the next
//   starts         InstructionStarts on the worker's pieces, the starts
//                  handed to a list that takes them and counts nothing
//   pieces         what _walk_piece does in the own tables (WalkOwnPiece,
//                  python/piece_counts.h): the instructions and the longest
//   pieces/opcodes the same with the opcodes counted (--opcodes)
//   pieces/lengths the same with the lengths counted (--plot)
//
//   corpus_cost [google-benchmark flags] [DIR or FILE...]
//
// From a directory (by default /usr/lib/x86_64-linux-gnu), its largest regular
// files up to 256 MiB in all (OPWALK_CORPUS_MIB); the 32-bit mode throughout,
// as opwalk.corpus walks by default. The corpus benchmark's goal, half its
// floor's speed on as many threads, is a ratio of at least 0.5 of pieces to
// floor here; --opcodes adds at most 30% to pieces.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "corpus_pieces.h"
#include "opwalk/walker.h"
#include "piece_counts.h"

namespace {

namespace fs = std::filesystem;

using opwalk::bench::PieceBytes;
constexpr std::size_t CarryBytes = 4096;  // opwalk.corpus's CARRY_BYTES

std::vector<std::vector<std::uint8_t>> Files;
std::size_t TotalBytes = 0;

void Load(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  TotalBytes += bytes.size();
  Files.push_back(std::move(bytes));
}

void LoadLargest(const fs::path& top, std::size_t budget) {
  std::vector<std::pair<std::uintmax_t, fs::path>> found;
  std::error_code error;
  for (fs::recursive_directory_iterator it(top, error), end; !error && it != end; it.increment(error)) {
    if (it->is_regular_file(error) && !it->is_symlink(error))
      found.emplace_back(it->file_size(error), it->path());
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [size, path] : found) {
    if (TotalBytes >= budget) break;
    Load(path);
  }
}

// Puts the file's bytes at `at` as fread would, `count` at a time, from memory.
class Copier {
 public:
  explicit Copier(const std::vector<std::uint8_t>& file) : file_(file) {}
  std::size_t operator()(std::uint8_t* at, std::size_t count) {
    count = std::min(count, file_.size() - taken_);
    std::memcpy(at, file_.data() + taken_, count);
    taken_ += count;
    return count;
  }

 private:
  const std::vector<std::uint8_t>& file_;
  std::size_t taken_ = 0;
};

// Takes the starts and does nothing with them.
class Dropped final : public opwalk::StartList {
 public:
  bool Take(const std::uint64_t* starts, std::size_t n) override {
    benchmark::DoNotOptimize(starts[n]);
    return true;
  }
};

// opwalk.corpus's _walk_open_file: pieces of PieceBytes after the carry,
// each walked by `walk(piece, filled, final)`, which returns where the
// pending instruction begins.
template <class WalkOne>
void WorkerWalk(const std::vector<std::uint8_t>& file, std::vector<std::uint8_t>& buffer, WalkOne walk) {
  opwalk::bench::WalkInPieces(buffer, PieceBytes + CarryBytes, Copier(file), walk);
}

void Floor(benchmark::State& state) {
  std::vector<std::uint8_t> buffer;
  for (auto _ : state) {
    for (const auto& file : Files) {
      opwalk::bench::WalkInPieces(buffer, opwalk::bench::FloorRoom, Copier(file),
                                  opwalk::bench::WalkFloorPiece);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * TotalBytes));
}

void Starts(benchmark::State& state) {
  std::vector<std::uint8_t> buffer;
  for (auto _ : state) {
    for (const auto& file : Files) {
      WorkerWalk(file, buffer, [](std::uint8_t* code, std::size_t count, bool) {
        Dropped list;
        opwalk::InstructionStarts(code, count, opwalk::Mode::Own32, list);
        return count;
      });
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * TotalBytes));
}

enum class Counted { Nothing, Opcodes, Lengths };

void Pieces(benchmark::State& state, Counted counted) {
  std::vector<std::uint8_t> buffer;
  std::vector<std::uint64_t> lengths(opwalk::python::LengthSlots), opcodes(opwalk::python::OpcodeSlots);
  std::uint64_t instructions = 0;
  for (auto _ : state) {
    for (const auto& file : Files) {
      std::uint64_t figures[opwalk::python::PieceSlots] = {};
      WorkerWalk(file, buffer, [&](std::uint8_t* code, std::size_t count, bool final) {
        return opwalk::python::WalkOwnPiece(code, count, opwalk::Mode::Own32, final, figures,
                                            counted == Counted::Lengths ? lengths.data() : nullptr,
                                            counted == Counted::Opcodes ? opcodes.data() : nullptr);
      });
      instructions += figures[opwalk::python::PieceInstructions];
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * TotalBytes));
  state.counters["ns/instruction"] = benchmark::Counter(
      static_cast<double>(instructions) * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const char* const mib = std::getenv("OPWALK_CORPUS_MIB");
  const std::size_t budget = (mib != nullptr ? std::strtoull(mib, nullptr, 10) : 256) << 20;
  std::vector<fs::path> inputs(argv + 1, argv + argc);
  if (inputs.empty()) inputs.emplace_back("/usr/lib/x86_64-linux-gnu");
  for (const fs::path& input : inputs) {
    std::error_code error;
    if (fs::is_directory(input, error)) {
      LoadLargest(input, TotalBytes + budget);
    } else {
      Load(input);
    }
  }
  if (TotalBytes == 0) {
    std::fputs("corpus_cost: no bytes to walk\n", stderr);
    return 2;
  }
  std::fprintf(stderr, "corpus_cost: %zu files, %zu bytes\n", Files.size(), TotalBytes);
  benchmark::RegisterBenchmark("floor", Floor)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("starts", Starts)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("pieces", Pieces, Counted::Nothing)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("pieces/opcodes", Pieces, Counted::Opcodes)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("pieces/lengths", Pieces, Counted::Lengths)->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
