#!/usr/bin/env bash
# scripts/repeat-tests.sh in a tree of its own, with stand-ins for setup.sh
# and wine.sh beside it and for cmake and ctest on PATH: it exits 1 when any
# preset's suite failed, whichever preset it was, and 0 when none did, and
# counts the failed runs and the failed tests of each preset, and the starts
# that Wine failed, made again, of all its runs; it exits 2 with its usage
# for a number of runs that is not one or more.
# Usage: repeat_tests_test.sh SOURCE_DIR WORK_DIR
set -euo pipefail

source=$1
work=$2

fail() {
  echo "repeat_tests_test: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work/tree/scripts" "$work/bin"
cp "$source/scripts/repeat-tests.sh" "$work/tree/scripts/"
printf '#!/usr/bin/env bash\nexit 0\n' >"$work/tree/scripts/setup.sh"
printf '#!/usr/bin/env bash\nexit 0\n' >"$work/tree/scripts/wine.sh"
printf '#!/usr/bin/env bash\nexit 0\n' >"$work/bin/cmake"
# The stand-in says, in each run, that Wine failed to start a program, which
# was started again, and fails the suites of the presets in STANDIN_FAILING,
# as ctest does: its summary, then status 8.
cat >"$work/bin/ctest" <<'STANDIN'
#!/usr/bin/env bash
[ "$1" = --preset ] || exit 2
echo "wine.sh: Wine failed to start test.exe (its start-up could not map the shared user data); starting it again"
for preset in $STANDIN_FAILING; do
  if [ "$2" = "$preset" ]; then
    printf 'The following tests FAILED:\n\t  7 - %s_test (Failed)\n' "$2"
    exit 8
  fi
done
echo "100% tests passed"
STANDIN
chmod +x "$work/tree/scripts/"*.sh "$work/bin/"*
export PATH=$work/bin:$PATH

# Each case: the number of runs, the presets whose suites fail, the exit
# status expected.
cases=(
  "2:win32:1"
  "2:win64:1"
  "2::0"
  "0::2"
)
for case in "${cases[@]}"; do
  IFS=: read -r runs failing expected <<<"$case"
  status=0
  STANDIN_FAILING=$failing "$work/tree/scripts/repeat-tests.sh" "$runs" win32 win64 >"$work/out" 2>&1 ||
    status=$?
  [ "$status" = "$expected" ] ||
    fail "$runs runs with '$failing' failing: status $status, not $expected: $(cat "$work/out")"
  if [ "$status" = 2 ]; then
    grep -qF "usage: scripts/repeat-tests.sh" "$work/out" ||
      fail "$runs runs: no usage in: $(cat "$work/out")"
    continue
  fi
  for preset in win32 win64; do
    failed_runs=0
    [ "$preset" != "$failing" ] || failed_runs=$runs
    grep -qxF "$preset: $failed_runs of $runs runs failed; program starts that Wine failed, made again: $runs" \
      "$work/out" || fail "with '$failing' failing, $preset's count is wrong: $(cat "$work/out")"
  done
  if [ -n "$failing" ]; then
    grep -qxF "  ${failing}_test failed in $runs runs" "$work/out" ||
      fail "with '$failing' failing, the failed test is not named: $(cat "$work/out")"
  fi
done
echo "repeat_tests_test: exits 1 when the first or the last preset failed, 0 when none did, 2 for 0 runs"
