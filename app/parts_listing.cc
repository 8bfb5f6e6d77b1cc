#include "parts_listing.h"

#include <string>

#include "opwalk/walker.h"

namespace opwalk::app {
namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";
constexpr std::size_t FlushBytes = 64 << 10;

void AppendOffset(std::string& line, std::size_t offset) {
  char digits[2 * sizeof offset];
  int count = 0;
  for (; offset != 0 || count < 8; offset >>= 4) digits[count++] = HexDigits[offset & 15];
  while (count > 0) line += digits[--count];
  line += ':';
}

// "  name XY XY", with one space before the first part of a line.
void AppendPart(std::string& line, bool first, const char* name, const std::uint8_t* bytes,
                std::size_t count) {
  if (count == 0) return;
  line += first ? " " : "  ";
  line += name;
  for (std::size_t i = 0; i < count; ++i) {
    line += ' ';
    line += HexDigits[bytes[i] >> 4];
    line += HexDigits[bytes[i] & 15];
  }
}

}  // namespace

void ListParts(const std::uint8_t* start, std::size_t length, int defaultWidth, OutputFile& output) {
  std::string text;
  text.reserve(FlushBytes + 1024);
  const std::uint8_t* const end = start + length;
  for (const std::uint8_t* at = start; at < end;) {
    // The walk's length, then its parts from the same decoding with exactly
    // those bytes available: the same instructions as the plain listing.
    const std::size_t instruction = MeasureInstruction(at, defaultWidth);
    const InstructionParts parts = PartsOf(at, instruction, defaultWidth);
    const std::size_t opcodeBytes = parts.opcode > 0xFF ? 2 : 1;

    // The parts add up to the instruction, in this order.
    AppendOffset(text, static_cast<std::size_t>(at - start));
    AppendPart(text, true, "prefix", at, parts.prefixCount);
    AppendPart(text, parts.prefixCount == 0, "opcode", at + parts.prefixCount, opcodeBytes);
    if (parts.modrmOffset != 0) AppendPart(text, false, "modrm", at + parts.modrmOffset, 1);
    if (parts.sibOffset != 0) AppendPart(text, false, "sib", at + parts.sibOffset, 1);
    AppendPart(text, false, "field", at + parts.fieldOffset, parts.fieldSize);
    AppendPart(text, false, "immediate", at + parts.immediateOffset, parts.immediateSize);
    text += '\n';

    if (text.size() >= FlushBytes) {
      output.Write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
      text.clear();
    }
    at += instruction;
  }
  output.Write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

}  // namespace opwalk::app
