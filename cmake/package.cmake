# The release archives of a Windows build: `cmake --build <tree> --target
# package` builds what ships (qrpc_shipped, no test) and writes into the tree
#   qrpc_client-<version>-<processor>.zip        what cmake/install.cmake
#                                                installs, its binaries
#                                                stripped, and BUILD-INFO.txt
#   qrpc_client-<version>-<processor>-debug.zip  the debug information of
#                                                those binaries and their PDBs
#   SHA256SUMS                                   which `sha256sum -c` checks
# through cmake/archive.cmake, which scripts/release.sh runs over the trees of
# both processors.
if(NOT WIN32)
  return()
endif()

# What cmake/archive.cmake needs to know of this tree: among it the file
# names of the binaries that it strips in bin/ and of the archives whose
# members it makes deterministic in lib/, each of which must be installed,
# and the binaries' PDBs in the tree, which go into the debug archive.
set(_qrpc_archive_binaries "")
set(_qrpc_archive_pdbs "")
foreach(target IN LISTS _qrpc_shipped_dlls _qrpc_shipped_programs)
  list(APPEND _qrpc_archive_binaries "$<TARGET_FILE_NAME:${target}>")
  list(APPEND _qrpc_archive_pdbs "$<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>.pdb")
endforeach()
set(_qrpc_archive_libraries ${_qrpc_shipped_mingw_import_libraries})
foreach(target IN LISTS _qrpc_shipped_static_libraries)
  list(APPEND _qrpc_archive_libraries "$<TARGET_FILE_NAME:${target}>")
endforeach()
string(CONFIGURE [[
# Generated at configure time; do not edit.
set(ARCHIVE_NAME "@PROJECT_NAME@-@PROJECT_VERSION@-@CMAKE_SYSTEM_PROCESSOR@")
set(ARCHIVE_VERSION "@PROJECT_VERSION@")
set(ARCHIVE_FINGERPRINT "@QRPC_SETTINGS_FINGERPRINT@")
set(ARCHIVE_BINARIES "@_qrpc_archive_binaries@")
set(ARCHIVE_PDBS "@_qrpc_archive_pdbs@")
set(ARCHIVE_LIBRARIES "@_qrpc_archive_libraries@")
set(ARCHIVE_OBJCOPY "@CMAKE_OBJCOPY@")
set(ARCHIVE_STRIP "@CMAKE_STRIP@")
set(ARCHIVE_PYTHON "@Python3_EXECUTABLE@")
]] _qrpc_archive_tree @ONLY)
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/archive/tree.cmake CONTENT "${_qrpc_archive_tree}")

# CMake reserves the name while a tree holds the configuration of CPack,
# which made this tree's archives before.
file(REMOVE ${CMAKE_BINARY_DIR}/CPackConfig.cmake ${CMAKE_BINARY_DIR}/CPackSourceConfig.cmake)
add_custom_target(package
  COMMAND ${CMAKE_COMMAND} -DTREES=${CMAKE_BINARY_DIR} -DOUT=${CMAKE_BINARY_DIR}
          -P ${PROJECT_SOURCE_DIR}/cmake/archive.cmake
  COMMENT "Release archives of ${CMAKE_BINARY_DIR}"
  USES_TERMINAL VERBATIM)
add_dependencies(package qrpc_shipped)
