# Cross build for Windows with mingw-w64 for the processor that the including
# toolchain file sets in QRPC_MINGW_ARCH (i686 or x86_64); programs run under
# Wine through scripts/wine.sh.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${QRPC_MINGW_ARCH})
set(_qrpc_triple ${QRPC_MINGW_ARCH}-w64-mingw32)

# The win32 thread model: its runtime has no thread library, which the POSIX
# model links into every binary, with a TLS callback that runs on each thread
# attach and detach of the process (and it has no std::thread, which the
# Windows programs do without). The compilers' generic names come first; where
# they are of the POSIX model (Debian chooses between the two with
# alternatives), the names of the win32 model's own.
function(_qrpc_win32_thread_model valid candidate)
  execute_process(COMMAND ${candidate} -v ERROR_VARIABLE about OUTPUT_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT about MATCHES "Thread model: win32")
    set(${valid} FALSE PARENT_SCOPE)
  endif()
endfunction()
find_program(QRPC_MINGW_CXX NAMES ${_qrpc_triple}-g++ ${_qrpc_triple}-g++-win32
             VALIDATOR _qrpc_win32_thread_model REQUIRED)
find_program(QRPC_MINGW_CC NAMES ${_qrpc_triple}-gcc ${_qrpc_triple}-gcc-win32
             VALIDATOR _qrpc_win32_thread_model REQUIRED)
find_program(QRPC_MINGW_RC NAMES ${_qrpc_triple}-windres REQUIRED)
set(CMAKE_C_COMPILER ${QRPC_MINGW_CC})
set(CMAKE_CXX_COMPILER ${QRPC_MINGW_CXX})
set(CMAKE_RC_COMPILER ${QRPC_MINGW_RC})

# Callers may add roots of their own, such as the directory that holds the
# installed qrpc_client packages.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${_qrpc_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

get_filename_component(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine.sh ABSOLUTE)
