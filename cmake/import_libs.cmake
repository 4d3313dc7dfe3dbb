# Import libraries of qrpc_client.dll, made from its .def export list:
#   lib/libqrpc_client.dll.a  MinGW; each ordinary C++ symbol is an alias of the
#                             decorated export, so MinGW callers link by the
#                             declarations of qrpc_client.h.
#   lib/qrpc_client.lib       MSVC; the decorated names as they are, in the
#                             short import format that lib.exe writes.
# An MSVC build of the DLL writes its own qrpc_client.lib from the same list.

file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/api/qrpc_client.def _qrpc_export_lines REGEX "^ +\\?")
set(_qrpc_msvc_exports "")
set(_qrpc_mingw_aliases "")
foreach(line IN LISTS _qrpc_export_lines)
  if(NOT line MATCHES "^ +([^ ]+) = ([^ ]+)$")
    message(FATAL_ERROR "qrpc_client.def: cannot read export line '${line}'")
  endif()
  string(APPEND _qrpc_msvc_exports "  ${CMAKE_MATCH_1}\n")
  string(APPEND _qrpc_mingw_aliases "  ${CMAKE_MATCH_2} == ${CMAKE_MATCH_1}\n")
endforeach()

set(QRPC_IMPORT_DIR ${CMAKE_BINARY_DIR}/lib)
set(_qrpc_msvc_def ${CMAKE_CURRENT_BINARY_DIR}/qrpc_client_msvc.def)
set(_qrpc_mingw_def ${CMAKE_CURRENT_BINARY_DIR}/qrpc_client_mingw.def)
file(GENERATE OUTPUT ${_qrpc_msvc_def}
  CONTENT "LIBRARY qrpc_client.dll\nEXPORTS\n${_qrpc_msvc_exports}")
file(GENERATE OUTPUT ${_qrpc_mingw_def}
  CONTENT "LIBRARY qrpc_client.dll\nEXPORTS\n${_qrpc_mingw_aliases}")

if(MSVC)
  target_sources(qrpc_client PRIVATE ${_qrpc_msvc_def})
  set_target_properties(qrpc_client PROPERTIES ARCHIVE_OUTPUT_DIRECTORY ${QRPC_IMPORT_DIR})
  add_library(qrpc_client_import ALIAS qrpc_client)
else()
  target_sources(qrpc_client PRIVATE api/qrpc_client.def)
  # The linker's own import library would hold only the decorated names.
  set_target_properties(qrpc_client PROPERTIES
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/linker_implib)
  find_program(QRPC_DLLTOOL NAMES ${CMAKE_DLLTOOL} i686-w64-mingw32-dlltool dlltool REQUIRED)
  find_program(QRPC_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)
  set(QRPC_MINGW_IMPORT_LIB ${QRPC_IMPORT_DIR}/libqrpc_client.dll.a)
  set(QRPC_MSVC_IMPORT_LIB ${QRPC_IMPORT_DIR}/qrpc_client.lib)
  add_custom_command(
    OUTPUT ${QRPC_MINGW_IMPORT_LIB} ${QRPC_MSVC_IMPORT_LIB}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QRPC_IMPORT_DIR}
    COMMAND ${QRPC_DLLTOOL} -d ${_qrpc_mingw_def} -D qrpc_client.dll -l ${QRPC_MINGW_IMPORT_LIB}
    COMMAND ${QRPC_LLVM_DLLTOOL} -m i386 -d ${_qrpc_msvc_def} -D qrpc_client.dll
            -l ${QRPC_MSVC_IMPORT_LIB}
    DEPENDS ${_qrpc_mingw_def} ${_qrpc_msvc_def}
    COMMENT "Import libraries of qrpc_client.dll")
  add_custom_target(qrpc_client_import_libs ALL
    DEPENDS ${QRPC_MINGW_IMPORT_LIB} ${QRPC_MSVC_IMPORT_LIB})
  add_dependencies(qrpc_client_import_libs qrpc_client)

  # What a MinGW caller in this tree links to use the DLL by its declarations.
  add_library(qrpc_client_import INTERFACE)
  target_include_directories(qrpc_client_import INTERFACE ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(qrpc_client_import INTERFACE ${QRPC_MINGW_IMPORT_LIB})
  add_dependencies(qrpc_client_import qrpc_client_import_libs)
endif()
