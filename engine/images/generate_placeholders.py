#!/usr/bin/env python3
"""Writes the placeholder target images of this folder.

We do not ship target firmware. These files stand in for it with exactly the
sizes and the sharing that the boot stage expects: a recognisable header
("QVFS" for first-stage images, "QVDR" for DRAM images, then the image name),
a deterministic pseudo-random body, and zero bytes at the end, as real images
have. A deploying organisation replaces the files with its firmware and
rebuilds; the engine sends whatever lengths the files have.
"""
import pathlib
import struct

FIRST_STAGE = {  # file name: stored size
    "firststage_00.bin": 1392,  # codes 0 and 7
    "firststage_01.bin": 1416,  # codes 1, 2, 3
    "firststage_04.bin": 1376,
    "firststage_05.bin": 1376,
    "firststage_06.bin": 1392,  # codes 6, 8, 9, 10
    "firststage_11.bin": 1200,  # codes 11, 12
    "firststage_13.bin": 1232,  # codes 13, 14
    "firststage_15.bin": 1392,
    "firststage_16.bin": 1480,
    "firststage_32.bin": 872,
    "firststage_33.bin": 1040,
    "firststage_64.bin": 1016,
    "firststage_65.bin": 1016,
    "firststage_66.bin": 1016,
    "firststage_67.bin": 1176,
}
DRAM = {"dram_a.bin": 19200, "dram_b.bin": 17420, "dram_c.bin": 61832}
TRAILING_ZEROS = 4


def image(magic: bytes, name: str, size: int) -> bytes:
    header = magic + name.encode().ljust(12, b"\0") + struct.pack("<I", size)
    state = sum(name.encode()) * 2654435761 & 0xFFFFFFFF or 1
    body = bytearray()
    while len(header) + len(body) < size - TRAILING_ZEROS:
        state ^= (state << 13) & 0xFFFFFFFF
        state ^= state >> 17
        state ^= (state << 5) & 0xFFFFFFFF
        body.append(state & 0xFF)
    return header + bytes(body) + bytes(TRAILING_ZEROS)


def main() -> None:
    here = pathlib.Path(__file__).resolve().parent
    for name, size in FIRST_STAGE.items():
        (here / name).write_bytes(image(b"QVFS", name[:-4], size))
    for name, size in DRAM.items():
        (here / name).write_bytes(image(b"QVDR", name[:-4], size))


if __name__ == "__main__":
    main()
