#!/usr/bin/env bash
# scripts/wine.sh against stand-ins for wine and wineserver on PATH. run: a
# start that Wine failed (status 1, "failed to map the shared user data"
# alone on standard error, and no output or start.exe's report of the failed
# start alone) is made again once and said; every
# other outcome, that line among others included, is the program's,
# passed on as it is, with its standard input, output and error; a TERM
# reaches the program. start: it returns once the desktop's holder says
# ready, and fails when the holder ends without, making a failed start again
# once; a holder that an earlier start left running is replaced in seconds,
# and only that process, found by its recorded ID, is ended; a server that
# runs another program is joined in seconds.
# Usage: wine_start_test.sh SOURCE_DIR WORK_DIR
set -euo pipefail

source=$1
work=$2

fail() {
  echo "wine_start_test: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work/tree/scripts" "$work/tree/build/wineprefix" "$work/bin"
cp "$source/scripts/wine.sh" "$work/tree/scripts/"
wine_sh=$work/tree/scripts/wine.sh
touch "$work/tree/build/wineprefix/.qrpc-prefix-made-without-debugger"

# The stand-in plays the program named by its first argument; $work/starts
# counts its starts, and $work/processes lists them for the server.
cat >"$work/bin/wine" <<'STANDIN'
#!/usr/bin/env bash
starts=$STANDIN_WORK/starts
echo start >>"$starts"
echo $$ >>"$STANDIN_WORK/processes"
# Wine's line, all that it writes when it failed to start a process.
signature() {
  echo "err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data: c0000018" >&2
}
start_failure() {
  signature
  exit 1
}
case $1 in
  fails-once)
    [ "$(wc -l <"$starts")" -gt 1 ] || start_failure
    echo "out: $(cat) $WINEDEBUG"
    echo "err: ran" >&2
    exit 7
    ;;
  fails-once-in-start-exe | start-exe-report-and-more)
    # The failed start of a 64-bit program, as start.exe reports it.
    if [ "$(wc -l <"$starts")" -eq 1 ]; then
      signature
      printf 'Application could not be started, or no application associated with the specified file.\nShellExecuteEx failed: Internal error.\r\n\n'
      [ "$1" = fails-once-in-start-exe ] || echo "[  FAILED  ] Suite.Case"
      exit 1
    fi
    echo "out: ran"
    ;;
  prints-the-report)
    # The report's words, from a program that ran and ends with its own 0.
    printf 'Application could not be started, or no application associated with the specified file.\nShellExecuteEx failed: Internal error.\r\n\n'
    ;;
  fails-always) start_failure ;;
  child-failed-stdout | child-failed-stderr)
    # A test whose child Wine failed to start, and which then failed; it would
    # pass the second time.
    [ "$(wc -l <"$starts")" -gt 1 ] && exit 0
    signature
    if [ "$1" = child-failed-stdout ]; then
      echo "[  FAILED  ] Suite.Case"
    else
      echo "[  FAILED  ] Suite.Case" >&2
    fi
    exit 1
    ;;
  exits-1)
    echo "err: ran" >&2
    signature
    echo "out: ran"
    exit 1
    ;;
  holds)
    [ "$(wc -l <"$starts")" -gt 1 ] || start_failure
    echo $$ >"$STANDIN_WORK/holder.pid"
    echo ready
    exec sleep 30
    ;;
  ends)
    echo "no desktop"
    exit 1
    ;;
  waits)
    trap 'echo term >"$STANDIN_WORK/signal"; exit 9' TERM
    echo $$ >"$STANDIN_WORK/waiting"
    while :; do sleep 0.05; done
    ;;
esac
STANDIN
# The server's -w waits, as Wine's does, for every program that the stand-in
# started to end; its -k returns at once, and the holder ends half a second
# later, as Wine's programs do once their server has gone.
cat >"$work/bin/wineserver" <<'STANDIN'
#!/usr/bin/env bash
[ -f "$STANDIN_WORK/processes" ] || exit 0
case $1 in
  -w)
    while read -r pid; do
      while kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
    done <"$STANDIN_WORK/processes"
    ;;
  -k)
    holder=$(cat "$STANDIN_WORK/holder.pid" 2>/dev/null) || exit 0
    (sleep 0.5 && kill "$holder" 2>/dev/null) </dev/null >/dev/null 2>&1 &
    ;;
