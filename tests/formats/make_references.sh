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
  # "NAME@VIEW command" in peers.txt: another reference of NAME (an EPS's preview, say) as NAME@VIEW.rgba.
  [ -f "$dir/peers.txt" ] && awk '$1 ~ /@/' "$dir/peers.txt" | while read -r view peer; do
    # shellcheck disable=SC2086
    (path=$(cd "$dir" && pwd)/${view%@*} && cd "$dir" && $peer "$path") 2>/dev/null | "$magick" pam:- -depth 8 rgba:"$out/$family/$view.rgba" 2>/dev/null
    [ -s "$out/$family/$view.rgba" ] || rm -f "$out/$family/$view.rgba"
  done
done
# Photo CD: every resolution of each pack as name.LEVEL.rgba (0 Base/16 ... 4
# 16Base), for the levels the pack's attributes name.
pcd="$data/formats/pcd"
if [ -f "$pcd/kodak_rgb.py" ] && [ -x /usr/bin/python3 ]; then
  for file in "$pcd"/*.pcd; do
    [ -f "$file" ] || continue
    name=$(basename "$file")
    highest=$(( 2 + ($(od -An -tu1 -j3586 -N1 "$file") >> 2 & 3) ))
    for level in 0 1 2 3 4; do
      [ "$level" -le "$highest" ] || continue
      (cd "$pcd" && /usr/bin/python3 kodak_rgb.py "$level" "$file") 2>/dev/null |
        "$magick" pam:- -depth 8 rgba:"$out/pcd/$name.$level.rgba" 2>/dev/null
      [ -s "$out/pcd/$name.$level.rgba" ] || rm -f "$out/pcd/$name.$level.rgba"
    done
  done
fi
exit 0
