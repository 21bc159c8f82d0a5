#pragma once

#include <cstdint>

namespace kelo {

// Logical processors this process may run on (its affinity mask), at least 1.
int64_t availableCpus();

}  // namespace kelo
