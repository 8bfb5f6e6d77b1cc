// The Python module opwalk._opwalk, which the package opwalk re-exports: the
// walker's functions over any bytes-like object, with numpy arrays for the
// results that have one entry per instruction or per byte.
//
// The caller's object is held through the buffer protocol, read-only and
// without a copy, for as long as a call lasts; every walk runs with the GIL
// released. The walker's Walk wants SlackBytes zero bytes behind a file, which
// a caller's buffer does not have, so here every walk is bounded: instructions
// are measured with the bounded InstructionLength, and only the last one,
// which may run past the end, is measured again from a copy of its bytes
// followed by the zero slack. No byte past the caller's buffer is ever read,
// and none of it is ever written.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "opwalk/opwalk.h"
#include "opwalk/walker.h"

namespace py = pybind11;

namespace opwalk::python {
namespace {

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

// `offset` as an index into `bytes`: from 0 to its size, which measures nothing.
std::size_t OffsetIn(const Bytes& bytes, long long offset) {
  if (offset < 0 || static_cast<unsigned long long>(offset) > bytes.size()) {
    throw py::index_error("offset " + std::to_string(offset) + " outside data of " +
                          std::to_string(bytes.size()) + " bytes");
  }
  return static_cast<std::size_t>(offset);
}

// The length of the instruction at `code`, `available` bytes before the end of
// the data, as the walk measures it: completed from the zero slack when it runs
// past the end. Copies the instruction's bytes only when it does.
std::size_t WalkedLength(const std::uint8_t* code, std::size_t available, int width) {
  if (const std::size_t length = InstructionLength(code, available, width)) return length;
  std::vector<std::uint8_t> padded(available + SlackBytes, 0);
  std::memcpy(padded.data(), code, available);
  return InstructionLength(padded.data(), padded.size(), width);
}

// Calls visit(start, length) for every instruction of code[0, count), in order,
// exactly as the walk splits them.
template <class Visit>
void ForEachInstruction(const std::uint8_t* code, std::size_t count, int width, Visit&& visit) {
  for (std::size_t at = 0; at < count;) {
    const std::size_t length = WalkedLength(code + at, count - at, width);
    visit(at, length);
    at += length;
  }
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

std::size_t InstructionLengthAt(const py::handle& data, long long offset, int mode) {
  const int width = WidthOf(mode);
  const Bytes bytes(data);
  const std::size_t at = OffsetIn(bytes, offset);
  return InstructionLength(bytes.data() + at, bytes.size() - at, width);
}

py::array_t<std::uint64_t> Starts(const py::handle& data, int mode) {
  const int width = WidthOf(mode);
  const Bytes bytes(data);
  std::vector<std::uint64_t> starts;
  {
    py::gil_scoped_release released;
    starts.reserve(bytes.size() / 2 + 1);
    ForEachInstruction(bytes.data(), bytes.size(), width,
                       [&](std::size_t at, std::size_t) { starts.push_back(at); });
  }
  return ArrayOf(std::move(starts));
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

py::bytes Codes(const py::handle& data, int mode) {
  const int width = WidthOf(mode);
  const Bytes bytes(data);
  // The output is the data and the slack its last instruction takes: the data
  // is copied into a bytes object with room for the slack, walked there, and
  // the object cut to what the walk wrote.
  PyObject* codes = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(bytes.size() + SlackBytes));
  if (codes == nullptr) throw py::error_already_set();
  auto* out = reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(codes));
  CountingCodeFile counter;
  {
    py::gil_scoped_release released;
    std::memcpy(out, bytes.data(), bytes.size());
    std::memset(out + bytes.size(), 0, SlackBytes);
    Walk(out, bytes.size(), width, counter);
  }
  if (_PyBytes_Resize(&codes, static_cast<Py_ssize_t>(counter.written)) != 0) throw py::error_already_set();
  return py::reinterpret_steal<py::bytes>(codes);
}

}  // namespace
}  // namespace opwalk::python

PYBIND11_MODULE(_opwalk, module) {
  using namespace opwalk::python;
  namespace py = pybind11;
  module.doc() = "The Opwalk walker: splits IA-32 machine code into instructions.";
  module.attr("__version__") = opwalk_version();

  module.def("instruction_length", &InstructionLengthAt, py::arg("data"), py::arg("offset") = 0,
             py::arg("mode") = 32,
             "The length of the instruction at data[offset]; 0 when it needs more bytes than data holds.");
  module.def("starts", &Starts, py::arg("data"), py::arg("mode") = 32,
             "The offset of every instruction, as the walk splits data (uint64).");
  module.def("codes", &Codes, py::arg("data"), py::arg("mode") = 32,
             "What Opwalk writes to !codes.zzz for data: data, then the slack its last instruction takes.");
}
