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
#include <array>
#include <bit>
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
#include "piece_counts.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace py = pybind11;

namespace opwalk::python {
namespace {

// ---- Arguments -------------------------------------------------------------
//
// Every function holds its arguments to the same rules: a mode other than 16,
// 32 or 64, or a bool, raises ValueError; `exact` other than True, False or
// None raises TypeError, and exact=False with mode 64, which only the exact
// tables walk, ValueError; an offset outside 0 to len(data), or a bool, raises
// IndexError; data whose items are not single bytes, or that is not
// contiguous, raises TypeError, as does anything without the buffer protocol.

// A caller's bytes-like object, held read-only while this lives: a buffer of
// single bytes (format B, b or c), contiguous in C order, of any shape.
class Bytes {
 public:
  explicit Bytes(const py::handle& object) {
    if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_RECORDS_RO) != 0) throw py::error_already_set();
    std::string fault;
    if (!SingleBytes(view_)) {
      fault = "data must be bytes-like, with items of one byte (uint8), not items of format '" +
              std::string(view_.format != nullptr ? view_.format : "B") + "' and " +
              std::to_string(view_.itemsize) + " bytes";
    } else if (PyBuffer_IsContiguous(&view_, 'C') == 0) {
      fault = "data must be contiguous; copy it first (bytes(data), or numpy.ascontiguousarray(data))";
    }
    if (!fault.empty()) {
      PyBuffer_Release(&view_);
      throw py::type_error(fault);
    }
  }
  ~Bytes() { PyBuffer_Release(&view_); }
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;

  const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(view_.buf); }
  std::size_t size() const { return static_cast<std::size_t>(view_.len); }

 private:
  static bool SingleBytes(const Py_buffer& view) {
    if (view.itemsize != 1) return false;
    if (view.format == nullptr) return true;  // plain bytes
    const char* format = view.format;
    if (*format != '\0' && std::strchr("@=<>!", *format) != nullptr) ++format;
    return (format[0] == 'B' || format[0] == 'b' || format[0] == 'c') && format[1] == '\0';
  }

  Py_buffer view_{};
};

// An argument that must be a Python int, bool excepted: as a Python int, or
// TypeError for anything else (a float, a str, None).
py::int_ IntArgument(const py::handle& value, const char* name) {
  PyObject* index = PyNumber_Index(value.ptr());
  if (index == nullptr) {
    PyErr_Clear();
    throw py::type_error(std::string(name) + " must be an int, not " + Py_TYPE(value.ptr())->tp_name);
  }
  return py::reinterpret_steal<py::int_>(index);
}

// `mode`, in bits: 16, 32 or 64. Its type caster below checks it as it
// converts it.
struct Mode {
  int bits = 32;
};

Mode ModeOf(const py::handle& value) {
  if (PyBool_Check(value.ptr())) {
    throw py::value_error("mode must be 16, 32 or 64 (bits), not a bool (" +
                          py::repr(value).cast<std::string>() + ")");
  }
  const py::int_ bits = IntArgument(value, "mode");
  int overflow = 0;
  const long long number = PyLong_AsLongLongAndOverflow(bits.ptr(), &overflow);
  if (overflow != 0 || (number != 16 && number != 32 && number != 64)) {
    throw py::value_error("mode must be 16, 32 or 64 (bits), not " + py::repr(bits).cast<std::string>());
  }
  return {static_cast<int>(number)};
}

// `exact`: True for the processor's exact tables, False for the walk's own
// tables, None (the default) for the own tables in 16 and 32 bits and the
// exact ones in 64, which the own tables do not know. Its type caster below
// takes True, False, a numpy bool or None, and raises TypeError for anything
// else (1 and "yes" included).
struct Exact {
  enum Choice { Default, No, Yes } choice = Default;
};

Exact ExactOf(const py::handle& value) {
  if (value.is_none()) return {};
  bool yes;
  if (PyBool_Check(value.ptr())) {
    yes = value.ptr() == Py_True;
  } else if (std::string(Py_TYPE(value.ptr())->tp_name) == "numpy.bool_" ||
             std::string(Py_TYPE(value.ptr())->tp_name) == "numpy.bool") {
    yes = PyObject_IsTrue(value.ptr()) == 1;
  } else {
    throw py::type_error(std::string("exact must be True, False or None, not ") +
                         Py_TYPE(value.ptr())->tp_name + " (" + py::repr(value).cast<std::string>() + ")");
  }
  return {yes ? Exact::Yes : Exact::No};
}

// The walker's Mode for `mode` and `exact`: ValueError for exact=False in 64
// bits.
opwalk::Mode WalkMode(Mode mode, Exact exact) {
  if (mode.bits == 64) {
    if (exact.choice == Exact::No) {
      throw py::value_error(
          "mode 64 is walked with the exact tables only: exact=False (the own tables) has no 64-bit mode");
    }
    return opwalk::Mode::Exact64;
  }
  const bool yes = exact.choice == Exact::Yes;
  if (mode.bits == 16) return yes ? opwalk::Mode::Exact16 : opwalk::Mode::Own16;
  return yes ? opwalk::Mode::Exact32 : opwalk::Mode::Own32;
}

bool IsExact(opwalk::Mode mode) { return mode != opwalk::Mode::Own16 && mode != opwalk::Mode::Own32; }

// The own tables' default width of a mode that is not exact: 4 or 2.
int OwnWidthOf(opwalk::Mode mode) { return mode == opwalk::Mode::Own16 ? 2 : 4; }

// `offset`, checked for its range against the data by OffsetIn. Its type
// caster refuses a bool, and any int that no data could hold.
struct Offset {
  std::uint64_t value = 0;
  bool fits = true;  // false: negative, or past 2**64 - 1
  std::string text;  // as the caller wrote it
};

Offset OffsetOf(const py::handle& value) {
  if (PyBool_Check(value.ptr())) {
    throw py::index_error("offset must be an int from 0 to len(data), not a bool (" +
                          py::repr(value).cast<std::string>() + ")");
  }
  const py::int_ number = IntArgument(value, "offset");
  Offset offset;
  offset.text = py::repr(number).cast<std::string>();
  offset.value = PyLong_AsUnsignedLongLong(number.ptr());
  if (PyErr_Occurred() != nullptr) {  // negative, or too large
    PyErr_Clear();
    offset.fits = false;
  }
  return offset;
}

// The default width for a mode in bits, as the command line takes it.
int WidthOf(int mode) {
  if (mode == 32) return 4;
  if (mode == 16) return 2;
  throw py::value_error("mode must be 16 or 32 (bits), not " + std::to_string(mode));
}

// `offset` as an index into `bytes`: from 0 to its size, where nothing is left
// to measure.
std::size_t OffsetIn(const Bytes& bytes, const Offset& offset) {
  if (!offset.fits || offset.value > bytes.size()) {
    throw py::index_error("offset " + offset.text + " outside data of " + std::to_string(bytes.size()) +
                          " bytes");
  }
  return static_cast<std::size_t>(offset.value);
}

// ---- The instruction at one place, as the walk measures it ------------------

// In the exact tables: the parts of the instruction at `code`, `available`
// bytes before the end of the data, completed from zero bytes when it runs
// past the end, as the walk completes the last instruction from the slack. No
// instruction is longer than 15 bytes: its first 16 and the zeros decide it.
// Invalid where the walk steps over an invalid byte.
DecodedParts WalkedExactParts(const std::uint8_t* code, std::size_t available, opwalk::Mode mode) {
  const DecodedParts parts = PartsOf(code, available, mode);
  if (parts.status != DecodeStatus::NeedsMoreBytes) return parts;
  std::uint8_t copy[16 + SlackBytes] = {};
  std::memcpy(copy, code, std::min<std::size_t>(available, 16));
  return PartsOf(copy, sizeof copy, mode);
}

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
}  // namespace
}  // namespace opwalk::python

