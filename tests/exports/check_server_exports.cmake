# Checks what qrpc_server.dll exports and imports, and its two import
# libraries, against a C caller of every function that qrpc_server_c.h
# declares:
#   - the DLL exports exactly those names, as they are: no leading underscore,
#     no @n, on i686 as on x86_64;
#   - it imports only KERNEL32.dll, USER32.dll and msvcrt.dll;
#   - the MSVC import library defines each symbol that clang, compiling the
#     caller for the MSVC target, references, and its __imp_; the MinGW import
#     library each that the MinGW C compiler's build references, and its __imp_.
# Arguments: HEADER, MSVC_INCLUDE (a <windows.h> for the MSVC target), CLANG,
# MSVC_TARGET, MINGW_CC, DLL, MSVC_LIB, MINGW_LIB, OBJDUMP, NM, WORK_DIR.
include(${CMAKE_CURRENT_LIST_DIR}/archive_symbols.cmake)

file(READ "${HEADER}" header)
string(REGEX MATCHALL "QRPC_SERVER_CALL qrpc_server_[a-z_]+\\(" functions "${header}")
list(TRANSFORM functions REPLACE "^QRPC_SERVER_CALL (.*)\\($" "\\1")
list(SORT functions)
list(LENGTH functions count)
if(count EQUAL 0)
  message(FATAL_ERROR "${HEADER} declares no function")
endif()

# The caller stores the address of each function in an array that it exports,
# so that each function is an undefined symbol of its object file.
file(MAKE_DIRECTORY "${WORK_DIR}")
set(caller "#include \"qrpc_server_c.h\"\n\nconst void* const referenced[] = {\n")
foreach(name IN LISTS functions)
  string(APPEND caller "    (const void*)&${name},\n")
endforeach()
string(APPEND caller "};\n")
file(WRITE "${WORK_DIR}/caller.c" "${caller}")
get_filename_component(include_dir "${HEADER}" DIRECTORY)

# Compiles the caller with the given command and returns the symbols of the
# header's functions that its object file references.
function(referenced_symbols out object)
  execute_process(COMMAND ${ARGN} -c "${WORK_DIR}/caller.c" -I "${include_dir}"
                          -o "${WORK_DIR}/${object}"
                  RESULT_VARIABLE rc ERROR_VARIABLE errors)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot compile the caller with ${ARGN}:\n${errors}")
  endif()
  execute_process(COMMAND "${NM}" --undefined-only "${WORK_DIR}/${object}"
                  OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${object}")
  endif()
  string(REGEX MATCHALL "U [^\n]*qrpc_server_[^\n]*" symbols "${symbols}")
  list(TRANSFORM symbols REPLACE "^U " "")
  list(LENGTH symbols n)
  if(NOT n EQUAL count)
    message(FATAL_ERROR "${object} references ${n} of the ${count} functions: ${symbols}")
  endif()
  set(${out} "${symbols}" PARENT_SCOPE)
endfunction()

referenced_symbols(msvc_symbols caller_msvc.obj
  "${CLANG}" -target "${MSVC_TARGET}" -nostdinc -isystem "${MSVC_INCLUDE}")
referenced_symbols(mingw_symbols caller_mingw.o "${MINGW_CC}")

read_dll_tables("${DLL}" exported imports)
if(NOT exported STREQUAL functions)
  message(FATAL_ERROR "the DLL exports\n  ${exported}\nnot the functions of the header\n  ${functions}")
endif()

if(NOT imports STREQUAL "KERNEL32.DLL;MSVCRT.DLL;USER32.DLL")
  message(FATAL_ERROR "the DLL imports ${imports}")
endif()

expect_defined("${MSVC_LIB}" "${msvc_symbols}")
expect_defined("${MINGW_LIB}" "${mingw_symbols}")
message(STATUS "${count} exports by their plain names; imports ${imports}; "
               "both import libraries complete")
