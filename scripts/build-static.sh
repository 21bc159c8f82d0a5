#!/usr/bin/env bash
# Builds one fully static, stripped Linux binary that runs on any CI image of its architecture
# (glibc or musl based) with no libraries installed:
#   --arch amd64 (the default on an x86-64 host)  -> build-static/kelo-ci-sbom
#   --arch arm64 (cross-compiled)                 -> build-static-arm64/kelo-ci-sbom
#
# libcurl (HTTP and HTTPS only) and libarchive (tar and gzip only) are built from Debian's
# source packages, so Debian's security patches are in; OpenSSL and zlib come from Debian's
# static archives (libssl-dev, zlib1g-dev; for arm64 those of the arm64 architecture, installed
# through multiarch, and Debian's cross compiler g++-aarch64-linux-gnu). The sources are fetched
# with a private apt configuration (deb-src entries derived from the system's own mirrors); the
# system's apt sources are never changed. The built libraries are cached outside the clone, in
#   ${KELO_STATIC_CACHE:-${XDG_CACHE_HOME:-~/.cache}/kelo-ci-sbom/static-deps}/<curl>_<libarchive>/
# for amd64 and in the directory of the same name with "-arm64" appended for arm64, and rebuilt
# only when a source package version or the recipe below changes.
#
# Usage: scripts/build-static.sh [--arch amd64|arm64]
# Environment: JOBS (parallel jobs, default: all cores), KELO_STATIC_CACHE (cache directory).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
jobs=${JOBS:-$(nproc)}

fail() {
  echo "build-static: $*" >&2
  exit 1
}

[ "$(uname -m)" = x86_64 ] || fail "only x86-64 is supported (this is $(uname -m))"
arch=amd64
while [ $# -gt 0 ]; do
  case $1 in
    --arch) [ $# -ge 2 ] || fail "--arch needs amd64 or arm64"; arch=$2; shift 2 ;;
    --arch=*) arch=${1#--arch=}; shift ;;
    *) fail "unknown argument: $1 (usage: $0 [--arch amd64|arm64])" ;;
  esac
done

cache_root=${KELO_STATIC_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kelo-ci-sbom/static-deps}
case $arch in
  amd64)
    out_dir=$repo/build-static
    cross=()
    toolchain=()
    ;;
  arm64)
    out_dir=$repo/build-static-arm64
    cache_root=${cache_root%/}-arm64
    triplet=aarch64-linux-gnu
    # Added to both configure commands; pkg-config then reads the arm64 .pc files only.
    cross=(--host="$triplet" PKG_CONFIG_LIBDIR="/usr/lib/$triplet/pkgconfig:/usr/share/pkgconfig")
    toolchain=(-DCMAKE_TOOLCHAIN_FILE="$repo/cmake/toolchain-$triplet.cmake")
    ;;
  *) fail "unknown architecture '$arch' (amd64 or arm64)" ;;
esac
apt_dir=$cache_root/apt
work_dir=$cache_root/work
log=$cache_root/last-build.log

# Runs a step with its output in the log; on failure shows the log's tail and stops.
quietly() {
  if ! "$@" >>"$log" 2>&1; then
    echo "build-static: failed: $*" >&2
    tail -n 40 "$log" >&2
    echo "build-static: full log: $log" >&2
    exit 1
  fi
}

# --- Build tools and static archives --------------------------------------------------------
packages=(
  g++ cmake make pkg-config file patch
  dpkg-dev autoconf automake libtool
  libssl-dev zlib1g-dev nlohmann-json3-dev
)
if [ "$arch" != amd64 ]; then
  # The cross compiler brings libstdc++; glibc, OpenSSL and zlib come as arm64 packages beside
  # the host's (multiarch; see the toolchain file). nlohmann/json is headers only.
  packages+=("g++-$triplet" "libc6-dev:$arch" "libssl-dev:$arch" "zlib1g-dev:$arch")
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    echo "Adding the $arch architecture to dpkg (for its static glibc, OpenSSL and zlib)"
    as_root=()
    if [ "$(id -u)" != 0 ]; then as_root=(sudo); fi
    "${as_root[@]}" dpkg --add-architecture "$arch"
  fi
