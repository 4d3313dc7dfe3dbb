#!/usr/bin/env bash
# A soak, run by hand (no test runs it): a 32-bit and a 64-bit qrpc-demo-server
# under Wine, each with a window class of its own, serve for MINUTES (default
# 10), after a warm-up, honest clients of both bitnesses (2 of each per server)
# that echo from 0 bytes to 4 MiB through qrpc_client.dll and check every
# result byte for byte, beside hostile clients (1 of each bitness per server)
# that send broken requests, odd sections and foreign window messages and
# check each reaction. Prints a progress line every minute; at the end the
# invokes done and failed per client and server bitness, the attacks sent,
# each server's private bytes and handle count after the warm-up and at the
# end (both taken with no client running, once the servers have been idle
# long enough to give back the requests' copy), and whether each server still
# runs.
#
# A pass: in the warm-up and in the load phase alike, every client ran to its
# end and printed its final counts (scripts/soak_logs.sh judges the logs), no
# honest invoke failed and every attack met the reaction it must (the counts
# of one phase make up for none of the other's); both servers ran to the end and
# stopped with status 0 on their quit method, and neither grew by more than
# private_growth_limit bytes or handle_growth_limit handles. Exit status 0 on
# a pass, 1 otherwise, 2 for bad usage. Everything it starts is stopped on
# every path, also when interrupted: the servers through their quit method,
# the clients by their process IDs, then the prefix's Wine server. Logs stay
# in build/soak/: warmup/ and load/, a folder for each phase.
#   scripts/soak.sh [minutes]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

minutes=${1:-10}
if [ $# -gt 1 ] || ! [[ $minutes =~ ^[0-9]+$ ]] || [ "$minutes" -lt 1 ]; then
  echo "usage: scripts/soak.sh [minutes]" >&2
  exit 2
fi

# How much each server may grow from the warmed-up start to the end: a leak of
# a few bytes per invoke, or of one handle in thousands of invokes, is more.
private_growth_limit=$((4 * 1024 * 1024))
handle_growth_limit=4
warmup_seconds=30
# How long the servers are left without invokes before they are measured: a
# server gives back the copy of the requests that it keeps 10 s after its last
# invoke, and one of up to 4 MiB held at one measurement but not at the other
# would count as growth.
idle_seconds=12
progress_seconds=60
# How long a client may take past its seconds to start and end under Wine.
client_grace_seconds=120
honest_per_bitness=2
hostile_per_bitness=1

scripts/setup.sh
for preset in win32 win64; do
  cmake --preset $preset
  cmake --build --preset $preset
done

work=$root/build/soak
rm -rf "$work"
mkdir -p "$work"
declare -A server_wine=() server_hwnd=() server_pid=() server_status=()
client_wine=() client_log=()
seed=0
failed=0

# Runs a Windows program under Wine in this tree's prefix. It ends by
# exec'ing wine, so the $! of a program started in the background is the
# Wine process itself.
wine=$root/scripts/wine.sh
# Reads the clients' logs: their totals so far, and the verdict.
logs=$root/scripts/soak_logs.sh

# Prints the path of program $2 of the build of bitness $1.
program() {
  case $2 in
    qrpc-soak) echo "$root/build/win$1/tests/soak/qrpc-soak.exe" ;;
    qrpc_desktop_holder) echo "$root/build/win$1/tests/support/qrpc_desktop_holder.exe" ;;
    *) echo "$root/build/win$1/bin/$2.exe" ;;
  esac
}

# True while the Linux process $1 runs.
alive() { kill -0 "$1" 2>/dev/null; }

# Stops the server of bitness $1 through its quit method and waits for it;
# records its exit status, or ends it by its process ID when it does not go.
stop_server() {
  local bits=$1 pid=${server_wine[$1]:-} status=0
  [ -n "$pid" ] || return 0
  if alive "$pid" && [ -n "${server_hwnd[$bits]:-}" ]; then
    "$wine" run "$(program "$bits" qrpc-call)" --hwnd "${server_hwnd[$bits]}" \
      --method quit --params "" --timeout 10000 >/dev/null 2>&1 || true
  fi
  for _ in $(seq 1 100); do
    alive "$pid" || break
    sleep 0.1
  done
  if alive "$pid"; then
    echo "soak: the $bits-bit server did not stop on quit; ending it" >&2
    kill "$pid" 2>/dev/null || true
  fi
  wait "$pid" 2>/dev/null || status=$?
  server_status[$bits]=$status
  server_wine[$bits]=
}

