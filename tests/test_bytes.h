// What the tests, the fuzzer and the benchmark share: byte strings written as
// hex, real code, the shapes of input that could defeat a fast path, FileBuffers,
// the boundaries of the straightforward walk, and a CodeFile and a StartList
// that keep what they are given.
#ifndef OPWALK_TESTS_TEST_BYTES_H
#define OPWALK_TESTS_TEST_BYTES_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "opwalk/walker.h"
#include "straightforward_walk.h"

namespace opwalk::test {

using Bytes = std::vector<std::uint8_t>;

// The DefaultWidth of each mode.
constexpr int Mode32 = 4;
constexpr int Mode16 = 2;

// "8B 44 24 08" -> {0x8B, 0x44, 0x24, 0x08}.
inline Bytes Hex(const std::string& text) {
  Bytes bytes;
  std::size_t pos = 0;
  while ((pos = text.find_first_not_of(' ', pos)) != std::string::npos) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(pos, 2), nullptr, 16)));
    pos += 2;
  }
  return bytes;
}

// An input, with the name that a failure shows.
struct Input {
  const char* name;
  Bytes bytes;
};

// `hex` repeated to `count` bytes, the last copy cut short.
inline Bytes Tiled(const std::string& hex, std::size_t count) {
  const Bytes unit = Hex(hex);
  Bytes bytes;
  while (bytes.size() < count) bytes.insert(bytes.end(), unit.begin(), unit.end());
  bytes.resize(count);
  return bytes;
}

// A 32-bit function as a compiler lays it out: frame set-up, loads through
// the frame and through SIB forms, a call, a loop, stores with immediates; and
// a few instructions with 66 and 67.
inline const char RealCode32[] =
    "55 89 E5 57 56 53 83 EC 2C 8B 45 08 8B 55 0C 85 C0 74 1E 8B 0C 85 00 10 40 00 "
    "8D 74 26 00 8B 04 24 E8 10 32 00 00 C7 44 24 04 FF 00 00 00 C7 05 40 20 40 00 "
    "01 00 00 00 66 C7 45 F0 34 12 0F B6 45 F3 0F 84 20 01 00 00 F6 45 F4 01 75 E9 "
    "FF 15 88 30 40 00 A1 44 20 40 00 F3 A5 81 7D 08 00 01 00 00 7F 05 E9 10 FF FF "
    "FF 83 C4 2C 5B 5E 5F 5D C2 08 00 C3 67 8B 46 08 F7 C0 01 00 00 00 66 67 A1 12 34";

// The same kind of code in the 16-bit form.
inline const char RealCode16[] =
    "55 8B EC 83 EC 04 56 57 8B 76 04 8B 7E 06 B8 00 4C CD 21 C7 46 FC 01 00 "
    "8A 04 3C 24 74 07 A0 34 12 E8 F0 FF 26 8B 1E 80 00 9A 00 00 00 10 EB FE "
    "66 B8 00 00 01 00 F7 06 10 00 00 80 5F 5E 8B E5 5D CA 04 00";

// Deterministic pseudo-random bytes, as a file of unknown contents.
inline Bytes RandomBytes(std::size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  Bytes bytes(count);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(generator());
  return bytes;
}

// Random bytes with every other byte a prefix (66, 67 and others): short runs
// of every length, with every parity of 66 and 67.
inline Bytes PrefixHeavy(std::size_t count, unsigned seed) {
  static const std::uint8_t prefixes[] = {0x66, 0x67, 0xF3, 0x2E, 0x64, 0xF0};
  Bytes bytes = RandomBytes(count, seed);
  for (std::size_t i = 0; i < count; i += 2) bytes[i] = prefixes[bytes[i] % std::size(prefixes)];
  return bytes;
}

