#!/usr/bin/env bash
# Runs scripts/release.sh of the commit checked out in SOURCE where it must
# refuse before it builds anything, and fails unless each case ends with its
# documented exit status and says why: outside a git checkout, with OUT inside
# the source tree or inside the secret folder, with the salt file inside OUT,
# with the secret folder in the source tree where git does not ignore it, with
# the secret folder or the salt file in a folder that each release makes anew,
# with a signing file that is missing, a PKCS#12 file with a wrong password,
# a PEM key that is no key, and with bad usage (among it signing options that
# lack their partner). A case that is not refused would build: it is stopped
# after a while and fails.
# Usage: usage_test.sh SOURCE WORK
set -euo pipefail

source=$1
work=$2
refusal_seconds=60

fail() {
  echo "usage_test: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work"
# No case may find a git checkout above WORK, such as the build tree's own.
export GIT_CEILING_DIRECTORIES=$work
clone=$work/clone
git clone -q --no-checkout "$source" "$clone"
git -C "$clone" checkout -q --detach "$(git -C "$source" rev-parse HEAD)"
plain=$work/plain
mkdir -p "$plain/scripts"
cp "$clone/scripts/release.sh" "$plain/scripts/"
mkdir -p "$work/out-salt"
od -An -tx1 -N32 /dev/urandom | tr -d ' \n' >"$work/out-salt/salt.hex"
mkdir -p "$clone/build/release-i686"
cp "$work/out-salt/salt.hex" "$clone/build/release-i686/"
keys=$work/keys
mkdir "$keys"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$keys/key.pem" -out "$keys/cert.pem" -days 2 \
  -subj /CN=qrpc-usage-test 2>/dev/null || fail "openssl could not make a certificate"
echo right >"$keys/password"
echo wrong >"$keys/wrong"
openssl pkcs12 -export -in "$keys/cert.pem" -inkey "$keys/key.pem" -out "$keys/cert.p12" \
  -passout "file:$keys/password" || fail "openssl could not make a PKCS#12 file"

# Each case: its name, the exit status, a text that the error names, then the
# script and its arguments.
cases=(
  "outside a git checkout|1|not a git checkout|$plain/scripts/release.sh|$work/out"
  "OUT in the source tree|1|lies in the source tree|$clone/scripts/release.sh|$clone/dist"
  "OUT in the secret folder|1|lies in the secret folder|$clone/scripts/release.sh|--secret-dir|$work/secrets|$work/secrets/out"
  "salt file in OUT|1|lies in OUT|$clone/scripts/release.sh|--salt-file|$work/out-salt/salt.hex|$work/out-salt"
  "secret folder in the source tree, not ignored|1|where git does not ignore it|$clone/scripts/release.sh|--secret-dir|$clone/secrets|$work/out"
  "secret folder in a release's export|1|each release makes anew|$clone/scripts/release.sh|--secret-dir|$clone/build/release-source/secrets|$work/out"
  "salt file in a release's tree|1|each release makes anew|$clone/scripts/release.sh|--salt-file|$clone/build/release-i686/salt.hex|$work/out"
  "missing PKCS#12 file|1|no signing file|$clone/scripts/release.sh|--sign-pkcs12|$keys/none.p12|--sign-password-file|$keys/password|$work/out"
  "missing password file|1|no signing file|$clone/scripts/release.sh|--sign-pkcs12|$keys/cert.p12|--sign-password-file|$keys/none|$work/out"
  "wrong PKCS#12 password|1|does not open with the password|$clone/scripts/release.sh|--sign-pkcs12|$keys/cert.p12|--sign-password-file|$keys/wrong|$work/out"
  "PEM key that is no key|1|is not a PEM key|$clone/scripts/release.sh|--sign-cert|$keys/cert.pem|--sign-key|$keys/cert.pem|$work/out"
  "PKCS#12 without a password file|64|needs --sign-password-file|$clone/scripts/release.sh|--sign-pkcs12|$keys/cert.p12|$work/out"
  "certificate without a key|64|go together|$clone/scripts/release.sh|--sign-cert|$keys/cert.pem|$work/out"
  "PKCS#12 and PEM together|64|goes without --sign-cert|$clone/scripts/release.sh|--sign-pkcs12|$keys/cert.p12|--sign-password-file|$keys/password|--sign-key|$keys/key.pem|$work/out"
  "time-stamp server without a certificate|64|need --sign-pkcs12 or --sign-cert|$clone/scripts/release.sh|--timestamp-url|http://timestamp.invalid|$work/out"
  "no OUT|64|no OUT folder given|$clone/scripts/release.sh"
  "unknown option|64|unknown option|$clone/scripts/release.sh|--salt|$work/out"
)
failed=0
for case in "${cases[@]}"; do
  IFS='|' read -r -a fields <<<"$case"
  name=${fields[0]} expected=${fields[1]} text=${fields[2]}
  status=0
  timeout "$refusal_seconds" "${fields[@]:3}" >"$work/output" 2>&1 || status=$?
  if [ "$status" != "$expected" ] || ! grep -q "^release: .*$text" "$work/output"; then
    echo "FAIL: $name: exit status $status, not $expected, or no error naming '$text':" >&2
    cat "$work/output" >&2
    failed=1
  else
    echo "ok: $name: $status, $(head -1 "$work/output")"
  fi
done
[ "$failed" = 0 ] || fail "a case was not refused as documented"
echo "usage_test: passed"
