// Measures a few instructions, names the parts of one, measures the length at
// every offset of a few bytes, lists the starts of a few more and walks a small
// buffer through the installed library; exits 0 when every answer is right.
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

class Starts final : public opwalk::StartList {
 public:
  bool Take(const std::uint64_t* starts, std::size_t count) override {
    list.insert(list.end(), starts, starts + count);
    end = starts[count];
    return true;
  }
  std::vector<std::uint64_t> list;
  std::uint64_t end = 0;
};

}  // namespace

int main() {
  const std::uint8_t load[] = {0x8B, 0x44, 0x24, 0x08};
  const std::uint8_t mov16[] = {0x66, 0xB8, 0x34, 0x12};
  bool right = opwalk::InstructionLength(load, sizeof load, 4) == 4 &&
               opwalk::InstructionLength(mov16, 3, 4) == 0 && opwalk::InstructionLength(load, 3, 2) == 3 &&
               opwalk::PrimaryOpcodeTable[0x90] == opwalk::NoFields;

  const std::uint8_t test[] = {0x66, 0xF7, 0x84, 0x24, 0x10, 0x00, 0x00, 0x00, 0x34, 0x12};
  const opwalk::InstructionParts parts = opwalk::PartsOf(test, sizeof test, 4);
  right = right && parts.length == 10 && parts.prefixCount == 1 && parts.operandWidth == 2 &&
          parts.opcode == 0xF7 && parts.modrmOffset == 2 && parts.sibOffset == 3 && parts.fieldOffset == 4 &&
          parts.fieldSize == 4 && parts.immediateOffset == 8 && parts.immediateSize == 2;

  std::uint8_t lengths[sizeof mov16] = {};
  right = right && opwalk::LengthsAtEveryOffset(mov16, sizeof mov16, 4, lengths) && lengths[0] == 4 &&
          lengths[1] == 0 && lengths[2] == 2 && lengths[3] == 0;

  const std::uint8_t code[] = {0x55, 0x8B, 0xEC, 0x66, 0xB8, 0x34, 0x12, 0xB8, 0x01};  // the last runs past
  Starts starts;
  right = right && opwalk::InstructionStarts(code, sizeof code, 4, starts) &&
          starts.list == std::vector<std::uint64_t>{0, 1, 3, 7} && starts.end == 12;

  std::vector<std::uint8_t> buffer = {0x90, 0xB8, 0x01};  // the last one runs into the slack
  const std::size_t length = buffer.size();
  buffer.resize(length + opwalk::SlackBytes, 0);
  Counter counter;
  right = right && opwalk::Walk(buffer.data(), length, 4, counter) && counter.written == 6;

  // The forms that take a Mode: the own tables' as the widths, an exact mode,
  // and a value that is no mode.
  using opwalk::DecodeStatus;
  using opwalk::Mode;
  const opwalk::Measured cut = opwalk::DecodeLength(mov16, 3, Mode::Own32);
  const opwalk::DecodedParts decoded = opwalk::PartsOf(test, sizeof test, Mode::Own32);
  right = right && opwalk::InstructionLength(load, sizeof load, Mode::Own32) == 4 &&
          cut.status == DecodeStatus::NeedsMoreBytes && cut.length == 0 &&
          opwalk::DecodeLength(load, sizeof load, static_cast<Mode>(9)).status == DecodeStatus::Invalid &&
          decoded.status == DecodeStatus::Complete && decoded.length == 10 && decoded.opcode == 0xF7 &&
          decoded.map == opwalk::OpcodeMap::OneByte && !decoded.relative &&
          opwalk::MaxSlackTakenIn(Mode::Exact64) == 9;
  const std::uint8_t missing[] = {0x06};  // PUSH ES, which 64-bit code lacks
  right = right && opwalk::DecodeLength(missing, 1, Mode::Exact64).status == DecodeStatus::Invalid;
  std::vector<std::uint8_t> invalid = {0x06, 0x06};
  invalid.resize(2 + opwalk::SlackBytes, 0);
  Counter exact;
  right = right && opwalk::Walk(invalid.data(), 2, Mode::Exact64, exact) && exact.written == 2;
  Starts exactStarts;
  std::uint64_t into[3] = {};
  right = right && opwalk::InstructionStarts(invalid.data(), 2, Mode::Exact64, exactStarts) &&
          exactStarts.list == std::vector<std::uint64_t>{0, 1} && exactStarts.end == 2 &&
          opwalk::InstructionStartsInto(invalid.data(), 2, Mode::Exact64, 0, into, 3) == 2 && into[2] == 2;

  std::puts(right ? "consumer: right" : "consumer: WRONG");
  return right ? 0 : 1;
}
