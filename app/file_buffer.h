// A FileBuffer: a whole input file in one heap block, followed by
// opwalk::SlackBytes zero bytes.
#ifndef OPWALK_APP_FILE_BUFFER_H
#define OPWALK_APP_FILE_BUFFER_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace opwalk::app {

class FileBuffer {
 public:
  const std::uint8_t* data() const { return bytes_.get(); }
  std::size_t size() const { return length_; }  // the file's length, without the slack

  // Reads the file at `path` whole into `buffer`: a regular file by its length,
  // anything else (a pipe, a terminal) up to its end. Returns why it failed, in
  // the system's words, or an empty string. On failure `buffer` is unchanged.
  friend std::string LoadFile(const std::string& path, FileBuffer& buffer);

 private:
  struct Free {
    void operator()(std::uint8_t* bytes) const { std::free(bytes); }
  };
  std::unique_ptr<std::uint8_t[], Free> bytes_;
  std::size_t length_ = 0;
};

std::string LoadFile(const std::string& path, FileBuffer& buffer);

}  // namespace opwalk::app

#endif  // OPWALK_APP_FILE_BUFFER_H