esac
STANDIN
chmod +x "$work/bin/wine" "$work/bin/wineserver"
export PATH=$work/bin:$PATH STANDIN_WORK=$work WINEDEBUG=-all

# Runs the stand-in program $1 through wine.sh with "in" on standard input;
# sets status, out, err and starts.
run() {
  rm -f "$work/starts"
  status=0
  echo in | "$wine_sh" run "$1" >"$work/out" 2>"$work/err" || status=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
  starts=$(wc -l <"$work/starts")
}

notice="wine.sh: Wine failed to start fails-once (its start-up could not map the shared user data); starting it again"
run fails-once
[ "$status" = 7 ] || fail "fails-once: status $status"
[ "$starts" = 2 ] || fail "fails-once: $starts starts"
[ "$out" = "out: in -all,err+virtual" ] || fail "fails-once: output '$out'"
grep -qxF "$notice" <<<"$err" || fail "fails-once: no notice in '$err'"
grep -qxF "err: ran" <<<"$err" || fail "fails-once: the program's standard error is lost: '$err'"

notice_start_exe="wine.sh: Wine failed to start fails-once-in-start-exe (its start-up could not map the shared user data); starting it again"
run fails-once-in-start-exe
[ "$status" = 0 ] || fail "fails-once-in-start-exe: status $status"
[ "$starts" = 2 ] || fail "fails-once-in-start-exe: $starts starts"
# Nothing of the failed start reaches the caller.
[ "$out" = "out: ran" ] || fail "fails-once-in-start-exe: output '$out'"
grep -qxF "$notice_start_exe" <<<"$err" || fail "fails-once-in-start-exe: no notice in '$err'"

run fails-always
[ "$status" = 1 ] || fail "fails-always: status $status"
[ "$starts" = 2 ] || fail "fails-always: $starts starts, not 2"

# The program's own status 1 is not Wine's failed start, whatever it says
# after it has started.
run exits-1
[ "$status" = 1 ] || fail "exits-1: status $status"
[ "$starts" = 1 ] || fail "exits-1: started $starts times"
[ "$out" = "out: ran" ] || fail "exits-1: output '$out'"
report=$'Application could not be started, or no application associated with the specified file.\nShellExecuteEx failed: Internal error.\r\n\n'
run prints-the-report
[ "$status" = 0 ] || fail "prints-the-report: status $status"
[ "$starts" = 1 ] || fail "prints-the-report: started $starts times"
cmp -s "$work/out" <(printf '%s' "$report") || fail "prints-the-report: its output is not passed on whole"
for program in child-failed-stdout child-failed-stderr start-exe-report-and-more; do
  run $program
  [ "$status" = 1 ] || fail "$program: status $status, not its own 1"
  [ "$starts" = 1 ] || fail "$program: started $starts times"
done
cmp -s "$work/out" <(printf '%s[  FAILED  ] Suite.Case\n' "$report") ||
  fail "start-exe-report-and-more: its output is not passed on whole: '$out'"

# A TERM to wine.sh, as a caller's kill of $!, ends the program.
"$wine_sh" run waits </dev/null >/dev/null 2>&1 &
pid=$!
for _ in $(seq 200); do
  [ -f "$work/waiting" ] && break
  sleep 0.05
done
[ -f "$work/waiting" ] || fail "waits did not start"
kill -TERM "$pid"
for _ in $(seq 200); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.05
done
if kill -0 "$pid" 2>/dev/null; then
  kill -KILL "$(cat "$work/waiting")" "$pid" 2>/dev/null || true
  fail "the TERM did not end the program"
