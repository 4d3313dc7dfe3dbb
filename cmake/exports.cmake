# The exports of qrpc_client.dll for this build's processor, from
# cmake/exports.list. Writes into ${QRPC_EXPORTS_DIR}:
#   qrpc_client.def        the linker's list: each decorated name = its MinGW symbol
#   msvc.def               the decorated names, for the MSVC import library
#   mingw.def              each MinGW symbol and each C name as an alias of its
#                          decorated name, for the MinGW import library
#   qrpc_export_names.h    QRPC_CLIENT_EXPORTS(X): X(member, "decorated name") for
#                          each export, for callers that bind the names at run time
# with file(GENERATE), which leaves the @ of the names alone, and defines the
# target qrpc_export_names, whose include path has the header.
#
# The list holds the i686 names. x86_64 mangling differs only in marking each
# pointer as 64-bit: a pointer code P<cv> becomes PE<cv> (PAX, "void*", becomes
# PEAX). dll_exports_test checks both against an independent mangler.

set(QRPC_EXPORTS_DIR ${CMAKE_BINARY_DIR}/exports CACHE INTERNAL "Generated export lists")
set(_qrpc_exports_list ${PROJECT_SOURCE_DIR}/cmake/exports.list)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_qrpc_exports_list})

file(STRINGS ${_qrpc_exports_list} _qrpc_export_lines REGEX "^[^#]")
set(_qrpc_linker_def "")
set(_qrpc_msvc_def "")
set(_qrpc_mingw_def "")
set(_qrpc_names_header "")
foreach(line IN LISTS _qrpc_export_lines)
  if(NOT line MATCHES "^(\\?qiv_rpc_([a-z_]+)@@)([^ ]+) ([^ ]+)$")
    message(FATAL_ERROR "cmake/exports.list: cannot read the line '${line}'")
  endif()
  set(head "${CMAKE_MATCH_1}")
  set(member "${CMAKE_MATCH_2}")
  set(signature "${CMAKE_MATCH_3}")
  set(symbol "${CMAKE_MATCH_4}")
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    string(REGEX REPLACE "P([AB])" "PE\\1" signature "${signature}")
  endif()
  set(decorated "${head}${signature}")
  string(APPEND _qrpc_linker_def "  ${decorated} = ${symbol}\n")
  string(APPEND _qrpc_msvc_def "  ${decorated}\n")
  string(APPEND _qrpc_mingw_def "  ${symbol} == ${decorated}\n")
  # A MinGW C caller of qrpc_client.h references the plain name: the import
  # library resolves it to the same export, which the DLL keeps alone. (In the
  # MSVC ABI the header names the export itself.)
  string(APPEND _qrpc_mingw_def "  qiv_rpc_${member} == ${decorated}\n")
  string(APPEND _qrpc_names_header "  X(${member}, \"${decorated}\") \\\n")
endforeach()

set(_qrpc_library_line "LIBRARY qrpc_client.dll\nEXPORTS\n")
file(GENERATE OUTPUT ${QRPC_EXPORTS_DIR}/qrpc_client.def
  CONTENT "${_qrpc_library_line}${_qrpc_linker_def}")
file(GENERATE OUTPUT ${QRPC_EXPORTS_DIR}/msvc.def CONTENT "${_qrpc_library_line}${_qrpc_msvc_def}")
file(GENERATE OUTPUT ${QRPC_EXPORTS_DIR}/mingw.def CONTENT "${_qrpc_library_line}${_qrpc_mingw_def}")
file(GENERATE OUTPUT ${QRPC_EXPORTS_DIR}/qrpc_export_names.h CONTENT
"// Generated from cmake/exports.list at configure time; do not edit.
#pragma once

// X(member, decorated name) for each export of qrpc_client.dll, in list order.
#define QRPC_CLIENT_EXPORTS(X) \\
${_qrpc_names_header}
")

add_library(qrpc_export_names INTERFACE)
target_include_directories(qrpc_export_names INTERFACE ${QRPC_EXPORTS_DIR})
