#!/usr/bin/env bash
# setup.sh -- installs what building and testing both targets needs, when it is missing (Debian).
set -euo pipefail

need=()
have_cmd() { command -v "$1" >/dev/null 2>&1; }
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

have_cmd cmake || need+=(cmake)
have_cmd ninja || need+=(ninja-build)
have_cmd g++ || need+=(g++)
have_cmd clang++ || need+=(clang)
have_pkg libclang-rt-dev || need+=(libclang-rt-dev) # libFuzzer and the sanitizer runtimes for clang
have_cmd valgrind || need+=(valgrind)
[ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
# Peers that the benchmarks compare with (the library itself depends on none of them).
for peer in libmagic-dev libfreeimage-dev libgdk-pixbuf-2.0-dev; do have_pkg "$peer" || need+=("$peer"); done
[ -d /usr/src/googletest ] || need+=(googletest)
have_cmd i686-w64-mingw32-g++-posix || need+=(mingw-w64)
[ -f /usr/include/CLI/CLI.hpp ] || need+=(libcli11-dev)            # the ravlo tool's command line
[ -f /usr/include/nlohmann/json.hpp ] || need+=(nlohmann-json3-dev) # its --json lines
have_cmd wine || need+=(wine)
have_pkg wine64 || need+=(wine64)
have_pkg wine32:i386 || need+=(wine32:i386)
have_pkg libtiff-dev || need+=(libtiff-dev)     # ZORTIF32 (native)
# ZORJPG32 and ZORGIF32 (native): their libraries, djpeg (the JPEG peer), the tools that made their samples
for pkg in libjpeg62-turbo-dev libgif-dev libjpeg-turbo-progs giflib-tools gifsicle libimage-exiftool-perl python3-pil; do
  have_pkg "$pkg" || need+=("$pkg")
done
have_cmd tiffcp || need+=(libtiff-tools)         # TIFF samples and their tests
# Peer decoders of the format tests (ImageMagick, netpbm) and stb_image of the module benchmarks.
[ -x /usr/bin/convert ] || need+=(imagemagick)
have_cmd bmptopnm || need+=(netpbm)
[ -f /usr/include/stb/stb_image.h ] || need+=(libstb-dev)
have_cmd pkg-config || need+=(pkgconf)         # the install test builds a program with ravlo32.pc
have_cmd dpkg-shlibdeps || need+=(dpkg-dev)    # cpack -G DEB works out the package's dependencies
have_cmd file || need+=(file)                  # and finds its ELF files with file(1); the tool benchmark's peer
# Windows: the modules' libraries built from Debian's sources (cross-libs.sh), SafeSEH import libraries, an lld-link caller
for pkg in nasm libz-mingw-w64-dev libspng-dev llvm lld; do have_pkg "$pkg" || need+=("$pkg"); done
for pkg in python3-numpy python3-dask python3-distributed python3-pytest; do have_pkg "$pkg" || need+=("$pkg"); done # the Python package's tests
for extra in ${RAVLO_SETUP_EXTRA:-}; do have_pkg "$extra" || need+=("$extra"); done

if [ ${#need[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if have_cmd sudo; then
    sudo="sudo"
  else
    # Nothing here can install without root: say what to run instead.
    foreign=""
    case " ${need[*]} " in *":i386 "*) foreign="dpkg --add-architecture i386 && " ;; esac
    echo "setup: missing ${need[*]}, and installing them needs root (no sudo here). As root, run:" >&2
    echo "  ${foreign}apt-get update && apt-get install -y ${need[*]}" >&2
    echo "then run this again." >&2
    exit 1
  fi
fi
echo "setup: installing ${need[*]}"
case " ${need[*]} " in
  *":i386 "*)
    if ! dpkg --print-foreign-architectures | grep -qx i386; then $sudo dpkg --add-architecture i386; fi ;;
esac
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq "${need[@]}" >/dev/null
