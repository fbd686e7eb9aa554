#!/usr/bin/env bash
# Creates a company database file from the scripts in db/ (in name order) with the embedded
# Firebird engine: no server is needed for a local path.
#   scripts/create_db.sh PATH.fdb
# The file is built under a temporary name beside the target and renamed only when every script
# ran, so the target is either the complete database or left as it was. An existing target is
# replaced. The signatures get a self-signed test certificate made with openssl (WS_CERT DEMO).
# On failure the exit status is not 0 and stderr names the script that failed.
# The new database records every script it ran in Z_SCRIPT_APLICADO, so that scripts/upgrade_db.sh
# later applies only the scripts added after them.
# FIREBIRD_LOCK and FIREBIRD_TMP are pointed into a private work folder unless the caller set
# them, so the engine needs no shared system folder (/tmp/firebird may belong to another user).
set -euo pipefail
[ $# -eq 1 ] && [ -n "$1" ] || { echo "usage: $0 PATH.fdb" >&2; exit 2; }
command -v isql-fb > /dev/null || { echo "create_db: isql-fb not found (package firebird3.0-utils)" >&2; exit 1; }
here=$(cd "$(dirname "$0")/.." && pwd)
target=$1
mkdir -p "$(dirname "$target")"
target=$(cd "$(dirname "$target")" && pwd)/$(basename "$target")
case "$target" in
  *"'"*) echo "create_db: a quote in the path is not supported: $target" >&2; exit 2 ;;
esac

work=$(mktemp -d "${TMPDIR:-/tmp}/qel-create-db.XXXXXX")
tmp="$target.creating.$$"
trap 'rm -rf "$work" "$tmp"' EXIT
if [ -z "${FIREBIRD_LOCK:-}" ]; then
  mkdir "$work/lock"
  export FIREBIRD_LOCK="$work/lock"
fi
if [ -z "${FIREBIRD_TMP:-}" ]; then
  mkdir "$work/tmp"
  export FIREBIRD_TMP="$work/tmp"
fi

shopt -s nullglob
scripts=("$here"/db/*.sql)
[ ${#scripts[@]} -gt 0 ] || { echo "create_db: no scripts in $here/db" >&2; exit 1; }

# The demo signs its TicketBAI records with a certificate made here, so that a first start can
# confirm before the user names a real one in the options (which then takes precedence). It is
# self-signed and says in its subject that it is a test certificate: no tax service accepts it.
# Its password "demo" is stored ciphered, as the program stores the passwords it saves.
command -v openssl > /dev/null || { echo "create_db: openssl not found (package openssl)" >&2; exit 1; }
openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -keyout "$work/demo.key" -out "$work/demo.pem" \
  -subj "/C=ES/O=QelvoPendrel DEMO/OU=CERTIFICADO DE PRUEBAS/CN=CERTIFICADO DE PRUEBAS - NO VALIDO" \
  > "$work/openssl.txt" 2>&1 || { cat "$work/openssl.txt" >&2; exit 1; }
openssl pkcs12 -export -in "$work/demo.pem" -inkey "$work/demo.key" -out "$work/demo.p12" \
  -name "CERTIFICADO DE PRUEBAS - NO VALIDO" -passout pass:demo \
  > "$work/openssl.txt" 2>&1 || { cat "$work/openssl.txt" >&2; exit 1; }
{
  echo "INSERT INTO WS_CERT (CODIGO, NOMBRE, DESCRIPCION, CERT, CONTRASENA) VALUES ('DEMO',"
  echo "  'Certificado de PRUEBAS - NO VALIDO',"
  echo "  'Certificado autofirmado de pruebas creado por scripts/create_db.sh: solo para la demostración',"
  echo "  x'$(od -An -v -tx1 "$work/demo.p12" | tr -d ' \n')', '{QBF}13s4Xqo62yo=');"
  echo "UPDATE WS_FIRMA SET COD_CERT = 'DEMO' WHERE COD_CERT IS NULL;"
  echo "COMMIT;"
} > "$work/demo_cert.sql"

# One isql session runs every script: -b stops at the first failing statement (also inside an
# INPUT file) with exit status 1. Its echo (-e) tells which file was running when it stopped.
{
  echo "SET NAMES UTF8;"
  echo "SET SQL DIALECT 3;"
  echo "CREATE DATABASE '$tmp' USER 'SYSDBA' PAGE_SIZE 8192 DEFAULT CHARACTER SET UTF8;"
  for f in "${scripts[@]}"; do
    echo "INPUT '$f';"
  done
  echo "INPUT '$work/demo_cert.sql';"
  # Made last, so that no script's grants on every table reach it: only administrators read it.
  echo "CREATE TABLE Z_SCRIPT_APLICADO (NOMBRE VARCHAR(100) NOT NULL,"
  echo "  FECHA TIMESTAMP DEFAULT CURRENT_TIMESTAMP NOT NULL,"
  echo "  CONSTRAINT PK_Z_SCRIPT_APLICADO PRIMARY KEY (NOMBRE));"
  echo "COMMIT;"
  for f in "${scripts[@]}"; do
    echo "INSERT INTO Z_SCRIPT_APLICADO (NOMBRE) VALUES ('$(basename "$f")');"
  done
  echo "COMMIT;"
} > "$work/main.sql"
status=0
isql-fb -q -b -e -i "$work/main.sql" > "$work/out.txt" 2> "$work/err.txt" < /dev/null || status=$?
if [ $status -ne 0 ] || [ -s "$work/err.txt" ]; then
  failed=$(grep -o "^INPUT '[^']*'" "$work/out.txt" | tail -n 1 | sed -e "s/^INPUT '//" -e "s/'\$//")
  if [ -n "$failed" ]; then
    echo "create_db: db/$(basename "$failed") failed (isql-fb exit status $status):" >&2
  else
    echo "create_db: creating $target failed (isql-fb exit status $status):" >&2
  fi
  cat "$work/err.txt" >&2
  [ $status -ne 0 ] || status=1
  exit $status
fi
mv -f "$tmp" "$target"
