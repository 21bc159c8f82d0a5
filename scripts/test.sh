#!/usr/bin/env bash
# Installs what is missing, builds the dev preset (sanitizers, warnings as errors) and runs
# every test. With no arguments it also builds the static release binaries, for amd64 and arm64,
# and runs a whole successful run and the command-line checks against each (the arm64 one under
# qemu-user); builds the amd64 one a second time elsewhere and compares the two; packs the
# release into dist/ and checks it (checksums, the SBOM against the CycloneDX schema); and builds
# the fuzz targets with clang 16 and replays their corpora through the real libFuzzer binaries
# (the dev build's replay uses GCC, which accepts code clang rejects). Extra arguments go to
# ctest (for example: -L unit) and skip all of these, as KELO_SKIP_STATIC=1 and KELO_SKIP_FUZZ=1
# skip one each; KELO_SKIP_ARM64=1 skips only the arm64 binary.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev -j"$(nproc)"

if [ $# -eq 0 ] && [ "${KELO_SKIP_FUZZ:-0}" != 1 ]; then
  echo "== fuzz targets built with clang, replaying their corpora"
  bench/fuzz.sh --replay
fi

if [ $# -eq 0 ] && [ "${KELO_SKIP_STATIC:-0}" != 1 ]; then
  echo "== static release binary"
  scripts/build-static.sh
  scripts/check-static.sh
  echo "== reproducible: the amd64 binary built again from a copy at another path"
  scripts/check-reproducible.sh
  static_e2e='WholeRun.SuccessUploadsDocumentsThenTheLogAndLeavesNothing:TlsE2E.*:CommandLine.*'
  KELO_AGENT_BINARY="$PWD/build-static/kelo-ci-sbom" build-dev/kelo_e2e_tests \
    --gtest_brief=1 --gtest_filter="$static_e2e"

  if [ "${KELO_SKIP_ARM64:-0}" != 1 ]; then
    echo "== static release binary for arm64, run under qemu-user"
    scripts/build-static.sh --arch arm64
    scripts/check-static.sh --arch arm64
    # The tests start the agent binary itself; this one starts the arm64 binary under qemu
    # (the run's ./gradlew, a shell script, still runs natively).
    qemu_agent=$PWD/build-static-arm64/kelo-ci-sbom-under-qemu
    printf '#!/bin/bash\nexec %q %q "$@"\n' "$(command -v qemu-aarch64-static)" \
      "$PWD/build-static-arm64/kelo-ci-sbom" >"$qemu_agent"
    chmod +x "$qemu_agent"
    KELO_AGENT_BINARY=$qemu_agent build-dev/kelo_e2e_tests --gtest_brief=1 \
      --gtest_filter="$static_e2e"
  fi

  echo "== release archives, SHA256SUMS and SBOM"
  # The binaries are built already; release.sh only brings them up to date and packs them.
  release_arches=(--arch amd64)
  if [ "${KELO_SKIP_ARM64:-0}" != 1 ]; then release_arches+=(--arch arm64); fi
  scripts/release.sh "${release_arches[@]}"
  scripts/check-release.sh
fi

ctest --preset dev "$@"
