#!/usr/bin/env bash
# Runs each Windows test suite N times in a row, as CI runs it (ctest -j8,
# no second try), and prints how many runs failed and which tests failed, and
# how many program starts that Wine failed were made again (each says so in
# the output; see docs/testing.md).
#   scripts/repeat-tests.sh [N] [preset...]     default: 10 runs of win32 and win64
# Each run's whole output, passing tests' included, is kept in
# build/repeat/<preset>-<run>.log. Exits 1 when any run failed.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-10}
shift || true
if ! [[ $runs =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: scripts/repeat-tests.sh [N] [preset...]" >&2
  exit 2
fi
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(win32 win64)

scripts/setup.sh
trap 'scripts/wine.sh stop' EXIT
# The win64 tests run the win32 tree's programs too, so both are built.
for preset in win32 win64; do
  cmake --preset $preset >/dev/null
  cmake --build --preset $preset
done

logs=build/repeat
mkdir -p $logs
# The script's result, apart from each run's status.
result=0
for preset in "${presets[@]}"; do
  failed_runs=0
  restarts=0
  declare -A failures=()
  for run in $(seq 1 "$runs"); do
    log=$logs/$preset-$run.log
    start=$SECONDS
    status=0
    ctest --preset $preset --verbose >"$log" 2>&1 || status=$?
    restarted=$(grep -c "Wine failed to start" "$log" || true)
    restarts=$((restarts + restarted))
    if [ "$status" -eq 0 ]; then
      echo "$preset run $run: passed in $((SECONDS - start)) s; starts made again: $restarted"
      continue
    fi
    failed_runs=$((failed_runs + 1))
    # ctest lists each failed test as "  <number> - <name> (<reason>)".
    names=$(sed -n '/The following tests FAILED/,$s/^[[:space:]]*[0-9]* - \([^ ]*\).*/\1/p' "$log")
    echo "$preset run $run: FAILED in $((SECONDS - start)) s:" $names "(log: $log)"
    for name in $names; do failures[$name]=$((${failures[$name]:-0} + 1)); done
  done
  echo "$preset: $failed_runs of $runs runs failed; program starts that Wine failed, made again: $restarts"
  for name in "${!failures[@]}"; do echo "  $name failed in ${failures[$name]} runs"; done
  [ "$failed_runs" -eq 0 ] || result=1
  unset failures
done
exit $result
