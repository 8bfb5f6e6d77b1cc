// The Python module opwalk._opwalk, which the package opwalk re-exports: the
// walker's functions over any bytes-like object, with numpy arrays for the
// results that have one entry per instruction or per byte.
//
// The caller's object is held through the buffer protocol, read-only and
// without a copy, for as long as a call lasts, and every walk runs with the
// GIL released. Walk wants SlackBytes zero bytes behind a file, which a
// caller's buffer does not have; so here every instruction is measured
// bounded, and only the last one, when it runs past the end, is measured again
// from a copy of its bytes followed by the zero slack. No byte past the
// caller's buffer is ever read, and none of it is ever written.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "opwalk/opwalk.h"
#include "opwalk/walker.h"
#include "walk_starts.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace py = pybind11;

namespace opwalk::python {
namespace {

// ---- Arguments -------------------------------------------------------------

// A caller's bytes-like object, held read-only while this lives. Anything
// without the buffer protocol (a str included) raises Python's own TypeError.
class Bytes {
 public:
  explicit Bytes(const py::handle& object) {
    if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0) throw py::error_already_set();
  }
  ~Bytes() { PyBuffer_Release(&view_); }
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;

  const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(view_.buf); }
  std::size_t size() const { return static_cast<std::size_t>(view_.len); }

 private:
  Py_buffer view_{};
};

// The default width for a mode in bits, as the command line takes it.
int WidthOf(int mode) {
  if (mode == 32) return 4;
  if (mode == 16) return 2;
  throw py::value_error("mode must be 16 or 32 (bits), not " + std::to_string(mode));
}

// `offset` as an index into `bytes`: from 0 to its size, where nothing is left
// to measure.
std::size_t OffsetIn(const Bytes& bytes, long long offset) {
  if (offset < 0 || static_cast<unsigned long long>(offset) > bytes.size()) {
    throw py::index_error("offset " + std::to_string(offset) + " outside data of " +
                          std::to_string(bytes.size()) + " bytes");
  }
  return static_cast<std::size_t>(offset);
}

// ---- Results ---------------------------------------------------------------

// Asks the system to back the whole 2 MiB pages of a fresh result block with
// huge pages, before it is written. The results are written once, and as large
// as the data or larger (the starts some 2.5 times): taking them 4 KiB at a
// time can cost more than finding them.
void AskForHugePages(void* block, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t HugePage = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t begin = (start + HugePage - 1) & ~(HugePage - 1);
  const std::uintptr_t end = (start + bytes) & ~(HugePage - 1);
  if (begin < end) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)block;
  (void)bytes;
#endif
}

// A block from malloc that holds a result.
struct Block {
  void* data = nullptr;
  std::size_t bytes = 0;
};

// The block of the last large result that Python freed, kept for the next
// one. Fresh pages from the system come zeroed, one fault each, and for the
// starts of a large buffer taking them costs more than the walk; a block filled
// before is filled again. While it waits, the system may take its pages back
// (MADV_FREE), when it needs them more. Used with the GIL held.
class SpareBlock {
 public:
  // A block of `bytes` to `bytes` * 4 bytes, if one is kept.
  static Block Take(std::size_t bytes) {
    Block& spare = Kept();
    if (spare.data == nullptr || spare.bytes < bytes || spare.bytes / 4 > bytes) return {};
    return std::exchange(spare, Block{});
  }
  // Keeps `block` in place of a smaller one; frees what it does not keep.
  static void Give(Block block) {
    Block& spare = Kept();
    if (block.bytes < MinimumBytes) return std::free(block.data);
    if (spare.bytes >= block.bytes) return std::free(block.data);
    std::free(std::exchange(spare, block).data);
#if defined(__linux__) && defined(MADV_FREE)
    constexpr std::uintptr_t Page = 4096;
    const auto start = reinterpret_cast<std::uintptr_t>(block.data);
    const std::uintptr_t begin = (start + Page - 1) & ~(Page - 1);
    const std::uintptr_t end = (start + block.bytes) & ~(Page - 1);
    if (begin < end) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_FREE);
#endif
  }

 private:
  static constexpr std::size_t MinimumBytes = std::size_t{4} << 20;  // malloc keeps smaller ones itself
  static Block& Kept() {
    static Block kept;
    return kept;
  }
};

