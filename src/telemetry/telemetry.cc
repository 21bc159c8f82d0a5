#include "telemetry/telemetry.h"

#include <sys/sysinfo.h>

#include <chrono>
#include <map>

#include "base/cpus.h"
#include "base/json_writer.h"
#include "base/strings.h"
#include "build_config.h"
#include "gateway/http_client.h"
#include "gateway/retry.h"

namespace kelo {

const char kSendTelemetryOperation[] =
    "\nmutation sendTelemetry ($input: PipelineScanTelemetryInput!) {\n"
    "\tsendTelemetry(input: $input)\n"
    "}\n";

namespace {

constexpr char kSource[] = "kelo-ci-sbom";

// Taken once, like the processor count of a process at start.
int64_t StartupProcessors() {
  static const int64_t n = availableCpus();
  return n;
}

}  // namespace

uint64_t memoryMiB(uint64_t units, uint64_t unit_size) { return (units * unit_size) >> 20; }

Result<MachineInfo> getMachineInfo() {
  MachineInfo info;
  info.NumCPU = StartupProcessors();
  // The agent runs at most this many threads of its own code at once.
  info.GoMaxProcs = info.NumCPU;
  info.OS = "linux";
  info.Arch = "amd64";
  struct sysinfo si;
  if (::sysinfo(&si) == 0) {
    info.TotalMemory = memoryMiB(si.totalram, si.mem_unit);
    info.FreeMemory = memoryMiB(si.freeram, si.mem_unit);
  }
  return info;
}

Result<std::string> buildMachineInfoMessage(const MachineInfo& info) {
  // Keys in ascending byte-wise order.
  JsonWriter w;
  w.BeginObject().Key("client-version").String(kBuildVersion);
  w.Key("machine").BeginObject();
  w.Key("arch").String(info.Arch);
  w.Key("free-memory-mb").Uint(info.FreeMemory);
  w.Key("gomaxprocs").Int(info.GoMaxProcs);
  w.Key("num-cpu").Int(info.NumCPU);
  w.Key("os").String(info.OS);
  w.Key("total-memory-mb").Uint(info.TotalMemory);
  w.EndObject();
  w.Key("source").String(kSource).EndObject();
  return w.Finish();
}

Result<std::string> buildTelemetryMessage(const std::vector<StageTelemetry>& records) {
  return buildTelemetryMessage(records, depGraphSummary());
}

Result<std::string> buildTelemetryMessage(const std::vector<StageTelemetry>& records,
                                          const DepGraphSummary& summary) {
  struct Stage {
    std::string message;
    double seconds;
  };
  // std::map orders names byte-wise; a later record replaces an earlier one of the same name.
  std::map<std::string, Stage> stages;
  for (const auto& r : records) {
    const double seconds = static_cast<double>(r.Duration / 1'000'000'000) +
                           static_cast<double>(r.Duration % 1'000'000'000) / 1e9;
    stages[r.Stage] = Stage{r.ExitMessage, seconds};
  }
  JsonWriter w;
  w.BeginObject().Key("client-version").String(kBuildVersion);
  w.Key("dep-graph-summary").BeginObject();
  w.Key("total-files").Int(summary.TotalFiles);
  w.Key("successful").Int(summary.Successful);
  w.Key("failed").Int(summary.Failed);
  w.Key("collected-for-upload").Int(summary.Collected);
  w.Key("num-threads").Int(summary.MaxWorkers);
  w.EndObject();
  w.Key("source").String(kSource);
  w.Key("stages").BeginObject();
  for (const auto& [name, stage] : stages) {
    w.Key(name).BeginObject();
    w.Key("duration").Number(stage.seconds);
    w.Key("message").String(stage.message);
    w.EndObject();
  }
  w.EndObject().EndObject();
  return w.Finish();
}

std::pair<sendTelemetryResponse, Status> sendTelemetry(CallContext& ctx, GraphQLClient& client,
                                                       const std::string& scanId,
                                                       const std::string& message,
                                                       const std::string& level) {
  JsonWriter vars;
  vars.BeginObject().Key("input").BeginObject();
  vars.Key("scanId").String(scanId).Key("message").String(message).Key("level").String(level);
  vars.EndObject().EndObject();
  GraphQLRequest request{kSendTelemetryOperation, *vars.Finish(), "sendTelemetry"};
  sendTelemetryResponse response;
  Status status = client.execute(ctx, request, [&](const nlohmann::json& data) -> Status {
    if (auto ok = expectObject(data, "data"); !ok || data.is_null()) return ok;
    return decodeBoolField(data, "sendTelemetry", "sendTelemetry", &response.SendTelemetry);
  });
  return {response, status};
}

Status sendKeloTelemetry(const KeloGatewayInfo* gatewayInfo, const std::string& message) {
  if (auto valid = validate(gatewayInfo); !valid) return valid;
  auto ctx = CallContext::WithTimeout(std::chrono::seconds(10));
  auto http = newHTTPClient(gatewayInfo->Token, gatewayInfo->VerifyTls);
  GraphQLClient client(gatewayInfo->Host, http.get(), "POST");
  Status result = retryWithBackoff(&ctx, 3, std::chrono::seconds(1), [&]() -> Status {
    auto [response, status] = sendTelemetry(ctx, client, "", message, "info");
    if (!status) return FailWrap("telemetry send request failed", status.error());
    if (response.SendTelemetry) return {};
    return Fail(nonRetryError(Error("telemetry send request failed")));
  });
  ctx.Cancel();
  return result;
}

Status sendMachineInfoTelemetry() {
  auto gateway = getKeloGatewayInfo();
  if (!gateway) return Fail(gateway.error());
  auto info = getMachineInfo();
  if (!info) return Fail(info.error());
  auto message = buildMachineInfoMessage(*info);
  if (!message) return Fail(message.error());
  return sendKeloTelemetry(*gateway, *message);
}

Status sendTelemetryReport() {
  auto gateway = getKeloGatewayInfo();
  if (!gateway) return Fail(gateway.error());
  auto message = buildTelemetryMessage(stageRecordsSnapshot());
  if (!message) return Fail(message.error());
  return sendKeloTelemetry(*gateway, *message);
}

}  // namespace kelo
