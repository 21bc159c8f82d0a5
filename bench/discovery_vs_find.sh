#!/usr/bin/env bash
# Generates a tree of about 100k entries (project directories with sources, build output and
# hidden directories), then times findBuildGradleFiles against find(1) doing the same search,
# both as whole processes, one after the other in each run.
# Usage: bench/discovery_vs_find.sh [--runs N] [build-dir]   (default 1 run and build-release;
# needs KELO_BUILD_BENCH). Prints "tree: <entries> entries", then per run the lines
# "findBuildGradleFiles <ms> ms <count> files" and "find <ms> ms <count> files".
set -euo pipefail
cd "$(dirname "$0")/.."
runs=1
if [ "${1:-}" = --runs ]; then
  runs=$2
  shift 2
fi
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
# whole_ms CMD...: runs CMD and prints "<wall ms> ms <its output>".
whole_ms() {
  local start end out
  start=$(date +%s%N)
  out=$("$@")
  end=$(date +%s%N)
  awk -v ns="$((end - start))" -v out="$out" 'BEGIN { printf "%.3f ms %s\n", ns / 1e6, out }'
}
count_with_kelo() { "$once" "$tree" | awk '{ print $2 " files" }'; }
# The same skipping rule: hidden and build directories below the root are not entered.
count_with_find() {
  find "$tree" -mindepth 1 \( -type d \( -name '.*' -o -name build \) -prune \) -o \
    \( ! -type d \( -name build.gradle -o -name build.gradle.kts \) -print \) |
    LC_ALL=C sort | wc -l | awk '{ print $1 " files" }'
}
for ((r = 1; r <= runs; r++)); do
  echo "findBuildGradleFiles $(whole_ms count_with_kelo)"
  echo "find $(whole_ms count_with_find)"
done
