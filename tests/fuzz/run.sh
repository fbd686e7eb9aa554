#!/usr/bin/env bash
# Builds the libFuzzer targets of the text parsers and runs each for a while under ASan and
# UBSan. Not part of .ci/run; run it by hand after changing one of these parsers:
#   tests/fuzz/run.sh [SECONDS_PER_TARGET] [TARGET...]      (default 180 s, every target)
# Targets: condiciones (template conditions), formatos (value formats), comandos (menu commands),
# informes (report templates prepared, drawn and exported), preparados (prepared-report files read,
# shown in the preview, drawn, exported and written again), respuestas (replies read against every
# stored reply template), consultasql (the query tool's classifier), filtros (filters to SQL,
# run by the engine), descompresion (the bounded inflater of compressed replies) and cabeceras
# (a reply's header block read by GetInetResource from a server of its own on 127.0.0.1).
# respuestas, consultasql and filtros use a company database made here from db/.
#
# The layers are taken from build/ as scripts/setup.sh builds them (GCC, not instrumented); the
# parser sources under test and the text helpers they stand on are compiled again with clang,
# instrumented for coverage, ASan and UBSan, and replace their copies in those libraries. Needs
# clang and libclang-rt-14-dev. Everything goes to build-fuzz/ (corpora in build-fuzz/corpus/).
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-180}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(condiciones formatos comandos informes preparados respuestas consultasql filtros descompresion cabeceras)

# The layers each target links (first the one that stands on the others); every layer unless
# listed. Only the layers the chosen targets need are built.
all_layers="ui report startup webservices datasets dbutils fbaccess base platform"
declare -A layers=([preparados]="report platform")
build_targets=()
for t in "${targets[@]}"; do
  l=${layers[$t]:-$all_layers}
  [[ " ${build_targets[*]:-} " == *" qel_${l%% *} "* ]] || build_targets+=("qel_${l%% *}")
done
BUILD_TARGETS="${build_targets[*]}" bash scripts/setup.sh
out=build-fuzz
mkdir -p "$out/obj" "$out/corpus"

declare -A sources=(
  [condiciones]="src/webservices/qeldbparsercond.cpp src/fbaccess/qelsqltokens.cpp src/platform/rtl/variant.cpp"
  [formatos]="src/webservices/qeldbparserfmt.cpp src/base/qeldateutils.cpp src/platform/rtl/dateutils.cpp src/platform/rtl/sysutils.cpp"
  [comandos]="src/framework_ui/menus/qelappmenus.cpp src/base/qelutilsbase.cpp src/base/qelutils.cpp src/platform/rtl/stringlist.cpp"
  [informes]="src/platform/report/frexpr.cpp src/platform/report/frtemplate.cpp src/platform/report/frreport.cpp src/platform/report/frexport.cpp src/platform/rtl/csvtext.cpp"
  [preparados]="src/platform/report/frexport.cpp src/platform/report/frpreview.cpp"
  [respuestas]="src/webservices/qeldbxmlparser.cpp src/webservices/qeldbjsonparser.cpp src/webservices/qeldbparser.cpp"
  [consultasql]="src/framework_ui/admin/formconsultasql.cpp src/base/qelutilsbase.cpp"
  [filtros]="src/dbutils/dictionary/qelfiltrosql.cpp"
  [descompresion]="src/base/qelcompress.cpp"
  [cabeceras]="src/webservices/qelinet.cpp src/platform/net/http.cpp src/base/qelcompress.cpp"
)
# The targets that read the company database.
declare -A empresa=([respuestas]=1 [consultasql]=1 [filtros]=1)

pkgs="Qt6Core Qt6Gui Qt6Widgets Qt6Network Qt6PrintSupport libxml-2.0 xmlsec1-openssl libcurl libzip openssl zlib"
cflags="-std=c++20 -g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined -fPIC -Isrc -I/usr/include/firebird $(pkg-config --cflags $pkgs)"

for t in "${targets[@]}"; do
  [ -n "${sources[$t]:-}" ] || { echo "fuzz: unknown target $t" >&2; exit 2; }
  libs=()
  for l in ${layers[$t]:-$all_layers}; do libs+=("build/libqel_$l.a"); done
  objs=()
  for s in tests/fuzz/fuzz_$t.cpp ${sources[$t]}; do
    o="$out/obj/$t-$(basename "$s" .cpp).o"
    clang++ $cflags -fsanitize=fuzzer-no-link -c "$s" -o "$o"
    objs+=("$o")
  done
  clang++ -fsanitize=fuzzer,address,undefined -o "$out/fuzz_$t" "${objs[@]}" \
    -Wl,--start-group "${libs[@]}" -Wl,--end-group $(pkg-config --libs $pkgs) -lzint -lfbclient -lpthread
done

# The conditions read a system row of an embedded database made here.
db="$PWD/$out/fuzz.fdb"
if [[ " ${targets[*]} " == *" condiciones "* ]]; then
  rm -f "$db"
  echo "create database '$db' user 'SYSDBA' default character set UTF8;" | isql-fb -q
fi

# The company database: made again each run, from db/.
company="$PWD/$out/empresa.fdb"
for t in "${targets[@]}"; do
  if [ -n "${empresa[$t]:-}" ]; then
    bash scripts/create_db.sh "$company"
    break
  fi
done

export ASAN_OPTIONS=detect_leaks=0:intercept_tls_get_addr=0:detect_stack_use_after_return=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for t in "${targets[@]}"; do
  mkdir -p "$out/corpus/$t"
  cp -n tests/fuzz/seeds/$t/* "$out/corpus/$t/" 2>/dev/null || true
  echo "fuzz: $t for $seconds s"
  if [ -n "${empresa[$t]:-}" ]; then export QEL_FUZZ_DB="$company"; else export QEL_FUZZ_DB="$db"; fi
  "$out/fuzz_$t" -max_total_time="$seconds" -max_len=4096 -timeout=20 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix="$out/crash-$t-" "$out/corpus/$t"
done
