#!/usr/bin/env bash
# Builds the release: both static binaries (scripts/build-static.sh) and, in dist/,
#   kelo-ci-sbom-<version>-linux-<arch>.tar.gz  the binary, the licence texts of everything
#                                               compiled or linked into it, and a README;
#   kelo-ci-sbom-<version>.cdx.json             CycloneDX 1.5 SBOM, from the records of the links;
#   SHA256SUMS                                  of the archives and the SBOM.
# The same commit gives the same bytes wherever and whenever it is built with the same Debian
# packages: times are the commit's (SOURCE_DATE_EPOCH), owners, modes and order in the archives
# are fixed, and the binaries hold no build path. docs/ci.md says how to check a download.
#
# Usage: scripts/release.sh [--arch amd64|arm64]...   (default: both)
# Environment: JOBS, KELO_STATIC_CACHE (see scripts/build-static.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
  echo "release: $*" >&2
  exit 1
}

arches=()
while [ $# -gt 0 ]; do
  case $1 in
    --arch) [ $# -ge 2 ] || fail "--arch needs amd64 or arm64"; arches+=("$2"); shift 2 ;;
    *) fail "unknown argument: $1 (usage: $0 [--arch amd64|arm64]...)" ;;
  esac
done
((${#arches[@]})) || arches=(amd64 arm64)
mapfile -t arches < <(printf '%s\n' "${arches[@]}" | sort -u)

version=$(sed -n -E 's/^project\(kelo-ci-sbom VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "no project version in CMakeLists.txt"
git rev-parse --git-dir >/dev/null 2>&1 || fail "not a git checkout: the release is built from a commit"
commit=$(git rev-parse HEAD)
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH
if [ -n "$(git status --porcelain --untracked-files=normal)" ]; then
  # The commit and time recorded would not describe what was built.
  echo "release: warning: the working tree differs from $commit; the SBOM says so" >&2
  commit=$commit-modified
fi

for arch in "${arches[@]}"; do
  case $arch in amd64 | arm64) ;; *) fail "unknown architecture '$arch' (amd64 or arm64)" ;; esac
done
# arm64 first: installing libssl-dev:arm64 or zlib1g-dev:arm64 upgrades the amd64 package to the
# same version (multiarch), which must happen before the amd64 binary links it.
for arch in arm64 amd64; do
  if [[ " ${arches[*]} " == *" $arch "* ]]; then scripts/build-static.sh --arch "$arch"; fi
done

# The SBOM tools, exactly as locked.
if [ ! -d tools/release/node_modules ] ||
   [ tools/release/package-lock.json -nt tools/release/node_modules ]; then
  (cd tools/release && npm ci --no-audit --no-fund --loglevel=error)
  touch tools/release/node_modules
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
rm -rf dist
mkdir -p "$tmp/dist"

sbom_args=()
for arch in "${arches[@]}"; do
  build=build-static
  [ "$arch" = amd64 ] || build=build-static-$arch
  name=kelo-ci-sbom-$version-linux-$arch
  stage=$tmp/$name
  mkdir -p "$stage"
  cp "$build/kelo-ci-sbom" "$stage/"
  cp -r "$build/licenses" "$stage/licenses"
  cat >"$stage/README" <<TEXT
kelo-ci-sbom $version for Linux $arch (commit $commit)

kelo-ci-sbom is one fully static executable: it needs no library on the machine it runs on,
glibc or musl based. Run it as a step of a CI/CD job in the checked-out repository;
"./kelo-ci-sbom --help" lists its settings and "./kelo-ci-sbom --version" the components
built into it. kelo-ci-sbom-$version.cdx.json, published beside this archive, is its
CycloneDX SBOM; licenses/ holds the licence texts of those components, one folder per
Debian source package.
TEXT
  # Modes from the build's umask would differ between machines.
  find "$stage" -type d -exec chmod 755 {} +
  find "$stage" -type f -exec chmod 644 {} +
  chmod 755 "$stage/kelo-ci-sbom"
  LC_ALL=C tar --create --format=gnu --sort=name --owner=0 --group=0 --numeric-owner \
    --mtime="@$SOURCE_DATE_EPOCH" --directory="$tmp" "$name" |
    gzip -9 -n >"$tmp/dist/$name.tar.gz"
  sbom_args+=(--binary "$arch=$build/kelo-ci-sbom" --record "$arch=$build/linked-components.tsv")
done

sbom=kelo-ci-sbom-$version.cdx.json
node tools/release/sbom.js --version "$version" --commit "$commit" --epoch "$SOURCE_DATE_EPOCH" \
  "${sbom_args[@]}" >"$tmp/dist/$sbom"
node tools/release/validate.js "$tmp/dist/$sbom"
(cd "$tmp/dist" && export LC_ALL=C && sha256sum -- *.tar.gz "$sbom" >SHA256SUMS)
mv "$tmp/dist" dist
echo "dist/:"
(cd dist && cat SHA256SUMS)
