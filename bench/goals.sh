#!/usr/bin/env bash
# The speed goals side by side, in one run: each line is the program against its peer or its
# floor, measured by the benchmark that interleaves them (see each program's header), with the
# machine's load when it ran.
#   bench/goals.sh [BUILD_DIR]        (the `benchmarks` target built in BUILD_DIR, default build)
# ROUNDS (default 5) sets the sending rounds and STARTS (default 10) the start-up runs. Every
# benchmark's own output is kept in a folder whose name is printed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bench=$build/bench
rounds=${ROUNDS:-5}
starts=${STARTS:-10}
for t in bench_chained_bench bench_envio_requests_bench bench_ibdataset_bench \
  bench_primerpintado_bench bench_report_bench bench_gridpeer_bench; do
  [ -x "$bench/$t" ] || {
    echo "goals: $bench/$t is not built (cmake --build $build --target benchmarks)" >&2
    exit 2
  }
done
out=$(mktemp -d)
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

load() { cut -d' ' -f1-3 /proc/loadavg; }
# The value of counter $2 in the Google Benchmark JSON file $1 for the run named $3.
counter() {
  python3 -c 'import json,sys
d=json.load(open(sys.argv[1]))
print("%.2f" % next(b[sys.argv[2]] for b in d["benchmarks"] if b["name"].startswith(sys.argv[3])))' \
    "$1" "$2" "$3"
}
row() { printf '%-46s %-34s %-12s %s\n' "$1" "$2" "$3" "$4"; }

row "goal" "measured" "target" "load (1, 5, 15 min)"

l=$(load)
"$bench/bench_chained_bench" --benchmark_filter=ConfirmarFrenteAlSuelo \
  --benchmark_out="$out/chained.json" --benchmark_out_format=json > "$out/chained.txt" 2>&1
row "confirm 1000 Verifactu / floor" "$(counter "$out/chained.json" razon BM_ConfirmarFrenteAlSuelo/0)x" "<= 2x" "$l"
row "confirm 1000 TicketBAI / floor" "$(counter "$out/chained.json" razon BM_ConfirmarFrenteAlSuelo/1)x" "<= 2x" "$l"

l=$(load)
"$bench/bench_envio_requests_bench" "$rounds" > "$out/envio.txt" 2>&1
tbai=$(sed -n 's/^median TicketBAI.*ratio \([0-9.]*\)$/\1/p' "$out/envio.txt")
vf=$(sed -n 's/^median Verifactu.*program\/(1.3 python + floor) \([0-9.]*\)$/\1/p' "$out/envio.txt")
row "send 1000 TicketBAI / python requests" "${tbai}x" "<= 1.5x" "$l"
row "send Verifactu sheet / (1.3 python + floor)" "${vf}x" "<= 1x" "$l"

l=$(load)
"$bench/bench_ibdataset_bench" --benchmark_filter='FirstOpenOverClientLibrary/1000000' \
  --benchmark_out="$out/ibdataset.json" --benchmark_out_format=json > "$out/ibdataset.txt" 2>&1
row "first open 1M x 10, CPU / C API loop" "$(counter "$out/ibdataset.json" cpu_ratio BM_FirstOpen)x (kept rows $(counter "$out/ibdataset.json" cpu_ratio_kept BM_FirstOpen)x)" "<= 1.15x" "$l"
row "first open 1M x 10, peak / C API loop" "$(counter "$out/ibdataset.json" mem_ratio BM_FirstOpen)x" "<= 1.5x" "$l"
row "first open 1M x 10, peak / loop keeping rows" "$(counter "$out/ibdataset.json" mem_ratio_kept BM_FirstOpen)x" "-" "$l"

l=$(load)
"$bench/bench_primerpintado_bench" --benchmark_out="$out/pintado.json" \
  --benchmark_out_format=json > "$out/pintado.txt" 2>&1
row "\"Facturas emitidas\" to first paint, CPU" "$(counter "$out/pintado.json" cpu_ms BM_FacturasEmitidasPrimerPintado) ms" "< 100 ms" "$l"
row "  the same on a just installed database" "$(counter "$out/pintado.json" cpu_ms BM_FacturasEmitidasTrasInstalar) ms" "< 100 ms" "$l"

if [ -x "$build/tools/qelminimalwindow" ] && command -v Xvfb > /dev/null; then
  l=$(load)
  SESSION_BUS=0 bash bench/startup_time.sh "$starts" "$build" > "$out/start.txt" 2>&1
  idle=$(sed -n 's/^median cpu to rest:.*ratio \([0-9.]*\)$/\1/p' "$out/start.txt" | head -1)
  shown=$(sed -n 's/^median:.*ratio \([0-9.]*\)$/\1/p' "$out/start.txt" | head -1)
  row "start, CPU to rest / minimal window" "${idle:-?}x (shown ${shown:-?}x)" "<= 2x" "$l"
fi

l=$(load)
"$bench/bench_report_bench" --benchmark_filter=ListaPdfFrenteAReportlab \
  --benchmark_out="$out/report.json" --benchmark_out_format=json > "$out/report.txt" 2>&1
row "report 1000 rows to PDF / reportlab" "$(counter "$out/report.json" cpu_ratio BM_ListaPdf)x" "keep" "$l"

l=$(load)
"$bench/bench_gridpeer_bench" --benchmark_filter='GridFrenteAQSqlQueryModel/1000000/' \
  --benchmark_out="$out/gridpeer.json" --benchmark_out_format=json > "$out/gridpeer.txt" 2>&1
if grep -q '"mem_ratio"' "$out/gridpeer.json"; then
  row "grid 1M to the last row / QSqlQueryModel" "$(counter "$out/gridpeer.json" cpu_ratio BM_GridFrente)x CPU, $(counter "$out/gridpeer.json" mem_ratio BM_GridFrente)x peak" "keep" "$l"
else
  row "grid 1M to the last row / QSqlQueryModel" "peer missing (no QIBASE driver)" "keep" "$l"
fi

echo "outputs: $out"
