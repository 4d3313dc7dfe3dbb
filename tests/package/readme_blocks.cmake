# What the README checks read of a Markdown text: its fenced code blocks, and
# the lines of a part of one.

# Sets out_var to text from its first line that is begin up to the first line
# after it that is end (without it); fails when either is missing.
function(lines_part text begin end out_var)
  string(FIND "${text}" "${begin}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "no line '${begin}'")
  endif()
  string(SUBSTRING "${text}" ${at} -1 rest)
  string(FIND "${rest}" "\n${end}\n" stop)
  if(stop EQUAL -1)
    message(FATAL_ERROR "no line '${end}' after '${begin}'")
  endif()
  string(SUBSTRING "${rest}" 0 ${stop} part)
  set(${out_var} "${part}" PARENT_SCOPE)
endfunction()

# Sets body_var to the body of the first fenced block of text whose opening
# fence ("```" or "```<language>", a line of its own) begins at or after the
# offset from: its lines up to the closing fence line "```", each with its line
# feed; language_var to the fence's language, and next_var to the offset just
# after the closing fence line. Sets next_var to -1 when no block begins there;
# fails on a block without its closing fence.
function(fenced_block text from body_var language_var next_var)
  string(SUBSTRING "${text}" ${from} -1 rest)
  # An opening fence at the start of rest, or after a line feed.
  string(REGEX MATCH "^```[^\n`]*\n" opening "${rest}")
  if(opening)
    set(at 0)
  else()
    string(REGEX MATCH "\n```[^\n`]*\n" opening "${rest}")
    if(NOT opening)
      set(${next_var} -1 PARENT_SCOPE)
      return()
    endif()
    string(FIND "${rest}" "${opening}" at)
    math(EXPR at "${at} + 1")
    string(SUBSTRING "${opening}" 1 -1 opening)
  endif()
  string(LENGTH "${opening}" opening_length)
  math(EXPR body_start "${at} + ${opening_length}")
  string(SUBSTRING "${rest}" ${body_start} -1 rest)
  # The closing fence: the first line "```" of the body, its first line included.
  string(FIND "\n${rest}" "\n```\n" body_length)
  if(body_length EQUAL -1)
    message(FATAL_ERROR "the fenced block at offset ${from}+${at} has no closing fence")
  endif()
  string(SUBSTRING "${rest}" 0 ${body_length} body)
  string(REGEX REPLACE "^```([^\n]*)\n$" "\\1" language "${opening}")
  math(EXPR next "${from} + ${body_start} + ${body_length} + 4")
  set(${body_var} "${body}" PARENT_SCOPE)
  set(${language_var} "${language}" PARENT_SCOPE)
  set(${next_var} ${next} PARENT_SCOPE)
endfunction()
