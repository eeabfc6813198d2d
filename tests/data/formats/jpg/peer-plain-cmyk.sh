#!/bin/sh
# peer-plain-cmyk.sh -- the peer of a CMYK JPEG without an Adobe marker, as PAM on standard output: ImageMagick with 0 = no ink.
# ImageMagick, like djpeg, reads every CMYK JPEG as Adobe's inverted CMYK; negating
# what it read gives the samples as stored, then its own CMYK to RGB.
exec /usr/bin/convert "$1" -channel CMYK -negate +channel -colorspace sRGB -depth 8 pam:-
