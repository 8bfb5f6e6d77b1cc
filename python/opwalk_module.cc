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

// The starts in one block from malloc, so that growing it and cutting it to
// size move pages rather than copy them; numpy takes the block over.
class Offsets {
 public:
  explicit Offsets(std::size_t capacity) { Grow(capacity); }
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
    Grow(size_);
    std::uint64_t* data = std::exchange(data_, nullptr);
    py::capsule owner(data, [](void* block) { std::free(block); });
    return py::array_t<std::uint64_t>(static_cast<py::ssize_t>(size_), data, owner);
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
  std::uint64_t* Room(std::size_t count) {
    if (count > block_.size()) block_.resize(count);
    return block_.data();
  }
  void Commit(const std::uint64_t* end) {
    for (const std::uint64_t* start = block_.data(); start < end; ++start) {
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
  std::vector<std::uint64_t> block_;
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
py::tuple FileSummary(const py::object& data, int mode, bool opcodes) {
  const int width = WidthOf(mode);
  const Bytes bytes(data);
  std::uint64_t instructions = 0, end = 0, longest = 0;
  std::vector<std::uint64_t> counts(opcodes ? 512 : 0);
  {
    py::gil_scoped_release released;
    const std::uint8_t* const code = bytes.data();
    const std::size_t count = bytes.size();
    ForEachInstruction(code, count, width, [&](std::size_t start, std::size_t next) {
      ++instructions;
      longest = std::max<std::uint64_t>(longest, next - start);
      end = next;
      if (opcodes) {
        const unsigned opcode = WalkedParts(code + start, count - start, width).opcode;
        ++counts[opcode < 0x100 ? opcode : 0x100 + (opcode & 0xFF)];
      }
    });
  }
  const std::uint64_t slack = end > bytes.size() ? end - bytes.size() : 0;
  return py::make_tuple(instructions, slack, longest,
                        opcodes ? py::object(ArrayOf(std::move(counts))) : py::object(py::none()));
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
