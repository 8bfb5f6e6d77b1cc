// The exact decoding held against Zydis 4, run as a black box, in 64-, 32-
// and 16-bit code: every opcode with every ModR/M byte in every map, random
// bytes at every offset, every instruction cut short, and the .text of the
// libraries on this machine walked from start to end. Each answer is a length,
// "needs more bytes" or "invalid"; the two must give the same, but for the
// places listed in KnownDifference (zydis_agreement.h, shared with the
// fuzzer), which docs/fidelity.md lists too.
//
// Without Zydis (libzydis-dev) found when the tests were configured, every
// test here skips and says so. Environment variables widen the runs:
//   OPWALK_EXACT_RANDOM_MIB  random bytes per mode, in MiB (1)
//   OPWALK_EXACT_TEXT_KIB    bytes of each library's .text, in KiB (1024; 0: all)
//   OPWALK_EXACT_SWEEP       1: every ModR/M byte in the sweeps, not one in 3
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "elf_text.h"
#include "exact_decode.h"
#include "zydis_agreement.h"

namespace {

using opwalk::DecodeStatus;
using opwalk::internal::DecodeExact;
using Bytes = std::vector<std::uint8_t>;

using Answer = opwalk::test::DecodeAnswer;
using opwalk::test::KnownDifference;
using opwalk::test::Zydis;

Answer Exact(const std::uint8_t* code, std::size_t available, int bits) {
  const auto decoded = DecodeExact(code, available, bits);
  return {decoded.status, decoded.status == DecodeStatus::Complete ? decoded.length : 0};
}

#define SKIP_WITHOUT_ZYDIS()                                                                                 \
  if (!Zydis::Present) {                                                                                     \
    GTEST_SKIP() << "Zydis 4 (libzydis-dev) was not found when the tests were configured: the exact tables " \
                    "are not held against it";                                                               \
  }

std::size_t FromEnvironment(const char* name, std::size_t otherwise) {
  const char* value = std::getenv(name);
  return value && *value ? std::strtoull(value, nullptr, 10) : otherwise;
}

std::string Hex(const std::uint8_t* bytes, std::size_t count) {
  std::string text;
  char cell[4];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(cell, sizeof cell, i ? " %02X" : "%02X", bytes[i]);
    text += cell;
  }
  return text;
}

// Compares the two at a place; records a difference, unless it is a known
// one, as a failure with its bytes.
struct Tally {
  std::size_t places = 0, agree = 0, known = 0, faults = 0;
  void Compare(const Zydis& zydis, const std::uint8_t* code, std::size_t available, int bits) {
    ++places;
    const Answer reference = zydis.Decode(code, available), exact = Exact(code, available, bits);
    if (reference == exact) {
      ++agree;
      return;
    }
    if (KnownDifference(code, available, bits)) {
      ++known;
      return;
    }
    if (++faults <= 20) {
      ADD_FAILURE() << bits << "-bit code, " << Hex(code, std::min<std::size_t>(available, 15)) << " ("
                    << available << " bytes available): Zydis " << static_cast<int>(reference.status) << "/"
                    << reference.length << ", exact " << static_cast<int>(exact.status) << "/"
                    << exact.length;
    }
  }
  double Share() const {
    return places ? 100.0 * static_cast<double>(agree) / static_cast<double>(places) : 100.0;
  }
  std::string Summary(int digits) const {
    std::ostringstream text;
    text << places << " places, " << std::fixed << std::setprecision(digits) << Share() << "% agree ("
         << known << " known differences)";
    return text.str();
  }
};

class ExactAgainstZydis : public ::testing::TestWithParam<int> {};

INSTANTIATE_TEST_SUITE_P(Modes, ExactAgainstZydis, ::testing::Values(64, 32, 16),
                         [](const ::testing::TestParamInfo<int>& mode) {
                           return "Bits" + std::to_string(mode.param);
                         });

// Every opcode of the legacy maps with every ModR/M byte, under the prefixes
// that change a decoding, followed by random bytes.
TEST_P(ExactAgainstZydis, EveryLegacyOpcodeAndModRM) {
  SKIP_WITHOUT_ZYDIS();
  const int bits = GetParam();
  const Zydis zydis(bits);
  const std::vector<Bytes> prefixSets = {{},     {0x66},       {0xF3},       {0xF2},       {0xF0},
                                         {0x67}, {0x66, 0xF2}, {0xF2, 0x66}, {0x66, 0xF3}, {0xF0, 0x66},
                                         {0x2E}, {0x66, 0x67}, {0x48},       {0x44},       {0x41},
                                         {0x4C}, {0x48, 0x66}, {0x66, 0x48}, {0xF3, 0x48}};
  const std::vector<Bytes> escapes = {{}, {0x0F}, {0x0F, 0x38}, {0x0F, 0x3A}};
  const unsigned step = FromEnvironment("OPWALK_EXACT_SWEEP", 0) ? 1 : 3;
  std::mt19937 random(5);
  Tally tally;
  for (const Bytes& prefixes : prefixSets) {
    for (const Bytes& escape : escapes) {
      for (unsigned opcode = 0; opcode < 256; ++opcode) {
        for (unsigned modrm = opcode % step; modrm < 256; modrm += step) {
          Bytes code = prefixes;
          code.insert(code.end(), escape.begin(), escape.end());
          code.push_back(static_cast<std::uint8_t>(opcode));
          code.push_back(static_cast<std::uint8_t>(modrm));
          for (int i = 0; i < 12; ++i) code.push_back(static_cast<std::uint8_t>(random()));
          tally.Compare(zydis, code.data(), code.size(), bits);
        }
      }
    }
  }
  EXPECT_EQ(tally.faults, 0u);
  std::cout << bits << "-bit legacy maps: " << tally.Summary(4) << "\n";
}

// Every opcode of the VEX, XOP and EVEX maps with every ModR/M byte, under
// every implied prefix, W and L, with random register fields, vvvv, EVEX.b,
// EVEX.z and opmasks half of the time.
TEST_P(ExactAgainstZydis, EveryVectorOpcodeAndModRM) {
  SKIP_WITHOUT_ZYDIS();
  const int bits = GetParam();
  const Zydis zydis(bits);
  const unsigned step = FromEnvironment("OPWALK_EXACT_SWEEP", 0) ? 1 : 3;
  std::mt19937 random(7);
  Tally tally;
  struct Space {
    std::uint8_t escape;
    std::vector<unsigned> maps;
  };
  for (const Space& space : {Space{0xC4, {1, 2, 3}}, Space{0x8F, {8, 9, 10}}, Space{0x62, {1, 2, 3, 5, 6}}}) {
    for (unsigned map : space.maps) {
      for (unsigned fields = 0; fields < 16; ++fields) {  // pp, W, L
        for (unsigned opcode = 0; opcode < 256; ++opcode) {
          for (unsigned modrm = (opcode + fields) % step; modrm < 256; modrm += step) {
            const unsigned r = random();
            const bool plain = (r & 1) == 0;  // register fields unused, vvvv 1111, no EVEX extras
            const unsigned pp = fields & 3, w = (fields >> 2) & 1;
            Bytes code = {space.escape};
            if (space.escape == 0x62) {
              const unsigned vectorLength = (fields >> 3) ? 2 : (r >> 1) % 3;
              code.push_back(static_cast<std::uint8_t>((plain ? 0xF0 : (r >> 8) & 0xF0) | map));
              code.push_back(static_cast<std::uint8_t>(w << 7 | (plain ? 0x78 : (r >> 12) & 0x78) | 4 | pp));
              code.push_back(
                  static_cast<std::uint8_t>(plain ? (vectorLength << 5 | 0x08 | 1) : (r >> 16) & 0xFF));
            } else {
              code.push_back(static_cast<std::uint8_t>((plain ? 0xE0 : (r >> 8) & 0xE0) | map));
              code.push_back(static_cast<std::uint8_t>(w << 7 | (plain ? 0x78 : (r >> 12) & 0x78) |
                                                       (fields >> 3) << 2 | pp));
            }
            code.push_back(static_cast<std::uint8_t>(opcode));
            code.push_back(static_cast<std::uint8_t>(modrm));
            for (int i = 0; i < 12; ++i) code.push_back(static_cast<std::uint8_t>(random()));
            tally.Compare(zydis, code.data(), code.size(), bits);
          }
        }
      }
    }
  }
  EXPECT_EQ(tally.faults, 0u);
  std::cout << bits << "-bit VEX, XOP and EVEX maps: " << tally.Summary(4) << "\n";
}

