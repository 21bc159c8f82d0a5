#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang and runs each in turn on its checked-in corpus,
# one process at a time. New interesting inputs go to build-fuzz/found/<target> and crashing ones
# to build-fuzz/crashes/<target>; the checked-in corpus is left alone.
# Usage: bench/fuzz.sh [--cpu] [seconds per target, default 60] [target...]; FUZZ_ARGS adds
# libFuzzer flags. The seconds are wall-clock time, or with --cpu the fuzzer's own CPU time
# (user + system), after which it is interrupted; on a shared machine, run it under nice.
# bench/fuzz.sh --replay [target...] only runs every corpus input once through the real fuzzer
# (scripts/test.sh does, so that code clang rejects or a corpus input that crashes fails there).
set -euo pipefail
cd "$(dirname "$0")/.."

cpu_limit=0
replay=0
case "${1:-}" in
  --cpu) cpu_limit=1 && shift ;;
  --replay) replay=1 && shift ;;
esac
seconds=60
if ((!replay)) && (($# > 0)); then
  seconds=$1
  shift
fi
targets=("$@")
if ((${#targets[@]} == 0)); then
  # Every target that fuzz/CMakeLists.txt lists.
  read -ra targets < <(sed -n 's/^set(KELO_FUZZ_TARGETS \(.*\))$/\1/p' fuzz/CMakeLists.txt)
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

if ((replay)); then
  mkdir -p "$build/logs"
  for t in "${targets[@]}"; do
    log=$build/logs/$t.replay.log
    inputs=("fuzz/corpus/$t"/*)
    if ! "$build/fuzz/${t}_fuzzer" "${inputs[@]}" >"$log" 2>&1; then
      tail -40 "$log"
      echo "fuzz replay of $t failed (log: $log)"
      exit 1
    fi
    echo "fuzz replay of $t: ${#inputs[@]} inputs"
  done
  exit 0
fi

ticks_per_second=$(getconf CLK_TCK)
# CPU time of a live process in clock ticks: utime + stime of /proc/<pid>/stat (fields 14 and 15,
# counted after the command name, which may hold blanks and ends at the last ")").
cpu_ticks() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  # shellcheck disable=SC2086
  set -- $stat
  echo $((${12} + ${13}))
}

failed=()
summary=$(printf '%-14s %8s %8s %12s %8s %6s %s\n' target cpu_s wall_s executions exec/cpu_s new \
  crashes)
for t in "${targets[@]}"; do
  found=$build/found/$t
  crashes=$build/crashes/$t
  log=$build/logs/$t.log
  mkdir -p "$found" "$crashes" "$(dirname "$log")"
  before=$(find "$crashes" -type f | wc -l)
  found_before=$(find "$found" -type f | wc -l)
  limit_flag=(-max_total_time="$seconds")
  if ((cpu_limit)); then limit_flag=(); fi
  echo "== $t: ${seconds}s $( ((cpu_limit)) && echo CPU || echo wall) (log: $log)"
  # The first corpus directory takes the new inputs; the checked-in one is only read.
  start=$SECONDS
  # shellcheck disable=SC2086
  "$build/fuzz/${t}_fuzzer" "${limit_flag[@]}" -print_final_stats=1 -timeout=10 \
    -rss_limit_mb=2048 -artifact_prefix="$crashes/" ${FUZZ_ARGS:-} "$found" "fuzz/corpus/$t" \
    >"$log" 2>&1 &
  pid=$!
  # Watches the fuzzer's CPU time; SIGINT makes libFuzzer print its final stats and exit 72.
  ticks=0
  interrupted=0
  while now=$(cpu_ticks "$pid"); do
    ticks=$now
    if ((cpu_limit && !interrupted && ticks >= seconds * ticks_per_second)); then
      kill -INT "$pid" 2>/dev/null || true
      interrupted=1
    fi
    sleep 0.5
  done
  set +e
  wait "$pid"
  rc=$?
  set -e
  if ((interrupted && rc == 72)); then rc=0; fi
  wall=$((SECONDS - start))
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cpu=$((ticks / ticks_per_second))
  rate=$(((${execs:-0}) / (cpu > 0 ? cpu : 1)))
  new=$(($(find "$crashes" -type f | wc -l) - before))
  summary+=$(printf '\n%-14s %8s %8s %12s %8s %6s %s' "$t" "$cpu" "$wall" "${execs:-?}" \
    "$rate" "$(($(find "$found" -type f | wc -l) - found_before))" "$new")
  if ((rc != 0 || new > 0)); then
    failed+=("$t")
    grep -m1 -A30 -E '^==[0-9]+==ERROR|check failed|runtime error|deadly signal' "$log" || tail -30 "$log"
    ls -t "$crashes" | head -n "$new" | sed "s|^|  crash input: $crashes/|"
  fi
done

echo
echo "$summary"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
if ((${#failed[@]})); then
  echo "crashes in: ${failed[*]} (inputs in $build/crashes/)"
  exit 1
fi
