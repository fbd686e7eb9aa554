#!/usr/bin/env bash
# Installs, builds, then runs every test with Qt's offscreen platform.
# Extra arguments go to ctest (for example: scripts/test.sh -L fbaccess).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/format.sh --check
export QT_QPA_PLATFORM=offscreen
cd "${BUILD_DIR:-build}"
ctest --output-on-failure -j "$(nproc)" "$@"
