#!/usr/bin/env bash
# Generates a tree of about 100k entries (project directories with sources, build output and
# hidden directories), then times findBuildGradleFiles against find(1) doing the same search.
# Usage: bench/discovery_vs_find.sh [build-dir]   (default build-release; needs KELO_BUILD_BENCH)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build-release}
once="$build_dir/bench/kelo_discovery_once"
[ -x "$once" ] || { echo "missing $once: cmake --preset release && cmake --build --preset release" >&2; exit 1; }

tree=$(mktemp -d "${TMPDIR:-/tmp}/kelo-discovery-XXXXXX")
trap 'rm -rf "$tree"' EXIT

# 2000 modules x (13 directories + 35 files) ~ 100k entries. Files are made with shell
# redirections, not touch: one process per file would take minutes.
for ((m = 1; m <= 2000; m++)); do
  d="$tree/module$m"
  mkdir -p "$d/src/main/java/pkg" "$d/src/test/java/pkg" "$d/build/classes/java" "$d/.gradle/x"
  : >"$d/build.gradle"
  : >"$d/build/build.gradle"
  : >"$d/.gradle/x/build.gradle"
  for ((f = 1; f <= 12; f++)); do
    : >"$d/src/main/java/pkg/C$f.java"
    : >"$d/build/classes/java/C$f.class"
  done
  for ((f = 1; f <= 8; f++)); do : >"$d/src/test/java/pkg/T$f.java"; done
done
entries=$(find "$tree" | wc -l)
echo "tree: $entries entries"

sync
echo "findBuildGradleFiles:"
"$once" "$tree"
echo "find (same skipping rule):"
start=$(date +%s%N)
n=$(find "$tree" -mindepth 1 \( -type d \( -name '.*' -o -name build \) -prune \) -o \
      \( ! -type d \( -name build.gradle -o -name build.gradle.kts \) -print \) | LC_ALL=C sort | wc -l)
end=$(date +%s%N)
awk -v n="$n" -v ns="$((end - start))" 'BEGIN { printf "found %d build files in %.3f s\n", n, ns / 1e9 }'