Bytes RandomBytes(std::size_t count, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  Bytes bytes(count);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

// Random bytes, decoded at every offset with every byte up to the end
// available: the length and the validity agree.
TEST_P(ExactAgainstZydis, RandomBytesAtEveryOffset) {
  SKIP_WITHOUT_ZYDIS();
  const int bits = GetParam();
  const Zydis zydis(bits);
  const Bytes bytes = RandomBytes(FromEnvironment("OPWALK_EXACT_RANDOM_MIB", 1) << 20, 1);
  Tally tally;
  for (std::size_t at = 0; at < bytes.size(); ++at) tally.Compare(zydis, &bytes[at], bytes.size() - at, bits);
  EXPECT_EQ(tally.faults, 0u);
  EXPECT_GE(tally.Share(), 99.99);
  std::cout << bits << "-bit random bytes: " << tally.Summary(5) << "\n";
}

// Every start in random bytes and in runs of prefixes and escapes, cut short
// after each of its first 15 bytes: needs more bytes, invalid or complete
// alike. Each cut copy ends where the memory ends, so that a read past it
// would be caught by AddressSanitizer.
TEST_P(ExactAgainstZydis, EveryInstructionCutShort) {
  SKIP_WITHOUT_ZYDIS();
  const int bits = GetParam();
  const Zydis zydis(bits);
  Bytes bytes = RandomBytes(1 << 16, 2);
  std::mt19937 random(3);
  static const std::uint8_t often[] = {0x66, 0x67, 0xF2, 0xF3, 0xF0, 0x0F, 0x0F,
                                       0x38, 0x3A, 0xC4, 0xC5, 0x62, 0x8F, 0x48};
  for (std::size_t i = bytes.size() / 2; i < bytes.size(); ++i) {
    if (random() % 3 == 0) bytes[i] = often[random() % std::size(often)];
  }
  Tally tally;
  for (std::size_t at = 0; at + 15 <= bytes.size(); ++at) {
    for (std::size_t available = 1; available <= 15; ++available) {
      const auto copy = std::make_unique<std::uint8_t[]>(available);
      std::copy_n(&bytes[at], available, copy.get());
      tally.Compare(zydis, copy.get(), available, bits);
    }
  }
  EXPECT_EQ(tally.faults, 0u);
  std::cout << bits << "-bit code cut short: " << tally.Summary(5) << "\n";
}

// The bytes of a walk that lie in instructions whose start and length agree,
// or that both judge invalid (each decoder then steps one byte); and, where a
// library's code begins, each instruction cut short.
struct WalkShare {
  std::size_t bytes = 0, agree = 0, invalid = 0, faults = 0;
};

WalkShare WalkBoth(const Zydis& zydis, const Bytes& code, int bits, const std::string& name) {
  WalkShare share;
  share.bytes = code.size();
  std::size_t at = 0;
  while (at < code.size()) {
    const Answer reference = zydis.Decode(&code[at], code.size() - at);
    const Answer exact = Exact(&code[at], code.size() - at, bits);
    const std::size_t step = reference.status == DecodeStatus::Complete ? reference.length : 1;
    if (reference == exact) {
      share.agree += step;
      if (reference.status != DecodeStatus::Complete) share.invalid += step;
    } else if (!KnownDifference(&code[at], code.size() - at, bits) && ++share.faults <= 5) {
      ADD_FAILURE() << name << " at " << at << ": "
                    << Hex(&code[at], std::min<std::size_t>(code.size() - at, 15)) << ": Zydis "
                    << static_cast<int>(reference.status) << "/" << reference.length << ", exact "
                    << static_cast<int>(exact.status) << "/" << exact.length;
    }
    // The first 16 KiB: each instruction cut short after each of its bytes,
    // alone in its memory.
    for (std::size_t available = 1; at < (16u << 10) && reference == exact && available < step; ++available) {
      const auto copy = std::make_unique<std::uint8_t[]>(available);
      std::copy_n(&code[at], available, copy.get());
      const Answer cutReference = zydis.Decode(copy.get(), available);
      const Answer cutExact = Exact(copy.get(), available, bits);
      if (!(cutReference == cutExact) && ++share.faults <= 5) {
        ADD_FAILURE() << name << " at " << at << ", cut to " << available << " bytes: Zydis "
                      << static_cast<int>(cutReference.status) << ", exact "
                      << static_cast<int>(cutExact.status);
      }
    }
    at += step;
  }
  return share;
}

// The .text of the ELF libraries of one class in `directories`, each walked
// from its start with both decoders. Prints each one's share of agreeing
// bytes (those below 100% always, all with OPWALK_EXACT_TEXT_KIB set).
void WalkLibraries(const std::vector<std::string>& directories, int elfBits, int bits) {
  const Zydis zydis(bits);
  const std::size_t limit = FromEnvironment("OPWALK_EXACT_TEXT_KIB", 1024) << 10;
  const bool everyLine = std::getenv("OPWALK_EXACT_TEXT_KIB") != nullptr;
  WalkShare total;
  std::size_t libraries = 0;
  std::vector<std::filesystem::path> seen;  // /lib is often /usr/lib
  for (const std::string& directory : directories) {
    std::error_code error;
    const auto canonical = std::filesystem::canonical(directory, error);
    if (error || std::find(seen.begin(), seen.end(), canonical) != seen.end()) continue;
    seen.push_back(canonical);
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
      const std::string name = entry.path().filename().string();
      if (!entry.is_regular_file(error) || name.find(".so") == std::string::npos) continue;
      paths.push_back(
          std::filesystem::canonical(entry.path(), error));  // each file once, whatever links to it
    }
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    for (const auto& path : paths) {
      const opwalk::testing::ElfText text =
          opwalk::testing::ReadElfText(path.string(), limit ? limit : SIZE_MAX);
      if (text.bits != elfBits || text.code.empty()) continue;
      ++libraries;
      const WalkShare share = WalkBoth(zydis, text.code, bits, path.string());
      total.bytes += share.bytes;
      total.agree += share.agree;
      total.invalid += share.invalid;
      total.faults += share.faults;
      if (everyLine || share.agree != share.bytes) {
        std::cout << "  " << bits << "-bit " << path.string() << ": " << share.bytes << " bytes, "
                  << std::fixed << std::setprecision(5)
                  << 100.0 * static_cast<double>(share.agree) / static_cast<double>(share.bytes)
                  << "% agree\n";
      }
    }
  }
  if (libraries == 0) GTEST_SKIP() << "no " << elfBits << "-bit ELF library found";
  const double percent = 100.0 * static_cast<double>(total.agree) / static_cast<double>(total.bytes);
  std::cout << bits << "-bit code of " << libraries << " libraries: " << total.bytes << " bytes, "
            << std::fixed << std::setprecision(5) << percent << "% in agreeing instructions ("
            << total.invalid << " bytes invalid for both)\n";
  EXPECT_EQ(total.faults, 0u);
  EXPECT_GE(percent, 99.99);
}

TEST(ExactAgainstZydisOnRealCode, X86_64Libraries) {
  SKIP_WITHOUT_ZYDIS();
  WalkLibraries({"/usr/lib/x86_64-linux-gnu", "/lib/x86_64-linux-gnu"}, 64, 64);
}

TEST(ExactAgainstZydisOnRealCode, I386Libraries) {
  SKIP_WITHOUT_ZYDIS();
  WalkLibraries({"/usr/lib32", "/usr/lib/i386-linux-gnu", "/lib/i386-linux-gnu"}, 32, 32);
}

}  // namespace
