// libFuzzer target for the walk. The first input byte picks the mode (odd:
// 16-bit, even: 32-bit); the rest is a file's contents, copied into a heap
// block of exactly its length plus the slack, so that AddressSanitizer reports
// any read past the FileBuffer. The checks are properties of the output, not a
// second walker:
//   - the output is the file followed by at most MaxSlackTaken zero bytes;
//   - the walk's boundaries are the chain of one-instruction lengths, each at
//     least 1, whether it is walked whole, a step at a time, or in spans.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "opwalk/walker.h"

namespace {

void Check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "walk_fuzzer: property broken: %s\n", what);
  std::abort();
}

class CollectingCodeFile final : public opwalk::CodeFile {
 public:
  bool Write(const std::uint8_t* bytes, std::size_t count) override {
    Check(count > 0, "an empty span");
    written.insert(written.end(), bytes, bytes + count);
    spanEnds.push_back(written.size());
    return true;
  }
  std::vector<std::uint8_t> written;
  std::vector<std::size_t> spanEnds;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int defaultWidth = (data[0] & 1) ? 2 : 4;
  const std::size_t length = size - 1;

  const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[length + opwalk::SlackBytes]);
  std::memcpy(buffer.get(), data + 1, length);
  std::memset(buffer.get() + length, 0, opwalk::SlackBytes);
  const std::uint8_t* const start = buffer.get();
  const std::uint8_t* const end = start + length;

  // The chain of one-instruction lengths, and the walk a step at a time.
  std::vector<std::size_t> boundaries;
  for (const std::uint8_t* at = start; at < end;) {
    const std::size_t instruction = opwalk::MeasureInstruction(at, defaultWidth);
    Check(instruction >= 1, "an instruction of length 0");
    Check(opwalk::WalkInstructions(at, at + 1, defaultWidth) == at + instruction,
          "one step of the walk is not one instruction");
    at += instruction;
    boundaries.push_back(static_cast<std::size_t>(at - start));
  }
  const std::size_t chainEnd = boundaries.empty() ? 0 : boundaries.back();
  Check(chainEnd <= length + opwalk::MaxSlackTaken, "the last instruction took too much slack");
  Check(opwalk::WalkInstructions(start, end, defaultWidth) == start + chainEnd,
        "the walk does not end where the chain does");

  // A limit inside the file, chosen by the input, stops at the next boundary.
  if (length > 0) {
    const std::size_t limit = (std::size_t{data[size - 1]} * 257 + size) % length + 1;
    const std::size_t expected = *std::lower_bound(boundaries.begin(), boundaries.end(), limit);
    Check(opwalk::WalkInstructions(start, start + limit, defaultWidth) == start + expected,
          "a limit does not stop the walk at the next boundary");
  }

  CollectingCodeFile codeFile;
  Check(opwalk::Walk(start, length, defaultWidth, codeFile), "the walk failed");
  Check(codeFile.written.size() == chainEnd, "the output length is not the chain's end");
  Check(std::equal(start, end, codeFile.written.begin()), "the output does not begin with the file");
  for (std::size_t i = length; i < codeFile.written.size(); ++i) {
    Check(codeFile.written[i] == 0, "a byte past the file is not zero");
  }
  for (std::size_t spanEnd : codeFile.spanEnds) {
    Check(std::binary_search(boundaries.begin(), boundaries.end(), spanEnd),
          "a span does not end at an instruction boundary");
  }
  return 0;
}