// pybind11 converts `mode` and `offset` with the rules above, so that a wrong
// one raises the rule's error rather than pybind11's own TypeError; help()
// shows each as an int.
namespace pybind11::detail {
template <>
struct type_caster<opwalk::python::Mode> {
  PYBIND11_TYPE_CASTER(opwalk::python::Mode, const_name("int"));
  bool load(handle source, bool) {
    value = opwalk::python::ModeOf(source);
    return true;
  }
  static handle cast(opwalk::python::Mode mode, return_value_policy, handle) {
    return PyLong_FromLong(mode.bits);
  }
};
template <>
struct type_caster<opwalk::python::Exact> {
  PYBIND11_TYPE_CASTER(opwalk::python::Exact, const_name("Optional[bool]"));
  bool load(handle source, bool) {
    value = opwalk::python::ExactOf(source);
    return true;
  }
  static handle cast(opwalk::python::Exact exact, return_value_policy, handle) {
    if (exact.choice == opwalk::python::Exact::Default) return none().release();
    return bool_(exact.choice == opwalk::python::Exact::Yes).release();
  }
};
template <>
struct type_caster<opwalk::python::Offset> {
  PYBIND11_TYPE_CASTER(opwalk::python::Offset, const_name("int"));
  bool load(handle source, bool) {
    value = opwalk::python::OffsetOf(source);
    return true;
  }
  static handle cast(const opwalk::python::Offset& offset, return_value_policy, handle) {
    return PyLong_FromUnsignedLongLong(offset.value);
  }
};
}  // namespace pybind11::detail

namespace opwalk::python {
namespace {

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

// ---- table() ---------------------------------------------------------------

// A row of table() holds, packed with no padding: start, length,
// prefix_count, opcode (uint16), modrm_offset, field_size and immediate_size
// (uint8). Each field takes the narrowest unsigned type that holds its values:
// start uint32, or uint64 for data of 4 GiB or more (the offsets and lengths
// may then pass 2**32 - 1); length, prefix_count and modrm_offset uint8,
// unless an instruction is longer than 255 bytes (a run of more than about
// 240 prefixes), when they take uint16, uint32 or uint64 as the longest needs.
// The rows are written with uint8 for those three, and widened after the walk
// in the rare table that needs it.
bool WideStarts(std::size_t count) {
  return static_cast<std::uint64_t>(count) > std::uint64_t{UINT32_MAX} - SlackBytes;
}

template <class Start>
constexpr std::size_t TableRowBytes = sizeof(Start) + 1 + 1 + 2 + 1 + 1 + 1;

// The dtype of table()'s rows, with starts of `startBytes` and the lengths,
// prefix counts and ModR/M offsets of `partBytes`.
py::dtype TableDtype(std::size_t startBytes, std::size_t partBytes) {
  const std::string start = "u" + std::to_string(startBytes), part = "u" + std::to_string(partBytes);
  py::list fields;
  fields.append(py::make_tuple("start", start));
  fields.append(py::make_tuple("length", part));
  fields.append(py::make_tuple("prefix_count", part));
  fields.append(py::make_tuple("opcode", "u2"));
  fields.append(py::make_tuple("modrm_offset", part));
  fields.append(py::make_tuple("field_size", "u1"));
  fields.append(py::make_tuple("immediate_size", "u1"));
  return py::dtype::from_args(fields);  // packed: numpy aligns nothing unless asked
}

// Rows of a fixed size in one block, grown as they come and cut to their
// number at the end; numpy takes the block over. On Linux the block is mapped
// straight from the system and grown with mremap, which moves pages rather
// than copy them (realloc copies a block below its mmap threshold, which may
// rise to 32 MiB); elsewhere it comes from realloc. It begins with room for
// no more than FirstRows, however large the data: data of few instructions,
// such as a long run of prefixes, takes little memory.
class RowBlock {
 public:
  static constexpr std::size_t FirstRows = std::size_t{1} << 20;

  RowBlock(std::size_t rowBytes, std::size_t expectedRows)
      : rowBytes_(rowBytes), expectedBytes_(expectedRows * rowBytes) {
    Grow(std::clamp<std::size_t>(expectedRows, 16, FirstRows));
    static_assert(TableRowBytes<std::uint32_t> >= 8, "a spare row holds a spilled word");
  }
  ~RowBlock() { Free(Block{data_, bytes_}); }
  RowBlock(const RowBlock&) = delete;
  RowBlock& operator=(const RowBlock&) = delete;

  std::uint8_t* Data() const { return data_; }

  // Room for the next `count` rows, which the caller writes whole, and for
  // a row more, which it may write 8 bytes of before it writes the next.
  std::uint8_t* Add(std::size_t count) {
    if (capacity_ - rows_ < count + 1) [[unlikely]]
      Grow(std::max(2 * capacity_, rows_ + count + 1));
    std::uint8_t* const room = data_ + rowBytes_ * rows_;
    rows_ += count;
    return room;
  }

  // The rows as a numpy array of `dtype` that owns them. Needs the GIL.
  py::array Release(const py::dtype& dtype) {
    Resize(std::max<std::size_t>(rows_, 1) * rowBytes_);
    auto block = std::make_unique<Block>(Block{std::exchange(data_, nullptr), std::exchange(bytes_, 0)});
    py::capsule owner(block.get(), [](void* owned) {
      const std::unique_ptr<Block> freed(static_cast<Block*>(owned));
      Free(*freed);
    });
    std::uint8_t* const data = static_cast<std::uint8_t*>(block.release()->data);
    return py::array(dtype, {static_cast<py::ssize_t>(rows_)}, {static_cast<py::ssize_t>(rowBytes_)}, data,
                     owner);
  }

