#!/bin/sh
# make_references.sh -- decodes every sample under DATA/formats with its peer decoder (DATA/formats/manifest.txt) into OUT/<family>/<name>.rgba (R, G, B, A bytes).
# The manifest's last fields name each sample's peer: "magick" (ImageMagick's
# first image, also for a sample not listed yet) or a command that writes PNM
# or PAM to standard output from the file given as its last argument (netpbm,
# say), where ImageMagick errs; the command runs in the sample's folder, so a
# peer script may sit there.  With no ImageMagick installed it makes nothing,
# and the comparisons skip.
set -u
data=$1
out=$2
manifest=$data/formats/manifest.txt
magick=""
for candidate in /usr/bin/convert /usr/local/bin/magick /usr/bin/magick; do
  [ -x "$candidate" ] && magick=$candidate && break
done
[ -n "$magick" ] || { echo "make_references: no peer decoder installed"; exit 0; }
for dir in "$data"/formats/*/; do
  family=$(basename "$dir")
  mkdir -p "$out/$family"
  for file in "$dir"*; do
    name=$(basename "$file")
    case "$name" in *.sh|*.md|*.py|*.txt|*.pal|*.PAL) continue ;; esac
    [ -f "$file" ] || continue
    peer=$(awk -v n="$family/$name" '$1 == n { for (i = 10; i <= NF; i++) printf "%s%s", $i, (i < NF ? " " : "") }' "$manifest")
    [ "$peer" = magick ] && peer=""
    if [ -n "$peer" ]; then
      # shellcheck disable=SC2086
      (path=$(cd "$dir" && pwd)/$name && cd "$dir" && $peer "$path") 2>/dev/null | "$magick" pam:- -depth 8 rgba:"$out/$family/$name.rgba" 2>/dev/null
    else
      "$magick" "$file[0]" -depth 8 rgba:"$out/$family/$name.rgba" 2>/dev/null
    fi
    [ -s "$out/$family/$name.rgba" ] || rm -f "$out/$family/$name.rgba"
  done
done
exit 0
