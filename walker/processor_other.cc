// Processors other than x86-64, and builds that do not ask cpuid: no feature
// is found, and the portable path, which needs none, is the one taken.
#include "processor.h"

namespace opwalk::internal {

FeatureMask ProcessorFeatures() { return 0; }

}  // namespace opwalk::internal
