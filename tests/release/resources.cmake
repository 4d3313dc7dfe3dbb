# Sets rc_var to the resources of the PE file `file` as windres writes them
# in a resource script; fails if windres (WINDRES) cannot read them.
function(read_resources file rc_var)
  execute_process(COMMAND ${WINDRES} -i ${file} -O rc OUTPUT_VARIABLE rc RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${WINDRES} cannot read the resources of ${file}")
  endif()
  set(${rc_var} "${rc}" PARENT_SCOPE)
endfunction()
