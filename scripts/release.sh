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
# Usage: scripts/release.sh [--salt-file FILE] [--name-prefix TEXT] [--secret-dir DIR] OUT
#   --salt-file FILE    the key salt, as 64 hex digits
#   --name-prefix TEXT  the name prefix, 43 UTF-16 units (default: the build's)
#   --secret-dir DIR    the secret folder (default: build/qrpc_secrets, which
#                       the win32 and win64 presets share)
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
out=
while [ $# -gt 0 ]; do
  case $1 in
    --salt-file | --name-prefix | --secret-dir)
      [ $# -ge 2 ] || bad_usage "$1 needs a value"
      case $1 in
        --salt-file) salt_file=$(realpath -m -- "$2") ;;
        --name-prefix) prefix=$2 has_prefix=1 ;;
        --secret-dir) secret_dir=$(realpath -m -- "$2") ;;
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
[ -z "$salt_file" ] || [ -f "$salt_file" ] || fail "no salt file $salt_file"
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
    -DCMAKE_BUILD_TYPE=Release -DQRPC_BUILD_TESTS=OFF \
    -DCMAKE_C_FLAGS=-g -DCMAKE_CXX_FLAGS=-g "${settings[@]}" >"$tree.log" ||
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
cmake -DTREES="${trees[0]};${trees[1]}" -DOUT="$out" -P "$source/cmake/archive.cmake"
echo "release: $out/SHA256SUMS:"
cat "$out/SHA256SUMS"
