#include "gateway/handshake.h"

#include "base/strings.h"

namespace kelo {

Result<ResolvedRepoInfo> backendHandshake(const KeloGatewayInfo* gatewayInfo,
                                          const PipelineInfo* pipelineInfo) {
  if (gatewayInfo == nullptr) return Fail("kelo gateway info is nil");
  if (pipelineInfo == nullptr) return Fail("pipeline info is nil");
  return Fail("pipeline handshake request failed: not implemented");
}

std::string describe(const ResolvedRepoInfo& info) {
  return StrCat("&{SourceControlType:", info.SourceControlType, " RepoId:", info.RepoId, "}");
}

}  // namespace kelo
