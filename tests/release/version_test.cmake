# Fails unless the version macros of qrpc_client.h are VERSION (the project's)
# and each of FILES (the shipped binaries) carries it: a VERSIONINFO resource
# with FileVersion, ProductVersion, the product's name, the file's own name,
# a description and LICENSE's copyright line, and the image version
# major.minor in its PE header.
# Arguments: HEADER, VERSION, PRODUCT, LICENSE, WINDRES, OBJDUMP, FILES
# (,-separated).
file(READ ${HEADER} header)
string(REPLACE "." ";" numbers "${VERSION}")
list(GET numbers 0 major)
list(GET numbers 1 minor)
list(GET numbers 2 patch)
foreach(macro IN ITEMS "MAJOR ${major}" "MINOR ${minor}" "PATCH ${patch}" "STRING \"${VERSION}\"")
  if(NOT header MATCHES "\n#define QRPC_CLIENT_VERSION_${macro}\n")
    message(FATAL_ERROR "${HEADER} lacks the line: #define QRPC_CLIENT_VERSION_${macro}")
  endif()
endforeach()

file(STRINGS ${LICENSE} copyright REGEX "^Copyright " LIMIT_COUNT 1)
include(${CMAKE_CURRENT_LIST_DIR}/resources.cmake)
string(REPLACE "," ";" FILES "${FILES}")
foreach(file IN LISTS FILES)
  get_filename_component(name ${file} NAME)
  read_resources(${file} rc)
  foreach(line IN ITEMS
      " FILEVERSION ${major}, ${minor}, ${patch}, 0\n"
      " PRODUCTVERSION ${major}, ${minor}, ${patch}, 0\n"
      "VALUE \"FileVersion\", \"${VERSION}\"\n"
      "VALUE \"ProductVersion\", \"${VERSION}\"\n"
      "VALUE \"ProductName\", \"${PRODUCT}\"\n"
      "VALUE \"OriginalFilename\", \"${name}\"\n"
      "VALUE \"LegalCopyright\", \"${copyright}\"\n")
    string(FIND "${rc}" "${line}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "the version resource of ${name} lacks: ${line}in:\n${rc}")
    endif()
  endforeach()
  if(NOT rc MATCHES "VALUE \"FileDescription\", \"[^\"]+\"\n")
    message(FATAL_ERROR "the version resource of ${name} has no description:\n${rc}")
  endif()
  execute_process(COMMAND ${OBJDUMP} -p ${file} OUTPUT_VARIABLE headers)
  if(NOT headers MATCHES "\nMajorImageVersion\t${major}\nMinorImageVersion\t${minor}\n")
    message(FATAL_ERROR "the image version of ${name} is not ${major}.${minor}")
  endif()
  message(STATUS "version ${VERSION}: ${name}")
endforeach()
