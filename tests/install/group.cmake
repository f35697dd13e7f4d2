# The group kmard that the bus policy names, for the tests that act as its
# members. The group belongs to the whole machine, and test runs of several
# build folders may overlap: under a lock, a run registers itself, the group is
# created when missing (as root), and it is removed only when the last
# registered run ends and a test run created it. A group that was there before
# is never removed.
#   cmake -DACTION=setup|cleanup -DRUN=<build folder> -P group.cmake
set(state /tmp/kmard-test-group)
string(SHA1 run "${RUN}")
file(MAKE_DIRECTORY ${state}/runs)
file(LOCK ${state}/lock GUARD PROCESS TIMEOUT 60)
if(ACTION STREQUAL "setup")
  execute_process(COMMAND getent group kmard RESULT_VARIABLE missing OUTPUT_QUIET ERROR_QUIET)
  execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(missing AND uid STREQUAL "0")
    execute_process(COMMAND groupadd --system kmard RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "groupadd --system kmard failed")
    endif()
    file(WRITE ${state}/created "group kmard created by a test run\n")
  endif()
  file(WRITE ${state}/runs/${run} "${RUN}\n")
elseif(ACTION STREQUAL "cleanup")
  file(REMOVE ${state}/runs/${run})
  file(GLOB runs ${state}/runs/*)
  if(NOT runs AND EXISTS ${state}/created)
    execute_process(COMMAND groupdel kmard)
    file(REMOVE ${state}/created)
  endif()
endif()