// Random bytes broken by runs of one to ten prefixes, mostly 66 and 67: every
// short run, with every parity of each.
inline Bytes ShortPrefixRuns(std::size_t count, unsigned seed) {
  static const std::uint8_t prefixes[] = {0x66, 0x67, 0x66, 0x67, 0xF3, 0x2E};
  std::mt19937 generator(seed);
  Bytes bytes = RandomBytes(count, seed);
  for (std::size_t at = 0; at + 10 < count; at += 1 + generator() % 8) {
    const std::size_t run = 1 + generator() % 10;
    for (std::size_t i = 0; i < run; ++i, ++at) bytes[at] = prefixes[generator() % std::size(prefixes)];
  }
  return bytes;
}

// Random bytes broken by runs of 66 and 67 of 1 to `longest` bytes, a few
// hundred bytes apart.
inline Bytes PrefixRuns(std::size_t count, unsigned seed, std::size_t longest) {
  std::mt19937 generator(seed);
  Bytes bytes = RandomBytes(count, seed);
  for (std::size_t at = 0; at < count;) {
    const std::size_t run = std::min<std::size_t>(1 + generator() % longest, count - at);
    for (std::size_t i = 0; i < run; ++i) bytes[at + i] = (generator() & 3) ? 0x66 : 0x67;
    at += run + generator() % 400;
  }
  return bytes;
}

// Runs of up to 300 prefixes, and one of 20000, longer than any path's chunk.
inline Bytes LongPrefixRuns(std::size_t count, unsigned seed) {
  Bytes bytes = PrefixRuns(count, seed, 300);
  std::fill(bytes.begin() + 2000, bytes.begin() + 2000 + 20000, 0x66);
  return bytes;
}

// Runs of prefixes of the lengths at the vector paths' edges (a lone prefix,
// the most resolved in place and one more, a whole block of 32 or 64 scanned
// at once and one more), mixing 66, 67, F3 and 2E, each beginning at every
// offset of a 32-byte block, after 90 bytes and before an instruction whose
// length changes with both widths.
inline Bytes PrefixRunsAtEveryOffset() {
  static const std::uint8_t prefixes[] = {0x66, 0x67, 0xF3, 0x2E, 0x67};
  const Bytes after = Hex("C7 84 24 10 00 00 00 44 33 22 11");
  Bytes bytes;
  std::size_t next = 0;
  for (std::size_t run : {1, 2, 7, 8, 9, 31, 32, 33, 64, 65}) {
    for (std::size_t offset = 0; offset < 32; ++offset) {
      while (bytes.size() % 32 != offset) bytes.push_back(0x90);
      for (std::size_t i = 0; i < run; ++i) bytes.push_back(prefixes[next++ % std::size(prefixes)]);
      bytes.insert(bytes.end(), after.begin(), after.end());
    }
  }
  return bytes;
}

// `count` bytes of instructions of `run` 66 prefixes and a 90 (NOP): each
// longer than the 255 bytes that LengthsAtEveryOffset lists when `run` is 255
// or more.
inline Bytes RunsOfPrefixes(std::size_t run, std::size_t count) {
  Bytes unit(run, 0x66);
  unit.push_back(0x90);
  Bytes bytes;
  while (bytes.size() < count) bytes.insert(bytes.end(), unit.begin(), unit.end());
  bytes.resize(count);
  return bytes;
}

// `count` bytes of a text's table of contents, each line led by 300 dots to
// its page: '.' is the prefix 2E, so that each line holds an instruction of
// more than 300 bytes.
inline Bytes DotLeaders(std::size_t count) {
  std::string text;
  for (unsigned line = 1; text.size() < count; ++line) {
    text += "Section " + std::to_string(line) + " " + std::string(300, '.') + " " + std::to_string(line * 7) +
            "\n";
  }
  return Bytes(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(count));
}

// 90, then 00 00 pairs: a walk that starts on the wrong byte of a pair stays
// one byte off for as long as the pairs go on.
inline Bytes OffByOne(std::size_t count) {
  Bytes bytes(count, 0);
  bytes[0] = 0x90;
  return bytes;
}

