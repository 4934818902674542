"""What the picture scripts share: shapes sampled PROBEN x PROBEN per pixel over a vertical gradient of
blue, white where the symbol lies, and the rows written as PNG with zlib. Standard library only."""
import struct
import zlib

# The symbol's blue, at the top and at the bottom of its square.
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


def zeilen(n, form, verlauf, oben=OBEN, unten=UNTEN):
    """The n x n RGBA rows of a picture. form(x, y), in pixel units, is None outside the picture, True
    where it is white and False where it is blue; verlauf(py) is the gradient's share (0 at the top, 1 at
    the bottom) for the pixel row py. Edges are as transparent as the share of samples outside."""
    ergebnis = []
    for py in range(n):
        t = verlauf(py)
        blau = [oben[i] + (unten[i] - oben[i]) * t for i in range(3)]
        zeile = bytearray()
        for px in range(n):
            innen = weiss = 0
            for sy in range(PROBEN):
                for sx in range(PROBEN):
                    art = form(px + (sx + 0.5) / PROBEN, py + (sy + 0.5) / PROBEN)
                    if art is not None:
                        innen += 1
                        weiss += art
            if innen:
                w = weiss / innen
                farbe = [round(b * (1 - w) + 255 * w) for b in blau]
            else:
                farbe = [0, 0, 0]
            zeile += bytes(farbe + [round(255 * innen / (PROBEN * PROBEN))])
        ergebnis.append(bytes(zeile))
    return ergebnis
