#pragma once
// The pipeline handshake: the gateway resolves the repository and may refuse the run.

#include <string>

#include "base/error.h"
#include "ci/pipeline_info.h"
#include "gateway/call_context.h"
#include "gateway/gateway_info.h"
#include "gateway/graphql.h"

namespace kelo {

// The repository as the gateway knows it.
struct
    pipelineHandshakePipelineHandshakePipelineHandshakeRequestResponseResolvedRepoInfoResolvedPipelineRepoInfo {
  std::string SourceControlType;
  std::string RepoId;
};
using ResolvedRepoInfo =
    pipelineHandshakePipelineHandshakePipelineHandshakeRequestResponseResolvedRepoInfoResolvedPipelineRepoInfo;

// The handshake result record.
struct pipelineHandshakePipelineHandshakePipelineHandshakeRequestResponse {
  bool Success = false;
  std::string NotResolvedMessage;
  pipelineHandshakePipelineHandshakePipelineHandshakeRequestResponseResolvedRepoInfoResolvedPipelineRepoInfo
      ResolvedRepoInfo;
};

struct pipelineHandshakeResponse {
  pipelineHandshakePipelineHandshakePipelineHandshakeRequestResponse PipelineHandshake;
};

// The query input; "jobInfo" is always the empty JobInfo.
struct PipelineHandshakeRequestInput {
  std::string CicdType;
  std::string SourceControlType;  // the key is left out when empty
  std::string RepoId;
  std::string GitUrl;
};

extern const char kPipelineHandshakeOperation[];

// Compact JSON of the input, in field order.
std::string marshalHandshakeInput(const PipelineHandshakeRequestInput& input);
// The same without its empty fields, for the refusal's log line: "jobInfo", always empty, is left
// out whole.
std::string marshalHandshakeInputNonEmpty(const PipelineHandshakeRequestInput& input);

// One handshake request; the record is filled as far as the answer allowed, also on failure.
Status pipelineHandshake(CallContext& ctx, GraphQLClient& client,
                         const PipelineHandshakeRequestInput& input,
                         pipelineHandshakeResponse* response);

// Runs the handshake with its deadline and retries; a refusal is final. On failure *hint, when
// given, receives what the reader of the log should do (see gatewayFailureHint), or nothing.
Result<ResolvedRepoInfo> backendHandshake(const KeloGatewayInfo* gatewayInfo,
                                          const PipelineInfo* pipelineInfo,
                                          std::string* hint = nullptr);

// "&{SourceControlType:... RepoId:...}"
std::string describe(const ResolvedRepoInfo& info);

}  // namespace kelo
