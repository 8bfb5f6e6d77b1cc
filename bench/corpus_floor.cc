// corpus_floor [--threads N] [--whole] DIR...: what the corpus walk could reach
// at best. It lists every regular file under the directories as opwalk.corpus
// does (symbolic links not followed), then N threads take the files one at a
// time and walk each to its end with WalkInstructions: read a piece of 4 MiB at
// a time into a buffer of their own, kept from file to file, the bytes of an
// instruction cut by a piece's end carried to the next; or, with --whole, read
// whole, as Opwalk reads its file. It prints the files, the bytes, the seconds
// from the listing's start to the last walk's end, and MB/s. The corpus
// benchmark (corpus_run.sh) holds opwalk.corpus against it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "corpus_pieces.h"
#include "opwalk/walker.h"

namespace {

namespace fs = std::filesystem;

struct Listed {
  std::string path;
  std::uintmax_t size;
};

void ListFiles(const fs::path& top, std::vector<Listed>& files) {
  std::error_code error;
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(top, error), end; !error && it != end; it.increment(error)) {
    entries.push_back(it->path());
  }
  std::sort(entries.begin(), entries.end());
  for (const fs::path& entry : entries) {
    const fs::file_status status = fs::symlink_status(entry, error);
    if (error) continue;
    if (fs::is_directory(status)) {
      ListFiles(entry, files);
    } else if (fs::is_regular_file(status)) {
      files.push_back({entry.string(), fs::file_size(entry, error)});
    }
  }
}

// Reads the file whole into `buffer`, followed by the walk's zero slack, and
// walks it; returns the bytes read, 0 when it cannot be read.
std::uint64_t ReadWholeAndWalk(const std::string& path, std::vector<std::uint8_t>& buffer) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return 0;
  std::size_t filled = 0;
  for (;;) {
    if (buffer.size() < filled + opwalk::SlackBytes + (1 << 20)) {
      buffer.resize(std::max(buffer.size() * 2, filled + opwalk::SlackBytes + (1 << 20)));
    }
    const std::size_t room = buffer.size() - filled - opwalk::SlackBytes;
    const std::size_t count = std::fread(buffer.data() + filled, 1, room, file);
    filled += count;
    if (count < room) break;
  }
  std::fclose(file);
  std::memset(buffer.data() + filled, 0, opwalk::SlackBytes);
  const std::uint8_t* const end = buffer.data() + filled;
  if (opwalk::WalkInstructions(buffer.data(), end, 4) < end) std::abort();  // never so
  return filled;
}

// Reads the file a piece at a time and walks each piece as the floor does
// (WalkFloorPiece, corpus_pieces.h); returns the bytes read, 0 when it cannot
// be read.
std::uint64_t ReadPiecesAndWalk(const std::string& path, std::vector<std::uint8_t>& buffer) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return 0;
  const std::uint64_t read = opwalk::bench::WalkInPieces(
      buffer, opwalk::bench::FloorRoom,
      [file](std::uint8_t* at, std::size_t count) { return std::fread(at, 1, count, file); },
      opwalk::bench::WalkFloorPiece);
  std::fclose(file);
  return read;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned threads = 2;
  bool whole = false;
  std::vector<fs::path> tops;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--whole") == 0) {
      whole = true;
    } else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
      threads = static_cast<unsigned>(std::max(1, std::atoi(argv[++i])));
    } else {
      tops.emplace_back(argv[i]);
    }
  }
  if (tops.empty()) {
    std::fputs("Usage: corpus_floor [--threads N] [--whole] DIR...\n", stderr);
    return 2;
  }

  const auto start = std::chrono::steady_clock::now();
  std::vector<Listed> files;
  for (const fs::path& top : tops) ListFiles(top, files);
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> bytes{0};
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      std::vector<std::uint8_t> buffer;
      std::uint64_t mine = 0;
      for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
        mine += whole ? ReadWholeAndWalk(files[i].path, buffer) : ReadPiecesAndWalk(files[i].path, buffer);
      }
      bytes += mine;
    });
  }
  for (std::thread& worker : workers) worker.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%zu files, %llu bytes, %.3f s, %.0f MB/s\n", files.size(),
              static_cast<unsigned long long>(bytes.load()), seconds,
              static_cast<double>(bytes) / seconds / 1e6);
  return 0;
}
