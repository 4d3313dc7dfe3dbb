#!/usr/bin/env bash
# Makes the release archives of a Windows build tree, and of the tree of the
# other bitness when there is one, with the archive step of the package target
# and of scripts/release.sh, checks their names and SHA256SUMS, unpacks both
# side by side under one root and checks the layout, including that bin/ needs
# no DLL beyond the system's and its own, and the archive's README against the
# archive. Then builds against the unpacked archive, as a user who downloaded
# it would: a MinGW project with the tree's toolchain file (which must find the
# package of its own processor), the archive's examples/ with its own
# CMakeLists.txt, the README's MinGW command lines (a client, a server of the
# C++ helper, a C server) as written and with and without static options, a
# caller of the import libraries (caller.c) as C89, C99 and C++, also under
# NO_STRICT, with MinGW and in the MSVC ABI (clang, clang-cl and lld-link
# against lib/qrpc_client.lib), and a C server in the MSVC ABI against
# lib/qrpc_server.lib with clang-cl and with clang's GNU driver
# (msvc_c_server_test.sh); and runs the programs under Wine against the
# archive's demo server and the example servers, with the compiler's runtime
# DLLs beside the programs that the README says need them, the example
# clients' retry after a timeout against a slow method, the C servers against
# the archive's qrpc-call, and the example C server's --version against the
# programs'; and checks the changelog, the notices and
# the pkg-config files of both archives, with a client and a C server built by
# pkg-config's flags (sdk_files_test.sh).
# Usage: package_test.sh BUILD_DIR SOURCE_DIR WORK_DIR TOOLCHAIN_FILE PROCESSOR CXX
#                        VERSION CLANG LLD_LINK LLVM_DLLTOOL OBJDUMP
#                        CLANG_CL CLANG_C LLVM_LIB LLVM_AR CC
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
clang_cl=${12}
clang_c=${13}
llvm_lib=${14}
llvm_ar=${15}
cc=${16}
peer_build=${17:-}
peer_processor=${18:-}
root=$work/root
prefix=$root/qrpc_client-$version-$processor

test_name=package_test
# shellcheck source=tests/package/helpers.sh
source "$source/tests/package/helpers.sh"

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
  bin/qrpc_server.dll include/qrpc_server_c.h lib/libqrpc_server.a lib/qrpc_server.lib \
  include/qrpc_client.h include/qrpc_client.hpp include/qrpc_server.h \
  lib/libqrpc_client.a lib/qrpc_client.lib \
  lib/libqrpc_server_cxx.a lib/libqrpc_protocol.a lib/libqrpc_codec.a \
  lib/cmake/qrpc_client/qrpc_clientConfig.cmake \
  lib/cmake/qrpc_client/qrpc_clientConfigVersion.cmake \
  examples/CMakeLists.txt examples/client.cpp examples/wrapper_client.cpp \
  examples/getprocaddress_client.c examples/server.cpp examples/c_server.c \
  README.md LICENSE docs/protocol.md BUILD-INFO.txt; do
  [ -f "$prefix/$file" ] || fail "not in the archive: $file"
done
echo "ok: archive layout"

