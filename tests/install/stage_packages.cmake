# Builds the Debian packages of this build once for the whole test run and
# unpacks them into STAGE/root (dpkg-deb -x, no maintainer scripts).
#   cmake -DBINARY_DIR=<build> -DSTAGE=<folder> -DCPACK=<cpack> [-DEXPECTED=<packages>] -P stage_packages.cmake
file(REMOVE_RECURSE ${STAGE})
execute_process(COMMAND ${CPACK} --config ${BINARY_DIR}/CPackConfig.cmake -G DEB -B ${STAGE}/packages
                WORKING_DIRECTORY ${BINARY_DIR} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cpack failed:\n${out}")
endif()
file(GLOB packages ${STAGE}/packages/*.deb)
list(LENGTH packages count)
# kmard and kmard-tools; python3-kmard too where the Python reader is built.
if(NOT EXPECTED)
  set(EXPECTED 2)
endif()
if(NOT count EQUAL EXPECTED)
  message(FATAL_ERROR "expected ${EXPECTED} packages (kmard, kmard-tools, python3-kmard where built), found: ${packages}")
endif()
foreach(package ${packages})
  execute_process(COMMAND dpkg-deb -x ${package} ${STAGE}/root RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-deb -x ${package} failed")
  endif()
endforeach()
message(STATUS "staged ${packages} in ${STAGE}/root")
