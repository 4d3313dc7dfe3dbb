#!/usr/bin/env bash
# Makes the release archives of a Windows build tree, and of the tree of the
# other bitness when there is one, with the archive step of the package target
# and of scripts/release.sh, checks their names and SHA256SUMS, unpacks both
# side by side under one root and checks the layout, including that bin/ needs
# no DLL beyond the system's and its own. Then builds against the unpacked archive, as a user who downloaded it
# would: the README's examples as a separate MinGW project with the tree's
# toolchain file (which must find the package of its own processor), and a
# program in the MSVC ABI with clang and lld-link against lib/qrpc_client.lib;
# and runs them under Wine against the archive's demo server, with the
# compiler's runtime DLLs beside the MinGW programs as the README says.
# Usage: package_test.sh BUILD_DIR SOURCE_DIR WORK_DIR TOOLCHAIN_FILE PROCESSOR CXX
#                        VERSION CLANG LLD_LINK LLVM_DLLTOOL OBJDUMP
#                        [PEER_BUILD_DIR PEER_PROCESSOR]
set -euo pipefail

build=$1
source=$2
work=$3
toolchain=$4
processor=$5
cxx=$6
version=$7
clang=$8
lld_link=$9
llvm_dlltool=${10}
objdump=${11}
peer_build=${12:-}
peer_processor=${13:-}
root=$work/root
prefix=$root/qrpc_client-$version-$processor

fail() {
  echo "package_test: $*" >&2
  exit 1
}

# Runs a Windows program under Wine.
wine_run() {
  "$source/scripts/wine.sh" run "$@"
}

server_pid=
server_hwnd=
servers_started=0

# Starts a server program in the background and reads the window handle from
# the first line of its output into server_hwnd (the first word after
# "window", or the whole line).
start_server() {
  servers_started=$((servers_started + 1))
  local out=$work/server-$servers_started.out line=
  : >"$out"
  # Not through wine_run: $! must be wine.sh itself, which passes a kill on
  # to the program and exits with its status.
  "$source/scripts/wine.sh" run "$@" >"$out" 2>"$out.err" &
  server_pid=$!
  for _ in $(seq 1 600); do
    if [ "$(wc -l <"$out")" -ge 1 ]; then
      line=$(head -n 1 "$out" | tr -d '\r')
      break
    fi
    kill -0 "$server_pid" 2>/dev/null || fail "server $1 ended early: $(cat "$out.err")"
    sleep 0.1
  done
  [ -n "$line" ] || fail "server $1 printed no line within 60 s"
  case $line in
    window\ *) server_hwnd=$(echo "$line" | cut -d' ' -f2) ;;
    *) server_hwnd=$line ;;
  esac
  [[ $server_hwnd =~ ^[0-9]+$ ]] || fail "server $1 announced '$line'"
}

# Waits up to 20 s for the running server to end by itself; then ends it.
stop_server() {
  [ -n "$server_pid" ] || return 0
  for _ in $(seq 1 200); do
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$server_pid" 2>/dev/null; then
    kill "$server_pid"
    wait "$server_pid" || true
    server_pid=
    fail "the server did not stop"
  fi
  local status=0
  wait "$server_pid" || status=$?
  server_pid=
  [ "$status" -eq 0 ] || fail "the server exited with $status"
}

# A server left running by a failed step is ended, by the ID it was started with.
cleanup() {
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill "$server_pid" || true
    wait "$server_pid" || true
  fi
}
trap cleanup EXIT

# Checks that running "$@" exits with $expected_status and prints $expected_out.
expect() {
  local expected_status=$1 expected_out=$2
  shift 2
  local out status=0
  out=$(wine_run "$@" | tr -d '\r') || status=$?
  [ "$status" -eq "$expected_status" ] || fail "$* exited with $status, not $expected_status"
  [ "$out" = "$expected_out" ] || fail "$* printed '$out', not '$expected_out'"
  echo "ok: $*"
}

