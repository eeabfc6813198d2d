#!/bin/sh
# peer-gs.sh -- the peer of an EPS sample, as PAM on standard output: Ghostscript's own png16m device at 72 dpi with -dEPSCrop, the file given by its path.
# The module runs the same interpreter on the same PostScript (piped, with the
# ppmraw device), so the pixels must agree exactly.
gs -q -dSAFER -dBATCH -dNOPAUSE -dEPSCrop -sDEVICE=png16m -r"${EPS_DPI:-72}" -sOutputFile=- "$1" | /usr/bin/convert png:- pam:-
