#!/usr/bin/env bash
# Installs a Windows build tree and configures tests/package/msvc_consumer/
# against it with a compiler for the MSVC target of the tree's processor:
# clang-cl (FRONT_END msvc, MSVC is set) or clang++, clang's GNU driver
# (FRONT_END gnu, MSVC is not set), so that the package sees a consumer in the
# MSVC ABI. Builds it with lld-link, also with other default calling
# conventions (vectorcall, and stdcall on x86), checks that each of its DLLs
# imports the functions from qrpc_client.dll, by their MSVC-decorated names,
# and from qrpc_server.dll, by its plain name, alone, the same for all, and runs its program under Wine against the
# installed demo server.
# Usage: msvc_consumer_test.sh BUILD_DIR SOURCE_DIR WORK_DIR PROCESSOR FRONT_END
#                              COMPILER LLD_LINK ARCHIVER LLVM_DLLTOOL OBJDUMP
set -euo pipefail

build=$1
source=$2
work=$3
processor=$4
front_end=$5
compiler=$6
lld_link=$7
archiver=$8
llvm_dlltool=$9
objdump=${10}

test_name=msvc_consumer_test
# shellcheck source=tests/package/helpers.sh
source "$source/tests/package/helpers.sh"

rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" ||
  { cat "$work/install.log"; fail "cmake --install failed"; }
make_kernel32_lib "$processor" "$work/kernel32.lib" "$llvm_dlltool"

configure_msvc CXX "$source/tests/package/msvc_consumer" "$work/consumer" "$work/prefix" \
  -DQRPC_KERNEL32_LIB="$work/kernel32.lib"
cmake --build "$work/consumer" >"$work/build.log" 2>&1 ||
  { cat "$work/build.log"; fail "the MSVC consumer did not build"; }

expected=
for dll in "$work"/consumer/msvc_consumer*.dll; do
  name=${dll##*/}
  imports=$("$objdump" -p "$dll" | sed -n 's/^\tDLL Name: //p' | sort | xargs)
  [ "$imports" = "qrpc_client.dll qrpc_server.dll" ] ||
    fail "$name imports '$imports', not qrpc_client.dll and qrpc_server.dll alone"
  names=$("$objdump" -p "$dll" | sed -n 's/^\t[0-9a-f]*\t *[0-9]*  \(.*\)$/\1/p' | sort)
  [ "$(grep -c -e '^?qiv_rpc_' -e '^qrpc_server_error_text$' <<<"$names")" -eq "$(wc -l <<<"$names")" ] ||
    fail "$name imports names other than the decorated ones and qrpc_server_error_text: $names"
  [ -z "$expected" ] || [ "$names" = "$expected" ] ||
    fail "$name imports $(xargs <<<"$names"), not $(xargs <<<"$expected")"
  expected=$names
  echo "ok: $name links against lib/qrpc_client.lib and lib/qrpc_server.lib:" $names
done
[ "$(ls "$work"/consumer/msvc_consumer*.dll | wc -l)" -ge 2 ] ||
  fail "not every convention's consumer was built"

cp "$work/prefix/bin/qrpc_client.dll" "$work/consumer/"
start_server "$work/prefix/bin/qrpc-demo-server.exe" --class "qrpc-msvc-consumer-test-$$"
expect 0 "echo ok" "$work/consumer/msvc-caller.exe" "$server_hwnd"
expect 0 "bye" "$work/prefix/bin/qrpc-call.exe" --hwnd "$server_hwnd" --method quit --params ""
stop_server
echo "msvc_consumer_test: passed with the $front_end front end"
