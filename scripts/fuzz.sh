#!/usr/bin/env bash
# Runs the fuzzers for longer than the tests do, side by side, on the corpora
# kept in the host build tree (seeded from fuzz/corpus/).
#   scripts/fuzz.sh [seconds] [fuzzer...]      default: 600 seconds, every fuzzer
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/host
seconds=${1:-600}
shift || true
if ! [[ $seconds =~ ^[0-9]+$ ]]; then
  echo "usage: scripts/fuzz.sh [seconds] [fuzzer...]" >&2
  exit 2
fi

cd "$root"
if [ ! -f "$build/CMakeCache.txt" ]; then cmake --preset host; fi

if [ $# -gt 0 ]; then
  fuzzers=("$@")
else
  # Every fuzzer that fuzz/CMakeLists.txt registers has a smoke test.
  mapfile -t fuzzers < <(ctest --test-dir "$build" -N -R '_fuzz_smoke$' |
    sed -n 's/^ *Test *#[0-9]*: \(.*\)_smoke$/\1/p')
  if [ ${#fuzzers[@]} -eq 0 ]; then
    echo "fuzz: no fuzzers registered in $build" >&2
    exit 1
  fi
fi

cmake --build --preset host --target "${fuzzers[@]}"

pids=()
for name in "${fuzzers[@]}"; do
  work=$build/fuzz/work/$name
  mkdir -p "$work"
  echo "fuzz: $name for ${seconds}s, log in $work/fuzz.log"
  cmake -DFUZZER="$build/fuzz/$name" -DSEEDS="$root/fuzz/corpus/${name%_fuzz}" \
    -DWORK="$work" -DSECONDS="$seconds" -P "$root/fuzz/run_fuzzer.cmake" \
    >"$work/fuzz.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!fuzzers[@]}"; do
  name=${fuzzers[$i]}
  if wait "${pids[$i]}"; then
    echo "fuzz: $name passed: $(grep -E '^#[0-9]+.*DONE' "$build/fuzz/work/$name/fuzz.log" | tail -1)"
  else
    failed=1
    echo "fuzz: $name FAILED; the end of its log:"
    tail -n 30 "$build/fuzz/work/$name/fuzz.log"
  fi
done
exit $failed
