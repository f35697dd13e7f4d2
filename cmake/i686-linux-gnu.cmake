# 32-bit x86, run natively on an x86_64 build machine (make test-2038): the
# little-endian 32-bit build whose clock can be moved past 2038 by a preloaded
# library, which a statically linked program under qemu-ppc cannot take.
#
# Debian's cross compiler and C library (/usr/i686-linux-gnu), libdbus from
# cmake/target-libdbus.sh in KMARD_TARGET_SYSROOT, linked in statically; the C
# and C++ libraries are linked dynamically (-DKMARD_STATIC=OFF) and found
# through the cross C library's own loader, so the programs run without an
# i386 system installed.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(_kmard_triplet i686-linux-gnu)

set(_kmard_i686_libs /usr/i686-linux-gnu/lib)
add_link_options(-Wl,--dynamic-linker=${_kmard_i686_libs}/ld-linux.so.2 -Wl,-rpath,${_kmard_i686_libs})

set(CMAKE_FIND_ROOT_PATH /usr/i686-linux-gnu ${KMARD_TARGET_SYSROOT})
if(KMARD_TARGET_SYSROOT)
  set(ENV{PKG_CONFIG_SYSROOT_DIR} ${KMARD_TARGET_SYSROOT})
  set(ENV{PKG_CONFIG_LIBDIR} "${KMARD_TARGET_SYSROOT}/usr/lib/pkgconfig:${KMARD_TARGET_SYSROOT}/usr/share/pkgconfig")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake)
