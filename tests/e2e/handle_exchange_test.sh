#!/usr/bin/env bash
# A window handle that the demo server of one bitness prints is accepted by
# qrpc-call of the other bitness, in its decimal and its hex form.
# Usage: handle_exchange_test.sh SOURCE_DIR BIN_32 BIN_64 WORK_DIR
# (BIN_n: the bin/ directory of the n-bit build tree).
set -euo pipefail

source=$1
declare -A bin=([32]=$2 [64]=$3)
work=$4
wine_sh=$source/scripts/wine.sh
server_pid=

fail() {
  echo "handle_exchange_test: $*" >&2
  exit 1
}

# A server left running by a failed step is ended by the ID it was started with.
cleanup() {
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill "$server_pid" || true
    wait "$server_pid" || true
  fi
}
trap cleanup EXIT

# Checks that qrpc-call of bitness $1 with the remaining arguments prints $expected.
expect_call() {
  local bits=$1 out
  shift
  out=$("$wine_sh" run "${bin[$bits]}/qrpc-call.exe" "$@" | tr -d '\r') ||
    fail "$bits-bit qrpc-call $* failed"
  [ "$out" = "$expected" ] || fail "$bits-bit qrpc-call $* printed '$out', not '$expected'"
  echo "ok: $bits-bit qrpc-call $*"
}

mkdir -p "$work"
for server_bits in 32 64; do
  if [ "$server_bits" = 32 ]; then client_bits=64; else client_bits=32; fi
  out=$work/server-$server_bits.out
  : >"$out"
  "$wine_sh" run "${bin[$server_bits]}/qrpc-demo-server.exe" --class "qrpc-handles-$$-$server_bits" \
    >"$out" 2>"$out.err" &
  server_pid=$!
  for _ in $(seq 1 600); do
    [ "$(wc -l <"$out")" -ge 1 ] && break
    kill -0 "$server_pid" 2>/dev/null || fail "the $server_bits-bit server ended early: $(cat "$out.err")"
    sleep 0.1
  done
  # The line reads: window <decimal> <0x hex> process <pid>
  read -r word decimal hex _ < <(head -n 1 "$out" | tr -d '\r') ||
    fail "the $server_bits-bit server printed no line"
  [ "$word" = window ] || fail "the $server_bits-bit server announced '$word $decimal $hex'"
  echo "the $server_bits-bit server printed window $decimal $hex"

  expected="from $client_bits bits"
  expect_call "$client_bits" --hwnd "$decimal" --method echo --params "$expected"
  expect_call "$client_bits" --hwnd "$hex" --method echo --params "$expected"
  expected=bye
  expect_call "$client_bits" --hwnd "$decimal" --method quit --params ""
  wait "$server_pid" || fail "the $server_bits-bit server exited with $?"
  server_pid=
done
echo "handle_exchange_test: passed"
