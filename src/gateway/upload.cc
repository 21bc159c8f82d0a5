#include "gateway/upload.h"

namespace kelo {

Status sendPayloadToKeloGateway(const KeloGatewayInfo* gatewayInfo,
                                const PipelineInfo* pipelineInfo, const std::string&) {
  if (gatewayInfo == nullptr) return Fail("kelo gateway info is nil");
  if (pipelineInfo == nullptr) return Fail("pipeline info is nil");
  return Fail("request to gateway failed: not implemented");
}

}  // namespace kelo
