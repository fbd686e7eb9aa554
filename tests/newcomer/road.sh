#!/usr/bin/env bash
# The newcomer's road through the real program: on a fresh demo company (TicketBAI test
# environment), under Xvfb and driven by xdotool with the keys and clicks a person uses, it types
# an issued invoice field by field, saves it, types a line into its empty breakdown after F3,
# shows its customer's tab and its totals, confirms it, prints it to a PDF file from the preview
# (read back with pdftotext) and sends it to the local tax service (tools/qeltaxservice, started
# here on a free port of 127.0.0.1), types a collection of it in the collections' window and a
# received invoice with a VAT line in its own; it annuls the invoice and sends the annulment; it
# types a submission sheet for December, computes, confirms and sends it (a draft of that month
# written "that morning" goes on it, the demo's drafts of 2024 do not); then it reads the
# database with isql-fb.
#
#   tests/newcomer/road.sh PROGRAM [SHOTS_FOLDER]
#
# QEL_RECORRIDO_USUARIO=NAME drives the program as an ordinary user of that name, made as the
# README says (a row of USUARIO and the role PENDREL_USUARIO, which the login names); without it
# the program works as SYSDBA. QEL_RECORRIDO_BASE=anterior makes the company as a database of
# before scripts/upgrade_db.sh (the scripts of commit 5fd698c) and upgrades it, as an existing
# company takes a new version; skipped (77) when the history does not hold that commit.
# Exits 77 (skipped) with the reason when xdotool, Xvfb, isql-fb, pdftotext, the program or the
# local tax service is missing. With
# SHOTS_FOLDER (or QEL_CAPTURAS) it keeps a screenshot of every stage there.
set -uo pipefail
cd "$(dirname "$0")/../.."

program=${1:-build/qelvopendrel}
shots=${2:-${QEL_CAPTURAS:-}}
for tool in xdotool Xvfb isql-fb pdftotext; do
  command -v "$tool" > /dev/null || { echo "road: SKIPPED, $tool is not installed"; exit 77; }
done
[ -x "$program" ] || { echo "road: SKIPPED, the program $program is not built"; exit 77; }
taxservice=$(dirname "$program")/qeltaxservice
[ -x "$taxservice" ] || { echo "road: SKIPPED, $taxservice is not built"; exit 77; }

work=$(mktemp -d)
xvfb_pid=
prog_pid=
tax_pid=
cleanup() {
  [ -n "$prog_pid" ] && kill "$prog_pid" 2> /dev/null && wait "$prog_pid" 2> /dev/null
  [ -n "$tax_pid" ] && kill "$tax_pid" 2> /dev/null && wait "$tax_pid" 2> /dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2> /dev/null && wait "$xvfb_pid" 2> /dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "road: FAILED: $*" >&2
  shot fallo
  [ -f "$work/program.log" ] && tail -20 "$work/program.log" >&2
  exit 1
}
shot() {
  [ -n "$shots" ] && command -v import > /dev/null || return 0
  mkdir -p "$shots"
  import -display "$DISPLAY" -window root "$shots/road_$1.png" 2> /dev/null || true
}

# A company, user folders and a lock folder of the run's own.
mkdir -p "$work/home/.config" "$work/data" "$work/lock" "$work/tmp" "$work/run"
chmod 700 "$work/run"
# A runtime and a temporary folder of its own too: the program's single-instance socket lives in
# the temporary one, and another copy of the program running on the machine (another road) must
# not take this one's place.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/run"
export XDG_DATA_HOME="$work/home/.local/share" QEL_DATA_DIR="$work/data"
export FIREBIRD_LOCK="$work/lock" FIREBIRD_TMP="$work/tmp" TMPDIR="$work/tmp"
db="$work/data/qelins.gdb"
if [ "${QEL_RECORRIDO_BASE:-}" = anterior ]; then
  git cat-file -e 5fd698c^{commit} 2> /dev/null || {
    echo "road: SKIPPED, the history does not hold commit 5fd698c"
    exit 77
  }
  mkdir -p "$work/anterior"
  git archive 5fd698c db scripts/create_db.sh | tar -x -C "$work/anterior"
  bash "$work/anterior/scripts/create_db.sh" "$db" > "$work/create_db.log" 2>&1 || {
    cat "$work/create_db.log" >&2
    fail "the database of before could not be created"
  }
  bash scripts/upgrade_db.sh "$db" > "$work/upgrade_db.log" 2>&1 || {
    cat "$work/upgrade_db.log" >&2
    fail "the database of before could not be upgraded"
  }
  echo "road: the company of before, upgraded: $(grep -c '^upgrade_db: applied' "$work/upgrade_db.log") scripts applied"
