#!/bin/sh
# Builds the static client library libdbus-1 for the target from the Debian source
# package "dbus" of the release this machine runs, and installs it with its headers
# and pkg-config file into a sysroot folder, laid out as a board SDK's sysroot is:
#
#   cmake/target-libdbus.sh <work folder> <sysroot folder> [host triplet] [C compiler]
#
# The source is fetched by cmake/debian-source.sh, through a private apt configuration
# in the work folder.
set -eu

here=$(dirname "$(realpath "$0")")
work=$(realpath -m "$1")
sysroot=$(realpath -m "$2")
host=${3:-powerpc-linux-gnu}
cc=${4:-$host-gcc-12}

tree=$("$here/debian-source.sh" "$work" dbus)

# Only the client library: static, everything optional off. Expat is needed by the
# bus daemon alone, which is not built. 64-bit time and file offsets, as the
# programs it goes into: its time stamps and timeouts must go on after 2038 on a
# 32-bit target.
cd "$tree"
./configure -q --host="$host" CC="$cc" CPPFLAGS="-D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64" --prefix=/usr --libdir=/usr/lib --sysconfdir=/etc \
  --localstatedir=/var --enable-static --disable-shared \
  --disable-tests --disable-modular-tests --disable-embedded-tests --disable-installed-tests \
  --disable-asserts --disable-verbose-mode --disable-selinux --disable-apparmor --disable-libaudit \
  --disable-systemd --disable-user-session --disable-inotify --disable-kqueue --disable-launchd \
  --disable-x11-autolaunch --without-x --disable-doxygen-docs --disable-xml-docs \
  --disable-ducktype-docs --disable-code-coverage --without-valgrind --disable-stats \
  ac_cv_header_expat_h=yes ac_cv_lib_expat_XML_ParserCreate_MM=yes
make -s -C dbus libdbus-1.la
make -s -C dbus DESTDIR="$sysroot" install-libLTLIBRARIES install-dbusincludeHEADERS \
  install-nodist_dbusarchincludeHEADERS
make -s DESTDIR="$sysroot" install-pkgconfigDATA
# libtool's archive description would point the linker at the build paths.
rm -f "$sysroot/usr/lib/libdbus-1.la"

# On a 32-bit target, no part of the library may be left with 32-bit time.
nm=${NM:-$host-nm}
if echo 'int narrow[sizeof(long) == 4 ? 1 : -1];' | "$cc" -x c -c -o /dev/null - 2>/dev/null &&
  command -v "$nm" >/dev/null 2>&1; then
  "$here/check-time64.sh" "$nm" "$sysroot/usr/lib/libdbus-1.a"
fi
echo "target-libdbus: $(ls "$sysroot/usr/lib/libdbus-1.a") from $(basename "$tree")"
