/*
 * Keeps one UUID per process in a heap string that is never freed, so it outlives static
 * destruction; empty text means not made yet, and a failed attempt leaves it empty.
 */
#include "config/process_values.h"

#include "base/random.h"

namespace kelo {
namespace {
std::string& CorrelationStorage() {
  static std::string* id = new std::string;
  return *id;
}
}  // namespace

Status initProcessValues() {
  if (!CorrelationStorage().empty()) return {};
  auto id = NewUuidV4();
  if (!id) return Fail(id.error());
  CorrelationStorage() = *id;
  return {};
}

const std::string& correlationID() {
  if (CorrelationStorage().empty()) (void)initProcessValues();
  return CorrelationStorage();
}

const Error& errInvalidPipelineInfo() {
  static const Error* err = new Error("invalid pipeline info");
  return *err;
}

}  // namespace kelo
