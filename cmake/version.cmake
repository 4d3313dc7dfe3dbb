# The version of the shipped binaries, from project(VERSION): a VERSIONINFO
# resource and the image version of the PE header. The copyright line is
# LICENSE's own.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE QRPC_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
set(QRPC_VERSION_DIR ${CMAKE_BINARY_DIR}/version)

# Gives the Windows binary `target` a version resource that describes it as
# `description`, and the project's version as its image version.
function(qrpc_add_version_info target description)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    set(file_type VFT_DLL)
  else()
    set(file_type VFT_APP)
  endif()
  set(numbers "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  set(rc ${QRPC_VERSION_DIR}/${target}.rc)
  file(GENERATE OUTPUT ${rc} CONTENT "// Generated at configure time; do not edit.
#include <winver.h>

VS_VERSION_INFO VERSIONINFO
FILEVERSION ${numbers}
PRODUCTVERSION ${numbers}
FILEFLAGSMASK VS_FFI_FILEFLAGSMASK
FILEFLAGS 0
FILEOS VOS_NT_WINDOWS32
FILETYPE ${file_type}
FILESUBTYPE VFT2_UNKNOWN
BEGIN
  BLOCK \"StringFileInfo\"
  BEGIN
    BLOCK \"040904B0\"
    BEGIN
      VALUE \"FileDescription\", \"${description}\"
      VALUE \"FileVersion\", \"${PROJECT_VERSION}\"
      VALUE \"InternalName\", \"$<TARGET_FILE_BASE_NAME:${target}>\"
      VALUE \"LegalCopyright\", \"${QRPC_COPYRIGHT}\"
      VALUE \"OriginalFilename\", \"$<TARGET_FILE_NAME:${target}>\"
      VALUE \"ProductName\", \"${PROJECT_NAME}\"
      VALUE \"ProductVersion\", \"${PROJECT_VERSION}\"
    END
  END
  BLOCK \"VarFileInfo\"
  BEGIN
    VALUE \"Translation\", 0x409, 1200
  END
END
")
  target_sources(${target} PRIVATE ${rc})
  # CMake writes an image version of its own (from the VERSION property, 0.0
  # without it) after the link options, and the last one counts: so the flag
  # goes among the libraries, which come after it. (VERSION would also name
  # the programs after the version, with a link to each.)
  target_link_libraries(${target} PRIVATE
    -Wl,--major-image-version,${PROJECT_VERSION_MAJOR},--minor-image-version,${PROJECT_VERSION_MINOR})
endfunction()
