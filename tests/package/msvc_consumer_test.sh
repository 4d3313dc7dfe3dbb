#!/usr/bin/env bash
# Installs a Windows build tree and configures tests/package/msvc_consumer/
# against it with clang-cl for the MSVC target of the tree's processor, so
# that the package sees an MSVC consumer; builds it with lld-link, also with
# other default calling conventions (/Gv, and /Gz on x86), and checks that
# each of its DLLs imports the functions from qrpc_client.dll alone, by their
# MSVC-decorated names, the same for all.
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

expected=
for dll in "$work"/consumer/msvc_consumer*.dll; do
  name=${dll##*/}
  imports=$("$objdump" -p "$dll" | sed -n 's/^\tDLL Name: //p' | xargs)
  [ "$imports" = qrpc_client.dll ] || fail "$name imports '$imports', not qrpc_client.dll alone"
  names=$("$objdump" -p "$dll" | sed -n 's/^\t[0-9a-f]*\t *[0-9]*  \(.*\)$/\1/p' | sort)
  [ "$(grep -c '^?qiv_rpc_' <<<"$names")" -eq "$(wc -l <<<"$names")" ] ||
    fail "$name imports names other than the decorated ones: $names"
  [ -z "$expected" ] || [ "$names" = "$expected" ] ||
    fail "$name imports $(xargs <<<"$names"), not $(xargs <<<"$expected")"
  expected=$names
  echo "ok: $name links against lib/qrpc_client.lib:" $names
done
[ "$(ls "$work"/consumer/msvc_consumer*.dll | wc -l)" -ge 2 ] ||
  fail "not every convention's consumer was built"
