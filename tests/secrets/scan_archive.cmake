# Makes the release archives of TREE (cmake/archive.cmake), reached by a path
# with [ and ], as patterns read them, into a folder named so in WORK_DIR,
# and unpacks them. Fails unless the archive step succeeds and each binary
# that the tree ships is in the archive's bin/ with no symbol table, none of
# the internal NAMES (scan_binaries.cmake) and a debug file, from the debug
# archive, with its symbols (the DLL's those of the key salt tables); and
# unless no file of either archive, nor either archive itself, holds a plain
# salt or, unless PUBLIC_PREFIX (the documented default, which the archive's
# documents name), the plain prefix.
# Arguments: SOURCE (the source tree), TREE, NM, SALT_FILES, PREFIX_UNITS,
# NAMES (all three ,-separated), PUBLIC_PREFIX (ON or OFF), WORK_DIR.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/unpacked)
set(tree "${WORK_DIR}/[tree]")
set(out "${WORK_DIR}/[out]")
file(CREATE_LINK ${TREE} ${tree} SYMBOLIC)
execute_process(COMMAND ${CMAKE_COMMAND} -DTREES=${tree} -DOUT=${out}
                        -P ${SOURCE}/cmake/archive.cmake
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake/archive.cmake failed for ${tree}")
endif()
include(${TREE}/archive/tree.cmake)
set(zips ${out}/${ARCHIVE_NAME}.zip ${out}/${ARCHIVE_NAME}-debug.zip)
foreach(zip IN LISTS zips)
  file(ARCHIVE_EXTRACT INPUT ${zip} DESTINATION ${WORK_DIR}/unpacked)
endforeach()

# Runs scan_binaries.cmake over the files in ARGN for the salts and the
# prefix `units`, with the further arguments in `options`; fails with `what`
# when it fails.
function(scan what units options)
  list(JOIN ARGN "," files)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSALT_FILES=${SALT_FILES}
                          -DPREFIX_UNITS=${units} -DFILES=${files} ${options}
                          -DWORK_DIR=${WORK_DIR} -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/scan_binaries.cmake
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what}")
  endif()
endfunction()

set(bin ${WORK_DIR}/unpacked/${ARCHIVE_NAME}/bin)
set(binaries "")
foreach(name IN LISTS ARCHIVE_BINARIES)
  if(NOT EXISTS ${bin}/${name})
    message(FATAL_ERROR "${ARCHIVE_NAME}.zip lacks bin/${name}")
  endif()
  list(APPEND binaries ${bin}/${name})
endforeach()
scan("a binary of ${ARCHIVE_NAME}.zip is not clean" "${PREFIX_UNITS}"
     "-DNAMES=${NAMES};-DNM=${NM}" ${binaries})
set(units "${PREFIX_UNITS}")
if(PUBLIC_PREFIX)
  set(units "")
endif()
file(GLOB_RECURSE unpacked LIST_DIRECTORIES false ${WORK_DIR}/unpacked/*)
scan("a file of the archives holds a setting" "${units}" "" ${zips} ${unpacked})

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
