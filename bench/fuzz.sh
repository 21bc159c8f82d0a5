#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang and runs each in turn on its checked-in corpus,
# one process at a time. New interesting inputs go to build-fuzz/found/<target> and crashing ones
# to build-fuzz/crashes/<target>; the checked-in corpus is left alone.
# Usage: bench/fuzz.sh [seconds per target, default 60] [target...]; FUZZ_ARGS adds libFuzzer flags.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(dotenv shell_words graphql json_writer worker_count build_report)
fi

# clang 16: clang 14 cannot compile libstdc++ 12's <expected> (conditionally trivial destructors).
packages=(clang-16 libclang-rt-16-dev)
# shellcheck source=scripts/apt-install.sh
. scripts/apt-install.sh
apt_install_missing "${packages[@]}"

build=build-fuzz
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKELO_FUZZ=ON -DKELO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target "${targets[@]/%/_fuzzer}"

failed=()
summary=$(printf '%-14s %8s %12s %8s %6s %s\n' target seconds executions exec/s found crashes)
for t in "${targets[@]}"; do
  found=$build/found/$t
  crashes=$build/crashes/$t
  log=$build/logs/$t.log
  mkdir -p "$found" "$crashes" "$(dirname "$log")"
  before=$(find "$crashes" -type f | wc -l)
  echo "== $t: ${seconds}s (log: $log)"
  # The first corpus directory takes the new inputs; the checked-in one is only read.
  set +e
  # shellcheck disable=SC2086
  "$build/fuzz/${t}_fuzzer" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 \
    -rss_limit_mb=2048 -artifact_prefix="$crashes/" ${FUZZ_ARGS:-} "$found" "fuzz/corpus/$t" \
    >"$log" 2>&1
  rc=$?
  set -e
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  new=$(($(find "$crashes" -type f | wc -l) - before))
  summary+=$(printf '\n%-14s %8s %12s %8s %6s %s' "$t" "$seconds" "${execs:-?}" "${rate:-?}" \
    "$(find "$found" -type f | wc -l)" "$new")
  if ((rc != 0 || new > 0)); then
    failed+=("$t")
    grep -m1 -A30 -E '^==[0-9]+==ERROR|check failed|runtime error|deadly signal' "$log" || tail -30 "$log"
    ls -t "$crashes" | head -n "$new" | sed "s|^|  crash input: $crashes/|"
  fi
done

echo
echo "$summary"
if ((${#failed[@]})); then
  echo "crashes in: ${failed[*]} (inputs in $build/crashes/)"
  exit 1
fi
