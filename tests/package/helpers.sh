# The package tests' shared steps; sourced. The sourcing script sets
# test_name (the prefix of its failure lines), source (the source tree) and
# work (its work directory) first.
#   fail TEXT...                  prints the failure and exits with 1
#   wine_run PROGRAM ARGS...      runs a Windows program under Wine
#   start_server PROGRAM ARGS...  starts a server, its window into server_hwnd
#   stop_server                   waits for it to end by itself, with status 0
#   expect STATUS OUT PROGRAM...  runs a program and checks its status and output
#   make_kernel32_lib PROCESSOR OUT LLVM_DLLTOOL
#                                 an import library of the kernel32 functions
#                                 that tests/package/caller.c uses
#   configure_msvc LANG PROJECT BUILD PACKAGE [-DNAME=VALUE...]
#                                 configures a project in the MSVC ABI against
#                                 a package, with the sourcing script's
#                                 processor, front_end (msvc or gnu),
#                                 compiler, lld_link and archiver

fail() {
  echo "$test_name: $*" >&2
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

# Writes to $2 a kernel32.lib for processor $1 of the functions that
# caller.c uses, in the short import format as the SDK's, with
# llvm-dlltool $3.
make_kernel32_lib() {
  local arch=$1 lib=$2 dlltool=$3 machine exports
  if [ "$arch" = i686 ]; then
    machine=i386
    exports=(GetStdHandle@4 WriteFile@20 GetCommandLineA@0 ExitProcess@4)
  else
    machine=i386:x86-64
    exports=(GetStdHandle WriteFile GetCommandLineA ExitProcess)
  fi
  printf 'LIBRARY kernel32.dll\nEXPORTS\n' >"$lib.def"
  printf '  %s\n' "${exports[@]}" >>"$lib.def"
  # -k: each import by the undecorated name, which kernel32.dll exports.
  "$dlltool" -m "$machine" -k -d "$lib.def" -l "$lib" || fail "llvm-dlltool could not make $lib"
}

# Configures the CMake project $2, of language $1 (C or CXX), into the folder
# $3 for the MSVC target of $processor, with $compiler of front end $front_end
# (msvc: clang-cl, gnu: clang's GNU driver), $lld_link and $archiver, against
# the package in $4 and the tests' <windows.h> for the MSVC target, with the
# further options that follow; fails unless the compiler has that front end.
configure_msvc() {
  local lang=$1 project=$2 build=$3 package=$4 linker=() variant
  shift 4
  case $front_end in
    msvc) linker=(-DCMAKE_LINKER="$lld_link") ;;
    # The GNU driver links through lld-link itself (-fuse-ld=lld-link).
    gnu) ;;
    *) fail "unknown front end '$front_end'" ;;
  esac
  cmake -S "$project" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_SYSTEM_NAME=Windows \
    -DCMAKE_SYSTEM_PROCESSOR="$processor" \
    "-DCMAKE_${lang}_COMPILER=$compiler" \
    "-DCMAKE_${lang}_COMPILER_TARGET=$processor-pc-windows-msvc" \
    "${linker[@]}" \
    -DCMAKE_AR="$archiver" \
    -DCMAKE_TRY_COMPILE_TARGET_TYPE=STATIC_LIBRARY \
    "-DCMAKE_${lang}_STANDARD_LIBRARIES=" \
    -DCMAKE_PREFIX_PATH="$package" \
    -DQRPC_MSVC_INCLUDE="$source/tests/exports/msvc_include" \
    "$@" >"$build-configure.log" 2>&1 ||
    { cat "$build-configure.log"; fail "${project##*/} did not configure"; }
  variant=$(sed -n "s/^set(CMAKE_${lang}_COMPILER_FRONTEND_VARIANT \"\(.*\)\")\$/\1/p" \
    "$build"/CMakeFiles/*/"CMake${lang}Compiler.cmake")
  [ "$variant" = "$(tr a-z A-Z <<<"$front_end")" ] ||
    fail "the compiler's front end is '$variant', not $front_end"
}
