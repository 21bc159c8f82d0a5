#!/usr/bin/env bash
# Installs what is missing, builds the dev preset (sanitizers, warnings as errors) and runs
# every test. With no arguments it also builds the static release binary and runs a whole
# successful run and the command-line checks against it. Extra arguments go to ctest (for
# example: -L unit) and skip the static binary, as does KELO_SKIP_STATIC=1.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev -j"$(nproc)"

if [ $# -eq 0 ] && [ "${KELO_SKIP_STATIC:-0}" != 1 ]; then
  echo "== static release binary"
  scripts/build-static.sh
  scripts/check-static.sh
  KELO_AGENT_BINARY="$PWD/build-static/kelo-ci-sbom" build-dev/kelo_e2e_tests \
    --gtest_brief=1 \
    --gtest_filter='WholeRun.SuccessUploadsDocumentsThenTheLogAndLeavesNothing:TlsE2E.*:CommandLine.*'
fi

ctest --preset dev "$@"
