#!/usr/bin/env bash
# Runs the benchmarks and prints each figure beside its baseline:
#   - native, optimised preset: our MD5 beside OpenSSL's, the TLV codec and the
#     key stream beside memcpy. Arguments go to Google Benchmark (default: 5
#     repetitions, medians shown). Then the peak heap of one invoke on each
#     side, with a counting allocator, beside its target.
#   - win32 preset under Wine: invokes into a real server process, 32-bit and
#     then 64-bit (the win64 preset's), beside the full bare round (the same
#     system calls and copies with no frame, hash or scramble) and the floor
#     (the bare round and an echo's four MD5 passes). Their tables go to build/bench-invoke/
#     (invoke-32-32.tsv, invoke-32-64.tsv), plotted into invoke.svg there.
#   scripts/bench.sh [--benchmark_filter=md5 ...]
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset bench
cmake --build --preset bench

if [ $# -eq 0 ]; then
  set -- --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
fi
build/bench/bench/codec_bench "$@"
build/bench/bench/heap_bench

trap 'scripts/wine.sh stop' EXIT
cmake --preset win32
cmake --build --preset win32 --target invoke_bench
cmake --preset win64
cmake --build --preset win64 --target e2e_server

# Returns the Windows path of a Unix path: Wine names the Unix root Z:.
windows_path() {
  echo "Z:$(sed 's|/|\\|g' <<<"$1")"
}

results=build/bench-invoke
mkdir -p "$results"
echo
scripts/wine.sh run build/win32/bench/invoke/invoke_bench.exe \
  --table "$(windows_path "$PWD/$results/invoke-32-32.tsv")"
echo
scripts/wine.sh run build/win32/bench/invoke/invoke_bench.exe \
  --table "$(windows_path "$PWD/$results/invoke-32-64.tsv")" \
  "$(windows_path "$PWD/build/win64/tests/e2e/e2e_server.exe")"
gnuplot -e "output='$results/invoke.svg'" \
  -e "table1='$results/invoke-32-32.tsv'; title1='32-bit client, 32-bit server'" \
  -e "table2='$results/invoke-32-64.tsv'; title2='32-bit client, 64-bit server'" \
  bench/invoke/invoke_plot.gp
echo
echo "tables and plot: $results/"
