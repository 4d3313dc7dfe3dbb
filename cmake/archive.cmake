# Writes the release archives of built Windows trees into OUT, the same bytes
# for the same commit and settings wherever and whenever it runs: for each
# tree of TREES (;-separated; each built, at least its qrpc_shipped target)
#   <name>.zip        the tree installed under the top folder <name>/, each
#                     binary that it ships in bin/ stripped and linked to its
#                     debug file,
#                     the debug information left out of the static libraries,
#                     and BUILD-INFO.txt: the version, the commit and the
#                     settings fingerprint
#   <name>-debug.zip  <name>/bin/<binary>.debug, the debug information of each
#                     binary, for gdb, and <name>/bin/<binary base>.pdb, its
#                     public symbols, for the Windows debuggers: each unpacks
#                     beside its binary
# and SHA256SUMS over all of them. The trees must share the version and the
# settings. Every entry is dated the commit's time. With SIGN, the arguments
# of `osslsigncode sign` that name the certificate and key, each shipped
# binary is signed after stripping (the debug link's CRC is the debug file's,
# which signing leaves alone), with the commit's time as its signing time.
# Usage: cmake -DTREES=<tree>[;<tree>...] -DOUT=<dir> [-DSIGN=<arguments>] -P archive.cmake
cmake_minimum_required(VERSION 3.25)
get_filename_component(source ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

# Runs the command in ARGN; fails with what it printed when it fails.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "archive: ${command} failed (${status}):\n${out}")
  endif()
endfunction()

# Sets out to what git prints for the arguments in ARGN, in the source tree.
function(git out)
  execute_process(COMMAND git -C ${source} ${ARGN} RESULT_VARIABLE status
                  OUTPUT_VARIABLE text ERROR_VARIABLE error OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "archive: the commit of ${source} is unknown: ${error}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Writes the folder `name` of `root` into `zip`.
function(zip root name zip)
  run(${ARCHIVE_PYTHON} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/zip_folder.py ${zip} ${root} ${name}
      ${commit_time})
endfunction()

# Sets out to the paths in `folder` of the files named in ARGN, by name and
# not by a pattern, which the folder's own path would be part of; fails when
# ARGN is empty or one of them is missing.
function(installed out folder)
  if(NOT ARGN)
    message(FATAL_ERROR "archive: no file is named for ${folder}")
  endif()
  set(paths "")
  foreach(name IN LISTS ARGN)
    if(NOT EXISTS "${folder}/${name}")
      message(FATAL_ERROR "archive: ${folder}/${name} was not installed")
    endif()
    list(APPEND paths "${folder}/${name}")
  endforeach()
  set(${out} "${paths}" PARENT_SCOPE)
endfunction()

if(NOT TREES OR NOT OUT)
  message(FATAL_ERROR "usage: cmake -DTREES=<tree>[;<tree>...] -DOUT=<dir> -P archive.cmake")
endif()
git(commit rev-parse HEAD)
git(commit_time log -1 --format=%ct HEAD)
if(SIGN)
  find_program(ARCHIVE_OSSLSIGNCODE osslsigncode REQUIRED)
endif()
file(MAKE_DIRECTORY ${OUT})

set(archives "")
set(release "")
foreach(tree IN LISTS TREES)
  include(${tree}/archive/tree.cmake)
  # One version and one set of settings for all archives of a release.
  set(this "${ARCHIVE_VERSION} ${ARCHIVE_FINGERPRINT}")
  if(release STREQUAL "")
    set(release "${this}")
  elseif(NOT this STREQUAL release)
    message(FATAL_ERROR "archive: ${tree} has version and settings fingerprint ${this}, "
                        "the other trees ${release}")
  endif()

  # A stage of its own for each OUT, so that archives of one tree into two
  # folders can be made at the same time.
  string(SHA256 out_key "${OUT}")
  string(SUBSTRING "${out_key}" 0 16 out_key)
  set(stage ${tree}/archive/${out_key}/stage)
  set(debug_stage ${tree}/archive/${out_key}/debug)
  set(top ${stage}/${ARCHIVE_NAME})
  set(debug_bin ${debug_stage}/${ARCHIVE_NAME}/bin)
  file(REMOVE_RECURSE ${stage} ${debug_stage})
  file(MAKE_DIRECTORY ${debug_bin})
  run(${CMAKE_COMMAND} --install ${tree} --prefix ${top})

  # The debug information goes into a file of its own, which the stripped
  # binary names (with a checksum) for the debugger to find beside it.
  # objcopy and strip date a PE header they write by the clock, unless
  # SOURCE_DATE_EPOCH gives the time: 0, as the linker wrote.
  set(ENV{SOURCE_DATE_EPOCH} 0)
  installed(binaries ${top}/bin ${ARCHIVE_BINARIES})
  # The linker's PDBs, which name the binaries' GUID that stripping and
  # signing leave alone.
  file(COPY ${ARCHIVE_PDBS} DESTINATION ${debug_bin})
  foreach(binary IN LISTS binaries)
    get_filename_component(file_name ${binary} NAME)
    set(debug_file ${debug_bin}/${file_name}.debug)
    run(${ARCHIVE_OBJCOPY} --only-keep-debug ${binary} ${debug_file})
    run(${ARCHIVE_STRIP} --strip-all ${binary})
    run(${ARCHIVE_OBJCOPY} --add-gnu-debuglink=${debug_file} ${binary})
    if(SIGN)
      run(${ARCHIVE_OSSLSIGNCODE} sign ${SIGN} -time ${commit_time} -in ${binary}
          -out ${binary}.signed)
      file(RENAME ${binary}.signed ${binary})
    endif()
  endforeach()
  # The static libraries keep the symbols that linking needs; their members
  # get fixed dates, owners and modes.
  installed(libraries ${top}/lib ${ARCHIVE_LIBRARIES})
  foreach(library IN LISTS libraries)
    run(${ARCHIVE_STRIP} --strip-debug --enable-deterministic-archives ${library})
  endforeach()

  file(WRITE ${top}/BUILD-INFO.txt "qrpc_client ${ARCHIVE_VERSION}\ncommit ${commit}\n"
                                   "settings fingerprint ${ARCHIVE_FINGERPRINT}\n")

  zip(${stage} ${ARCHIVE_NAME} ${OUT}/${ARCHIVE_NAME}.zip)
  zip(${debug_stage} ${ARCHIVE_NAME} ${OUT}/${ARCHIVE_NAME}-debug.zip)
  list(APPEND archives ${ARCHIVE_NAME}.zip ${ARCHIVE_NAME}-debug.zip)
endforeach()

message(STATUS "archive: settings fingerprint ${ARCHIVE_FINGERPRINT}")
list(SORT archives)
set(sums "")
foreach(archive IN LISTS archives)
  file(SHA256 ${OUT}/${archive} hash)
  string(APPEND sums "${hash}  ${archive}\n")
endforeach()
file(WRITE ${OUT}/SHA256SUMS "${sums}")
foreach(archive IN LISTS archives)
  message(STATUS "archive: ${OUT}/${archive}")
endforeach()
