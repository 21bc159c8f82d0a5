#include "telemetry/telemetry.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <cstring>

#include "support/test_support.h"

namespace kelo {
namespace {

TEST(MachineReport, SortedKeysAndFigures) {
  MachineInfo info{4, 4, "linux", "amd64", 8192, 1234};
  EXPECT_EQ(*buildMachineInfoMessage(info),
            R"({"client-version":")" + testing::AgentVersion() +
                R"(","machine":{"arch":"amd64","free-memory-mb":1234,)"
                R"("gomaxprocs":4,"num-cpu":4,"os":"linux","total-memory-mb":8192},)"
                R"("source":"kelo-ci-sbom"})");
}

TEST(MachineReport, MemoryUnitsMultiplyBeforeTheShift) {
  EXPECT_EQ(memoryMiB(8ull << 30, 1), 8192u);
  EXPECT_EQ(memoryMiB(2097152, 4096), 8192u);
  EXPECT_EQ(memoryMiB((1 << 20) - 1, 1), 0u);
}

TEST(MachineReport, ProcessorsFromTheAffinitySet) {
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
  auto info = getMachineInfo();
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->NumCPU, CPU_COUNT(&set));
  EXPECT_EQ(info->GoMaxProcs, info->NumCPU);
  EXPECT_EQ(info->OS, "linux");
  EXPECT_EQ(info->Arch, "amd64");
  EXPECT_GT(info->TotalMemory, 0u);
  EXPECT_LE(info->FreeMemory, info->TotalMemory);
}

TEST(RunReport, StagesSortedDurationsInSecondsSummaryInFieldOrder) {
  const std::vector<StageTelemetry> records = {
      {"upload-payload", 1'500'000'000, "error: gateway returned status 413: <too big> & more"},
      {"handshake", 2'000'000'000, "success"},
      {"dep-graph-gen:a_b", 500, "success"},
      {"dep-graph-gen:a_b", 0, "error: later record wins"},
      {"main", 12'345'678'901, "success"},
  };
  const DepGraphSummary summary{2, 1, 1, 1, 3};
  EXPECT_EQ(
      *buildTelemetryMessage(records, summary),
      R"({"client-version":")" + testing::AgentVersion() +
          R"(","dep-graph-summary":{"total-files":2,"successful":1,"failed":1,)"
          R"("collected-for-upload":1,"num-threads":3},"source":"kelo-ci-sbom","stages":{)"
          R"("dep-graph-gen:a_b":{"duration":0,"message":"error: later record wins"},)"
          R"("handshake":{"duration":2,"message":"success"},)"
          R"("main":{"duration":12.345678901,"message":"success"},)"
          R"("upload-payload":{"duration":1.5,"message":"error: gateway returned status 413: )"
          R"(\u003ctoo big\u003e \u0026 more"}}})");
}

TEST(RunReport, TinyDurationInExponentForm) {
  auto text = buildTelemetryMessage({{"main", 500, "error: x"}}, DepGraphSummary{});
  EXPECT_EQ(*text,
            R"({"client-version":")" + testing::AgentVersion() +
                R"(","dep-graph-summary":{"total-files":0,"successful":0,)"
                R"("failed":0,"collected-for-upload":0,"num-threads":0},"source":"kelo-ci-sbom",)"
                R"("stages":{"main":{"duration":5e-7,"message":"error: x"}}})");
}

TEST(Telemetry, OperationText) { EXPECT_EQ(std::strlen(kSendTelemetryOperation), 96u); }

TEST(Telemetry, InvalidGatewayRecordSendsNothing) {
  KeloGatewayInfo no_token{"http://127.0.0.1:9/graphql", ""};
  EXPECT_EQ(sendKeloTelemetry(nullptr, "m").error().message(), "kelo gateway info is nil");
  EXPECT_EQ(sendKeloTelemetry(&no_token, "m").error().message(), "kelo gateway token is empty");
}

}  // namespace
}  // namespace kelo
