#!/usr/bin/env bash
# Builds the release binary and prints one table of whole-process figures, each the median of
# several runs, with every comparison measured side by side in the same loop:
#   1. the agent beside a no-op ./gradlew (1, 100, 1000 build files) against the development
#      gateway, set against starting the no-op script alone as often as the agent does;
#   2. packaging 2,000 graph documents (~200 MB) against tar -czf of the same files;
#   3. peak memory of uploading a 50 MB archive;
#   4. build-file discovery against find(1) on a 100k-entry tree;
#   5. real Gradle on four build files with one and with two workers.
# Usage: bench/run.sh [--quick]   (--quick: 3 runs, 1 with real Gradle; default 5 and 3)
# Progress goes to standard error, the table to standard output.
set -euo pipefail
cd "$(dirname "$0")/.."
repo_root=$(pwd)

runs=5
gradle_runs=3
case "${1:-}" in
  "") ;;
  --quick) runs=3 gradle_runs=1 ;;
  *) echo "usage: $0 [--quick]" >&2; exit 2 ;;
esac

progress() { echo "-- $*" >&2; }

if [ ! -x /usr/bin/time ]; then
  progress "installing GNU time"
  sudo_cmd=()
  if [ "$(id -u)" != 0 ]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq time >/dev/null
fi

# quietly CMD...: runs CMD with its output kept aside, shown only when it fails.
quietly() {
  local out
  out=$(mktemp)
  if ! "$@" >"$out" 2>&1; then
    tail -n 40 "$out" >&2
    rm -f "$out"
    return 1
  fi
  rm -f "$out"
}

progress "building the release binary"
quietly cmake --preset release
quietly cmake --build --preset release -j2
agent="$repo_root/build-release/kelo-ci-sbom"
bench_bin="$repo_root/build-release/bench"

# The static binary as well when scripts/build-static.sh has cached its libraries (building
# them needs Debian's source mirrors, so this script never does).
static_cache=${KELO_STATIC_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kelo-ci-sbom/static-deps}
static_agent=
static_prefix=$(ls -d "$static_cache"/*_*/.complete 2>/dev/null | head -n 1 || true)
if [ -n "$static_prefix" ]; then
  progress "building the static binary from the cached libraries"
  quietly cmake -S . -B build-static-bench -DCMAKE_BUILD_TYPE=Release -DKELO_STATIC=ON \
    -DKELO_STATIC_PREFIX="$(dirname "$static_prefix")" -DKELO_BUILD_TESTS=OFF \
    -DKELO_BUILD_BENCH=OFF -DCMAKE_EXE_LINKER_FLAGS="-s"
  quietly cmake --build build-static-bench --target kelo-ci-sbom -j2
  static_agent="$repo_root/build-static-bench/kelo-ci-sbom"
else
  progress "no cached static libraries: measuring the dynamically linked binary only"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kelo-bench-XXXXXX")
