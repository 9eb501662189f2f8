#!/usr/bin/env bash
# Builds the libraries the Windows program links (OpenSSL, SQLite with FTS5, PCRE2, GoogleTest)
# for x86_64 MinGW from Debian's source packages, into a cache folder outside the clone so that
# later runs reuse it. Prints the folder (the prefix to hand CMake) on its last line.
#
# Usage: scripts/windows_deps.sh
# Apt is given a source list and state folders of its own: the system's lists stay untouched.
set -euo pipefail

SUITE=${DROVALE_DEBIAN_SUITE:-bookworm}
MIRROR=${DROVALE_DEBIAN_MIRROR:-http://deb.debian.org/debian}
KEYRING=/usr/share/keyrings/debian-archive-keyring.gpg
HOST=x86_64-w64-mingw32
CACHE_ROOT=${XDG_CACHE_HOME:-$HOME/.cache}/ai-drovale
JOBS=${JOBS:-2}
here=$(cd "$(dirname "$0")/.." && pwd)

apt_dir=$CACHE_ROOT/apt-sources
mkdir -p "$apt_dir"/{lists/partial,parts,cache/archives/partial}
echo "deb-src [signed-by=$KEYRING] $MIRROR $SUITE main" > "$apt_dir/sources.list"
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/parts"
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o APT::Sandbox::User=root)
# The lists are fetched again once a day at most.
if [ -z "$(find "$apt_dir/lists" -maxdepth 1 -name '*Sources*' -mtime -1 2>/dev/null)" ]; then
  apt-get "${apt_opts[@]}" update -q >&2
fi

version_of() {  # the candidate source version of a package, without epoch or Debian revision
  apt-cache "${apt_opts[@]}" showsrc "$1" | awk '/^Version:/ {print $2}' | sort -V | tail -1
}
declare -A ver
for p in openssl sqlite3 pcre2 googletest; do
  v=$(version_of "$p")
  [ -n "$v" ] || { echo "no source package $p in $SUITE" >&2; exit 1; }
  ver[$p]=$v
done
up() { local v=${1#*:}; echo "${v%-*}"; }
# The folder's name carries every input version and this script's own, so a change builds anew.
stamp=$(sha256sum "$0" | cut -c1-8)
gccv=$($HOST-gcc-posix -dumpversion)
prefix=$CACHE_ROOT/mingw-gcc$gccv-openssl$(up "${ver[openssl]}")-sqlite$(up "${ver[sqlite3]}")-pcre2-$(up "${ver[pcre2]}")-gtest$(up "${ver[googletest]}")-$stamp
if [ -f "$prefix/.complete" ]; then echo "$prefix"; exit 0; fi

work=$prefix.build
rm -rf "$work" "$prefix"
mkdir -p "$work" "$prefix"
cd "$work"
for p in openssl sqlite3 pcre2 googletest; do
  echo "== source $p ${ver[$p]}" >&2
  apt-get "${apt_opts[@]}" source -q "$p=${ver[$p]}" >&2
done
src() { find "$work" -maxdepth 1 -type d -name "$1-*" | head -1; }

toolchain=$here/cmake/toolchains/mingw-w64-x86_64.cmake

echo "== OpenSSL" >&2
(cd "$(src openssl)" &&
  ./Configure mingw64 --cross-compile-prefix=$HOST- no-shared no-tests no-module \
    --prefix="$prefix" --libdir=lib CC=gcc-posix CXX=g++-posix >&2 &&
  make -j"$JOBS" build_libs >&2 && make install_dev >&2)

echo "== SQLite" >&2
# The amalgamation (one C file) is generated on the build machine and compiled for Windows.
(cd "$(src sqlite3)" && mkdir -p amal && cd amal && ../configure >&2 && make sqlite3.c >&2 &&
  $HOST-gcc-posix -O2 -DSQLITE_ENABLE_FTS5 -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_COLUMN_METADATA \
    -c sqlite3.c -o sqlite3.o &&
  mkdir -p "$prefix/lib" "$prefix/include" && $HOST-ar rcs "$prefix/lib/libsqlite3.a" sqlite3.o &&
  cp sqlite3.h sqlite3ext.h "$prefix/include/")

cmake_build() {  # NAME SOURCE-DIR CMAKE-ARGS...
  local name=$1 dir=$2; shift 2
  echo "== $name" >&2
  cmake -S "$dir" -B "$work/build-$name" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" >&2
  cmake --build "$work/build-$name" -j"$JOBS" >&2
  cmake --install "$work/build-$name" >&2
}
cmake_build pcre2 "$(src pcre2)" -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_BUILD_TESTS=OFF -DPCRE2_SUPPORT_JIT=ON
cmake_build googletest "$(src googletest)" -Dgtest_disable_pthreads=OFF

touch "$prefix/.complete"
rm -rf "$work"
echo "$prefix"
