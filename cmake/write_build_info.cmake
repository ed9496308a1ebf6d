execute_process(COMMAND git -C ${SRC} rev-parse --short=12 HEAD
  OUTPUT_VARIABLE hash OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR hash STREQUAL "")
  set(hash "unknown")
endif()
execute_process(COMMAND git -C ${SRC} status --porcelain --untracked-files=no
  OUTPUT_VARIABLE dirty OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT dirty STREQUAL "")
  set(hash "${hash}-dirty")
endif()
string(TIMESTAMP bdate "%b %d %Y")
string(TIMESTAMP btime "%H:%M:%S")
set(text "#pragma once\n#define TARNWICK_GIT_HASH \"${hash}\"\n#define TARNWICK_BUILD_DATE \"${bdate}\"\n#define TARNWICK_BUILD_TIME \"${btime}\"\n")
# Only rewrite the header when the revision changes, not for a new date or
# time alone, so a build with nothing new recompiles nothing; the date and
# time are those of the first build of this revision.
set(old "")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
string(REGEX REPLACE "#define TARNWICK_BUILD_(DATE|TIME) \"[^\"]*\"\n" "" old_core "${old}")
string(REGEX REPLACE "#define TARNWICK_BUILD_(DATE|TIME) \"[^\"]*\"\n" "" new_core "${text}")
if(NOT old_core STREQUAL new_core)
  file(WRITE ${OUT} "${text}")
endif()
