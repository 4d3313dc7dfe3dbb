# Fails unless each C# block of README, as it is written, compiles with MCS
# without a warning for each platform that a C# program of the README runs as
# (x86, x64 and AnyCPU), as a program when it has a Main and as a library
# otherwise, and unless each Python block compiles with PYTHON; and unless
# README has one block of each language at least.
# Arguments: README, MCS, PYTHON, WORK_DIR.
include(${CMAKE_CURRENT_LIST_DIR}/readme_blocks.cmake)

set(platforms x86 x64 anycpu)

file(READ "${README}" readme)
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(csharp_blocks 0)
set(python_blocks 0)
fenced_block("${readme}" 0 body language next)
while(NOT next EQUAL -1)
  # Each block is named by the line of its closing fence, for the messages.
  string(SUBSTRING "${readme}" 0 ${next} before)
  string(REGEX MATCHALL "\n" line_feeds "${before}")
  list(LENGTH line_feeds end_line)
  if(language STREQUAL "csharp")
    math(EXPR csharp_blocks "${csharp_blocks} + 1")
    set(source "${WORK_DIR}/block${csharp_blocks}.cs")
    file(WRITE "${source}" "${body}")
    set(target library)
    set(suffix dll)
    if(body MATCHES "static (int|void) Main\\(")
      set(target exe)
      set(suffix exe)
    endif()
    foreach(platform IN LISTS platforms)
      execute_process(COMMAND "${MCS}" -warnaserror -target:${target} -platform:${platform}
                              "-out:${WORK_DIR}/block${csharp_blocks}-${platform}.${suffix}"
                              "${source}"
                      RESULT_VARIABLE rc OUTPUT_VARIABLE output ERROR_VARIABLE output)
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${README}: the C# block that ends on line ${end_line} "
                            "does not compile for ${platform} (${source}):\n${output}")
      endif()
    endforeach()
    list(JOIN platforms ", " platform_names)
    message(STATUS "ok: the C# block that ends on line ${end_line} compiles for ${platform_names}")
  elseif(language STREQUAL "python")
    math(EXPR python_blocks "${python_blocks} + 1")
    set(source "${WORK_DIR}/block${python_blocks}.py")
    file(WRITE "${source}" "${body}")
    execute_process(COMMAND "${PYTHON}" -m py_compile "${source}"
                    RESULT_VARIABLE rc OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${README}: the Python block that ends on line ${end_line} "
                          "does not compile (${source}):\n${output}")
    endif()
    message(STATUS "ok: the Python block that ends on line ${end_line} compiles")
  endif()
  fenced_block("${readme}" ${next} body language next)
endwhile()
if(csharp_blocks EQUAL 0 OR python_blocks EQUAL 0)
  message(FATAL_ERROR "${README} has ${csharp_blocks} C# and ${python_blocks} Python blocks")
endif()
