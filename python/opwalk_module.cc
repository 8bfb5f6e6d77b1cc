// The Python module opwalk._opwalk, which the package opwalk re-exports: the
// walker's functions over any bytes-like object, with numpy arrays for the
// results that have one entry per instruction or per byte.
//
// The caller's object is held through the buffer protocol, read-only and
// without a copy, for as long as a call lasts, and every walk runs with the
// GIL released. Walk wants SlackBytes zero bytes behind a file, which a
// caller's buffer does not have; so here the starts come from
// InstructionStarts, which reads nothing past the buffer, every instruction's
// parts are measured bounded, and only the last one's, when it runs past the
// end, are measured again from a copy of its bytes from the opcode on,
// followed by zeros. No byte past the caller's buffer is ever read, and none of
// it is ever written.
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

#include "opwalk/opcode_tables.h"
#include "opwalk/opwalk.h"
#include "opwalk/walker.h"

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

// ---- The instruction at one place, as the walk measures it ------------------

// The parts of the instruction at `code`, `available` bytes before the end of
// the data, completed from zero bytes when it runs past the end, as the walk
// completes the last instruction from the slack. Only then are bytes copied:
// a 66 and a 67 where its prefixes toggle a width, and its bytes from the
// opcode on, however long its run of prefixes.
InstructionParts WalkedParts(const std::uint8_t* code, std::size_t available, int width) {
  InstructionParts parts = PartsOf(code, available, width);
  if (parts.length != 0) return parts;
  std::size_t prefixes = 0;
  bool operandToggled = false, addressToggled = false;
  for (; prefixes < available && PrimaryOpcodeTable[code[prefixes]] == 0; ++prefixes) {
    operandToggled ^= code[prefixes] == 0x66;
    addressToggled ^= code[prefixes] == 0x67;
  }
  // What follows the prefixes is shorter than the longest opcode and fields
  // (12 bytes), or the instruction would end before `available`.
  std::uint8_t copy[2 + 16 + SlackBytes] = {};
  std::size_t kept = 0;
  if (operandToggled) copy[kept++] = 0x66;
  if (addressToggled) copy[kept++] = 0x67;
  std::memcpy(copy + kept, code + prefixes, std::min<std::size_t>(available - prefixes, 16));
  parts = PartsOf(copy, sizeof copy, width);
  const std::size_t dropped = prefixes - kept;
  parts.length += dropped;
  parts.prefixCount += dropped;
  for (std::size_t* offset :
       {&parts.modrmOffset, &parts.sibOffset, &parts.fieldOffset, &parts.immediateOffset}) {
    if (*offset != 0) *offset += dropped;
  }
  return parts;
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

// A block that holds a result. Small ones come from malloc. On Linux, one of
// a huge page or more is a mapping of its own that begins at a huge page's
// boundary, and grows in place or by moving its pages (mremap) into a larger
// such mapping: no byte is copied, and the pages stay huge however it grows,
// as a block grown by realloc would not.
struct Block {
  void* data = nullptr;
  std::size_t bytes = 0;
  bool mapped = false;
};

constexpr std::size_t HugePage = std::size_t{2} << 20;

#if defined(__linux__)
// A mapping of `bytes`, a multiple of HugePage, at a multiple of HugePage.
void* MapHugePages(std::size_t bytes) {
  void* const mapped =
      mmap(nullptr, bytes + HugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  char* const first = static_cast<char*>(mapped);
  char* const aligned = first + (HugePage - reinterpret_cast<std::uintptr_t>(first) % HugePage) % HugePage;
  if (aligned != first) munmap(first, static_cast<std::size_t>(aligned - first));
  munmap(aligned + bytes, static_cast<std::size_t>(first + HugePage - aligned));
  AskForHugePages(aligned, bytes);
  return aligned;
}
#endif

void FreeBlock(const Block& block) {
#if defined(__linux__)
  if (block.mapped) {
    munmap(block.data, block.bytes);
    return;
  }
#endif
  std::free(block.data);
}

// Grows `block` to at least `bytes`, keeping its contents. Returns false,
// leaving it as it was, when the memory cannot be had.
bool GrowBlock(Block& block, std::size_t bytes) {
#if defined(__linux__)
  if (bytes >= HugePage) {
    bytes = (bytes + HugePage - 1) / HugePage * HugePage;
    if (block.mapped && mremap(block.data, block.bytes, bytes, 0) != MAP_FAILED) {
      AskForHugePages(block.data, bytes);
      block.bytes = bytes;
      return true;
    }
    void* const grown = MapHugePages(bytes);
    if (grown == nullptr) return false;
    if (!block.mapped) {
      if (block.bytes != 0) std::memcpy(grown, block.data, block.bytes);  // less than a huge page
      std::free(block.data);
    } else if (mremap(block.data, block.bytes, block.bytes, MREMAP_MAYMOVE | MREMAP_FIXED, grown) ==
               MAP_FAILED) {
      munmap(grown, bytes);
      return false;
    }
    block = {grown, bytes, true};
    return true;
  }
#endif
  void* const grown = std::realloc(block.data, bytes);
  if (grown == nullptr) return false;
  block = {grown, bytes, false};
  return true;
}

// The block of the last large result that Python freed, kept for the next
// one. Fresh pages from the system come zeroed, one fault each, and for the
// starts of a large buffer taking them costs more than the walk; a block filled
// before is filled again. While it waits, the system may take its pages back
// (MADV_FREE), when it needs them more. Used with the GIL held.
class SpareBlock {
 public:
  // The block kept, if one is, and it holds no more than `mostBytes`.
  static Block Take(std::size_t mostBytes) {
    Block& spare = Kept();
    if (spare.data == nullptr || spare.bytes > mostBytes) return {};
    return std::exchange(spare, Block{});
  }
  // Keeps `block` in place of a smaller one; frees what it does not keep.
  static void Give(Block block) {
    Block& spare = Kept();
    if (block.bytes < MinimumBytes) return FreeBlock(block);
    if (spare.bytes >= block.bytes) return FreeBlock(block);
    FreeBlock(std::exchange(spare, block));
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

// The starts, in a block that grows as they come, to at most twice their
// size; numpy takes the block over, and gives it back to SpareBlock when it
// frees it.
class Offsets {
 public:
  // Takes the block SpareBlock keeps if it is no larger than `mostEntries`
  // would be. Needs the GIL.
  explicit Offsets(std::size_t mostEntries) : block_(SpareBlock::Take(mostEntries * sizeof *data())) {}
  ~Offsets() { FreeBlock(block_); }
  Offsets(const Offsets&) = delete;
  Offsets& operator=(const Offsets&) = delete;

  // Room for at least `count` more entries.
  std::uint64_t* Room(std::size_t count) {
    if (Free() < count && !GrowBlock(block_, std::max(2 * block_.bytes, (size_ + count) * sizeof *data())))
      throw std::bad_alloc();
    return data() + size_;
  }
  std::size_t Free() const { return block_.bytes / sizeof *data() - size_; }
  void Commit(std::size_t count) { size_ += count; }

  // The starts as a numpy array that owns them. Needs the GIL.
  py::array_t<std::uint64_t> Release() {
    Room(1);  // numpy wants a block, even for no starts
    auto block = std::make_unique<Block>(std::exchange(block_, Block{}));
    std::uint64_t* const starts = static_cast<std::uint64_t*>(block->data);
    py::capsule owner(block.get(), [](void* owned) {
      const std::unique_ptr<Block> freed(static_cast<Block*>(owned));
      SpareBlock::Give(*freed);
    });
    block.release();
    return py::array_t<std::uint64_t>(static_cast<py::ssize_t>(size_), starts, owner);
  }

 private:
  std::uint64_t* data() const { return static_cast<std::uint64_t*>(block_.data); }

  Block block_;
  std::size_t size_ = 0;
};

// Hands each instruction's start, a block at a time, to `visit(start)`.
template <class Visit>
class StartsVisitor final : public StartList {
 public:
  explicit StartsVisitor(Visit visit) : visit_(std::move(visit)) {}
  bool Take(const std::uint64_t* starts, std::size_t count) override {
    for (std::size_t i = 0; i < count; ++i) visit_(starts[i]);
    return true;
  }

 private:
  Visit visit_;
};

template <class Visit>
void ForEachInstruction(const std::uint8_t* code, std::size_t count, int width, Visit visit) {
  StartsVisitor<Visit> visitor(std::move(visit));
  InstructionStarts(code, count, width, visitor);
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

// The starts go straight into the result, which grows by doubling from room
// for RoomStarts; it never holds room for more than the data's size in
// starts, plus the end of the last.
constexpr std::size_t RoomStarts = std::size_t{1} << 16;

py::array_t<std::uint64_t> Starts(const py::object& data, int mode) {
  const int width = WidthOf(mode);
  const Bytes bytes(data);
  const std::uint8_t* const code = bytes.data();
  const std::size_t count = bytes.size();
  Offsets starts(count + 1);
  {
    py::gil_scoped_release released;
    for (std::size_t from = 0; from < count;) {
      std::uint64_t* const out = starts.Room(std::min(count - from, RoomStarts) + 1);
      const std::size_t written = InstructionStartsInto(code, count, width, from, out, starts.Free());
      from = static_cast<std::size_t>(out[written]);
      starts.Commit(written);
    }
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
    ForEachInstruction(code, count, width, [&](std::size_t start) {
      const InstructionParts parts = WalkedParts(code + start, count - start, width);
      rows.push_back({start, parts.length, parts.prefixCount, static_cast<std::uint16_t>(parts.opcode),
                      parts.modrmOffset, static_cast<std::uint8_t>(parts.fieldSize),
                      static_cast<std::uint8_t>(parts.immediateSize)});
    });
  }
  return ArrayOf(std::move(rows));
}

// What the corpus walk counts of one file, a block of starts at a time.
class FileCounts final : public StartList {
 public:
  FileCounts(const std::uint8_t* code, std::size_t count, int width, bool opcodes)
      : code_(code), count_(count), width_(width), opcodes_(opcodes ? 512 : 0) {}

  bool Take(const std::uint64_t* starts, std::size_t n) override {
    for (std::size_t i = 0; i < n; ++i) longest = std::max(longest, starts[i + 1] - starts[i]);
    for (std::size_t i = 0; i < n && !opcodes_.empty(); ++i) {
      const unsigned opcode = WalkedParts(code_ + starts[i], count_ - starts[i], width_).opcode;
      ++opcodes_[opcode < 0x100 ? opcode : 0x100 + (opcode & 0xFF)];
    }
    instructions += n;
    slack = starts[n] > count_ ? starts[n] - count_ : 0;
    return true;
  }
  std::vector<std::uint64_t>&& TakeOpcodes() { return std::move(opcodes_); }

  std::uint64_t instructions = 0, slack = 0, longest = 0;

 private:
  const std::uint8_t* code_;
  std::size_t count_;
  int width_;
  std::vector<std::uint64_t> opcodes_;  // indexed 00-FF, then 0x100 + the byte after 0F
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
    InstructionStarts(bytes.data(), bytes.size(), width, counts);
  }
  return py::make_tuple(counts.instructions, counts.slack, counts.longest,
                        opcodes ? py::object(ArrayOf(counts.TakeOpcodes())) : py::object(py::none()));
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
}
