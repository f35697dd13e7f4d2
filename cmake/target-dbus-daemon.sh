#!/bin/sh
# Builds a statically linked dbus-daemon for the target from the Debian source
# packages "dbus" and "expat" (its XML parser) of the release this machine runs,
# for the booted target system of make test-ppc-system:
#
#   cmake/target-dbus-daemon.sh <work folder> <output file> [host triplet] [C compiler]
#
# The sources are fetched by cmake/debian-source.sh.
set -eu

here=$(dirname "$(realpath "$0")")
work=$(realpath -m "$1")
output=$(realpath -m "$2")
host=${3:-powerpc-linux-gnu}
cc=${4:-$host-gcc-12}
flags="-D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64"
prefix=$work/prefix
rm -rf "$prefix"

# Expat: the static library alone, with its own CMake build; without DTD
# processing, which the bus configuration does not use (and whose Debian fixes
# expect the autotools configuration's definition of it).
tree=$("$here/debian-source.sh" "$work/expat" expat)
cmake -S "$tree/expat" -B "$work/expat/build" -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
  -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF \
  -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_PKGCONFIG=OFF -DEXPAT_DTD=OFF >/dev/null
cmake --build "$work/expat/build" -j "$(nproc)" >/dev/null
cmake --install "$work/expat/build" >/dev/null

# The bus daemon, linked statically against it; nothing optional.
tree=$("$here/debian-source.sh" "$work/dbus" dbus)
cd "$tree"
./configure -q --host="$host" CC="$cc" CPPFLAGS="$flags -I$prefix/include" LDFLAGS="-L$prefix/lib" \
  EXPAT_CFLAGS="-I$prefix/include" EXPAT_LIBS="-L$prefix/lib -lexpat" \
  --prefix=/usr --libdir=/usr/lib --sysconfdir=/etc --localstatedir=/var --runstatedir=/run \
  --enable-static --disable-shared \
  --disable-tests --disable-modular-tests --disable-embedded-tests --disable-installed-tests \
  --disable-asserts --disable-verbose-mode --disable-selinux --disable-apparmor --disable-libaudit \
  --disable-systemd --disable-user-session --disable-inotify --disable-kqueue --disable-launchd \
  --disable-x11-autolaunch --without-x --disable-doxygen-docs --disable-xml-docs \
  --disable-ducktype-docs --disable-code-coverage --without-valgrind --disable-stats
make -s -C dbus libdbus-1.la libdbus-internal.la
make -s -C bus dbus-daemon LDFLAGS="-L$prefix/lib -all-static"
mkdir -p "$(dirname "$output")"
cp bus/dbus-daemon "$output"
"$host-strip" "$output"
echo "target-dbus-daemon: $output from $(basename "$tree")"
