#!/usr/bin/env bash
# Checks dist/ as scripts/release.sh wrote it:
#  - SHA256SUMS matches the files (as `sha256sum -c` does for a download);
#  - the SBOM is valid CycloneDX 1.5 (strict schema), and the validator rejects broken copies;
#  - the SBOM names every component of each build's record of its link with its version, the
#    binary's SHA-256, the commit and the commit's time;
#  - each archive holds the binary, a README and the licence texts, all owned by 0:0, with the
#    commit's time and fixed modes.
# Usage: scripts/check-release.sh   (after scripts/release.sh, with the builds it made)
set -euo pipefail
cd "$(dirname "$0")/.."
version=$(sed -n -E 's/^project\(kelo-ci-sbom VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
epoch=$(git log -1 --format=%ct)
sbom=dist/kelo-ci-sbom-$version.cdx.json

failures=0
fail() {
  echo "check-release: FAIL: $*" >&2
  failures=$((failures + 1))
}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

[ -f dist/SHA256SUMS ] || { echo "check-release: no dist/SHA256SUMS; run scripts/release.sh" >&2; exit 1; }
(cd dist && sha256sum --check --quiet --strict SHA256SUMS) || fail "sha256sum -c SHA256SUMS"
[ "$(wc -l <dist/SHA256SUMS)" = "$(find dist -type f ! -name SHA256SUMS | wc -l)" ] ||
  fail "SHA256SUMS does not list every file of dist/"

node tools/release/validate.js "$sbom" || fail "$sbom is not valid CycloneDX 1.5"
# Broken on purpose: a member the schema does not know, a component without a name, a bad hash.
for breakage in 'd.metadata.extra = 1' 'delete d.components[0].name' \
  'd.metadata.component.components[0].hashes[0].content = "xyz"'; do
  node -e "const fs = require('fs'); const d = JSON.parse(fs.readFileSync('$sbom'));
    $breakage; fs.writeFileSync('$tmp/broken.json', JSON.stringify(d))"
  if node tools/release/validate.js "$tmp/broken.json" 2>/dev/null; then
    fail "the validator accepted an SBOM with: $breakage"
  fi
done

archs=()
for archive in dist/kelo-ci-sbom-"$version"-linux-*.tar.gz; do
  name=$(basename "$archive" .tar.gz)
  arch=${name##*-linux-}
  archs+=("$arch")
  build=build-static
  [ "$arch" = amd64 ] || build=build-static-$arch
  listing=$(TZ=UTC tar --list --verbose --numeric-owner --full-time --file="$archive")
  bad=$(echo "$listing" | awk -v t="$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S')" \
    '$2 != "0/0" || $4 " " $5 != t' || true)
  if [ -n "$bad" ]; then fail "$archive: owner or time not fixed: $(echo "$bad" | head -n 3)"; fi
  for entry in "-rwxr-xr-x $name/kelo-ci-sbom" "-rw-r--r-- $name/README" \
    "drwxr-xr-x $name/licenses/"; do
    echo "$listing" | awk '{ print $1, $6 }' | grep -qxF -- "$entry" || fail "$archive: no $entry"
  done
  mkdir -p "$tmp/$arch"
  tar --extract --file="$archive" --directory="$tmp/$arch"
  cmp -s "$tmp/$arch/$name/kelo-ci-sbom" "$build/kelo-ci-sbom" ||
    fail "$archive: the binary is not the one in $build/"
  # Every source package compiled or linked in has its licence text.
  while IFS=$'\t' read -r role _ _ src _; do
    [ "$role" = compiler ] || [ -s "$tmp/$arch/$name/licenses/$src/copyright" ] ||
      fail "$archive: no licences/$src/copyright"
  done < <(grep -v '^#' "$build/linked-components.tsv")
  echo "$tmp/$arch/$name/kelo-ci-sbom $build/linked-components.tsv" >>"$tmp/builds"
done

# The SBOM against the records and binaries it was made of.
node - "$sbom" "$version" "$(git rev-parse HEAD)" "$epoch" "$tmp/builds" <<'JS' || fail "$sbom"
const fs = require('fs')
const crypto = require('crypto')
const [file, version, commit, epoch, builds] = process.argv.slice(2)
const bom = JSON.parse(fs.readFileSync(file))
const problems = []
const expect = (ok, what) => { if (!ok) problems.push(what) }
const main = bom.metadata.component
expect(main.name === 'kelo-ci-sbom' && main.version === version, `main component ${main.name} ${main.version}`)
const recorded = main.properties.find((p) => p.name === 'kelo:git:commit')?.value
expect(recorded === commit || recorded === `${commit}-modified`, `commit ${recorded}`)
expect(Date.parse(bom.metadata.timestamp) === Number(epoch) * 1000, `timestamp ${bom.metadata.timestamp}`)
const byPurl = new Map(bom.components.map((c) => [c.purl, c]))
for (const line of fs.readFileSync(builds, 'utf8').trim().split('\n')) {
  const [binary, record] = line.split(' ')
  const digest = crypto.createHash('sha256').update(fs.readFileSync(binary)).digest('hex')
  const shipped = main.components.find((c) => c.hashes[0].content === digest)
  expect(shipped, `no component with the SHA-256 of ${binary}`)
  const deps = new Set(bom.dependencies.find((d) => d.ref === shipped?.['bom-ref'])?.dependsOn)
  for (const row of fs.readFileSync(record, 'utf8').split('\n')) {
    if (row === '' || row.startsWith('#')) continue
    const [role, pkg, , src, srcVersion, dscSha256] = row.split('\t')
    const c = bom.components.find((c) => c.name === src && c.version === srcVersion)
    if (!c) { problems.push(`no component ${src} ${srcVersion} (${role} ${pkg})`); continue }
    expect(deps.has(c['bom-ref']), `${binary} does not depend on ${c.purl}`)
    expect(c.purl.startsWith(`pkg:deb/debian/${src}@`), `purl ${c.purl}`)
    expect(c.licenses?.[0]?.expression, `${src}: no licence`)
    expect(c.properties.some((p) => p.value.startsWith(`${pkg} `)), `${src}: ${pkg} not named`)
    if (dscSha256 !== '-') {
      expect(c.externalReferences?.[0]?.hashes?.[0]?.content === dscSha256, `${src}: .dsc SHA-256`)
    }
  }
}
expect(byPurl.size === bom.components.length, 'two components with one purl')
for (const lib of ['curl', 'libarchive', 'openssl', 'zlib', 'glibc', 'nlohmann-json3']) {
  expect(bom.components.some((c) => c.name === lib), `no component ${lib}`)
}
if (problems.length) {
  console.error(problems.join('\n'))
  process.exit(1)
}
JS

if ((failures)); then
  echo "check-release: $failures check(s) failed" >&2
  exit 1
fi
echo "check-release: dist/ is complete for ${archs[*]}; SHA256SUMS and the SBOM check out"