else
  bash scripts/create_db.sh "$db" > "$work/create_db.log" 2>&1 || {
    cat "$work/create_db.log" >&2
    fail "the demo database could not be created"
  }
fi
usuario=${QEL_RECORRIDO_USUARIO:-SYSDBA}
if [ "$usuario" != SYSDBA ]; then
  isql-fb -q -user SYSDBA -password masterkey "$db" > "$work/usuario.log" 2>&1 << EOF || fail "the ordinary user could not be made"
insert into USUARIO (CODIGO) values ('$usuario');
grant PENDREL_USUARIO to $usuario;
commit;
EOF
  login="Usuario=\"$usuario\" Grupo=\"PENDREL_USUARIO\" Contrasena=\"clave-de-$usuario\""
  echo "road: working as $usuario through the role PENDREL_USUARIO"
else
  login='Usuario="SYSDBA" Contrasena="masterkey"'
fi
# The local tax service on a port nobody listens on, where the demo's services then send.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$taxservice" --port "$port" > "$work/taxservice.log" 2>&1 &
tax_pid=$!
isql-fb -q -user SYSDBA -password masterkey "$db" > "$work/ws.log" 2>&1 << EOF || fail "the services' address could not be set"
update WS set URL_BASE = replace(URL_BASE, '127.0.0.1:8480', '127.0.0.1:$port')
where URL_BASE containing '127.0.0.1:8480';
commit;
EOF
# A draft written that morning, of the month the sheet below is for.
isql-fb -q -user SYSDBA -password masterkey "$db" > "$work/draft.log" 2>&1 << 'EOF' || fail "the morning's draft could not be written"
insert into SII_FAC_VTA (TIPO_REG, NRO_FACTURA, COD_ENTORNO, FECHA_EXPEDICION, SERIE_FACTURA,
  NUM_FACTURA, DESC_OPERACION, CP_RAZON_SOCIAL, CP_NIF, BASE_IMPONIBLE, CUOTA_IVA, CUOTA_TOTAL,
  IMPORTE_TOTAL)
values ('P', 'N-0001', 'VIV240', '2026-12-15', 'N', '0001', 'Borrador de la mañana',
  'Cliente del recorrido, S.L.', 'B95123451', 200, 42, 42, 242);
insert into SII_FAC_VTA_DGL (TIPO_REG, NRO_FACTURA, NRO_LINEA, BASE_IMPONIBLE,
  NOEX_TIPO_IMPOSITIVO, NOEX_CUOTA_REPERCUTIDA)
values ('P', 'N-0001', 1, 200, 21, 42);
commit;
EOF
borradores2024=$(isql-fb -q -user SYSDBA -password masterkey "$db" << 'EOF' | awk 'NF == 1 && $1 ~ /^[0-9]+$/ {print $1}'
set heading off;
select count(*) from SII_FAC_VTA where CONFIRMADO = 'N' and FECHA_EXPEDICION < '2025-01-01';
EOF
)
cat > "$work/conf.xml" << EOF
<?xml version="1.0" encoding="UTF-8"?>
<CONFIG><BASE_DE_DATOS $login/>
<INTERFAZ Entorno="VIV240"/></CONFIG>
EOF

# A display of its own: Xvfb picks a free number and writes it to the pipe.
exec 5<> <(:)
Xvfb -displayfd 5 -screen 0 1280x900x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
xvfb_pid=$!
read -r -t 10 -u 5 display || fail "Xvfb did not start"
export DISPLAY=":$display"
unset QT_QPA_PLATFORM

"$program" "$work/conf.xml" > "$work/program.log" 2>&1 &
prog_pid=$!
win=$(timeout 90 xdotool search --sync --onlyvisible --name 'QelvoPendrel' | head -1)
[ -n "$win" ] || fail "the main window did not appear"
xdotool windowmove "$win" 0 0 windowsize "$win" 1270 880
# Without a window manager the focus is given by hand.
xdotool windowfocus --sync "$win"
sleep 1

k() { xdotool key --delay 60 "$@"; sleep 0.3; }
t() { xdotool type --delay 25 "$1"; }
clic() { xdotool mousemove --window "$win" "$1" "$2" click 1; sleep "${3:-0.6}"; }
# Formularios (Alt+o, its first item selected), the n-th item, opened with KP_Enter.
formulario() {
  k alt+o
  for ((i = 1; i < $1; i++)); do k Down; done
  k KP_Enter
  sleep 1.5
}

