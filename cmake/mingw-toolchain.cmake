# Cross build for Windows with mingw-w64 for the processor that the including
# toolchain file sets in QRPC_MINGW_ARCH (i686 or x86_64); programs run under
# Wine through scripts/wine.sh.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${QRPC_MINGW_ARCH})
set(_qrpc_triple ${QRPC_MINGW_ARCH}-w64-mingw32)

# The win32 thread model: its runtime has no thread library, which the POSIX
# model links into every binary, with a TLS callback that runs on each thread
# attach and detach of the process (and it has no std::thread, which the
# Windows programs do without).
find_program(QRPC_MINGW_CXX NAMES ${_qrpc_triple}-g++-win32 REQUIRED)
find_program(QRPC_MINGW_CC NAMES ${_qrpc_triple}-gcc-win32 REQUIRED)
set(CMAKE_C_COMPILER ${QRPC_MINGW_CC})
set(CMAKE_CXX_COMPILER ${QRPC_MINGW_CXX})
set(CMAKE_RC_COMPILER ${_qrpc_triple}-windres)

# Callers may add roots of their own, such as the directory that holds the
# installed qrpc_client packages.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${_qrpc_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

get_filename_component(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine.sh ABSOLUTE)