 private:
  void Grow(std::size_t capacity) {
    Resize(capacity * rowBytes_);
    capacity_ = bytes_ / rowBytes_;
  }

#if defined(__linux__)
  // To whole pages, which mmap hands out anyway. The first block is the one
  // kept from the last large table freed, when it holds `bytes` and no more
  // than 4 times the rows expected.
  void Resize(std::size_t bytes) {
    constexpr std::size_t Page = 4096;
    bytes = (bytes + Page - 1) & ~(Page - 1);
    void* block = nullptr;
    if (data_ != nullptr) {
      block = mremap(data_, bytes_, bytes, MREMAP_MAYMOVE);
    } else if (Block& spare = Spare();
               spare.bytes >= bytes && spare.bytes / 4 <= std::max(bytes, expectedBytes_)) {
      const Block kept = std::exchange(spare, Block{});
      data_ = static_cast<std::uint8_t*>(kept.data);
      bytes_ = kept.bytes;
      return;
    } else {
      block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    }
    if (block == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<std::uint8_t*>(block);
    bytes_ = bytes;
  }
  // Keeps a block of 4 to 256 MiB in place of a smaller one, for the next
  // table, as SpareBlock does for starts(): pages filled before are filled
  // again without a fault each, which on some systems costs more than the
  // walk. (Lent to the system with MADV_FREE, they come back slower still.)
  // Called with the GIL held: as numpy frees the array, or as a RowBlock ends.
  static void Free(Block block) {
    if (block.data == nullptr) return;
    Block& spare = Spare();
    if (block.bytes < (std::size_t{4} << 20) || block.bytes > (std::size_t{256} << 20) ||
        block.bytes <= spare.bytes) {
      munmap(block.data, block.bytes);
      return;
    }
    const Block dropped = std::exchange(spare, block);
    if (dropped.data != nullptr) munmap(dropped.data, dropped.bytes);
  }
  static Block& Spare() {
    static Block spare;
    return spare;
  }
#else
  void Resize(std::size_t bytes) {
    void* block = std::realloc(data_, bytes);
    if (block == nullptr) throw std::bad_alloc();
    data_ = static_cast<std::uint8_t*>(block);
    bytes_ = bytes;
    AskForHugePages(data_, bytes_);
  }
  static void Free(Block block) { std::free(block.data); }
#endif

  std::size_t rowBytes_;
  [[maybe_unused]] std::size_t expectedBytes_;  // for the rows expected
  std::uint8_t* data_ = nullptr;
  std::size_t bytes_ = 0;
  std::size_t rows_ = 0;
  std::size_t capacity_ = 0;
};

template <class T>
std::uint8_t* Put(std::uint8_t* at, T value) {
  std::memcpy(at, &value, sizeof value);
  return at + sizeof value;
}

// One row, every byte of it; a length, prefix count or ModR/M offset above
// 255 is cut here, and written whole when the rows are widened.
template <class Start>
std::uint8_t* PutRow(std::uint8_t* row, std::size_t start, std::size_t length, std::size_t prefixCount,
                     unsigned opcode, std::size_t modrmOffset, std::size_t fieldSize,
                     std::size_t immediateSize) {
  row = Put(row, static_cast<Start>(start));
  row = Put(row, static_cast<std::uint8_t>(length));
  row = Put(row, static_cast<std::uint8_t>(prefixCount));
  row = Put(row, static_cast<std::uint16_t>(opcode));
  row = Put(row, static_cast<std::uint8_t>(modrmOffset));
  row = Put(row, static_cast<std::uint8_t>(fieldSize));
  return Put(row, static_cast<std::uint8_t>(immediateSize));
}

// A row whose length passes 255, kept whole until the rows are widened.
struct LongRow {
  std::size_t index, length, prefixCount, modrmOffset;
};

// What table() needs of an instruction without prefixes, PartsOf's answers
// kept for every first two bytes, so that a row costs a lookup rather than a
// decoding. Built once per mode, from PartsOf itself.
class RowShapes {
 public:
  // The shapes for a width (4 or 2).
  static const RowShapes& For(int width) {
    static const RowShapes wide(4), narrow(2);
    return width == 4 ? wide : narrow;
  }

  // A shape, packed in 16 bits (the table stays in the cache):
  //   bits 0-3    the bytes that are not the two-byte or address field: the
  //               opcode's, the ModR/M and SIB bytes', the immediate's
  //   bit 4       0F with a ModR/M byte: a SIB byte follows when sib[the
  //               byte after the ModR/M byte] says so (not counted above)
  //   bits 5-6    the ModR/M byte's offset; 0: none
  //   bits 8-10   the immediate's size
  // The opcode is the first byte, or 0x0F00 plus the second after 0F.
  std::uint16_t shape[256 * 256];
  std::uint8_t sib[256];  // 1 when a ModR/M byte calls for a SIB byte

 private:
  explicit RowShapes(int width) {
    std::uint8_t bytes[16] = {};
    for (unsigned modrm = 0; modrm < 256; ++modrm) {
      bytes[0] = 0x8B;  // MOV r, r/m: a ModR/M byte and nothing more
      bytes[1] = static_cast<std::uint8_t>(modrm);
      sib[modrm] = PartsOf(bytes, sizeof bytes, width).sibOffset != 0 ? 1 : 0;
    }
    for (unsigned pair = 0; pair < 256 * 256; ++pair) {
      bytes[0] = static_cast<std::uint8_t>(pair >> 8);
      bytes[1] = static_cast<std::uint8_t>(pair);
      const InstructionParts parts = PartsOf(bytes, sizeof bytes, width);  // 0 after the ModR/M byte: no SIB
      const bool escapedModRM = parts.opcode > 0xFF && parts.modrmOffset != 0;
      shape[pair] =
          static_cast<std::uint16_t>((parts.length - parts.fieldSize) | (escapedModRM ? 1u << 4 : 0) |
                                     parts.modrmOffset << 5 | parts.immediateSize << 8);
    }
  }
};

// Writes table()'s rows as InstructionStarts hands it the starts, a block at
// a time, in the same pass: each start comes with the next one, which gives
// its length. A row without prefixes is read from its RowShapes; one with
// prefixes, and the data's last one (completed from zero bytes when it runs
// past the end, as WalkedParts completes it), from PartsOf.
template <class Start>
class TableFiller final : public StartList {
 public:
  TableFiller(const std::uint8_t* code, std::size_t count, int width, RowBlock& rows)
      : code_(code), count_(count), width_(width), rows_(rows), shapes_(RowShapes::For(width)) {}

  bool Take(const std::uint64_t* starts, std::size_t n) override {
    std::uint8_t* row = rows_.Add(n);
    // The block's last instruction is the data's last when it ends at or past the end.
    const std::size_t measured = starts[n] < count_ ? n : n - 1;
    for (std::size_t i = 0; i < measured; ++i) row = PutMeasured(row, starts[i], starts[i + 1] - starts[i]);
    if (measured < n) {
      const auto last = static_cast<std::size_t>(starts[n - 1]);
      PutParts(row, last, WalkedParts(code_ + last, count_ - last, width_));
    }
    return true;
  }
  std::vector<LongRow>& LongRows() { return longRows_; }

 private:
  // The row of the instruction of `length` bytes at `start`, which is not the
  // last: the next instruction's first byte lies in the data.
  std::uint8_t* PutMeasured(std::uint8_t* row, std::size_t start, std::size_t length) {
    const std::uint8_t* const at = code_ + start;
    if (PrimaryOpcodeTable[at[0]] == 0) [[unlikely]] {  // a prefix
      return PutParts(row, start, PartsOf(at, count_ - start, width_));
    }
    // at[1] and at[min(2, length)] lie in this instruction or at the next one's start.
    const unsigned shape = shapes_.shape[at[0] << 8 | at[1]];
    const unsigned opcode = at[0] == 0x0F ? 0x0F00 | at[1] : at[0];
    const std::size_t fixed =
        (shape & 0xF) + ((shape >> 4) & shapes_.sib[at[std::min<std::size_t>(2, length)]]);
    if constexpr (std::endian::native == std::endian::little && sizeof(Start) == 4) {
      // The row in two stores: the start, then the other fields from length
      // to immediate_size in one word, whose last byte spills into the next
      // row (RowBlock keeps room for it) and is written over by it.
      const std::uint64_t fields =
          std::uint64_t{length} | std::uint64_t{opcode} << 16 | std::uint64_t{(shape >> 5) & 3} << 32 |
          std::uint64_t{length - fixed} << 40 | std::uint64_t{(shape >> 8) & 7} << 48;
      Put(row, static_cast<std::uint32_t>(start));
      Put(row + 4, fields);
      return row + TableRowBytes<Start>;
    }
    return PutRow<Start>(row, start, length, 0, opcode, (shape >> 5) & 3, length - fixed, (shape >> 8) & 7);
  }
  std::uint8_t* PutParts(std::uint8_t* row, std::size_t start, const InstructionParts& parts) {
    if (parts.length > 0xFF) [[unlikely]] {
      const auto index = static_cast<std::size_t>(row - rows_.Data()) / TableRowBytes<Start>;
      longRows_.push_back({index, parts.length, parts.prefixCount, parts.modrmOffset});
    }
    return PutRow<Start>(row, start, parts.length, parts.prefixCount, parts.opcode, parts.modrmOffset,
                         parts.fieldSize, parts.immediateSize);
  }

