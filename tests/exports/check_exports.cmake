# Checks what qrpc_client.dll offers and needs, and its import libraries,
# against a caller of every function that qrpc_client.h declares:
#   - the DLL exports, by name, exactly the symbols that clang, compiling the
#     caller for the MSVC target, references, and the caller references the
#     same names when compiled with another default calling convention
#     (stdcall as /Gz sets it, on i686; vectorcall as /Gv sets it);
#   - it imports only KERNEL32.dll, USER32.dll and msvcrt.dll;
#   - the MSVC import library defines each of those names and its __imp_;
#   - the MinGW import library defines each symbol that the MinGW compiler's
#     build of the caller references, and its __imp_.
# Arguments: HEADER, MSVC_INCLUDE (a <windows.h> for the MSVC target),
# CLANG, MSVC_TARGET, MINGW_CXX, DLL, MSVC_LIB, MINGW_LIB, OBJDUMP, NM, WORK_DIR.
include(${CMAKE_CURRENT_LIST_DIR}/archive_symbols.cmake)

set(expected_functions 13)

file(READ "${HEADER}" header)
string(REGEX MATCHALL "qiv_rpc_[a-z_]+\\(" functions "${header}")
list(TRANSFORM functions REPLACE "\\($" "")
list(REMOVE_DUPLICATES functions)
list(LENGTH functions count)
if(NOT count EQUAL expected_functions)
  message(FATAL_ERROR "${HEADER} declares ${count} functions, not ${expected_functions}: ${functions}")
endif()

# The caller stores the address of each function in an array that it exports,
# so that each function is an undefined symbol of its object file.
file(MAKE_DIRECTORY "${WORK_DIR}")
set(caller "#include \"qrpc_client.h\"\n\nextern const void* const referenced[] = {\n")
foreach(name IN LISTS functions)
  string(APPEND caller "    reinterpret_cast<const void*>(&${name}),\n")
endforeach()
string(APPEND caller "};\n")
file(WRITE "${WORK_DIR}/caller.cpp" "${caller}")
get_filename_component(include_dir "${HEADER}" DIRECTORY)

referenced_symbols(msvc_names caller.cpp caller_msvc.obj qiv_rpc_ ${expected_functions}
  "${CLANG}" -target "${MSVC_TARGET}" -nostdinc -isystem "${MSVC_INCLUDE}")
referenced_symbols(mingw_symbols caller.cpp caller_mingw.o qiv_rpc_ ${expected_functions} "${MINGW_CXX}")

# -fdefault-calling-conv is what clang-cl's /Gz and /Gv set, and -mrtd.
set(conventions vectorcall)
if(MSVC_TARGET MATCHES "^i686")
  list(PREPEND conventions stdcall)
endif()
foreach(convention IN LISTS conventions)
  referenced_symbols(names caller.cpp caller_msvc_${convention}.obj qiv_rpc_ ${expected_functions}
    "${CLANG}" -target "${MSVC_TARGET}" -nostdinc -isystem "${MSVC_INCLUDE}"
    -Xclang -fdefault-calling-conv=${convention})
  if(NOT names STREQUAL msvc_names)
    message(FATAL_ERROR "with ${convention} as the default, a caller references\n  ${names}\n"
                        "not\n  ${msvc_names}")
  endif()
endforeach()

read_dll_tables("${DLL}" exported imports)
if(NOT exported STREQUAL msvc_names)
  message(FATAL_ERROR "the DLL exports\n  ${exported}\nnot the names of ${MSVC_TARGET}\n  ${msvc_names}")
endif()

if(NOT imports STREQUAL "KERNEL32.DLL;MSVCRT.DLL;USER32.DLL")
  message(FATAL_ERROR "the DLL imports ${imports}")
endif()

expect_defined("${MSVC_LIB}" "${msvc_names}")
expect_defined("${MINGW_LIB}" "${mingw_symbols}")
message(STATUS "${expected_functions} exports by their ${MSVC_TARGET} names, also with "
               "${conventions} as the default; imports ${imports}; both import libraries complete")
