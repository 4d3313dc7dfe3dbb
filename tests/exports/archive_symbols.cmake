# What the export checks read of a DLL and ask of its import libraries.

# Sets exports_var to the sorted names that DLL exports, and imports_var to
# the sorted, upper-case names of the DLLs that it imports, as objdump reads
# them.
function(read_dll_tables dll exports_var imports_var)
  execute_process(COMMAND "${OBJDUMP}" -p "${dll}" OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "objdump failed on ${dll}")
  endif()
  # The export name table: lines "[   n] name" after "[Ordinal/Name Pointer] Table".
  string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n(([ \t]*\\[ *[0-9]+\\] [^\n]*\n)*)" _
               "${dump}")
  string(REGEX MATCHALL "\\] [^\n]+" exported "${CMAKE_MATCH_1}")
  list(TRANSFORM exported REPLACE "\\] " "")
  list(SORT exported)
  string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
  list(TRANSFORM imports REPLACE "^DLL Name: " "")
  list(TRANSFORM imports TOUPPER)
  list(SORT imports)
  set(${exports_var} "${exported}" PARENT_SCOPE)
  set(${imports_var} "${imports}" PARENT_SCOPE)
endfunction()

# Compiles WORK_DIR/caller (which takes the address of each function of a
# header in include_dir) with the command in ARGN, and sets out to the sorted
# symbols starting with prefix that its object file references; fails unless
# there are count of them.
function(referenced_symbols out caller object prefix count)
  execute_process(COMMAND ${ARGN} -c "${WORK_DIR}/${caller}" -I "${include_dir}"
                          -o "${WORK_DIR}/${object}"
                  RESULT_VARIABLE rc ERROR_VARIABLE errors)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot compile the caller with ${ARGN}:\n${errors}")
  endif()
  execute_process(COMMAND "${NM}" --undefined-only "${WORK_DIR}/${object}"
                  OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${object}")
  endif()
  string(REGEX MATCHALL "U [^\n]*${prefix}[^\n]*" symbols "${symbols}")
  list(TRANSFORM symbols REPLACE "^U " "")
  list(SORT symbols)
  list(LENGTH symbols n)
  if(NOT n EQUAL count)
    message(FATAL_ERROR "${object} references ${n} of the functions, not ${count}: ${symbols}")
  endif()
  set(${out} "${symbols}" PARENT_SCOPE)
endfunction()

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
