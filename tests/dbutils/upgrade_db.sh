#!/usr/bin/env bash
# scripts/upgrade_db.sh on a company database made before the upgrade existed: it gets the
# scripts added since (not the demo's), ends with the role's table grants of a new database, and
# an ordinary user can no longer write the program files; a second run changes nothing; a script
# that fails is named, stays unrecorded and stops the scripts after it. A new database records
# every script it was made from.
#
#   tests/dbutils/upgrade_db.sh TEMPLATE.fdb
#
# TEMPLATE is a database scripts/create_db.sh made from today's scripts. The old database is made
# by the scripts and create_db.sh of the commit that db/baseline.txt names, when the history holds
# it; else by today's create_db.sh from the scripts the baseline lists, its record then dropped.
# Exits 77 (skipped) without isql-fb.
set -uo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
template=${1:?usage: $0 TEMPLATE.fdb}
command -v isql-fb > /dev/null || { echo "upgrade_db test: SKIPPED, isql-fb is not installed"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lock" "$work/tmp"
export FIREBIRD_LOCK="$work/lock" FIREBIRD_TMP="$work/tmp"
unset ISC_USER ISC_PASSWORD
status=0
fail() {
  echo "upgrade_db test: FAILED: $*" >&2
  status=1
}
# The rows of a query, without headings or blank lines.
rows() {
  local db=$1
  shift
  { echo "SET HEADING OFF;"; echo "$*"; } | isql-fb -q "$db" 2>&1 | sed -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//' -e '/^$/d'
}
# What the role may do to each table and view, one grant a line.
role_grants() {
  rows "$1" "SELECT TRIM(RDB\$RELATION_NAME) || ' ' || TRIM(RDB\$PRIVILEGE) || ' ' || COALESCE(TRIM(RDB\$FIELD_NAME), '-') FROM RDB\$USER_PRIVILEGES WHERE RDB\$USER = 'PENDREL_USUARIO' AND RDB\$USER_TYPE = 13 AND RDB\$OBJECT_TYPE IN (0, 1) ORDER BY 1;"
}
baseline=$(grep -v '^#' "$src/db/baseline.txt" | sed '/^[[:space:]]*$/d')

# A new database records every script it ran.
expected_new=$(cd "$src/db" && ls -1 -- *.sql | sort)
got_new=$(rows "$template" "SELECT TRIM(NOMBRE) FROM Z_SCRIPT_APLICADO ORDER BY 1;")
[ "$got_new" = "$expected_new" ] || fail "the new database records: $got_new"

# The database of before.
old="$work/old"
mkdir -p "$old/db" "$old/scripts"
if git -C "$src" cat-file -e 5fd698c^{commit} 2> /dev/null; then
  git -C "$src" archive 5fd698c db scripts/create_db.sh | tar -x -C "$old"
  made_by="commit 5fd698c"
else
  cp "$src/scripts/create_db.sh" "$old/scripts/"
  for name in $baseline; do cp "$src/db/$name" "$old/db/"; done
  made_by="the baseline's scripts of today"
fi
bash "$old/scripts/create_db.sh" "$work/old.fdb" > "$work/old.log" 2>&1 || {
  cat "$work/old.log" >&2
  echo "upgrade_db test: FAILED: the old database could not be made" >&2
  exit 1
}
isql-fb -q "$work/old.fdb" <<< "SET TERM ^; EXECUTE BLOCK AS BEGIN IF (EXISTS(SELECT 1 FROM RDB\$RELATIONS WHERE RDB\$RELATION_NAME = 'Z_SCRIPT_APLICADO')) THEN EXECUTE STATEMENT 'DROP TABLE Z_SCRIPT_APLICADO'; END^ SET TERM ;^ COMMIT;" > /dev/null 2>&1
echo "upgrade_db test: the old database made by $made_by"
# An ordinary user of the role, as the README makes one on the embedded engine.
isql-fb -q "$work/old.fdb" > /dev/null 2>&1 << 'EOF'
INSERT INTO USUARIO (CODIGO) VALUES ('LUCIA');
GRANT PENDREL_USUARIO TO LUCIA;
COMMIT;
EOF
as_lucia() {
  echo "$1" | ISC_USER=LUCIA isql-fb -q -role PENDREL_USUARIO "$work/old.fdb" 2>&1
}
[[ "$(as_lucia "UPDATE EJECUTABLES SET EJEC_VERSION = '99.0';")" == *"no permission"* ]] &&
  echo "upgrade_db test: (the old database already refused the program files)"

# The upgrade.
if ! bash "$src/scripts/upgrade_db.sh" "$work/old.fdb" > "$work/up1.txt" 2> "$work/up1.err"; then
  cat "$work/up1.txt" "$work/up1.err" >&2
  fail "the upgrade failed"
fi
cat "$work/up1.txt"
expected_applied=$(comm -13 <(echo "$baseline" | sort) <(echo "$expected_new" | grep -v '^9') |
  sed 's#^#upgrade_db: applied db/#')
got_applied=$(grep '^upgrade_db: applied' "$work/up1.txt")
[ "$got_applied" = "$expected_applied" ] ||
  fail "applied: '$got_applied', expected '$expected_applied'"
recorded=$(rows "$work/old.fdb" "SELECT TRIM(NOMBRE) FROM Z_SCRIPT_APLICADO ORDER BY 1;")
expected_recorded=$( (echo "$baseline"; echo "$expected_new" | grep -v '^9') | sort -u)
[ "$recorded" = "$expected_recorded" ] || fail "recorded after the upgrade: $recorded"
# The role's table grants are those of a new database.
diff <(role_grants "$template") <(role_grants "$work/old.fdb") > "$work/grants.diff" ||
  fail "the role's grants differ from a new database's (< new, > upgraded): $(cat "$work/grants.diff")"
for sql in "UPDATE EJECUTABLES SET EJEC_VERSION = '99.0';" \
  "INSERT INTO Z_CONTROL_VERSION (NOMBRE) VALUES ('99999_x');" \
  "UPDATE WS SET URL_BASE = 'http://127.0.0.1:1/';" \
  "DELETE FROM Z_LOG;"; do
  [[ "$(as_lucia "$sql")" == *"no permission"* ]] || fail "an ordinary user was not refused: $sql"
done
[[ "$(as_lucia "SELECT COUNT(*) FROM SII_FAC_VTA;")" != *"no permission"* ]] ||
  fail "an ordinary user no longer reads the issued invoices"

# Again: nothing to do, nothing changed.
before=$(role_grants "$work/old.fdb"; rows "$work/old.fdb" "SELECT NOMBRE, FECHA FROM Z_SCRIPT_APLICADO ORDER BY 1;")
bash "$src/scripts/upgrade_db.sh" "$work/old.fdb" > "$work/up2.txt" 2>&1 || fail "the second upgrade failed: $(cat "$work/up2.txt")"
grep -q 'nothing to apply' "$work/up2.txt" || fail "the second upgrade said: $(cat "$work/up2.txt")"
after=$(role_grants "$work/old.fdb"; rows "$work/old.fdb" "SELECT NOMBRE, FECHA FROM Z_SCRIPT_APLICADO ORDER BY 1;")
[ "$before" = "$after" ] || fail "the second upgrade changed the database"

# A script that fails: named, not recorded, and the one after it does not run.
tree="$work/tree"
mkdir -p "$tree/scripts" "$tree/db"
cp "$src/scripts/upgrade_db.sh" "$tree/scripts/"
cp "$src/db/"*.sql "$src/db/baseline.txt" "$tree/db/"
cat > "$tree/db/398_falla.sql" << 'EOF'
CREATE TABLE T_ANTES_DEL_FALLO (X INTEGER);
COMMIT;
SELECT X FROM T_QUE_NO_EXISTE;
EOF
cat > "$tree/db/399_despues.sql" << 'EOF'
CREATE TABLE T_DESPUES_DEL_FALLO (X INTEGER);
COMMIT;
EOF
if bash "$tree/scripts/upgrade_db.sh" "$work/old.fdb" > "$work/up3.txt" 2> "$work/up3.err"; then
  fail "a failing script gave exit status 0"
fi
grep -q '^upgrade_db: db/398_falla.sql failed' "$work/up3.err" ||
  fail "the failing script is not named: $(cat "$work/up3.err")"
grep -q 'T_QUE_NO_EXISTE' "$work/up3.err" || fail "the engine's reason is not shown: $(cat "$work/up3.err")"
[ "$(rows "$work/old.fdb" "SELECT COUNT(*) FROM Z_SCRIPT_APLICADO WHERE NOMBRE STARTING WITH '39';")" = 0 ] ||
  fail "the failed script or the one after it was recorded"
[ "$(rows "$work/old.fdb" "SELECT COUNT(*) FROM RDB\$RELATIONS WHERE RDB\$RELATION_NAME = 'T_DESPUES_DEL_FALLO';")" = 0 ] ||
  fail "the script after the failed one ran"

[ "$status" = 0 ] && echo "upgrade_db test: PASSED"
exit "$status"