  const std::uint8_t* code_;
  std::size_t count_;
  int width_;
  RowBlock& rows_;
  const RowShapes& shapes_;
  std::vector<LongRow> longRows_;
};

// Fills `rows`; returns the rows longer than 255 bytes.
template <class Start>
std::vector<LongRow> FillTable(const std::uint8_t* code, std::size_t count, int width, RowBlock& rows) {
  TableFiller<Start> filler(code, count, width, rows);
  InstructionStarts(code, count, width, filler);
  return std::move(filler.LongRows());
}

// The table with length, prefix_count and modrm_offset widened to hold the
// long rows, which are written whole. Needs the GIL.
py::array Widened(const py::array& table, std::size_t startBytes, const std::vector<LongRow>& longRows) {
  std::size_t longest = 0;
  for (const LongRow& row : longRows) longest = std::max(longest, row.length);
  const std::size_t partBytes = longest <= UINT16_MAX ? 2 : longest <= UINT32_MAX ? 4 : 8;
  py::array wide = table.attr("astype")(TableDtype(startBytes, partBytes));
  py::array_t<std::uint64_t> index(static_cast<py::ssize_t>(longRows.size()));
  py::array_t<std::uint64_t> length(index.size()), prefixCount(index.size()), modrmOffset(index.size());
  for (std::size_t i = 0; i < longRows.size(); ++i) {
    const auto at = static_cast<py::ssize_t>(i);
    index.mutable_at(at) = longRows[i].index;
    length.mutable_at(at) = longRows[i].length;
    prefixCount.mutable_at(at) = longRows[i].prefixCount;
    modrmOffset.mutable_at(at) = longRows[i].modrmOffset;
  }
  wide[py::str("length")].attr("__setitem__")(index, length);
  wide[py::str("prefix_count")].attr("__setitem__")(index, prefixCount);
  wide[py::str("modrm_offset")].attr("__setitem__")(index, modrmOffset);
  return wide;
}

// ---- table() in the exact tables ---------------------------------------------
//
// A row of the exact tables' table() holds, packed: start (uint32, or uint64
// for data of 4 GiB or more), length and prefix_count (uint8: an instruction
// is at most 15 bytes), opcode (uint32: the opcode of the 0F 38 and 0F 3A maps
// and of 3DNow! passes 16 bits), modrm_offset, field_size, immediate_size
// (uint8); then invalid (bool), encoding, encoding_offset, encoding_size and
// map (uint8), and relative (bool). An invalid byte's row is its start,
// length 1 and invalid; every other field 0.

template <class Start>
constexpr std::size_t ExactRowBytes = sizeof(Start) + 1 + 1 + 4 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1;

py::dtype ExactTableDtype(std::size_t startBytes) {
  py::list fields;
  for (const auto& [name, type] :
       {std::pair<const char*, std::string>{"start", "u" + std::to_string(startBytes)},
        {"length", "u1"},
        {"prefix_count", "u1"},
        {"opcode", "u4"},
        {"modrm_offset", "u1"},
        {"field_size", "u1"},
        {"immediate_size", "u1"},
        {"invalid", "?"},
        {"encoding", "u1"},
        {"encoding_offset", "u1"},
        {"encoding_size", "u1"},
        {"map", "u1"},
        {"relative", "?"}}) {
    fields.append(py::make_tuple(name, type));
  }
  return py::dtype::from_args(fields);  // packed
}

// Writes the rows of the exact walk from `code` on: each instruction's parts
// from PartsOf (completed from zero bytes past the end, WalkedExactParts),
// and the next one after it, or after the invalid byte. One decoding per
// instruction, where the starts and then the parts at each would take two:
// the split is the exact walk's, as InstructionStarts gives it.
template <class Start>
void FillExactTable(const std::uint8_t* code, std::size_t count, opwalk::Mode mode, RowBlock& rows) {
  for (std::size_t start = 0; start < count;) {
    const DecodedParts parts = WalkedExactParts(code + start, count - start, mode);
    const bool invalid = parts.status != DecodeStatus::Complete;
    const std::size_t length = invalid ? 1 : parts.length;
    std::uint8_t* row = rows.Add(1);
    row = Put(row, static_cast<Start>(start));
    row = Put(row, static_cast<std::uint8_t>(length));
    row = Put(row, static_cast<std::uint8_t>(parts.prefixCount));
    row = Put(row, static_cast<std::uint32_t>(parts.opcode));
    row = Put(row, static_cast<std::uint8_t>(parts.modrmOffset));
    row = Put(row, static_cast<std::uint8_t>(parts.fieldSize));
    row = Put(row, static_cast<std::uint8_t>(parts.immediateSize));
    row = Put(row, static_cast<std::uint8_t>(invalid));
    row = Put(row, static_cast<std::uint8_t>(parts.encoding));
    row = Put(row, static_cast<std::uint8_t>(parts.encodingOffset));
    row = Put(row, static_cast<std::uint8_t>(parts.encodingSize));
    row = Put(row, static_cast<std::uint8_t>(parts.map));
    Put(row, static_cast<std::uint8_t>(parts.relative));
    start += length;
  }
}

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

std::size_t InstructionLengthAt(const py::object& data, const Offset& offset, Mode mode, Exact exact) {
  const opwalk::Mode walked = WalkMode(mode, exact);
  const Bytes bytes(data);
  const std::size_t at = OffsetIn(bytes, offset);
  return InstructionLength(bytes.data() + at, bytes.size() - at, walked);
}

DecodedParts PartsAt(const py::object& data, const Offset& offset, Mode mode, Exact exact) {
  const opwalk::Mode walked = WalkMode(mode, exact);
  const Bytes bytes(data);
  const std::size_t at = OffsetIn(bytes, offset);
  return PartsOf(bytes.data() + at, bytes.size() - at, walked);
}

// The starts go straight into the result, which grows by doubling from room
// for RoomStarts; it never holds room for more than the data's size in
// starts, plus the end of the last.
constexpr std::size_t RoomStarts = std::size_t{1} << 16;

py::array_t<std::uint64_t> Starts(const py::object& data, opwalk::Mode mode) {
  const Bytes bytes(data);
  const std::uint8_t* const code = bytes.data();
  const std::size_t count = bytes.size();
  Offsets starts(count + 1);
  {
    py::gil_scoped_release released;
    for (std::size_t from = 0; from < count;) {
      std::uint64_t* const out = starts.Room(std::min(count - from, RoomStarts) + 1);
      const std::size_t written = InstructionStartsInto(code, count, mode, from, out, starts.Free());
      from = static_cast<std::size_t>(out[written]);
      starts.Commit(written);
    }
  }
  return starts.Release();
}

py::bytes Codes(const py::object& data, Mode mode, Exact exact) {
  const opwalk::Mode walked = WalkMode(mode, exact);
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
    Walk(out, bytes.size(), walked, counter);
  }
  if (_PyBytes_Resize(&codes, static_cast<Py_ssize_t>(counter.written)) != 0) throw py::error_already_set();
  return py::reinterpret_steal<py::bytes>(codes);
}

py::array_t<std::uint8_t> LengthsAt(const py::object& data, Mode mode, Exact exact) {
  const opwalk::Mode walked = WalkMode(mode, exact);
  const Bytes bytes(data);
  py::array_t<std::uint8_t> lengths(static_cast<py::ssize_t>(bytes.size()));
  std::uint8_t* out = lengths.mutable_data();
  {
    py::gil_scoped_release released;
    AskForHugePages(out, bytes.size());
    LengthsAtEveryOffset(bytes.data(), bytes.size(), walked, out);
  }
  return lengths;
}

// The exact tables' table(): its rows as FillExactTable writes them.
py::array ExactTable(const Bytes& bytes, opwalk::Mode mode) {
  const bool wideStarts = WideStarts(bytes.size());
  RowBlock rows(wideStarts ? ExactRowBytes<std::uint64_t> : ExactRowBytes<std::uint32_t>, bytes.size() / 3);
  {
    py::gil_scoped_release released;
    if (wideStarts) {
      FillExactTable<std::uint64_t>(bytes.data(), bytes.size(), mode, rows);
    } else {
      FillExactTable<std::uint32_t>(bytes.data(), bytes.size(), mode, rows);
    }
  }
  return rows.Release(ExactTableDtype(wideStarts ? 8 : 4));
}

py::array Table(const py::object& data, Mode mode, Exact exact) {
  const opwalk::Mode walked = WalkMode(mode, exact);
  const Bytes bytes(data);
  if (IsExact(walked)) return ExactTable(bytes, walked);
  const int width = OwnWidthOf(walked);
  const bool wideStarts = WideStarts(bytes.size());
  const std::size_t startBytes = wideStarts ? 8 : 4;
  // Real code averages three to four bytes an instruction.
  RowBlock rows(wideStarts ? TableRowBytes<std::uint64_t> : TableRowBytes<std::uint32_t>, bytes.size() / 3);
  std::vector<LongRow> longRows;
  {
    py::gil_scoped_release released;
    longRows = wideStarts ? FillTable<std::uint64_t>(bytes.data(), bytes.size(), width, rows)
                          : FillTable<std::uint32_t>(bytes.data(), bytes.size(), width, rows);
  }
  py::array table = rows.Release(TableDtype(startBytes, 1));
  return longRows.empty() ? table : Widened(table, startBytes, longRows);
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

// ---- The corpus walk, a piece of a file at a time ---------------------------
//
// piece_counts.h holds how a piece is walked and counted in the own tables.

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

// The slot of an opcode as PartsOf gives it in a Mode: its map's 256 slots
// (OpcodeSlots), then its last byte.
std::size_t OpcodeSlotOf(const DecodedParts& parts) {
  // By OpcodeMap's value: OneByte, 0F, 0F 38, 0F 3A, -, 5, 6, -, XOP 8, 9, A,
  // -, -, -, -, 3DNow!.
  static constexpr std::uint8_t MapSlots[16] = {0, 1, 2, 3, 0, 5, 6, 0, 7, 8, 9, 0, 0, 0, 0, 4};
  return std::size_t{MapSlots[static_cast<std::size_t>(parts.map) & 15]} * 256 + (parts.opcode & 0xFF);
}

// What a first byte tells of an instruction in an exact mode, whatever
// follows it: whether it is an instruction of one byte by itself, and whether
// it is the opcode of every valid instruction it begins (no prefix, REX byte,
// escape, VEX, EVEX or XOP). Each is found by decoding the byte followed by a
// few different bytes, and holds only when it holds for all of them.
struct ExactFirstBytes {
  bool oneByte[256];
  bool opcode[256];
  explicit ExactFirstBytes(opwalk::Mode mode) {
    for (unsigned byte = 0; byte < 256; ++byte) {
      oneByte[byte] = opcode[byte] = true;
      for (const std::uint8_t after : {0x00, 0xFF, 0xC0, 0x80, 0x40}) {
        std::uint8_t code[16];
        std::memset(code, after, sizeof code);
        code[0] = static_cast<std::uint8_t>(byte);
        const DecodedParts parts = PartsOf(code, sizeof code, mode);
        const bool complete = parts.status == DecodeStatus::Complete;
        oneByte[byte] = oneByte[byte] && complete && parts.length == 1;
        opcode[byte] = opcode[byte] && complete && parts.map == OpcodeMap::OneByte && parts.opcode == byte &&
                       parts.prefixCount == 0 && parts.encoding == EncodingPrefix::None;
      }
    }
  }
  static const ExactFirstBytes& Of(opwalk::Mode mode) {
    static const ExactFirstBytes exact16(opwalk::Mode::Exact16), exact32(opwalk::Mode::Exact32),
        exact64(opwalk::Mode::Exact64);
    return mode == opwalk::Mode::Exact16 ? exact16 : mode == opwalk::Mode::Exact32 ? exact32 : exact64;
  }
};

// The corpus walk's counts of a piece in an exact mode, an instruction at a
// time. There an instruction is at most MaxExactLength bytes, and one that
// the piece's end cuts short may read as invalid where the file goes on: so
// in a piece that does not end the file, the instructions that begin in its
// last MaxExactLength bytes are left pending, and walked again at the front
// of the next piece. An invalid byte is an instruction of one byte, which
// begins no valid instruction of one byte, and which the decoding calls
// invalid; it has no opcode.
class ExactPieceCounts final : public StartList {
 public:
  static constexpr std::size_t MaxExactLength = 15;

  ExactPieceCounts(const std::uint8_t* code, std::size_t count, bool final, opwalk::Mode mode,
                   std::uint64_t* lengths, std::uint64_t* opcodes)
      : code_(code),
        count_(count),
        final_(final),
        cut_(final                    ? count
             : count > MaxExactLength ? count - MaxExactLength
                                      : 0),
        mode_(mode),
        first_(ExactFirstBytes::Of(mode)),
        lengths_(lengths),
        opcodes_(opcodes) {}

  bool Take(const std::uint64_t* starts, std::size_t n) override {
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t start = starts[i], end = starts[i + 1];
      if (!final_ && (start >= cut_ || end > count_)) {
        pending_ = start;
        return false;
      }
      Count(start, end - start);
    }
    slack_ = starts[n] > count_ ? starts[n] - count_ : 0;
    return true;
  }

  // Where the instruction left pending begins, `count_` when none is.
  std::size_t Pending() const { return pending_; }

  void Store(std::uint64_t* state) const {
    state[PieceInstructions] += instructions_;
    state[PieceLongest] = std::max(state[PieceLongest], longest_);
    state[PiecePassed] = 0;
    state[PieceSlack] = final_ ? slack_ : 0;
    state[PieceInvalid] += invalid_;
  }

 private:
  void Count(std::uint64_t start, std::uint64_t length) {
    ++instructions_;
    longest_ = std::max(longest_, length);
    if (lengths_) ++lengths_[std::min<std::uint64_t>(length, LengthSlots - 1)];
    const std::uint8_t byte = code_[start];
    if (length == 1 && !first_.oneByte[byte] && Decoded(start).status == DecodeStatus::Invalid) {
      ++invalid_;
      return;
    }
    if (opcodes_) ++opcodes_[first_.opcode[byte] ? byte : OpcodeSlotOf(Decoded(start))];
  }

  // The instruction at `start` decoded as the walk decoded it: near the end
  // of the buffer (the file's, as only the last piece reaches it), completed
  // from zero bytes.
  DecodedParts Decoded(std::uint64_t start) const {
    const std::size_t available = count_ - start;
    if (available >= MaxExactLength) return PartsOf(code_ + start, available, mode_);
    std::uint8_t completed[MaxExactLength + SlackBytes] = {};
    std::memcpy(completed, code_ + start, available);
    return PartsOf(completed, sizeof completed, mode_);
  }

  const std::uint8_t* code_;
  std::size_t count_;
  bool final_;
  std::size_t cut_;  // an instruction that begins here or later, in a piece that does not end the file, waits
  opwalk::Mode mode_;
  const ExactFirstBytes& first_;
  std::uint64_t* lengths_;
  std::uint64_t* opcodes_;
  std::size_t pending_ = count_;
  std::uint64_t instructions_ = 0, longest_ = 0, slack_ = 0, invalid_ = 0;
};

// _walk_piece: see the module's docstring of it below.
std::size_t WalkPiece(const py::object& buffer, Mode bits, bool final, const py::object& state,
                      const py::object& lengths, const py::object& opcodes, Exact exact) {
  const opwalk::Mode mode = WalkMode(bits, exact);
  const bool own = !IsExact(mode);
  Py_buffer view{};
  if (PyObject_GetBuffer(buffer.ptr(), &view, PyBUF_WRITABLE) != 0) throw py::error_already_set();
  const std::unique_ptr<Py_buffer, void (*)(Py_buffer*)> held(&view, PyBuffer_Release);
  auto* const code = static_cast<std::uint8_t*>(view.buf);
  const auto count = static_cast<std::size_t>(view.len);
  std::uint64_t* const figures = Counters(state, PieceSlots, "state");
  std::uint64_t* const lengthCounts = Counters(lengths, LengthSlots, "lengths");
  std::uint64_t* const opcodeCounts = Counters(opcodes, own ? OwnOpcodeSlots : OpcodeSlots, "opcodes");
  std::size_t pending;
  {
    py::gil_scoped_release released;
    if (own) {
      pending = WalkOwnPiece(code, count, mode, final, figures, lengthCounts, opcodeCounts);
    } else {
      ExactPieceCounts counts(code, count, final, mode, lengthCounts, opcodeCounts);
      InstructionStarts(code, count, mode, counts);
      pending = counts.Pending();
      counts.Store(figures);
    }
  }
  return pending;
}

// ---- Parts -----------------------------------------------------------------

// Parts' fields in order, for its constructor, repr, mapping and pickling:
// InstructionParts', then what DecodedParts adds.
constexpr std::size_t PartsFieldCount = 18;
constexpr std::size_t OwnPartsFieldCount = 12;  // the fields of Parts before the modes: older pickles
constexpr std::size_t RelativeField = 17;       // the one field that is a bool
constexpr const char* PartsNames[PartsFieldCount] = {
    "length",       "prefix_count", "operand_width",    "address_width",
    "opcode",       "flags",        "modrm_offset",     "sib_offset",
    "field_offset", "field_size",   "immediate_offset", "immediate_size",
    "status",       "encoding",     "encoding_offset",  "encoding_size",
    "map",          "relative"};
using PartsValues = std::array<std::uint64_t, PartsFieldCount>;

PartsValues ValuesOf(const DecodedParts& p) {
  return {p.length,
          p.prefixCount,
          static_cast<std::uint64_t>(p.operandWidth),
          static_cast<std::uint64_t>(p.addressWidth),
          p.opcode,
          p.flags,
          p.modrmOffset,
          p.sibOffset,
          p.fieldOffset,
          p.fieldSize,
          p.immediateOffset,
          p.immediateSize,
          static_cast<std::uint64_t>(p.status),
          static_cast<std::uint64_t>(p.encoding),
          p.encodingOffset,
          p.encodingSize,
          static_cast<std::uint64_t>(p.map),
          p.relative ? 1u : 0u};
}

DecodedParts PartsOfValues(const PartsValues& v) {
  DecodedParts p{};
  p.length = static_cast<std::size_t>(v[0]);
  p.prefixCount = static_cast<std::size_t>(v[1]);
  p.operandWidth = static_cast<int>(v[2]);
  p.addressWidth = static_cast<int>(v[3]);
  p.opcode = static_cast<unsigned>(v[4]);
  p.flags = static_cast<OpcodeFlags>(v[5]);
  p.modrmOffset = static_cast<std::size_t>(v[6]);
  p.sibOffset = static_cast<std::size_t>(v[7]);
  p.fieldOffset = static_cast<std::size_t>(v[8]);
  p.fieldSize = static_cast<std::size_t>(v[9]);
  p.immediateOffset = static_cast<std::size_t>(v[10]);
  p.immediateSize = static_cast<std::size_t>(v[11]);
  p.status = static_cast<DecodeStatus>(v[12]);
  p.encoding = static_cast<EncodingPrefix>(v[13]);
  p.encodingOffset = static_cast<std::size_t>(v[14]);
  p.encodingSize = static_cast<std::size_t>(v[15]);
  p.map = static_cast<OpcodeMap>(v[16]);
  p.relative = v[17] != 0;
  return p;
}

// The Parts of the own tables from the 12 fields of InstructionParts, as a
// Parts pickled before the modes holds them: the status from the length, the
// map from the opcode, and `relative` for the own tables' relative branches
// (walker.h): 70-7F, E0-E3, E8, E9, EB and 0F 80-0F 8F.
DecodedParts OwnPartsOf(PartsValues values) {
  const std::uint64_t opcode = values[4];
  values[12] =
      static_cast<std::uint64_t>(values[0] != 0 ? DecodeStatus::Complete : DecodeStatus::NeedsMoreBytes);
  values[16] = static_cast<std::uint64_t>(opcode > 0xFF ? OpcodeMap::Map0F : OpcodeMap::OneByte);
  const bool relative = (opcode >= 0x70 && opcode <= 0x7F) || (opcode >= 0xE0 && opcode <= 0xE3) ||
                        opcode == 0xE8 || opcode == 0xE9 || opcode == 0xEB ||
                        (opcode >= 0x0F80 && opcode <= 0x0F8F);
  values[17] = values[0] != 0 && relative ? 1 : 0;
  if (values[0] == 0) values[16] = 0;
  return PartsOfValues(values);
}

// A field's value as Python sees it: an int, or for `relative` a bool.
py::object FieldValue(const PartsValues& v, std::size_t i) {
  if (i == RelativeField) return py::bool_(v[i] != 0);
  return py::int_(v[i]);
}

py::tuple PartsTuple(const DecodedParts& p) {
  py::tuple values(PartsFieldCount);
  const PartsValues v = ValuesOf(p);
  for (std::size_t i = 0; i < PartsFieldCount; ++i) values[i] = FieldValue(v, i);
  return values;
}

py::tuple PartsKeys() {
  py::tuple keys(PartsFieldCount);
  for (std::size_t i = 0; i < PartsFieldCount; ++i) keys[i] = py::str(PartsNames[i]);
  return keys;
}

py::dict PartsDict(const DecodedParts& p) {
  py::dict fields;
  const PartsValues v = ValuesOf(p);
  for (std::size_t i = 0; i < PartsFieldCount; ++i) fields[PartsNames[i]] = FieldValue(v, i);
  return fields;
}

py::object PartsField(const DecodedParts& p, const std::string& name) {
  const PartsValues v = ValuesOf(p);
  for (std::size_t i = 0; i < PartsFieldCount; ++i) {
    if (name == PartsNames[i]) return FieldValue(v, i);
  }
  throw py::key_error(name);
}

std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

// Parts(length=10, prefix_count=1, ..., opcode=0xF7, flags=0x0026, ...,
// status=0, encoding=0, encoding_offset=0, encoding_size=0, map=0, relative=False)
std::string PartsText(const DecodedParts& p) {
  const int opcodeDigits = p.opcode > 0xFFFF ? 6 : p.opcode > 0xFF ? 4 : 2;
  return "Parts(length=" + std::to_string(p.length) + ", prefix_count=" + std::to_string(p.prefixCount) +
         ", operand_width=" + std::to_string(p.operandWidth) +
         ", address_width=" + std::to_string(p.addressWidth) + ", opcode=" + Hex(p.opcode, opcodeDigits) +
         ", flags=" + Hex(p.flags, 4) + ", modrm_offset=" + std::to_string(p.modrmOffset) +
         ", sib_offset=" + std::to_string(p.sibOffset) + ", field_offset=" + std::to_string(p.fieldOffset) +
         ", field_size=" + std::to_string(p.fieldSize) +
         ", immediate_offset=" + std::to_string(p.immediateOffset) +
         ", immediate_size=" + std::to_string(p.immediateSize) +
         ", status=" + std::to_string(static_cast<int>(p.status)) +
         ", encoding=" + std::to_string(static_cast<int>(p.encoding)) +
         ", encoding_offset=" + std::to_string(p.encodingOffset) +
         ", encoding_size=" + std::to_string(p.encodingSize) +
         ", map=" + std::to_string(static_cast<int>(p.map)) +
         ", relative=" + (p.relative ? "True" : "False") + ")";
}

}  // namespace
}  // namespace opwalk::python

