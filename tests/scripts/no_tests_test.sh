#!/usr/bin/env bash
# scripts/test.sh and scripts/repeat-tests.sh in a tree of their own with the
# project's presets and toolchain files, a project configured without tests
# (as with QRPC_BUILD_TESTS=OFF), the real cmake and ctest, and stand-ins for
# setup.sh and wine.sh: each fails, as no test passed.
# Usage: no_tests_test.sh SOURCE_DIR WORK_DIR
set -euo pipefail

source=$1
work=$2

fail() {
  echo "no_tests_test: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work/scripts" "$work/cmake"
cp "$source/scripts/test.sh" "$source/scripts/repeat-tests.sh" "$work/scripts/"
cp "$source/CMakePresets.json" "$work/"
cp "$source/cmake/"*toolchain*.cmake "$work/cmake/"
printf '#!/usr/bin/env bash\nexit 0\n' >"$work/scripts/setup.sh"
printf '#!/usr/bin/env bash\nexit 0\n' >"$work/scripts/wine.sh"
chmod +x "$work/scripts/"*.sh
printf 'cmake_minimum_required(VERSION 3.25)\nproject(no_tests NONE)\n' >"$work/CMakeLists.txt"

status=0
"$work/scripts/test.sh" >"$work/test.out" 2>&1 || status=$?
[ "$status" != 0 ] || fail "test.sh passed without tests: $(cat "$work/test.out")"
grep -qF "No tests were found" "$work/test.out" || fail "test.sh: $(cat "$work/test.out")"

status=0
"$work/scripts/repeat-tests.sh" 1 win32 >"$work/repeat.out" 2>&1 || status=$?
[ "$status" = 1 ] || fail "repeat-tests.sh without tests: status $status, not 1: $(cat "$work/repeat.out")"
grep -qxF "win32: 1 of 1 runs failed; program starts that Wine failed, made again: 0" \
  "$work/repeat.out" || fail "repeat-tests.sh without tests: $(cat "$work/repeat.out")"
echo "no_tests_test: test.sh and repeat-tests.sh fail in a tree without tests"
