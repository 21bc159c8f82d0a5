#!/usr/bin/env bash
# Installs everything the build, the tests and the demo need. Safe to run again: it installs
# only what is missing and refreshes the package lists only when it has something to install.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # build
  g++ cmake make pkg-config
  libcurl4-openssl-dev libssl-dev libarchive-dev zlib1g-dev nlohmann-json3-dev
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # real Gradle and a local Maven repository for the fixtures
  gradle default-jdk-headless
  # certificates for the HTTPS tests
  openssl
  # jars and POMs in /usr/share/maven-repo that the Gradle fixture builds resolve: junit pulls in
  # hamcrest (whose 2.2 also wins a version conflict), slf4j-jdk14 pulls in slf4j-api
  junit4 libhamcrest-java libslf4j-java libcommons-logging-java
  # and the demo build: commons-lang, commons-codec and commons-io
  libcommons-lang-java libcommons-codec-java libcommons-io-java
  # a module that a project reaches only at run time (commons-lang3)
  libcommons-lang3-java
  # runs the init script's own tests on stand-ins for newer Gradle versions
  groovy
)

# The development gateway runs on Node.js; an image that ships its own Node.js and npm keeps them.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  packages+=(nodejs npm)
fi

# shellcheck source=scripts/apt-install.sh
. scripts/apt-install.sh
apt_install_missing "${packages[@]}"

# The development gateway's own packages, exactly as locked.
if [ -f tools/dev-gateway/package-lock.json ]; then
  if [ ! -d tools/dev-gateway/node_modules ] ||
     [ tools/dev-gateway/package-lock.json -nt tools/dev-gateway/node_modules ]; then
    (cd tools/dev-gateway && npm ci --no-audit --no-fund --loglevel=error)
    touch tools/dev-gateway/node_modules
  fi
fi

# The CycloneDX validator the tests check the agent's SBOM with (the release uses it too).
if [ -f tools/release/package-lock.json ]; then
  if [ ! -d tools/release/node_modules ] ||
     [ tools/release/package-lock.json -nt tools/release/node_modules ]; then
    (cd tools/release && npm ci --no-audit --no-fund --loglevel=error)
    touch tools/release/node_modules
  fi
fi
