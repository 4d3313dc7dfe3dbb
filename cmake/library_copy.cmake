# Makes copy, a static library of the sources of the library name built again
# with the compile options OPTIONS added, for code that one tree needs
# compiled two ways. It has name's include directories and links DEPS in
# place of name's own libraries; EXCLUDE_FROM_ALL as add_library's.
function(qrpc_library_copy copy name)
  cmake_parse_arguments(ARG "EXCLUDE_FROM_ALL" "" "OPTIONS;DEPS" ${ARGN})
  get_target_property(dir ${name} SOURCE_DIR)
  get_target_property(relative ${name} SOURCES)
  set(sources "")
  foreach(source IN LISTS relative)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${dir}")
    list(APPEND sources "${source}")
  endforeach()
  if(ARG_EXCLUDE_FROM_ALL)
    set(exclude EXCLUDE_FROM_ALL)
  else()
    set(exclude "")
  endif()
  add_library(${copy} STATIC ${exclude} ${sources})
  target_include_directories(${copy}
    PRIVATE $<TARGET_PROPERTY:${name},INCLUDE_DIRECTORIES>
    PUBLIC $<TARGET_PROPERTY:${name},INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_options(${copy} PRIVATE ${ARG_OPTIONS})
  target_link_libraries(${copy} PUBLIC ${ARG_DEPS})
endfunction()
