#!/bin/sh
# What the hostile test asks of the host, where Wine does not reach: run
# through Wine's start.exe /unix, which does not wait, so each command ends by
# writing its answer to ANSWER (whole, by a rename) for the test to poll.
#   host_file.sh cut FILE ANSWER          cuts FILE to 0 bytes, even while mapped;
#                                         answers "cut <size after>"
#   host_file.sh views CLASS FILE ANSWER  answers "servers <count>" for the processes
#                                         of this Wine prefix started with --class
#                                         CLASS, then one line per view of FILE that
#                                         they map
set -u

answer() {
  printf '%s\n' "$2" >"$1.part" && mv "$1.part" "$1"
}

case ${1:-} in
  cut)
    truncate -s 0 "$2"
    answer "$3" "cut $(stat -c %s "$2")"
    ;;
  views)
    class=$2
    file=$3
    inode=$(stat -c %i "$file")
    servers=0
    views=""
    for dir in /proc/[0-9]*; do
      # A process's arguments are NUL-separated. This script's own, and
      # start.exe's, hold the class after "views", never after "--class".
      tr '\0' '\n' 2>/dev/null <"$dir/cmdline" | grep -qxF -- "--class" || continue
      tr '\0' '\n' 2>/dev/null <"$dir/cmdline" | grep -A1 -xF -- "--class" | grep -qxF -- "$class" ||
        continue
      # Other prefixes on the machine number their processes alike, so their
      # servers may have the same class.
      tr '\0' '\n' 2>/dev/null <"$dir/environ" | grep -qxF -- "WINEPREFIX=$WINEPREFIX" || continue
      servers=$((servers + 1))
      # maps: address, permissions, offset, device, inode, path.
      found=$(awk -v inode="$inode" -v file="$file" '$5 == inode && index($0, " " file)' \
        2>/dev/null <"$dir/maps")
      [ -z "$found" ] || views="$views
${dir#/proc/}: $found"
    done
    answer "$4" "servers $servers$views"
    ;;
  *)
    echo "usage: host_file.sh cut FILE ANSWER | views CLASS FILE ANSWER" >&2
    exit 2
    ;;
esac
