# Checks the names by which the archive README's C# and Python clients bind
# qrpc_client.dll against the DLL of one processor: the EntryPoints of the C#
# import class of that bitness (Qrpc32 for i686, Qrpc64 for x86_64), and the
# names that the Python client's bind() takes for it (its first argument on
# i686, its second on x86_64), must each be exactly the names that the DLL
# exports, so that each binds all of the functions and none is missing.
# Arguments: README, DLL, PROCESSOR (i686 or x86_64), OBJDUMP.
include(${CMAKE_CURRENT_LIST_DIR}/archive_symbols.cmake)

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
file(READ "${README}" readme)

# Sets out to the text of readme from the first line that is begin up to the
# first line after it that is end; fails when either is missing.
function(readme_part out begin end)
  string(FIND "${readme}" "${begin}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${README} has no line '${begin}'")
  endif()
  string(SUBSTRING "${readme}" ${at} -1 rest)
  string(FIND "${rest}" "\n${end}\n" stop)
  if(stop EQUAL -1)
    message(FATAL_ERROR "${README}: no line '${end}' after '${begin}'")
  endif()
  string(SUBSTRING "${rest}" 0 ${stop} part)
  set(${out} "${part}" PARENT_SCOPE)
endfunction()

# Fails unless the sorted names equal the DLL's exports.
function(expect_exports what names)
  list(SORT names)
  if(NOT names STREQUAL exports)
    message(FATAL_ERROR "${what} binds '${names}'; ${DLL} exports '${exports}'")
  endif()
  message(STATUS "ok: ${what} binds the ${PROCESSOR} exports")
endfunction()

readme_part(csharp "static class ${csharp_class}" "}")
string(REGEX MATCHALL "EntryPoint = \"[^\"]+\"" entry_points "${csharp}")
list(TRANSFORM entry_points REPLACE "^EntryPoint = \"([^\"]+)\"$" "\\1")
expect_exports("the C# class ${csharp_class}" "${entry_points}")

readme_part(python "Python with `ctypes` (`CDLL`, which calls `__cdecl`), for either bitness:"
            "```")
string(REGEX MATCHALL "bind\\(\"[^\"]+\",[ \n]*\"[^\"]+\"" binds "${python}")
list(TRANSFORM binds REPLACE "^bind\\(\"([^\"]+)\",[ \n]*\"([^\"]+)\"$" "\\${python_argument}")
expect_exports("the Python client" "${binds}")
