#!/usr/bin/env bash
# Checks the files of unpacked release archives that speak of the release and
# to other build systems: in each archive, CHANGELOG.md has an entry for the
# version, THIRD-PARTY-NOTICES.txt is the source tree's, and pkg-config finds
# qrpc_client and qrpc_server in lib/pkgconfig with the archive's version and
# its include/ and lib/ folders, wherever the archive lies. Then, in the first
# archive (of the compiler's processor), builds a client and a C server with
# the MinGW compiler and the flags that pkg-config gives (and the static
# runtime, so that they need no compiler DLL), and runs them under Wine: the
# client calls the server, which the client then stops.
# Usage: sdk_files_test.sh SOURCE_DIR WORK_DIR VERSION CXX ARCHIVE_DIR...
set -euo pipefail

source=$1
work=$2
version=$3
cxx=$4
shift 4
prefixes=("$@")

test_name=sdk_files_test
# shellcheck source=tests/package/helpers.sh
source "$source/tests/package/helpers.sh"

# Runs pkg-config on the .pc files of archive $1 alone, with the arguments
# that follow.
archive_pkg_config() {
  local prefix=$1
  shift
  PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH='' PKG_CONFIG_SYSROOT_DIR='' \
    pkg-config "$@"
}

# Fails unless the folder of each flag "$3..." (-I or -L) of module $1 is
# folder $2.
expect_folders() {
  local module=$1 folder=$2 flag real
  shift 2
  [ "$#" -gt 0 ] || fail "pkg-config gives $module no such folder as $folder"
  real=$(cd "$folder" && pwd -P)
  for flag in "$@"; do
    [ "$(cd "${flag:2}" && pwd -P)" = "$real" ] ||
      fail "pkg-config gives $module $flag, not $folder"
  done
}

rm -rf "$work"
mkdir -p "$work"
version_entry="^## ${version//./\\.}( |\$)"
for prefix in "${prefixes[@]}"; do
  name=${prefix##*/}
  grep -qE "$version_entry" "$prefix/CHANGELOG.md" ||
    fail "$name/CHANGELOG.md has no entry '## $version'"
  cmp -s "$source/THIRD-PARTY-NOTICES.txt" "$prefix/THIRD-PARTY-NOTICES.txt" ||
    fail "$name/THIRD-PARTY-NOTICES.txt is not the source tree's"
  for module in qrpc_client qrpc_server; do
    found=$(archive_pkg_config "$prefix" --modversion "$module") ||
      fail "pkg-config does not find $module in $name/lib/pkgconfig"
    [ "$found" = "$version" ] || fail "$name's $module.pc has version $found, not $version"
    # The flags' words are the folders to check.
    # shellcheck disable=SC2046
    expect_folders "$module" "$prefix/include" $(archive_pkg_config "$prefix" --cflags-only-I "$module")
    # shellcheck disable=SC2046
    expect_folders "$module" "$prefix/lib" $(archive_pkg_config "$prefix" --libs-only-L "$module")
  done
  echo "ok: $name: CHANGELOG.md for $version, THIRD-PARTY-NOTICES.txt, lib/pkgconfig"
done

prefix=${prefixes[0]}
cc=${cxx/g++/gcc}
[ -x "$cc" ] || fail "no C compiler $cc beside $cxx"
# The programs' command lines, as a MinGW user writes them.
client_flags=$(archive_pkg_config "$prefix" --cflags --libs qrpc_client)
server_flags=$(archive_pkg_config "$prefix" --cflags --libs qrpc_server)
# The flags' words are the compiler's arguments.
# shellcheck disable=SC2086
"$cxx" "$prefix/examples/client.cpp" $client_flags -static-libgcc -static-libstdc++ \
  -o "$work/client.exe" || fail "g++ client.cpp $client_flags did not build"
# shellcheck disable=SC2086
"$cc" "$prefix/examples/c_server.c" $server_flags -static-libgcc -o "$work/c_server.exe" ||
  fail "gcc c_server.c $server_flags did not build"
cp "$prefix/bin/qrpc_client.dll" "$prefix/bin/qrpc_server.dll" "$work/"
echo "ok: built with pkg-config's flags: $client_flags; $server_flags"

start_server "$work/c_server.exe"
expect 0 "olleh" "$work/client.exe" "$server_hwnd" reverse hello
expect 0 "" "$work/client.exe" "$server_hwnd" quit ""
stop_server
echo "sdk_files_test: passed"
