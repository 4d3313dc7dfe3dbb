#!/usr/bin/env bash
# The main job, for a fresh Debian 12 machine: sets the machine up, builds the
# 32-bit and the 64-bit Windows presets, starts the 64-bit demo server under
# Wine and makes a few invokes with the 32-bit qrpc-call (a success, a window
# found by its class, a hex dump, a server error and a timeout) and one with
# the 64-bit qrpc-call, showing what each printed. Fails when an
# invoke does not end as it should. The demo server and the Wine server are
# stopped on every path, so nothing is left running.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
server_bin=$root/build/win64/bin
client_bin=$root/build/win32/bin

scripts/setup.sh
for preset in win32 win64; do
  cmake --preset $preset
  cmake --build --preset $preset
done

server_pid=
server_hwnd=
work=$(mktemp -d)

# Runs qrpc-call of client_bin with the given arguments.
qrpc_call() {
  "$root/scripts/wine.sh" run "$client_bin/qrpc-call.exe" "$@"
}

# Stops the demo server (its quit method, then by its process ID if it must)
# and the Wine server, whatever state the job is in.
stop_all() {
  local status=$?
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    if [ -n "$server_hwnd" ]; then
      qrpc_call --hwnd "$server_hwnd" --method quit --params "" --timeout 10000 >/dev/null 2>&1 || true
    fi
    for _ in $(seq 1 100); do
      kill -0 "$server_pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$server_pid" 2>/dev/null; then kill "$server_pid" 2>/dev/null || true; fi
    wait "$server_pid" 2>/dev/null || true
  fi
  "$root/scripts/wine.sh" stop
  rm -rf "$work"
  exit "$status"
}
trap stop_all EXIT

# Shows a qrpc-call invoke with what it printed, and checks its exit status.
#   invoke EXPECTED_STATUS ARGUMENTS...
invoke() {
  local expected=$1 status=0 shown=qrpc-call arg
  shift
  for arg in "$@"; do
    if [[ -z $arg || $arg == *" "* ]]; then shown+=" '$arg'"; else shown+=" $arg"; fi
  done
  echo
  echo "\$ $shown"
  qrpc_call "$@" >"$work/out" 2>"$work/err" || status=$?
  sed 's/^/  stdout: /' "$work/out"
  sed 's/^/  stderr: /' "$work/err"
  echo "  exit status: $status"
  if [ "$status" -ne "$expected" ]; then
    echo "main-job: expected exit status $expected" >&2
    exit 1
  fi
}

class=qrpc-main-job-$$
echo
echo "Starting the 64-bit demo server (class $class) under Wine"
# $! stands for the server: wine.sh passes a kill on to it and exits with its
# status.
"$root/scripts/wine.sh" run "$server_bin/qrpc-demo-server.exe" --class "$class" \
  >"$work/server.out" 2>"$work/server.err" &
server_pid=$!
for _ in $(seq 1 1200); do
  if [ "$(wc -l <"$work/server.out")" -ge 1 ]; then break; fi
  if ! kill -0 "$server_pid" 2>/dev/null; then
    echo "main-job: the demo server ended early:" >&2
    cat "$work/server.err" >&2
    exit 1
  fi
  sleep 0.1
done
line=$(head -n 1 "$work/server.out" | tr -d '\r')
echo "demo server: $line"
# The line reads: window <decimal> <0x hex> process <pid>
read -r word server_hwnd hwnd_hex _ <<<"$line"
if [ "$word" != window ] || ! [[ $server_hwnd =~ ^[0-9]+$ ]]; then
  echo "main-job: the demo server did not announce its window" >&2
  exit 1
fi

invoke 0 --hwnd "$server_hwnd" --method echo --params "hello from qrpc-call"
invoke 0 --class "$class" --method upper --params "found by its class"
invoke 0 --hwnd "$hwnd_hex" --method echo --params-hex "00 01 02 71 72 70 63 ff" --hex
invoke 2 --hwnd "$server_hwnd" --method fail --params 42
invoke 1 --hwnd "$server_hwnd" --method sleep --params 3000 --timeout 500
echo
echo "The same server through the 64-bit qrpc-call:"
client_bin=$root/build/win64/bin
invoke 0 --hwnd "$server_hwnd" --method upper --params "from a 64-bit client"
client_bin=$root/build/win32/bin
# The quit waits for the sleep that timed out above, then stops the server.
invoke 0 --hwnd "$server_hwnd" --method quit --params ""

for _ in $(seq 1 100); do
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$server_pid" 2>/dev/null; then
  echo "main-job: the demo server did not stop after quit" >&2
  exit 1
fi
status=0
wait "$server_pid" || status=$?
server_pid=
echo
echo "The demo server stopped with exit status $status."
[ "$status" -eq 0 ]
