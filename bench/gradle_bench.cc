#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "gradle/discovery.h"
#include "gradle/runner.h"

namespace kelo {
namespace {

// Takes everything and keeps nothing, so the figures show the prefix writer's own cost.
class NullWriter : public Writer {
 public:
  WriteResult Write(std::string_view data) override {
    benchmark::DoNotOptimize(data.data());
    return {data.size(), std::nullopt};
  }
};

// Gradle output arrives in pipe-sized chunks of ~80-byte lines.
void BM_PrefixWriter(benchmark::State& state) {
  const std::string prefix = state.range(1) ? "[thread-12] " : "";
  std::string chunk;
  while (chunk.size() < static_cast<size_t>(state.range(0))) {
    chunk += "> Task :app:compileJava UP-TO-DATE  resolving org.example:artifact:1.2.3 ....\n";
  }
  chunk.resize(static_cast<size_t>(state.range(0)));
  NullWriter sink;
  prefixWriter w(sink, prefix);
  for (auto _ : state) {
    benchmark::DoNotOptimize(w.Write(chunk));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_PrefixWriter)->ArgsProduct({{64, 4096, 65536}, {0, 1}});

// A tree of `dirs` project directories, each with sources, a build directory and a build file.
class Tree {
 public:
  explicit Tree(int dirs) {
    root_ = std::filesystem::temp_directory_path() / ("kelo-bench-tree-" + std::to_string(dirs));
    std::filesystem::remove_all(root_);
    for (int i = 0; i < dirs; ++i) {
      const auto dir = root_ / ("module" + std::to_string(i));
      std::filesystem::create_directories(dir / "src" / "main");
      std::filesystem::create_directories(dir / "build" / "classes");
      std::ofstream(dir / "build.gradle") << "";
      std::ofstream(dir / "src" / "main" / "App.java") << "";
    }
  }
  ~Tree() { std::filesystem::remove_all(root_); }
  std::string path() const { return root_.string(); }

 private:
  std::filesystem::path root_;
};

void BM_FindBuildGradleFiles(benchmark::State& state) {
  Tree tree(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto found = findBuildGradleFiles(tree.path());
    if (!found) state.SkipWithError(found.error().message().c_str());
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_FindBuildGradleFiles)->Arg(100)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelo
