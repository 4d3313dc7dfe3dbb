#!/usr/bin/env bash
# Installs a Windows build tree, and the tree of the other bitness when there
# is one, side by side under one root as qrpc_client-<processor>, checks the
# layout, builds the README's examples against the installed packages as a
# separate project with the tree's toolchain file (which must find the package
# of its own processor), and runs them under Wine against the installed demo
# server, with the compiler's runtime DLLs beside them as the README says.
# Usage: package_test.sh BUILD_DIR SOURCE_DIR WORK_DIR TOOLCHAIN_FILE PROCESSOR CXX
#                        [PEER_BUILD_DIR PEER_PROCESSOR]
set -euo pipefail

build=$1
source=$2
work=$3
toolchain=$4
processor=$5
cxx=$6
peer_build=${7:-}
peer_processor=${8:-}
root=$work/root
prefix=$root/qrpc_client-$processor

fail() {
  echo "package_test: $*" >&2
  exit 1
}

# Runs a Windows program under Wine.
wine_run() {
  "$source/scripts/wine.sh" run "$@"
}

server_pid=
server_hwnd=
servers_started=0

# Starts a server program in the background and reads the window handle from
# the first line of its output into server_hwnd (the first word after
# "window", or the whole line).
start_server() {
  servers_started=$((servers_started + 1))
  local out=$work/server-$servers_started.out line=
  : >"$out"
  # Not through wine_run: $! must be the Wine process itself, which the
  # script's exec becomes.
  "$source/scripts/wine.sh" run "$@" >"$out" 2>"$out.err" &
  server_pid=$!
  for _ in $(seq 1 600); do
    if [ "$(wc -l <"$out")" -ge 1 ]; then
      line=$(head -n 1 "$out" | tr -d '\r')
      break
    fi
    kill -0 "$server_pid" 2>/dev/null || fail "server $1 ended early: $(cat "$out.err")"
    sleep 0.1
  done
  [ -n "$line" ] || fail "server $1 printed no line within 60 s"
  case $line in
    window\ *) server_hwnd=$(echo "$line" | cut -d' ' -f2) ;;
    *) server_hwnd=$line ;;
  esac
  [[ $server_hwnd =~ ^[0-9]+$ ]] || fail "server $1 announced '$line'"
}

# Waits up to 20 s for the running server to end by itself; then ends it.
stop_server() {
  [ -n "$server_pid" ] || return 0
  for _ in $(seq 1 200); do
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$server_pid" 2>/dev/null; then
    kill "$server_pid"
    wait "$server_pid" || true
    server_pid=
    fail "the server did not stop"
  fi
  local status=0
  wait "$server_pid" || status=$?
  server_pid=
  [ "$status" -eq 0 ] || fail "the server exited with $status"
}

# A server left running by a failed step is ended, by the ID it was started with.
cleanup() {
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill "$server_pid" || true
    wait "$server_pid" || true
  fi
}
trap cleanup EXIT

# Checks that running "$@" exits with $expected_status and prints $expected_out.
expect() {
  local expected_status=$1 expected_out=$2
  shift 2
  local out status=0
  out=$(wine_run "$@" | tr -d '\r') || status=$?
  [ "$status" -eq "$expected_status" ] || fail "$* exited with $status, not $expected_status"
  [ "$out" = "$expected_out" ] || fail "$* printed '$out', not '$expected_out'"
  echo "ok: $*"
}

rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || fail "cmake --install failed"
if [ -n "$peer_build" ]; then
  cmake --install "$peer_build" --prefix "$root/qrpc_client-$peer_processor" >>"$work/install.log" ||
    fail "cmake --install of $peer_build failed"
fi

for file in bin/qrpc_client.dll bin/qrpc-call.exe bin/qrpc-demo-server.exe \
  include/qrpc_client.h include/qrpc_client.hpp include/qrpc_server.h \
  lib/libqrpc_client.dll.a lib/qrpc_client.lib \
  lib/libqrpc_server.a lib/libqrpc_protocol.a lib/libqrpc_codec.a \
  lib/cmake/qrpc_client/qrpc_clientConfig.cmake \
  lib/cmake/qrpc_client/qrpc_clientConfigVersion.cmake; do
  [ -f "$prefix/$file" ] || fail "not installed: $file"
done
echo "ok: installed layout"

cmake -S "$source/tests/package/consumer" -B "$work/consumer" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_FIND_ROOT_PATH="$root" >"$work/configure.log" ||
  { cat "$work/configure.log"; fail "the consumer did not configure"; }
found=$(sed -n 's/^qrpc_client_DIR:PATH=//p' "$work/consumer/CMakeCache.txt")
[ "$found" = "$prefix/lib/cmake/qrpc_client" ] || fail "the consumer found the package in '$found'"
cmake --build "$work/consumer" >"$work/build.log" ||
  { cat "$work/build.log"; fail "the consumer did not build"; }
echo "ok: consumer built against $found"

client=$work/consumer/example-client.exe
wrapper_client=$work/consumer/example-wrapper-client.exe
[ -f "$work/consumer/qrpc_client.dll" ] || fail "qrpc_client.dll was not copied beside the client"
# The programs link the compiler's runtime as MinGW does by default (the
# server helper's C++ needs libstdc++); its DLLs go beside them, as the README
# says.
runtime=$(for program in "$client" "$wrapper_client" "$work/consumer/example-server.exe"; do
  "$processor-w64-mingw32-objdump" -p "$program" |
    sed -n 's/^\tDLL Name: \(lib\(stdc++\|gcc_s\|winpthread\).*\)/\1/p'
done | sort -u)
grep -qx 'libstdc++-6.dll' <<<"$runtime" || fail "the example server does not use libstdc++-6.dll"
for dll in $runtime; do
  cp "$("$cxx" -print-file-name="$dll")" "$work/consumer/"
done
echo "ok: beside the programs:" $runtime

# The example clients, on the functions and through the wrapper, against the
# installed demo server.
start_server "$prefix/bin/qrpc-demo-server.exe" --class "qrpc-package-test-$$"
expect 0 "hello" "$client" "$server_hwnd" echo hello
expect 0 "ABC" "$client" "$server_hwnd" upper abc
expect 2 "" "$client" "$server_hwnd" fail 9
expect 0 "hello" "$wrapper_client" "$server_hwnd" echo hello
expect 0 "ABC" "$wrapper_client" "$server_hwnd" upper abc
expect 2 "" "$wrapper_client" "$server_hwnd" fail 9
expect 0 "bye" "$prefix/bin/qrpc-call.exe" --hwnd "$server_hwnd" --method quit --params ""
stop_server
expect 1 "" "$client" "$server_hwnd" echo gone
expect 1 "" "$wrapper_client" "$server_hwnd" echo gone
# The wrapper refuses a null window with std::invalid_argument.
expect 64 "" "$wrapper_client" 0 echo x

# The example server, called by the example clients and by the installed qrpc-call.
start_server "$work/consumer/example-server.exe"
expect 0 "olleh" "$client" "$server_hwnd" reverse hello
expect 0 "olleh" "$wrapper_client" "$server_hwnd" reverse hello
expect 0 "cba" "$prefix/bin/qrpc-call.exe" --hwnd "$server_hwnd" --method reverse --params abc
expect 2 "" "$client" "$server_hwnd" nosuch x
expect 2 "" "$wrapper_client" "$server_hwnd" nosuch x
expect 0 "" "$client" "$server_hwnd" quit ""
stop_server

echo "package_test: passed"
