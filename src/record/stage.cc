#include "record/stage.h"

#include <chrono>

#include "record/run_state.h"
#include "base/logger.h"
#include "base/strings.h"

namespace kelo {
namespace {

std::vector<StageTelemetry>& StageRecords() {
  static auto* records = new std::vector<StageTelemetry>;
  return *records;
}

void Append(StageTelemetry record) {
  std::lock_guard lock(stageRecordsLock());
  StageRecords().push_back(std::move(record));
}

}  // namespace

std::mutex& stageRecordsLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

std::vector<StageTelemetry> stageRecordsSnapshot() {
  std::lock_guard lock(stageRecordsLock());
  return StageRecords();
}

Status runStage(std::string_view name, const std::function<Status()>& action) {
  haltIfStopping();
  const auto start = std::chrono::steady_clock::now();
  Status result = action();
  const int64_t duration =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
          .count();
  haltIfStopping();  // an action cut short by a signal is not recorded
  if (!result) {
    Append({std::string(name), duration, "error: " + result.error().message()});
    Log(StrCat("Stage ", name, " failed: ", result.error().message()));
    return result;
  }
  Append({std::string(name), duration, "success"});
  return result;
}

}  // namespace kelo
