#!/usr/bin/env bash
# setup.sh -- installs what is missing (Debian), in two weights: "main" for building the library, tool and modules and the main job; "test" (the default) for that and every test.
set -euo pipefail

weight="${1:-test}"
case "$weight" in
  main|test) ;;
  *) echo "usage: setup.sh [main|test]" >&2; exit 2 ;;
esac

need=()      # main: the library, the ravlo tool, the format modules, scripts/run.sh
need_test=() # test: everything else scripts/test.sh runs (second target, sanitizers, peers, benchmarks)
have_cmd() { command -v "$1" >/dev/null 2>&1; }
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

# ---- main ------------------------------------------------------------------------
have_cmd cmake || need+=(cmake)
have_cmd ninja || need+=(ninja-build)
have_cmd g++ || need+=(g++)
have_cmd pkg-config || need+=(pkgconf)         # finds libspng; the install test builds a program with ravlo32.pc
[ -f /usr/include/CLI/CLI.hpp ] || need+=(libcli11-dev)            # the ravlo tool's command line
[ -f /usr/include/nlohmann/json.hpp ] || need+=(nlohmann-json3-dev) # its --json lines
# The format modules' libraries: ZORTIF32, ZORJPG32 (and ZORPCT32's JPEG), ZORGIF32 (and the tool's quantiser), ZORPNG32.
for pkg in libtiff-dev libjpeg62-turbo-dev libgif-dev libspng-dev; do have_pkg "$pkg" || need+=("$pkg"); done
have_cmd gs || need+=(ghostscript)             # ZOREPS32 renders EPS through it
have_cmd man || need+=(man-db)                 # man -l tools/ravlo.1

# ---- test ------------------------------------------------------------------------
have_cmd clang++ || need_test+=(clang)
have_pkg libclang-rt-dev || need_test+=(libclang-rt-dev) # libFuzzer and the sanitizer runtimes for clang
have_cmd valgrind || need_test+=(valgrind)
[ -f /usr/include/benchmark/benchmark.h ] || need_test+=(libbenchmark-dev)
# Peers that the benchmarks compare with (the library itself depends on none of them).
for peer in libmagic-dev libfreeimage-dev libgdk-pixbuf-2.0-dev; do have_pkg "$peer" || need_test+=("$peer"); done
[ -d /usr/src/googletest ] || need_test+=(googletest)
have_cmd i686-w64-mingw32-g++-posix || need_test+=(mingw-w64)
have_cmd wine || need_test+=(wine)
have_pkg wine64 || need_test+=(wine64)
have_pkg wine32:i386 || need_test+=(wine32:i386)
# The JPEG and GIF peers and the tools that made their samples.
for pkg in libjpeg-turbo-progs giflib-tools gifsicle libimage-exiftool-perl python3-pil; do
  have_pkg "$pkg" || need_test+=("$pkg")
done
have_cmd tiffcp || need_test+=(libtiff-tools)         # TIFF samples and their tests
# Peer decoders of the format tests (ImageMagick, netpbm) and stb_image of the module benchmarks.
[ -x /usr/bin/convert ] || need_test+=(imagemagick)
have_cmd bmptopnm || need_test+=(netpbm)
[ -f /usr/include/stb/stb_image.h ] || need_test+=(libstb-dev)
have_cmd dpkg-shlibdeps || need_test+=(dpkg-dev)    # cpack -G DEB works out the package's dependencies
have_cmd file || need_test+=(file)                  # and finds its ELF files with file(1); the tool benchmark's peer
# The Windows targets' own builds of the modules' libraries (zlib, libjpeg-turbo's SIMD code; llvm and lld for the import checks).
for pkg in libz-mingw-w64-dev nasm llvm lld; do have_pkg "$pkg" || need_test+=("$pkg"); done
# The Python package's tests and its batches on a cluster.
for pkg in python3-numpy python3-dask python3-distributed python3-pytest; do have_pkg "$pkg" || need_test+=("$pkg"); done
for extra in ${RAVLO_SETUP_EXTRA:-}; do have_pkg "$extra" || need_test+=("$extra"); done

if [ "$weight" = test ]; then need+=(${need_test[@]+"${need_test[@]}"}); fi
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
echo "setup ($weight): installing ${need[*]}"
case " ${need[*]} " in
  *":i386 "*)
    if ! dpkg --print-foreign-architectures | grep -qx i386; then $sudo dpkg --add-architecture i386; fi ;;
esac
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
# The main job takes no recommended packages: a library build needs none of them.
light=()
if [ "$weight" = main ]; then light=(--no-install-recommends); fi
$sudo apt-get install -y -qq ${light[@]+"${light[@]}"} "${need[@]}" >/dev/null
