#!/usr/bin/env python3
"""Makes the wordmark's font file: the Saira variable font (Latin subset) pinned to its expanded
extra-bold instance (width 125 %, weight 800), written as WOFF2.

The result is committed under public/fonts/, so the build itself needs no font tools. To make it
again: `npm pack @fontsource-variable/saira@5.3.0`, unpack it, and run
`make-wordmark-font.py package/files/saira-latin-wdth-normal.woff2 public/fonts/Saira-ExpandedExtraBold-latin.woff2`
(needs Debian's python3-fonttools and python3-brotli). The font is under the SIL Open Font
License 1.1; public/fonts/OFL-Saira.txt is its licence text, shipped beside it.
"""
import sys

from fontTools.ttLib import TTFont
from fontTools.varLib import instancer


def main() -> int:
    if len(sys.argv) != 3:
        print("usage: make-wordmark-font.py SOURCE.woff2 TARGET.woff2", file=sys.stderr)
        return 2
    font = TTFont(sys.argv[1])
    pinned = instancer.instantiateVariableFont(font, {"wdth": 125, "wght": 800})
    pinned.flavor = "woff2"
    pinned.save(sys.argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main())
