#!/bin/sh
# Fetches a Debian source package of the release this machine runs and unpacks it:
#
#   cmake/debian-source.sh <work folder> <source package>
#
# prints the unpacked tree's path (under <work folder>/src) on standard output.
# The source is fetched with apt-get through a private apt configuration in the work
# folder: its sources are the machine's own apt sources turned into deb-src entries,
# with their own lists and cache, so the machine's apt configuration stays untouched.
set -eu

work=$(realpath -m "$1")
package=$2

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
  echo "debian-source: some source indexes could not be fetched (apt's messages: $apt_log)" >&2

src_dir=$work/src
rm -rf "$src_dir"
mkdir -p "$src_dir"
# The newest version first; a mirror may lack one suite's pool (security updates),
# so older versions of the same release are tried next.
fetched=
for version in $(apt-cache "$@" showsrc "$package" | sed -n 's/^Version: //p' | sort -rVu); do
  if (cd "$src_dir" && apt-get "$@" -qq source "$package=$version" >>"$apt_log" 2>&1); then
    fetched=$version
    break
  fi
  echo "debian-source: $package $version could not be fetched, trying an older version" >&2
  rm -rf "${src_dir:?}"/*
done
if [ -z "$fetched" ]; then
  cat "$apt_log" >&2
  echo "debian-source: the $package source package could not be fetched" >&2
  exit 1
fi
tree=$(find "$src_dir" -mindepth 1 -maxdepth 1 -type d -name "$package-*" | head -n 1)
[ -n "$tree" ] || { echo "debian-source: no $package source tree in $src_dir" >&2; exit 1; }
echo "$tree"
