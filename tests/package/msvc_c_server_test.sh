#!/usr/bin/env bash
# Builds tests/package/msvc_c_server/, the tests' C server in the MSVC ABI,
# against the package in PREFIX (the unpacked release archive) with a C
# compiler for the MSVC target of the processor: clang-cl (FRONT_END msvc) or
# clang, clang's GNU driver (FRONT_END gnu). Checks that it found the package
# there and imports only kernel32.dll, user32.dll and qrpc_server.dll (no C
# runtime), and runs it under Wine, the package's qrpc_server.dll beside it,
# against the package's qrpc-call: an echo, a server error, an unknown method
# and the quit that ends it with status 0.
# Usage: msvc_c_server_test.sh SOURCE_DIR PREFIX WORK_DIR PROCESSOR FRONT_END
#                              COMPILER LLD_LINK ARCHIVER LLVM_DLLTOOL OBJDUMP
set -euo pipefail

source=$1
prefix=$2
work=$3
processor=$4
front_end=$5
compiler=$6
lld_link=$7
archiver=$8
llvm_dlltool=$9
objdump=${10}

test_name="msvc_c_server_test ($front_end)"
# shellcheck source=tests/package/helpers.sh
source "$source/tests/package/helpers.sh"

rm -rf "$work"
mkdir -p "$work"
build=$work/build
configure_msvc C "$source/tests/package/msvc_c_server" "$build" "$prefix" \
  -DQRPC_LLVM_DLLTOOL="$llvm_dlltool"
found=$(sed -n 's/^qrpc_client_DIR:PATH=//p' "$build/CMakeCache.txt")
[ "$found" = "$prefix/lib/cmake/qrpc_client" ] || fail "the C server found the package in '$found'"
cmake --build "$build" >"$work/build.log" 2>&1 ||
  { cat "$work/build.log"; fail "the C server did not build"; }

server=$build/c-test-server.exe
imports=$("$objdump" -p "$server" | sed -n 's/^\tDLL Name: //p' | tr a-z A-Z | sort | xargs)
[ "$imports" = "KERNEL32.DLL QRPC_SERVER.DLL USER32.DLL" ] ||
  fail "the C server imports $imports, not KERNEL32.DLL, USER32.DLL and QRPC_SERVER.DLL alone"
cp "$prefix/bin/qrpc_server.dll" "$build/"
echo "ok: C server built for $processor-pc-windows-msvc against $found; imports $imports"

call=$prefix/bin/qrpc-call.exe
class=qrpc-msvc-c-server-test-$$
start_server "$server" --class "$class"
# The echo to the window that the server announced, the rest by its class.
expect 0 "from the archive" "$call" --hwnd "$server_hwnd" --method echo --params "from the archive"
# Each row: the method, qrpc-call's exit status and a line of its standard error.
while read -r method status line; do
  err=$(wine_run "$call" --class "$class" --method "$method" --params x 2>&1 >/dev/null) &&
    code=0 || code=$?
  [ "$code" -eq "$status" ] || fail "qrpc-call --method $method exited with $code, not $status"
  grep -qxF "$line" <<<"$(tr -d '\r' <<<"$err")" ||
    fail "qrpc-call --method $method printed '$err', without the line '$line'"
  echo "ok: qrpc-call --method $method: $line"
done <<'ROWS'
fail 2 server error code: 7
nosuch 2 server error code: 4294967043 (0xFFFFFF03: unknown method)
ROWS
expect 0 "bye" "$call" --class "$class" --method quit --params ""
stop_server
echo "msvc_c_server_test: passed with the $front_end front end"
