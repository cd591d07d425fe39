#!/usr/bin/env python3
"""Draws docs/panel.png: the status panel as a VGA showed it, from a real run on the demo.

panel_snapshot (tools/) runs the program's job in-process on demo/speech.voc and writes
the adapter's text memory and font memory once the file is processed. This script draws
those 80x25 cells in VGA text mode 3: 9x16 dots a cell (720x400), the sixteen colours of
the VGA palette, attribute bit 7 a bright background while blinking is off, and the ninth
dot column blank except for the line-drawing codes 0xC0 to 0xDF, which repeat their
eighth. Codes whose shape the program loaded are drawn from its font memory; every other
code has the VGA's own 8x16 shape, taken from the console font of Debian's console-data.

  make-panel-png.py [--build DIR] [--output PNG] [--compare PNG]

--compare draws the picture and compares its pixels with an existing PNG instead of
writing one: exit status 0 when they are the same, 1 when they differ. Without the VGA
font the script draws nothing and exits with status 77.
"""
import argparse
import gzip
import os
import struct
import subprocess
import sys
import tempfile
import zlib

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ROM_FONT = "/usr/share/consolefonts/default8x16.psf.gz"  # console-data: the VGA's 8x16 shapes, code page 437

COLUMNS, ROWS, CELL_WIDTH, CELL_HEIGHT = 80, 25, 9, 16
FONT_SLOT = 32
VGA_PALETTE = [
    (0x00, 0x00, 0x00), (0x00, 0x00, 0xAA), (0x00, 0xAA, 0x00), (0x00, 0xAA, 0xAA),
    (0xAA, 0x00, 0x00), (0xAA, 0x00, 0xAA), (0xAA, 0x55, 0x00), (0xAA, 0xAA, 0xAA),
    (0x55, 0x55, 0x55), (0x55, 0x55, 0xFF), (0x55, 0xFF, 0x55), (0x55, 0xFF, 0xFF),
    (0xFF, 0x55, 0x55), (0xFF, 0x55, 0xFF), (0xFF, 0xFF, 0x55), (0xFF, 0xFF, 0xFF),
]


def snapshot(build):
    """Builds panel_snapshot and runs it on the demo: text memory, own-shape flags, font memory, blinking."""
    subprocess.run(["cmake", "--build", build, "--target", "panel_snapshot"], check=True,
                   stdout=subprocess.DEVNULL)
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "snapshot")
        subprocess.run([os.path.join(build, "tools", "panel_snapshot"), path,
                        os.path.join(SOURCE, "demo", "speech.voc"), os.path.join(work, "clean.voc")],
                       check=True, stdin=subprocess.DEVNULL)
        with open(path, "rb") as file:
            data = file.read()
    cells = COLUMNS * ROWS * 2
    expected = cells + 256 + 256 * FONT_SLOT + 1
    if len(data) != expected:
        sys.exit(f"snapshot is {len(data)} bytes, not {expected}")
    text = data[:cells]
    own = data[cells:cells + 256]
    font = data[cells + 256:cells + 256 + 256 * FONT_SLOT]
    return text, own, font, data[-1] == 1


def rom_shapes():
    """The 256 standard 8x16 shapes in code order, from a PSF 1 font."""
    if not os.path.exists(ROM_FONT):
        print(f"skipped: {ROM_FONT} is missing (apt-get install console-data)")
        sys.exit(77)
    data = gzip.open(ROM_FONT).read()
    if data[:2] != b"\x36\x04" or data[3] != CELL_HEIGHT:
        sys.exit(f"{ROM_FONT} is not a PSF 1 font of 16 lines")
    return [data[4 + code * 16:4 + code * 16 + 16] for code in range(256)]


def draw(text, own, font, blinking):
    rom = rom_shapes()
    shapes = [font[code * FONT_SLOT:code * FONT_SLOT + CELL_HEIGHT] if own[code] else rom[code]
              for code in range(256)]
    width = COLUMNS * CELL_WIDTH
    rows = []
    for row in range(ROWS):
        lines = [bytearray() for _ in range(CELL_HEIGHT)]
        for column in range(COLUMNS):
            offset = (row * COLUMNS + column) * 2
            code, attribute = text[offset], text[offset + 1]
            foreground = bytes(VGA_PALETTE[attribute & 0x0F])
            background = bytes(VGA_PALETTE[(attribute >> 4) & (0x07 if blinking else 0x0F)])
            for line in range(CELL_HEIGHT):
                bits = shapes[code][line]
                ninth = bits & 1 if 0xC0 <= code <= 0xDF else 0
                for dot in range(8):
                    lines[line] += foreground if bits & (0x80 >> dot) else background
                lines[line] += foreground if ninth else background
        rows.extend(bytes(line) for line in lines)
    assert all(len(line) == width * 3 for line in rows)
    return width, ROWS * CELL_HEIGHT, rows


def png_bytes(width, height, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    raw = b"".join(b"\x00" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def png_pixels(path):
    """Width, height and RGB rows of an 8-bit RGB or RGBA PNG, any filters."""
    with open(path, "rb") as file:
        data = file.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit(f"{path} is not a PNG file")
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        sys.exit(f"{path}: only 8-bit RGB or RGBA, not interlaced")
    channels = 3 if colour == 2 else 4
    stride = width * channels
    raw = zlib.decompress(idat)
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            left = line[x - channels] if x >= channels else 0
            up = previous[x]
            corner = previous[x - channels] if x >= channels else 0
            if kind == 1:
                line[x] = (line[x] + left) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + up) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                predictor = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                line[x] = (line[x] + predictor) & 0xFF
        previous = line
        if channels == 4:
            line = bytearray(b for i, b in enumerate(line) if i % 4 != 3)
        rows.append(bytes(line))
    return width, height, rows


def main():
    parser = argparse.ArgumentParser(description="Draw docs/panel.png from a run on the demo.")
    parser.add_argument("--build", default=os.path.join(SOURCE, "build"), help="a configured build folder")
    parser.add_argument("--output", default=os.path.join(SOURCE, "docs", "panel.png"))
    parser.add_argument("--compare", metavar="PNG", help="compare with this PNG instead of writing")
    arguments = parser.parse_args()

    width, height, rows = draw(*snapshot(arguments.build))
    if arguments.compare:
        other = png_pixels(arguments.compare)
        if other[:2] != (width, height):
            print(f"{arguments.compare} is {other[0]}x{other[1]}, the panel {width}x{height}")
            return 1
        differing = sum(1 for a, b in zip(rows, other[2]) for x in range(0, len(a), 3) if a[x:x + 3] != b[x:x + 3])
        if differing:
            print(f"{arguments.compare}: {differing} of {width * height} pixels differ from the panel drawn now")
            return 1
        print(f"{arguments.compare}: the same {width}x{height} pixels as the panel drawn now")
        return 0
    with open(arguments.output, "wb") as file:
        file.write(png_bytes(width, height, rows))
    print(f"{arguments.output}: {width}x{height}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
