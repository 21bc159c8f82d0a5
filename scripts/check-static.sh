#!/usr/bin/env bash
# Checks the static binary from scripts/build-static.sh:
#  - `file` and `ldd` show no dynamic dependencies and the architecture asked for, and it is
#    stripped;
#  - `--version` prints the project's version and the components of the link;
#  - from an empty environment (env -i) it stops at its configuration error with exit code 2,
#    leaving no file behind;
#  - in a root that holds nothing but the binaries and /etc/hosts, /etc/passwd, /etc/group (made
#    when running as root or with unprivileged user namespaces): the same, plus libcurl reaching
#    a local listener by 127.0.0.1, localhost and an /etc/hosts name, and owner-name lookups
#    (tests/static/static_probe.cc);
#  - as a uid missing from /etc/passwd on this host (root or passwordless sudo), where glibc
#    would otherwise load the host's NSS modules (for example "passwd: files systemd").
# The arm64 binary runs under qemu-user on an x86-64 host (qemu-aarch64-static, installed when
# missing), also inside the empty root; `readelf` then stands in for `ldd`.
# Usage: scripts/check-static.sh [--arch amd64|arm64] [build-dir]
#        (default: amd64 in build-static; arm64 in build-static-arm64)
set -euo pipefail
cd "$(dirname "$0")/.."
arch=amd64
if [ "${1:-}" = --arch ]; then
  arch=${2:-}
  shift 2 || true
fi

# The architecture the binaries were built for, as `file` names it; the runner to start them.
emulator=()
case $arch in
  arm64)
    dir=${1:-build-static-arm64}
    build_cmd="scripts/build-static.sh --arch arm64"
    file_arch="ARM aarch64"
    if [ "$(uname -m)" != aarch64 ]; then
      # shellcheck source=scripts/apt-install.sh
      . scripts/apt-install.sh
      apt_install_missing qemu-user-static
      emulator=("$(command -v qemu-aarch64-static)")
    fi
    ;;
  amd64)
    dir=${1:-build-static}
    build_cmd=scripts/build-static.sh
    file_arch="x86-64"
    ;;
  *)
    echo "check-static: unknown architecture '$arch' (amd64 or arm64)" >&2
    exit 1
    ;;
esac

