#!/usr/bin/env bash
# scripts/wine.sh under Wine with a program that faults: a run that an
# unhandled fault ends fails with the fault's status (5, the low byte of an
# access violation's 0xC0000005) and within seconds, whether the fault is in
# the main thread, in a second thread or comes with the process heap locked,
# and the program's output and Wine's line about the fault reach the caller;
# a program's own status is passed on as it is.
# Usage: wine_fault_test.sh WINE_SH PROGRAM WORK_DIR
set -euo pipefail

wine_sh=$1
program=$2
work=$3

# How long one run may take: Wine starts and ends the program in a second or
# two; a run that waits for a debugger does not end.
run_seconds=60

rm -rf "$work"
mkdir -p "$work"
failed=0

# Each row: the program's argument and the status that wine.sh must exit with.
rows=(
  "main 5"
  "thread 5"
  "heap 5"
  "exits 7"
)
for row in "${rows[@]}"; do
  read -r where want <<<"$row"
  status=0
  timeout "$run_seconds" "$wine_sh" run "$program" "$where" >"$work/$where.out" 2>"$work/$where.err" || status=$?
  if [ "$status" != "$want" ]; then
    echo "wine_fault_test: $where: status $status, not $want; standard error:" >&2
    cat "$work/$where.err" >&2
    failed=1
    continue
  fi
  # Wine's C runtime ends its lines with a carriage return.
  if ! tr -d '\r' <"$work/$where.out" | grep -qxF "faulting program: $where"; then
    echo "wine_fault_test: $where: the program's output is lost: '$(cat "$work/$where.out")'" >&2
    failed=1
  fi
  if [ "$want" = 5 ] && ! grep -q '^wine: Unhandled page fault' "$work/$where.err"; then
    echo "wine_fault_test: $where: Wine's line about the fault is lost: '$(cat "$work/$where.err")'" >&2
    failed=1
  fi
done
exit "$failed"
