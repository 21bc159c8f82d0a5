#pragma once
// The payload upload: a GraphQL multipart mutation carrying payload.tar.gz.

#include <string>

#include "base/error.h"
#include "ci/pipeline_info.h"
#include "gateway/gateway_info.h"

namespace kelo {

Status sendPayloadToKeloGateway(const KeloGatewayInfo* gatewayInfo,
                                const PipelineInfo* pipelineInfo, const std::string& archivePath);

}  // namespace kelo
