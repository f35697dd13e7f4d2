# 32-bit big-endian PowerPC.
#
# As built here: Debian's cross compiler and C library, libdbus from
# cmake/target-libdbus.sh in KMARD_TARGET_SYSROOT, programs linked statically
# (KMARD_STATIC) and run under qemu-ppc.
#
# With a board's SDK: pass -DCMAKE_SYSROOT=<the SDK's sysroot> (and the SDK's
# compilers with -DCMAKE_C_COMPILER/-DCMAKE_CXX_COMPILER when they are not
# Debian's); libraries, dbus-1 included, are then found with pkg-config in that
# sysroot, and -DKMARD_STATIC=OFF links against its shared libraries.
set(CMAKE_SYSTEM_PROCESSOR powerpc)
set(_kmard_triplet powerpc-linux-gnu)

# Where pkg-config looks for the target's libraries: the SDK's sysroot, else the
# folder the libdbus built here is installed in.
if(CMAKE_SYSROOT)
  set(_kmard_pkg_sysroot ${CMAKE_SYSROOT})
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-ppc -L ${CMAKE_SYSROOT})
  set(CMAKE_FIND_ROOT_PATH ${CMAKE_SYSROOT})
else()
  set(_kmard_pkg_sysroot ${KMARD_TARGET_SYSROOT})
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-ppc)
  set(CMAKE_FIND_ROOT_PATH /usr/powerpc-linux-gnu ${KMARD_TARGET_SYSROOT})
endif()
if(_kmard_pkg_sysroot)
  set(ENV{PKG_CONFIG_SYSROOT_DIR} ${_kmard_pkg_sysroot})
  set(ENV{PKG_CONFIG_LIBDIR}
      "${_kmard_pkg_sysroot}/usr/lib/pkgconfig:${_kmard_pkg_sysroot}/usr/lib/powerpc-linux-gnu/pkgconfig:${_kmard_pkg_sysroot}/usr/share/pkgconfig")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake)
