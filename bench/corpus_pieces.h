// A file walked a piece at a time, as the corpus walk reads it: into one
// buffer, kept from file to file, the bytes of the instruction that a piece's
// end cuts carried to its front before the next piece. corpus_floor reads the
// pieces from the file, corpus_cost copies them from memory; both walk them
// through here, the floor's walk included, so that they time the same steps.
#ifndef OPWALK_BENCH_CORPUS_PIECES_H
#define OPWALK_BENCH_CORPUS_PIECES_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "opwalk/walker.h"

namespace opwalk::bench {

constexpr std::size_t PieceBytes = std::size_t{4} << 20;  // opwalk.corpus's PIECE_BYTES

// Walks a file in pieces in `buffer`, made `room` bytes long: `read(at, n)`
// puts the next n bytes of the file at `at` and returns how many it put, fewer
// at the file's end; `walk(data, filled, final)` walks the `filled` bytes at
// the buffer's front, the carried ones first, and returns where the bytes to
// carry begin (`filled` or past it: none); `final`: they end the file.
// Returns the bytes read.
template <class Read, class Walk>
std::uint64_t WalkInPieces(std::vector<std::uint8_t>& buffer, std::size_t room, Read read, Walk walk) {
  buffer.resize(room);
  std::uint8_t* const data = buffer.data();
  std::uint64_t taken = 0;
  std::size_t carry = 0;
  for (;;) {
    const std::size_t count = read(data + carry, PieceBytes);
    taken += count;
    const std::size_t filled = carry + count;
    const bool final = count < PieceBytes;
    const std::size_t pending = walk(data, filled, final);
    if (final) return taken;
    carry = filled - std::min(pending, filled);
    std::memmove(data, data + filled - carry, carry);
  }
}

// The floor's walk of a piece: WalkInstructions up to FloorMargin bytes
// before its end (to its end at the file's end), the rest carried to the next
// piece. An instruction longer than the margin (only a long run of prefixes
// is) reads on into the zero slack, split as if the file ended there. Its
// buffer has room for FloorRoom bytes.
constexpr std::size_t FloorMargin = 4096;
constexpr std::size_t FloorRoom = FloorMargin + PieceBytes + SlackBytes;
inline std::size_t WalkFloorPiece(std::uint8_t* data, std::size_t filled, bool final) {
  std::memset(data + filled, 0, SlackBytes);
  const std::uint8_t* const limit = data + (final || filled < FloorMargin ? filled : filled - FloorMargin);
  return static_cast<std::size_t>(WalkInstructions(data, limit, 4) - data);
}

}  // namespace opwalk::bench

#endif  // OPWALK_BENCH_CORPUS_PIECES_H
