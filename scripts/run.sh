#!/usr/bin/env bash
# run.sh -- builds the native library, tool and format modules (no tests), and shows the tool on the sample images under tests/data.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset native >/dev/null
cmake --build --preset native --target ravlo_main
ravlo=build/native/bin/ravlo
if [ ! -x "$ravlo" ]; then
  echo "run.sh: built build/native/bin/libravlo32.so"
  exit 0
fi
data=tests/data
show() { printf '\n$ %s\n' "$*"; "$@" 2>&1 || true; }

# Every sample, with the count by family (standard error).
show "$ravlo" identify -r "$data"
# Three verdicts that surprise, and which rule spoke: plain PostScript taken
# for EPS, a GIF shorter than the 100-byte header, a Targa with an ID taken for PCX.
show "$ravlo" identify --explain "$data/eps-from-pnmtops.eps" "$data/gif-43-bytes.gif" "$data/targa-with-id.tga"
show "$ravlo" modules
samples=$(find "$data" -maxdepth 1 -type f \( -name '*.bmp' -o -name '*.tif' -o -name '*.gif' -o -name '*.jpg' -o -name '*.tga' \
  -o -name '*.pcx' -o -name '*.ras' \) | sort)
# shellcheck disable=SC2086
show "$ravlo" info $samples
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# One sample to BMP and back, and through the flat-file module and back.
show "$ravlo" convert "$data/targa-truecolour.tga" "$out/sample.bmp"
show "$ravlo" convert "$out/sample.bmp" "$out/back.tga"
show "$ravlo" info "$out/sample.bmp" "$out/back.tga"
geometry=$("$ravlo" convert "$data/bmp-4bit.bmp" "$out/sample.raw" 2>/dev/null || true)
show echo "flat file geometry: $geometry"
show "$ravlo" convert --geometry "$geometry" "$out/sample.raw" "$out/from-raw.bmp"
# Every other family that has a writer.
for extension in tif jpg gif pcx ras; do
  show "$ravlo" convert "$out/sample.bmp" "$out/sample.$extension"
done
show "$ravlo" info "$out"/sample.*
