// Usage: kelo_upload_once <gateway-url> <token> <file>. Uploads <file> as a run uploads its
// payload, so that its peak memory can be measured from outside.
#include <cstdio>

#include "ci/detector.h"
#include "gateway/upload.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <gateway-url> <token> <file>\n", argv[0]);
    return 2;
  }
  const kelo::KeloGatewayInfo gateway{argv[1], argv[2]};
  const kelo::PipelineInfo pipeline{kelo::kGeneric, std::nullopt, "bench/repo",
                                    "https://git.example.com/bench/repo.git", "main",
                                    "9fceb02d0ae598e95dc970b74767f19372d61af8"};
  if (auto sent = kelo::sendPayloadToKeloGateway(&gateway, &pipeline, argv[3]); !sent) {
    std::fprintf(stderr, "error: %s\n", sent.error().message().c_str());
    return 1;
  }
  return 0;
}