# 1. An issued invoice: F3 in the list, its fields in their tab order, saved by a click into the
#    breakdown, one breakdown line typed after F3 in the empty list.
formulario 1
shot 01_facturas_emitidas
k F3
t 'T-0200'; k Tab
# The date is left empty at first: the click into the breakdown is refused with the message
# that names it, the program goes on with everything typed, and the focus waits on the date.
k Tab
t 'T'; k Tab Tab
t '0200'; k Tab Tab Tab Tab
t 'Venta del recorrido'; k Tab
t 'VIV240'; k Tab Tab Tab Tab Tab Tab Tab Tab Tab
t '121'; k Tab
clic 400 545 1.5
dlg=$(timeout 10 xdotool search --sync --onlyvisible --name '^Mensaje' | head -1)
[ -n "$dlg" ] || fail "the missing date was not reported"
shot 02a_falta_la_fecha
kill -0 "$prog_pid" 2> /dev/null || fail "the program ended on the refused save"
xdotool windowfocus --sync "$dlg"
k Return
sleep 1
kill -0 "$prog_pid" 2> /dev/null || fail "the program ended after the refusal's message"
xdotool windowfocus --sync "$win" || fail "the invoice's window is gone after the refusal"
sleep 0.5
t '14/12/2026'
shot 02_factura_tecleada
clic 400 545 1.5
clic 400 545
k F3
k Tab Tab Tab
t '100'; k Tab Tab Tab
t '21'; k Tab
t '21'; k Tab
clic 277 117 1
shot 03_factura_guardada
# Its totals, computed again from the line, on the Fiscalidad tab.
clic 251 86
shot 03b_totales
clic 40 86
# The customer's tab, by a click.
clic 110 86
shot 04_pestana_cliente
clic 40 86

# 2. Confirm it from the menu (Registro > Confirmar, by mouse) and answer "Si"; the chained
#    record is signed with the demo's test certificate.
clic 143 8
clic 172 73 1.5
dlg=$(xdotool search --onlyvisible --name '^Mensaje' | head -1)
[ -n "$dlg" ] || fail "the confirmation question did not appear"
xdotool mousemove --window "$dlg" 292 263 click 1
sleep 3
shot 05_factura_confirmada

