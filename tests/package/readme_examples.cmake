# Fails unless README embeds every file of docs/examples verbatim, as the
# fenced block that follows the line "From `docs/examples/<name>`:".
# Arguments: README, ROOT (the source tree).
file(READ "${README}" readme)
file(GLOB examples RELATIVE "${ROOT}/docs/examples" "${ROOT}/docs/examples/*")
if(NOT examples)
  message(FATAL_ERROR "no files in ${ROOT}/docs/examples")
endif()
foreach(name IN LISTS examples)
  file(READ "${ROOT}/docs/examples/${name}" content)
  set(block "From `docs/examples/${name}`:\n\n```cpp\n${content}```\n")
  string(FIND "${readme}" "${block}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${README} does not embed docs/examples/${name} as it is; "
                        "the block after \"From `docs/examples/${name}`:\" must be the file")
  endif()
endforeach()
