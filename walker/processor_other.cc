// Processors for which the walker has no vector path: none is run.
#include "processor.h"

namespace opwalk::internal {

bool RunsAvx512Vbmi() { return false; }
bool RunsAvx2() { return false; }

}  // namespace opwalk::internal
