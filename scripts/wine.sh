#!/usr/bin/env bash
# Runs Windows programs under Wine in one 64-bit prefix that runs both 32-bit
# and 64-bit programs: build/wineprefix of this source tree.
#   scripts/wine.sh run PROGRAM [ARGS...]   runs a program; the prefix is made on first use
#   scripts/wine.sh PROGRAM [ARGS...]       the same (the form CMake's emulator uses)
#   scripts/wine.sh start HOLDER            makes the prefix, starts its server and
#                                           services in the background, detached, and
#                                           HOLDER, a program that holds the desktop
#                                           until the server is stopped; a holder that
#                                           an earlier start left running is replaced,
#                                           and a server that runs other programs is
#                                           joined
#   scripts/wine.sh stop                    stops this prefix's server and every program in it
# "run" waits for wine and exits with its status; a TERM, INT or HUP that it
# gets goes on to the program, so a caller's $! stands for the program.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX=$root/build/wineprefix
export WINEARCH=win64
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

# Written once wineboot, the debugger setting and the server they started
# have finished, and only then: Wine writes the prefix's registry files long
# before it is done. A prefix that has only the marker of a prefix made
# before the debugger setting is made again.
made_marker=$WINEPREFIX/.qrpc-prefix-made-without-debugger

# The registry key, in the 64-bit and in the 32-bit view, that names the
# debugger Wine starts for a process that an exception ends.
debugger_key='HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug'

# Names no debugger, in both views. Under Wine's default, winedbg attaches to
# the faulting process, prints a backtrace and ends it, and the status is
# what the debugger leaves, not the fault's: 0 has been seen after a fault in
# the C runtime's free, and a fault with the process heap locked leaves the
# attach waiting without end. With no debugger to start, Wine ends the
# process at once with the exception's code, whose low byte is the status (5
# for an access violation), after its line "wine: Unhandled ...".
name_no_debugger() {
  for view in 64 32; do
    if ! wine reg add "$debugger_key" /v Debugger /t REG_SZ /d '' /f /reg:$view >/dev/null 2>&1; then
      echo "wine.sh: could not set the prefix's debugger (the $view-bit view)" >&2
      return 1
    fi
  done
}

# Creates the prefix unless it has been made; several programs may start at
# once, and one of them creates it while the others wait. A made prefix is
# used without the lock.
make_prefix() {
  [ -f "$made_marker" ] && return 0
  mkdir -p "$WINEPREFIX"
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [ ! -f "$made_marker" ]; then
    wineboot -i >/dev/null 2>&1
    name_no_debugger
    wineserver -w
    touch "$made_marker"
  fi
  flock -u 9
  exec 9>&-
}

# What Wine writes, and all that it writes, when it failed to start a process:
# rarely (about once in 10,000 starts of a 64-bit program on a loaded machine)
# the new process's start-up finds the address of the shared user data taken,
# says so in one line on the err channel of its virtual memory, the status in
# eight hex digits at its end, and exits with status 1 before the program runs.
start_failure="err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data"

# True when file $1 holds Wine's failed start and nothing else. Only that is
# Wine's: a program that ran may pass on the same line from a child whose
# start Wine failed, and then fail on its own.
only_start_failure() {
  local text
  # The dot keeps the newlines at the end, which $() would strip.
  text=$(cat "$1" && echo .)
  [[ ${text%.} =~ ^"$start_failure: "[0-9a-f]{8}$'\n'$ ]]
}

# What Wine's start.exe, through which a 64-bit program is started, writes on
# standard output, and all that it writes, when that program's start failed
# as above; it then exits with status 1 too.
start_exe_report=$'Application could not be started, or no application associated with the specified file.\nShellExecuteEx failed: Internal error.'

# Copies its standard input to its standard output as it comes, and all of it
# into file $2, but for what may still be start.exe's report $3 alone: that is
# held back until the input shows otherwise, and at its end, when all of it
# could be the report, given to no one and said by the file $1, which holds
# "report" when it is the whole report, whatever its line ends, and "part"
# otherwise. A start made again then brings no line of the failed one to the
# caller.
hold_start_exe_report='
import os, sys
held_flag, copy_path, report = sys.argv[1], sys.argv[2], sys.argv[3].encode()