fi
# shellcheck source=scripts/apt-install.sh
. scripts/apt-install.sh
apt_install_missing "${packages[@]}"

mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" \
  "$work_dir"
# One build at a time per cache (another clone may be building into it).
exec 9>"$cache_root/.lock"
flock 9
: >"$log"

# --- Private deb-src list from the system's mirrors -----------------------------------------
# One-line entries ("deb [options] uri suite components") and deb822 stanzas of type deb
# become deb-src entries for the same mirrors, suites, components and keys.
derive_deb_src() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -n -E 's/^[[:space:]]*deb(-src)?[[:space:]]+/deb-src /p' "$f"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # Paragraph mode: one stanza per record. Stanzas without "deb" in Types, or disabled
    # ones, are skipped; field continuation lines (an inline Signed-By key) are kept.
    awk 'BEGIN { RS = ""; FS = "\n" }
      {
        types = ""; enabled = 1
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^Types:/) types = " " substr($i, 7) " "
          if (tolower($i) ~ /^enabled:[[:space:]]*no/) enabled = 0
        }
        if (!enabled || types !~ /[[:space:]]deb(-src)?[[:space:]]/) next
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^#/) continue
          print ($i ~ /^Types:/ ? "Types: deb-src" : $i)
        }
        print ""
      }' "$f"
  done
}
deb_src_list=$apt_dir/sources.list.d/deb-src.sources
{
  # deb822 keeps one format for both kinds of input.
  derive_deb_src | awk '
    /^deb-src / {
      # deb-src [opt=val ...] uri suite [components...]
      line = $0; sub(/^deb-src[[:space:]]+/, "", line)
      opts = ""
      if (line ~ /^\[/) { opts = substr(line, 2, index(line, "]") - 2); line = substr(line, index(line, "]") + 1) }
      n = split(line, w, /[[:space:]]+/); k = 0
      for (j = 1; j <= n; j++) if (w[j] != "") v[++k] = w[j]
      print "Types: deb-src"; print "URIs: " v[1]; print "Suites: " v[2]
      comps = ""; for (j = 3; j <= k; j++) comps = comps (j > 3 ? " " : "") v[j]
      if (comps != "") print "Components: " comps
      m = split(opts, o, /[[:space:]]+/)
      for (j = 1; j <= m; j++) if (o[j] ~ /^signed-by=/) print "Signed-By: " substr(o[j], 11)
      print ""; delete v; next
    }
    { print }'
} >"$deb_src_list.new"
grep -q '^URIs:' "$deb_src_list.new" || fail "no deb entries found in /etc/apt/sources.list(.d)"
mv "$deb_src_list.new" "$deb_src_list"

apt_opts=(
  -o "Dir::Etc::SourceList=/dev/null"
  -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o "APT::Sandbox::User=root"
)
if ! apt-get "${apt_opts[@]}" update -qq >>"$log" 2>&1; then
  # Offline: go on with the source indexes of an earlier run, if there are any.
  ls "$apt_dir"/lists/*Sources* >/dev/null 2>&1 || {
    tail -n 20 "$log" >&2
    fail "apt-get update of the deb-src list failed"
  }
  echo "build-static: warning: could not refresh the source package lists; using earlier ones" >&2
fi

# The version apt-get source would fetch, read from the .dsc it would download.
source_version() {
  local dsc
  dsc=$(apt-get "${apt_opts[@]}" source --print-uris -qq "$1" 2>>"$log" |
    awk -v p="$1" '$2 ~ "^" p "_.*\\.dsc$" { print $2; exit }')
  [ -n "$dsc" ] || fail "no source package '$1' in the deb-src list (see $log)"
  dsc=${dsc#"$1"_}
  echo "${dsc%.dsc}"
}
curl_version=$(source_version curl)
archive_version=$(source_version libarchive)

# --- The recipe -----------------------------------------------------------------------------
# Changing anything here rebuilds the libraries (its hash is part of the stamp).
# The source trees' paths are mapped away so that a build in another cache directory gives the
# same objects.
cflags="-O2 -fstack-protector-strong -D_FORTIFY_SOURCE=2 -ffunction-sections -fdata-sections"
cflags+=" -ffile-prefix-map=$work_dir=/usr/src"
curl_configure=(
  --disable-shared --enable-static --disable-dependency-tracking --disable-silent-rules
  --with-openssl --with-zlib --enable-http --enable-proxy --enable-ipv6
  --enable-threaded-resolver --disable-ares
  --disable-ftp --disable-file --disable-ldap --disable-ldaps --disable-rtsp --disable-dict
  --disable-telnet --disable-tftp --disable-pop3 --disable-imap --disable-smb --disable-smtp
  --disable-gopher --disable-mqtt --disable-websockets --disable-doh --disable-unix-sockets
  --disable-cookies --disable-netrc --disable-alt-svc --disable-hsts --disable-tls-srp
  --disable-ntlm-wb --disable-manual --disable-libcurl-option --disable-progress-meter
  --disable-versioned-symbols --disable-openssl-auto-load-config
  --without-ca-bundle --without-ca-path --without-ca-fallback
  --without-nghttp2 --without-ngtcp2 --without-nghttp3 --without-quiche --without-msh3
  --without-hyper --without-libidn2 --without-winidn --without-libpsl --without-libgsasl
  --without-libssh2 --without-libssh --without-wolfssh --without-librtmp --without-gssapi
  --without-brotli --without-zstd --without-zsh-functions-dir --without-fish-functions-dir
)
archive_configure=(
  --disable-shared --enable-static --disable-dependency-tracking --disable-silent-rules
  --disable-bsdtar --disable-bsdcat --disable-bsdcpio --disable-posix-regex-lib
  --disable-xattr --disable-acl --disable-rpath
  --with-zlib --without-bz2lib --without-libb2 --without-iconv --without-lz4 --without-zstd
  --without-lzma --without-lzo2 --without-cng --without-mbedtls --without-nettle
  --without-openssl --without-xml2 --without-expat
)
recipe_hash=$(printf '%s\n' "$cflags" "${curl_configure[@]}" "${archive_configure[@]}" \
  "unpatch: 99_nss.patch 90_gnutls.patch" "licences: share/licenses" "${cross[@]}" | sha256sum | cut -c1-16)

prefix=$cache_root/${curl_version}_${archive_version}
stamp=$prefix/.complete

# Copies a source tree's licence texts (upstream and Debian's copyright file) to
# <prefix>/share/licenses/<name>/, for the release archives.
keep_licences() {
  local src=$1 dest=$2/share/licenses/$3 f
  mkdir -p "$dest"
  cp "$src/debian/copyright" "$dest/copyright"
  for f in COPYING LICENSE; do
    if [ -f "$src/$f" ]; then cp "$src/$f" "$dest/$f"; fi
  done
}

# Unpacks a source package into $work_dir/<name> and echoes that directory.
fetch_source() {
  local name=$1 version=$2 dir
  rm -rf "${work_dir:?}/$name" && mkdir -p "$work_dir/$name"
  (cd "$work_dir/$name" && quietly apt-get "${apt_opts[@]}" source -qq "$name=$version")
  dir=$(find "$work_dir/$name" -mindepth 1 -maxdepth 1 -type d -name "$name-*" | head -n 1)
  [ -n "$dir" ] || fail "apt-get source $name=$version left no source tree"
  echo "$dir"
}

build_curl() {
  local src p
  src=$(fetch_source curl "$curl_version")
  # Debian applies these last to make its GnuTLS and NSS flavours (libcurl-gnutls, ...);
  # its OpenSSL flavour is built without them, and so is ours.
  for p in 99_nss.patch 90_gnutls.patch; do
    if grep -qx "$p" "$src/debian/patches/series"; then
      quietly patch -d "$src" -R -p1 -s -i "debian/patches/$p"
    fi
  done
  (
    cd "$src"
    quietly autoreconf -fi
    quietly ./configure --prefix="$1" CFLAGS="$cflags" "${curl_configure[@]}" "${cross[@]}"
    quietly make -j"$2" -C lib
    quietly make -C lib install
    quietly make -C include install
  )
  keep_licences "$src" "$1" curl
}

build_libarchive() {
  local src
  src=$(fetch_source libarchive "$archive_version")
  (
    cd "$src"
    quietly autoreconf -fi
    quietly ./configure --prefix="$1" CFLAGS="$cflags" "${archive_configure[@]}" "${cross[@]}"
    quietly make -j"$2" libarchive.la
    quietly make install-libLTLIBRARIES install-includeHEADERS
  )
  keep_licences "$src" "$1" libarchive
}

if [ "$(cat "$stamp" 2>/dev/null)" != "$recipe_hash" ]; then
  echo "Building static libcurl $curl_version and libarchive $archive_version" \
    "(logs: $cache_root/build-*.log)"
  started=$SECONDS
  partial=$prefix.partial
  rm -rf "$partial" "$prefix"
  # Side by side: most of the time goes into the configure scripts, which run on one core.
  # Each library has its own log; the jobs are shared between them.
  (log=$cache_root/build-curl.log && : >"$log" && build_curl "$partial" $((jobs - jobs / 2))) &
  curl_pid=$!
  (log=$cache_root/build-libarchive.log && : >"$log" &&
    build_libarchive "$partial" $((jobs / 2 > 0 ? jobs / 2 : 1))) &
  archive_pid=$!
  built=0
  wait "$curl_pid" || built=1
  wait "$archive_pid" || built=1
  [ "$built" = 0 ] || fail "building the libraries failed"
  for lib in libcurl.a libarchive.a; do
    [ -f "$partial/lib/$lib" ] || fail "$lib was not built (see $cache_root/build-*.log)"
  done
  echo "$recipe_hash" >"$partial/.complete"
  mv "$partial" "$prefix"
  rm -rf "${work_dir:?}"/*
  # Libraries of older source versions are of no further use.
  find "$cache_root" -mindepth 1 -maxdepth 1 -type d -name '*_*' ! -path "$prefix" \
    -exec rm -rf {} +
  echo "Built the libraries in $((SECONDS - started)) s"
fi

# --- The agent ------------------------------------------------------------------------------
# linked-components.tsv records what the static link took in; it is embedded into the binary
# (--version prints it), so the agent is linked once more whenever the record changes.
manifest=$out_dir/linked-components.tsv
mkdir -p "$out_dir"
[ -f "$manifest" ] || : >"$manifest"
quietly cmake -S "$repo" -B "$out_dir" -DCMAKE_BUILD_TYPE=Release \
  -DKELO_STATIC=ON -DKELO_STATIC_PREFIX="$prefix" -DKELO_BUILD_TESTS=OFF \
  -DKELO_BUILD_BENCH=OFF -DCMAKE_EXE_LINKER_FLAGS="-s" -DKELO_LINKED_MANIFEST="$manifest" \
  "${toolchain[@]}"
build_agent() {
  quietly cmake --build "$out_dir" --target kelo-ci-sbom kelo_static_probe -j"$jobs"
}
build_agent

# --- The record of the link -----------------------------------------------------------------
# The Debian package that owns a file, as package:architecture.
owner_of() {
  local owner
  owner=$(dpkg -S "$1" 2>/dev/null | grep -v '^diversion' | head -n 1 || true)
  [ -n "$owner" ] || fail "$1, linked into the agent, belongs to no installed Debian package"
  dpkg-query -W -f='${Package}:${Architecture}' "${owner%%: *}"
}

# The files the link took anything from: archives a member was taken from, and object files.
# Paths are relative to the build directory, where the link runs.
linked_files() {
  awk '/^Archive member included/ { members = 1; next }
    /^(Discarded input sections|Allocating common symbols|Memory Configuration)/ { members = 0 }
    members && /^[^ \t]/ { p = $1; sub(/\(.*/, "", p); print p }
    /^LOAD / && $2 !~ /\.a$/ { print $2 }' "$out_dir/kelo-ci-sbom.map" | sort -u |
    (cd "$out_dir" && while read -r f; do if [ -e "$f" ]; then realpath "$f"; fi; done) | sort -u
}

