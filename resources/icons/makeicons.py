#!/usr/bin/env python3
"""Draws the application icon, a flash chip with a download arrow, as PNG
files of several sizes beside this script, and gathers them into
quorvell.ico for the Windows executables. Only the standard library is
used; run it again after changing the drawing and commit the files."""

import os
import struct
import zlib

SIZES = (16, 24, 32, 48, 64, 128, 256)

BODY = (43, 58, 74, 255)
PIN = (200, 204, 208, 255)
MARK = (120, 138, 156, 255)
ARROW = (255, 179, 0, 255)


def rounded_rect(x0, y0, x1, y1, radius):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        cx = min(max(x, x0 + radius), x1 - radius)
        cy = min(max(y, y0 + radius), y1 - radius)
        return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2
    return inside


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def circle(cx, cy, radius):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def triangle(a, b, c):
    def side(p, q, x, y):
        return (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0])

    def inside(x, y):
        s1, s2, s3 = side(a, b, x, y), side(b, c, x, y), side(c, a, x, y)
        return (s1 >= 0 and s2 >= 0 and s3 >= 0) or (s1 <= 0 and s2 <= 0 and s3 <= 0)
    return inside


def layers():
    """Shapes in a unit square, bottom first, with their colours."""
    result = []
    for centre in (0.35, 0.5, 0.65):
        half = 0.045
        result.append((rect(centre - half, 0.07, centre + half, 0.2), PIN))
        result.append((rect(centre - half, 0.8, centre + half, 0.93), PIN))
        result.append((rect(0.07, centre - half, 0.2, centre + half), PIN))
        result.append((rect(0.8, centre - half, 0.93, centre + half), PIN))
    result.append((rounded_rect(0.17, 0.17, 0.83, 0.83, 0.07), BODY))
    result.append((circle(0.28, 0.28, 0.045), MARK))
    result.append((rect(0.44, 0.27, 0.56, 0.5), ARROW))
    result.append((triangle((0.32, 0.48), (0.68, 0.48), (0.5, 0.66)), ARROW))
    result.append((rect(0.32, 0.69, 0.68, 0.75), ARROW))
    return result


def render(size, samples=6):
    shapes = layers()
    rows = []
    for py in range(size):
        row = bytearray([0])  # PNG filter type: none
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    x = (px + (sx + 0.5) / samples) / size
                    y = (py + (sy + 0.5) / samples) / size
                    colour = None
                    for inside, c in shapes:
                        if inside(x, y):
                            colour = c
                    if colour:
                        for i in range(3):
                            acc[i] += colour[i]
                        acc[3] += 255
            n = samples * samples
            alpha = acc[3] / n
            if alpha == 0:
                row += bytes(4)
            else:
                covered = acc[3] / 255
                row += bytes([round(acc[i] / covered) for i in range(3)] + [round(alpha)])
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))


def ico(images):
    """An icon file whose entries are the PNG images, (size, bytes) each."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries = b""
    for size, data in images:
        side = 0 if size >= 256 else size  # 0 stands for 256
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return header + entries + b"".join(data for _, data in images)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    images = []
    for size in SIZES:
        data = png(size, render(size))
        images.append((size, data))
        with open(os.path.join(here, "quorvell-%d.png" % size), "wb") as out:
            out.write(data)
    with open(os.path.join(here, "quorvell.ico"), "wb") as out:
        out.write(ico(images))


if __name__ == "__main__":
    main()
