# Compiles qrpc_client.hpp and USE (which uses each of its parts) with
# COMMAND (its words joined by "|"), a compiler for an MSVC target, to an
# object file. The object must reference exactly the decorated names of
# MSVC_DEF, the names that qrpc_client.dll exports. Only with the default
# calling convention: libstdc++, which stands in for MSVC's library, does not
# compile with another one (it takes pointers to C functions that are __cdecl
# as if they were of the default); the names of qrpc_client.h's functions
# with other defaults are dll_exports_test's.
# Arguments: COMMAND, USE, MSVC_DEF, NM, WORK_DIR.
file(MAKE_DIRECTORY "${WORK_DIR}")
set(source "${WORK_DIR}/wrapper_msvc.cpp")
file(WRITE "${source}" "#include <windows.h>\n\n#include \"qrpc_client.hpp\"\n#include \"${USE}\"\n")

file(STRINGS "${MSVC_DEF}" expected REGEX "^  \\?qiv_rpc_")
list(TRANSFORM expected STRIP)
list(SORT expected)

string(REPLACE "|" ";" command "${COMMAND}")
set(object "${WORK_DIR}/wrapper.obj")
execute_process(COMMAND ${command} -c "${source}" -o "${object}"
                RESULT_VARIABLE rc ERROR_VARIABLE errors)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the wrapper does not compile in the MSVC ABI:\n${errors}")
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
  message(FATAL_ERROR "the wrapper in the MSVC ABI references\n  ${names}\n"
                      "not the exports\n  ${expected}")
endif()
message(STATUS "the wrapper in the MSVC ABI references the exports: ${names}")
