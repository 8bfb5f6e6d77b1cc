// The .text section of an ELF file (32- or 64-bit, little-endian), found
// through its section headers: enough to walk a library's code in the tests.
// Reads the headers and the section only, not the whole file.
#ifndef OPWALK_TESTS_ELF_TEXT_H
#define OPWALK_TESTS_ELF_TEXT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace opwalk::testing {

struct ElfText {
  int bits = 0;  // 32 or 64, the ELF class; 0 when the file is no ELF file with a .text section
  std::vector<std::uint8_t> code;
};

// The .text section's first `limit` bytes at most.
inline ElfText ReadElfText(const std::string& path, std::size_t limit = SIZE_MAX) {
  ElfText result;
  std::ifstream in(path, std::ios::binary);
  auto read = [&in](std::uint64_t at, std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    in.clear();
    in.seekg(static_cast<std::streamoff>(at));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    if (static_cast<std::size_t>(in.gcount()) != size) bytes.clear();
    return bytes;
  };
  // Little-endian fields, as the file and this machine have them.
  auto field = [](const std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t size) {
    std::uint64_t value = 0;
    if (at + size <= bytes.size()) std::memcpy(&value, bytes.data() + at, size);
    return value;
  };
  const std::vector<std::uint8_t> header = read(0, 64);
  if (header.size() < 64 ||
      std::memcmp(header.data(),
                  "\x7F"
                  "ELF",
                  4) != 0 ||
      header[5] != 1)
    return result;
  const bool is64 = header[4] == 2;
  if (!is64 && header[4] != 1) return result;
  const std::uint64_t sectionsAt = is64 ? field(header, 0x28, 8) : field(header, 0x20, 4);
  const std::size_t entrySize = field(header, is64 ? 0x3A : 0x2E, 2);
  const std::size_t count = field(header, is64 ? 0x3C : 0x30, 2);
  const std::size_t namesIndex = field(header, is64 ? 0x3E : 0x32, 2);
  if (entrySize < (is64 ? 0x28u : 0x18u) || count == 0 || namesIndex >= count) return result;
  const std::vector<std::uint8_t> sections = read(sectionsAt, entrySize * count);
  if (sections.empty()) return result;
  // A section header's name, offset and size.
  auto name = [&](std::size_t i) { return field(sections, i * entrySize, 4); };
  auto offset = [&](std::size_t i) {
    return field(sections, i * entrySize + (is64 ? 0x18 : 0x10), is64 ? 8 : 4);
  };
  auto size = [&](std::size_t i) {
    return field(sections, i * entrySize + (is64 ? 0x20 : 0x14), is64 ? 8 : 4);
  };
  const std::vector<std::uint8_t> names = read(offset(namesIndex), size(namesIndex));
  for (std::size_t i = 0; i < count; ++i) {
    if (name(i) + 6 > names.size() || std::memcmp(names.data() + name(i), ".text", 6) != 0) continue;
    const std::uint64_t bytes = size(i) < limit ? size(i) : limit;
    result.code = read(offset(i), bytes);
    if (result.code.size() == bytes) result.bits = is64 ? 64 : 32;
    return result;
  }
  return result;
}

}  // namespace opwalk::testing

#endif  // OPWALK_TESTS_ELF_TEXT_H
