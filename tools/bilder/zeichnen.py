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

Standard library only: shapes are sampled 4 x 4 per pixel and written as PNG with zlib."""
import struct
import sys
import zlib
from pathlib import Path

OBEN = (0x1E, 0x4F, 0xA8)
UNTEN = (0x3A, 0x8D, 0xE6)
PROBEN = 4


def png(breite, hoehe, pixel):
    """PNG of 8-bit RGBA rows (each row a bytes object of breite * 4)."""

    def block(art, daten):
        return struct.pack(">I", len(daten)) + art + daten + struct.pack(">I", zlib.crc32(art + daten))

    roh = b"".join(b"\x00" + zeile for zeile in pixel)  # filter type 0 on every row
    kopf = struct.pack(">IIBBBBB", breite, hoehe, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + block(b"IHDR", kopf) + block(b"IDAT", zlib.compress(roh, 9)) +
            block(b"IEND", b""))


def abgerundetes_rechteck(x, y, links, oben, rechts, unten, r):
    if not (links <= x <= rechts and oben <= y <= unten):
        return False
    dx = max(links + r - x, 0, x - (rechts - r))
    dy = max(oben + r - y, 0, y - (unten - r))
    return dx * dx + dy * dy <= r * r


def kreis(x, y, cx, cy, r):
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def tray_weiss(x, y):
    """The white symbol in pixel units of the 32 x 32 tile."""
    wolke = kreis(x, y, 9.0, 11.5, 3.6) or kreis(x, y, 13.5, 8.6, 4.6) or kreis(x, y, 18.2, 11.6, 3.4)
    wolke = wolke or abgerundetes_rechteck(x, y, 5.4, 10.0, 21.6, 15.2, 2.6)
    stiel = 12.4 <= x <= 14.6 and 15.0 <= y <= 19.6
    laufwerk = abgerundetes_rechteck(x, y, 4.0, 19.6, 15.2, 24.6, 1.4)
    return wolke or stiel or laufwerk


def tray_basis():
    n = 32
    zeilen = []
    for py in range(n):
        zeile = bytearray()
        for px in range(n):
            innen = weiss = 0
            for sy in range(PROBEN):
                for sx in range(PROBEN):
                    x = px + (sx + 0.5) / PROBEN
                    y = py + (sy + 0.5) / PROBEN
                    if abgerundetes_rechteck(x, y, 0.0, 0.0, n, n, 6.0):
                        innen += 1
                        if tray_weiss(x, y):
                            weiss += 1
            t = py / (n - 1)
            blau = [OBEN[i] + (UNTEN[i] - OBEN[i]) * t for i in range(3)]
            if innen:
                w = weiss / innen
                farbe = [round(b * (1 - w) + 255 * w) for b in blau]
            else:
                farbe = [0, 0, 0]
            zeile += bytes(farbe + [round(255 * innen / (PROBEN * PROBEN))])
        zeilen.append(bytes(zeile))
    return png(n, n, zeilen)


LOGO_OBEN = (0x1E, 0x64, 0xB2)
LOGO_UNTEN = (0x1F, 0x98, 0xC1)


def logo_form(x, y):
    """What lies at (x, y) of the 128 x 128 logo: None outside, else "blau" or "weiss"."""
    if not abgerundetes_rechteck(x, y, 5.0, 5.0, 123.0, 123.0, 26.0):
        return None
    schlitz = abgerundetes_rechteck(x, y, 35.0, 88.5, 64.0, 94.5, 3.0)
    licht = kreis(x, y, 89.0, 91.5, 4.5)
    if schlitz or licht:
        return "blau"
    wolke = (kreis(x, y, 45.0, 50.0, 14.0) or kreis(x, y, 63.0, 40.0, 19.0) or kreis(x, y, 82.0, 50.0, 13.5)
             or abgerundetes_rechteck(x, y, 31.0, 44.0, 95.5, 63.5, 9.75))
    stiel = 59.5 <= x <= 68.5 and 62.0 <= y <= 80.0
    laufwerk = abgerundetes_rechteck(x, y, 25.0, 78.0, 103.0, 105.0, 8.0)
    return "weiss" if wolke or stiel or laufwerk else "blau"


def logo():
    n = 128
    zeilen = []
    for py in range(n):
        # The gradient runs from the top of the square to its bottom.
        t = min(max((py + 0.5 - 5.0) / 118.0, 0.0), 1.0)
        blau = [LOGO_OBEN[i] + (LOGO_UNTEN[i] - LOGO_OBEN[i]) * t for i in range(3)]
        zeile = bytearray()
        for px in range(n):
            innen = weiss = 0
            for sy in range(PROBEN):
                for sx in range(PROBEN):
                    art = logo_form(px + (sx + 0.5) / PROBEN, py + (sy + 0.5) / PROBEN)
                    if art:
                        innen += 1
                        weiss += art == "weiss"
            if innen:
                w = weiss / innen
                farbe = [round(b * (1 - w) + 255 * w) for b in blau]
            else:
                farbe = [0, 0, 0]
            zeile += bytes(farbe + [round(255 * innen / (PROBEN * PROBEN))])
        zeilen.append(bytes(zeile))
    return png(n, n, zeilen)


BILDER = {"app/icons/tray_basis.png": tray_basis, "ui/logo.png": logo}


def main():
    wurzel = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parents[2]
    for name, zeichne in BILDER.items():
        ziel = wurzel / name
        ziel.parent.mkdir(parents=True, exist_ok=True)
        ziel.write_bytes(zeichne())


if __name__ == "__main__":
    main()
