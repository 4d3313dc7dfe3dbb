#!/usr/bin/env bash
# Makes a release of the checked-out commit: builds what ships, and only
# that, for 32-bit and 64-bit Windows in trees of its own without tests
# (build/release-i686, build/release-x86_64), both from one set of settings,
# and writes into OUT (cmake/archive.cmake):
#   qrpc_client-<version>-i686.zip, qrpc_client-<version>-x86_64.zip
#   qrpc_client-<version>-i686-debug.zip, qrpc_client-<version>-x86_64-debug.zip
#   SHA256SUMS
# The same commit and settings give the same bytes, in any folder, at any time.
# The trees build an export of the commit (build/release-source), so nothing
# of the work tree that git does not hold, such as an ignored file, goes in.
#
# The settings are the name prefix, the key salt and the masks that hide both
# in the binaries (cmake/secrets.cmake). The masks, and the salt unless
# --salt-file gives it, are kept in the secret folder: what it holds is
# reused, what it lacks is made once and kept there. None of it goes into OUT,
# which must lie outside the secret folder and outside the source tree, and
# must not hold the salt file.
#
# With a certificate and its key, every binary that the archives ship is
# signed with Authenticode after it is stripped, dated the commit's time, so
# that the same certificate and commit give the same bytes; without them the
# binaries stay unsigned.
#
# Usage: scripts/release.sh [--salt-file FILE] [--name-prefix TEXT] [--secret-dir DIR]
#          [--sign-pkcs12 FILE --sign-password-file FILE |
#           --sign-cert FILE --sign-key FILE [--sign-password-file FILE]]
#          [--timestamp-url URL] OUT
#   --salt-file FILE    the key salt, as 64 hex digits
#   --name-prefix TEXT  the name prefix, 43 UTF-16 units (default: the build's)
#   --secret-dir DIR    the secret folder (default: build/qrpc_secrets, which
#                       the win32 and win64 presets share)
#   --sign-pkcs12 FILE  the signing certificate and its key, as PKCS#12
#   --sign-password-file FILE
#                       the password of the PKCS#12 file or of the PEM key,
#                       on its first line
#   --sign-cert FILE    the signing certificate (and its chain), as PEM
#   --sign-key FILE     the certificate's private key, as PEM
#   --timestamp-url URL an RFC 3161 time-stamp server that countersigns each
#                       signature; without one, a signature stops verifying
#                       when the certificate expires
# Exit status: 0 written; 64 bad usage; 1 anything else failed.
set -euo pipefail
source=$(cd "$(dirname "$0")/.." && pwd -P)

usage() {
  sed -n 's/^# \{0,1\}//; /^Usage:/,/^Exit status/p' "$0"
}

bad_usage() {
  echo "release: $*" >&2
  usage >&2
  exit 64
}

fail() {
  echo "release: $*" >&2
  exit 1
}

salt_file=
prefix=
has_prefix=0
secret_dir=$source/build/qrpc_secrets
sign_pkcs12=
sign_password_file=
sign_cert=
sign_key=
timestamp_url=
out=
while [ $# -gt 0 ]; do
  case $1 in
    --salt-file | --name-prefix | --secret-dir | --sign-pkcs12 | --sign-password-file | \
      --sign-cert | --sign-key | --timestamp-url)
      [ $# -ge 2 ] || bad_usage "$1 needs a value"
      case $1 in
        --salt-file) salt_file=$(realpath -m -- "$2") ;;
        --name-prefix) prefix=$2 has_prefix=1 ;;
        --secret-dir) secret_dir=$(realpath -m -- "$2") ;;
        --sign-pkcs12) sign_pkcs12=$(realpath -m -- "$2") ;;
        --sign-password-file) sign_password_file=$(realpath -m -- "$2") ;;
        --sign-cert) sign_cert=$(realpath -m -- "$2") ;;
        --sign-key) sign_key=$(realpath -m -- "$2") ;;
        --timestamp-url) timestamp_url=$2 ;;
      esac
      shift 2
      ;;
    --help | -h)
      usage
      exit 0
      ;;
    -*) bad_usage "unknown option $1" ;;
    *)
      [ -z "$out" ] || bad_usage "unexpected argument $1"
      out=$(realpath -m -- "$1")
      shift
      ;;
  esac
done
[ -n "$out" ] || bad_usage "no OUT folder given"
if [ -n "$sign_pkcs12" ]; then
  [ -z "$sign_cert$sign_key" ] || bad_usage "--sign-pkcs12 goes without --sign-cert and --sign-key"
  [ -n "$sign_password_file" ] || bad_usage "--sign-pkcs12 needs --sign-password-file"
elif [ -n "$sign_cert$sign_key" ]; then
  [ -n "$sign_cert" ] && [ -n "$sign_key" ] || bad_usage "--sign-cert and --sign-key go together"
elif [ -n "$sign_password_file$timestamp_url" ]; then
  bad_usage "--sign-password-file and --timestamp-url need --sign-pkcs12 or --sign-cert"
