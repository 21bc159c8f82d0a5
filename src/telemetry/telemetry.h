#pragma once
// Best-effort reports to the gateway: the machine report early in the run and the run report
// at the end. Their outcome never reaches the log or the exit code.

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "gateway/call_context.h"
#include "gateway/gateway_info.h"
#include "gateway/graphql.h"
#include "record/dep_graph_summary.h"
#include "record/stage.h"

namespace kelo {

struct MachineInfo {
  int64_t NumCPU = 0;
  int64_t GoMaxProcs = 0;
  std::string OS;
  std::string Arch;
  uint64_t TotalMemory = 0;  // MiB
  uint64_t FreeMemory = 0;   // MiB, not counting page cache or buffers
};

// Never fails: a failing sysinfo leaves both memory figures at 0.
Result<MachineInfo> getMachineInfo();
// Whole MiB of `units` memory units of `unit_size` bytes each.
uint64_t memoryMiB(uint64_t units, uint64_t unit_size);

Result<std::string> buildMachineInfoMessage(const MachineInfo& info);
// Reads depGraphSummary() at the moment of the call.
Result<std::string> buildTelemetryMessage(const std::vector<StageTelemetry>& records);
// The same with the summary given.
Result<std::string> buildTelemetryMessage(const std::vector<StageTelemetry>& records,
                                          const DepGraphSummary& summary);

struct sendTelemetryResponse {
  bool SendTelemetry = false;
};

extern const char kSendTelemetryOperation[];

// One telemetry mutation; the response is returned also when the call failed.
std::pair<sendTelemetryResponse, Status> sendTelemetry(CallContext& ctx, GraphQLClient& client,
                                                       const std::string& scanId,
                                                       const std::string& message,
                                                       const std::string& level);

// Sends one report text with its deadline and retries.
Status sendKeloTelemetry(const KeloGatewayInfo* gatewayInfo, const std::string& message);

Status sendMachineInfoTelemetry();
Status sendTelemetryReport();

}  // namespace kelo
