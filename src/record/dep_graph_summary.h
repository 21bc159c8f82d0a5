#pragma once
// The outcome of dependency-graph generation, reported in the run report. Written by the
// generation stage after its workers have ended and by the payload stage (Collected); read
// once by the run report. Main task only. It lives below the subsystems because three of them
// touch it and none should depend on another for it.

#include <cstdint>

namespace kelo {

struct DepGraphSummary {
  int64_t TotalFiles = 0;
  int64_t Successful = 0;
  int64_t Failed = 0;
  int64_t Collected = 0;
  int64_t MaxWorkers = 0;
};

DepGraphSummary& depGraphSummary();

}  // namespace kelo
