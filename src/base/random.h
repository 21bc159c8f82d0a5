#pragma once
// Randomness from the kernel's secure source (getrandom).

#include <cstddef>
#include <string>

#include "base/error.h"

namespace kelo {

Status SecureRandomBytes(void* buf, size_t len);
// A random version-4 UUID in canonical lower-case form (36 characters).
Result<std::string> NewUuidV4();
// Lower-case hexadecimal encoding of len secure random bytes.
Result<std::string> RandomHex(size_t len);

}  // namespace kelo
