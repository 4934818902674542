#!/usr/bin/env python3
"""Draws the program's built-in pictures (run by hand; the results are committed and embedded).

  tools/bilder/zeichnen.py [ZIELORDNER]      default: app/icons of this tree

tray_basis.png: the 32 x 32 RGBA base of the tray icon. A blue rounded square, darker at the top and
lighter at the bottom, with a white cloud joined by a short stem to a white drive bar. The program draws
its status dot over the lower right corner (centre 24.5, 24.5, radius 8.5), so the symbol keeps to the
upper left and nothing of it lies under the dot.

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


BILDER = {"tray_basis.png": tray_basis}


def main():
    ziel = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parents[2] / "app" / "icons"
    ziel.mkdir(parents=True, exist_ok=True)
    for name, zeichne in BILDER.items():
        (ziel / name).write_bytes(zeichne())


if __name__ == "__main__":
    main()
