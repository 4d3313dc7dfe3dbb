# Compiles SOURCE with COMMAND (its words joined by "|"), which must succeed;
# then once for each line "// misuse NAME: REGEX" of SOURCE with MISUSE_NAME
# defined, which must fail with a diagnostic that matches REGEX. A misuse that
# compiles, or fails for another reason, fails the check.
# Arguments: COMMAND, SOURCE, WORK_DIR.
string(REPLACE "|" ";" command "${COMMAND}")
file(MAKE_DIRECTORY "${WORK_DIR}")

# Compiles SOURCE with the extra arguments; sets rc and errors.
function(compile)
  execute_process(COMMAND ${command} ${ARGN} -c "${SOURCE}" -o "${WORK_DIR}/misuse.o"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(rc "${rc}" PARENT_SCOPE)
  set(errors "${out}${err}" PARENT_SCOPE)
endfunction()

compile()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${SOURCE} does not compile without a misuse:\n${errors}")
endif()

file(STRINGS "${SOURCE}" lines REGEX "^ *// misuse [a-z_]+: ")
if(NOT lines)
  message(FATAL_ERROR "${SOURCE} names no misuse")
endif()
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^ *// misuse ([a-z_]+): (.*)$" "\\1" name "${line}")
  string(REGEX REPLACE "^ *// misuse ([a-z_]+): (.*)$" "\\2" expected "${line}")
  compile(-DMISUSE_${name})
  if(rc EQUAL 0)
    message(FATAL_ERROR "the misuse ${name} compiles")
  endif()
  if(NOT errors MATCHES "${expected}")
    message(FATAL_ERROR "the misuse ${name} fails, but not with /${expected}/:\n${errors}")
  endif()
  message(STATUS "the misuse ${name} does not compile")
endforeach()