# "<sha256>\t<url>" of the source package's .dsc as the Debian archive lists it, or "-\t-" when
# the deb-src list does not have that version. The URL names deb.debian.org, whatever mirror
# this machine uses, so that the record is the same everywhere.
dsc_info() {
  local uri= hash= path
  read -r uri _ _ hash < <(apt-get "${apt_opts[@]}" source --print-uris -qq "$1=$2" 2>/dev/null |
    awk -v p="$1" '$2 ~ "^" p "_.*\\.dsc$"') || true
  if [[ $hash != SHA256:* || $uri != *"/pool/"* ]]; then
    printf -- '-\t-'
    return
  fi
  uri=${uri//\'/}
  path=/pool/${uri#*/pool/}
  case $path in
    /pool/updates/*) printf '%s\t%s' "${hash#SHA256:}" "https://deb.debian.org/debian-security$path" ;;
    *) printf '%s\t%s' "${hash#SHA256:}" "https://deb.debian.org/debian$path" ;;
  esac
}

# One line per component: role, package, version, source package, source version, .dsc SHA-256
# and URL. Roles: built (from source here), linked (a static archive or object file of a Debian
# package), headers (header-only, compiled in), compiler.
write_manifest() {
  local f files pkg rows=() cache=$out_dir/CMakeCache.txt
  [ -s "$out_dir/kelo-ci-sbom.map" ] || fail "the link wrote no map: $out_dir/kelo-ci-sbom.map"
  files=$(linked_files)
  for f in $files; do
    case $f in
      "$out_dir"/*) ;;
      "$prefix"/lib/libcurl.a) rows+=("built	curl	$curl_version") ;;
      "$prefix"/lib/libarchive.a) rows+=("built	libarchive	$archive_version") ;;
      "$prefix"/*) fail "unexpected library from the cache linked in: $f" ;;
      *) pkg=$(owner_of "$f") || exit 1; rows+=("linked	$pkg") ;;
    esac
  done
  f=$(sed -n 's/^nlohmann_json_DIR:PATH=//p' "$cache")/nlohmann_jsonConfig.cmake
  pkg=$(owner_of "$f") || exit 1
  rows+=("headers	$pkg")
  # The compiler CMake found (with a toolchain file it is not in the cache).
  f=$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$out_dir"/CMakeFiles/*/CMakeCXXCompiler.cmake)
  [ -n "$f" ] || fail "no C++ compiler named in $out_dir/CMakeFiles/*/CMakeCXXCompiler.cmake"
  pkg=$(owner_of "$(realpath "$f")") || exit 1
  rows+=("compiler	$pkg")
  echo "# role	package	version	source	source version	.dsc SHA-256	.dsc URL"
  printf '%s\n' "${rows[@]}" | LC_ALL=C sort -u | while IFS=$'\t' read -r role pkg version; do
    if [ -z "${version:-}" ]; then
      # A Debian package: its version and source from dpkg's database.
      IFS=$'\t' read -r version src src_version < <(dpkg-query -W \
        -f='${Version}\t${source:Package}\t${source:Version}\n' "$pkg")
    else
      src=$pkg src_version=$version
    fi
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$role" "$pkg" "$version" "$src" "$src_version" \
      "$(dsc_info "$src" "$src_version")"
  done
}

for pass in 1 2; do
  write_manifest >"$manifest.new"
  if cmp -s "$manifest.new" "$manifest"; then break; fi
  [ "$pass" = 1 ] || fail "the record of the link changed when it was embedded: $manifest.new"
  mv "$manifest.new" "$manifest"
  build_agent
done
rm -f "$manifest.new"

# The licence texts of everything compiled or linked in, one folder per source package:
# upstream's and Debian's for the libraries built here, Debian's copyright file for the rest.
rm -rf "$out_dir/licenses"
while IFS=$'\t' read -r role pkg _ src _; do
  mkdir -p "$out_dir/licenses/$src"
  case $role in
    built) cp "$prefix/share/licenses/$pkg"/* "$out_dir/licenses/$src/" ;;
    linked | headers) cp "/usr/share/doc/${pkg%%:*}/copyright" "$out_dir/licenses/$src/copyright" ;;
    compiler) rmdir "$out_dir/licenses/$src" 2>/dev/null || true ;;
  esac
done < <(grep -v '^#' "$manifest")

binary=$out_dir/kelo-ci-sbom
echo "$binary"
echo "size: $(stat -c %s "$binary") bytes"
file -b "$binary"
