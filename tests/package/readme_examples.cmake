# Fails unless README, or a page of docs/, embeds every file of docs/examples
# verbatim, as the fenced block (cpp, or c for a .c file) that follows the
# line "From `docs/examples/<name>`:".
# Arguments: README, ROOT (the source tree).
file(READ "${README}" readme)
file(GLOB pages "${ROOT}/docs/*.md")
foreach(page IN LISTS pages)
  file(READ "${page}" text)
  string(APPEND readme "${text}")
endforeach()
file(GLOB examples RELATIVE "${ROOT}/docs/examples" "${ROOT}/docs/examples/*")
if(NOT examples)
  message(FATAL_ERROR "no files in ${ROOT}/docs/examples")
endif()
foreach(name IN LISTS examples)
  file(READ "${ROOT}/docs/examples/${name}" content)
  if(name MATCHES "\\.c$")
    set(language c)
  else()
    set(language cpp)
  endif()
  set(block "From `docs/examples/${name}`:\n\n```${language}\n${content}```\n")
  string(FIND "${readme}" "${block}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "neither ${README} nor a page of docs/ embeds docs/examples/${name} as it is; "
                        "the block after \"From `docs/examples/${name}`:\" must be the file")
  endif()
endforeach()
