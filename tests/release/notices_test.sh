#!/usr/bin/env bash
# Fails unless THIRD-PARTY-NOTICES.txt names, in its table of components,
# each component of the toolchain whose code the linker put into a shipped
# binary, as the binary's link map records it: each archive member that the
# link took and each object file that it loaded, except this project's own
# (the build tree's, named relative to it, and the source tree's). A file of
# the toolchain that no row of the table below places fails too, so that a
# library new to the link cannot slip in without its notice.
# Usage: notices_test.sh NOTICES SOURCE_DIR MAP...
set -euo pipefail

notices=$1
source=$2
shift 2

fail() {
  echo "notices_test: $*" >&2
  exit 1
}

# The component of a linked file, by the file's name and, for an archive,
# the member's: the import stubs of any system DLL's import library are the
# MinGW-w64 runtime's (libkernel32.a(libkernel32s00135.o)).
component_of() {
  local file=$1 member=$2 name=${1##*/}
  case $name in
    libstdc++.a | libsupc++.a) echo libstdc++ ;;
    libgcc.a | libgcc_eh.a | crtbegin.o | crtend.o) echo libgcc ;;
    libwinpthread.a | libpthread.a) echo winpthreads ;;
    libmingw32.a | libmingwex.a | libmoldname.a | libmsvcrt.a | crt2.o | crt2u.o | dllcrt2.o)
      echo "MinGW-w64 runtime" ;;
    lib*.a)
      if [[ $member =~ ^${name%.a}[hst][0-9]*\.o$ ]]; then
        echo "MinGW-w64 runtime"
      fi
      ;;
  esac
}

# Prints "file<TAB>member" for each archive member that the map's link took
# (a line of its own, or followed by what referenced it when the name is
# short) and "file<TAB>" for each object file that it loaded.
linked_files() {
  sed -n '2,/^Discarded input sections$/s/^\([^ ]*\)(\([^ ]*\))\( .*\)\{0,1\}$/\1\t\2/p' "$1"
  sed -n 's/^LOAD \(.*\.o\)$/\1\t/p' "$1"
}

[ "$#" -gt 0 ] || fail "no link map given"
needed=""
for map in "$@"; do
  [ -f "$map" ] || fail "no link map $map"
  count=0
  while IFS=$'\t' read -r file member; do
    case $file in
      /*) [[ $file == "$source"/* ]] && continue ;;
      *) continue ;;
    esac
    count=$((count + 1))
    name=$(component_of "$file" "$member")
    [ -n "$name" ] || fail "${map##*/}: $file${member:+($member)} is of no known component"
    needed+="$name"$'\n'
  done < <(linked_files "$map")
  [ "$count" -gt 0 ] || fail "${map##*/} records no file of the toolchain"
done

while IFS= read -r name; do
  # A row of the table: two spaces, the name, two spaces.
  awk -v row="  $name  " 'index($0, row) == 1 { found = 1 } END { exit !found }' "$notices" ||
    fail "$notices has no row for $name, which the binaries link"
  echo "ok: $name"
done < <(sort -u <<<"$needed" | sed '/^$/d')
