#!/usr/bin/env python3
"""Draws the default window icon: a 128 x 128 image as raw RGBA bytes (65,536 bytes).

A rounded green square holding a cluster of berries. Run it to remake
config/icons/window-icon.rgba; the build compiles that file in unchanged.
usage: make_window_icon.py OUTPUT
"""
import math
import sys

SIZE = 128
RADIUS = 26
GREEN_TOP, GREEN_BOTTOM = (74, 160, 96), (40, 110, 64)
BERRY, BERRY_LIGHT = (92, 38, 110), (170, 110, 190)
BERRIES = [(50, 56, 17), (78, 56, 17), (64, 80, 17), (36, 80, 15), (92, 80, 15), (64, 104, 13)]


def coverage(x, y):
    """Share of the pixel inside the rounded square, by 4 x 4 sampling."""
    inside = 0
    for sy in range(4):
        for sx in range(4):
            px, py = x + (sx + 0.5) / 4, y + (sy + 0.5) / 4
            dx = max(RADIUS - px, px - (SIZE - RADIUS), 0)
            dy = max(RADIUS - py, py - (SIZE - RADIUS), 0)
            inside += dx * dx + dy * dy <= RADIUS * RADIUS
    return inside / 16


def pixel(x, y):
    alpha = coverage(x, y)
    if alpha == 0:
        return (0, 0, 0, 0)
    t = y / (SIZE - 1)
    colour = [round(a + (b - a) * t) for a, b in zip(GREEN_TOP, GREEN_BOTTOM)]
    for cx, cy, r in BERRIES:
        d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
        if d <= r:
            shine = max(0.0, 1 - math.hypot(x + 0.5 - (cx - r / 3), y + 0.5 - (cy - r / 3)) / (r * 0.6))
            colour = [round(a + (b - a) * shine) for a, b in zip(BERRY, BERRY_LIGHT)]
    return (*colour, round(alpha * 255))


def main():
    data = bytearray()
    for y in range(SIZE):
        for x in range(SIZE):
            data.extend(pixel(x, y))
    assert len(data) == SIZE * SIZE * 4
    with open(sys.argv[1], "wb") as out:
        out.write(data)


if __name__ == "__main__":
    main()
