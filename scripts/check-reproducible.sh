#!/usr/bin/env bash
# Checks that the static amd64 binary is reproducible: builds it a second time from a copy of
# the sources at another path and compares it, its record of the link and its licence texts
# byte for byte with build-static/ of this checkout; neither path may appear in the binary.
# Both builds use the same library cache (KELO_STATIC_CACHE or its default, both taken from this
# environment), so only the agent is compiled again.
#
# The copy holds the working tree as it is (tracked and untracked files, minus what git
# ignores), not a clone of HEAD: build-static/ is built from the working tree, and with
# uncommitted changes a build of HEAD would differ for that reason alone.
# Usage: scripts/check-reproducible.sh
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
cache=${KELO_STATIC_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kelo-ci-sbom/static-deps}

tmp=$(mktemp -d /tmp/kelo-reproduce.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
# Another length and depth than the checkout's path, so offsets would move too.
copy=$tmp/another/place/kelo-ci-sbom
mkdir -p "$copy"
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do if [ -e "$f" ]; then printf '%s\0' "$f"; fi; done |
  tar --null --files-from=- --create --file=- | tar --extract --file=- --directory="$copy"

# The first build is brought up to date (nothing to do right after scripts/build-static.sh).
scripts/build-static.sh >/dev/null
echo "Building the agent again in $copy"
"$copy/scripts/build-static.sh" >/dev/null

failures=0
fail() {
  echo "check-reproducible: FAIL: $*" >&2
  failures=$((failures + 1))
}
a=build-static b=$copy/build-static
if ! cmp -s "$a/kelo-ci-sbom" "$b/kelo-ci-sbom"; then
  fail "the binaries differ: $(sha256sum "$a/kelo-ci-sbom" "$b/kelo-ci-sbom" | tr '\n' ' ')"
  diff <(strings -a "$a/kelo-ci-sbom") <(strings -a "$b/kelo-ci-sbom") | head -n 20 >&2 || true
fi
cmp -s "$a/linked-components.tsv" "$b/linked-components.tsv" ||
  fail "the records of the link differ: $(diff "$a/linked-components.tsv" "$b/linked-components.tsv")"
diff -r "$a/licenses" "$b/licenses" >/dev/null || fail "the licence texts differ"

# Debug information and __FILE__ texts would show up here; the cache holds the libraries' sources.
for bin in "$a/kelo-ci-sbom" "$b/kelo-ci-sbom"; do
  for path in "$repo" "$copy" "$cache"; do
    leaks=$(strings -a "$bin" | grep -F -- "$path" | head -n 3 || true)
    [ -z "$leaks" ] || fail "$bin holds the path $path: $leaks"
  done
done

if ((failures)); then exit 1; fi
echo "check-reproducible: the binary built at $copy is identical:" \
  "$(sha256sum "$a/kelo-ci-sbom" | cut -d' ' -f1)"
