#include "gradle/generate.h"

namespace kelo {

Status generateDependencyGraphs(Writer&) { return Fail("not implemented"); }

}  // namespace kelo
