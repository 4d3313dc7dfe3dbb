#!/usr/bin/env bash
# The toolchain file takes each compiler by its generic name when that one is
# of the win32 thread model, and passes over a generic name of the POSIX
# model (as Debian's alternatives may choose): configured once with PATH as
# it is, and once with a directory first on PATH whose generic names are the
# POSIX model's compilers.
# Usage: toolchain_test.sh SOURCE_DIR TOOLCHAIN_FILE PROCESSOR WORK_DIR
set -euo pipefail

source=$1
toolchain=$2
processor=$3
work=$4
triple=$processor-w64-mingw32

fail() {
  echo "toolchain_test: $*" >&2
  exit 1
}

# True when compiler $1 is of the win32 thread model. Its output is read
# whole: grep -q in a pipe may end before the compiler has written, which
# pipefail would count against the compiler.
win32_model() {
  local about
  about=$("$1" -v 2>&1) || return 1
  grep -qx 'Thread model: win32' <<<"$about"
}

# Configures tree $1 with PATH $2; prints "variable=compiler" for each
# compiler in its cache.
configure() {
  PATH=$2 cmake -S "$source" -B "$1" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DQRPC_BUILD_TESTS=OFF >"$1.log" 2>&1 || { cat "$1.log"; fail "$1 did not configure"; }
  sed -n 's/^\(QRPC_MINGW_CC\|QRPC_MINGW_CXX\):FILEPATH=/\1=/p' "$1/CMakeCache.txt"
}

# Checks the compilers that tree $1 took with PATH $2: each of the win32
# model, and the generic name's where that is of the win32 model.
check() {
  local tree=$1 path=$2 entry variable compiler name generic
  for entry in $(configure "$tree" "$path"); do
    variable=${entry%%=*}
    compiler=${entry#*=}
    win32_model "$compiler" || fail "$variable is $compiler, not of the win32 thread model"
    name=gcc
    [ "$variable" = QRPC_MINGW_CXX ] && name=g++
    generic=$(PATH=$path command -v "$triple-$name" || true)
    if [ -n "$generic" ] && win32_model "$generic"; then
      [ "$compiler" = "$generic" ] || fail "$variable is $compiler, not the generic $generic"
    fi
    echo "  $variable=$compiler"
  done
}

rm -rf "$work"
mkdir -p "$work/posix"
echo "PATH as it is:"
check "$work/as-is" "$PATH"

for name in gcc g++; do
  posix=$(command -v "$triple-$name-posix") ||
    fail "no $triple-$name-posix (mingw-w64's POSIX model) to put first"
  ln -s "$posix" "$work/posix/$triple-$name"
done
echo "the POSIX model's generic names first on PATH:"
check "$work/posix-first" "$work/posix:$PATH"
echo "toolchain_test: passed"
