#!/usr/bin/env python3
"""Draws the application icons into app/icons (run by hand; the results are committed).

The symbol: a blue rounded square, darker at the top, with a white cloud joined by a short line to a
white drive bar. Drawn with the sampling of tools/bilder/raster.py, written as PNG and as a multi-size ICO."""
import struct
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "bilder"))
from raster import abgerundetes_rechteck, kreis, png, zeilen  # noqa: E402


def im_weiss(x, y):
    wolke = [(0.40, 0.40, 0.13), (0.55, 0.33, 0.16), (0.67, 0.43, 0.11)]
    for cx, cy, r in wolke:
        if kreis(x, y, cx, cy, r):
            return True
    if 0.27 <= x <= 0.78 and 0.40 <= y <= 0.54:  # flat base of the cloud
        return True
    if 0.485 <= x <= 0.535 and 0.54 <= y <= 0.66:  # the line down to the drive
        return True
    if 0.24 <= x <= 0.76 and 0.66 <= y <= 0.78:  # the drive bar
        return True
    return False


def bild(n):
    """The symbol as an n x n PNG; its shapes are drawn on the unit square."""

    def form(x, y):
        x, y = x / n, y / n
        return im_weiss(x, y) if abgerundetes_rechteck(x, y, 0, 0, 1, 1, 0.2) else None

    return png(n, n, zeilen(n, form, lambda py: py / max(n - 1, 1)))


def ico(bilder):
    kopf = struct.pack("<HHH", 0, 1, len(bilder))
    eintraege, daten = b"", b""
    versatz = 6 + 16 * len(bilder)
    for n, p in bilder:
        eintraege += struct.pack("<BBBBHHII", n % 256, n % 256, 0, 0, 1, 32, len(p), versatz + len(daten))
        daten += p
    return kopf + eintraege + daten


def main():
    ziel = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parents[2] / "app" / "icons"
    ziel.mkdir(parents=True, exist_ok=True)
    bilder = {n: bild(n) for n in (16, 24, 32, 48, 128, 256)}
    (ziel / "32x32.png").write_bytes(bilder[32])
    (ziel / "128x128.png").write_bytes(bilder[128])
    (ziel / "128x128@2x.png").write_bytes(bilder[256])
    (ziel / "icon.ico").write_bytes(ico([(n, bilder[n]) for n in (16, 24, 32, 48, 256)]))


if __name__ == "__main__":
    main()
