#!/usr/bin/env bash
# cross-libs.sh -- builds the format modules' outside libraries for Windows (i686, x86_64) from Debian's sources, once, into a cache.
#
#   bash scripts/cross-libs.sh [--print-prefix] ARCH...     ARCH: i686 or x86_64
#
# libtiff, libjpeg-turbo, giflib and libspng, of the very source versions that
# the native build links (the installed -dev packages say which), fetched with
# `apt-get source` through an apt configuration of the cache's own (its own
# sources list written from the machine's, with deb-src entries, its own lists,
# state and cache): the machine's apt set-up is never changed.  Each is built
# as a static library with the project's toolchain file (libjpeg-turbo with its
# SIMD code, through nasm) and installed into
#   ${RAVLO_CROSS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/ravlo32/cross}/<arch>-<key>
# where the key sums the versions, the toolchain file, the compiler and this
# script: a second run with the same key does nothing.  zlib is Debian's
# libz-mingw-w64-dev.  With --print-prefix the last lines of standard output
# are the prefixes, one an ARCH, for a configure to read.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
print=0
arches=()
for arg in "$@"; do
  case "$arg" in
    --print-prefix) print=1 ;;
    i686 | x86_64) arches+=("$arg") ;;
    *) echo "cross-libs: unknown argument $arg (want i686 or x86_64)" >&2; exit 2 ;;
  esac
