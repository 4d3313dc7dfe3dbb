#!/usr/bin/env bash
# scripts/soak_logs.sh against made-up folders of client logs: the verdict of
# each case of a table, each a whole soak's logs (warm-up and load phase)
# that differ from a passing one in one way, and the totals that the
# progress lines show.
# Usage: soak_logs_test.sh SOURCE_DIR WORK_DIR
set -euo pipefail

logs=$1/scripts/soak_logs.sh
work=$2

fail() {
  echo "soak_logs_test: $*" >&2
  exit 1
}

# Writes the logs of a passing soak into folder $1: a warm-up and a load
# phase with two clients of each role and bitnesses into each server, each
# with a line of counts along the way and its final one, and exit status 0.
passing_run() {
  local phase role client server i first second
  for phase in warmup load; do
    mkdir -p "$1/$phase"
    for role in honest hostile; do
      first="done" second=failed
      [ $role = honest ] || first=sent second=unexpected
      for client in 32 64; do
        for server in 32 64; do
          for i in 1 2; do
            printf '%s 10 %s 0\r\ntotal %s 25 %s 0\r\n' $first $second $first $second \
              >"$1/$phase/$role-$client-$server-$i.out"
            : >"$1/$phase/$role-$client-$server-$i.err"
            echo 0 >"$1/$phase/$role-$client-$server-$i.status"
          done
        done
      done
    done
  done
}

# Each case: its name, the verdict's exit status, a text that its output
# must hold, and the change to the passing logs in the run folder $run.
cases=(
  "all good|0|load: honest 32-bit clients into the 64-bit server: 50 invokes done, 0 failed (2 clients)|"
  "one empty log, as of a client that Wine failed to start twice|1|hostile-64-32-2: no final line of counts, exit status 1|: >\$run/load/hostile-64-32-2.out; echo 1 >\$run/load/hostile-64-32-2.status"
  "warm-up only: every client of the load phase printed nothing|1|load: honest 64-bit clients into the 32-bit server: 0 invokes done, 0 failed (2 clients)|for f in \$run/load/*.out; do : >\$f; done"
  "a client with a failure count|1|load: hostile 32-bit clients into the 32-bit server: 50 attacks sent, 3 met a wrong reaction|printf 'total sent 25 unexpected 3\n' >\$run/load/hostile-32-32-1.out; echo 1 >\$run/load/hostile-32-32-1.status"
  "a client ended after a line along the way, not its final one|1|honest-32-32-1: no final line of counts, exit status 143|printf 'done 10 failed 0\n' >\$run/load/honest-32-32-1.out; echo 143 >\$run/load/honest-32-32-1.status"
  "status 1 beside a final line of no failures|1|hostile-64-64-1: exit status 1 after the counts 25 and 0|echo 1 >\$run/load/hostile-64-64-1.status"
  "a line after the final counts|1|honest-64-64-2: no final line of counts, exit status 0|echo 'wine: crashed' >>\$run/load/honest-64-64-2.out"
  "clients of one role and bitnesses that counted nothing|1|load: honest 32-bit clients into the 64-bit server: 0 invokes done, 0 failed (2 clients)|for f in \$run/load/honest-32-64-*.out; do printf 'total done 0 failed 0\n' >\$f; done"
  "a failure in the warm-up|1|warm-up: honest 64-bit clients into the 32-bit server: 34 invokes done, 2 failed (2 clients)|printf 'total done 9 failed 2\n' >\$run/warmup/honest-64-32-1.out; echo 1 >\$run/warmup/honest-64-32-1.status"
  "a wrong reaction in the warm-up|1|warm-up: hostile 32-bit clients into the 64-bit server: 50 attacks sent, 1 met a wrong reaction (2 clients)|printf 'total sent 25 unexpected 1\n' >\$run/warmup/hostile-32-64-1.out; echo 1 >\$run/warmup/hostile-32-64-1.status"
  "every client of the warm-up crashed|1|hostile-64-64-2: no final line of counts, exit status 5|for f in \$run/warmup/*.out; do : >\$f; done; for f in \$run/warmup/*.status; do echo 5 >\$f; done"
  "no clients of one kind|1|load: hostile 64-bit clients into the 32-bit server: 0 attacks sent, 0 met a wrong reaction (0 clients)|rm \$run/load/hostile-64-32-*"
)

rm -rf "$work"
mkdir -p "$work"
n=0
for entry in "${cases[@]}"; do
  IFS='|' read -r name want text change <<<"$entry"
  n=$((n + 1))
  run=$work/case$n
  passing_run "$run"
  eval "$change"
  status=0
  "$logs" verdict "$run" >"$run.out" 2>&1 || status=$?
  [ "$status" = "$want" ] || fail "$name: exit status $status, not $want; it printed:"$'\n'"$(cat "$run.out")"
  grep -qF -- "$text" "$run.out" || fail "$name: no \"$text\" in:"$'\n'"$(cat "$run.out")"
done

# The totals so far, from each client's latest line of counts, also before
# its final one, and none from a client that printed nothing yet.
run=$work/totals
passing_run "$run"
printf 'sent 7 unexpected 1\n' >"$run/load/hostile-32-64-1.out"
: >"$run/load/hostile-32-64-2.out"
[ "$("$logs" totals "$run/load" hostile)" = "157 1" ] ||
  fail "hostile totals: $("$logs" totals "$run/load" hostile)"
[ "$("$logs" totals "$run/load" honest)" = "200 0" ] ||
  fail "honest totals: $("$logs" totals "$run/load" honest)"

status=0
"$logs" verdict >/dev/null 2>&1 || status=$?
[ "$status" = 2 ] || fail "no run folder: exit status $status, not 2"
echo "soak_logs_test: $n verdicts and the totals as they must be"
