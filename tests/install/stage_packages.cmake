# Builds the Debian packages of this build once for the whole test run and
# unpacks them into STAGE/root (dpkg-deb -x, no maintainer scripts).
#   cmake -DBINARY_DIR=<build> -DSTAGE=<folder> -DCPACK=<cpack> -P stage_packages.cmake
file(REMOVE_RECURSE ${STAGE})
execute_process(COMMAND ${CPACK} --config ${BINARY_DIR}/CPackConfig.cmake -G DEB -B ${STAGE}/packages
                WORKING_DIRECTORY ${BINARY_DIR} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cpack failed:\n${out}")
endif()
file(GLOB packages ${STAGE}/packages/*.deb)
list(LENGTH packages count)
if(NOT count EQUAL 2)
  message(FATAL_ERROR "expected the packages kmard and kmard-tools, found: ${packages}")
endif()
foreach(package ${packages})
  execute_process(COMMAND dpkg-deb -x ${package} ${STAGE}/root RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-deb -x ${package} failed")
  endif()
endforeach()
message(STATUS "staged ${packages} in ${STAGE}/root")