// The first `count` bytes of this very program (fewer where it is shorter, none
// where /proc/self/exe is missing): real compiled code, if not IA-32 code.
inline Bytes OwnExecutable(std::size_t count) {
  std::ifstream in("/proc/self/exe", std::ios::binary);
  Bytes bytes(count);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// The file's bytes followed by SlackBytes zero bytes.
inline Bytes WithSlack(const Bytes& file) {
  Bytes buffer = file;
  buffer.resize(file.size() + SlackBytes, 0);
  return buffer;
}

// The lengths of the instructions the file splits into, measured one by one,
// ending at a length of 0 should one come.
inline std::vector<std::size_t> MeasuredLengths(const Bytes& file, int defaultWidth) {
  const Bytes buffer = WithSlack(file);
  std::vector<std::size_t> lengths;
  for (std::size_t at = 0; at < file.size(); at += lengths.back()) {
    lengths.push_back(MeasureInstruction(buffer.data() + at, defaultWidth));
    if (lengths.back() == 0) break;  // a length never seen in the expected lengths
  }
  return lengths;
}

// The boundaries of the straightforward walk of the `length` bytes at the
// start of `buffer`, which holds their slack: from 0 to the first at or past
// `length`.
inline std::vector<std::size_t> Boundaries(const Bytes& buffer, std::size_t length, int defaultWidth) {
  std::vector<std::size_t> boundaries{0};
  while (boundaries.back() < length) {
    boundaries.push_back(boundaries.back() +
                         reference::StraightforwardLength(buffer.data() + boundaries.back(), defaultWidth));
  }
  return boundaries;
}

// The first of `boundaries` at or past `offset`, and the last before it.
inline std::size_t FirstAtOrPast(const std::vector<std::size_t>& boundaries, std::size_t offset) {
  return *std::lower_bound(boundaries.begin(), boundaries.end(), offset);
}
inline std::size_t LastBefore(const std::vector<std::size_t>& boundaries, std::size_t offset) {
  return *(std::lower_bound(boundaries.begin(), boundaries.end(), offset) - 1);
}

class MemoryCodeFile final : public CodeFile {
 public:
  explicit MemoryCodeFile(std::size_t refuseAfterSpans = SIZE_MAX) : spansLeft_(refuseAfterSpans) {}

  bool Write(const std::uint8_t* bytes, std::size_t count) override {
    if (spansLeft_ == 0) return false;
    --spansLeft_;
    written.insert(written.end(), bytes, bytes + count);
    spanEnds.push_back(written.size());
    return true;
  }

  Bytes written;
  std::vector<std::size_t> spanEnds;

 private:
  std::size_t spansLeft_;
};

// Keeps the starts it is given, the end handed with the last block, and the
// size of each block; refuses a block after `refuseAfterBlocks`.
class MemoryStartList final : public StartList {
 public:
  explicit MemoryStartList(std::size_t refuseAfterBlocks = SIZE_MAX) : blocksLeft_(refuseAfterBlocks) {}

  bool Take(const std::uint64_t* given, std::size_t count) override {
    if (blocksLeft_ == 0) return false;
    --blocksLeft_;
    // Each block begins where the last one's instructions ended.
    if (!starts.empty() && given[0] != end) chained = false;
    starts.insert(starts.end(), given, given + count);
    end = given[count];
    blockSizes.push_back(count);
    return true;
  }

  std::vector<std::uint64_t> starts;
  std::uint64_t end = 0;
  std::vector<std::size_t> blockSizes;
  bool chained = true;

 private:
  std::size_t blocksLeft_;
};

// Walks `file` in a FileBuffer of its own and returns what was written.
inline Bytes WalkOutput(const Bytes& file, int defaultWidth) {
  const Bytes buffer = WithSlack(file);
  MemoryCodeFile codeFile;
  Walk(buffer.data(), file.size(), defaultWidth, codeFile);
  return codeFile.written;
}

}  // namespace opwalk::test

#endif  // OPWALK_TESTS_TEST_BYTES_H