done
[ ${#arches[@]} -gt 0 ] || arches=(i686 x86_64)
cache=${RAVLO_CROSS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/ravlo32/cross}
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
say() { echo "cross-libs: $*" >&2; }

# Source package and version of each library the native build links.
packages=(libtiff-dev libjpeg62-turbo-dev libgif-dev libspng-dev)
sources=()
for dev in "${packages[@]}"; do
  line=$(dpkg-query -W -f='${source:Package} ${source:Version}' "$dev" 2>/dev/null) || {
    say "$dev is not installed (scripts/setup.sh installs it)"; exit 1; }
  sources+=("$line")
done
toolchain_of() { echo "$root/cmake/mingw-$1.cmake"; }
key_of() {
  local arch=$1 cc
  cc=$(command -v "$arch-w64-mingw32-gcc-posix" || command -v "$arch-w64-mingw32-gcc") || {
    say "no $arch-w64-mingw32-gcc (mingw-w64)"; exit 1; }
  { printf '%s\n' "${sources[@]}"; cat "$(toolchain_of "$arch")" "$0"; "$cc" --version | head -1
    cmake --version | head -1; nasm -v; } | sha256sum | cut -c1-12
}

mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9 # one builder a machine; a second waits and then finds the result

# ---- sources: apt-get source through a private apt configuration ------------------
apt_dir=$cache/apt
apt_opts=()
private_apt() {
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/state/lists/partial" "$apt_dir/cache/archives/partial"
  : >"$apt_dir/sources.list"
  rm -f "$apt_dir/sources.list.d/"*
  local file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    # Each binary entry again as a source entry.
    sed -n 's/^[[:space:]]*deb\([[:space:]]\)/deb-src\1/p' "$file" >>"$apt_dir/sources.list"
  done
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    sed 's/^Types:.*/Types: deb-src/' "$file" >"$apt_dir/sources.list.d/$(basename "$file")"
  done
  apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
            -o "Dir::State=$apt_dir/state" -o "Dir::Cache=$apt_dir/cache"
            -o "APT::Sandbox::User=$(id -un)" -o "Debug::NoLocking=false")
  say "apt-get update (private lists in $apt_dir)"
  # Another vendor's entry without sources only warns; a missing package fails below.
  apt-get "${apt_opts[@]}" -qq update >&2 || say "apt-get update reported errors; trying the sources anyway"
}

apt_ready=0
fetch_source() { # source package, version -> SOURCE_DIR, its unpacked tree in the cache
  local name=$1 version=$2 upstream candidate
  upstream=${version#*:}; upstream=${upstream%-*}
  SOURCE_DIR=$cache/src/${name}_${upstream}
  [ -f "$SOURCE_DIR/.fetched" ] && return 0
  [ $apt_ready -eq 1 ] || { private_apt; apt_ready=1; }
  # The exact version first; the archive (or its mirror) may serve only another
  # Debian revision of the same upstream version, newest first.
  local candidates=("$version")
  while read -r candidate; do
    [ "$candidate" = "$version" ] || candidates+=("$candidate")
  done < <(apt-cache "${apt_opts[@]}" showsrc "$name" 2>/dev/null | sed -n 's/^Version: //p' |
           grep -F -e "$upstream-" | sort -rV | uniq)
  for candidate in "${candidates[@]}"; do
    rm -rf "$SOURCE_DIR" "$SOURCE_DIR.tmp" && mkdir -p "$SOURCE_DIR.tmp"
    say "apt-get source $name=$candidate"
    if (cd "$SOURCE_DIR.tmp" && apt-get "${apt_opts[@]}" -qq source --only-source "$name=$candidate" \
          >"$cache/src/$name.log" 2>&1); then
      [ "$candidate" = "$version" ] || say "$name $version is not served: built from $candidate (same upstream)"
      mv "$(find "$SOURCE_DIR.tmp" -mindepth 1 -maxdepth 1 -type d | head -1)" "$SOURCE_DIR"
      rm -rf "$SOURCE_DIR.tmp"
      mv "$cache/src/$name.log" "$SOURCE_DIR/.apt-get-source.log"
      echo "$candidate" >"$SOURCE_DIR/.fetched"
      return 0
    fi
    grep -v '^dpkg-source: info' "$cache/src/$name.log" >&2 || true
  done
  rm -rf "$SOURCE_DIR.tmp"
  say "no source of $name $upstream could be fetched"
  exit 1
}

# ---- builds -------------------------------------------------------------------------
configure() { # source dir, build dir, toolchain, extra arguments
  local src=$1 build=$2 toolchain=$3; shift 3
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
        -DBUILD_SHARED_LIBS=OFF -DCMAKE_POLICY_DEFAULT_CMP0077=NEW "$@" >"$build.log" 2>&1 ||
    { cat "$build.log" >&2; say "configure of $src failed"; exit 1; }
}
build() { # build dir, targets...
  local dir=$1; shift
  cmake --build "$dir" -j "$jobs" --target "$@" >>"$dir.log" 2>&1 ||
    { tail -40 "$dir.log" >&2; say "build in $dir failed"; exit 1; }
}

build_arch() { # arch -> PREFIX, built unless it was
  local arch=$1 key prefix work triple toolchain start
  key=$(key_of "$arch")
  prefix=$cache/$arch-$key
  PREFIX=$prefix
  [ -f "$prefix/.built" ] && return 0
  start=$(date +%s)
  triple=$arch-w64-mingw32
  toolchain=$(toolchain_of "$arch")
  work=$cache/build/$arch-$key
  rm -rf "$work" "$prefix.tmp"
  mkdir -p "$work" "$prefix.tmp/include" "$prefix.tmp/lib"
  local stage=$prefix.tmp zinc=/usr/$triple/include zlib=/usr/$triple/lib/libz.a
  [ -f "$zlib" ] || { say "no $zlib (libz-mingw-w64-dev)"; exit 1; }
  local tiff jpeg gif spng
  fetch_source ${sources[0]}; tiff=$SOURCE_DIR
  fetch_source ${sources[1]}; jpeg=$SOURCE_DIR
  fetch_source ${sources[2]}; gif=$SOURCE_DIR
  fetch_source ${sources[3]}; spng=$SOURCE_DIR
  say "building for $arch into $prefix"

  # libjpeg-turbo: the library alone (its programs and TurboJPEG are not needed).
  configure "$jpeg" "$work/jpeg" "$toolchain" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF \
            -DWITH_SIMD=ON -DREQUIRE_SIMD=ON -DCMAKE_INSTALL_PREFIX="$stage" -DCMAKE_ASM_NASM_COMPILER="$(command -v nasm)"
  build "$work/jpeg" jpeg-static
  cp "$work/jpeg/libjpeg.a" "$stage/lib/"
  cp "$work/jpeg/jconfig.h" "$jpeg/jpeglib.h" "$jpeg/jmorecfg.h" "$jpeg/jerror.h" "$stage/include/"

  # libtiff with the codecs the samples need beyond its own (zlib, JPEG), no tools.
  configure "$tiff" "$work/tiff" "$toolchain" -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF \
            -Dtiff-docs=OFF -Dcxx=OFF -Dzlib=ON -Djpeg=ON -Dold-jpeg=ON -Djpeg12=OFF -Djbig=OFF -Dlerc=OFF \
            -Dlzma=OFF -Dzstd=OFF -Dwebp=OFF -Dlibdeflate=OFF -Dpixarlog=ON -Dtiff-opengl=OFF \
            -DZLIB_INCLUDE_DIR="$zinc" -DZLIB_LIBRARY="$zlib" \
            -DJPEG_INCLUDE_DIR="$stage/include" -DJPEG_LIBRARY="$stage/lib/libjpeg.a"
  build "$work/tiff" tiff
  cp "$work/tiff/libtiff/libtiff.a" "$stage/lib/"
  cp "$tiff/libtiff/tiff.h" "$tiff/libtiff/tiffio.h" "$work/tiff/libtiff/tiffconf.h" "$stage/include/"
  cp "$(ls "$work/tiff/libtiff/tiffvers.h" "$tiff/libtiff/tiffvers.h" 2>/dev/null | head -1)" "$stage/include/"

  # giflib has only a Makefile for POSIX: its library sources through a list of our own.
  mkdir -p "$work/gif-src"
  cat >"$work/gif-src/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.20)
project(giflib C)
add_library(gif STATIC $gif/dgif_lib.c $gif/egif_lib.c $gif/gifalloc.c $gif/gif_err.c $gif/gif_font.c
                       $gif/gif_hash.c $gif/openbsd-reallocarray.c $gif/quantize.c)
target_include_directories(gif PRIVATE $gif)
EOF
  configure "$work/gif-src" "$work/gif" "$toolchain"
  build "$work/gif" gif
  cp "$work/gif/libgif.a" "$stage/lib/"
  cp "$gif/gif_lib.h" "$stage/include/"

  # libspng on Debian's mingw zlib: its list needs the shared target declared, but only the static one is built.
  # Its SSE filter code needs SSE2, which the i686 baseline lacks (GCC refuses its
  # intrinsics header there); the plain C filters give the same bytes.
  local spng_opt=ON
  [ "$arch" = x86_64 ] || spng_opt=OFF
  configure "$spng" "$work/spng" "$toolchain" -DSPNG_SHARED=ON -DSPNG_STATIC=ON -DBUILD_EXAMPLES=OFF \
            -DENABLE_OPT=$spng_opt \
            -DZLIB_INCLUDE_DIR="$zinc" -DZLIB_LIBRARY="$zlib"
  build "$work/spng" spng_static
  cp "$work/spng/libspng_static.a" "$stage/lib/"
  cp "$spng/spng/spng.h" "$stage/include/"

  # Their licences, for the notices of whatever ships them linked in.
  local licences=$stage/share/licenses
  mkdir -p "$licences/libtiff" "$licences/libjpeg-turbo" "$licences/giflib" "$licences/libspng" "$licences/zlib"
  cp "$tiff/LICENSE.md" "$tiff/debian/copyright" "$licences/libtiff/"
  cp "$jpeg/LICENSE.md" "$jpeg/README.ijg" "$jpeg/debian/copyright" "$licences/libjpeg-turbo/"
  cp "$gif/COPYING" "$gif/debian/copyright" "$licences/giflib/"
  cp "$spng/LICENSE" "$spng/debian/copyright" "$licences/libspng/"
  cp /usr/share/doc/libz-mingw-w64-dev/copyright "$licences/zlib/"
  { printf 'native: %s\n' "${sources[@]}"
    for dir in "$tiff" "$jpeg" "$gif" "$spng"; do echo "built: $(basename "$dir") $(cat "$dir/.fetched")"; done
  } >"$stage/VERSIONS"
  rm -rf "$prefix" && mv "$stage" "$prefix" && touch "$prefix/.built"
  rm -rf "$work"
  say "built for $arch in $(( $(date +%s) - start )) s"
}

prefixes=()
for arch in "${arches[@]}"; do
  build_arch "$arch"
  prefixes+=("$PREFIX")
done
if [ $print -eq 1 ]; then
  printf '%s\n' "${prefixes[@]}"
else
  for p in "${prefixes[@]}"; do say "ready: $p"; done
fi
