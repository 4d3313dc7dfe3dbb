# Fails unless each of FILES (,-separated programs) carries an application
# manifest (resource type RT_MANIFEST, id 1, which CreateProcess reads) that
# asks for the rights of the user who starts it and names each of GUIDS
# (,-separated) as a supported Windows version.
# Arguments: WINDRES, FILES, GUIDS.
include(${CMAKE_CURRENT_LIST_DIR}/resources.cmake)
string(REPLACE "," ";" FILES "${FILES}")
string(REPLACE "," ";" GUIDS "${GUIDS}")
foreach(file IN LISTS FILES)
  get_filename_component(name ${file} NAME)
  read_resources(${file} rc)
  # windres writes the manifest as one quoted string a line, quotes doubled.
  if(NOT rc MATCHES "\n1 24 /\\* RT_MANIFEST \\*/\nBEGIN\n(([^\n]*\n)*)END\n")
    message(FATAL_ERROR "${name} has no manifest of id 1:\n${rc}")
  endif()
  string(REGEX REPLACE "\"\n *\"" "" manifest "${CMAKE_MATCH_1}")
  string(REPLACE "\"\"" "\"" manifest "${manifest}")
  set(wanted "<requestedExecutionLevel level=\"asInvoker\"")
  foreach(guid IN LISTS GUIDS)
    list(APPEND wanted "<supportedOS Id=\"{${guid}}\"/>")
  endforeach()
  foreach(item IN LISTS wanted)
    string(FIND "${manifest}" "${item}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "the manifest of ${name} lacks ${item} in:\n${manifest}")
    endif()
  endforeach()
  message(STATUS "manifest: ${name}")
endforeach()
