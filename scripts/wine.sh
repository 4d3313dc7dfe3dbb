#!/usr/bin/env bash
# Runs Windows programs under Wine in one 64-bit prefix that runs both 32-bit
# and 64-bit programs: build/wineprefix of this source tree.
#   scripts/wine.sh run PROGRAM [ARGS...]   runs a program; the prefix is made on first use
#   scripts/wine.sh PROGRAM [ARGS...]       the same (the form CMake's emulator uses)
#   scripts/wine.sh start                   makes the prefix and starts its server and
#                                           services in the background, detached
#   scripts/wine.sh stop                    stops this prefix's server and every program in it
# "run" ends by exec'ing wine, so a caller's $! is the Wine process itself.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX=$root/build/wineprefix
export WINEARCH=win64
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

# Written once wineboot and the server it started have finished, and only
# then: Wine writes the prefix's registry files long before it is done.
made_marker=$WINEPREFIX/.qrpc-prefix-made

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
    wineserver -w
    touch "$made_marker"
  fi
  flock -u 9
  exec 9>&-
}

# Shows how to call this script and fails.
usage() {
  echo "usage: scripts/wine.sh [run] PROGRAM [ARGS...] | start | stop" >&2
  exit 2
}

case ${1:-} in
  stop)
    # Fails when the server has already gone, which is what stop wants.
    wineserver -k 2>/dev/null || true
    ;;
  start)
    make_prefix
    wineserver -w
    # A server that stays 30 s after its last program, and Wine's own service
    # processes, started with no tie to the caller's output, so that nobody
    # waits for them to end.
    wineserver -p30 </dev/null >/dev/null 2>&1
    wine cmd /c exit </dev/null >/dev/null 2>&1
    ;;
  '') usage ;;
  *)
    if [ "$1" = run ]; then shift; fi
    [ $# -gt 0 ] || usage
    make_prefix
    exec wine "$@"
    ;;
esac
