#!/usr/bin/env bash
# Builds the optimised native preset and runs the benchmarks: our MD5 beside
# OpenSSL's, the TLV codec beside memcpy. Arguments go to Google Benchmark
# (default: 5 repetitions, medians shown).
#   scripts/bench.sh [--benchmark_filter=md5 ...]
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset bench
cmake --build --preset bench

if [ $# -eq 0 ]; then
  set -- --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
fi
build/bench/bench/codec_bench "$@"
