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
  # "NAME@VIEW command" in peers.txt: another reference of NAME (an EPS's preview, say) as NAME@VIEW.rgba.
  [ -f "$dir/peers.txt" ] && awk '$1 ~ /@/' "$dir/peers.txt" | while read -r view peer; do
    # shellcheck disable=SC2086
    (path=$(cd "$dir" && pwd)/${view%@*} && cd "$dir" && $peer "$path") 2>/dev/null | "$magick" pam:- -depth 8 rgba:"$out/$family/$view.rgba" 2>/dev/null
    [ -s "$out/$family/$view.rgba" ] || rm -f "$out/$family/$view.rgba"
  done
done
exit 0
