#pragma once
// The pipeline handshake: the gateway resolves the repository and may refuse the run.

#include <string>

#include "base/error.h"
#include "ci/pipeline_info.h"
#include "gateway/gateway_info.h"

namespace kelo {

// The repository as the gateway knows it.
struct pipelineHandshakePipelineHandshakePipelineHandshakeRequestResponseResolvedRepoInfoResolvedPipelineRepoInfo {
  std::string SourceControlType;
  std::string RepoId;
};
using ResolvedRepoInfo =
    pipelineHandshakePipelineHandshakePipelineHandshakeRequestResponseResolvedRepoInfoResolvedPipelineRepoInfo;

// Runs the handshake with its deadline and retries; a refusal is final.
Result<ResolvedRepoInfo> backendHandshake(const KeloGatewayInfo* gatewayInfo,
                                          const PipelineInfo* pipelineInfo);

// "&{SourceControlType:... RepoId:...}"
std::string describe(const ResolvedRepoInfo& info);

}  // namespace kelo