// The starts in one block from malloc, grown with realloc, which moves pages
// rather than copy them; numpy takes the block over, and gives it back to
// SpareBlock when it frees it.
class Offsets {
 public:
  // Needs the GIL.
  explicit Offsets(std::size_t capacity) {
    const Block spare = SpareBlock::Take(capacity * sizeof *data_);
    if (spare.data != nullptr) {
      data_ = static_cast<std::uint64_t*>(spare.data);
      capacity_ = spare.bytes / sizeof *data_;
    } else {
      Grow(capacity);
    }
  }
  ~Offsets() { std::free(data_); }
  Offsets(const Offsets&) = delete;
  Offsets& operator=(const Offsets&) = delete;

  std::uint64_t* Room(std::size_t count) {
    if (capacity_ - size_ < count) Grow(std::max(2 * capacity_, size_ + count));
    return data_ + size_;
  }
  void Commit(const std::uint64_t* end) { size_ = static_cast<std::size_t>(end - data_); }

  // The starts as a numpy array that owns them. Needs the GIL.
  py::array_t<std::uint64_t> Release() {
    auto block = std::make_unique<Block>(Block{data_, capacity_ * sizeof *data_});
    py::capsule owner(block.get(), [](void* owned) {
      const std::unique_ptr<Block> freed(static_cast<Block*>(owned));
      SpareBlock::Give(*freed);
    });
    block.release();
    return py::array_t<std::uint64_t>(static_cast<py::ssize_t>(size_), std::exchange(data_, nullptr), owner);
  }

 private:
  void Grow(std::size_t capacity) {
    void* grown = std::realloc(data_, std::max<std::size_t>(capacity, 1) * sizeof *data_);
    if (grown == nullptr) throw std::bad_alloc();
    data_ = static_cast<std::uint64_t*>(grown);
    capacity_ = std::max<std::size_t>(capacity, 1);
    AskForHugePages(data_, capacity_ * sizeof *data_);
  }

  std::uint64_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Hands the starts, a block at a time, to `visit(start, next)`: each
// instruction's start and the next one's (for the last, where it ends).
template <class Visit>
class StartsVisitor {
 public:
  StartsVisitor(Visit visit) : visit_(std::move(visit)) {}
  std::uint64_t* Room(std::size_t) { return ThreadScratch().starts; }
  void Commit(const std::uint64_t* end) {
    for (const std::uint64_t* start = ThreadScratch().starts; start < end; ++start) {
      if (started_) visit_(previous_, *start);
      previous_ = *start;
      started_ = true;
    }
  }
  void Finish(std::size_t end) {
    if (started_) visit_(previous_, end);
  }

