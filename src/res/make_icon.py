#!/usr/bin/env python3
"""Draws tarnwell.ico: a memory chip with a downward arrow on a teal tile.

Each size (16, 32, 48 pixels) has its own pixel-aligned layout, so the small icon is drawn
for its grid instead of shrunk from the large one. Shapes are rendered with 16x16
supersampling and stored as 32-bit images with alpha (plus the 1-bit mask older shells use).

    python3 src/res/make_icon.py [output.ico]
"""
import struct
import sys

SUPERSAMPLE = 16
TILE_TOP = (0x2A, 0x8F, 0xB3)
TILE_BOTTOM = (0x14, 0x56, 0x70)
CHIP = (0xFF, 0xFF, 0xFF)
PINS = (0xD6, 0xEC, 0xF3)
ARROW = (0x17, 0x63, 0x80)

# Per size: tile (x0, y0, x1, y1, corner radius), chip body, pins (x0, x1 pairs with the
# y ranges above and below the body), arrow (shaft rectangle and head triangle or rows).
LAYOUTS = {
    48: dict(tile=(2, 2, 46, 46, 9), chip=(12, 15, 36, 33, 2),
             pins=[(14, 17), (20, 23), (25, 28), (31, 34)], pin_y=((10, 15), (33, 38)),
             shaft=(22, 18, 26, 24), head=((16, 23), (32, 23), (24, 31))),
    32: dict(tile=(1, 1, 31, 31, 6), chip=(8, 10, 24, 22, 1.5),
             pins=[(9, 11), (13, 15), (17, 19), (21, 23)], pin_y=((7, 10), (22, 25)),
             shaft=(14, 12, 18, 15), head=((11, 15), (21, 15), (16, 20.5))),
    # At 16 pixels the head is a stack of whole-pixel rows: a drawn triangle would blur.
    16: dict(tile=(0, 0, 16, 16, 3), chip=(3, 4, 13, 12, 0.5),
             pins=[(4, 5), (6, 7), (9, 10), (11, 12)], pin_y=((2, 4), (12, 14)),
             shaft=(7, 5, 9, 8), head_rows=[(5, 8, 11, 9), (6, 9, 10, 10), (7, 10, 9, 11)]),
}


def in_round_rect(x, y, rect):
    x0, y0, x1, y1, r = rect
    if not (x0 <= x < x1 and y0 <= y < y1):
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def in_rect(x, y, rect):
    x0, y0, x1, y1 = rect
    return x0 <= x < x1 and y0 <= y < y1


def in_triangle(x, y, tri):
    (ax, ay), (bx, by), (cx, cy) = tri

    def side(px, py, qx, qy):
        return (x - qx) * (py - qy) - (px - qx) * (y - qy)

    d1, d2, d3 = side(ax, ay, bx, by), side(bx, by, cx, cy), side(cx, cy, ax, ay)
    negative = d1 < 0 or d2 < 0 or d3 < 0
    positive = d1 > 0 or d2 > 0 or d3 > 0
    return not (negative and positive)


def blend(under, over, alpha):
    return tuple(u + (o - u) * alpha for u, o in zip(under, over))


def render(size):
    layout = LAYOUTS[size]
    tile = layout["tile"]
    pixels = []
    for py in range(size):
        row = []
        for px in range(size):
            colour = [0.0, 0.0, 0.0]
            covered = 0
            for sy in range(SUPERSAMPLE):
                for sx in range(SUPERSAMPLE):
                    x = px + (sx + 0.5) / SUPERSAMPLE
                    y = py + (sy + 0.5) / SUPERSAMPLE
                    if in_round_rect(x, y, tile):
                        t = (y - tile[1]) / (tile[3] - tile[1])
                        c = blend(TILE_TOP, TILE_BOTTOM, t)
                    elif any(in_rect(x, y, (x0, y0, x1, y1))
                             for x0, x1 in layout["pins"] for y0, y1 in layout["pin_y"]):
                        c = PINS
                    else:
                        continue
                    if any(in_rect(x, y, (x0, y0, x1, y1))
                           for x0, x1 in layout["pins"] for y0, y1 in layout["pin_y"]):
                        c = PINS
                    if in_round_rect(x, y, layout["chip"]):
                        c = CHIP
                        if (in_rect(x, y, layout["shaft"])
                                or ("head" in layout and in_triangle(x, y, layout["head"]))
                                or any(in_rect(x, y, r) for r in layout.get("head_rows", []))):
                            c = ARROW
                    covered += 1
                    colour = [a + b for a, b in zip(colour, c)]
            samples = SUPERSAMPLE * SUPERSAMPLE
            if covered:
                r, g, b = (round(v / covered) for v in colour)
                row.append((r, g, b, round(255 * covered / samples)))
            else:
                row.append((0, 0, 0, 0))
        pixels.append(row)
    return pixels


def icon_image(size):
    pixels = render(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = bytearray()
    for row in reversed(pixels):
        for r, g, b, a in row:
            colour += bytes((b, g, r, a))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(pixels):
        bits = bytearray(mask_stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + bytes(colour) + bytes(mask)


def main():
    output = sys.argv[1] if len(sys.argv) > 1 else "tarnwell.ico"
    sizes = [16, 32, 48]
    images = [icon_image(s) for s in sizes]
    data = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for size, image in zip(sizes, images):
        data += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    with open(output, "wb") as f:
        f.write(data + b"".join(images))


if __name__ == "__main__":
    main()