def is_report(data):
    text = data.replace(b"\r", b"")
    return text.startswith(report) and not text[len(report):].strip(b"\n")

def could_be_report(data):
    return report.startswith(data.replace(b"\r", b"")) or is_report(data)

def write_all(data):
    while data:
        data = data[os.write(1, data):]

held = b""
holding = True
with open(copy_path, "wb") as copy:
    while True:
        chunk = os.read(0, 65536)
        if not chunk:
            break
        copy.write(chunk)
        copy.flush()
        if not holding:
            write_all(chunk)
            continue
        held += chunk
        if not could_be_report(held):
            holding = False
            write_all(held)
if holding and held:
    with open(held_flag, "w") as flag:
        flag.write("report" if is_report(held) else "part")
'

# Says on standard error that Wine failed to start program $1, which is
# started again.
say_start_again() {
  echo "wine.sh: Wine failed to start $1 (its start-up could not map the shared user data); starting it again" >&2
}

# Waits, a second at most, until the tees $@ have ended and so have copied all
# that reached them: each ends once every holder of its pipe has gone. A Wine
# server that the program's start brought up holds standard error's pipe for
# as long as it runs, and writes nothing to it.
wait_for_copies() {
  for _ in $(seq 1 20); do
    kill -0 "$@" 2>/dev/null || return 0
    sleep 0.05
  done
}

# Runs wine with the arguments and exits with its status. Wine's failed start
# is the platform's, not the program's: the program is started again, once,
# and that is said on standard error. Anything else is left to the caller.
run_program() {
  local status copies child=
  output=$(mktemp)
  errors=$(mktemp)
  held=$(mktemp -u)
  trap 'rm -f "$output" "$errors" "$held"' EXIT
  trap '[ -z "$child" ] || kill -TERM "$child" 2>/dev/null || true' TERM
  trap '[ -z "$child" ] || kill -INT "$child" 2>/dev/null || true' INT
  trap '[ -z "$child" ] || kill -HUP "$child" 2>/dev/null || true' HUP
  for attempt in 1 2; do
    # Standard output and error reach the caller, and each a copy; err+virtual
    # makes the failed start say so. What may be start.exe's report of it
    # reaches the caller only once it is not.
    exec 3> >(tee "$errors" >&2)
    copies=($!)
    rm -f "$held"
    exec 4> >(python3 -c "$hold_start_exe_report" "$held" "$output" "$start_exe_report")
    copies+=($!)
    # Standard input explicitly: a background command gets /dev/null otherwise.
    WINEDEBUG=$WINEDEBUG,err+virtual wine "$@" <&0 >&4 2>&3 3>&- 4>&- &
    child=$!
    exec 3>&- 4>&-
    status=0
    wait "$child" || status=$?
    # A forwarded signal ends the wait before the program has ended.
    while kill -0 "$child" 2>/dev/null; do
      status=0
      wait "$child" || status=$?
    done
    child=
    # So that the caller has all the output once this script has ended, and
    # the check below whole copies.
    wait_for_copies "${copies[@]}"
    # No output, or start.exe's report of the failed start alone.
    if [ "$attempt" = 1 ] && [ "$status" = 1 ] &&
      { [ ! -s "$output" ] || [ "$(cat "$held" 2>/dev/null)" = report ]; } &&
      only_start_failure "$errors"; then
      say_start_again "$1"
      continue
    fi
    # Output held back as the start of start.exe's report was the program's.
    [ ! -f "$held" ] || cat "$output"
    return "$status"
  done
}

# How long start waits for an earlier server to end. One that a stop ended, or
# whose last program has just left, is gone by then; one that still runs
# serves programs started without start (a demo server started with "run",
# say), which "wineserver -w" would wait for without end, or stays idle for
# its last seconds, and any new program, the holder too, may join it.
server_end_seconds=10

# Where start records the desktop's holder: the ID of the process that wine
# started for it (for a 64-bit holder, Wine's start.exe, whose end ends the
# holder) and its start time, which together name one process, as an ID is
# reused once its process has ended.
holder_record=$WINEPREFIX.desktop-holder.pid

