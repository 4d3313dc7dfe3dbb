#!/usr/bin/env bash
# Installs a Windows build tree and configures tests/package/msvc_consumer/
# against it with clang-cl for the MSVC target of the tree's processor, so
# that the package sees an MSVC consumer; builds it with lld-link and checks
# that its DLL imports the functions from qrpc_client.dll, by their
# MSVC-decorated names, and from qrpc_server.dll, by its plain name, alone.
# Usage: msvc_consumer_test.sh BUILD_DIR SOURCE_DIR WORK_DIR PROCESSOR CLANG_CL LLD_LINK
#                              LLVM_LIB OBJDUMP
set -euo pipefail

build=$1
source=$2
work=$3
processor=$4
clang_cl=$5
lld_link=$6
llvm_lib=$7
objdump=$8

fail() {
  echo "msvc_consumer_test: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" ||
  { cat "$work/install.log"; fail "cmake --install failed"; }

cmake -S "$source/tests/package/msvc_consumer" -B "$work/consumer" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_SYSTEM_NAME=Windows \
  -DCMAKE_SYSTEM_PROCESSOR="$processor" \
  -DCMAKE_CXX_COMPILER="$clang_cl" \
  -DCMAKE_CXX_COMPILER_TARGET="$processor-pc-windows-msvc" \
  -DCMAKE_LINKER="$lld_link" \
  -DCMAKE_AR="$llvm_lib" \
  -DCMAKE_TRY_COMPILE_TARGET_TYPE=STATIC_LIBRARY \
  -DCMAKE_CXX_STANDARD_LIBRARIES= \
  -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DQRPC_MSVC_INCLUDE="$source/tests/exports/msvc_include" >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; fail "the MSVC consumer did not configure"; }
cmake --build "$work/consumer" >"$work/build.log" 2>&1 ||
  { cat "$work/build.log"; fail "the MSVC consumer did not build"; }

imports=$("$objdump" -p "$work/consumer/msvc_consumer.dll" | sed -n 's/^\tDLL Name: //p' | sort | xargs)
[ "$imports" = "qrpc_client.dll qrpc_server.dll" ] ||
  fail "the MSVC consumer imports '$imports', not qrpc_client.dll and qrpc_server.dll alone"
names=$("$objdump" -p "$work/consumer/msvc_consumer.dll" |
  sed -n 's/^\t[0-9a-f]*\t *[0-9]*  \(.*\)$/\1/p')
[ "$(grep -c -e '^?qiv_rpc_' -e '^qrpc_server_error_text$' <<<"$names")" -eq "$(wc -l <<<"$names")" ] ||
  fail "the MSVC consumer imports names other than the decorated ones and qrpc_server_error_text: $names"
echo "ok: the MSVC consumer links against lib/qrpc_client.lib and lib/qrpc_server.lib:" $names
