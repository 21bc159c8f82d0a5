#!/usr/bin/env bash
# The graph documents of two agent binaries, in both Gradle modes, side by side: each repository
# is copied afresh for every run, graphed as a dry run (nothing is sent) and its kept archive
# unpacked; then every document of each run is compared byte for byte with the same document of
# the earlier binary in the same mode, and, for the later binary, build mode's with file mode's.
# Usage: bench/documents_before_after.sh BEFORE_BINARY AFTER_BINARY REPO...
#   REPO: a directory with a ./gradlew at its top (a test fixture, a prepared real build), or
#   "buildsrc": three builds with a buildSrc each (a classic one, a java one with settings of its
#   own and a second project, one that does not compile), made here from the real-Gradle test fixtures' settings.
# MODES="build" (or "file") compares one mode only, for builds too large to run file by file.
# LOGS=1 also compares, before and after, the agent's output, the log in the archive and the SBOM,
# with times, durations, the copy's path and the SBOM's serial number and timestamp masked.
# Prints one line per repository and comparison: "same (N documents)" or the documents that
# differ or stand on one side only. Exits 1 when any differs.
set -euo pipefail
cd "$(dirname "$0")/.."
repo_root=$PWD
before=$(readlink -f "${1:?usage: $0 BEFORE AFTER REPO...}")
after=$(readlink -f "${2:?usage: $0 BEFORE AFTER REPO...}")
shift 2
work=$(mktemp -d "${TMPDIR:-/tmp}/kelo-docs-XXXXXX")
trap 'rm -rf "$work"' EXIT

make_buildsrc_builds() {  # $1: directory to fill
  local props="$repo_root/tests/fixtures/gradle-single/gradle.properties"
  local repo="repositories { maven { url 'file:///usr/share/maven-repo' } }"
  printf '#!/bin/sh\nexec gradle "$@"\n' >"$1/gradlew"
  chmod +x "$1/gradlew"
  for b in classic java broken; do
    mkdir -p "$1/$b/buildSrc"
    echo "rootProject.name = '$b'" >"$1/$b/settings.gradle"
    printf "apply plugin: 'java'\n%s\ndependencies { compile 'org.slf4j:slf4j-api:debian' }\n" \
      "$repo" >"$1/$b/build.gradle"
    cp "$props" "$1/$b/gradle.properties"
    cp "$props" "$1/$b/buildSrc/gradle.properties"
  done
  printf "%s\ndependencies { compile 'org.apache.commons:commons-lang3:3.12.0' }\n" "$repo" \
    >"$1/classic/buildSrc/build.gradle"
  printf "apply plugin: 'java'\n%s\ndependencies { implementation 'commons-io:commons-io:2.11.0' }\n" \
    "$repo" >"$1/java/buildSrc/build.gradle"
  echo "include 'plugins'" >"$1/java/buildSrc/settings.gradle"
  mkdir -p "$1/java/buildSrc/plugins"
  printf "apply plugin: 'java'\n%s\ndependencies { implementation 'org.apache.commons:commons-lang3:3.12.0' }\n" \
    "$repo" >"$1/java/buildSrc/plugins/build.gradle"
  printf "apply plugin: 'java'\n%s\ndependencies { implementation 'commons-codec:commons-codec:1.15' }\n" \
    "$repo" >"$1/broken/buildSrc/build.gradle"
  mkdir -p "$1/broken/buildSrc/src/main/java"
  echo 'class Broken { not java }' >"$1/broken/buildSrc/src/main/java/Broken.java"
}

# Runs one binary in one mode on a fresh copy; leaves the documents in $work/<name>/docs.
graph() {  # $1 binary, $2 mode, $3 repository, $4 name
  local copy="$work/$4/repo" out="$work/$4/out"
  mkdir -p "$copy" "$out" "$work/$4/docs"
  if [ "$3" = buildsrc ]; then make_buildsrc_builds "$copy"; else cp -a "$3/." "$copy"; fi
  # A Gradle home for each binary: Gradle caches a compiled build script under its text's hash
  # with the path it was first compiled from, which would show the other side's path in messages.
  local home="$work/gradle-home-now"
  case "$4" in *-was-*) home="$work/gradle-home-was" ;; esac
  (cd "$copy" && GRADLE_USER_HOME="$home" KELO_DRY_RUN=true KELO_OUTPUT_DIR="$out" KELO_GENERIC_CI=1 \
    KELO_GRADLE_MODE="$2" "$1" >"$work/$4/log" 2>&1) || true
  if [ -f "$out/payload.tar.gz" ]; then
    tar -xzf "$out/payload.tar.gz" -C "$work/$4/docs" --wildcards '*kelo-dep-graph.json' \
      2>/dev/null || true
  fi
  if [ "${LOGS:-}" = 1 ]; then
    mkdir -p "$work/$4/texts"
    tar -xzOf "$out/payload.tar.gz" kelo-ci-sbom.log 2>/dev/null | steady "$copy" \
      >"$work/$4/texts/uploaded.log" || true
    steady "$work/$4" <"$work/$4/log" >"$work/$4/texts/output.log"
    if [ -f "$out/sbom.cdx.json" ]; then
      sed -E 's/"serialNumber": *"[^"]*"/"serialNumber":""/; s/"timestamp": *"[^"]*"/"timestamp":""/' \
        "$out/sbom.cdx.json" | steady "$work/$4" >"$work/$4/texts/sbom.cdx.json"
    fi
  fi
}

# A text with what differs from run to run masked: wall-clock times, durations, the run's path
# (the same length in every run, so that the stage table's width does not differ).
steady() {  # $1 the run's directory; stdin to stdout
  sed -E -e "s|$1|RUN|g" -e "s#$work/[^/]*-(was|now)-(file|build)#RUN#g" \
    -e 's|[0-9]{4}[-/][0-9]{2}[-/][0-9]{2}[T ][0-9:.]+Z?|TIME|g' \
    -e 's/[0-9]+(\.[0-9]+)? ?(ms|s|m)\b/D/g' -e 's/in [0-9]+m? ?[0-9]*s/in D/g' -e 's/ +D\b/ D/g'
}

compare() {  # $1 label, $2 and $3 run names
  local a="$work/$2/docs" b="$work/$3/docs" n
  n=$(cd "$a" && find . -name '*kelo-dep-graph.json' | wc -l)
  if diff -rq "$a" "$b" >"$work/diff" 2>&1; then
    echo "$1: same ($n documents)"
  else
    echo "$1: DIFFERENT"
    sed "s|$work/||g; s|^|    |" "$work/diff"
    status=1
  fi
}

status=0
for r in "$@"; do
  name=$(basename "$r")
  for mode in ${MODES:-file build}; do
    graph "$before" "$mode" "$r" "$name-was-$mode"
    graph "$after" "$mode" "$r" "$name-now-$mode"
    compare "$name $mode mode, before and after" "$name-was-$mode" "$name-now-$mode"
    if [ "${LOGS:-}" = 1 ]; then
      if diff -r "$work/$name-was-$mode/texts" "$work/$name-now-$mode/texts" \
        >"$work/texts.diff"; then
        echo "$name $mode mode, output, log and SBOM: same"
      else
        echo "$name $mode mode, output, log and SBOM: DIFFERENT"
        sed "s|^|    |" "$work/texts.diff" | head -40
        status=1
      fi
    fi
  done
  if [ -d "$work/$name-now-file" ] && [ -d "$work/$name-now-build" ]; then
    compare "$name after, file and build mode" "$name-now-file" "$name-now-build"
  fi
done
exit "$status"
