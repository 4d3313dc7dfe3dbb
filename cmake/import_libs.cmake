# Import libraries of qrpc_client.dll, made from the export lists of
# cmake/exports.cmake:
#   lib/libqrpc_client.a  MinGW; each ordinary C++ symbol, and each C name, is
#                         an alias of the decorated export, so MinGW callers
#                         link by the declarations of qrpc_client.h in C++ and
#                         in C. ld takes lib<name>.a for -l<name> with -static
#                         as without (MinGW's own import libraries are named so
#                         too), and before <name>.lib.
#   lib/qrpc_client.lib   MSVC; the decorated names as they are, in the short
#                         import format that lib.exe writes (a C caller gets
#                         them from the header's /alternatename directives).

set(QRPC_IMPORT_DIR ${CMAKE_BINARY_DIR}/lib)

target_sources(qrpc_client PRIVATE ${QRPC_EXPORTS_DIR}/qrpc_client.def)
# The linker's own import library would hold only the decorated names.
set_target_properties(qrpc_client PROPERTIES
  ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/linker_implib)
find_program(QRPC_DLLTOOL NAMES ${CMAKE_DLLTOOL} ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32-dlltool
             REQUIRED)
find_program(QRPC_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(_qrpc_llvm_machine i386:x86-64)
else()
  set(_qrpc_llvm_machine i386)
endif()
set(_qrpc_mingw_import_name libqrpc_client.a)
set(QRPC_MINGW_IMPORT_LIB ${QRPC_IMPORT_DIR}/${_qrpc_mingw_import_name})
set(QRPC_MSVC_IMPORT_LIB ${QRPC_IMPORT_DIR}/qrpc_client.lib)
# dlltool names the members of its library after the path it writes, so it
# writes in the library's folder, by the file's name alone: no build path in
# a member name.
file(MAKE_DIRECTORY ${QRPC_IMPORT_DIR})
add_custom_command(
  OUTPUT ${QRPC_MINGW_IMPORT_LIB} ${QRPC_MSVC_IMPORT_LIB}
  COMMAND ${QRPC_DLLTOOL} -d ${QRPC_EXPORTS_DIR}/mingw.def -D qrpc_client.dll
          -l ${_qrpc_mingw_import_name}
  COMMAND ${QRPC_LLVM_DLLTOOL} -m ${_qrpc_llvm_machine} -d ${QRPC_EXPORTS_DIR}/msvc.def
          -D qrpc_client.dll -l ${QRPC_MSVC_IMPORT_LIB}
  WORKING_DIRECTORY ${QRPC_IMPORT_DIR}
  DEPENDS ${QRPC_EXPORTS_DIR}/mingw.def ${QRPC_EXPORTS_DIR}/msvc.def
  COMMENT "Import libraries of qrpc_client.dll")
add_custom_target(qrpc_client_import_libs ALL
  DEPENDS ${QRPC_MINGW_IMPORT_LIB} ${QRPC_MSVC_IMPORT_LIB})
add_dependencies(qrpc_client_import_libs qrpc_client)

# What a MinGW caller in this tree links to use the DLL by its declarations.
add_library(qrpc_client_import INTERFACE)
target_include_directories(qrpc_client_import INTERFACE ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(qrpc_client_import INTERFACE ${QRPC_MINGW_IMPORT_LIB})
add_dependencies(qrpc_client_import qrpc_client_import_libs)