# Stops whatever still runs: the servers through quit, the clients by their
# process IDs, then the prefix's Wine server.
stop_all() {
  local status=$? pid bits
  trap - EXIT INT TERM
  for pid in "${client_wine[@]}"; do
    if alive "$pid"; then kill "$pid" 2>/dev/null || true; fi
  done
  for bits in 32 64; do
    if [ -n "${server_wine[$bits]:-}" ]; then
      stop_server "$bits"
      echo "soak: the $bits-bit server stopped with exit status ${server_status[$bits]}" >&2
    fi
  done
  "$wine" stop
  exit "$status"
}
trap stop_all EXIT
trap 'echo "soak: interrupted" >&2; exit 1' INT TERM

# Starts the demo server of bitness $1 and reads its window and process ID
# from its first line: window <decimal> <0x hex> process <pid>.
start_server() {
  local bits=$1 out=$work/server$1.out line word
  # Made before the program starts, so that the wait below reads it at once.
  : >"$out"
  "$wine" run "$(program "$bits" qrpc-demo-server)" --class "qrpc-soak-$bits-$$" \
    >"$out" 2>"$work/server$bits.err" &
  server_wine[$bits]=$!
  for _ in $(seq 1 1200); do
    if [ "$(wc -l <"$out")" -ge 1 ]; then break; fi
    if ! alive "${server_wine[$bits]}"; then break; fi
    sleep 0.1
  done
  line=$(head -n 1 "$out" | tr -d '\r')
  read -r word "server_hwnd[$bits]" _ _ "server_pid[$bits]" <<<"$line"
  if [ "$word" != window ]; then
    echo "soak: the $bits-bit demo server did not start:" >&2
    cat "$work/server$bits.err" >&2
    exit 1
  fi
  echo "soak: $bits-bit demo server: $line"
}

# Starts every client for $1 seconds, with logs in directory $2.
start_clients() {
  local seconds=$1 dir=$2 server client role count i log
  mkdir -p "$dir"
  client_wine=()
  client_log=()
  for server in 32 64; do
    for client in 32 64; do
      for role in honest hostile; do
        count=$honest_per_bitness
        [ $role = honest ] || count=$hostile_per_bitness
        for i in $(seq 1 "$count"); do
          seed=$((seed + 1))
          log=$dir/$role-$client-$server-$i
          "$wine" run "$(program "$client" qrpc-soak)" $role "${server_hwnd[$server]}" \
            "$seconds" "$seed" >"$log.out" 2>"$log.err" &
          client_wine+=($!)
          client_log+=("$log")
        done
      done
    done
  done
}

# Measures both servers: fills running, private and handles by bitness.
declare -A running=() private=() handles=()
watch_servers() {
  local line pid bits
  running=([32]=no [64]=no)
  private=()
  handles=()
  while read -r line; do
    read -r _ pid _ state _ bytes _ count <<<"$line"
    for bits in 32 64; do
      [ "$pid" = "${server_pid[$bits]}" ] || continue
      running[$bits]=$state
      private[$bits]=${bytes:-}
      handles[$bits]=${count:-}
    done
  done < <("$wine" run "$(program 64 qrpc-soak)" watch "${server_pid[32]}" "${server_pid[64]}" |
    tr -d '\r')
}

# Prints a line of what the servers use now.
servers_now() {
  local bits out=""
  watch_servers
  for bits in 32 64; do
    if [ "${running[$bits]}" = yes ]; then
      out+="; $bits-bit server: private $(awk -v b="${private[$bits]}" 'BEGIN { printf "%.1f", b / 1048576 }') MiB, ${handles[$bits]} handles"
    else
      out+="; $bits-bit server: NOT RUNNING"
    fi
  done
  echo "$out"
}

