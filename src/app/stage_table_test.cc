#include "app/stage_table.h"

#include <gtest/gtest.h>

namespace kelo {
namespace {

TEST(StageTable, OneAlignedLinePerStageWithTheFirstLineOfAnError) {
  const std::vector<StageTelemetry> records = {
      {"main", 12'345'678'901, "error: exiting with code 6 (ExitDepGraphError)"},
      {"handshake", 40'000'000, "success"},
      {"dep-graph-gen:/r/app/build_gradle", 2'950'000'000, "error: input: boom\nsecond line\n"},
  };
  EXPECT_EQ(stageTableText(records),
            "\n--- Stages ---\n"
            "  main                               failed    12.3 s  exiting with code 6 "
            "(ExitDepGraphError)\n"
            "  handshake                          success    0.0 s\n"
            "  dep-graph-gen:/r/app/build_gradle  failed     3.0 s  input: boom\n");
}

}  // namespace
}  // namespace kelo
