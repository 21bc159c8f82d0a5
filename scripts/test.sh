#!/usr/bin/env bash
# Installs what is missing, builds the dev preset (sanitizers, warnings as errors) and runs
# every test. Extra arguments go to ctest (for example: -L unit).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev -j"$(nproc)"
ctest --preset dev "$@"
