#!/usr/bin/env bash
# python.sh -- the Python package's tests (pytest, tests/python) on the native build, then its benchmark's smoke run within loose bounds.
set -uo pipefail
cd "$(dirname "$0")/.."
build=build/native
if [ ! -x "$build/bin/ravlo_c_road" ] || [ ! -e "$build/bin/libravlo32.so" ]; then
  { cmake --preset native >/dev/null && cmake --build --preset native --target ravlo_main ravlo_c_road; } || exit 1
fi
export RAVLO_BUILD_DIR="$PWD/$build"
export RAVLO32_LIBRARY="$PWD/$build/bin/libravlo32.so"
export PYTHONDONTWRITEBYTECODE=1
# Debian's interpreter, with its numpy, dask, distributed, pytest and Pillow.
/usr/bin/python3 -m pytest -q -p no:cacheprovider tests/python || exit 1
/usr/bin/python3 bench/python_bench.py "$build" --smoke
