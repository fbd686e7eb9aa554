#!/usr/bin/env bash
# Builds the program, creates the demo company database when it is absent and starts the program
# on it. The database is qelins.gdb in the program's data folder: the database of the default
# installation entry, which a first start without any configuration opens (embedded engine) and
# then writes into its configuration.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
DATA_DIR=${QEL_DATA_DIR:-"${XDG_DATA_HOME:-$HOME/.local/share}/QelvoPendrel"}
mkdir -p "$DATA_DIR"
export QEL_DATA_DIR="$DATA_DIR"
DB="$DATA_DIR/qelins.gdb"
if [ ! -f "$DB" ]; then
  bash scripts/create_db.sh "$DB"
fi
exec "${BUILD_DIR:-build}/qelvopendrel" "$@"
