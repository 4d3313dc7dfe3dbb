# 32-bit Windows (PE32) with mingw-w64.
set(QRPC_MINGW_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-toolchain.cmake)
