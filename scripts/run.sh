#!/usr/bin/env bash
# run.sh -- builds the native library, tool and format modules (no tests), and identifies the sample images under tests/data.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset native >/dev/null
cmake --build --preset native --target ravlo_main
if [ -x build/native/bin/ravlo ]; then
  find tests/data -type f ! -name '*.md' ! -name '*.py' ! -name '*.sh' | sort | xargs build/native/bin/ravlo identify
else
  echo "run.sh: built build/native/bin/libravlo32.so"
fi
