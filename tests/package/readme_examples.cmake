# Fails unless each example that README quotes, as the fenced block that
# follows the line "From `examples/<name>`:", is the file DIR/examples/<name>
# as it is, and unless README quotes one at least.
# Arguments: README, DIR (the folder that holds examples/).
include(${CMAKE_CURRENT_LIST_DIR}/readme_blocks.cmake)

file(READ "${README}" readme)
string(REGEX MATCHALL "From `examples/[^`\n]+`:\n" quotes "${readme}")
if(NOT quotes)
  message(FATAL_ERROR "${README} quotes no example")
endif()
foreach(quote IN LISTS quotes)
  string(REGEX REPLACE "^From `examples/([^`]+)`:\n$" "\\1" name "${quote}")
  if(NOT EXISTS "${DIR}/examples/${name}")
    message(FATAL_ERROR "${README} quotes examples/${name}, which is not in ${DIR}")
  endif()
  file(READ "${DIR}/examples/${name}" content)
  # The block: the fence with its language right after the quote's line, then
  # the file, then the fence.
  string(FIND "${readme}" "${quote}\n```" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${README}: no fenced block after \"From `examples/${name}`:\"")
  endif()
  fenced_block("${readme}" ${at} body language next)
  if(NOT body STREQUAL content)
    message(FATAL_ERROR "${README} does not quote examples/${name} as it is; "
                        "the block after \"From `examples/${name}`:\" must be the file")
  endif()
endforeach()