# The static runtime: the programs and the DLL in bin/ import only system DLLs
# and each other; so must the examples, which link it as MinGW programs.
system_dlls='KERNEL32.DLL USER32.DLL MSVCRT.DLL'
# Fails unless each program $2... imports only system DLLs and those in folder $1.
check_imports() {
  local folder=$1 binary dll upper
  shift
  for binary in "$@"; do
    for dll in $("$objdump" -p "$binary" | sed -n 's/^\tDLL Name: //p'); do
      upper=$(tr a-z A-Z <<<"$dll")
      [[ " $system_dlls " == *" $upper "* ]] || [ -f "$folder/$dll" ] ||
        fail "${binary##*/} needs $dll, which is neither a system DLL nor in $folder"
    done
  done
}
check_imports "$prefix/bin" "$prefix"/bin/*
echo "ok: bin/ needs only" $system_dlls

bash "$source/tests/package/archive_readme_test.sh" "$source" "$prefix" "$processor" "$objdump" ||
  fail "the archive's README does not fit the archive"

# A project of its own, which finds the package among those under the root.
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

# The archive's examples, by their own CMakeLists.txt, which finds the archive
# that holds them.
examples=$work/examples
cmake -S "$prefix/examples" -B "$examples" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release >"$work/examples-configure.log" ||
  { cat "$work/examples-configure.log"; fail "the examples did not configure"; }
found=$(sed -n 's/^qrpc_client_DIR:PATH=//p' "$examples/CMakeCache.txt")
[ "$found" = "$prefix/lib/cmake/qrpc_client" ] || fail "the examples found the package in '$found'"
cmake --build "$examples" >"$work/examples-build.log" ||
  { cat "$work/examples-build.log"; fail "the examples did not build"; }
client=$examples/client.exe
wrapper_client=$examples/wrapper-client.exe
c_client=$examples/getprocaddress-client.exe
example_server=$examples/server.exe
c_server=$examples/c-server.exe
for dll in qrpc_client.dll qrpc_server.dll; do
  [ -f "$examples/$dll" ] || fail "$dll was not copied beside the examples"
done
check_imports "$examples" "$client" "$wrapper_client" "$c_client" "$example_server" "$c_server"
echo "ok: the archive's examples built against $found; they need only" $system_dlls qrpc_client.dll qrpc_server.dll

# The README's MinGW command lines, each indented "g++ ..." or "gcc ..." line run
# in the archive's folder with the tree's compilers, as it is and in the forms
# that the README offers beside it: without static options, with -static, and
# with -static-libgcc -static-libstdc++. Each form's program goes into a folder
# of its own under by_hand, with the DLLs of bin/ and, linked as MinGW links by
# default, the compiler's runtime DLLs that it imports; a form with static
# options must need none.
by_hand=$work/by-hand
mkdir "$by_hand"
# Prints the forms of the command line $1 (the words after the compiler), each once.
link_forms() {
  local line=$1 base="" word
  for word in $line; do
    case $word in
      -static | -static-libgcc | -static-libstdc++) ;;
      *) base="$base $word" ;;
    esac
  done
  base=${base# }
  printf '%s\n' "$line" "$base" "${base/ -o / -static -o }" \
    "${base/ -o / -static-libgcc -static-libstdc++ -o }" | awk '!seen[$0]++'
}
# Prints the compiler's runtime DLLs that the programs "$@" import.
runtime_dlls() {
  local program
  for program in "$@"; do
    "$objdump" -p "$program" |
      sed -n 's/^\tDLL Name: \(lib\(stdc++\|gcc_s\|winpthread\).*\)/\1/p'
  done | sort -u
}
hand_clients=()
hand_servers=()
forms=0
while read -r driver line; do
  case $driver in
    g++) compiler=$cxx ;;
    gcc) compiler=$cc ;;
  esac
  while IFS= read -r form; do
    forms=$((forms + 1))
    out=$by_hand/$forms
    mkdir "$out"
    # The line's words are the compiler's arguments.
    # shellcheck disable=SC2086
    (cd "$prefix" && "$compiler" ${form/-o /-o $out/}) ||
      fail "the README's command line '$driver $form' did not build"
    program=$(ls "$out")
    case $program in
      client.exe) hand_clients+=("$out/$program") ;;
      server.exe | c_server.exe) hand_servers+=("$out/$program") ;;
      *) fail "'$driver $form' built '$program', which the test does not run" ;;
    esac
    cp "$prefix/bin/qrpc_client.dll" "$prefix/bin/qrpc_server.dll" "$out/"
    runtime=$(runtime_dlls "$out/$program")
    if [[ " $form " == *" -static"[\ -]* ]] && [ -n "$runtime" ]; then
      fail "'$driver $form' made a program that needs" $runtime
    fi
    for dll in $runtime; do
      cp "$("$compiler" -print-file-name="$dll")" "$out/"
    done
    check_imports "$out" "$out/$program"
    echo "ok: '$driver $form' built; beside it:" $runtime qrpc_client.dll qrpc_server.dll
  done < <(link_forms "$line")
done < <(sed -n 's/^ \{4,\}\(g++\|gcc\) /\1 /p' "$prefix/README.md")
[ ${#hand_clients[@]} -gt 0 ] && [ ${#hand_servers[@]} -gt 0 ] ||
  fail "the README's command lines built no client or no server: $(ls -R "$by_hand")"
# A server that uses the helper, linked as MinGW links by default, needs
# libstdc++-6.dll.
grep -qx 'libstdc++-6.dll' <<<"$(runtime_dlls "$work/consumer/standards/server-cxx17.exe")" ||
  fail "a server of the helper does not use libstdc++-6.dll"

# A caller of the import libraries (caller.c, with its own entry point and no
# C runtime) in each language and ABI, each case a name, a compiler and its
# options: with MinGW against lib/libqrpc_client.a, and in the MSVC ABI by
# clang for the MSVC target and by clang-cl with the tests' own <windows.h>,
# linked by lld-link against lib/qrpc_client.lib and a kernel32.lib of the
# functions that it uses (in the short import format, as the SDK's).
callers_dir=$work/callers
mkdir "$callers_dir"
msvc_target=$processor-pc-windows-msvc
make_kernel32_lib "$processor" "$callers_dir/kernel32.lib" "$llvm_dlltool"
# ld takes the entry point by its symbol, which has the underscore of C on i686.
mingw_entry=start
[ "$processor" = i686 ] && mingw_entry=_start
callers=(
  "mingw-c89|$cc|-std=c89"
  "mingw-c99-static|$cc|-std=c99 -static"
  "mingw-c99-no-strict|$cc|-std=c99 -DNO_STRICT"
  "mingw-cxx-no-strict|$cxx|-x c++ -std=c++14 -DNO_STRICT -static"
  "msvc-c89|$clang_c|-std=c89"
  "msvc-c99-no-strict|$clang_c|-std=c99 -DNO_STRICT"
  "msvc-cxx|$clang|-x c++ -std=c++14"
  "msvc-cxx-no-strict|$clang|-x c++ -std=c++14 -DNO_STRICT"
  "clang-cl-c|$clang_cl|/TC"
  "clang-cl-cxx-no-strict|$clang_cl|/TP /DNO_STRICT"
)
caller_programs=()
for caller_case in "${callers[@]}"; do
  IFS='|' read -r name compiler options <<<"$caller_case"
  program=$callers_dir/$name.exe
  object=$callers_dir/$name.obj
  # The options are words.
  # shellcheck disable=SC2086
  case $name in
    mingw-*)
      (cd "$prefix" && "$compiler" $options -pedantic-errors -Wall -Wextra -Werror -I include \
        "$source/tests/package/caller.c" -L lib -lqrpc_client -nostartfiles \
        -Wl,-e,"$mingw_entry" -o "$program") ;;
    msvc-*)
      "$compiler" -target "$msvc_target" -nostdinc -isystem "$source/tests/exports/msvc_include" \
        -I "$prefix/include" -ffreestanding -O2 $options -pedantic-errors -Wall -Wextra -Werror \
        -c "$source/tests/package/caller.c" -o "$object" ;;
    clang-cl-*)
      "$compiler" --target="$msvc_target" /nologo /X /GS- /W4 /WX \
        -imsvc "$source/tests/exports/msvc_include" /I "$prefix/include" $options /c \
        /Fo"$object" -- "$source/tests/package/caller.c" ;;
  esac || fail "the caller $name did not build"
  if [ -f "$object" ]; then
    "$lld_link" /nologo /entry:start /subsystem:console /nodefaultlib /out:"$program" \
      "$object" "$prefix/lib/qrpc_client.lib" "$callers_dir/kernel32.lib" ||
      fail "lld-link could not link the caller $name against lib/qrpc_client.lib"
  fi
  caller_imports=$("$objdump" -p "$program" | sed -n 's/^\tDLL Name: //p' | tr a-z A-Z | sort | xargs)
  [ "$caller_imports" = "KERNEL32.DLL QRPC_CLIENT.DLL" ] ||
    fail "the caller $name imports $caller_imports, not KERNEL32.DLL and QRPC_CLIENT.DLL alone"
  caller_programs+=("$program")
  echo "ok: caller $name built; imports $caller_imports"
done
cp "$prefix/bin/qrpc_client.dll" "$callers_dir/"

# The example clients, on the functions, through the wrapper and bound at run
# time, and the MSVC caller against the archive's demo server, found by its
# class as in the README's quick start.
class=qrpc-package-test-$$
start_server "$prefix/bin/qrpc-demo-server.exe" --class "$class"
expect 0 "HELLO" "$prefix/bin/qrpc-call.exe" --class "$class" --method upper --params hello
for program in "$client" "$wrapper_client" "$c_client" "${hand_clients[@]}"; do
  expect 0 "hello" "$program" "$server_hwnd" echo hello
  expect 0 "ABC" "$program" "$server_hwnd" upper abc
  expect 2 "" "$program" "$server_hwnd" fail 9
done
for program in "${caller_programs[@]}"; do
  expect 0 "echo ok" "$program" "$server_hwnd"
done
# A method slower than the clients' first timeout of 5 s: each tries again,
# under a new number while the server still holds the section of the first,
# and waits long enough for the answer.
for program in "$client" "$wrapper_client" "$c_client"; do
  expect 0 "6000" "$program" "$server_hwnd" sleep 6000
done
expect 0 "bye" "$prefix/bin/qrpc-call.exe" --class "$class" --method quit --params ""
stop_server
for program in "$client" "$wrapper_client" "$c_client"; do
  expect 1 "" "$program" "$server_hwnd" echo gone
done
# The wrapper refuses a null window with std::invalid_argument.
expect 64 "" "$wrapper_client" 0 echo x

# The example servers, built by CMake and by the README's command lines, called
# by the example clients and by the archive's qrpc-call.
for server in "$example_server" "${hand_servers[@]}"; do
  start_server "$server"
  for program in "$client" "$wrapper_client" "$c_client"; do
    expect 0 "olleh" "$program" "$server_hwnd" reverse hello
    expect 2 "" "$program" "$server_hwnd" nosuch x
  done
  expect 0 "cba" "$prefix/bin/qrpc-call.exe" --hwnd "$server_hwnd" --method reverse --params abc
  expect 0 "" "$client" "$server_hwnd" quit ""
  stop_server
done

# The example C server, on the archive's qrpc_server.dll: its --version gives
# the DLL's version and fingerprint, which the archive's programs print after
# their names.
tools_version=$(wine_run "$prefix/bin/qrpc-call.exe" --version | tr -d '\r')
expect 0 "qrpc-demo-server ${tools_version#qrpc-call }" "$prefix/bin/qrpc-demo-server.exe" --version
expect 0 "c_server ${tools_version#qrpc-call }" "$c_server" --version
start_server "$c_server"
expect 0 "hello" "$client" "$server_hwnd" echo hello
expect 0 "olleh" "$wrapper_client" "$server_hwnd" reverse hello
expect 0 "cba" "$prefix/bin/qrpc-call.exe" --hwnd "$server_hwnd" --method reverse --params abc
expect 2 "" "$client" "$server_hwnd" nosuch x
expect 0 "" "$client" "$server_hwnd" quit ""
stop_server

# The changelog, the notices and the pkg-config files of both archives, and a
# client and a C server built by pkg-config's flags.
archive_dirs=("$prefix")
[ -z "$peer_build" ] || archive_dirs+=("$root/qrpc_client-$version-$peer_processor")
bash "$source/tests/package/sdk_files_test.sh" "$source" "$work/sdk-files" "$version" "$cxx" \
  "${archive_dirs[@]}" || fail "the archive's changelog, notices or pkg-config files failed"

# The C server in the MSVC ABI, by each front end, from the archive's
# lib/qrpc_server.lib, against the archive's qrpc-call.
for front_end in msvc gnu; do
  case $front_end in
    msvc) c_compiler=$clang_cl archiver=$llvm_lib ;;
    gnu) c_compiler=$clang_c archiver=$llvm_ar ;;
  esac
  bash "$source/tests/package/msvc_c_server_test.sh" "$source" "$prefix" \
    "$work/msvc-c-server-$front_end" "$processor" "$front_end" "$c_compiler" "$lld_link" \
    "$archiver" "$llvm_dlltool" "$objdump" ||
    fail "the C server in the MSVC ABI by the $front_end front end failed"
done

echo "package_test: passed"
