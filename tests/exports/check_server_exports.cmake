# Checks what qrpc_server.dll exports and imports, and its two import
# libraries, against a C caller of every function that qrpc_server_c.h
# declares:
#   - the header declares exactly the functions below, and the DLL exports
#     exactly those names, as they are: no leading underscore, no @n, on i686
#     as on x86_64;
#   - it imports only KERNEL32.dll, USER32.dll and msvcrt.dll;
#   - the MSVC import library defines each symbol that clang, compiling the
#     caller for the MSVC target, references, and its __imp_; the MinGW import
#     library each that the MinGW C compiler's build references, and its __imp_.
# Arguments: HEADER, MSVC_INCLUDE (a <windows.h> for the MSVC target), CLANG,
# MSVC_TARGET, MINGW_CC, DLL, MSVC_LIB, MINGW_LIB, OBJDUMP, NM, WORK_DIR.
include(${CMAKE_CURRENT_LIST_DIR}/archive_symbols.cmake)

# The C face, as users link it: a name leaves or joins it only here.
set(expected_functions
  qrpc_server_buffer_free
  qrpc_server_buffer_new
  qrpc_server_buffer_release
  qrpc_server_error_text
  qrpc_server_handle_invoke
  qrpc_server_methods_add
  qrpc_server_methods_free
  qrpc_server_methods_new
  qrpc_server_reply_set_error
  qrpc_server_reply_set_result
  qrpc_server_reply_view_result
  qrpc_server_settings_fingerprint
  qrpc_server_version
  qrpc_server_window_create
  qrpc_server_window_destroy
  qrpc_server_window_hwnd
  qrpc_server_window_run
  qrpc_server_window_stop)

file(READ "${HEADER}" header)
string(REGEX MATCHALL "QRPC_SERVER_CALL qrpc_server_[a-z_]+\\(" functions "${header}")
list(TRANSFORM functions REPLACE "^QRPC_SERVER_CALL (.*)\\($" "\\1")
list(SORT functions)
list(LENGTH functions count)
if(NOT functions STREQUAL expected_functions)
  message(FATAL_ERROR "${HEADER} declares\n  ${functions}\nnot\n  ${expected_functions}")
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

referenced_symbols(msvc_symbols caller.c caller_msvc.obj qrpc_server_ ${count}
  "${CLANG}" -target "${MSVC_TARGET}" -nostdinc -isystem "${MSVC_INCLUDE}")
referenced_symbols(mingw_symbols caller.c caller_mingw.o qrpc_server_ ${count} "${MINGW_CC}")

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
