// A placeholder until the exact tables land: every place is invalid.
#include "exact_decode.h"

namespace opwalk::internal {

ExactInstruction DecodeExact(const std::uint8_t*, std::size_t, int) { return {}; }

}  // namespace opwalk::internal
