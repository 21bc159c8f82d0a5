#!/usr/bin/env bash
# The agent's whole job on a fresh machine: installs what is missing, builds the release binary,
# starts the development gateway, runs the agent as a generic CI job in a copy of
# examples/demo-repo, and shows what the gateway received. Exits with the agent's exit code.
set -euo pipefail
cd "$(dirname "$0")/.."
repo_root=$(pwd)

scripts/install-deps.sh
echo "== building the release binary"
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)" --target kelo-ci-sbom >/dev/null

work=$(mktemp -d)
gateway_pid=
cleanup() {
  if [ -n "$gateway_pid" ]; then kill "$gateway_pid" 2>/dev/null || true; wait "$gateway_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "== starting the development gateway"
token=demo-token
# shellcheck source=scripts/dev-gateway.sh
. scripts/dev-gateway.sh
start_dev_gateway "$work" "$token"
echo "   listening on 127.0.0.1:$port"

cp -r examples/demo-repo "$work/repo"
echo "== running kelo-ci-sbom in a copy of examples/demo-repo (KELO_GRADLE_MODE=build: one Gradle run for the build)"
set +e
(cd "$work/repo" && env -i PATH="/usr/local/bin:/usr/bin:/bin" HOME="$work" \
  KELO_GENERIC_CI=1 \
  KELO_GIT_URL=https://git.example.com/shop/demo-shop.git \
  KELO_SOURCE_BRANCH=main \
  KELO_COMMIT_SHA=9fceb02d0ae598e95dc970b74767f19372d61af8 \
  KELO_API_KEY="$token" \
  KELO_HOST_URL="http://127.0.0.1:$port" \
  KELO_GRADLE_MODE=build \
  "$repo_root/build-release/kelo-ci-sbom" >"$work/agent.log" 2>&1)
status=$?
set -e
tail -n 12 "$work/agent.log" | sed 's/^/   | /'
echo "   (full output: $(wc -l <"$work/agent.log") lines)"

echo "== what the gateway received"
node tools/dev-gateway/summarize.js "$work/records"
left=$(cd "$work/repo" && find . \( -name 'kelo-ci-sbom.log' -o -name 'payload.tar.gz' -o \
  -name 'keloinit.gradle' -o -name '*kelo-dep-graph.json' -o -name 'kelo-gradle-build-*' \) -print)
echo "== files left in the repository by the run: ${left:-none}"
echo "== agent exit code: $status"
exit "$status"