# 3. Print it once confirmed, as a bookkeeper does: Preliminar opens the print's parameter form,
#    whose Preliminar shows the preview; the preview's Guardar writes the PDF through the file
#    dialog; Esc closes the preview.
xdotool windowfocus --sync "$win"
pv=
for ((i = 0; i < 16 && ${#pv} == 0; i++)); do
  # The tool bar's Preliminar again when the parameter form has not come (a first click after
  # the question only gives the window back its focus).
  ((i % 4 == 0)) && clic 618 57 2.5
  clic 618 690 1
  pv=$(xdotool search --onlyvisible --name '^Vista preliminar' | head -1)
done
[ -n "$pv" ] || fail "the preview did not appear"
shot 06_preliminar
xdotool mousemove --window "$pv" 517 14 click 1
dlgpdf=$(timeout 20 xdotool search --sync --onlyvisible --name '^Guardar informe' | head -1)
[ -n "$dlgpdf" ] || fail "the preview's save dialog did not appear"
xdotool windowfocus --sync "$dlgpdf"
t "$work/factura.pdf"
k Return
for ((i = 0; i < 40; i++)); do
  [ -s "$work/factura.pdf" ] && break
  sleep 0.5
done
[ -s "$work/factura.pdf" ] || fail "the preview wrote no PDF"
sleep 1
xdotool windowfocus --sync "$pv"
k Escape
sleep 1.5
xdotool windowfocus --sync "$win" || fail "the program ended after the preview closed"

# 4. Send it: Registro > Enviar, "Si"; the results window opens, Esc closes it.
clic 143 8
clic 161 95 1.5
dlg=$(timeout 10 xdotool search --sync --onlyvisible --name '^Mensaje' | head -1)
[ -n "$dlg" ] || fail "the send question did not appear"
xdotool mousemove --window "$dlg" 292 263 click 1
for ((i = 0; i < 60; i++)); do
  grep -q 'T-0200' "$work/taxservice.log" && break
  sleep 0.5
done
sleep 2
shot 07_enviada
k Escape
sleep 1

# 4b. Annul it (Registro > Anular, "Si") and send the annulment (Registro > Enviar, "Si").
xdotool windowfocus --sync "$win"
clic 143 8
clic 162 117 1.5
dlg=$(timeout 10 xdotool search --sync --onlyvisible --name '^Mensaje' | head -1)
[ -n "$dlg" ] || fail "the annulment question did not appear"
xdotool mousemove --window "$dlg" 292 263 click 1
sleep 3
shot 07b_anulada
clic 143 8
clic 161 95 1.5
dlg=$(timeout 10 xdotool search --sync --onlyvisible --name '^Mensaje' | head -1)
[ -n "$dlg" ] || fail "the annulment's send question did not appear"
xdotool mousemove --window "$dlg" 292 263 click 1
for ((i = 0; i < 60; i++)); do
  [ "$(grep -c 'T-0200' "$work/taxservice.log")" -ge 2 ] && break
  sleep 0.5
done
sleep 2
shot 07c_anulacion_enviada
k Escape
sleep 1

# 5. A collection of it: Formularios > Cobros by mouse (the results window took the display's
#    focus with it, which a window manager would give back), F3, its fields in their order;
#    leaving it for the record before (PageUp) saves it.
xdotool windowfocus --sync "$win"
sleep 0.5
clic 316 8 1
clic 325 73 2
k F3
t 'T-0200'; k Tab
t '15/12/2026'; k Tab
t '50'; k Tab
k Prior
sleep 1
shot 08_cobro

# 6. A received invoice: Formularios > Facturas recibidas, F3, the General tab's fields in their
#    order, Ctrl+Tab to the supplier's tab, its name and NIF; a click into its empty breakdown
#    saves it (PageUp would save it and go on to the record before it in the list, where a
#    saved new record now takes its place).
clic 316 8 1
clic 357 51 2
k F3
t 'FR-0300'; k Tab
t 'A-77'; k Tab Tab
t '10/12/2026'; k Tab Tab Tab Tab
t 'Compra del recorrido'; k Tab Tab Tab
t '242'; k Tab
k ctrl+Tab Tab Tab
t 'Papeleria Norte, S.L.'; k Tab
t 'B12345674'; k Tab
clic 616 500 1
sleep 1
shot 09_recibida
# Its VAT line: F3 in the empty breakdown, the base and the rate typed into their cells (the tax
# fills itself); back on the General tab, a click into a field saves the line and the header
# shows the line's VAT.
k F3
clic 804 441
t '100'; k Tab
t '21'; k Tab
clic 256 86
clic 466 117 2
shot 09b_recibida_iva

# 7. A sheet for December: Formularios > Envios, F3, its name and period typed field by field;
#    Registro > Calcular, "Si"; Registro > Confirmar names what it confirms, "Si", the summary
#    closed; Registro > Enviar, "Si", the results window closed with Esc.
clic 316 8 1
clic 340 275 2
k F3
sleep 1
k Tab
t 'Diciembre'; k Tab Tab Tab Tab Tab Tab
t '2026'; k Tab
t '12'; k Tab
hoja_menu() {
  clic 143 8
  clic "$1" "$2" 1.5
  dlg=$(timeout 10 xdotool search --sync --onlyvisible --name '^Mensaje' | head -1)
  [ -n "$dlg" ] || fail "$3 did not appear"
}
hoja_menu 167 29 "the sheet's computing question"
xdotool mousemove --window "$dlg" 292 263 click 1
sleep 3
hoja_menu 183 51 "the sheet's confirming question"
shot 10_hoja_pregunta
xdotool mousemove --window "$dlg" 292 263 click 1
sleep 4
dlg=$(timeout 20 xdotool search --sync --onlyvisible --name '^Mensaje' | head -1)
[ -n "$dlg" ] || fail "the sheet's summary did not appear"
shot 11_hoja_confirmada
k Return
sleep 1
hoja_menu 161 73 "the sheet's send question"
xdotool mousemove --window "$dlg" 292 263 click 1
for ((i = 0; i < 60; i++)); do
  grep -q 'N-0001' "$work/taxservice.log" && break
  sleep 0.5
done
sleep 2
dlg=$(timeout 10 xdotool search --sync --onlyvisible --name '^Mensaje' | head -1)
[ -n "$dlg" ] && k Return
sleep 2
shot 12_hoja_enviada
k Escape
sleep 1

echo "road: the program was driven; checking the database"
kill "$prog_pid" 2> /dev/null
wait "$prog_pid" 2> /dev/null
prog_pid=

sql() {
  isql-fb -q -user SYSDBA -password masterkey "$db" << EOF 2>&1 | sed '/^$/d; /^=*$/d' | tr -s ' '
set heading off;
$1
EOF
}
expect() {
  local got
  got=$(sql "$2" | xargs)
  if [ "$got" != "$3" ]; then
    echo "road: $1: expected '$3', got '$got'" >&2
    status=1
  else
    echo "road: $1: $got"
  fi
}
status=0
expect "issued invoice" \
  "select NRO_FACTURA, SERIE_FACTURA, NUM_FACTURA, IMPORTE_TOTAL, TIPO_FACT, CONFIRMADO from SII_FAC_VTA where NRO_FACTURA = 'T-0200';" \
  "T-0200 T 0200 121.00 F1 S"
expect "its chained record" \
  "select count(*) from SII_TBAI_NROS n join SII_FAC_VTA f on f.COD_ENTORNO = n.COD_ENTORNO and f.TBAI_NRO = n.TBAI_NRO where f.NRO_FACTURA = 'T-0200';" \
  "1"
expect "its line" \
  "select NOEX_TIPO_IMPOSITIVO, BASE_IMPONIBLE, NOEX_CUOTA_REPERCUTIDA from SII_FAC_VTA_DGL where NRO_FACTURA = 'T-0200';" \
  "21.00 100.00 21.00"
expect "its totals" \
  "select BASE_IMPONIBLE, CUOTA_IVA, CUOTA_TOTAL from SII_FAC_VTA where NRO_FACTURA = 'T-0200';" \
  "100.00 21.00 21.00"
expect "sent, and its annulment" \
  "select e.TIPO_OPER, f.ENVIADO, e.RES_ESTADO_REG from SII_FAC_VTA f join SII_ENVIO e on e.TIPO_REG = f.TIPO_REG and e.NRO_FAC_VTA = f.NRO_FACTURA where f.NRO_FACTURA = 'T-0200' order by e.TIPO_OPER;" \
  "A00 S CORRECTO AN0 S CORRECTO"
expect "its collection" \
  "select TIPO_REG, FECHA, IMPORTE, MEDIO, CONFIRMADO from SII_FAC_VTA_COBRO where NRO_FACTURA = 'T-0200';" \
  "P 2026-12-15 50.00 01 N"
expect "received invoice" \
  "select TIPO_REG, NRO_FACTURA_EMISOR, FECHA_EXPEDICION, DESC_OPERACION, CP_NIF, CONFIRMADO from SII_FAC_COM where NRO_FACTURA = 'FR-0300';" \
  "P A-77 2026-12-10 Compra del recorrido B12345674 N"
expect "its VAT line, the tax computed" \
  "select BASE_IMPONIBLE, TIPO_IMPOSITIVO, CUOTA_SOPORTADA from SII_FAC_COM_DGL where NRO_FACTURA = 'FR-0300';" \
  "100.00 21.00 21.00"
expect "its header's VAT, the line's" \
  "select BASE_IMPONIBLE, TIPO_IMPOSITIVO, CUOTA_SOPORTADA, IMPORTE_TOTAL from SII_FAC_COM where NRO_FACTURA = 'FR-0300';" \
  "100.00 21.00 21.00 121.00"
expect "annulled and its annulment sent" \
  "select ANULADO, ENVIADO_ANULACION from SII_FAC_VTA where NRO_FACTURA = 'T-0200';" \
  "S S"
expect "the sheet lists the month's draft only" \
  "select e.NRO_FAC_VTA, c.CONFIRMADO from SII_ENVIO e join SII_ENVIO_CAB c on c.ID = e.ID where c.NOMBRE = 'Diciembre';" \
  "N-0001 S"
expect "the draft confirmed and sent" \
  "select CONFIRMADO, ENVIADO from SII_FAC_VTA where NRO_FACTURA = 'N-0001';" \
  "S S"
expect "the drafts of 2024 left as they were" \
  "select count(*) from SII_FAC_VTA where CONFIRMADO = 'N' and FECHA_EXPEDICION < '2025-01-01';" \
  "$borradores2024"
expect "every line of a three-line invoice kept" \
  "select count(*) from SII_FAC_VTA_DGL where NRO_FACTURA = 'T-0001';" \
  "3"
if [ "$usuario" != SYSDBA ]; then
  expect "the program worked as $usuario through the role" \
    "select ULT_ROL from USUARIO where CODIGO = '$usuario';" \
    "PENDREL_USUARIO"
fi
pdf=$(pdftotext "$work/factura.pdf" - 2> /dev/null | tr -s ' \n' ' ')
for text in 'Factura T-0200' 'Venta del recorrido' 'Cuota IVA 21,00' 'Total factura 121,00'; do
  if [[ "$pdf" == *"$text"* ]]; then
    echo "road: the printed invoice reads '$text'"
  else
    echo "road: the printed invoice lacks '$text': $pdf" >&2
    status=1
  fi
done
grep -q 'T-0200' "$work/taxservice.log" || {
  echo "road: the local tax service received no T-0200" >&2
  status=1
}
[ "$status" = 0 ] || fail "the database does not hold what was typed"
echo "road: PASSED"
