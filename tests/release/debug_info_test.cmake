# Fails unless each of FILES (,-separated) holds the DWARF of the library's
# own sources, which the compiler names under /qrpc_client/: the binaries
# that the tests run are compiled as the release compiles the ones that it
# ships, whose debug information goes into the debug archive.
# Arguments: OBJDUMP, FILES.
string(REPLACE "," ";" FILES "${FILES}")
foreach(file IN LISTS FILES)
  # The compile units alone, not what they hold.
  execute_process(COMMAND ${OBJDUMP} --dwarf=info --dwarf-depth=1 ${file}
                  OUTPUT_VARIABLE units ERROR_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT units MATCHES "DW_AT_name[^\n]*: /qrpc_client/")
    message(FATAL_ERROR "${file} has no debug information of the library's sources")
  endif()
  message(STATUS "debug information of the library's sources: ${file}")
endforeach()
