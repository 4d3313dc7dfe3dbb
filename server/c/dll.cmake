# qrpc_server.dll: the C functions of qrpc_server_c.h, exported under their
# plain names by qrpc_server.def, with the build's name prefix and key salt;
# and its import libraries, made from the same list:
#   lib/libqrpc_server.a  MinGW, the name that ld takes for -lqrpc_server with
#                         -static as without
#   lib/qrpc_server.lib   MSVC, in the short import format of lib.exe
# On i686 each name's symbol takes the leading underscore of __cdecl, and the
# DLL exports the name without it.
set(QRPC_SERVER_DEF ${CMAKE_CURRENT_LIST_DIR}/qrpc_server.def)
add_library(qrpc_server_dll SHARED ${PROJECT_SOURCE_DIR}/src/api/dll_main.cpp ${QRPC_SERVER_DEF})
target_link_libraries(qrpc_server_dll PRIVATE qrpc_server_c)
# The linker's own import library goes aside: the ones below are installed.
set_target_properties(qrpc_server_dll PROPERTIES PREFIX "" OUTPUT_NAME qrpc_server
  ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/linker_implib)
target_link_options(qrpc_server_dll PRIVATE -Wl,--exclude-all-symbols)
qrpc_add_version_info(qrpc_server_dll "qrpc_server: the server helper's C functions")
qrpc_add_pdb(qrpc_server_dll)

set(QRPC_SERVER_MINGW_IMPORT_LIB ${CMAKE_BINARY_DIR}/lib/libqrpc_server.a)
set(QRPC_SERVER_MSVC_IMPORT_LIB ${CMAKE_BINARY_DIR}/lib/qrpc_server.lib)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(_qrpc_server_machine i386:x86-64)
else()
  set(_qrpc_server_machine i386)
endif()
# dlltool names the members after the path that it writes: it writes in the
# library's folder, by the file's name alone, so no build path is in a member.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
add_custom_command(
  OUTPUT ${QRPC_SERVER_MINGW_IMPORT_LIB} ${QRPC_SERVER_MSVC_IMPORT_LIB}
  COMMAND ${QRPC_DLLTOOL} -d ${QRPC_SERVER_DEF} -D qrpc_server.dll -l libqrpc_server.a
  COMMAND ${QRPC_LLVM_DLLTOOL} -m ${_qrpc_server_machine} -d ${QRPC_SERVER_DEF} -D qrpc_server.dll
          -l ${QRPC_SERVER_MSVC_IMPORT_LIB}
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/lib
  DEPENDS ${QRPC_SERVER_DEF}
  COMMENT "Import libraries of qrpc_server.dll")
add_custom_target(qrpc_server_import_libs ALL
  DEPENDS ${QRPC_SERVER_MINGW_IMPORT_LIB} ${QRPC_SERVER_MSVC_IMPORT_LIB})
add_dependencies(qrpc_server_import_libs qrpc_server_dll)

# What a MinGW program in this tree links to use the DLL by qrpc_server_c.h.
add_library(qrpc_server_c_import INTERFACE)
target_include_directories(qrpc_server_c_import INTERFACE ${CMAKE_CURRENT_LIST_DIR}/../include)
target_link_libraries(qrpc_server_c_import INTERFACE ${QRPC_SERVER_MINGW_IMPORT_LIB})
add_dependencies(qrpc_server_c_import qrpc_server_import_libs)
