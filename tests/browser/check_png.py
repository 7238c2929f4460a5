#!/usr/bin/env python3
"""Checks a PNG screenshot: its size, that it is not blank, and that given boxes hold ink or a
given colour. Usage:
  check_png.py FILE --size W H [--frame W H] [--ink X0 Y0 X1 Y1]... [--colour RRGGBB X0 Y0 X1 Y1]...
               [--contrast RATIO N X0 Y0 X1 Y1]...
--frame W H: the picture was shown at W x H on a magenta page: the column x = W and the row
y = H are magenta, the column and row just inside are not.
--colour: at least 5 pixels of the box are of that colour (within a small distance).
--contrast: at least N pixels of the box stand RATIO:1 or more against white."""
import struct
import sys
import zlib


def read_png(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit(f"{path}: not a PNG file")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    channels = {2: 3, 6: 4, 0: 1, 4: 2}.get(colour)
    if depth != 8 or channels is None or interlace != 0:
        sys.exit(f"{path}: unsupported PNG (depth {depth}, colour type {colour})")
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous, pos = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[pos], bytearray(raw[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                pred = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                line[i] = (line[i] + pred) & 0xFF
        rows.append(line)
        previous = line

    def pixel(x, y):
        row = rows[y]
        if channels >= 3:
            return tuple(row[x * channels:x * channels + 3])
        return (row[x * channels],) * 3

    return width, height, pixel


def contrast(rgb):
    """The contrast ratio of a colour against white (WCAG 2)."""
    def channel(c):
        c /= 255
        return c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = map(channel, rgb)
    return 1.05 / (0.2126 * r + 0.7152 * g + 0.0722 * b + 0.05)


def main(argv):
    path, args = argv[1], argv[2:]
    width, height, pixel = read_png(path)
    failures = []
    i = 0
    while i < len(args):
        opt = args[i]
        if opt == "--size":
            w, h = int(args[i + 1]), int(args[i + 2])
            if (width, height) != (w, h):
                failures.append(f"size {width}x{height}, expected {w}x{h}")
            i += 3
        elif opt == "--frame":
            w, h = int(args[i + 1]), int(args[i + 2])
            magenta = lambda p: p[0] > 230 and p[1] < 30 and p[2] > 230
            if not all(magenta(pixel(w, y)) for y in range(0, h, 7)):
                failures.append(f"column {w} is not the page: the picture is wider than {w}")
            if all(magenta(pixel(w - 1, y)) for y in range(0, h, 7)):
                failures.append(f"column {w - 1} is the page: the picture is narrower than {w}")
            if not all(magenta(pixel(x, h)) for x in range(0, w, 7)):
                failures.append(f"row {h} is not the page: the picture is taller than {h}")
            if all(magenta(pixel(x, h - 1)) for x in range(0, w, 7)):
                failures.append(f"row {h - 1} is the page: the picture is shorter than {h}")
            i += 3
        elif opt == "--ink":
            x0, y0, x1, y1 = map(int, args[i + 1:i + 5])
            dark = sum(1 for y in range(y0, y1) for x in range(x0, x1) if sum(pixel(x, y)) < 300)
            if dark < 20:
                failures.append(f"no text drawn in ({x0},{y0})-({x1},{y1}): {dark} dark pixels")
            i += 5
        elif opt == "--colour":
            want = tuple(int(args[i + 1][k:k + 2], 16) for k in (0, 2, 4))
            x0, y0, x1, y1 = map(int, args[i + 2:i + 6])
            near = sum(1 for y in range(y0, y1) for x in range(x0, x1)
                       if sum(abs(a - b) for a, b in zip(pixel(x, y), want)) < 60)
            if near < 5:
                failures.append(f"colour #{args[i + 1]} missing in ({x0},{y0})-({x1},{y1})")
            i += 6
        elif opt == "--contrast":
            ratio, least = float(args[i + 1]), int(args[i + 2])
            x0, y0, x1, y1 = map(int, args[i + 3:i + 7])
            strong = sum(1 for y in range(y0, y1) for x in range(x0, x1)
                         if contrast(pixel(x, y)) >= ratio)
            if strong < least:
                failures.append(f"({x0},{y0})-({x1},{y1}): {strong} pixels of {ratio}:1 contrast "
                                f"on white, fewer than {least}")
            i += 7
        else:
            sys.exit(f"unknown option {opt}")
    # Not blank: a fair share of the picture is not background, in several colours.
    sample = [pixel(x, y) for y in range(0, height, 3) for x in range(0, width, 3)]
    ink = sum(1 for p in sample if p != (255, 255, 255))
    if ink < len(sample) // 50:
        failures.append(f"blank: {ink} of {len(sample)} sampled pixels are not white")
    if len({(p[0] // 32, p[1] // 32, p[2] // 32) for p in sample}) < 4:
        failures.append("fewer than 4 distinct colours")
    for f in failures:
        print(f"{path}: {f}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
