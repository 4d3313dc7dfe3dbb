#!/usr/bin/env bash
# Makes a signed release of the commit checked out in SOURCE twice, with a
# self-signed certificate of this test's own, once from a PKCS#12 file with
# its password file and once from the same certificate and key as PEM files,
# and fails unless the two SHA256SUMS are the same; then checks each shipped
# binary of both processors: its signature verifies against the certificate,
# its PE checksum is the one computed over its bytes, and under Wine the
# signed programs, which load the signed DLLs, print their versions and the
# signed qrpc-call calls the signed demo server; signed after stripping, it
# still names its debug file with that file's CRC, and its PDB with the
# PDB's GUID (pdb_test.sh, with SYMBOLS).
# Usage: signed_test.sh SOURCE WORK VERSION OBJCOPY OBJDUMP PDBUTIL SYMBOLS
set -euo pipefail

test_name=signed_test
source=$1
work=$2
version=$3
objcopy=$4
objdump=$5
pdbutil=$6
symbols=$7
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4}
source "$(dirname "$0")/../package/helpers.sh"

rm -rf "$work"
mkdir -p "$work"
clone=$work/clone
git clone -q --no-checkout "$source" "$clone"
git -C "$clone" checkout -q --detach "$(git -C "$source" rev-parse HEAD)"

keys=$work/keys
mkdir "$keys"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$keys/key.pem" -out "$keys/cert.pem" -days 2 \
  -subj /CN=qrpc-signed-test -addext extendedKeyUsage=codeSigning 2>/dev/null ||
  fail "openssl could not make a certificate"
od -An -tx1 -N16 /dev/urandom | tr -d ' \n' >"$keys/password"
openssl pkcs12 -export -in "$keys/cert.pem" -inkey "$keys/key.pem" -out "$keys/cert.p12" \
  -passout "file:$keys/password" || fail "openssl could not make a PKCS#12 file"

# Runs release.sh of the clone with the arguments, its output in
# $work/<last argument's name>.log.
release() {
  local last=${!#}
  local log=$work/${last##*/}.log
  "$clone/scripts/release.sh" --secret-dir "$work/secrets" "$@" >"$log" 2>&1 ||
    { cat "$log"; fail "release.sh $* failed"; }
}

release --sign-pkcs12 "$keys/cert.p12" --sign-password-file "$keys/password" "$work/out-pkcs12"
release --sign-cert "$keys/cert.pem" --sign-key "$keys/key.pem" "$work/out-pem"
cmp -s "$work/out-pkcs12/SHA256SUMS" "$work/out-pem/SHA256SUMS" ||
  { diff "$work/out-pkcs12/SHA256SUMS" "$work/out-pem/SHA256SUMS" || true
    fail "two signed releases of one commit and one certificate differ"; }
echo "ok: two signed releases, from PKCS#12 and from PEM, are the same bytes"

unpacked=$work/unpacked
mkdir "$unpacked"
for zip in "$work/out-pkcs12"/*.zip; do
  (cd "$unpacked" && unzip -q "$zip")
done
binaries=("$unpacked"/qrpc_client-"$version"-*/bin/*.{dll,exe})
[ "${#binaries[@]}" = 8 ] || fail "the archives ship ${#binaries[@]} binaries, not 8: ${binaries[*]}"
for binary in "${binaries[@]}"; do
  osslsigncode verify -CAfile "$keys/cert.pem" -in "$binary" >"$work/verify.log" 2>&1 ||
    { cat "$work/verify.log"; fail "the signature of $binary does not verify"; }
  python3 - "$binary" "$(dirname "$0")/../../cmake" <<'PY' || fail "$binary has a wrong PE checksum"
import struct, sys
sys.path.insert(0, sys.argv[2])
from pdb_finish import CHECKSUM_OFFSET, optional_header, pe_checksum
data = open(sys.argv[1], "rb").read()
field = optional_header(data)[0] + CHECKSUM_OFFSET
sys.exit(0 if struct.unpack_from("<I", data, field)[0] == pe_checksum(data, field) else 1)
PY
done
echo "ok: each of the 8 binaries verifies against the certificate and has its PE checksum"
bash "$(dirname "$0")/debug_link_test.sh" "$objcopy" "$work/scratch" "${binaries[@]}" ||
  fail "a signed binary's debug link is wrong"
echo "ok: each signed binary names its debug file and its CRC"
bash "$(dirname "$0")/pdb_test.sh" "$objdump" "$pdbutil" "$work" "$symbols" "${binaries[@]}" ||
  fail "a signed binary's PDB is wrong"
echo "ok: each signed binary names its PDB, with its GUID and age"

for arch in i686 x86_64; do
  bin=$unpacked/qrpc_client-$version-$arch/bin
  tools_version=$(wine_run "$bin/qrpc-call.exe" --version | tr -d '\r')
  [[ $tools_version == "qrpc-call $version"* ]] || fail "$arch qrpc-call --version printed '$tools_version'"
  expect 0 "qrpc-demo-server ${tools_version#qrpc-call }" "$bin/qrpc-demo-server.exe" --version
  class=qrpc-signed-test-$$-$arch
  start_server "$bin/qrpc-demo-server.exe" --class "$class"
  expect 0 "HELLO" "$bin/qrpc-call.exe" --class "$class" --method upper --params hello
  expect 0 "bye" "$bin/qrpc-call.exe" --class "$class" --method quit --params ""
  stop_server
done
echo "signed_test: passed"
