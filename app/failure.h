// Failure lines: "<program>: <what>: <reason>", one line on standard error.
#ifndef OPWALK_APP_FAILURE_H
#define OPWALK_APP_FAILURE_H

#include <string>

#include "platform.h"

namespace opwalk::app {

// Prints "<program>: <what>: <reason>" on standard error. `what` (a file name)
// is shown unchanged unless it holds a character that a terminal acts on or
// that may read as a line end, or bytes that are not UTF-8: then it is quoted
// the way a shell reads it back, 'bad'$'\n''name', so that the line stays one
// line of plain text. Returns the exit status for a failure, 1.
int Fail(const char* program, const std::string& what, const std::string& reason);
int Fail(const char* program, const std::string& what, platform::Error error);

}  // namespace opwalk::app

#endif  // OPWALK_APP_FAILURE_H
