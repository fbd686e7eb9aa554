#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (only when missing), then configures
# and builds the project with Ninja. Safe to run again: every step is idempotent.
#   BUILD_DIR   build folder (default: build)
#   BUILD_TYPE  CMake build type (default: RelWithDebInfo)
#   BUILD_JOBS  parallel build jobs (default: the number of cores)
#   CMAKE_ARGS  extra arguments for the first configure of BUILD_DIR (e.g. -DQEL_SANITIZE=thread)
#   BUILD_TARGETS  when set, build only these targets (separated by spaces) and what they need;
#               set but empty: configure only. Unset: build everything.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake ninja-build pkg-config clang-format
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev qt6-translations-l10n
  firebird-dev libfbclient2 firebird3.0-server-core firebird3.0-utils firebird3.0-server
  libssl-dev openssl zlib1g-dev libxml2-dev libxml2-utils
  libxmlsec1-dev xmlsec1 libcurl4-openssl-dev nlohmann-json3-dev
  libzint-dev zbar-tools poppler-utils libzip-dev libqscintilla2-qt6-dev bison
  python3-pyftpdlib python3-openssl python3-requests firebird3.0-examples
  python3-openpyxl python3-odf libreoffice-calc-nogui python3-reportlab
  xvfb xauth x11-utils libx11-dev libxtst6 xdotool imagemagick
  clang libclang-rt-14-dev
  libqt6sql6-ibase
)

# One dpkg-query for every package (one call each took seconds on every start); a package that
# dpkg does not know is not listed and so counts as missing.
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${PACKAGES[@]}" 2>/dev/null |
  awk '$2 == "install" && $3 == "ok" && $4 == "installed" { print $1 }' || true)
declare -A have=()
while read -r p; do
  [ -z "$p" ] || have[$p]=1
done <<< "$installed"
missing=()
for p in "${PACKAGES[@]}"; do
  [ -n "${have[$p]:-}" ] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

BUILD_DIR=${BUILD_DIR:-build}
BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo}
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  # shellcheck disable=SC2086 # CMAKE_ARGS holds several words on purpose
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="$BUILD_TYPE" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
    ${CMAKE_ARGS:-}
fi
# Qt's code generator keeps its file list from the last run: when sources were added or removed
# since then, make it scan again (otherwise new Q_OBJECT classes link without their moc code).
sources_sum=$( (find src tests -name '*.h' -o -name '*.cpp' | sort) | md5sum | cut -d' ' -f1)
if [ "$(cat "$BUILD_DIR/.sources.md5" 2>/dev/null)" != "$sources_sum" ]; then
  cmake -S . -B "$BUILD_DIR" > /dev/null
  find "$BUILD_DIR" -maxdepth 3 -path '*_autogen/timestamp' -delete
  echo "$sources_sum" > "$BUILD_DIR/.sources.md5"
fi
if [ -z "${BUILD_TARGETS+set}" ]; then
  cmake --build "$BUILD_DIR" -j "${BUILD_JOBS:-$(nproc)}"
elif [ -n "$BUILD_TARGETS" ]; then
  # shellcheck disable=SC2086 # one word per target
  cmake --build "$BUILD_DIR" -j "${BUILD_JOBS:-$(nproc)}" --target $BUILD_TARGETS
fi
