#!/usr/bin/env bash
# Makes the release of the commit checked out in SOURCE twice, from two clones
# at different paths, the second's with [ and ] and an ignored file beside the
# examples, one after the other (so at different times), the second under
# another time zone and umask, both with one secret folder and a name prefix
# of this test's own, and fails unless the two SHA256SUMS are the same (naming
# the entries that differ when they are not). Then checks the release: OUT
# holds the four archives and SHA256SUMS, which sha256sum checks, and no byte
# of the kept settings as text; no archive, and no file in one, holds the salt
# or the prefix in plain form (tests/secrets/scan_binaries.cmake); each
# archive's BUILD-INFO.txt names the version, the commit and the
# settings fingerprint, the same for both processors, which qrpc-call and
# qrpc-demo-server of both print under Wine; each stripped binary names its
# debug file, in the debug archive, with that file's CRC, and its PDB, there
# too, with the PDB's GUID (pdb_test.sh, with SYMBOLS), and neither holds a
# folder of the clone or of WORK. A release with
# another salt from a file, in the same secret folder, reuses the masks, shows
# another fingerprint and holds neither salt in plain form.
# Usage: reproducible_test.sh SOURCE WORK VERSION OBJCOPY OBJDUMP PDBUTIL SYMBOLS
set -euo pipefail

source=$1
work=$2
version=$3
objcopy=$4
objdump=$5
pdbutil=$6
symbols=$7
archs="i686 x86_64"
scanner=$(cd "$(dirname "$0")/../secrets" && pwd)/scan_binaries.cmake
# 43 UTF-16 units, none of them the default's.
prefix='Local\qrpc_release_test_name_prefix_0123456'
prefix_units=$(printf %s "$prefix" | iconv -f UTF-8 -t UTF-16LE | od -An -tu2 -v |
  tr -s ' \n' ',' | sed 's/^,//; s/,$//')
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4}

fail() {
  echo "reproducible_test: $*" >&2
  exit 1
}

commit=$(git -C "$source" rev-parse HEAD)
rm -rf "$work"
mkdir -p "$work"
secrets=$work/secrets

# Clones the commit into $1.
clone() {
  git clone -q --no-checkout "$source" "$1"
  git -C "$1" checkout -q --detach "$commit"
}

