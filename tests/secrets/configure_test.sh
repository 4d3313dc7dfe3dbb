#!/usr/bin/env bash
# Configures this source tree for Windows twice, with the tree's toolchain
# file, where no random device exists: in a mount namespace whose /dev holds
# /dev/null alone (ninja needs it), as a Windows host has no /dev/urandom; and
# twice more as the subproject of a parent project that seeds CMake's one
# random state first. Each configure must generate a key salt and masks of
# the right length in hex, the two configures of a pair different ones, and a
# configure again must keep them.
# Without user namespaces the configures run on the full /dev, and a test
# that passed reports itself skipped (77), as the part that matters did not run.
# Usage: configure_test.sh SOURCE_DIR TOOLCHAIN_FILE WORK_DIR
set -euo pipefail

source=$1
toolchain=$2
work=$3

fail() {
  echo "configure_test: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work"
touch "$work/null"

without_dev=1
if ! unshare --map-root-user --mount true 2>/dev/null; then
  without_dev=0
  echo "configure_test: no user namespaces here; configuring with /dev as it is"
fi

# A parent project that gives CMake's random state a seed before this one
# runs, as a toolchain file may too.
mkdir -p "$work/parent"
cat >"$work/parent/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.25)
project(parent NONE)
string(RANDOM LENGTH 4 RANDOM_SEED 42 ignored)
add_subdirectory("$source" qrpc)
EOF

# Configures the build tree $1 of the source tree $2, its output in $1.log.
configure() {
  local tree=$1
  local command=(cmake -S "$2" -B "$tree" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain"
    -DQRPC_BUILD_TESTS=OFF)
  if [ "$without_dev" = 1 ]; then
    # The real /dev/null is kept aside before /dev is covered, then bound
    # onto a file of the new /dev.
    unshare --map-root-user --mount bash -c '
      set -e
      mount --bind /dev/null "$1"
      mount -t tmpfs none /dev
      touch /dev/null
      mount --bind "$1" /dev/null
      if [ -e /dev/urandom ] || [ -e /dev/random ]; then exit 1; fi
      shift
      exec "$@"' bash "$work/null" "${command[@]}" >"$tree.log" 2>&1 ||
      { cat "$tree.log"; fail "$tree did not configure without /dev/urandom"; }
  else
    "${command[@]}" >"$tree.log" 2>&1 || { cat "$tree.log"; fail "$tree did not configure"; }
  fi
}

# Checks that file $1 of tree $2 holds $3 lowercase hex digits and nothing else.
check_hex() {
  local file=$2/qrpc_secrets/$1 digits=$3
  [ -f "$file" ] || fail "$file was not generated"
  grep -qxE "[0-9a-f]{$digits}" "$file" || fail "$file is not $digits hex digits: '$(cat "$file")'"
}

generated="key_salt.hex:64 prefix_mask.hex:172 salt_mask.hex:64"
# Each pair: two build trees, and the source tree that both configure.
pairs=("a b $source" "parent-a parent-b $work/parent")
for pair in "${pairs[@]}"; do
  read -r first second tree_source <<<"$pair"
  for tree in "$work/$first" "$work/$second"; do
    configure "$tree" "$tree_source"
    for entry in $generated; do
      check_hex "${entry%:*}" "$tree" "${entry#*:}"
    done
    cmp -s "$tree/qrpc_secrets/key_salt.hex" "$tree/qrpc_secrets/effective_salt.hex" ||
      fail "$tree builds with another salt than the one it generated"
  done
  for entry in $generated; do
    name=${entry%:*}
    ! cmp -s "$work/$first/qrpc_secrets/$name" "$work/$second/qrpc_secrets/$name" ||
      fail "the configures of $first and $second generated the same $name"
  done
  echo "ok: the configures of $first and $second generated valid, different salts and masks"
done

cp -r "$work/a/qrpc_secrets" "$work/a-before"
configure "$work/a" "$source"
diff -r "$work/a-before" "$work/a/qrpc_secrets" >/dev/null ||
  fail "a configure again changed the generated values"
echo "ok: a configure again keeps them"

if [ "$without_dev" = 0 ]; then
  echo "configure_test: passed, but with /dev/urandom present: skipped"
  exit 77
fi
echo "configure_test: passed without /dev/urandom"