 private:
  Visit visit_;
  std::uint64_t previous_ = 0;
  bool started_ = false;
};

template <class Visit>
void ForEachInstruction(const std::uint8_t* code, std::size_t count, int width, Visit visit) {
  StartsVisitor<Visit> visitor(std::move(visit));
  visitor.Finish(WalkStarts(code, count, width, visitor));
}

// A vector's contents as a numpy array that owns the vector: no copy.
template <class T>
py::array_t<T> ArrayOf(std::vector<T>&& values) {
  auto owned = std::make_unique<std::vector<T>>(std::move(values));
  const auto size = static_cast<py::ssize_t>(owned->size());
  T* data = owned->data();
  py::capsule owner(owned.get(), [](void* vector) { delete static_cast<std::vector<T>*>(vector); });
  owned.release();
  return py::array_t<T>(size, data, owner);
}

// One row of table().
struct TableRow {
  std::uint64_t start;
  std::uint64_t length;
  std::uint64_t prefix_count;
  std::uint16_t opcode;
  std::uint64_t modrm_offset;
  std::uint8_t field_size;
  std::uint8_t immediate_size;
};

// Counts the bytes that the walk hands on.
class CountingCodeFile final : public CodeFile {
 public:
  bool Write(const std::uint8_t*, std::size_t count) override {
    written += count;
    return true;
  }
  std::size_t written = 0;
};

// ---- The module's functions ------------------------------------------------

std::size_t InstructionLengthAt(const py::object& data, long long offset, int mode) {
  const int width = WidthOf(mode);
  const Bytes bytes(data);
  const std::size_t at = OffsetIn(bytes, offset);
  return InstructionLength(bytes.data() + at, bytes.size() - at, width);
}

InstructionParts PartsAt(const py::object& data, long long offset, int mode) {
  const int width = WidthOf(mode);
  const Bytes bytes(data);
  const std::size_t at = OffsetIn(bytes, offset);
  return PartsOf(bytes.data() + at, bytes.size() - at, width);
}

py::array_t<std::uint64_t> Starts(const py::object& data, int mode) {
  const int width = WidthOf(mode);
  const Bytes bytes(data);
  Offsets starts(bytes.size() / 2 + 1);
  {
    py::gil_scoped_release released;
    WalkStarts(bytes.data(), bytes.size(), width, starts);
  }
  return starts.Release();
}

py::bytes Codes(const py::object& data, int mode) {
  const int width = WidthOf(mode);
  const Bytes bytes(data);
  // The data is copied into a bytes object with room for the slack, walked
  // there, and the object cut to what the walk wrote.
  PyObject* codes = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(bytes.size() + SlackBytes));
  if (codes == nullptr) throw py::error_already_set();
  auto* out = reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(codes));
  CountingCodeFile counter;
  {
    py::gil_scoped_release released;
    AskForHugePages(out, bytes.size());
    std::memcpy(out, bytes.data(), bytes.size());
    std::memset(out + bytes.size(), 0, SlackBytes);
    Walk(out, bytes.size(), width, counter);
  }
  if (_PyBytes_Resize(&codes, static_cast<Py_ssize_t>(counter.written)) != 0) throw py::error_already_set();
  return py::reinterpret_steal<py::bytes>(codes);
}

py::array_t<std::uint8_t> LengthsAt(const py::object& data, int mode) {
  const int width = WidthOf(mode);
  const Bytes bytes(data);
  py::array_t<std::uint8_t> lengths(static_cast<py::ssize_t>(bytes.size()));
  std::uint8_t* out = lengths.mutable_data();
  {
    py::gil_scoped_release released;
    AskForHugePages(out, bytes.size());
    LengthsAtEveryOffset(bytes.data(), bytes.size(), width, out);
  }
  return lengths;
}

py::array_t<TableRow> Table(const py::object& data, int mode) {
  const int width = WidthOf(mode);
  const Bytes bytes(data);
  std::vector<TableRow> rows;
  {
    py::gil_scoped_release released;
    const std::uint8_t* const code = bytes.data();
    const std::size_t count = bytes.size();
    ForEachInstruction(code, count, width, [&](std::size_t start, std::size_t) {
      const InstructionParts parts = WalkedParts(code + start, count - start, width);
      rows.push_back({start, parts.length, parts.prefixCount, static_cast<std::uint16_t>(parts.opcode),
                      parts.modrmOffset, static_cast<std::uint8_t>(parts.fieldSize),
                      static_cast<std::uint8_t>(parts.immediateSize)});
    });
  }
  return ArrayOf(std::move(rows));
}

// What the corpus walk needs of one file, without a result as long as the
// file: (instructions, slack, longest, opcode counts or None). The counts are
// indexed by opcode, 0x000-0x0FF and then 0x100 + the byte after 0F.
// What the corpus walk counts of one file, a block of starts at a time.
class FileCounts {
 public:
  FileCounts(const std::uint8_t* code, std::size_t count, int width, bool opcodes)
      : code_(code), count_(count), width_(width), opcodes_(opcodes ? 512 : 0) {}

  std::uint64_t* Room(std::size_t) { return ThreadScratch().starts; }
  void Commit(const std::uint64_t* end) {
    const std::uint64_t* const starts = ThreadScratch().starts;
    const std::size_t n = static_cast<std::size_t>(end - starts);
    if (n == 0) return;
    if (instructions != 0) longest = std::max(longest, starts[0] - last_);
    for (std::size_t i = 1; i < n; ++i) longest = std::max(longest, starts[i] - starts[i - 1]);
    for (std::size_t i = 0; i < n && !opcodes_.empty(); ++i) {
      const unsigned opcode = WalkedParts(code_ + starts[i], count_ - starts[i], width_).opcode;
      ++opcodes_[opcode < 0x100 ? opcode : 0x100 + (opcode & 0xFF)];
    }
    instructions += n;
    last_ = starts[n - 1];
  }
  // `end`: where the last instruction ends.
  void Finish(std::uint64_t end) {
    if (instructions != 0) longest = std::max(longest, end - last_);
    slack = end - count_;
  }
  std::vector<std::uint64_t>&& TakeOpcodes() { return std::move(opcodes_); }

