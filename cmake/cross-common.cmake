# What both cross toolchains share: Debian's cross compilers of one triplet as
# the default, and the target's own folders for libraries, headers and packages
# (the build machine's for programs). Included by the toolchain files after they
# set _kmard_triplet and CMAKE_FIND_ROOT_PATH.
set(CMAKE_SYSTEM_NAME Linux)
if(NOT CMAKE_C_COMPILER)
  set(CMAKE_C_COMPILER ${_kmard_triplet}-gcc-12)
endif()
if(NOT CMAKE_CXX_COMPILER)
  set(CMAKE_CXX_COMPILER ${_kmard_triplet}-g++-12)
endif()

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
