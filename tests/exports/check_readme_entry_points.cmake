# Checks the names by which the archive README's C# and Python clients bind
# qrpc_client.dll against the DLL of one processor: the EntryPoints of the C#
# import class of that bitness (Qrpc32 for i686, Qrpc64 for x86_64), and the
# names that the Python client's bind() takes for it (its first argument on
# i686, its second on x86_64), must each be exactly the names that the DLL
# exports, so that each binds all of the functions and none is missing. Each
# function that the C# server's class QrpcServer imports, by its own name, must
# be one that qrpc_server.dll exports.
# Arguments: README, DLL, SERVER_DLL, PROCESSOR (i686 or x86_64), OBJDUMP.
include(${CMAKE_CURRENT_LIST_DIR}/archive_symbols.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../package/readme_blocks.cmake)

if(PROCESSOR STREQUAL "i686")
  set(csharp_class Qrpc32)
  set(python_argument 1)
elseif(PROCESSOR STREQUAL "x86_64")
  set(csharp_class Qrpc64)
  set(python_argument 2)
else()
  message(FATAL_ERROR "unknown processor '${PROCESSOR}'")
endif()

read_dll_tables("${DLL}" exports imports)
if(NOT exports)
  message(FATAL_ERROR "${DLL} exports nothing that objdump shows")
endif()
read_dll_tables("${SERVER_DLL}" server_exports server_imports)
if(NOT server_exports)
  message(FATAL_ERROR "${SERVER_DLL} exports nothing that objdump shows")
endif()
file(READ "${README}" readme)

# Fails unless the sorted names equal the DLL's exports.
function(expect_exports what names)
  list(SORT names)
  if(NOT names STREQUAL exports)
    message(FATAL_ERROR "${what} binds '${names}'; ${DLL} exports '${exports}'")
  endif()
  message(STATUS "ok: ${what} binds the ${PROCESSOR} exports")
endfunction()

lines_part("${readme}" "static class ${csharp_class}" "}" csharp)
string(REGEX MATCHALL "EntryPoint = \"[^\"]+\"" entry_points "${csharp}")
list(TRANSFORM entry_points REPLACE "^EntryPoint = \"([^\"]+)\"$" "\\1")
expect_exports("the C# class ${csharp_class}" "${entry_points}")

lines_part("${readme}" "Python with `ctypes` (`CDLL`, which calls `__cdecl`), for either bitness:"
           "```" python)
string(REGEX MATCHALL "bind\\(\"[^\"]+\",[ \n]*\"[^\"]+\"" binds "${python}")
list(TRANSFORM binds REPLACE "^bind\\(\"([^\"]+)\",[ \n]*\"([^\"]+)\"$" "\\${python_argument}")
expect_exports("the Python client" "${binds}")

lines_part("${readme}" "static class QrpcServer {" "}" csharp_server)
string(REGEX MATCHALL "extern [^ ]+ [A-Za-z0-9_]+\\(" imported "${csharp_server}")
list(TRANSFORM imported REPLACE "^extern [^ ]+ ([A-Za-z0-9_]+)\\($" "\\1")
if(NOT imported)
  message(FATAL_ERROR "the C# class QrpcServer imports no function")
endif()
foreach(name IN LISTS imported)
  list(FIND server_exports "${name}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "the C# class QrpcServer imports ${name}, "
                        "which ${SERVER_DLL} does not export ('${server_exports}')")
  endif()
endforeach()
message(STATUS "ok: the C# class QrpcServer imports ${PROCESSOR} exports of qrpc_server.dll")