  std::uint64_t instructions = 0, slack = 0, longest = 0;

 private:
  const std::uint8_t* code_;
  std::size_t count_;
  int width_;
  std::vector<std::uint64_t> opcodes_;  // indexed 00-FF, then 0x100 + the byte after 0F
  std::uint64_t last_ = 0;
};

// What the corpus walk needs of one file, without a result as long as the
// file: (instructions, slack, longest, opcode counts or None). The counts are
// indexed by opcode, 0x000-0x0FF and then 0x100 + the byte after 0F.
py::tuple FileSummary(const py::object& data, int mode, bool opcodes) {
  const int width = WidthOf(mode);
  const Bytes bytes(data);
  FileCounts counts(bytes.data(), bytes.size(), width, opcodes);
  {
    py::gil_scoped_release released;
    counts.Finish(WalkStarts(bytes.data(), bytes.size(), width, counts));
  }
  return py::make_tuple(counts.instructions, counts.slack, counts.longest,
                        opcodes ? py::object(ArrayOf(counts.TakeOpcodes())) : py::object(py::none()));
}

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
  PieceSlots
};
constexpr std::size_t PieceCarryLimit = 4096;  // pending bytes kept as they are
constexpr std::size_t PieceTail = 64;     // the pending instruction's bytes past its prefixes lie in these
constexpr std::size_t LengthSlots = 17;   // lengths 1-15, 16 or more in the last; slot 0 unused
constexpr std::size_t OpcodeSlots = 512;  // 00-FF, then 0x100 + the byte after 0F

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

// Counts the instructions whose starts the walk hands on, each once the next
// start (or the end) gives its length; Store adds the counts to the caller's.
class PieceCounts {
 public:
  // Adds to `lengths` and `opcodes` (each null when not wanted) as it goes.
  PieceCounts(const std::uint8_t* code, std::size_t count, std::uint64_t passed, std::uint64_t* lengths,
              std::uint64_t* opcodes)
      : code_(code), count_(count), passed_(passed), lengths_(lengths), opcodes_(opcodes) {}

  std::uint64_t* Room(std::size_t) { return ThreadScratch().starts; }
  void Commit(const std::uint64_t* end) {
    const std::uint64_t* next = ThreadScratch().starts;
    if (next == end) return;
    if (!started_) {
      previous_ = *next++;
      started_ = true;
    }
    CountRun(next, static_cast<std::size_t>(end - next));
  }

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

  void Flush() {
    for (std::size_t lane = 0; lane < Lanes; ++lane) {
      for (std::size_t slot = 0; lengths_ && slot < LengthSlots; ++slot) {
        lengths_[slot] += std::exchange(lengthCounts_[lane][slot], 0);
      }
    }
    // The first bytes' counts, less those taken back, summed as 32 bits:
    // the true count, which fits, whatever each part wrapped to.
    for (std::size_t byte = 0; byte < 256; ++byte) {
      for (std::size_t lane = 0; lane < Lanes; ++lane) {
        opcodeCounts_[byte] += std::exchange(firstByteCounts_[lane][byte], 0);
      }
    }
    for (std::size_t slot = 0; opcodes_ && slot < OpcodeSlots; ++slot) {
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
      longest = std::max(longest, next[i] - previous);
      for (std::size_t j = i + 1; j < n; ++j) longest = std::max(longest, next[j] - next[j - 1]);
    }
    previous_ = next[n - 1];
    longest_ = longest;
    instructions_ += n;
  }

