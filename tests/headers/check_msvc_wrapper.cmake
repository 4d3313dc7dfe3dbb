# Compiles qrpc_client.hpp and wrapper_use.h (which uses each of its parts)
# with clang for an MSVC target, to an object file, warnings as errors. The
# object must reference exactly the decorated names of MSVC_DEF, the names
# that qrpc_client.dll exports. MSVC's own C++ library is not here: MinGW's
# libstdc++ and C headers (STD_INCLUDE, searched in that order after
# MSVC_INCLUDE, the tests' <windows.h>) stand in for it, with the macros that
# clang's MSVC mode needs to read them. What this checks is the wrapper's own
# code in the MSVC ABI. Only with the default calling convention: libstdc++
# does not compile with another one (it takes pointers to C functions that
# are __cdecl as if they were of the default), where MSVC's library does; the
# names of qrpc_client.h's functions with other defaults are
# dll_exports_test's.
# Arguments: CLANG, MSVC_TARGET, MSVC_INCLUDE, STD_INCLUDE (paths joined by
# "|"), INCLUDE (qrpc's), USE, MSVC_DEF, NM, WORK_DIR.
file(MAKE_DIRECTORY "${WORK_DIR}")
set(source "${WORK_DIR}/wrapper_msvc.cpp")
file(WRITE "${source}" "#include <windows.h>\n\n#include \"qrpc_client.hpp\"\n#include \"${USE}\"\n")

file(STRINGS "${MSVC_DEF}" expected REGEX "^  \\?qiv_rpc_")
list(TRANSFORM expected STRIP)
list(SORT expected)

set(flags -std=c++14 -Wall -Wextra -Werror -nostdinc -isystem "${MSVC_INCLUDE}")
string(REPLACE "|" ";" std_include "${STD_INCLUDE}")
foreach(dir IN LISTS std_include)
  list(APPEND flags -isystem "${dir}")
endforeach()
# libstdc++ and MinGW's headers, read by clang in its MSVC mode: they take
# the compiler for GCC, find __declspec, and want the processor's macro.
list(APPEND flags -fgnuc-version=12 -D__GCC_ATOMIC_TEST_AND_SET_TRUEVAL=1
     -D__declspec=__declspec -D__STRICT_ANSI__)
if(MSVC_TARGET MATCHES "^i686")
  list(APPEND flags -D_X86_)
endif()

set(object "${WORK_DIR}/wrapper.obj")
execute_process(COMMAND "${CLANG}" -target "${MSVC_TARGET}" ${flags} -I "${INCLUDE}"
                        -c "${source}" -o "${object}"
                RESULT_VARIABLE rc ERROR_VARIABLE errors)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the wrapper does not compile for ${MSVC_TARGET}:\n${errors}")
endif()
execute_process(COMMAND "${NM}" --undefined-only "${object}" OUTPUT_VARIABLE symbols
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${object}")
endif()
string(REGEX MATCHALL "U [^\n]*qiv_rpc_[^\n]*" names "${symbols}")
list(TRANSFORM names REPLACE "^U " "")
list(SORT names)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "the wrapper for ${MSVC_TARGET} references\n  ${names}\n"
                      "not the exports\n  ${expected}")
endif()
message(STATUS "the wrapper for ${MSVC_TARGET} references the exports: ${names}")
