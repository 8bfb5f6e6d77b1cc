// The corpus walk's counts of a piece of a file in the own tables
// (PieceCounts), apart from the module so that bench/corpus_cost.cc times the
// same code the workers run. Internal to the module: not installed.
#ifndef OPWALK_PYTHON_PIECE_COUNTS_H
#define OPWALK_PYTHON_PIECE_COUNTS_H

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "opwalk/opcode_tables.h"
#include "opwalk/walker.h"
#include "walk_paths.h"

namespace opwalk::python {

// ---- The corpus walk, a piece of a file at a time ---------------------------
//
// opwalk.corpus reads a file in pieces into one buffer per thread, of a fixed
// size, so that a file of any size is walked in the same memory. WalkPiece
// walks the buffer and counts what it finds; the instruction that runs past a
// piece's end is left pending, and the caller moves its bytes to the front of
// the buffer, before the next piece. An instruction is longer than a piece only
// through a run of prefixes, and a prefix does nothing but toggle a width: so
// when the pending bytes grow past PieceCarryLimit, the run is shortened to
// one byte of each prefix that occurs an odd number of times in it, which
// toggles the same widths, and the bytes dropped are carried as a count.

// The slots of the array that carries one file's figures from piece to piece.
enum PieceSlot : std::size_t {
  PieceInstructions,  // instructions counted so far
  PieceLongest,       // the longest of them
  PiecePassed,        // prefix bytes of the pending instruction dropped from the buffer
  PieceSlack,         // set at the file's end: the bytes its last instruction took past it
  PieceInvalid,       // invalid bytes counted so far (the exact tables)
  PieceSlots
};
constexpr std::size_t PieceCarryLimit = 4096;  // pending bytes kept as they are
constexpr std::size_t PieceTail = 64;    // the pending instruction's bytes past its prefixes lie in these
constexpr std::size_t LengthSlots = 17;  // lengths 1-15, 16 or more in the last; slot 0 unused
// The opcodes by map, 256 slots each: 00-FF, then 0x100 + the byte after 0F;
// in the exact tables also the maps 0F 38, 0F 3A, 3DNow! (0F 0F), EVEX's 5 and
// 6 and XOP's 8, 9 and A, in that order.
constexpr std::size_t OpcodeSlots = 10 * 256;
constexpr std::size_t OwnOpcodeSlots = 512;  // the own tables' maps: 00-FF and 0F

// How a byte that begins an instruction leads to its opcode: it is the
// opcode; or it is 0F, and the opcode is 0F and the next byte; or it is a
// prefix, and the opcode comes after the prefixes.
enum FirstByte : std::uint8_t { IsOpcode, IsEscape, IsPrefix };
struct FirstBytes {
  std::uint8_t kind[256];
  constexpr FirstBytes() : kind() {
    for (unsigned byte = 0; byte < 256; ++byte) {
      kind[byte] = PrimaryOpcodeTable[byte] == 0 ? IsPrefix : byte == 0x0F ? IsEscape : IsOpcode;
    }
  }
};
inline constexpr FirstBytes FirstByteKinds;

// Whether a first byte is not the opcode (0F or a prefix): `aside`, and
// `bit`, the same as bit `lane` (one table a lane, 32 bits wide, so that
// adding it to a register is one instruction).
struct AsideBytes {
  bool aside[256];
  std::uint32_t bit[8][256];
  constexpr AsideBytes() : aside(), bit() {
    for (unsigned byte = 0; byte < 256; ++byte) {
      aside[byte] = FirstByteKinds.kind[byte] != IsOpcode;
      for (unsigned lane = 0; lane < 8; ++lane) bit[lane][byte] = std::uint32_t{aside[byte]} << lane;
    }
  }
};
inline constexpr AsideBytes AsideFirstBytes;

// Counts the instructions whose starts the walk hands on, each once the next
// start (or the end) gives its length; Store adds the counts to the caller's.
class PieceCounts final : public StartList {
 public:
  // Adds to `lengths` and `opcodes` (each null when not wanted) as it goes.
  PieceCounts(const std::uint8_t* code, std::size_t count, std::uint64_t passed, std::uint64_t* lengths,
              std::uint64_t* opcodes)
      : code_(code), count_(count), passed_(passed), lengths_(lengths), opcodes_(opcodes) {}

  bool Take(const std::uint64_t* starts, std::size_t n) override {
    const std::uint64_t* next = starts;
    if (!started_) {
      previous_ = *next++;
      started_ = true;
    }
    CountRun(next, static_cast<std::size_t>(starts + n - next));
    end_ = starts[n];
    return true;
  }
  // Where the walk ended: where the last instruction handed on ends.
  std::uint64_t End() const { return end_; }

  // After the walk, which ended at `end`: counts the last instruction when it
  // ends in the buffer (or the buffer ends the file), and returns where the
  // pending one begins (`count_` when none is).
  std::size_t Finish(std::uint64_t end, bool final) {
    if (!started_) return count_;
    if (final) {
      slack_ = end - count_;
    } else if (end > count_) {
      return previous_;
    }
    const std::uint64_t last[1] = {end};
    CountRun(last, 1);
    return count_;
  }