  // Counts the opcodes of the instructions that begin at `first` and at
  // next[0, n - 1). Most begin with their opcode, and are counted by their
  // first byte at once; those that begin with 0F or a prefix are kept aside,
  // and moved to their opcode's count after, so that no branch waits on them.
  void CountOpcodes(std::uint64_t first, const std::uint64_t* next, std::size_t n) {
    ++opcodeCounts_[OpcodeSlot(first)];
    constexpr std::size_t Block = 1024;
    std::uint64_t escapes[Block], prefixed[Block];
    for (std::size_t from = 0; from + 1 < n; from += Block) {
      const std::size_t to = std::min(n - 1, from + Block);
      std::size_t escaped = 0, withPrefixes = 0;
      auto take = [&](std::uint32_t* counts, std::uint64_t start) {
        const std::uint8_t byte = code_[start];
        ++counts[byte];
        const std::uint8_t kind = FirstByteKinds.kind[byte];
        escapes[escaped] = start;
        escaped += kind == IsEscape;
        prefixed[withPrefixes] = start;
        withPrefixes += kind == IsPrefix;
      };
      std::size_t i = from;
      for (; i + Lanes <= to; i += Lanes) {
        for (std::size_t lane = 0; lane < Lanes; ++lane) take(firstByteCounts_[lane], next[i + lane]);
      }
      for (; i < to; ++i) take(firstByteCounts_[0], next[i]);
      // 0F and the byte after it, which lies before the next instruction's start.
      opcodeCounts_[0x0F] -= static_cast<std::uint32_t>(escaped);
      for (std::size_t k = 0; k < escaped; ++k) ++opcodeCounts_[0x100 + code_[escapes[k] + 1]];
      for (std::size_t k = 0; k < withPrefixes; ++k) {
        --opcodeCounts_[code_[prefixed[k]]];
        ++opcodeCounts_[OpcodeSlot(prefixed[k])];
      }
    }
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
  std::uint64_t previous_ = 0, instructions_ = 0, longest_ = 0, slack_ = 0;
  bool started_ = false;
  std::size_t unflushed_ = 0;  // instructions counted in the lanes
  std::uint32_t lengthCounts_[Lanes][LengthSlots] = {};
  std::uint32_t opcodeCounts_[OpcodeSlots] = {};
  std::uint32_t firstByteCounts_[Lanes][256] =
      {};  // by first byte, 0F and prefixes taken back in opcodeCounts_
};

// A writable buffer of uint64 counters, of at least `slots`, or null for None.
std::uint64_t* Counters(const py::object& array, std::size_t slots, const char* name) {
  if (array.is_none()) return nullptr;
  if (!py::isinstance<py::array_t<std::uint64_t>>(array)) {
    throw py::type_error(std::string(name) + " must be a uint64 array");
  }
  auto counters = py::reinterpret_borrow<py::array_t<std::uint64_t>>(array);
  if (counters.ndim() != 1 || static_cast<std::size_t>(counters.shape(0)) < slots || !counters.writeable() ||
      !(counters.flags() & py::array::c_style)) {
    throw py::type_error(std::string(name) + " must be a writable uint64 array of " + std::to_string(slots) +
                         " counters");
  }
  return counters.mutable_data();
}

// _walk_piece: see the module's docstring of it below.
std::size_t WalkPiece(const py::object& buffer, int mode, bool final, const py::object& state,
                      const py::object& lengths, const py::object& opcodes) {
  const int width = WidthOf(mode);
  Py_buffer view{};
  if (PyObject_GetBuffer(buffer.ptr(), &view, PyBUF_WRITABLE) != 0) throw py::error_already_set();
  const std::unique_ptr<Py_buffer, void (*)(Py_buffer*)> held(&view, PyBuffer_Release);
  auto* const code = static_cast<std::uint8_t*>(view.buf);
  const auto count = static_cast<std::size_t>(view.len);
  std::uint64_t* const figures = Counters(state, PieceSlots, "state");
  std::uint64_t* const lengthCounts = Counters(lengths, LengthSlots, "lengths");
  std::uint64_t* const opcodeCounts = Counters(opcodes, OpcodeSlots, "opcodes");
  std::size_t pending;
  {
    py::gil_scoped_release released;
    auto counts =
        std::make_unique<PieceCounts>(code, count, figures[PiecePassed], lengthCounts, opcodeCounts);
    pending = counts->Finish(WalkStarts(code, count, width, *counts), final);
    if (pending < count) pending = counts->Shorten(code, pending);
    counts->Store(figures);
  }
  return pending;
}

std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

// Parts(length=10, prefix_count=1, ..., opcode=0xF7, flags=0x0026, ...)
std::string PartsText(const InstructionParts& p) {
  return "Parts(length=" + std::to_string(p.length) + ", prefix_count=" + std::to_string(p.prefixCount) +
         ", operand_width=" + std::to_string(p.operandWidth) +
         ", address_width=" + std::to_string(p.addressWidth) +
         ", opcode=" + Hex(p.opcode, p.opcode > 0xFF ? 4 : 2) + ", flags=" + Hex(p.flags, 4) +
         ", modrm_offset=" + std::to_string(p.modrmOffset) + ", sib_offset=" + std::to_string(p.sibOffset) +
         ", field_offset=" + std::to_string(p.fieldOffset) + ", field_size=" + std::to_string(p.fieldSize) +
         ", immediate_offset=" + std::to_string(p.immediateOffset) +
         ", immediate_size=" + std::to_string(p.immediateSize) + ")";
}

}  // namespace
}  // namespace opwalk::python