# Makes the archives of the build trees (this one and the peer, when there
# is one) with cmake/archive.cmake, as the package target and scripts/release.sh
# do, checks SHA256SUMS and unpacks each archive of processor $1 into the root,
# where it must make exactly one folder of its name.
archives=$work/archives
make_archives() {
  local trees=$build
  [ -z "$peer_build" ] || trees="$trees;$peer_build"
  cmake -DTREES="$trees" -DOUT="$archives" -P "$source/cmake/archive.cmake" >"$archives.log" 2>&1 ||
    { cat "$archives.log"; fail "cmake/archive.cmake failed for $trees"; }
  (cd "$archives" && sha256sum --check --strict SHA256SUMS) >/dev/null ||
    fail "the archives do not match SHA256SUMS: $(cat "$archives/SHA256SUMS")"
  echo "ok: archives made, SHA256SUMS checked"
}

unpack() {
  local arch=$1
  local name=qrpc_client-$version-$arch
  for zip in "$name.zip" "$name-debug.zip"; do
    [ -f "$archives/$zip" ] || fail "no $zip: $(ls "$archives")"
    grep -q "  $zip\$" "$archives/SHA256SUMS" || fail "SHA256SUMS has no line for $zip"
  done
  local before
  before=$(ls -A "$root")
  (cd "$root" && cmake -E tar xf "$archives/$name.zip") || fail "cannot unpack $name.zip"
  [ "$(comm -13 <(echo "$before") <(ls -A "$root"))" = "$name" ] ||
    fail "$name.zip holds more than the folder $name: $(ls -A "$root")"
  echo "ok: $name.zip unpacked"
}

rm -rf "$work"
mkdir -p "$work"
mkdir "$root"
make_archives
unpack "$processor"
if [ -n "$peer_build" ]; then
  unpack "$peer_processor"
fi

for file in bin/qrpc_client.dll bin/qrpc-call.exe bin/qrpc-demo-server.exe \
  include/qrpc_client.h include/qrpc_client.hpp include/qrpc_server.h \
  lib/libqrpc_client.dll.a lib/qrpc_client.lib \
  lib/libqrpc_server.a lib/libqrpc_protocol.a lib/libqrpc_codec.a \
  lib/cmake/qrpc_client/qrpc_clientConfig.cmake \
  lib/cmake/qrpc_client/qrpc_clientConfigVersion.cmake \
  README.md LICENSE docs/protocol.md BUILD-INFO.txt; do
  [ -f "$prefix/$file" ] || fail "not in the archive: $file"
done
echo "ok: archive layout"

# The static runtime: the programs and the DLL in bin/ import only system DLLs
# and each other.
system_dlls='KERNEL32.DLL USER32.DLL MSVCRT.DLL'
for binary in "$prefix"/bin/*; do
  for dll in $("$objdump" -p "$binary" | sed -n 's/^\tDLL Name: //p'); do
    upper=$(tr a-z A-Z <<<"$dll")
    [[ " $system_dlls " == *" $upper "* ]] || [ -f "$prefix/bin/$dll" ] ||
      fail "bin/${binary##*/} needs $dll, which is neither a system DLL nor in bin/"
  done
done
echo "ok: bin/ needs only" $system_dlls

cmake -S "$source/tests/package/consumer" -B "$work/consumer" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_FIND_ROOT_PATH="$root" >"$work/configure.log" ||
  { cat "$work/configure.log"; fail "the consumer did not configure"; }
found=$(sed -n 's/^qrpc_client_DIR:PATH=//p' "$work/consumer/CMakeCache.txt")
[ "$found" = "$prefix/lib/cmake/qrpc_client" ] || fail "the consumer found the package in '$found'"
cmake --build "$work/consumer" >"$work/build.log" ||
  { cat "$work/build.log"; fail "the consumer did not build"; }
echo "ok: consumer built against $found"

client=$work/consumer/example-client.exe
wrapper_client=$work/consumer/example-wrapper-client.exe
[ -f "$work/consumer/qrpc_client.dll" ] || fail "qrpc_client.dll was not copied beside the client"
# The programs link the compiler's runtime as MinGW does by default (the
# server helper's C++ needs libstdc++); its DLLs go beside them, as the README
# says.
runtime=$(for program in "$client" "$wrapper_client" "$work/consumer/example-server.exe"; do
  "$objdump" -p "$program" |
    sed -n 's/^\tDLL Name: \(lib\(stdc++\|gcc_s\|winpthread\).*\)/\1/p'
done | sort -u)
grep -qx 'libstdc++-6.dll' <<<"$runtime" || fail "the example server does not use libstdc++-6.dll"
for dll in $runtime; do
  cp "$("$cxx" -print-file-name="$dll")" "$work/consumer/"