  // Shortens the run of prefixes that begins the pending instruction at
  // `pending`, in `code`, when it holds more than PieceCarryLimit bytes;
  // returns where the instruction begins now.
  std::size_t Shorten(std::uint8_t* code, std::size_t pending) {
    if (count_ - pending <= PieceCarryLimit) return pending;
    const std::size_t cut = count_ - PieceTail;
    bool odd[256] = {};
    for (std::size_t at = pending; at < cut; ++at) {
      if (FirstByteKinds.kind[code[at]] != IsPrefix) return pending;  // never so: see above
      odd[code[at]] = !odd[code[at]];
    }
    std::size_t begin = cut;
    for (unsigned byte = 0; byte < 256; ++byte) {
      if (odd[byte]) code[--begin] = static_cast<std::uint8_t>(byte);
    }
    passed_ += begin - pending;
    return begin;
  }

  // Adds the figures to `state`, and the last counts to the caller's.
  void Store(std::uint64_t* state) {
    state[PieceInstructions] += instructions_;
    state[PieceLongest] = std::max(state[PieceLongest], longest_);
    state[PiecePassed] = passed_;
    state[PieceSlack] = slack_;
    Flush();
  }

 private:
  // Consecutive instructions often have the same length: spread over lanes,
  // their counts do not wait on each other. The counts are 32 bits wide, to
  // stay in the cache, and added to the caller's before they could overflow.
  static constexpr std::size_t Lanes = 4;
  // The first bytes more so: much of a library is zeros, 00 00 after 00 00.
  static constexpr std::size_t ByteLanes = 8;

  void Flush() {
    for (std::size_t lane = 0; lane < Lanes; ++lane) {
      for (std::size_t slot = 0; lengths_ && slot < LengthSlots; ++slot) {
        lengths_[slot] += std::exchange(lengthCounts_[lane][slot], 0);
      }
    }
    // The first bytes' counts, those of 0F and the prefixes left out: each
    // such instruction was listed aside and counted by its opcode.
    for (std::size_t byte = 0; byte < 256; ++byte) {
      for (std::size_t lane = 0; lane < ByteLanes; ++lane) {
        if (AsideFirstBytes.aside[byte]) {
          firstByteCounts_[lane][byte] = 0;
          continue;
        }
        opcodeCounts_[byte] += std::exchange(firstByteCounts_[lane][byte], 0);
      }
    }
    for (std::size_t slot = 0; opcodes_ && slot < OwnOpcodeSlots; ++slot) {
      opcodes_[slot] += std::exchange(opcodeCounts_[slot], 0);
    }
    unflushed_ = 0;
  }

  // Counts the instructions that end at next[0, n), the first of them at previous_.
  void CountRun(const std::uint64_t* next, std::size_t n) {
    if (n > UINT32_MAX - unflushed_) Flush();
    unflushed_ += n;
    if (opcodes_) {
      lengths_ ? CountRun<true, true>(next, n) : CountRun<false, true>(next, n);
    } else {
      lengths_ ? CountRun<true, false>(next, n) : CountRun<false, false>(next, n);
    }
  }
  template <bool Lengths, bool Opcodes>
  void CountRun(const std::uint64_t* next, std::size_t n) {
    if (n == 0) return;
    std::uint64_t previous = previous_, longest = longest_;
    if constexpr (Opcodes) CountOpcodes(previous, next, n);
    std::size_t i = 0;
    if (previous == 0 && passed_ != 0) {  // the instruction carried in, with the prefixes dropped from it
      const std::uint64_t length = next[0] + std::exchange(passed_, 0);
      longest = std::max(longest, length);
      if constexpr (Lengths) ++lengthCounts_[0][std::min<std::uint64_t>(length, LengthSlots - 1)];
      previous = next[i++];
    }
    if constexpr (Lengths) {
      for (; i < n; ++i) {
        const std::uint64_t length = next[i] - previous;
        longest = std::max(longest, length);
        ++lengthCounts_[i % Lanes][std::min<std::uint64_t>(length, LengthSlots - 1)];
        previous = next[i];
      }
    } else if (i < n) {
      // The walker's longest step, in the vector instructions of the path it
      // has chosen for this processor (walk_paths.h).
      longest = std::max({longest, next[i] - previous, internal::LongestStep(next + i, n - i)});
    }
    previous_ = next[n - 1];
    longest_ = longest;
    instructions_ += n;
  }

