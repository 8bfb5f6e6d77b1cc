// A FileBuffer: a whole input file in one block of memory, followed by
// opwalk::SlackBytes zero bytes.
#ifndef OPWALK_APP_FILE_BUFFER_H
#define OPWALK_APP_FILE_BUFFER_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform.h"

namespace opwalk::app {

class FileBuffer {
 public:
  const std::uint8_t* data() const { return block_.data(); }
  std::size_t size() const { return length_; }  // the bytes read, without the slack

 private:
  friend platform::Result<FileBuffer> ReadToEnd(const platform::File& input, std::uint64_t sizeGuess);

  platform::MemoryBlock block_;
  std::size_t length_ = 0;
};

// Reads `input` from where it stands to its end into a FileBuffer. `sizeGuess`
// is only the first guess of how many bytes will come, the size of the block
// first allocated (0: no guess): a file that holds fewer bytes is read as it
// is, and one that holds more grows the block.
platform::Result<FileBuffer> ReadToEnd(const platform::File& input, std::uint64_t sizeGuess);

// Reads `input` to its end, with the size it reports as the first guess.
platform::Result<FileBuffer> ReadToEnd(const platform::File& input);

// Opens the file at `path` and reads it to its end.
platform::Result<FileBuffer> LoadFile(const std::string& path);

}  // namespace opwalk::app

#endif  // OPWALK_APP_FILE_BUFFER_H
