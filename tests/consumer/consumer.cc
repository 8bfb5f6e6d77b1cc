// Measures a few instructions and walks a small buffer through the installed
// library; exits 0 when every answer is right.
#include <opwalk/walker.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

class Counter final : public opwalk::CodeFile {
 public:
  bool Write(const std::uint8_t*, std::size_t count) override {
    written += count;
    return true;
  }
  std::size_t written = 0;
};

}  // namespace

int main() {
  const std::uint8_t load[] = {0x8B, 0x44, 0x24, 0x08};
  const std::uint8_t mov16[] = {0x66, 0xB8, 0x34, 0x12};
  bool right = opwalk::InstructionLength(load, sizeof load, 4) == 4 &&
               opwalk::InstructionLength(mov16, 3, 4) == 0 &&
               opwalk::InstructionLength(load, 3, 2) == 3 &&
               opwalk::PrimaryOpcodeTable[0x90] == opwalk::NoFields;

  std::vector<std::uint8_t> buffer = {0x90, 0xB8, 0x01};  // the last one runs into the slack
  const std::size_t length = buffer.size();
  buffer.resize(length + opwalk::SlackBytes, 0);
  Counter counter;
  right = right && opwalk::Walk(buffer.data(), length, 4, counter) && counter.written == 6;

  std::puts(right ? "consumer: right" : "consumer: WRONG");
  return right ? 0 : 1;
}
