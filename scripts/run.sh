#!/usr/bin/env bash
# run.sh -- the main job: installs what building needs (the light weight), builds the native library, tool and format modules (no tests), and shows the tool on the sample images under tests/data.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh main
# The tests need what only the test command installs: left out here.
cmake --preset native -DRAVLO_BUILD_TESTS=OFF >/dev/null
cmake --build --preset native --target ravlo_main
ravlo=build/native/bin/ravlo
if [ ! -x "$ravlo" ]; then
  echo "run.sh: built build/native/bin/libravlo32.so (no ravlo tool: see the configure summary)"
  exit 0
fi
data=tests/data
formats=tests/data/formats
show() { printf '\n$ %s\n' "$*"; "$@" 2>&1 || true; }
has() { [ -f "build/native/bin/ravlo32/$1" ]; }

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

# A page of a multi-page file: the pages listed, one taken, all taken.
show "$ravlo" info --all "$formats/pcx/im-pages.dcx"
show "$ravlo" convert --page 2 "$formats/pcx/im-pages.dcx" "$out/page-two.bmp"
show "$ravlo" convert --all-pages "$formats/pcx/im-pages.dcx" "$out/page.tga"
show "$ravlo" info "$out/page-two.bmp" "$out"/page-*.tga
# Alpha kept where the writer has it (Targa, GIF's transparent index), and
# said where it has not (PCX); --strict makes that a failure.
show "$ravlo" convert "$formats/tga/im-rgba.tga" "$out/alpha.bmp"
show "$ravlo" convert "$formats/tga/im-rgba.tga" "$out/alpha.pcx"
show "$ravlo" convert --strict "$formats/tga/im-rgba.tga" "$out/strict.pcx"
if has ZORGIF32.DLL; then
  show "$ravlo" convert "$formats/gif/im-transparent.gif" "$out/transparent.gif"
  show "$ravlo" info "$out/alpha.bmp" "$out/transparent.gif"
fi
# A photo into a palette: quantised, with a word on standard error.
if has ZORJPG32.DLL && has ZORGIF32.DLL; then
  show "$ravlo" convert "$formats/jpg/exif.jpg" "$out/photo.gif"
  show "$ravlo" info "$out/photo.gif"
fi
# Standard output, named by --to; a module's refusal in words and its number.
printf '\n$ %s\n' "$ravlo convert $data/bmp-4bit.bmp - --to tga > $out/sent.tga"
"$ravlo" convert "$data/bmp-4bit.bmp" - --to tga > "$out/sent.tga" || true
show "$ravlo" info "$out/sent.tga"
if has ZORJPG32.DLL; then
  show "$ravlo" convert --option quality=abc "$data/targa-truecolour.tga" "$out/bad.jpg"
fi
