// Helpers shared by the tests: byte strings written as hex, FileBuffers, and a
// CodeFile that keeps what it is given.
#ifndef OPWALK_TESTS_TEST_BYTES_H
#define OPWALK_TESTS_TEST_BYTES_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "opwalk/walker.h"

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

// Walks `file` in a FileBuffer of its own and returns what was written.
inline Bytes WalkOutput(const Bytes& file, int defaultWidth) {
  const Bytes buffer = WithSlack(file);
  MemoryCodeFile codeFile;
  Walk(buffer.data(), file.size(), defaultWidth, codeFile);
  return codeFile.written;
}

}  // namespace opwalk::test

#endif  // OPWALK_TESTS_TEST_BYTES_H
