# Fails unless the worked example in DOC (the lines between its markers
# "<!-- worked example: begin -->" and "<!-- worked example: end -->", inside
# a fenced block) is exactly what PROGRAM prints under EMULATOR.
execute_process(COMMAND ${EMULATOR} ${PROGRAM} OUTPUT_VARIABLE printed RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} failed: ${rc}")
endif()

file(READ "${DOC}" doc)
string(FIND "${doc}" "<!-- worked example: begin -->\n```text\n" begin)
string(FIND "${doc}" "```\n<!-- worked example: end -->" end)
if(begin EQUAL -1 OR end EQUAL -1)
  message(FATAL_ERROR "${DOC}: the worked example's markers are missing")
endif()
string(LENGTH "<!-- worked example: begin -->\n```text\n" skip)
math(EXPR begin "${begin} + ${skip}")
math(EXPR length "${end} - ${begin}")
string(SUBSTRING "${doc}" ${begin} ${length} example)

if(NOT example STREQUAL printed)
  message(FATAL_ERROR "The worked example in ${DOC} differs from what ${PROGRAM} prints; "
                      "replace it with this output:\n${printed}")
endif()
