#!/usr/bin/env bash
# Brings an existing company database up to the scripts in db/: applies, in name order, each
# script that the database has not recorded as applied, and records it.
#   scripts/upgrade_db.sh DATABASE
# DATABASE is what isql-fb connects to: a path (embedded engine) or host:path / host/port:path
# (a server). The user and password are isql-fb's: ISC_USER and ISC_PASSWORD (no ISC_USER: SYSDBA,
# which the embedded engine takes without a password). Run it as an administrator (SYSDBA or the
# database's owner), while nobody works on the database.
#
# - The table Z_SCRIPT_APLICADO names the scripts a database holds (scripts/create_db.sh records
#   every script it ran). A database without it was made before this script existed: it is
#   taken to hold the scripts listed in db/baseline.txt, which are recorded first.
# - Each script is recorded in the same transaction as its last statement, so it is recorded
#   only when it ran whole. The first one that fails stops the upgrade: the exit status is not 0,
#   stderr names it, and it stays unrecorded (the scripts before it stay applied and recorded).
# - The demo scripts (9xx) go only into new databases: the upgrade never runs them.
# - A database that holds every script is left as it is: running the upgrade again changes nothing.
# FIREBIRD_LOCK is left as the caller has it: a local file must be opened with the lock folder
# that every other program opening it uses.
set -euo pipefail
[ $# -eq 1 ] && [ -n "$1" ] || { echo "usage: $0 DATABASE" >&2; exit 2; }
command -v isql-fb > /dev/null || { echo "upgrade_db: isql-fb not found (package firebird3.0-utils)" >&2; exit 1; }
here=$(cd "$(dirname "$0")/.." && pwd)
database=$1
case "$database" in
  *"'"*) echo "upgrade_db: a quote in the database name is not supported: $database" >&2; exit 2 ;;
esac
# A local path must name an existing file: isql-fb would otherwise report a missing database only
# after its own prompt logic; a server name (host:path) is checked by the connection itself.
if [[ "$database" != *:* ]] && [ ! -f "$database" ]; then
  echo "upgrade_db: no database file $database" >&2
  exit 1
fi
export ISC_USER=${ISC_USER:-SYSDBA}

work=$(mktemp -d "${TMPDIR:-/tmp}/qel-upgrade-db.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Runs the statements of stdin on the database; stdout gets the rows without headings.
query() {
  {
    echo "SET NAMES UTF8;"
    echo "SET HEADING OFF;"
    cat
  } > "$work/query.sql"
  if ! isql-fb -q -b -i "$work/query.sql" "$database" > "$work/query.txt" 2> "$work/query.err" < /dev/null ||
    [ -s "$work/query.err" ]; then
    echo "upgrade_db: cannot read $database:" >&2
    cat "$work/query.err" >&2
    exit 1
  fi
  sed -e 's/[[:space:]]*$//' -e '/^$/d' "$work/query.txt"
}

table=$(query <<< "SELECT COUNT(*) FROM RDB\$RELATIONS WHERE RDB\$RELATION_NAME = 'Z_SCRIPT_APLICADO';" | tr -d ' ')
declare -A applied=()
record_table=()
if [ "$table" = "0" ]; then
  [ -f "$here/db/baseline.txt" ] || { echo "upgrade_db: $here/db/baseline.txt is missing" >&2; exit 1; }
  echo "upgrade_db: $database has no record of its scripts: it holds those of db/baseline.txt"
  # Made as create_db.sh makes it; only administrators read it.
  record_table+=("CREATE TABLE Z_SCRIPT_APLICADO (NOMBRE VARCHAR(100) NOT NULL,")
  record_table+=("  FECHA TIMESTAMP DEFAULT CURRENT_TIMESTAMP NOT NULL,")
  record_table+=("  CONSTRAINT PK_Z_SCRIPT_APLICADO PRIMARY KEY (NOMBRE));")
  record_table+=("COMMIT;")
  while IFS= read -r name; do
    name=${name%%#*}
    name=${name//[[:space:]]/}
    [ -n "$name" ] || continue
    applied[$name]=1
    record_table+=("INSERT INTO Z_SCRIPT_APLICADO (NOMBRE) VALUES ('$name');")
  done < "$here/db/baseline.txt"
  record_table+=("COMMIT;")
else
  while IFS= read -r name; do
    applied[$name]=1
  done < <(query <<< "SELECT TRIM(NOMBRE) FROM Z_SCRIPT_APLICADO;")
fi

shopt -s nullglob
pending=()
for f in "$here"/db/*.sql; do
  name=$(basename "$f")
  case "$name" in
    9*) continue ;; # demo data: new databases only
    *"'"*) echo "upgrade_db: a quote in a script name is not supported: $name" >&2; exit 2 ;;
  esac
  [ -n "${applied[$name]:-}" ] || pending+=("$f")
done

if [ ${#pending[@]} -eq 0 ] && [ ${#record_table[@]} -eq 0 ]; then
  echo "upgrade_db: $database holds every script of db/: nothing to apply"
  exit 0
fi

# One isql session: -b stops at the first failing statement, also inside an INPUT file. A script
# that ends without COMMIT is committed with its record.
{
  echo "SET NAMES UTF8;"
  echo "SET SQL DIALECT 3;"
  echo "CONNECT '$database';"
  printf '%s\n' "${record_table[@]}"
  for f in "${pending[@]}"; do
    echo "INPUT '$f';"
    echo "INSERT INTO Z_SCRIPT_APLICADO (NOMBRE) VALUES ('$(basename "$f")');"
    echo "COMMIT;"
  done
} > "$work/main.sql"
status=0
isql-fb -q -b -i "$work/main.sql" > "$work/out.txt" 2> "$work/err.txt" < /dev/null || status=$?
if [ $status -ne 0 ] || [ -s "$work/err.txt" ]; then
  # The script that failed is the first one not recorded.
  declare -A now=()
  while IFS= read -r name; do
    now[$name]=1
  done < <(query <<< "SELECT TRIM(NOMBRE) FROM Z_SCRIPT_APLICADO;" 2> /dev/null || true)
  failed=
  for f in "${pending[@]}"; do
    if [ -z "${now[$(basename "$f")]:-}" ]; then
      failed=$(basename "$f")
      break
    fi
  done
  if [ -n "$failed" ]; then
    echo "upgrade_db: db/$failed failed (isql-fb exit status $status): it is not recorded, and the scripts after it did not run:" >&2
  else
    echo "upgrade_db: upgrading $database failed (isql-fb exit status $status):" >&2
  fi
  cat "$work/err.txt" >&2
  [ $status -ne 0 ] || status=1
  exit $status
fi
for f in "${pending[@]}"; do
  echo "upgrade_db: applied db/$(basename "$f")"
done