version=$(sed -n -E 's/^project\(kelo-ci-sbom VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
config_error="Error retrieving KELO Gateway info: missing KELO_API_KEY environment variable"

for bin in kelo-ci-sbom kelo_static_probe; do
  if [ ! -x "$dir/$bin" ]; then
    echo "check-static: $dir/$bin not found; run $build_cmd" >&2
    exit 1
  fi
done
agent=$(realpath "$dir/kelo-ci-sbom")
probe=$(realpath "$dir/kelo_static_probe")

failures=0
fail() {
  echo "check-static: FAIL: $*" >&2
  failures=$((failures + 1))
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# --- Linkage ----------------------------------------------------------------------------------
for bin in "$agent" "$probe"; do
  info=$(file -b "$bin")
  [[ $info == *"statically linked"* && $info == *", $file_arch,"* ]] || fail "file $bin: $info"
  if ((${#emulator[@]})); then
    # This host's ldd cannot read another architecture's binary.
    deps=$(readelf -lW "$bin" | grep -E 'INTERP|DYNAMIC' || true)
    [ -z "$deps" ] || fail "readelf -l $bin: $deps"
  else
    deps=$(ldd "$bin" 2>&1 || true)
    [[ $deps == *"not a dynamic executable"* ]] || fail "ldd $bin: $deps"
  fi
done
info=$(file -b "$agent")
[[ $info == *", stripped"* ]] || fail "not stripped: $info"

# --- Runs in an empty environment -------------------------------------------------------------
# Runs "$@" with its output in $tmp/out and $tmp/err; sets rc.
run() {
  rc=0
  "$@" >"$tmp/out" 2>"$tmp/err" || rc=$?
}

# Expects the agent run by "$@" to print the version, then to stop at its configuration error,
# changing nothing below the directory $1 (its working directory or root).
expect_agent_runs() {
  local where=$1 tree=$2 before
  shift 2
  before=$(find "$tree" | sort)
  run "$@" --version
  # The version, then the components of the link (scripts/build-static.sh's record).
  if [ "$rc" != 0 ] || [ "$(head -n 1 "$tmp/out")" != "kelo-ci-sbom v$version" ] ||
    ! grep -q '^built from source: curl ' "$tmp/out"; then
    fail "$where: --version: exit $rc, output: $(cat "$tmp/out" "$tmp/err")"
  fi
  run "$@"
  if [ "$rc" != 2 ] || ! grep -qxF "$config_error" "$tmp/out"; then
    fail "$where: expected exit 2 and \"$config_error\"; got exit $rc:" \
      "$(cat "$tmp/out" "$tmp/err")"
  fi
  [ "$(find "$tree" | sort)" = "$before" ] ||
    fail "$where: files left behind: $(find "$tree" -mindepth 1 -newer "$tmp/out" | tr '\n' ' ')"
}

mkdir "$tmp/work"
expect_agent_runs "env -i" "$tmp/work" env -C "$tmp/work" -i "${emulator[@]}" "$agent"

# --- In an empty root -------------------------------------------------------------------------
skipped=()
chroot_cmd=()
chroot_bin=$(PATH=$PATH:/usr/sbin:/sbin command -v chroot || true)
if [ -z "$chroot_bin" ]; then
  skipped+=("empty root (no chroot command)")
elif [ "$(id -u)" = 0 ]; then
  chroot_cmd=("$chroot_bin")
elif unshare -r true 2>/dev/null; then
  chroot_cmd=("$(command -v unshare)" -r "$chroot_bin")
else
  skipped+=("empty root (needs root or unprivileged user namespaces)")
fi
if ((${#chroot_cmd[@]})); then
  root=$tmp/root
  mkdir -p "$root/bin" "$root/etc"
  cp "$agent" "$probe" "$root/bin/"
  # The emulator is itself static and goes into the root beside them.
  in_root=()
  if ((${#emulator[@]})); then
    cp "${emulator[0]}" "$root/bin/"
    in_root=("/bin/$(basename "${emulator[0]}")")
  fi
  printf '127.0.0.1 localhost\n::1 localhost\n127.0.0.1 gateway.kelo.internal\n' \
    >"$root/etc/hosts"
  echo "root:x:0:0:root:/root:/bin/sh" >"$root/etc/passwd"
  echo "root:x:0:" >"$root/etc/group"
  # chroot(1) starts the command in /.
  expect_agent_runs "empty root" "$root" env -i "${chroot_cmd[@]}" "$root" "${in_root[@]}" \
    /bin/kelo-ci-sbom
  run env -i "${chroot_cmd[@]}" "$root" "${in_root[@]}" /bin/kelo_static_probe \
    gateway.kelo.internal
  [ "$rc" = 0 ] || fail "empty root: name resolution: exit $rc: $(cat "$tmp/out" "$tmp/err")"
  # uid 0 also inside an unprivileged user namespace (unshare -r).
  grep -qx "user 0: root" "$tmp/out" ||
    fail "empty root: owner name from /etc/passwd: $(cat "$tmp/out")"
fi

# --- As a uid without a passwd entry, with this host's nsswitch.conf --------------------------
as_root=()
if [ "$(id -u)" != 0 ]; then as_root=(sudo -n); fi
if "${as_root[@]}" true 2>/dev/null && command -v setpriv >/dev/null; then
  uid=54321
  while getent passwd "$uid" >/dev/null || getent group "$uid" >/dev/null; do uid=$((uid + 1)); done
  mkdir -m 755 "$tmp/shared"
  cp "$probe" "$tmp/shared/"
  chmod 755 "$tmp" "$tmp/shared/kelo_static_probe"
  # Under qemu no arm64 NSS module is at hand to crash the probe, so qemu's system call trace
  # (on stderr) shows instead that none is even looked for.
  trace=()
  if ((${#emulator[@]})); then trace=(-strace); fi
  run "${as_root[@]}" setpriv --reuid "$uid" --regid "$uid" --clear-groups \
    "${emulator[@]}" "${trace[@]}" "$tmp/shared/kelo_static_probe"
  if [ "$rc" != 0 ] || ! grep -qx "user $uid: no name (left empty)" "$tmp/out"; then
    fail "uid $uid without passwd entry: exit $rc: $(cat "$tmp/out" "$tmp/err")"
  fi
  if ((${#trace[@]})) && grep -q 'libnss_' "$tmp/err"; then
    fail "uid $uid without passwd entry: looked for an NSS module:" \
      "$(grep -m 3 'libnss_' "$tmp/err")"
  fi
else
  skipped+=("unknown uid (needs root or passwordless sudo, and setpriv)")
fi

for s in "${skipped[@]}"; do echo "check-static: skipped: $s" >&2; done
if ((failures)); then
  echo "check-static: $failures check(s) failed" >&2
  exit 1
fi
