// Usage: kelo_payload_once generate <dir> <count> <bytes>
//          writes <count> dependency-graph documents of about <bytes> each below <dir>
//          (<dir>/mNNNN/kelo-dep-graph.json) and a log file <dir>/kelo-ci-sbom.log;
//        kelo_payload_once pack
//          builds payload.tar.gz from the working directory as a run does.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/cleanup.h"
#include "payload/payload.h"
#include "record/run_state.h"

namespace {

// Node-link documents like the init script writes: module ids drawn from a small vocabulary, so
// the text repeats about as much as a real graph does.
std::string GraphDocument(std::mt19937& rng, size_t bytes) {
  static const std::vector<std::string> kWords = {
      "apache", "commons", "google", "guava",   "jackson", "core",    "databind", "annotations",
      "netty",  "codec",   "http",   "handler", "slf4j",   "api",     "logback",  "classic",
      "spring", "beans",   "context", "aop",    "junit",   "jupiter", "engine",   "platform",
      "kotlin", "stdlib",  "jdk8",   "reflect", "okhttp",  "okio",    "grpc",     "protobuf",
      "java",   "util",    "lang3",  "io",      "text",    "compress", "xml",     "yaml"};
  auto word = [&] { return kWords[rng() % kWords.size()]; };
  auto id = [&] {
    return "org." + word() + "." + word() + ":" + word() + "-" + word() + ":" +
           std::to_string(rng() % 12) + "." + std::to_string(rng() % 30) + "." +
           std::to_string(rng() % 10);
  };
  std::string nodes, links;
  std::vector<std::string> ids;
  while (nodes.size() + links.size() < bytes) {
    const std::string node = id();
    if (!nodes.empty()) nodes += ',';
    nodes += "{\"id\":\"" + node + "\"" + (rng() % 4 == 0 ? ",\"direct\":true" : "") + "}";
    if (!ids.empty()) {
      for (int k = 0; k < 3; ++k) {
        if (!links.empty()) links += ',';
        links += "{\"source\":\"" + ids[rng() % ids.size()] + "\",\"target\":\"" + node + "\"}";
      }
    }
    ids.push_back(node);
  }
  return "{\"directed\":true,\"multigraph\":false,\"graph\":{},\"nodes\":[" + nodes +
         "],\"links\":[" + links + "]}";
}

int Generate(const std::string& dir, int count, size_t bytes) {
  std::mt19937 rng(7);
  for (int i = 1; i <= count; ++i) {
    char name[32];
    std::snprintf(name, sizeof(name), "/m%04d", i);
    const std::string sub = dir + name;
    if (::mkdir(sub.c_str(), 0777) != 0) {
      std::perror(sub.c_str());
      return 1;
    }
    std::ofstream(sub + "/kelo-dep-graph.json") << GraphDocument(rng, bytes);
  }
  std::ofstream log(dir + "/" + kelo::kLogFileName);
  for (int i = 1; i <= count; ++i) log << "Successfully processed: m" << i << "/build.gradle\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "generate" && argc == 5) {
    return Generate(argv[2], std::atoi(argv[3]), std::strtoull(argv[4], nullptr, 10));
  }
  if (mode == "pack" && argc == 2) {
    auto made = kelo::preparePayload("payload.tar.gz", kelo::kGraphFilePattern);
    if (!made) {
      std::fprintf(stderr, "error: %s\n", made.error().message().c_str());
      return 1;
    }
    return 0;
  }
  std::fprintf(stderr, "usage: %s generate <dir> <count> <bytes> | pack\n", argv[0]);
  return 2;
}
