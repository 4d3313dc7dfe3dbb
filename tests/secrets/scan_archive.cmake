# Makes the release archives of TREE (cmake/archive.cmake) in WORK_DIR and
# unpacks them. Fails unless each binary of the archive's bin/ has no symbol
# table, none of the internal NAMES and neither the plain salt nor the plain
# prefix (scan_binaries.cmake), and unless the debug file of each, from the
# debug archive, has its symbols: the DLL's those of the key salt tables.
# Arguments: SOURCE (the source tree), TREE, ARCHIVE (its name), NM,
# SALT_FILE, PREFIX_UNITS, NAMES (both ,-separated), WORK_DIR.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/unpacked)
execute_process(COMMAND ${CMAKE_COMMAND} -DTREES=${TREE} -DOUT=${WORK_DIR}
                        -P ${SOURCE}/cmake/archive.cmake
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake/archive.cmake failed for ${TREE}")
endif()
foreach(zip IN ITEMS ${ARCHIVE}.zip ${ARCHIVE}-debug.zip)
  file(ARCHIVE_EXTRACT INPUT ${WORK_DIR}/${zip} DESTINATION ${WORK_DIR}/unpacked)
endforeach()

set(bin ${WORK_DIR}/unpacked/${ARCHIVE}/bin)
file(GLOB binaries ${bin}/*.dll ${bin}/*.exe)
if(NOT binaries)
  message(FATAL_ERROR "no binaries in ${bin}")
endif()
string(REPLACE ";" "," files "${binaries}")
execute_process(COMMAND ${CMAKE_COMMAND} -DSALT_FILE=${SALT_FILE} -DPREFIX_UNITS=${PREFIX_UNITS}
                        -DFILES=${files} -DNAMES=${NAMES} -DNM=${NM} -DWORK_DIR=${WORK_DIR}
                        -P ${CMAKE_CURRENT_LIST_DIR}/scan_binaries.cmake
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "a binary of ${ARCHIVE}.zip is not clean")
endif()

foreach(binary IN LISTS binaries)
  execute_process(COMMAND ${NM} ${binary}.debug OUTPUT_VARIABLE symbols ERROR_VARIABLE error
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR symbols STREQUAL "")
    message(FATAL_ERROR "${binary}.debug has no symbols: ${error}")
  endif()
  if(binary MATCHES "qrpc_client\\.dll$" AND NOT symbols MATCHES "key_salt_table_a")
    message(FATAL_ERROR "${binary}.debug lacks the symbol of the key salt table")
  endif()
endforeach()
message(STATUS "stripped, with their symbols in the debug archive: ${binaries}")
