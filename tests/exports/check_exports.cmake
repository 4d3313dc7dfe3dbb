# Checks what qrpc_client.dll offers and needs, and its import libraries:
#   - the DLL exports exactly the decorated names of the .def file, by name;
#   - it imports only KERNEL32.dll, USER32.dll and msvcrt.dll;
#   - the MSVC import library defines each decorated name and its __imp_;
#   - the MinGW import library defines each MinGW C++ symbol and its __imp_.
# Arguments: DEF, DLL, MSVC_LIB, MINGW_LIB, OBJDUMP, NM.

file(STRINGS "${DEF}" lines REGEX "^ +\\?")
set(decorated "")
set(mingw "")
foreach(line IN LISTS lines)
  string(REGEX MATCH "^ +([^ ]+) = ([^ ]+)$" _ "${line}")
  list(APPEND decorated "${CMAKE_MATCH_1}")
  # The i686 MinGW symbol of the function carries one more leading underscore.
  list(APPEND mingw "_${CMAKE_MATCH_2}")
endforeach()
list(LENGTH decorated count)
if(NOT count EQUAL 13)
  message(FATAL_ERROR "the .def file lists ${count} exports, not 13")
endif()

execute_process(COMMAND "${OBJDUMP}" -p "${DLL}" OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${DLL}")
endif()

# The export name table: lines "[   n] name" after "[Ordinal/Name Pointer] Table".
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n(([ \t]*\\[ *[0-9]+\\] [^\n]*\n)*)" _ "${dump}")
string(REGEX MATCHALL "\\] [^\n]+" exported "${CMAKE_MATCH_1}")
list(TRANSFORM exported REPLACE "\\] " "")
list(SORT exported)
set(expected ${decorated})
list(SORT expected)
if(NOT exported STREQUAL expected)
  message(FATAL_ERROR "the DLL exports\n  ${exported}\nnot\n  ${expected}")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
list(TRANSFORM imports REPLACE "^DLL Name: " "")
list(TRANSFORM imports TOUPPER)
list(SORT imports)
if(NOT imports STREQUAL "KERNEL32.DLL;MSVCRT.DLL;USER32.DLL")
  message(FATAL_ERROR "the DLL imports ${imports}")
endif()

# Fails unless the archive lib defines every name of names and its __imp_.
function(expect_defined lib names)
  execute_process(COMMAND "${NM}" "${lib}" OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${lib}")
  endif()
  string(REPLACE "\n" ";" symbols "${symbols}")
  foreach(name IN LISTS names)
    foreach(symbol "${name}" "__imp_${name}")
      set(found FALSE)
      foreach(entry IN LISTS symbols)
        if(entry MATCHES " [TI] (.+)$" AND CMAKE_MATCH_1 STREQUAL symbol)
          set(found TRUE)
          break()
        endif()
      endforeach()
      if(NOT found)
        message(FATAL_ERROR "${lib} does not define ${symbol}")
      endif()
    endforeach()
  endforeach()
endfunction()

expect_defined("${MSVC_LIB}" "${decorated}")
expect_defined("${MINGW_LIB}" "${mingw}")
message(STATUS "13 exports by their decorated names; imports ${imports}; both import libraries complete")
