#include "output_file.h"

namespace opwalk::app {

bool OutputFile::Write(const std::uint8_t* bytes, std::size_t count) {
  if (!error_) Keep(platform::Write(file_, bytes, count));
  return !error_;
}

platform::Error OutputFile::Close(bool complete) {
  // A failure known now empties the file while it is open. One that only the
  // close reports (a delayed write on a network file system) comes when it has
  // gone, so a second handle keeps it open, and locked, to be emptied then.
  const bool empty = onFailure_ == OnFailure::Empty;
  platform::File spare;
  if (empty && (error_ || !complete)) {
    platform::Empty(file_);
  } else if (empty) {
    spare = platform::Duplicate(file_).value;
  }
  Keep(file_.Close());
  if (!complete) Keep(platform::Error::InputOutput());
  if (error_ && spare.is_open()) platform::Empty(spare);
  Keep(spare.Close());
  return error_;
}

}  // namespace opwalk::app