fi
status=0
wait "$pid" || status=$?
[ "$(cat "$work/signal" 2>/dev/null)" = term ] || fail "the TERM did not reach the program"
[ "$status" = 9 ] || fail "waits: status $status, not the program's 9"

# start waits for the holder, which Wine fails to start the first time.
rm -f "$work/starts"
timeout 20 "$wine_sh" start holds 2>"$work/err" || fail "start with a holder failed: $(cat "$work/err")"
[ "$(wc -l <"$work/starts")" = 2 ] || fail "the holder was started $(wc -l <"$work/starts") times"
grep -qF "Wine failed to start holds" "$work/err" || fail "start: no notice in '$(cat "$work/err")'"

# A start while that holder runs, as after a run interrupted before its stop:
# the new holder holds within seconds, and the old one is ended.
old=$(cat "$work/holder.pid")
SECONDS=0
timeout 20 "$wine_sh" start holds 2>"$work/err" || fail "start beside a left holder failed: $(cat "$work/err")"
[ "$SECONDS" -le 5 ] || fail "start beside a left holder took $SECONDS s"
new=$(cat "$work/holder.pid")
[ "$new" != "$old" ] && kill -0 "$new" || fail "start beside a left holder started no new one"
for _ in $(seq 100); do
  kill -0 "$old" 2>/dev/null || break
  sleep 0.05
done
! kill -0 "$old" 2>/dev/null || fail "the left holder $old still runs"
kill "$new"

# A start right after a stop: the holder, still ending when the server's -k
# returned, is not one that an interrupted run left behind.
timeout 20 "$wine_sh" start holds 2>"$work/err" || fail "start before a stop failed: $(cat "$work/err")"
timeout 20 "$wine_sh" stop || fail "stop failed"
timeout 20 "$wine_sh" start holds 2>"$work/err" || fail "start after a stop failed: $(cat "$work/err")"
! grep -q "still runs" "$work/err" || fail "start after a stop took the stopped holder for a left one"
kill "$(cat "$work/holder.pid")"

# A recorded ID that names another process now, which start must leave alone.
sleep 30 &
other=$!
echo "$other 1" >"$work/tree/build/wineprefix.desktop-holder.pid"
timeout 20 "$wine_sh" start holds 2>"$work/err" || fail "start after a reused ID failed: $(cat "$work/err")"
kill -0 "$other" 2>/dev/null || fail "start ended process $other, which its record's ID names now"
kill "$other" "$(cat "$work/holder.pid")"

# A start while a program that "run" started runs in the prefix, whose
# server then stays for as long as it runs: the holder joins that server
# within seconds, and holds the desktop until the stop.
timeout 20 "$wine_sh" stop || fail "stop failed"
rm -f "$work/waiting" "$work/signal"
"$wine_sh" run waits </dev/null >/dev/null 2>&1 &
program=$!
for _ in $(seq 200); do
  [ -f "$work/waiting" ] && break
  sleep 0.05
done
[ -f "$work/waiting" ] || fail "waits did not start"
SECONDS=0
timeout 30 "$wine_sh" start holds 2>"$work/err" || fail "start beside a running program failed: $(cat "$work/err")"
[ "$SECONDS" -le 15 ] || fail "start beside a running program took $SECONDS s"
grep -qF "still runs other programs" "$work/err" || fail "start beside a running program: '$(cat "$work/err")'"
holder=$(cat "$work/holder.pid")
kill -0 "$holder" || fail "start beside a running program left no holder"
timeout 20 "$wine_sh" stop || fail "stop after a start beside a running program failed"
! kill -0 "$holder" 2>/dev/null || fail "the holder that joined still runs after the stop"
kill -TERM "$program"
wait "$program" || true

rm -f "$work/starts"
status=0
timeout 20 "$wine_sh" start ends 2>"$work/err" || status=$?
[ "$status" = 1 ] || fail "start with a holder that ends: status $status"
grep -qF "ends did not hold the desktop: no desktop" "$work/err" || fail "start: '$(cat "$work/err")'"
echo "wine_start_test: a failed start made again once, every other outcome the program's; a left holder replaced"
