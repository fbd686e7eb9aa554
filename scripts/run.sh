#!/usr/bin/env bash
# Builds the program and the local tax service (BUILD_TARGETS may name others), creates the demo
# company database when it is absent and starts the program on it. The database is qelins.gdb in the program's data folder: the database of the default
# installation entry, which a first start without any configuration opens (embedded engine) and
# then writes into its configuration.
set -euo pipefail
cd "$(dirname "$0")/.."
# Only the program and the local tax service are built, and not even they when no source is newer
# than both: a start with nothing to install or build takes well under a second.
BIN="${BUILD_DIR:-build}/qelvopendrel"
SERVICE="${BUILD_DIR:-build}/qeltaxservice"
if [ -z "${BUILD_TARGETS+set}" ]; then
  BUILD_TARGETS=qelvopendrel
  # The service exists where the tests' support is built (the default).
  if [ ! -f "${BUILD_DIR:-build}/build.ninja" ] ||
    grep -q '^build qeltaxservice:' "${BUILD_DIR:-build}/build.ninja"; then
    BUILD_TARGETS="qelvopendrel qeltaxservice"
  else
    SERVICE=$BIN
  fi
  if [ -x "$BIN" ] && [ -x "$SERVICE" ] && [ -f "${BUILD_DIR:-build}/build.ninja" ] &&
    [ -z "$(find src tools tests/support cmake CMakeLists.txt -newer "$BIN" -print -quit)" ] &&
    [ -z "$(find src tools tests/support cmake CMakeLists.txt -newer "$SERVICE" -print -quit)" ]; then
    BUILD_TARGETS=
  fi
fi
BUILD_TARGETS=$BUILD_TARGETS bash scripts/setup.sh
DATA_DIR=${QEL_DATA_DIR:-"${XDG_DATA_HOME:-$HOME/.local/share}/QelvoPendrel"}
mkdir -p "$DATA_DIR"
export QEL_DATA_DIR="$DATA_DIR"
DB="$DATA_DIR/qelins.gdb"
if [ ! -f "$DB" ]; then
  bash scripts/create_db.sh "$DB"
fi
exec "$BIN" "$@"
