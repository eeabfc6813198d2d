#!/bin/sh
# make_references.sh -- decodes every sample under DATA/formats with a peer decoder into OUT/<family>/<name>.rgba (R, G, B, A bytes).
# A family may name another peer for a sample in DATA/formats/<family>/peers.txt,
# one line "name command..." whose command writes PAM to standard output from
# the file given as its last argument (netpbm, say), where ImageMagick errs;
# the command runs in the family's folder, so a peer script may sit there.
# With no peer installed it makes nothing, and the comparisons skip.
set -u
data=$1
out=$2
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
    case "$name" in *.sh|*.md|*.py|*.txt) continue ;; esac
    [ -f "$file" ] || continue
    peer=""
    [ -f "$dir/peers.txt" ] && peer=$(awk -v n="$name" '$1 == n { $1 = ""; print substr($0, 2) }' "$dir/peers.txt")
    if [ -n "$peer" ]; then
      # shellcheck disable=SC2086
      (path=$(cd "$dir" && pwd)/$name && cd "$dir" && $peer "$path") 2>/dev/null | "$magick" pam:- -depth 8 rgba:"$out/$family/$name.rgba" 2>/dev/null
    else
      "$magick" "$file[0]" -depth 8 rgba:"$out/$family/$name.rgba" 2>/dev/null
    fi
    [ -s "$out/$family/$name.rgba" ] || rm -f "$out/$family/$name.rgba"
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
