#!/usr/bin/env python3
"""Draws the program's built-in pictures (run by hand; the results are committed and embedded).

  tools/bilder/zeichnen.py [WURZEL]      default: this tree; each picture goes to its place below it

tray_basis.png: the 32 x 32 RGBA base of the tray icon. A blue rounded square, darker at the top and
lighter at the bottom, with a white cloud joined by a short stem to a white drive bar. The program draws
its status dot over the lower right corner (centre 24.5, 24.5, radius 8.5), so the symbol keeps to the
upper left and nothing of it lies under the dot.

ui/logo.png: the 128 x 128 RGBA header logo of the page. A rounded square with a 5 px transparent margin,
a vertical gradient from #1E64B2 to #1F98C1, a white cloud in the upper half, a short stem and a flat
white drive bar across the lower half with a blue slot on its left and a blue round light near its right.

Standard library only: the sampling and the PNG writer are those of raster.py."""
import sys
from pathlib import Path

from raster import abgerundetes_rechteck, kreis, png, zeilen


def tray_weiss(x, y):
    """The white symbol in pixel units of the 32 x 32 tile."""
    wolke = kreis(x, y, 9.0, 11.5, 3.6) or kreis(x, y, 13.5, 8.6, 4.6) or kreis(x, y, 18.2, 11.6, 3.4)
    wolke = wolke or abgerundetes_rechteck(x, y, 5.4, 10.0, 21.6, 15.2, 2.6)
    stiel = 12.4 <= x <= 14.6 and 15.0 <= y <= 19.6
    laufwerk = abgerundetes_rechteck(x, y, 4.0, 19.6, 15.2, 24.6, 1.4)
    return wolke or stiel or laufwerk


def tray_basis():
    n = 32

    def form(x, y):
        return tray_weiss(x, y) if abgerundetes_rechteck(x, y, 0.0, 0.0, n, n, 6.0) else None

    return png(n, n, zeilen(n, form, lambda py: py / (n - 1)))


LOGO_OBEN = (0x1E, 0x64, 0xB2)
LOGO_UNTEN = (0x1F, 0x98, 0xC1)


def logo_form(x, y):
    """What lies at (x, y) of the 128 x 128 logo: None outside, True for white, False for blue."""
    if not abgerundetes_rechteck(x, y, 5.0, 5.0, 123.0, 123.0, 26.0):
        return None
    schlitz = abgerundetes_rechteck(x, y, 35.0, 88.5, 64.0, 94.5, 3.0)
    licht = kreis(x, y, 89.0, 91.5, 4.5)
    if schlitz or licht:
        return False
    wolke = (kreis(x, y, 45.0, 50.0, 14.0) or kreis(x, y, 63.0, 40.0, 19.0) or kreis(x, y, 82.0, 50.0, 13.5)
             or abgerundetes_rechteck(x, y, 31.0, 44.0, 95.5, 63.5, 9.75))
    stiel = 59.5 <= x <= 68.5 and 62.0 <= y <= 80.0
    laufwerk = abgerundetes_rechteck(x, y, 25.0, 78.0, 103.0, 105.0, 8.0)
    return bool(wolke or stiel or laufwerk)


def logo():
    n = 128

    def verlauf(py):
        # The gradient runs from the top of the square to its bottom.
        return min(max((py + 0.5 - 5.0) / 118.0, 0.0), 1.0)

    return png(n, n, zeilen(n, logo_form, verlauf, LOGO_OBEN, LOGO_UNTEN))


BILDER = {"app/icons/tray_basis.png": tray_basis, "ui/logo.png": logo}


def main():
    wurzel = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parents[2]
    for name, zeichne in BILDER.items():
        ziel = wurzel / name
        ziel.parent.mkdir(parents=True, exist_ok=True)
        ziel.write_bytes(zeichne())


if __name__ == "__main__":
    main()
