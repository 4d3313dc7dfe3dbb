#!/usr/bin/env bash
# Reads the logs of the clients of scripts/soak.sh. The folder of a phase
# holds, for each client, ROLE-CLIENTBITS-SERVERBITS-I.out (its standard
# output), .err (its standard error) and .status (its exit status, written
# once it has ended). A client prints lines of its two counts along the way
# and, only when it ran to its end, a final one: "total done N failed M" for
# an honest client, "total sent N unexpected M" for a hostile one.
#   scripts/soak_logs.sh totals DIR ROLE   prints the sums of the two counts of the
#                                          clients of ROLE in DIR, each client's
#                                          from its latest line of counts
#   scripts/soak_logs.sh verdict RUN       prints the clients' counts per role and
#                                          bitnesses and each client that failed,
#                                          for the load phase (RUN/load), then
#                                          for the warm-up (RUN/warmup)
# The verdict passes, with exit status 0 (1 otherwise), when in each phase
# each role has a client of each bitness into each server, every client
# ended with its final line of counts and the exit status that its counts
# call for (0 when the second count is 0, 1 otherwise), and each role's first
# counts add up to more than 0 and its second ones to 0. Each phase is judged
# on its own: the counts of one make up for none of the other's. Exit status
# 2 for bad usage.
set -euo pipefail

# Prints the names of the two counts of role $1.
count_names() {
  case $1 in
    honest) echo "done failed" ;;
    hostile) echo "sent unexpected" ;;
  esac
}

# Prints the two counts of the client log $1 of role $2: with $3 latest, from
# its latest line of counts (0 0 when there is none); with $3 final, from its
# last line when that is the final line of counts, and fails otherwise.
counts_of() {
  local first second
  read -r first second <<<"$(count_names "$2")"
  tr -d '\r' <"$1" | awk -v first="$first" -v second="$second" -v mode="$3" '
    function counts(total) {
      return NF == 4 + total && (!total || $1 == "total") && $(1 + total) == first &&
             $(3 + total) == second && $(2 + total) ~ /^[0-9]+$/ && $(4 + total) ~ /^[0-9]+$/
    }
    { final = 0 }
    counts(1) { a = $3; b = $5; final = 1; next }
    counts(0) { a = $2; b = $4 }
    END {
      if (mode == "final" && !final) exit 1
      print a + 0, b + 0
    }'
}

# Prints the sums of the two counts of the clients of role $2 in folder $1.
totals() {
  local file a b total_a=0 total_b=0
  for file in "$1/$2"-*.out; do
    [ -f "$file" ] || continue
    read -r a b <<<"$(counts_of "$file" "$2" latest)"
    total_a=$((total_a + a))
    total_b=$((total_b + b))
  done
  echo "$total_a $total_b"
}

# Judges the phase whose logs are in $1, named $2: prints a line per role and
# bitnesses, each followed by its clients that failed; fails unless each role
# has a client of each bitness into each server, every client ended with its
# final line of counts and the exit status that its counts call for, and each
# role's first counts add up to more than 0 and its second ones to 0.
judge_phase() {
  local dir=$1 phase=$2 failed=0 role server client file name status good bad
  local clients sum_good sum_bad problems what
  for role in honest hostile; do
    for server in 32 64; do
      for client in 32 64; do
        clients=0 sum_good=0 sum_bad=0 problems=
        for file in "$dir/$role-$client-$server-"*.out; do
          [ -f "$file" ] || continue
          clients=$((clients + 1))
          name=$(basename "$file" .out)
          status=$(cat "$dir/$name.status" 2>/dev/null || echo unknown)
          if ! read -r good bad < <(counts_of "$file" "$role" final); then
            problems+="    $name: no final line of counts, exit status $status"$'\n'
            continue
          fi
          if [ "$status" != "$([ "$bad" -eq 0 ] && echo 0 || echo 1)" ]; then
            problems+="    $name: exit status $status after the counts $good and $bad"$'\n'
          fi
          sum_good=$((sum_good + good))
          sum_bad=$((sum_bad + bad))
        done
        if [ $role = honest ]; then
          what="$sum_good invokes done, $sum_bad failed"
        else
          what="$sum_good attacks sent, $sum_bad met a wrong reaction"
        fi
        echo "  $phase: $role $client-bit clients into the $server-bit server: $what ($clients clients)"
        printf '%s' "$problems"
        [ -z "$problems" ] && [ "$clients" -gt 0 ] && [ "$sum_good" -gt 0 ] &&
          [ "$sum_bad" -eq 0 ] || failed=1
      done
    done
  done
  return "$failed"
}

# Judges the soak whose logs are in $1, the load phase (RUN/load), then the
# warm-up (RUN/warmup), each on its own; fails unless both pass.
verdict() {
  local failed=0
  judge_phase "$1/load" load || failed=1
  judge_phase "$1/warmup" warm-up || failed=1
  return "$failed"
}

# Shows how to call this script and fails.
usage() {
  echo "usage: scripts/soak_logs.sh totals DIR honest|hostile | verdict RUN" >&2
  exit 2
}

case ${1:-} in
  totals)
    if [ $# -ne 3 ] || [ -z "$(count_names "$3")" ]; then usage; fi
    totals "$2" "$3"
    ;;
  verdict)
    if [ $# -ne 2 ]; then usage; fi
    verdict "$2"
    ;;
  *) usage ;;
esac
