#!/bin/sh
# make.sh -- how every EPS sample here was made: Ghostscript's eps2write, netpbm's pnmtops, ImageMagick's EPS2 and EPS3 writers, epstool's DOS binary files with TIFF previews.
# ImageMagick's own EPS: and EPT: coders are shut by Debian's security policy
# (EPS2: and EPS3: are not), so the DOS binary files come from epstool.
set -eu
cd "$(dirname "$0")"
im=/usr/bin/convert
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$im" rose: "$tmp/rose.ppm"

# A drawing: filled and stroked shapes, a grey ramp, text in a standard font.
cat > "$tmp/drawing.ps" <<'PS'
%!PS
<< /PageSize [120 80] >> setpagedevice
1 0.9 0.6 setrgbcolor 0 0 120 80 rectfill
0 0 1 setrgbcolor 10 10 40 30 rectfill
1 0 0 setrgbcolor 3 setlinewidth 85 40 25 0 360 arc stroke
0 1 10 { dup 10 div setgray 6 mul 10 add 50 6 20 rectfill } for
0 setgray /Helvetica findfont 12 scalefont setfont 60 8 moveto (EPS) show
showpage
PS
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=eps2write -dEmbedAllFonts=false -dSubsetFonts=true -sOutputFile=gs-drawing.eps "$tmp/drawing.ps"

# netpbm: the rose at one pixel a point, as hex, run-length and Flate data.
pnmtops -noturn -nocenter -dpi 72 -scale 1 "$tmp/rose.ppm" > pbm-rose.eps 2>/dev/null
pnmtops -noturn -nocenter -dpi 72 -scale 1 -rle "$tmp/rose.ppm" > pbm-rose-rle.eps 2>/dev/null
pnmtops -noturn -nocenter -dpi 72 -scale 1 -psfilter -flate -ascii85 "$tmp/rose.ppm" > pbm-rose-flate.eps 2>/dev/null
ppmtopgm "$tmp/rose.ppm" | pnmtops -noturn -nocenter -dpi 72 -scale 1 > pbm-grey.eps 2>/dev/null

# ImageMagick: level 2 and level 3 PostScript of the rose, and a grey one.
"$im" rose: EPS2:im-rose-eps2.eps
"$im" rose: EPS3:im-rose-eps3.eps
"$im" rose: -colorspace gray EPS2:im-grey-eps2.eps

# epstool: DOS binary EPS (C5 D0 D3 C6) with a TIFF preview rendered by Ghostscript.
epstool --quiet --add-tiff6p-preview im-rose-eps2.eps dos-rose-tiff6p.eps
epstool --quiet --add-tiff6u-preview pbm-rose.eps dos-rose-tiff6u.eps
epstool --quiet --add-tiff4-preview pbm-grey.eps dos-grey-tiff4.eps
