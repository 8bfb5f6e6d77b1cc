// OutputFile: the CodeFile the walk writes to, and the writer of standard
// output.
#ifndef OPWALK_APP_OUTPUT_FILE_H
#define OPWALK_APP_OUTPUT_FILE_H

#include <cstddef>
#include <cstdint>
#include <utility>

#include "opwalk/walker.h"
#include "platform.h"

namespace opwalk::app {

// An output file that keeps its first failure, as sbase's fshut does: once a
// write has failed no other is tried, and Close reports that failure before
// the close's own.
class OutputFile final : public CodeFile {
 public:
  // What a failure leaves in the file: what was written up to it, or nothing.
  enum class OnFailure { Keep, Empty };

  OutputFile(platform::File file, OnFailure onFailure) : file_(std::move(file)), onFailure_(onFailure) {}

  bool Write(const std::uint8_t* bytes, std::size_t count) override;

  // Closes the file. Returns the first failure of a write or of the close;
  // when there was none but the writer says it did not finish (`complete`
  // false), an input/output error. After any of these, a file made with
  // OnFailure::Empty is emptied before it goes, as far as platform::Empty can.
  platform::Error Close(bool complete = true);

 private:
  void Keep(platform::Error error) {
    if (!error_) error_ = error;
  }

  platform::File file_;
  OnFailure onFailure_;
  platform::Error error_;
};

}  // namespace opwalk::app

#endif  // OPWALK_APP_OUTPUT_FILE_H