done
echo "ok: beside the programs:" $runtime

# The MSVC caller: clang for the MSVC target with the tests' own <windows.h>,
# linked by lld-link with its own entry point and no default library against
# the archive's qrpc_client.lib and a kernel32.lib of the functions it uses
# (in the short import format, as the SDK's), qrpc_client.dll beside it.
msvc=$work/msvc
mkdir "$msvc"
if [ "$processor" = i686 ]; then
  msvc_target=i686-pc-windows-msvc
  machine=i386
  kernel32_exports=(GetStdHandle@4 WriteFile@20 GetCommandLineA@0 ExitProcess@4)
else
  msvc_target=x86_64-pc-windows-msvc
  machine=i386:x86-64
  kernel32_exports=(GetStdHandle WriteFile GetCommandLineA ExitProcess)
fi
printf 'LIBRARY kernel32.dll\nEXPORTS\n' >"$msvc/kernel32.def"
printf '  %s\n' "${kernel32_exports[@]}" >>"$msvc/kernel32.def"
# -k: each import by the undecorated name, which kernel32.dll exports.
"$llvm_dlltool" -m "$machine" -k -d "$msvc/kernel32.def" -l "$msvc/kernel32.lib" ||
  fail "llvm-dlltool could not make kernel32.lib"
"$clang" -target "$msvc_target" -nostdinc -isystem "$source/tests/exports/msvc_include" \
  -I "$prefix/include" -ffreestanding -O2 -Wall -Wextra \
  -c "$source/tests/package/msvc_caller.cpp" -o "$msvc/msvc_caller.obj" ||
  fail "clang could not compile the MSVC caller"
msvc_caller=$msvc/msvc-caller.exe
"$lld_link" /nologo /entry:start /subsystem:console /nodefaultlib /out:"$msvc_caller" \
  "$msvc/msvc_caller.obj" "$prefix/lib/qrpc_client.lib" "$msvc/kernel32.lib" ||
  fail "lld-link could not link the MSVC caller"
msvc_imports=$("$objdump" -p "$msvc_caller" |
  sed -n 's/^\tDLL Name: //p' | tr a-z A-Z | sort | xargs)
[ "$msvc_imports" = "KERNEL32.DLL QRPC_CLIENT.DLL" ] ||
  fail "the MSVC caller imports $msvc_imports, not KERNEL32.DLL and QRPC_CLIENT.DLL alone"
cp "$prefix/bin/qrpc_client.dll" "$msvc/"
echo "ok: MSVC caller built for $msvc_target against lib/qrpc_client.lib; imports $msvc_imports"

# The example clients, on the functions and through the wrapper, and the
# MSVC caller against the archive's demo server.
start_server "$prefix/bin/qrpc-demo-server.exe" --class "qrpc-package-test-$$"
expect 0 "hello" "$client" "$server_hwnd" echo hello
expect 0 "echo ok" "$msvc_caller" "$server_hwnd"
expect 0 "ABC" "$client" "$server_hwnd" upper abc
expect 2 "" "$client" "$server_hwnd" fail 9
expect 0 "hello" "$wrapper_client" "$server_hwnd" echo hello
expect 0 "ABC" "$wrapper_client" "$server_hwnd" upper abc
expect 2 "" "$wrapper_client" "$server_hwnd" fail 9
expect 0 "bye" "$prefix/bin/qrpc-call.exe" --hwnd "$server_hwnd" --method quit --params ""
stop_server
expect 1 "" "$client" "$server_hwnd" echo gone
expect 1 "" "$wrapper_client" "$server_hwnd" echo gone
# The wrapper refuses a null window with std::invalid_argument.
expect 64 "" "$wrapper_client" 0 echo x

# The example server, called by the example clients and by the archive's qrpc-call.
start_server "$work/consumer/example-server.exe"
expect 0 "olleh" "$client" "$server_hwnd" reverse hello
expect 0 "olleh" "$wrapper_client" "$server_hwnd" reverse hello
expect 0 "cba" "$prefix/bin/qrpc-call.exe" --hwnd "$server_hwnd" --method reverse --params abc
expect 2 "" "$client" "$server_hwnd" nosuch x
expect 2 "" "$wrapper_client" "$server_hwnd" nosuch x
expect 0 "" "$client" "$server_hwnd" quit ""
stop_server

echo "package_test: passed"
