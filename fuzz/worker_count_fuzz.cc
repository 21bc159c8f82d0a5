// The KELO_USE_CPUS_NUM reader on arbitrary text: always at least one worker, a warning exactly
// when it falls back for a value it cannot use, and a plain positive number taken as it is.

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/cpus.h"
#include "config/gradle_options.h"
#include "fuzz_support.h"

namespace {

bool IsAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int64_t cpus = kelo::availableCpus();

  std::string_view setting(reinterpret_cast<const char*>(data), size);
  std::string invalid;
  const int64_t workers = kelo::workerCountFromSetting(setting, &invalid);
  const bool warned = !invalid.empty();
  FUZZ_CHECK(workers >= 1);
  if (warned) FUZZ_CHECK(workers == 1);

  while (!setting.empty() && IsAsciiSpace(setting.front())) setting.remove_prefix(1);
  while (!setting.empty() && IsAsciiSpace(setting.back())) setting.remove_suffix(1);
  if (setting.empty()) FUZZ_CHECK(workers == 1 && !warned);
  int64_t plain = 0;
  const auto [end, ec] = std::from_chars(setting.data(), setting.data() + setting.size(), plain);
  if (ec == std::errc() && end == setting.data() + setting.size() && !setting.empty()) {
    if (plain > 0) FUZZ_CHECK(workers == plain && !warned);
    if (plain == 0) FUZZ_CHECK(workers == cpus && !warned);
    if (plain < 0) FUZZ_CHECK(workers == 1 && warned);
  }
  return 0;
}
