# Fails unless each of FILES (,-separated) has each of FLAGS (,-separated
# names of DllCharacteristics, as objdump -p lists them) in its PE header,
# and each DLL of them each of DLL_FLAGS as well.
# Arguments: OBJDUMP, FILES, FLAGS, DLL_FLAGS (may be empty).
string(REPLACE "," ";" FILES "${FILES}")
string(REPLACE "," ";" FLAGS "${FLAGS}")
string(REPLACE "," ";" DLL_FLAGS "${DLL_FLAGS}")
foreach(file IN LISTS FILES)
  execute_process(COMMAND ${OBJDUMP} -p ${file} OUTPUT_VARIABLE headers RESULT_VARIABLE status)
  string(REGEX MATCH "\nDllCharacteristics[^\n]*\n(\t+[A-Z_]+\n)*" characteristics "${headers}")
  if(NOT status EQUAL 0 OR characteristics STREQUAL "")
    message(FATAL_ERROR "${OBJDUMP} finds no DllCharacteristics in ${file}")
  endif()
  set(wanted ${FLAGS})
  if(file MATCHES "\\.dll$")
    list(APPEND wanted ${DLL_FLAGS})
  endif()
  foreach(flag IN LISTS wanted)
    if(NOT characteristics MATCHES "\t${flag}\n")
      message(FATAL_ERROR "${file} lacks ${flag}:${characteristics}")
    endif()
  endforeach()
  message(STATUS "${wanted}: ${file}")
endforeach()