# Waits for the clients that start_clients started for $1 seconds, printing
# progress lines for phase $2 with logs in $3; ends the ones that overrun.
# Writes each client's exit status beside its logs.
wait_clients() {
  local seconds=$1 phase=$2 dir=$3 start=$SECONDS next pid status left done_count failed_count i
  local attacks
  next=$((start + progress_seconds))
  while :; do
    left=0
    for pid in "${client_wine[@]}"; do
      if alive "$pid"; then left=$((left + 1)); fi
    done
    [ "$left" -gt 0 ] || break
    if [ $((SECONDS - start)) -gt $((seconds + client_grace_seconds)) ]; then
      echo "soak: $left clients overran their time; ending them" >&2
      for pid in "${client_wine[@]}"; do
        if alive "$pid"; then kill "$pid" 2>/dev/null || true; fi
      done
      failed=1
      break
    fi
    if [ "$SECONDS" -ge "$next" ]; then
      read -r done_count failed_count <<<"$("$logs" totals "$dir" honest)"
      read -r attacks _ <<<"$("$logs" totals "$dir" hostile)"
      echo "soak: $phase, $(((SECONDS - start) / 60)) of $((seconds / 60)) min: $done_count invokes done," \
        "$failed_count failed; $attacks attacks$(servers_now)"
      next=$((next + progress_seconds))
    fi
    sleep 1
  done
  for i in "${!client_wine[@]}"; do
    status=0
    wait "${client_wine[$i]}" 2>/dev/null || status=$?
    echo "$status" >"${client_log[$i]}.status"
  done
  client_wine=()
  client_log=()
}

# The prefix's server, and a program that holds the desktop while clients
# come and go.
"$wine" start "$(program 64 qrpc_desktop_holder)"
start_server 32
start_server 64

echo "soak: warm-up, $warmup_seconds s"
start_clients "$warmup_seconds" "$work/warmup"
wait_clients "$warmup_seconds" warm-up "$work/warmup"
sleep "$idle_seconds"
watch_servers
declare -A start_private=() start_handles=()
for bits in 32 64; do
  start_private[$bits]=${private[$bits]:-}
  start_handles[$bits]=${handles[$bits]:-}
done

echo "soak: $minutes min of honest and hostile clients$(servers_now)"
start_clients $((minutes * 60)) "$work/load"
wait_clients $((minutes * 60)) load "$work/load"
sleep "$idle_seconds"
watch_servers

echo
echo "soak: the end, after $minutes min and a $warmup_seconds s warm-up"
"$logs" verdict "$work" || failed=1
for bits in 32 64; do
  runs=${running[$bits]}
  echo "  $bits-bit server (pid ${server_pid[$bits]}): runs at the end: $runs"
  if [ "$runs" = yes ] && [ -n "${start_private[$bits]}" ] && [ -n "${private[$bits]}" ]; then
    private_growth=$((private[$bits] - start_private[$bits]))
    handle_growth=$((handles[$bits] - start_handles[$bits]))
    echo "    private bytes: ${start_private[$bits]} after the warm-up, ${private[$bits]} at the end ($private_growth, at most $private_growth_limit)"
    echo "    handles: ${start_handles[$bits]} after the warm-up, ${handles[$bits]} at the end ($handle_growth, at most $handle_growth_limit)"
    [ "$private_growth" -le "$private_growth_limit" ] && [ "$handle_growth" -le "$handle_growth_limit" ] || failed=1
  else
    failed=1
  fi
done
for bits in 32 64; do
  stop_server "$bits"
  echo "  $bits-bit server: exit status ${server_status[$bits]} after quit"
  [ "${server_status[$bits]}" -eq 0 ] || failed=1
done
# Logs of failures, so that the output shows their causes.
for file in "$work"/*/*.err "$work"/server*.err; do
  if [ -s "$file" ]; then
    echo "  ${file#"$work"/}:"
    sed 's/^/    /' "$file" | head -n 20
  fi
done
if [ "$failed" -eq 0 ]; then
  echo "soak: PASS"
else
  echo "soak: FAIL"
fi
exit "$failed"
