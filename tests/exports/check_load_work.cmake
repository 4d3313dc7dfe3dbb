# Checks that loading a DLL of this library (qrpc_client.dll, qrpc_server.dll)
# does no work beyond what the runtime brings to every DLL of this toolchain,
# and that it can start no thread:
#   - its TLS callbacks, which the loader runs on every thread attach and
#     detach of the process, are those of a minimal DLL built alike (every
#     MinGW binary has the C runtime's own);
#   - its load-time constructors are the minimal DLL's and those of the C++
#     runtime that it links: always the exception emergency pool, and with
#     SYSTEM_ERROR set (qrpc_server.dll, whose window_server reports with
#     std::system_error) the runtime's error categories, which only set their
#     vtables; so the DLL has no global object of its own;
#   - it imports none of the functions that start threads.
# Arguments: DLL, MINIMAL_DLL, READOBJ, NM, OBJDUMP, and optionally SYSTEM_ERROR.

# The constructor of the exception emergency pool, made in the runtime's
# source of __gnu_cxx::__freeres.
set(runtime_constructors "_GLOBAL__sub_I__ZN9__gnu_cxx9__freeresEv")
# The constructor of the error categories, made in the runtime's source of
# std::__throw_system_error.
if(SYSTEM_ERROR)
  list(APPEND runtime_constructors "_GLOBAL__sub_I__ZSt20__throw_system_errori")
endif()
# Pointer arrays end with a null pointer; a DLL with this many entries would
# be wrong anyway.
set(most_entries 16)

# Returns the value of the line "<key>: <value>" of text.
function(field text key out)
  if(NOT text MATCHES "${key}: ([^\n]+)")
    message(FATAL_ERROR "no ${key} in\n${text}")
  endif()
  set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

# Runs the command and returns what it printed; fails when it fails.
function(output_of out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Returns the pointers (lower-case hex, no leading zeros) of the array at
# address va of dll, up to the null pointer that ends it.
function(pointer_array dll va out)
  output_of(headers "${READOBJ}" --file-headers --sections "${dll}")
  field("${headers}" "ImageBase" image_base)
  if(headers MATCHES "AddressSize: 64bit")
    set(pointer_size 8)
  else()
    set(pointer_size 4)
  endif()
  math(EXPR rva "${va} - ${image_base}")

  # The file offset of the array, from the section that holds it.
  string(REGEX MATCHALL
         "VirtualSize: 0x[0-9A-F]+\n *VirtualAddress: 0x[0-9A-F]+\n *RawDataSize: [0-9]+\n *PointerToRawData: 0x[0-9A-F]+"
         sections "${headers}")
  set(offset "")
  foreach(section IN LISTS sections)
    field("${section}" "VirtualSize" size)
    field("${section}" "VirtualAddress" start)
    field("${section}" "PointerToRawData" raw)
    math(EXPR end "${start} + ${size}")
    if(rva GREATER_EQUAL start AND rva LESS end)
      math(EXPR offset "${raw} + ${rva} - ${start}")
    endif()
  endforeach()
  if(offset STREQUAL "")
    message(FATAL_ERROR "${dll}: no section holds the address ${va}")
  endif()

  math(EXPR limit "${most_entries} * ${pointer_size}")
  file(READ "${dll}" bytes OFFSET ${offset} LIMIT ${limit} HEX)
  set(pointers "")
  set(at 0)
  foreach(_ RANGE 1 ${most_entries})
    # Little-endian: the bytes reversed.
    set(pointer "")
    foreach(byte RANGE 1 ${pointer_size})
      string(SUBSTRING "${bytes}" ${at} 2 pair)
      string(PREPEND pointer "${pair}")
      math(EXPR at "${at} + 2")
    endforeach()
    string(REGEX REPLACE "^0+" "" pointer "${pointer}")
    if(pointer STREQUAL "")
      set(${out} "${pointers}" PARENT_SCOPE)
      return()
    endif()
    list(APPEND pointers "${pointer}")
  endforeach()
  message(FATAL_ERROR "${dll}: more than ${most_entries} entries in the array at ${va}")
endfunction()

# Returns the TLS callbacks of dll, in order, by the names of their symbols;
# "(static)" stands for one that nm does not name, such as a static function.
function(tls_callbacks dll out)
  output_of(directory "${READOBJ}" --coff-tls-directory "${dll}")
  if(NOT directory MATCHES "TLSDirectory")
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  field("${directory}" "AddressOfCallBacks" array)
  pointer_array("${dll}" "${array}" pointers)
  output_of(symbols "${NM}" "${dll}")
  set(callbacks "")
  foreach(pointer IN LISTS pointers)
    if(symbols MATCHES "(^|\n)0*${pointer} [Tt] ([^\n]+)")
      list(APPEND callbacks "${CMAKE_MATCH_2}")
    else()
      list(APPEND callbacks "(static)")
    endif()
  endforeach()
  set(${out} "${callbacks}" PARENT_SCOPE)
endfunction()

# Returns the number of load-time constructors of dll: the entries of its
# __CTOR_LIST__ after the leading marker.
function(constructor_count dll out)
  output_of(symbols "${NM}" "${dll}")
  if(NOT symbols MATCHES "(^|\n)([0-9a-f]+) [A-Za-z] __CTOR_LIST__\n")
    message(FATAL_ERROR "${dll} has no __CTOR_LIST__")
  endif()
  pointer_array("${dll}" "0x${CMAKE_MATCH_2}" entries)
  list(LENGTH entries count)
  math(EXPR count "${count} - 1")
  set(${out} ${count} PARENT_SCOPE)
endfunction()

get_filename_component(dll_name "${DLL}" NAME)
tls_callbacks("${DLL}" ours)
tls_callbacks("${MINIMAL_DLL}" minimal)
if(NOT ours STREQUAL minimal)
  message(FATAL_ERROR "${dll_name} has the TLS callbacks\n  ${ours}\n"
                      "where a minimal DLL of this toolchain has\n  ${minimal}")
endif()

output_of(dump "${OBJDUMP}" -p -t "${DLL}")
constructor_count("${DLL}" our_constructors)
constructor_count("${MINIMAL_DLL}" minimal_constructors)
list(LENGTH runtime_constructors runtime_count)
math(EXPR allowed "${minimal_constructors} + ${runtime_count}")
set(missing "")
foreach(constructor IN LISTS runtime_constructors)
  string(FIND "${dump}" "${constructor}" at)
  if(at EQUAL -1)
    list(APPEND missing "${constructor}")
  endif()
endforeach()
if(NOT our_constructors EQUAL allowed OR NOT missing STREQUAL "")
  message(FATAL_ERROR "${dll_name} has ${our_constructors} load-time constructors, where a "
                      "minimal DLL has ${minimal_constructors} and the runtime adds "
                      "${runtime_constructors}; missing: ${missing}")
endif()

foreach(starter IN ITEMS CreateThread CreateRemoteThread CreateRemoteThreadEx _beginthread
                         _beginthreadex)
  if(dump MATCHES "[ \t]${starter}\n")
    message(FATAL_ERROR "${dll_name} imports ${starter}")
  endif()
endforeach()
message(STATUS "TLS callbacks as a minimal DLL's (${ours}); constructors as its "
               "(${minimal_constructors}) and the runtime's; no thread-starting import")
