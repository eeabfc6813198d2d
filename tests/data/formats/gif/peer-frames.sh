#!/bin/sh
# peer-frames.sh -- every frame of an animation as ImageMagick shows it (coalesced on the logical screen), PAM images one after another on standard output.
exec /usr/bin/convert "$1" -coalesce -depth 8 pam:-
