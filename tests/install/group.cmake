# The group kmard that the bus policy names, for the tests that act as its
# members: created when missing (as root) and removed again afterwards only when
# this run created it.
#   cmake -DACTION=setup|cleanup -DMARKER=<file> -P group.cmake
if(ACTION STREQUAL "setup")
  execute_process(COMMAND getent group kmard RESULT_VARIABLE missing OUTPUT_QUIET ERROR_QUIET)
  execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(missing AND uid STREQUAL "0")
    execute_process(COMMAND groupadd --system kmard RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "groupadd --system kmard failed")
    endif()
    file(WRITE ${MARKER} "created by the test run\n")
  endif()
elseif(ACTION STREQUAL "cleanup")
  if(EXISTS ${MARKER})
    execute_process(COMMAND groupdel kmard)
    file(REMOVE ${MARKER})
  endif()
endif()
