#!/usr/bin/env python3
"""Draws the application icons into app/icons (run by hand; the results are committed).

The symbol: a blue rounded square, darker at the top, with a white cloud joined by a short line to a
white drive bar. Drawn with 4x4 supersampling, written as PNG and as a multi-size ICO."""
import math
import struct
import sys
import zlib
from pathlib import Path

OBEN = (0x1E, 0x4F, 0xA8)
UNTEN = (0x3A, 0x8D, 0xE6)


def im_abgerundeten_quadrat(x, y, r):
    # unit square [0,1]^2 with corner radius r
    dx = max(r - x, 0, x - (1 - r))
    dy = max(r - y, 0, y - (1 - r))
    return dx * dx + dy * dy <= r * r


def im_weiss(x, y):
    wolke = [(0.40, 0.40, 0.13), (0.55, 0.33, 0.16), (0.67, 0.43, 0.11)]
    for cx, cy, r in wolke:
        if (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
            return True
    if 0.27 <= x <= 0.78 and 0.40 <= y <= 0.54:  # flat base of the cloud
        return True
    if 0.485 <= x <= 0.535 and 0.54 <= y <= 0.66:  # the line down to the drive
        return True
    if 0.24 <= x <= 0.76 and 0.66 <= y <= 0.78:  # the drive bar
        return True
    return False


def zeichnen(n):
    s = 4
    zeilen = []
    for py in range(n):
        zeile = bytearray([0])
        for px in range(n):
            innen = weiss = 0
            for sy in range(s):
                for sx in range(s):
                    x = (px + (sx + 0.5) / s) / n
                    y = (py + (sy + 0.5) / s) / n
                    if im_abgerundeten_quadrat(x, y, 0.2):
                        innen += 1
                        if im_weiss(x, y):
                            weiss += 1
            t = py / max(n - 1, 1)
            blau = [OBEN[i] + (UNTEN[i] - OBEN[i]) * t for i in range(3)]
            if innen:
                w = weiss / innen
                farbe = [round(b * (1 - w) + 255 * w) for b in blau]
            else:
                farbe = [0, 0, 0]
            zeile += bytes(farbe + [round(255 * innen / (s * s))])
        zeilen.append(bytes(zeile))
    return zeilen


def png(n):
    def block(art, daten):
        return struct.pack(">I", len(daten)) + art + daten + struct.pack(">I", zlib.crc32(art + daten))

    roh = b"".join(zeichnen(n))
    return (b"\x89PNG\r\n\x1a\n" + block(b"IHDR", struct.pack(">IIBBBBB", n, n, 8, 6, 0, 0, 0)) +
            block(b"IDAT", zlib.compress(roh, 9)) + block(b"IEND", b""))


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
    bilder = {n: png(n) for n in (16, 24, 32, 48, 128, 256)}
    (ziel / "32x32.png").write_bytes(bilder[32])
    (ziel / "128x128.png").write_bytes(bilder[128])
    (ziel / "128x128@2x.png").write_bytes(bilder[256])
    (ziel / "icon.ico").write_bytes(ico([(n, bilder[n]) for n in (16, 24, 32, 48, 256)]))


if __name__ == "__main__":
    main()