fi
[ -z "$salt_file" ] || [ -f "$salt_file" ] || fail "no salt file $salt_file"
# The arguments of osslsigncode sign, checked here so that a bad certificate,
# key or password fails before the build and not after it.
signing=()
for file in "$sign_pkcs12" "$sign_password_file" "$sign_cert" "$sign_key"; do
  [ -z "$file" ] || [ -f "$file" ] || fail "no signing file $file"
done
if [ -n "$sign_pkcs12$sign_cert" ]; then
  command -v osslsigncode >/dev/null || fail "signing needs osslsigncode (scripts/setup.sh installs it)"
  command -v openssl >/dev/null || fail "signing needs openssl (scripts/setup.sh installs it)"
  passin=()
  [ -z "$sign_password_file" ] || passin=(-passin "file:$sign_password_file")
  if [ -n "$sign_pkcs12" ]; then
    openssl pkcs12 -in "$sign_pkcs12" -noout "${passin[@]}" 2>/dev/null ||
      fail "$sign_pkcs12 does not open with the password of $sign_password_file"
    signing=(-pkcs12 "$sign_pkcs12")
  else
    openssl x509 -in "$sign_cert" -noout 2>/dev/null || fail "$sign_cert is not a PEM certificate"
    openssl pkey -in "$sign_key" -noout "${passin[@]}" 2>/dev/null </dev/null ||
      fail "$sign_key is not a PEM key that opens${sign_password_file:+ with the password of $sign_password_file}"
    signing=(-certs "$sign_cert" -key "$sign_key")
  fi
  [ -z "$sign_password_file" ] || signing+=(-readpass "$sign_password_file")
  [ -z "$timestamp_url" ] || signing+=(-ts "$timestamp_url")
fi
# A list for CMake: ; within one argument would split it.
for argument in "${signing[@]}"; do
  case $argument in *';'*) fail "a signing argument holds ';': $argument" ;; esac
done
sign_list=$(IFS=';' && echo "${signing[*]}")
commit=$(git -C "$source" rev-parse --verify --quiet 'HEAD^{commit}' 2>/dev/null) ||
  fail "$source is not a git checkout with a commit"
case $out/ in
  "$secret_dir"/*) fail "OUT ($out) lies in the secret folder $secret_dir" ;;
  "$source"/*) fail "OUT ($out) lies in the source tree $source" ;;
esac
case $secret_dir/ in
  "$out"/*) fail "the secret folder $secret_dir lies in OUT ($out)" ;;
  # Each release deletes and makes again the export and the trees.
  "$source"/build/release-*) fail "the secret folder $secret_dir lies in a folder that each release makes anew" ;;
  # The next release would find the work tree changed by what this one kept.
  "$source"/*) git -C "$source" check-ignore -q "$secret_dir" ||
    fail "the secret folder $secret_dir lies in the source tree where git does not ignore it" ;;
esac
case $salt_file in
  "$out"/*) fail "the salt file $salt_file lies in OUT ($out)" ;;
  "$source"/build/release-*) fail "the salt file $salt_file lies in a folder that each release makes anew" ;;
esac

# The archives name the commit: what they hold must be the commit's.
changes=$(git -C "$source" status --porcelain)
[ -z "$changes" ] || fail "the work tree differs from its commit; commit or remove first:
$changes"

settings=(-UQRPC_KEY_SALT -DQRPC_SECRET_DIR="$secret_dir")
kept=(prefix_mask.hex salt_mask.hex)
if [ -n "$salt_file" ]; then
  settings+=(-DQRPC_KEY_SALT_FILE="$salt_file")
else
  settings+=(-UQRPC_KEY_SALT_FILE)
  kept+=(key_salt.hex)
fi
if [ "$has_prefix" = 1 ]; then
  settings+=(-DQRPC_NAME_PREFIX="$prefix")
else
  settings+=(-UQRPC_NAME_PREFIX)
fi
made=()
for name in "${kept[@]}"; do
  [ -f "$secret_dir/$name" ] || made+=("$name")
done

exported=$source/build/release-source
rm -rf "$exported"
mkdir -p "$exported"
git -C "$source" archive --format=tar "$commit" | tar -x -C "$exported" ||
  fail "could not export $commit into $exported"

trees=()
for arch in i686 x86_64; do
  tree=$source/build/release-$arch
  echo "release: building $tree"
  # A tree of its own each time: nothing built from another commit is left.
  rm -rf "$tree"
  cmake -S "$exported" -B "$tree" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$exported/cmake/toolchain-$arch-w64-mingw32.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DQRPC_BUILD_TESTS=OFF "${settings[@]}" >"$tree.log" ||
    { cat "$tree.log" >&2; fail "$tree did not configure"; }
  cmake --build "$tree" --target qrpc_shipped >>"$tree.log" ||
    { cat "$tree.log" >&2; fail "$tree did not build"; }
  trees+=("$tree")
done

if [ "${#made[@]}" -gt 0 ]; then
  echo "release: made ${made[*]} in $secret_dir; keep that folder and give it again" \
    "(--secret-dir) for archives of the same settings"
else
  echo "release: the settings kept in $secret_dir"
fi
cmake -DTREES="${trees[0]};${trees[1]}" -DOUT="$out" -DSIGN="$sign_list" -P "$source/cmake/archive.cmake"
echo "release: $out/SHA256SUMS:"
cat "$out/SHA256SUMS"
