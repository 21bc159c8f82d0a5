#include "payload/payload.h"

namespace kelo {

Result<std::string> preparePayload(const std::string&, const std::string&) {
  return Fail("not implemented");
}

}  // namespace kelo