gateway_pid=
cleanup() {
  if [ -n "$gateway_pid" ]; then
    kill "$gateway_pid" 2>/dev/null || true
    wait "$gateway_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

token=bench-token
progress "starting the development gateway"
# shellcheck source=scripts/dev-gateway.sh
. scripts/dev-gateway.sh
start_dev_gateway "$work" "$token"
gateway_url="http://127.0.0.1:$port"

# measure KEY CMD...: runs CMD (in the current directory) under GNU time, appends its wall
# milliseconds to $work/s/KEY.ms and its peak RSS in KiB to $work/s/KEY.kb. CMD must succeed.
mkdir -p "$work/s"
measure() {
  local key=$1
  shift
  local start end
  start=$(date +%s%N)
  if ! /usr/bin/time -o "$work/time.out" -f '%M' "$@" >"$work/cmd.out" 2>&1; then
    echo "failed: $*" >&2
    tail -n 20 "$work/cmd.out" >&2
    exit 1
  fi
  end=$(date +%s%N)
  echo $(((end - start) / 1000)) | awk '{ printf "%.3f\n", $1 / 1000 }' >>"$work/s/$key.ms"
  tail -n 1 "$work/time.out" >>"$work/s/$key.kb"
}
median() {
  LC_ALL=C sort -g "$work/s/$1" |
    awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
# The agent as a generic CI job against the development gateway, in the current directory:
# "${run_agent[@]}" [VAR=value...] "$agent".
run_agent=(env -i PATH="/usr/local/bin:/usr/bin:/bin" HOME="$work/home"
  KELO_GENERIC_CI=1 KELO_GIT_URL=https://git.example.com/bench/repo.git
  KELO_SOURCE_BRANCH=main KELO_COMMIT_SHA=9fceb02d0ae598e95dc970b74767f19372d61af8
  KELO_API_KEY="$token" KELO_HOST_URL="$gateway_url")
mkdir -p "$work/home"

# ---- 1. agent overhead beside a no-op Gradle
sizes=(1 100 1000)
for n in "${sizes[@]}"; do
  d="$work/noop-$n"
  mkdir -p "$d"
  printf '#!/bin/sh\nexit 0\n' >"$d/gradlew"
  chmod +x "$d/gradlew"
  if [ "$n" = 1 ]; then
    : >"$d/build.gradle"
  else
    for ((i = 1; i <= n; i++)); do mkdir "$d/m$i" && : >"$d/m$i/build.gradle"; done
  fi
done
for ((r = 1; r <= runs; r++)); do
  progress "agent beside a no-op ./gradlew: run $r of $runs"
  for n in "${sizes[@]}"; do
    cd "$work/noop-$n"
    measure "agent-$n" "${run_agent[@]}" "$agent"
    if [ -n "$static_agent" ]; then measure "static-$n" "${run_agent[@]}" "$static_agent"; fi
    # The warm-up and one run per build file.
    measure "noop-$n" "$bench_bin/kelo_spawn_loop" $((n + 1)) ./gradlew help --no-daemon
    cd "$repo_root"
  done
done

# ---- 2. packaging
progress "generating 2,000 graph documents"
mkdir -p "$work/docs"
"$bench_bin/kelo_payload_once" generate "$work/docs" 2000 100000
(cd "$work/docs" && { find . -name kelo-dep-graph.json | LC_ALL=C sort; echo kelo-ci-sbom.log; }) \
  >"$work/docs.list"
docs_mb=$(du -sm "$work/docs" | cut -f1)
for ((r = 1; r <= runs; r++)); do
  progress "packaging: run $r of $runs"
  cd "$work/docs"
  measure pack "$bench_bin/kelo_payload_once" pack
  measure tar tar -czf "$work/tar.tar.gz" -T "$work/docs.list"
  pack_bytes=$(stat -c %s payload.tar.gz)
  tar_bytes=$(stat -c %s "$work/tar.tar.gz")
  rm -f payload.tar.gz "$work/tar.tar.gz"
  cd "$repo_root"
done

# ---- 3. upload
progress "making a 50 MB archive"
head -c 50000000 /dev/urandom >"$work/payload-50mb.tar.gz"
head -c 1000 /dev/urandom >"$work/payload-1kb.tar.gz"
for ((r = 1; r <= runs; r++)); do
  progress "upload: run $r of $runs"
  measure upload-50mb "$bench_bin/kelo_upload_once" "$gateway_url/graphql" "$token" \
    "$work/payload-50mb.tar.gz"
  measure upload-1kb "$bench_bin/kelo_upload_once" "$gateway_url/graphql" "$token" \
    "$work/payload-1kb.tar.gz"
  rm -rf "$work/records/files"/*
done

# ---- 4. discovery
progress "generating a 100k-entry tree"
bench/discovery_vs_find.sh --runs "$runs" build-release >"$work/discovery.out"
grep '^findBuildGradleFiles ' "$work/discovery.out" | awk '{ print $2 }' >"$work/s/discovery-kelo.ms"
grep '^find ' "$work/discovery.out" | awk '{ print $2 }' >"$work/s/discovery-find.ms"
tree_entries=$(awk '/^tree:/ { print $2 }' "$work/discovery.out")

# ---- 5. real Gradle, one and two workers
g="$work/gradle-4"
mkdir -p "$g"
cp tests/fixtures/gradle-single/gradlew "$g/"
for p in 1 2 3 4; do
  mkdir "$g/p$p"
  cp tests/fixtures/gradle-single/{build.gradle,gradle.properties} "$g/p$p/"
  echo "rootProject.name = 'p$p'" >"$g/p$p/settings.gradle"
done
cd "$g"
progress "real Gradle: a first run to fill Gradle's caches"
"${run_agent[@]}" KELO_USE_CPUS_NUM=2 "$agent" >/dev/null 2>&1 || { echo "the real-Gradle run failed" >&2; exit 1; }
for ((r = 1; r <= gradle_runs; r++)); do
  for cpus in 1 2; do
    progress "real Gradle, $cpus worker(s): run $r of $gradle_runs"
    measure "gradle-$cpus" "${run_agent[@]}" KELO_USE_CPUS_NUM=$cpus "$agent"
  done
  # The warm-up (./gradlew help) runs before the workers start, alone.
  measure gradle-warmup "$bench_bin/kelo_spawn_loop" 1 ./gradlew help --no-daemon
done
cd "$repo_root"

# ---- the table
ms() { median "$1.ms"; }
mb() { median "$1.kb" | awk '{ printf "%.1f", $1 / 1024 }'; }
load=$(cut -d' ' -f1-3 /proc/loadavg)
{
  echo
  echo "kelo-ci-sbom benchmarks: medians of $runs runs ($gradle_runs with real Gradle); load average $load"
  echo
  echo "1. agent beside a no-op ./gradlew, as a generic CI job against the development gateway"
  echo "   (overhead = agent - starting the no-op script N+1 times; goal = 30 ms + 1 ms per file)"
  printf '%-8s %-8s %10s %16s %12s %8s %12s %12s\n' "binary" "files" "agent ms" \
    "no-op x(N+1) ms" "overhead ms" "goal ms" "per file ms" "peak RSS MB"
  binaries=(agent)
  if [ -n "$static_agent" ]; then binaries+=(static); fi
  for b in "${binaries[@]}"; do
    for n in "${sizes[@]}"; do
      a=$(ms "$b-$n")
      s=$(ms "noop-$n")
      awk -v b="${b/agent/dynamic}" -v n="$n" -v a="$a" -v s="$s" -v rss="$(mb "$b-$n")" 'BEGIN {
        o = a - s
        printf "%-8s %-8d %10.1f %16.1f %12.1f %8d %12.2f %12s\n", b, n, a, s, o, 30 + n, o / n, rss }'
    done
  done
  echo
  echo "2. packaging 2,000 graph documents ($docs_mb MB on disk)"
  printf '%-28s %10s %12s %12s\n' "" "wall s" "peak RSS MB" "output MB"
  awk -v t="$(ms pack)" -v m="$(mb pack)" -v b="$pack_bytes" \
    'BEGIN { printf "%-28s %10.2f %12s %12.1f\n", "preparePayload (libarchive)", t / 1000, m, b / 1048576 }'
  awk -v t="$(ms tar)" -v m="$(mb tar)" -v b="$tar_bytes" \
    'BEGIN { printf "%-28s %10.2f %12s %12.1f\n", "tar -czf", t / 1000, m, b / 1048576 }'
  awk -v p="$(ms pack)" -v t="$(ms tar)" \
    'BEGIN { printf "%-28s %10.2fx   (goal: at most 1.10x)\n", "preparePayload / tar", p / t }'
  echo
  echo "3. upload as a multipart request to the development gateway"
  printf '%-28s %10s %12s %20s\n' "" "wall s" "peak RSS MB" "RSS - archive MB"
  for size in 50mb 1kb; do
    bytes=$(stat -c %s "$work/payload-$size.tar.gz")
    awk -v t="$(ms "upload-$size")" -v m="$(mb "upload-$size")" -v b="$bytes" -v s="$size" \
      'BEGIN { printf "%-28s %10.2f %12s %20.1f\n", "archive of " s, t / 1000, m, m - b / 1048576 }'
  done
  echo "(goal: RSS - archive at most 16 MB)"
  echo
  echo "4. build-file discovery on a $tree_entries-entry tree (whole processes)"
  printf '%-28s %10s\n' "" "wall s"
  awk -v t="$(ms discovery-kelo)" 'BEGIN { printf "%-28s %10.3f\n", "findBuildGradleFiles", t / 1000 }'
  awk -v t="$(ms discovery-find)" 'BEGIN { printf "%-28s %10.3f\n", "find | sort", t / 1000 }'
  awk -v k="$(ms discovery-kelo)" -v f="$(ms discovery-find)" \
    'BEGIN { printf "%-28s %10.2fx   (goal: at most 1.50x)\n", "findBuildGradleFiles / find", k / f }'
  echo
  echo "5. real Gradle on four build files"
  printf '%-28s %10s %12s %22s\n' "" "wall s" "peak RSS MB" "after warm-up s"
  w=$(ms gradle-warmup)
  for cpus in 1 2; do
    awk -v t="$(ms "gradle-$cpus")" -v m="$(mb "gradle-$cpus")" -v w="$w" -v c="$cpus" \
      'BEGIN { printf "%-28s %10.1f %12s %22.1f\n", "KELO_USE_CPUS_NUM=" c, t / 1000, m, (t - w) / 1000 }'
  done
  awk -v w="$w" 'BEGIN { printf "%-28s %10.1f\n", "./gradlew help (warm-up)", w / 1000 }'
  awk -v a="$(ms gradle-1)" -v b="$(ms gradle-2)" -v w="$w" 'BEGIN {
    printf "%-28s %10.2fx whole run, %.2fx after the warm-up   (goal: at least 1.70x)\n",
      "speed-up with two workers", a / b, (a - w) / (b - w) }'
}
