#!/usr/bin/env bash
# A GoogleTest program of the Windows builds ends only once the threads it
# started have got through their start: the program's test starts a thread as
# it ends, and each run must leave the file that the thread makes as it
# starts. Without the wait, the process ends before the thread has started,
# which 32-bit Wine may end with a SIGSEGV of its own.
# Usage: late_thread_test.sh WINE_SH PROGRAM WORK_DIR
set -euo pipefail

wine_sh=$1
program=$2
work=$3

# Runs of the program: one ending before its thread started fails the test.
runs=5
# How long one run may take.
run_seconds=60

rm -rf "$work"
mkdir -p "$work"
cd "$work"
failed=0
for run in $(seq 1 "$runs"); do
  rm -f late_thread_started
  status=0
  timeout "$run_seconds" "$wine_sh" run "$program" >"run$run.out" 2>"run$run.err" || status=$?
  if [ "$status" != 0 ]; then
    echo "late_thread_test: run $run: status $status; standard error:" >&2
    cat "run$run.err" >&2
    failed=1
  elif [ ! -f late_thread_started ]; then
    echo "late_thread_test: run $run: the program ended before its thread had started" >&2
    failed=1
  fi
done
exit "$failed"