# Prints the start time of process $1 (clock ticks since boot), or nothing
# when no such process runs.
start_time() {
  local stat fields
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  # The fields after the program's name, which is in parentheses and may hold
  # spaces; the start time is the 22nd field.
  read -r -a fields <<<"${stat##*) }"
  echo "${fields[19]}"
}

# Prints the holder that an earlier start recorded, its process ID and start
# time, when that process still runs: a test run interrupted before its last
# test, which stops the prefix's server, leaves it behind.
recorded_holder() {
  local pid started
  [ -f "$holder_record" ] || return 0
  read -r pid started <"$holder_record" || return 0
  if [[ $pid =~ ^[1-9][0-9]*$ ]] && [ -n "$started" ] && [ "$(start_time "$pid")" = "$started" ]; then
    echo "$pid $started"
  fi
}

# Waits up to 10 s for the holder that start recorded to end, as it does a
# moment after its server has been stopped, then forgets it; one that still
# runs stays recorded for the next start to replace.
forget_holder() {
  for _ in $(seq 1 200); do
    if [ -z "$(recorded_holder)" ]; then
      rm -f "$holder_record"
      return 0
    fi
    sleep 0.05
  done
}

# Starts program $1 detached to hold the desktop until the prefix's server is
# stopped, waits until it says "ready" and records it; fails when it does
# not. Wine closes a desktop a second after every program but the one that
# draws it has left it, and destroys the windows that a program opening it
# during that second makes; with one program staying, that never happens while
# tests come and go. Its start, which Wine may fail, is made again once as
# run_program's is.
hold_desktop() {
  local out=$WINEPREFIX.desktop-holder holder
  for attempt in 1 2; do
    rm -f "$out"
    WINEDEBUG=$WINEDEBUG,err+virtual wine "$1" </dev/null >"$out" 2>&1 &
    holder=$!
    for _ in $(seq 1 600); do
      if grep -q '^ready' "$out"; then
        echo "$holder $(start_time "$holder")" >"$holder_record"
        return 0
      fi
      kill -0 "$holder" 2>/dev/null || break
      sleep 0.05
    done
    if [ "$attempt" = 1 ] && only_start_failure "$out"; then
      say_start_again "$1"
      continue
    fi
    echo "wine.sh: $1 did not hold the desktop: $(cat "$out")" >&2
    return 1
  done
}

# Shows how to call this script and fails.
usage() {
  echo "usage: scripts/wine.sh [run] PROGRAM [ARGS...] | start HOLDER | stop" >&2
  exit 2
}

case ${1:-} in
  stop)
    # Fails when the server has already gone, which is what stop wants.
    wineserver -k 2>/dev/null || true
    # Otherwise the next start could find the holder still ending and take it
    # for one that an interrupted run left behind, beside a server that is
    # gone.
    forget_holder
    ;;
  start)
    [ $# -eq 2 ] || usage
    make_prefix
    leftover=$(recorded_holder)
    if [ -z "$leftover" ]; then
      # An earlier server may still be ending.
      if timeout "$server_end_seconds" wineserver -w; then
        # A server that stays 30 s after its last program, and Wine's own
        # service processes, which the holder's start brings up, with no tie
        # to the caller's output, so that nobody waits for them to end.
        wineserver -p30 </dev/null >/dev/null 2>&1
      else
        # It serves other programs, and stays while they or the holder run.
        echo "wine.sh: the prefix's server still runs other programs after $server_end_seconds s; the desktop's holder joins it" >&2
      fi
      hold_desktop "$2"
    else
      # An earlier run left its holder behind, and with it the server that its
      # start made, which "wineserver -w" would wait for without end. The new
      # holder joins that server, so that the desktop keeps a program all
      # along; then the old holder is ended by its recorded ID, if that still
      # names it.
      read -r pid started <<<"$leftover"
      echo "wine.sh: the desktop's holder of an earlier run, process $pid, still runs; it is replaced" >&2
      hold_desktop "$2"
      [ "$(start_time "$pid")" != "$started" ] || kill -TERM "$pid" 2>/dev/null || true
    fi
    ;;
  '') usage ;;
  *)
    if [ "$1" = run ]; then shift; fi
    [ $# -gt 0 ] || usage
    make_prefix
    run_program "$@"
    ;;
esac
