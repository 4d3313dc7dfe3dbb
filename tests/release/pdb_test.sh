#!/usr/bin/env bash
# Fails unless each binary named has its PDB beside it, <binary base>.pdb,
# which its CodeView entry names without a folder, with the PDB's GUID and
# age, and whose public symbols list the one that SYMBOLS gives for the
# binary's base name; and unless neither file holds one of the folders in
# FOLDERS. SYMBOLS and FOLDERS are ,-separated, SYMBOLS of <base>=<symbol>
# as on x86_64: on i686 a symbol takes the leading underscore of __cdecl.
# Usage: pdb_test.sh OBJDUMP PDBUTIL FOLDERS SYMBOLS BINARY...
set -euo pipefail

objdump=$1
pdbutil=$2
IFS=, read -r -a folders <<<"$3"
IFS=, read -r -a symbols <<<"$4"
shift 4

fail() {
  echo "pdb_test: $*" >&2
  exit 1
}

for binary in "$@"; do
  base=${binary##*/}
  base=${base%.*}
  pdb=${binary%/*}/$base.pdb
  symbol=""
  for pair in "${symbols[@]}"; do
    [ "${pair%%=*}" != "$base" ] || symbol=${pair#*=}
  done
  [ -n "$symbol" ] || fail "no symbol is given for $base"
  if "$objdump" -f "$binary" | grep -q "file format pei-i386"; then
    symbol=_$symbol
  fi
  [ -f "$pdb" ] || fail "$binary has no PDB beside it, $pdb"
  entries=$("$objdump" -p "$binary" |
    sed -n 's/.*(format RSDS signature \([0-9a-f]*\) age \([0-9]*\) pdb \(.*\))$/\1 \2 \3/p')
  [ "$(wc -l <<<"$entries")" = 1 ] && [ -n "$entries" ] ||
    fail "$binary has not one CodeView entry: '$entries'"
  read -r guid age name <<<"$entries"
  [ "$name" = "${pdb##*/}" ] || fail "$binary names the PDB '$name', not ${pdb##*/}"
  summary=$("$pdbutil" dump -summary "$pdb") || fail "$pdb does not read: $summary"
  pdb_guid=$(sed -n 's/^ *GUID: {\(.*\)}$/\1/p' <<<"$summary" | tr -d - | tr A-F a-f)
  pdb_age=$(sed -n 's/^ *Age: \([0-9]*\)$/\1/p' <<<"$summary")
  [ "$guid $age" = "$pdb_guid $pdb_age" ] ||
    fail "$binary names GUID $guid age $age, its PDB has GUID $pdb_guid age $pdb_age"
  publics=$("$pdbutil" dump -publics "$pdb") ||
    fail "the public symbols of $pdb do not read: $publics"
  grep -q -F "\`$symbol\`" <<<"$publics" || fail "$pdb lists no public symbol $symbol"
  for folder in "${folders[@]}"; do
    for file in "$binary" "$pdb"; do
      ! grep -q -F "$folder" "$file" || fail "$file holds the build machine's folder $folder"
    done
  done
  echo "pdb_test: $binary: $name, GUID $guid age $age, $symbol"
done
