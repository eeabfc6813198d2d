#!/usr/bin/env bash
# tool_vs_file.sh -- whole-command timing: "ravlo identify -r -j N" against "file -b" over the same 100,000 small files.
# Usage: bench/tool_vs_file.sh [RAVLO [FILES [JOBS]]]; prints the times and the ratios, with the
# library's own figure (identify_floor.c: RavloIdentify alone on JOBS threads over the same paths) as the floor.
set -euo pipefail
cd "$(dirname "$0")/.."
ravlo=${1:-build/native/bin/ravlo}
count=${2:-100000}
jobs=${3:-$(nproc)}
[ "$jobs" -gt 8 ] && jobs=8
command -v file >/dev/null || { echo "tool_vs_file.sh: file(1) is not installed" >&2; exit 1; }
[ -x "$ravlo" ] || { echo "tool_vs_file.sh: no $ravlo (build the native preset)" >&2; exit 1; }

# The recognised samples (at least 100 bytes each), copied round robin into
# folders of 1000 files.
tree=$(mktemp -d)
trap 'rm -rf "$tree" "$tree.list" "$tree.floor"' EXIT
mapfile -t samples < <(find tests/data -maxdepth 1 -type f \( -name '*.tif' -o -name '*.gif' -o -name '*.pcx' -o -name '*.dcx' \
  -o -name '*.bmp' -o -name '*.jpg' -o -name '*.tga' -o -name '*.eps' -o -name '*.cut' -o -name '*.pict' \
  -o -name '*.pcd' -o -name '*.ras' \) -size +99c | sort)
python3 - "$tree" "$count" "${samples[@]}" <<'PY'
import os, sys
tree, count, samples = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
data = [open(s, "rb").read() for s in samples]
for i in range(count):
    folder = os.path.join(tree, str(i // 1000))
    if i % 1000 == 0:
        os.makedirs(folder)
    k = i % len(samples)
    with open(os.path.join(folder, "%d%s" % (i, os.path.splitext(samples[k])[1])), "wb") as out:
        out.write(data[k])
PY
sync

seconds() { # runs "$@" RUNS times (default 3) with output discarded and prints the best wall time in seconds (or $best, if less)
  local start end best=${best:-}
  for ((run = 0; run < ${RUNS:-3}; ++run)); do
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    best=$(awk -v a="$start" -v b="$end" -v best="$best" 'BEGIN { t = b - a; if (best != "" && best < t) t = best; printf "%.6f", t }')
  done
  echo "$best"
}
# Warm the page cache once, then time each whole command.
find "$tree" -type f -print0 | xargs -0 cat >/dev/null
find "$tree" -type f | sort > "$tree.list"
bin=$(dirname "$ravlo")
cc -O2 -Iinclude bench/identify_floor.c -o "$tree.floor" -L"$bin" -lravlo32 -Wl,-rpath,"$(cd "$bin" && pwd)" -lpthread
# The tool and the floor in alternating rounds, the best of each: a machine
# whose load changes between one command's runs and the other's would
# otherwise show the change as their ratio.
ravlo_time="" floor_time="" floor_command=""
for ((round = 0; round < ${ROUNDS:-5}; ++round)); do
  ravlo_time=$(best=$ravlo_time RUNS=1 seconds "$ravlo" identify -r -j "$jobs" "$tree")
  calls=$("$tree.floor" "$tree.list" "$jobs" | cut -d' ' -f1)
  floor_time=$(awk -v a="$calls" -v best="$floor_time" 'BEGIN { if (best != "" && best < a) a = best; printf "%.6f", a }')
  floor_command=$(best=$floor_command RUNS=1 seconds "$tree.floor" "$tree.list" "$jobs") # the same, as a whole command (start, list, exit)
done
file_time=$(RUNS=1 seconds sh -c "find '$tree' -type f -print0 | xargs -0 file -b") # slow and steady: once
printf 'files %d, jobs %d\n' "$count" "$jobs"
printf 'library alone (RavloIdentify on %d threads): %.3f s in the calls, %.3f s as a whole command\n' \
  "$jobs" "$floor_time" "$floor_command"
printf 'ravlo identify -r -j %d: %.3f s\n' "$jobs" "$ravlo_time"
printf 'file -b (find | xargs): %.3f s\n' "$file_time"
awk -v f="$file_time" -v r="$ravlo_time" -v l="$floor_time" -v c="$floor_command" 'BEGIN {
  printf "ratio ravlo / library alone: %.2f to the calls, %.2f to the whole command (goal: at most 1.3)\n", r / l, r / c
  printf "ratio file / ravlo: %.1f (goal: at least 10)\n", f / r }' 
