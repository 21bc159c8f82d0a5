// The KELO_USE_CPUS_NUM reader on arbitrary text: always at least one worker, a warning exactly
// when it falls back for a value it cannot use, and a plain positive number taken as it is.

#include <charconv>
#include <cstdint>
#include <string_view>

#include "base/logger.h"
#include "base/writer.h"
#include "fuzz_support.h"
#include "base/cpus.h"
#include "gradle/generate.h"

namespace {

// Drops the log lines, only noting that one was written.
class NoteWriter : public kelo::Writer {
 public:
  kelo::WriteResult Write(std::string_view data) override {
    written_ = true;
    return {data.size(), std::nullopt};
  }
  bool written_ = false;
};

bool IsAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static NoteWriter* const log = [] {
    auto* w = new NoteWriter;
    kelo::ProcessLogger().SetOutput(w);
    return w;
  }();
  static const int64_t cpus = kelo::availableCpus();

  std::string_view setting(reinterpret_cast<const char*>(data), size);
  log->written_ = false;
  const int64_t workers = kelo::workerCountFromSetting(setting);
  FUZZ_CHECK(workers >= 1);
  if (log->written_) FUZZ_CHECK(workers == 1);

  while (!setting.empty() && IsAsciiSpace(setting.front())) setting.remove_prefix(1);
  while (!setting.empty() && IsAsciiSpace(setting.back())) setting.remove_suffix(1);
  if (setting.empty()) FUZZ_CHECK(workers == 1 && !log->written_);
  int64_t plain = 0;
  const auto [end, ec] = std::from_chars(setting.data(), setting.data() + setting.size(), plain);
  if (ec == std::errc() && end == setting.data() + setting.size() && !setting.empty()) {
    if (plain > 0) FUZZ_CHECK(workers == plain && !log->written_);
    if (plain == 0) FUZZ_CHECK(workers == cpus && !log->written_);
    if (plain < 0) FUZZ_CHECK(workers == 1 && log->written_);
  }
  return 0;
}
