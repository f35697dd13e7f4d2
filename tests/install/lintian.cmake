# lintian on the staged packages: the test fails on any error and shows the
# warnings.   cmake -DLINTIAN=<lintian> -DPACKAGES=<folder> -P lintian.cmake
file(GLOB packages ${PACKAGES}/*.deb)
execute_process(COMMAND ${LINTIAN} --fail-on error ${packages} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "lintian found errors")
endif()
