#!/usr/bin/env bash
# Builds the program, creates the demo company database when it is absent and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
DATA_DIR=${QEL_DATA_DIR:-"${XDG_DATA_HOME:-$HOME/.local/share}/QelvoPendrel"}
mkdir -p "$DATA_DIR"
DB="$DATA_DIR/demo.fdb"
if [ ! -f "$DB" ]; then
  bash scripts/create_db.sh "$DB"
fi
exec "${BUILD_DIR:-build}/qelvopendrel" "$@"
