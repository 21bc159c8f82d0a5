// Usage: kelo_discovery_once <root>. Prints the number of build files found and the seconds the
// search took, or the error.
#include <chrono>
#include <cstdio>

#include "gradle/discovery.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <root>\n", argv[0]);
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  auto found = kelo::findBuildGradleFiles(argv[1]);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (!found) {
    std::fprintf(stderr, "error: %s\n", found.error().message().c_str());
    return 1;
  }
  std::printf("found %zu build files in %.3f s\n", found->size(), took.count());
  return 0;
}