# Runs release.sh of clone $1 with this test's prefix and the remaining
# arguments, its output in $work/<last argument's name>.log.
release() {
  local clone=$1
  shift
  local last=${!#}
  local log=$work/${last##*/}.log
  "$clone/scripts/release.sh" --name-prefix "$prefix" "$@" >"$log" 2>&1 ||
    { cat "$log"; fail "release.sh of $clone failed"; }
}

# Unpacks the ZIPs of folder $1 into folder $2, then fails unless none of
# them, and no file that they hold, has a salt of the files in $3
# (,-separated) or the prefix in plain form.
unpack_and_scan() {
  local files
  mkdir "$2"
  for zip in "$1"/*.zip; do
    (cd "$2" && unzip -q "$zip")
  done
  files=$(find "$1" "$2" -type f | sort | paste -sd,)
  cmake -DSALT_FILES="$3" -DPREFIX_UNITS="$prefix_units" -DFILES="$files" -DWORK_DIR="$work" \
    -P "$scanner" >"$work/scan.log" 2>&1 || { cat "$work/scan.log"; fail "$1 holds a setting"; }
}

one=$work/one/qrpc_client
two=$work/second-clone/at/[another]/depth
clone "$one"
clone "$two"
# What git ignores is no part of the commit, and no part of its release.
echo '*~' >>"$two/.git/info/exclude"
echo "an editor's backup" >"$two/docs/examples/c_server.c~"
release "$one" --secret-dir "$secrets" "$work/out-one"
grep -q "^release: made .* in $secrets" "$work/out-one.log" ||
  fail "the first release did not say where it made the settings: $(cat "$work/out-one.log")"
(
  umask 0077
  export TZ=Pacific/Chatham
  release "$two" --secret-dir "$secrets" "$work/out-two"
)
grep -q "^release: the settings kept in $secrets" "$work/out-two.log" ||
  fail "the second release did not reuse the settings: $(cat "$work/out-two.log")"

out=$work/out-one
if ! cmp -s "$out/SHA256SUMS" "$work/out-two/SHA256SUMS"; then
  diff "$out/SHA256SUMS" "$work/out-two/SHA256SUMS" || true
  for zip in "$out"/*.zip; do
    other=$work/out-two/${zip##*/}
    cmp -s "$zip" "$other" && continue
    for entry in $(unzip -Z1 "$zip"); do
      cmp -s <(unzip -p "$zip" "$entry") <(unzip -p "$other" "$entry") ||
        echo "differs: ${zip##*/}: $entry"
    done
    diff <(unzip -Zl "$zip" | sed 1d) <(unzip -Zl "$other" | sed 1d) || true
  done
  fail "two releases of one commit and one set of settings differ"
fi
echo "ok: two releases in different folders at different times are the same bytes"

expected=$(for arch in $archs; do
  echo "qrpc_client-$version-$arch-debug.zip"
  echo "qrpc_client-$version-$arch.zip"
done | sort)
held=$(for file in "$out"/*; do
  [ "${file##*/}" = SHA256SUMS ] || echo "${file##*/}"
done)
if [ "$held" != "$expected" ] || [ ! -f "$out/SHA256SUMS" ] || [ -n "$(ls -d "$out"/.[!.]* 2>/dev/null)" ]; then
  fail "OUT holds: $(ls -A "$out")"
fi
[ "$(cut -d' ' -f3 "$out/SHA256SUMS")" = "$expected" ] || fail "SHA256SUMS: $(cat "$out/SHA256SUMS")"
(cd "$out" && sha256sum --check --strict SHA256SUMS >/dev/null) || fail "SHA256SUMS does not check"
echo "ok: OUT holds the four archives and SHA256SUMS, which checks"

unpacked=$work/unpacked
unpack_and_scan "$out" "$unpacked" "$secrets/key_salt.hex"
for kept in "$secrets"/*; do
  ! grep -r -q -F "$(cat "$kept")" "$unpacked" || fail "the release holds ${kept##*/} as text"
done
echo "ok: no kept setting in the release, no plain salt or prefix"

# Prints the settings fingerprint that BUILD-INFO.txt of processor $1 in
# folder $2 names, after checking its three lines.
build_info_fingerprint() {
  local info=$2/qrpc_client-$version-$1/BUILD-INFO.txt
  local fingerprint
  fingerprint=$(sed -n '3s/^settings fingerprint \([0-9a-f]\{16\}\)$/\1/p' "$info")
  if [ -z "$fingerprint" ] || [ "$(wc -l <"$info")" != 3 ] ||
    [ "$(sed -n 1p "$info")" != "qrpc_client $version" ] ||
    [ "$(sed -n 2p "$info")" != "commit $commit" ]; then
    fail "$info is not the three lines of version, commit and fingerprint: $(cat "$info")"
  fi
  echo "$fingerprint"
}

# Checks that the programs of processor $1 in folder $2 print version $version
# and fingerprint $3.
check_version() {
  local program out
  for program in qrpc-call qrpc-demo-server; do
    out=$("$source/scripts/wine.sh" run "$2/qrpc_client-$version-$1/bin/$program.exe" --version |
      tr -d '\r')
    [ "$out" = "$program $version"$'\n'"settings fingerprint $3" ] ||
      fail "$1 $program --version printed '$out', not fingerprint $3"
  done
}

fingerprint=$(build_info_fingerprint i686 "$unpacked")
for arch in $archs; do
  [ "$(build_info_fingerprint "$arch" "$unpacked")" = "$fingerprint" ] ||
    fail "the $arch archive names another fingerprint than the i686 one"
  check_version "$arch" "$unpacked" "$fingerprint"
done
echo "ok: BUILD-INFO.txt and --version of both processors: fingerprint $fingerprint"

bash "$(dirname "$0")/debug_link_test.sh" "$objcopy" "$work/scratch" \
  "$unpacked"/qrpc_client-"$version"-*/bin/*.{dll,exe} || fail "a binary's debug link is wrong"
echo "ok: each binary names its debug file and its CRC"
bash "$(dirname "$0")/pdb_test.sh" "$objdump" "$pdbutil" "$one,$two,$work" "$symbols" \
  "$unpacked"/qrpc_client-"$version"-*/bin/*.{dll,exe} || fail "a binary's PDB is wrong"
echo "ok: each binary names its PDB, with its GUID and age"

# In upper case, a form of its own to look for.
od -An -tx1 -N32 /dev/urandom | tr -d ' \n' | tr a-f A-F >"$work/other_salt.hex"
cp -r "$secrets" "$work/secrets-before"
release "$two" --salt-file "$work/other_salt.hex" --secret-dir "$secrets" "$work/out-other"
diff -r "$work/secrets-before" "$secrets" >/dev/null || fail "a release with a salt file changed the secret folder"
unpack_and_scan "$work/out-other" "$work/other" "$work/other_salt.hex,$secrets/key_salt.hex"
other=$(build_info_fingerprint x86_64 "$work/other")
[ "$other" != "$fingerprint" ] || fail "another salt gave the same fingerprint $other"
check_version x86_64 "$work/other" "$other"
echo "ok: another salt, another fingerprint: $other"
echo "reproducible_test: passed"
