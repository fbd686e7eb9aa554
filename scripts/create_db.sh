#!/usr/bin/env bash
# Creates a company database file from the scripts in db/ (in name order) with the embedded
# Firebird engine: no server is needed for a local path.
#   scripts/create_db.sh PATH.fdb
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 PATH.fdb" >&2; exit 2; }
here=$(cd "$(dirname "$0")/.." && pwd)
target=$1
mkdir -p "$(dirname "$target")"
target=$(cd "$(dirname "$target")" && pwd)/$(basename "$target")
tmp="$target.creating"
rm -f "$tmp"
script=$(mktemp)
trap 'rm -f "$script" "$tmp"' EXIT
{
  echo "SET SQL DIALECT 3;"
  echo "CREATE DATABASE '$tmp' USER 'SYSDBA' PAGE_SIZE 8192 DEFAULT CHARACTER SET UTF8;"
  for f in "$here"/db/*.sql; do
    [ -e "$f" ] || continue
    echo "INPUT '$f';"
  done
  echo "COMMIT;"
} > "$script"
isql-fb -q -b -e -i "$script" > /dev/null
mv -f "$tmp" "$target"
