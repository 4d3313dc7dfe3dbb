# Checks what qrpc_client.dll offers and needs, and its import libraries,
# against a caller of every function that qrpc_client.h declares:
#   - the DLL exports, by name, exactly the symbols that clang, compiling the
#     caller for the MSVC target, references, and the caller references the
#     same names when compiled with another default calling convention
#     (stdcall as /Gz sets it, on i686; vectorcall as /Gv sets it);
#   - it imports only KERNEL32.dll, USER32.dll and msvcrt.dll;
#   - the MSVC import library defines each of those names and its __imp_;
#   - the MinGW import library defines each symbol that the MinGW compiler's
#     build of the caller references, and its __imp_;
#   - the same caller in C, by clang for the MSVC target and by the MinGW C
#     compiler, references the plain names: in the MSVC ABI its object directs
#     each (/alternatename) to the decorated export, and the MinGW import
#     library defines each with its __imp_;
#   - a caller of qiv_rpc_set_target_window compiled with NO_STRICT (a HWND is
#     then a void pointer) references the export that it references without.
# Arguments: HEADER, MSVC_INCLUDE (a <windows.h> for the MSVC target),
# CLANG, CLANG_C, MSVC_TARGET, MINGW_CXX, MINGW_CC, DLL, MSVC_LIB, MINGW_LIB,
# OBJDUMP, NM, READOBJ, WORK_DIR.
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
set(c_caller "#include \"qrpc_client.h\"\n\nconst void* const referenced[] = {\n")
foreach(name IN LISTS functions)
  string(APPEND caller "    reinterpret_cast<const void*>(&${name}),\n")
  string(APPEND c_caller "    (const void*)&${name},\n")
endforeach()
string(APPEND caller "};\n")
string(APPEND c_caller "};\n")
file(WRITE "${WORK_DIR}/caller.cpp" "${caller}")
file(WRITE "${WORK_DIR}/caller.c" "${c_caller}")
# Under NO_STRICT the function is overloaded for a void pointer: it is called,
# not taken by address.
file(WRITE "${WORK_DIR}/no_strict_caller.cpp" "#include \"qrpc_client.h\"

int set_window(void* context, HWND window) { return qiv_rpc_set_target_window(context, window); }
")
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

referenced_symbols(msvc_c_names caller.c caller_msvc_c.obj qiv_rpc_ ${expected_functions}
  "${CLANG_C}" -target "${MSVC_TARGET}" -nostdinc -isystem "${MSVC_INCLUDE}")
referenced_symbols(mingw_c_symbols caller.c caller_mingw_c.o qiv_rpc_ ${expected_functions}
  "${MINGW_CC}")
set(plain_names "${functions}")
list(SORT plain_names)
foreach(c_names IN ITEMS msvc_c_names mingw_c_symbols)
  # On i686 a __cdecl C name takes a leading underscore.
  list(TRANSFORM ${c_names} REPLACE "^_" "" OUTPUT_VARIABLE plain)
  if(NOT plain STREQUAL plain_names)
    message(FATAL_ERROR "a C caller references\n  ${${c_names}}\nnot the plain names\n  ${plain_names}")
  endif()
endforeach()
execute_process(COMMAND "${READOBJ}" --coff-directives "${WORK_DIR}/caller_msvc_c.obj"
                OUTPUT_VARIABLE directives RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "llvm-readobj failed on caller_msvc_c.obj")
endif()
set(targets "")
foreach(name IN LISTS msvc_c_names)
  if(NOT directives MATCHES "/alternatename:${name}=([^ \n]+)")
    message(FATAL_ERROR "a C caller in the MSVC ABI does not direct ${name} to an export")
  endif()
  list(APPEND targets "${CMAKE_MATCH_1}")
endforeach()
list(SORT targets)
if(NOT targets STREQUAL exported)
  message(FATAL_ERROR "a C caller in the MSVC ABI directs its names to\n  ${targets}\n"
                      "not to the exports\n  ${exported}")
endif()
expect_defined("${MINGW_LIB}" "${mingw_c_symbols}")

referenced_symbols(msvc_no_strict no_strict_caller.cpp no_strict_msvc.obj qiv_rpc_ 1
  "${CLANG}" -target "${MSVC_TARGET}" -nostdinc -isystem "${MSVC_INCLUDE}" -DNO_STRICT)
referenced_symbols(mingw_no_strict no_strict_caller.cpp no_strict_mingw.o qiv_rpc_ 1
  "${MINGW_CXX}" -DNO_STRICT)
foreach(pair IN ITEMS "msvc_no_strict;msvc_names" "mingw_no_strict;mingw_symbols")
  list(GET pair 0 no_strict)
  list(GET pair 1 strict)
  list(FIND ${strict} "${${no_strict}}" at)
  if(NOT ${no_strict} MATCHES "qiv_rpc_set_target_window" OR at EQUAL -1)
    message(FATAL_ERROR "under NO_STRICT a caller references ${${no_strict}}, not the export "
                        "among\n  ${${strict}}")
  endif()
endforeach()
message(STATUS "${expected_functions} exports by their ${MSVC_TARGET} names, also with "
               "${conventions} as the default; imports ${imports}; both import libraries complete, "
               "for C++, C and NO_STRICT callers")
