#!/usr/bin/env bash
# test.sh -- builds every target and runs every test: native, 32- and 64-bit Windows under wine, and natively under sanitizers (address and undefined; thread).
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh test || exit 1

export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
presets=(${RAVLO_PRESETS-native win32 win64 sanitize tsan})
failed=()
# The Windows targets' outside libraries, built once a machine into a cache
# (the configure would build them too; here their time is shown apart).
arches=()
case " ${presets[*]} " in *" win32 "*) arches+=(i686) ;; esac
case " ${presets[*]} " in *" win64 "*) arches+=(x86_64) ;; esac
if [ ${#arches[@]} -gt 0 ]; then
  echo "=== cross libraries: ${arches[*]}"
  start=$(date +%s)
  if bash scripts/cross-libs.sh "${arches[@]}"; then
    echo "=== cross libraries: ready in $(( $(date +%s) - start )) s"
  else
    echo "=== cross libraries: FAILED (the TIFF, JPEG, GIF and PNG modules are left out on Windows)"
    failed+=("cross-libs")
  fi
fi
for preset in "${presets[@]}"; do
  echo "=== ${preset}: configure, build, test"
  start=$(date +%s)
  if cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" && ctest --preset "$preset"; then
    echo "=== ${preset}: passed in $(( $(date +%s) - start )) s"
  else
    echo "=== ${preset}: FAILED"
    failed+=("$preset")
  fi
done

# Steps beyond the presets' test suites, each a script of its own:
#   soak      the eight-thread soak for RAVLO_SOAK_SECONDS (default 30) under
#             ThreadSanitizer and AddressSanitizer
#   valgrind  the functional suite once under valgrind memcheck
#   bench     the benchmarks, as ratios to floors of the same run, within bounds
#   fuzz      each libFuzzer target (the library's four and one a module) for
#             RAVLO_FUZZ_SECONDS, 10 here (fuzz.sh alone: 30), clang with
#             AddressSanitizer and UndefinedBehaviorSanitizer; every corpus and
#             regression is also replayed by each preset's suite
export RAVLO_FUZZ_SECONDS="${RAVLO_FUZZ_SECONDS:-10}"
#   python    the Python package's tests (pytest) and its benchmark's smoke run
steps=(${RAVLO_STEPS-soak valgrind bench fuzz python})
for step in "${steps[@]}"; do
  echo "=== ${step}"
  start=$(date +%s)
  if bash "scripts/${step}.sh"; then
    echo "=== ${step}: passed in $(( $(date +%s) - start )) s"
  else
    echo "=== ${step}: FAILED"
    failed+=("$step")
  fi
done

total=$(( ${#presets[@]} + ${#steps[@]} ))
case " ${failed[*]} " in *" cross-libs "*) total=$(( total + 1 )) ;; esac
if [ ${#failed[@]} -ne 0 ]; then
  echo "test.sh: failed: ${failed[*]}"
  echo "test.sh: $(( total - ${#failed[@]} )) passed, ${#failed[@]} failed"
  exit 1
fi
echo "test.sh: every preset and step passed: ${presets[*]} ${steps[*]}"
echo "test.sh: ${total} passed, 0 failed"