PYBIND11_MODULE(_opwalk, module) {
  using namespace opwalk::python;
  using opwalk::InstructionParts;
  namespace py = pybind11;
  PYBIND11_NUMPY_DTYPE(TableRow, start, length, prefix_count, opcode, modrm_offset, field_size,
                       immediate_size);

  module.doc() = "The Opwalk walker: splits IA-32 machine code into instructions.";
  module.attr("__version__") = opwalk_version();

  py::class_<InstructionParts>(module, "Parts",
                               "What an instruction is made of; offsets from its first byte.")
      .def_readonly("length", &InstructionParts::length)
      .def_readonly("prefix_count", &InstructionParts::prefixCount)
      .def_readonly("operand_width", &InstructionParts::operandWidth)
      .def_readonly("address_width", &InstructionParts::addressWidth)
      .def_readonly("opcode", &InstructionParts::opcode)
      .def_readonly("flags", &InstructionParts::flags)
      .def_readonly("modrm_offset", &InstructionParts::modrmOffset)
      .def_readonly("sib_offset", &InstructionParts::sibOffset)
      .def_readonly("field_offset", &InstructionParts::fieldOffset)
      .def_readonly("field_size", &InstructionParts::fieldSize)
      .def_readonly("immediate_offset", &InstructionParts::immediateOffset)
      .def_readonly("immediate_size", &InstructionParts::immediateSize)
      .def("__repr__", &PartsText);

  module.def("instruction_length", &InstructionLengthAt, py::arg("data"), py::arg("offset") = 0,
             py::arg("mode") = 32,
             "The length of the instruction at data[offset]; 0 when it needs more bytes than data holds.");
  module.def("parts", &PartsAt, py::arg("data"), py::arg("offset") = 0, py::arg("mode") = 32,
             "What the instruction at data[offset] is made of; length 0 when it needs more bytes.");
  module.def("starts", &Starts, py::arg("data"), py::arg("mode") = 32,
             "The offset of every instruction, as the walk splits data (uint64).");
  module.def("codes", &Codes, py::arg("data"), py::arg("mode") = 32,
             "What Opwalk writes to !codes.zzz for data: data, then the slack its last instruction takes.");
  module.def("lengths_at_every_offset", &LengthsAt, py::arg("data"), py::arg("mode") = 32,
             "The length of the instruction that would begin at every offset (uint8; 0: past the end, "
             "or longer than 255).");
  module.def("table", &Table, py::arg("data"), py::arg("mode") = 32,
             "One row per instruction of the walk: start, length, prefix_count, opcode, modrm_offset, "
             "field_size, immediate_size.");
  module.def("_file_summary", &FileSummary, py::arg("data"), py::arg("mode") = 32, py::arg("opcodes") = false,
             "(instructions, slack, longest, opcode counts or None) for the corpus walk.");
  module.def("_walk_piece", &WalkPiece, py::arg("buffer"), py::arg("mode"), py::arg("final"),
             py::arg("state"), py::arg("lengths"), py::arg("opcodes"),
             "For the corpus walk: walks a piece of a file in `buffer` (writable), which begins with the "
             "instruction left pending by the piece before, and adds to `state` (uint64: instructions, "
             "longest, pending prefix bytes, slack), `lengths` (17 counts, or None) and `opcodes` (512, or "
             "None). Returns where the instruction left pending begins, len(buffer) when none is; its bytes "
             "go to the front of the next piece. `final`: the buffer reaches the file's end.");
}