// ---- The parts at every offset ----------------------------------------------

namespace opwalk::python {
namespace {

// The records' dtype: opwalk::OffsetParts, field for field, 16 bytes.
py::dtype RecordDtype() {
  static_assert(sizeof(opwalk::OffsetParts) == 16);
  py::list names, formats, offsets;
  auto field = [&](const char* name, const char* format, std::size_t offset) {
    names.append(name);
    formats.append(format);
    offsets.append(offset);
  };
  using R = opwalk::OffsetParts;
  field("length", "u1", offsetof(R, length));
  field("prefix_count", "u1", offsetof(R, prefixCount));
  field("encoding", "u1", offsetof(R, encoding));
  field("map", "u1", offsetof(R, map));
  field("opcode", "u1", offsetof(R, opcode));
  field("modrm_offset", "u1", offsetof(R, modrmOffset));
  field("sib_offset", "u1", offsetof(R, sibOffset));
  field("field_offset", "u1", offsetof(R, fieldOffset));
  field("field_size", "u1", offsetof(R, fieldSize));
  field("immediate_offset", "u1", offsetof(R, immediateOffset));
  field("immediate_size", "u1", offsetof(R, immediateSize));
  field("operand_width", "u1", offsetof(R, operandWidth));
  field("address_width", "u1", offsetof(R, addressWidth));
  field("flags", "u1", offsetof(R, flags));
  field("table_flags", "=u2", offsetof(R, tableFlags));
  py::dict layout;
  layout["names"] = names;
  layout["formats"] = formats;
  layout["offsets"] = offsets;
  layout["itemsize"] = sizeof(R);
  return py::dtype::from_args(layout);
}

// PartsAtEveryOffset into a block that the returned array owns.
py::array PartsAtEveryOffsetOf(const py::object& data, Mode mode, Exact exact) {
  const opwalk::Mode walkMode = WalkMode(mode, exact);
  const Bytes bytes(data);
  const std::size_t count = bytes.size();
  auto* records = new (std::nothrow) opwalk::OffsetParts[std::max<std::size_t>(count, 1)];
  if (records == nullptr) throw std::bad_alloc();
  py::capsule owner(records, [](void* owned) { delete[] static_cast<opwalk::OffsetParts*>(owned); });
  {
    py::gil_scoped_release released;
    opwalk::PartsAtEveryOffset(bytes.data(), count, walkMode, records);
  }
  return py::array(RecordDtype(), {static_cast<py::ssize_t>(count)},
                   {static_cast<py::ssize_t>(sizeof(opwalk::OffsetParts))}, records, owner);
}

}  // namespace
}  // namespace opwalk::python

