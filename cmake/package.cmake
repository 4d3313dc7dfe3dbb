# The release archive of a Windows build: `cmake --build <tree> --target
# package` zips what cmake/install.cmake installs, under one top folder, into
# qrpc_client-<version>-<processor>.zip in the tree, and writes beside it
# qrpc_client-<version>-<processor>.zip.sha256, a line that `sha256sum -c`
# checks.
if(NOT WIN32)
  return()
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_PACKAGE_CHECKSUM SHA256)
include(CPack)
