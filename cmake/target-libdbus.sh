#!/bin/sh
# Builds the static client library libdbus-1 for the target from the Debian source
# package "dbus" of the release this machine runs, and installs it with its headers
# and pkg-config file into a sysroot folder, laid out as a board SDK's sysroot is:
#
#   cmake/target-libdbus.sh <work folder> <sysroot folder> [host triplet] [C compiler]
#
# The source is fetched with apt-get through a private apt configuration in the work
# folder: its sources are the machine's own apt sources turned into deb-src entries,
# with their own lists and cache, so the machine's apt configuration stays untouched.
set -eu

here=$(dirname "$(realpath "$0")")
work=$(realpath -m "$1")
sysroot=$(realpath -m "$2")
host=${3:-powerpc-linux-gnu}
cc=${4:-$host-gcc-12}

apt_dir=$work/apt
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"

# The machine's sources, same addresses, suites and components, as source entries.
: >"$apt_dir/sources.list"
if [ -f /etc/apt/sources.list ]; then
  sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list >>"$apt_dir/sources.list"
fi
rm -f "$apt_dir/sources.list.d/"*
for f in /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] || continue
  sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >>"$apt_dir/sources.list.d/$(basename "$f")"
done
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  sed 's/^Types:.*/Types: deb-src/' "$f" >"$apt_dir/sources.list.d/$(basename "$f")"
done

set -- -o Dir::Etc::SourceList="$apt_dir/sources.list" \
  -o Dir::Etc::SourceParts="$apt_dir/sources.list.d" \
  -o Dir::State::Lists="$apt_dir/lists" \
  -o Dir::Cache="$apt_dir/cache" \
  -o APT::Sandbox::User=root
# A source list without source indexes (a third-party repository) fails the update
# but not the fetch from the others. apt's own messages of the fallbacks (404 of a
# missing index or pool file) go to a log in the work folder; they are shown only
# when nothing could be fetched at all.
apt_log=$work/apt.log
: >"$apt_log"
apt-get "$@" -qq update >>"$apt_log" 2>&1 ||
  echo "target-libdbus: some source indexes could not be fetched (apt's messages: $apt_log)" >&2

src_dir=$work/src
rm -rf "$src_dir"
mkdir -p "$src_dir"
# The newest version first; a mirror may lack one suite's pool (security updates),
# so older versions of the same release are tried next.
fetched=
for version in $(apt-cache "$@" showsrc dbus | sed -n 's/^Version: //p' | sort -rVu); do
  if (cd "$src_dir" && apt-get "$@" -qq source "dbus=$version" >>"$apt_log" 2>&1); then
    fetched=$version
    break
  fi
  echo "target-libdbus: dbus $version could not be fetched, trying an older version" >&2
  rm -rf "${src_dir:?}"/*
done
if [ -z "$fetched" ]; then
  cat "$apt_log" >&2
  echo "target-libdbus: the dbus source package could not be fetched" >&2
  exit 1
fi
tree=$(find "$src_dir" -mindepth 1 -maxdepth 1 -type d -name 'dbus-*' | head -n 1)
[ -n "$tree" ] || { echo "target-libdbus: no dbus source tree in $src_dir" >&2; exit 1; }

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
