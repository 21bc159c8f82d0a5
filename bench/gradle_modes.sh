#!/usr/bin/env bash
# Gradle's cost per mode on generated multi-project builds (tests/fixtures/gen-gradle-build.sh)
# of 1, 8 and 24 subprojects with inter-project and external dependencies, real Gradle resolving
# from Debian's local Maven repository. Side by side in one loop, per size and repetition:
#   file   the whole agent, KELO_GRADLE_MODE=file (one Gradle run per build file, after a warm-up)
#   build  the whole agent, KELO_GRADLE_MODE=build (one Gradle run for the build)
#   floor  one plain Gradle run printing every project's dependency report
#          (./gradlew :dependencies :m1:dependencies ... --no-daemon)
# The agent runs as a generic CI job against the development gateway with one worker (Gradle's
# own parallel mode on), and so does the floor. Gradle runs are counted by the ./gradlew wrapper.
# Usage: bench/gradle_modes.sh [repetitions] [sizes...]   (default: 1 repetition; 1 8 24)
# MODES="build floor" leaves the (slow) file mode out; its columns then read 0.
set -euo pipefail
cd "$(dirname "$0")/.."
repo_root=$PWD
reps=${1:-1}
shift || true
sizes=("$@")
if [ ${#sizes[@]} -eq 0 ]; then sizes=(1 8 24); fi

progress() { echo "-- $*" >&2; }

progress "building the release binary"
cmake --preset release >/dev/null
cmake --build --preset release -j2 --target kelo-ci-sbom >/dev/null
agent="$repo_root/build-release/kelo-ci-sbom"

work=$(mktemp -d "${TMPDIR:-/tmp}/kelo-modes-XXXXXX")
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
# shellcheck source=scripts/dev-gateway.sh
. scripts/dev-gateway.sh
start_dev_gateway "$work" "$token"
export GRADLE_USER_HOME="$work/gradle-home"
run_agent=(env -i PATH="/usr/local/bin:/usr/bin:/bin" HOME="$work/home" GRADLE_USER_HOME="$GRADLE_USER_HOME"
  KELO_GENERIC_CI=1 KELO_GIT_URL=https://git.example.com/bench/repo.git
  KELO_SOURCE_BRANCH=main KELO_COMMIT_SHA=9fceb02d0ae598e95dc970b74767f19372d61af8
  KELO_API_KEY="$token" KELO_HOST_URL="http://127.0.0.1:$port" KELO_USE_CPUS_NUM=1)
mkdir -p "$work/home"

# One build per size, its ./gradlew counting the Gradle runs it starts.
for n in "${sizes[@]}"; do
  d="$work/build-$n"
  tests/fixtures/gen-gradle-build.sh "$n" "$d"
  printf '#!/bin/sh\necho run >>"%s/gradle-runs"\nexec gradle "$@"\n' "$d" >"$d/gradlew"
  chmod +x "$d/gradlew"
done

# time_ms CMD...: wall milliseconds of CMD, which must succeed; its output goes to $work/out.
time_ms() {
  local start end
  start=$(date +%s%N)
  if ! "$@" >"$work/out" 2>&1; then
    echo "failed: $*" >&2
    tail -n 30 "$work/out" >&2
    exit 1
  fi
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}

progress "a first Gradle run to fill Gradle's caches"
(cd "$work/build-${sizes[0]}" && ./gradlew help --no-daemon >/dev/null 2>&1)

: >"$work/results"
for ((r = 1; r <= reps; r++)); do
  for n in "${sizes[@]}"; do
    d="$work/build-$n"
    for mode in ${MODES:-file build floor}; do
      progress "$n subprojects, $mode, run $r of $reps"
      rm -f "$d/gradle-runs"
      if [ "$mode" = floor ]; then
        tasks=(:dependencies)
        for ((i = 1; i <= n; i++)); do tasks+=(":m$i:dependencies"); done
        ms=$(cd "$d" && time_ms ./gradlew "${tasks[@]}" --no-daemon -Dorg.gradle.parallel=true \
          -Dorg.gradle.console=plain)
      else
        ms=$(cd "$d" && time_ms "${run_agent[@]}" KELO_GRADLE_MODE="$mode" "$agent")
        grep -q "^Successful: $((n + 1))\$" "$work/out" ||
          { echo "the $mode run did not cover every build file" >&2; tail -n 30 "$work/out" >&2; exit 1; }
      fi
      echo "$n $mode $ms $(wc -l <"$d/gradle-runs")" >>"$work/results"
    done
  done
done

load=$(cut -d' ' -f1-3 /proc/loadavg)
echo
echo "Gradle modes: medians of $reps run(s) per cell; $(nproc) cores; load average $load"
printf '%-12s %10s %10s %10s %8s %8s %8s %12s %12s\n' "subprojects" "file s" "build s" \
  "floor s" "file runs" "build runs" "floor runs" "build/file" "build/floor"
for n in "${sizes[@]}"; do
  med() {
    awk -v n="$n" -v m="$1" -v c="$2" '$1 == n && $2 == m { print $c }' "$work/results" |
      sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
  }
  awk -v n="$n" -v f="$(med file 3)" -v b="$(med build 3)" -v l="$(med floor 3)" \
    -v fr="$(med file 4)" -v br="$(med build 4)" -v lr="$(med floor 4)" 'BEGIN {
    printf "%-12d %10.1f %10.1f %10.1f %8d %8d %8d %11.2fx %11.2fx\n",
      n, f / 1000, b / 1000, l / 1000, fr, br, lr, f ? b / f : 0, b / l }'
done
echo "(goals: build/file at most 0.25 at 8 subprojects and 0.10 at 24; build/floor at most 1.2)"