  // Counts the opcodes of the instructions that begin at `first` and at
  // next[0, n - 1). Most begin with their opcode, and are counted by their
  // first byte at once, in the block that the walk hands on, while it is hot;
  // those that begin with 0F or a prefix are marked aside, one bit each in a
  // register (no store and no branch that waits on the byte), and counted by
  // their opcode after, from the bits' set positions.
  void CountOpcodes(std::uint64_t first, const std::uint64_t* next, std::size_t n) {
    ++opcodeCounts_[OpcodeSlot(first)];
    constexpr std::size_t Block = 1024;         // instructions, a multiple of 64
    std::uint8_t asideBits[Block / ByteLanes];  // bit k of byte g: the instruction 8g + k of the block
    for (std::size_t from = 0; from + 1 < n; from += Block) {
      const std::size_t to = std::min(n - 1, from + Block);
      // Each lane's counts are a member at a fixed offset: no register holds
      // a lane's address. Which instructions go aside is kept as bits in a
      // register, a byte of them stored for each eight.
      auto take = [&]<std::size_t Lane>(std::uint64_t start, std::uint32_t& bits) {
        const std::uint8_t byte = code_[start];
        ++firstByteCounts_[Lane][byte];
        bits |= AsideFirstBytes.bit[Lane][byte];
      };
      std::size_t i = from;
      for (; i + ByteLanes <= to; i += ByteLanes) {
        std::uint32_t bits = 0;
        [&]<std::size_t... Lane>(std::index_sequence<Lane...>) {
          (take.template operator()<Lane>(next[i + Lane], bits), ...);
        }
        (std::make_index_sequence<ByteLanes>());
        asideBits[(i - from) / ByteLanes] = static_cast<std::uint8_t>(bits);
      }
      for (std::size_t word = 0; word * 64 < i - from; ++word) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, asideBits + word * 8, std::min<std::size_t>(8, (i - from) / ByteLanes - word * 8));
        for (; bits != 0; bits &= bits - 1) MoveAside(next[from + word * 64 + std::countr_zero(bits)]);
      }
      for (; i < to; ++i) {
        std::uint32_t bits = 0;
        take.template operator()<0>(next[i], bits);
        if (bits) MoveAside(next[i]);
      }
    }
  }

  // Counts the instruction at `start`, which begins with 0F or a prefix and
  // ends before the buffer's end, by its opcode (its first byte's count is
  // left out when the counts are flushed). 0F and an opcode, and one prefix and an opcode or 0F and an
  // opcode, are told apart by selects rather than branches, which would guess
  // wrong as often as the two kinds take turns; only the rare longer runs of
  // prefixes take OpcodeSlot's loop.
  void MoveAside(std::uint64_t start) {
    const std::uint8_t first = code_[start];
    if (start + 2 >= count_) {
      ++opcodeCounts_[OpcodeSlot(start)];
      return;
    }
    const std::uint8_t second = code_[start + 1], third = code_[start + 2];
    const std::uint8_t kind = FirstByteKinds.kind[second];
    if (first != 0x0F && kind == IsPrefix) [[unlikely]] {
      ++opcodeCounts_[OpcodeSlot(start)];
      return;
    }
    const std::size_t afterPrefix = kind == IsEscape ? 0x100 + std::size_t{third} : std::size_t{second};
    ++opcodeCounts_[first == 0x0F ? 0x100 + std::size_t{second} : afterPrefix];
  }

  // The opcode of the instruction at `start`, as its slot; the bytes past the
  // buffer are the zero slack (only the file's last instruction reads them).
  std::size_t OpcodeSlot(std::uint64_t start) const {
    std::size_t at = start;
    while (at < count_ && FirstByteKinds.kind[code_[at]] == IsPrefix) ++at;
    if (at >= count_) return 0x00;
    if (code_[at] != 0x0F) return code_[at];
    return 0x100 + (at + 1 < count_ ? code_[at + 1] : 0);
  }

  const std::uint8_t* code_;
  std::size_t count_;
  std::uint64_t passed_;  // prefix bytes of the instruction at 0 that an earlier piece held
  std::uint64_t* lengths_;
  std::uint64_t* opcodes_;
  std::uint64_t previous_ = 0, instructions_ = 0, longest_ = 0, slack_ = 0, end_ = 0;
  bool started_ = false;
  std::size_t unflushed_ = 0;  // instructions counted in the lanes
  std::uint32_t lengthCounts_[Lanes][LengthSlots] = {};
  std::uint32_t opcodeCounts_[OwnOpcodeSlots] = {};
  std::uint32_t firstByteCounts_[ByteLanes][256] =
      {};  // by first byte, 0F and prefixes taken back in opcodeCounts_
};

// Walks a piece of a file in the own tables' `mode` (Own32 or Own16) as
// _walk_piece does: `code` holds `count` bytes, beginning with the
// instruction the piece before left pending; adds to `figures` (PieceSlots)
// and to `lengths` and `opcodes` (each null when not wanted). Returns where
// the instruction left pending begins, `count` when none is; with `final`,
// the piece ends the file and none is.
inline std::size_t WalkOwnPiece(std::uint8_t* code, std::size_t count, Mode mode, bool final,
                                std::uint64_t* figures, std::uint64_t* lengths, std::uint64_t* opcodes) {
  const auto counts = std::make_unique<PieceCounts>(code, count, figures[PiecePassed], lengths, opcodes);
  InstructionStarts(code, count, mode, *counts);
  std::size_t pending = counts->Finish(counts->End(), final);
  if (pending < count) pending = counts->Shorten(code, pending);
  counts->Store(figures);
  return pending;
}

}  // namespace opwalk::python

#endif  // OPWALK_PYTHON_PIECE_COUNTS_H