PYBIND11_MODULE(_opwalk, module) {
  using namespace opwalk::python;
  using opwalk::DecodedParts;
  using opwalk::InstructionParts;
  namespace py = pybind11;
  module.doc() = "The Opwalk walker: splits x86 machine code into instructions.";
  module.attr("__version__") = opwalk_version();

  py::class_<DecodedParts> parts(
      module, "Parts",
      "What an instruction is made of: offsets from its first byte, and sizes; an\n"
      "offset or a size of 0 means that the part is missing. A length of 0: the\n"
      "instruction needs more bytes than the data holds, or (in the exact tables)\n"
      "is invalid, as status says, and the rest is 0 too.\n\n"
      "Compares and hashes by value, pickles, and reads as a mapping of its\n"
      "fields: dict(p), p._asdict(), p['opcode'].");
  parts
      .def(py::init([](std::uint64_t length, std::uint64_t prefix_count, std::uint64_t operand_width,
                       std::uint64_t address_width, std::uint64_t opcode, std::uint64_t flags,
                       std::uint64_t modrm_offset, std::uint64_t sib_offset, std::uint64_t field_offset,
                       std::uint64_t field_size, std::uint64_t immediate_offset, std::uint64_t immediate_size,
                       std::uint8_t status, std::uint8_t encoding, std::uint64_t encoding_offset,
                       std::uint64_t encoding_size, std::uint8_t map, bool relative) {
             return PartsOfValues({length, prefix_count, operand_width, address_width, opcode, flags,
                                   modrm_offset, sib_offset, field_offset, field_size, immediate_offset,
                                   immediate_size, status, encoding, encoding_offset, encoding_size, map,
                                   relative ? 1u : 0u});
           }),
           py::kw_only(), py::arg("length") = 0, py::arg("prefix_count") = 0, py::arg("operand_width") = 0,
           py::arg("address_width") = 0, py::arg("opcode") = 0, py::arg("flags") = 0,
           py::arg("modrm_offset") = 0, py::arg("sib_offset") = 0, py::arg("field_offset") = 0,
           py::arg("field_size") = 0, py::arg("immediate_offset") = 0, py::arg("immediate_size") = 0,
           py::arg("status") = 0, py::arg("encoding") = 0, py::arg("encoding_offset") = 0,
           py::arg("encoding_size") = 0, py::arg("map") = 0, py::arg("relative") = false,
           "Parts with these fields, as repr() writes them; each one 0 (relative False) unless given.")
      .def_readonly("length", &InstructionParts::length,
                    "The instruction's length in bytes; 0: it needs more bytes, or is invalid.")
      .def_readonly("prefix_count", &InstructionParts::prefixCount,
                    "The prefix bytes before the opcode (in the exact tables, before the REX byte,\n"
                    "VEX, EVEX or XOP where there is one).")
      .def_readonly("operand_width", &InstructionParts::operandWidth,
                    "The operand width in bytes after the prefixes: 2 or 4 (8 in the exact tables).")
      .def_readonly("address_width", &InstructionParts::addressWidth,
                    "The address width in bytes after the prefixes: 2 or 4 (8 in 64-bit code).")
      .def_readonly("opcode", &InstructionParts::opcode,
                    "The opcode: 0x00-0xFF, or 0x0F00 plus the byte after 0F; in the exact tables\n"
                    "also 0x0F3800 or 0x0F3A00 plus the byte in those maps, the map's number times\n"
                    "0x100 plus the byte in EVEX's maps 5 and 6 and XOP's maps 8 to A, and 0x0F0F00\n"
                    "plus 3DNow!'s last byte.")
      .def_readonly("flags", &InstructionParts::flags,
                    "The opcode's table word, with what the ModR/M byte added to it; 0 in the exact\n"
                    "tables.")
      .def_readonly("modrm_offset", &InstructionParts::modrmOffset, "The offset of the ModR/M byte; 0: none.")
      .def_readonly("sib_offset", &InstructionParts::sibOffset, "The offset of the SIB byte; 0: none.")
      .def_readonly("field_offset", &InstructionParts::fieldOffset,
                    "The offset of the two-byte field or the address field (displacement, branch target,\n"
                    "memory offset); 0: none.")
      .def_readonly("field_size", &InstructionParts::fieldSize, "The size of that field in bytes; 0: none.")
      .def_readonly("immediate_offset", &InstructionParts::immediateOffset,
                    "The offset of the immediate; 0: none.")
      .def_readonly("immediate_size", &InstructionParts::immediateSize,
                    "The size of the immediate in bytes; 0: none.")
      .def_property_readonly(
          "status", [](const DecodedParts& p) { return static_cast<int>(p.status); },
          "What the decoding found (opwalk.Status): 0 an instruction, 1 it needs more bytes, 2 invalid\n"
          "(the exact tables only).")
      .def_property_readonly(
          "encoding", [](const DecodedParts& p) { return static_cast<int>(p.encoding); },
          "The prefix that carries the extended fields (opwalk.Encoding): 0 none, 1 REX, 2 VEX (C5),\n"
          "3 VEX (C4), 4 EVEX, 5 XOP; the exact tables only.")
      .def_readonly("encoding_offset", &DecodedParts::encodingOffset,
                    "The offset of the REX byte or of VEX's, EVEX's or XOP's first byte; 0: none.")
      .def_readonly("encoding_size", &DecodedParts::encodingSize,
                    "Its size in bytes: 1 (REX), 2 (VEX C5), 3 (VEX C4, XOP), 4 (EVEX); 0: none.")
      .def_property_readonly(
          "map", [](const DecodedParts& p) { return static_cast<int>(p.map); },
          "The opcode map the opcode byte is read in (opwalk.Map): 0 one-byte, 1 0F, 2 0F 38, 3 0F 3A,\n"
          "5 and 6 (EVEX), 8 to 10 (XOP), 15 3DNow! (0F 0F).")
      .def_readonly("relative", &DecodedParts::relative,
                    "True when the field is a branch displacement, relative to the next instruction.")
      .def("__repr__", &PartsText)
      .def(
          "__eq__", [](const DecodedParts& a, const DecodedParts& b) { return ValuesOf(a) == ValuesOf(b); },
          py::is_operator())
      .def(
          "__ne__", [](const DecodedParts& a, const DecodedParts& b) { return ValuesOf(a) != ValuesOf(b); },
          py::is_operator())
      .def("__hash__", [](const DecodedParts& p) { return py::hash(PartsTuple(p)); })
      .def("_asdict", &PartsDict, "The fields as a dict, in order.")
      .def(
          "keys", [](const DecodedParts&) { return PartsKeys(); },
          "The fields' names, in order, so that dict(parts) holds them all.")
      .def("__getitem__", &PartsField)
      .def("__len__", [](const DecodedParts&) { return PartsFieldCount; })
      .def("__iter__", [](const DecodedParts&) { return py::iter(PartsKeys()); })
      .def(py::pickle(&PartsTuple, [](const py::tuple& state) {
        // 18 fields; a Parts pickled before the modes has the first 12.
        if (state.size() != PartsFieldCount && state.size() != OwnPartsFieldCount)
          throw std::runtime_error("Parts: a state of 18 values was expected");
        PartsValues values{};
        for (std::size_t i = 0; i < state.size(); ++i) values[i] = state[i].cast<std::uint64_t>();
        if (state.size() == OwnPartsFieldCount) return OwnPartsOf(values);
        return PartsOfValues(values);
      }));
  parts.attr("_fields") = PartsKeys();

  module.def("instruction_length", &InstructionLengthAt, py::arg("data"), py::arg("offset") = Offset{},
             py::arg("mode") = Mode{}, py::arg("exact") = Exact{},
             "The length of the instruction at data[offset]; 0 when it needs more bytes than data holds,\n"
             "or (in the exact tables) is invalid.");
  module.def("parts", &PartsAt, py::arg("data"), py::arg("offset") = Offset{}, py::arg("mode") = Mode{},
             py::arg("exact") = Exact{},
             "What the instruction at data[offset] is made of; length 0 when it needs more bytes or is\n"
             "invalid, as status says.");
  module.def(
      "starts",
      [](const py::object& data, Mode mode, Exact exact) { return Starts(data, WalkMode(mode, exact)); },
      py::arg("data"), py::arg("mode") = Mode{}, py::arg("exact") = Exact{},
      "The offset of every instruction, as the walk splits data (uint64); in the exact tables an\n"
      "invalid byte is an instruction of its own.");
  module.def("codes", &Codes, py::arg("data"), py::arg("mode") = Mode{}, py::arg("exact") = Exact{},
             "What Opwalk writes to !codes.zzz for data: data, then the slack its last instruction takes.");
  module.def("lengths_at_every_offset", &LengthsAt, py::arg("data"), py::arg("mode") = Mode{},
             py::arg("exact") = Exact{},
             "The length of the instruction that would begin at every offset (uint8; 0: past the end, "
             "invalid in the exact tables, or longer than 255).");
  module.def("table", &Table, py::arg("data"), py::arg("mode") = Mode{}, py::arg("exact") = Exact{},
             "One row per instruction, as starts() splits data, in a packed structured array\n"
             "(no padding: 11 bytes a row) whose fields take the narrowest type that holds them:\n\n"
             "    start           uint32  the instruction's offset in data\n"
             "    length          uint8   its length; the last one's is completed from the zero slack\n"
             "    prefix_count    uint8   its prefix bytes\n"
             "    opcode          uint16  0x00-0xFF, or 0x0F00 plus the byte after 0F\n"
             "    modrm_offset    uint8   the ModR/M byte's offset from the start; 0: none\n"
             "    field_size      uint8   the two-byte or address field's size; 0: none\n"
             "    immediate_size  uint8   the immediate's size; 0: none\n\n"
             "start is uint64 for data of 4 GiB or more. length, prefix_count and modrm_offset are\n"
             "uint16, uint32 or uint64 when an instruction is longer than 255 bytes (only a run of\n"
             "more than about 240 prefixes is).\n\n"
             "In the exact tables (exact=True, or mode=64) opcode is uint32, as Parts numbers it, and\n"
             "the rows (19 bytes) go on with what the exact decoding adds:\n\n"
             "    invalid          bool   an invalid byte, walked alone: length 1, the rest 0\n"
             "    encoding         uint8  REX, VEX, EVEX or XOP (opwalk.Encoding); 0: none\n"
             "    encoding_offset  uint8  its first byte's offset from the start\n"
             "    encoding_size    uint8  its size; 0: none\n"
             "    map              uint8  the opcode map (opwalk.Map)\n"
             "    relative         bool   the field is a branch displacement");
  module.def(
      "_file_summary",
      [](const py::object& data, Mode mode, bool opcodes) { return FileSummary(data, mode.bits, opcodes); },
      py::arg("data"), py::arg("mode") = Mode{}, py::arg("opcodes") = false,
      "(instructions, slack, longest, opcode counts or None) for the corpus walk.");
  module.def("_walk_piece", &WalkPiece, py::arg("buffer"), py::arg("mode"), py::arg("final"),
             py::arg("state"), py::arg("lengths"), py::arg("opcodes"), py::arg("exact") = Exact{},
             "For the corpus walk: walks a piece of a file in `buffer` (writable), which begins with the "
             "instruction left pending by the piece before, and adds to `state` (uint64: instructions, "
             "longest, pending prefix bytes, slack, invalid bytes), `lengths` (17 counts, or None) and "
             "`opcodes` (2560, 256 a map; 512 are enough in the own tables; or None). Returns where the "
             "instruction left pending begins, len(buffer) when none is; its bytes go to the front of the "
             "next piece. `final`: the buffer reaches the file's end. `mode` and `exact` as the other "
             "functions take them.");

  module.def("parts_at_every_offset", &PartsAtEveryOffsetOf, py::arg("data"), py::arg("mode") = Mode{},
             py::arg("exact") = Exact{},
             "The parts of the instruction that would begin at every offset: one 16-byte record an offset, "
             "in a structured array that views them with no copy, with the fields length, prefix_count, "
             "encoding, map, opcode, modrm_offset, sib_offset, field_offset, field_size, immediate_offset, "
             "immediate_size, operand_width, address_width, flags (1: invalid, 2: cut off by the end, 4: a "
             "relative branch, 8: longer than 255 bytes) (uint8) and table_flags (uint16). mode and exact "
             "as every function takes them: mode=64, or exact=True, reads the processor's exact tables.");
}
