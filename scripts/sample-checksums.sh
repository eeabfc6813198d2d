#!/usr/bin/env bash
# sample-checksums.sh -- writes tests/data/formats/checksums.txt afresh: the native build's reading of every sample, which the tests of every target compare with.
# Run it after a module's output or the samples changed on purpose, and commit the file with that change.
set -euo pipefail
cd "$(dirname "$0")/.."
answers=$PWD/tests/data/formats/checksums.txt
cmake --preset native >/dev/null
cmake --build --preset native --target ravlo_format_tests >/dev/null
# The comparison fails while the file is old; what counts is the file it writes.
(cd build/native/tests/bin &&
   RAVLO_SAMPLE_ANSWERS_OUT=$answers ./ravlo_format_tests --gtest_filter='EverySample.*' >/dev/null) || true
echo "sample-checksums: $(grep -vc '^#' "$answers") answers in ${answers#$PWD/}"
