#!/usr/bin/env python3
"""Draws the player's pictures and writes them as XPM files beside this script.

The XPM files are the sources the build compiles in; this script is how they were made and
is run again by hand after a change (python3 draw.py), its output committed with it. Every
picture is 32 by 32 pels in the 16 colours of its palette; the button bitmaps share one
raised button face, and the compact disc of the about box and of the window icon is drawn
once and used by both. The disc is also drawn at 48 by 48 pels (icon1_48.xpm) for the
desktop's icon theme, where 48 is the common size of a launcher: one and a half times the
32-pel picture would double every other pel.

Coordinates: x from 0 (left) to 31, y from 0 (top) to 31 (to 47 at 48 pels).
"""

import math
import os

SIZE = 32

# One character per colour in the XPM text; the same character names the same role in every
# file ("r" is the dark red of that picture's palette).
BLACK, DARK_RED, DARK_GREEN, OLIVE = "#", "r", "g", "y"
DARK_BLUE, PURPLE, TEAL, GREY = "b", "p", "t", "+"
SILVER, RED, GREEN, YELLOW = ".", "R", "G", "Y"
BLUE, MAGENTA, CYAN, WHITE = "B", "P", "T", "w"
PALE_GREY, VERY_DARK_GREY, NONE = ":", "%", " "

# The palettes, entry by entry.
STANDARD = [
    (BLACK, (0, 0, 0)), (DARK_RED, (128, 0, 0)), (DARK_GREEN, (0, 128, 0)),
    (OLIVE, (128, 128, 0)), (DARK_BLUE, (0, 0, 128)), (PURPLE, (128, 0, 128)),
    (TEAL, (0, 128, 128)), (GREY, (128, 128, 128)), (SILVER, (192, 192, 192)),
    (RED, (255, 0, 0)), (GREEN, (0, 255, 0)), (YELLOW, (255, 255, 0)),
    (BLUE, (0, 0, 255)), (MAGENTA, (255, 0, 255)), (CYAN, (0, 255, 255)),
    (WHITE, (255, 255, 255)),
]
SILVER_FIRST = STANDARD[:7] + [STANDARD[8], STANDARD[7]] + STANDARD[9:]
BRIGHTER = [STANDARD[0]] + [
    (DARK_RED, (192, 0, 0)), (DARK_GREEN, (0, 192, 0)), (OLIVE, (192, 192, 0)),
    (DARK_BLUE, (0, 0, 192)), (PURPLE, (192, 0, 192)), (TEAL, (0, 192, 192)),
] + [STANDARD[8], STANDARD[7]] + STANDARD[9:]
DISC = [
    (WHITE, (255, 255, 255)), (BLUE, (0, 0, 255)), (RED, (255, 0, 0)),
    (MAGENTA, (255, 0, 255)), (GREEN, (0, 255, 0)), (CYAN, (0, 255, 255)),
    (YELLOW, (255, 255, 0)), (BLACK, (0, 0, 0)), (GREY, (128, 128, 128)),
    (DARK_BLUE, (0, 0, 128)), (DARK_RED, (128, 0, 0)), (PURPLE, (128, 0, 128)),
    (DARK_GREEN, (0, 128, 0)), (TEAL, (0, 128, 128)), (OLIVE, (128, 128, 0)),
    (PALE_GREY, (204, 204, 204)),
]
MIXER = [
    (BLACK, (0, 0, 0)), (VERY_DARK_GREY, (63, 63, 63)), (DARK_GREEN, (0, 128, 0)),
    (TEAL, (0, 128, 128)), (DARK_RED, (128, 0, 0)), (PURPLE, (128, 0, 128)),
    (OLIVE, (128, 128, 0)), (GREY, (128, 128, 128)), (PALE_GREY, (204, 204, 204)),
    (BLUE, (0, 0, 255)), (GREEN, (0, 255, 0)), (CYAN, (0, 255, 255)),
    (RED, (255, 0, 0)), (MAGENTA, (255, 0, 255)), (YELLOW, (255, 255, 0)),
    (WHITE, (255, 255, 255)),
]


class Picture:
    def __init__(self, fill, size=SIZE):
        self.size = size
        self.pels = [[fill] * size for _ in range(size)]

    def get(self, x, y):
        return self.pels[y][x]

    def put(self, x, y, colour):
        if 0 <= x < self.size and 0 <= y < self.size:
            self.pels[y][x] = colour

    def paint(self, mask, colour):
        for x, y in mask:
            self.put(x, y, colour)

    def art(self, x0, y0, rows):
        """Copies a block of pel art; a blank in the art leaves the pel as it was."""
        for dy, row in enumerate(rows):
            for dx, colour in enumerate(row):
                if colour != NONE:
                    self.put(x0 + dx, y0 + dy, colour)


# Shapes as sets of pels.

def rect(x0, y0, x1, y1):
    """The pels from (x0, y0) to (x1, y1), both corners included."""
    return {(x, y) for x in range(x0, x1 + 1) for y in range(y0, y1 + 1)}


def line(x0, y0, x1, y1):
    pels = set()
    steps = max(abs(x1 - x0), abs(y1 - y0))
    for i in range(steps + 1):
        t = i / steps if steps else 0
        pels.add((round(x0 + (x1 - x0) * t), round(y0 + (y1 - y0) * t)))
    return pels


def polygon(points):
    """The pels whose centres lie inside the polygon (corners given in pel coordinates)."""
    pels = set()
    for y in range(SIZE):
        for x in range(SIZE):
            px, py = x + 0.5, y + 0.5
            inside = False
            for (ax, ay), (bx, by) in zip(points, points[1:] + points[:1]):
                if (ay > py) != (by > py):
                    cross = ax + (py - ay) * (bx - ax) / (by - ay)
                    if px < cross:
                        inside = not inside
            if inside:
                pels.add((x, y))
    return pels


def stroke(x0, y0, x1, y1, width):
    """A straight band of the given width between two points (pel coordinates)."""
    pels = set()
    dx, dy = x1 - x0, y1 - y0
    length2 = dx * dx + dy * dy
    for y in range(SIZE):
        for x in range(SIZE):
            px, py = x + 0.5, y + 0.5
            t = max(0.0, min(1.0, ((px - x0) * dx + (py - y0) * dy) / length2))
            cx, cy = x0 + t * dx, y0 + t * dy
            if (px - cx) ** 2 + (py - cy) ** 2 <= (width / 2) ** 2:
                pels.add((x, y))
    return pels


def filled(outline):
    """A convex outline with everything between its ends on every row."""
    rows = {}
    for x, y in outline:
        low, high = rows.get(y, (x, x))
        rows[y] = (min(low, x), max(high, x))
    return {(x, y) for y, (low, high) in rows.items() for x in range(low, high + 1)}


def mask_of(x0, y0, rows, mark="X"):
    """The pels marked in a block of pel art whose upper-left corner is (x0, y0)."""
    return {(x0 + dx, y0 + dy) for dy, row in enumerate(rows)
            for dx, c in enumerate(row) if c == mark}


def shifted(mask, dx, dy):
    return {(x + dx, y + dy) for x, y in mask}


def edge(mask):
    """The pels of a shape that touch a pel outside it (left, right, above or below)."""
    return {(x, y) for x, y in mask
            if any(n not in mask for n in ((x - 1, y), (x + 1, y), (x, y - 1), (x, y + 1)))}


def facing(mask, inner, dx, dy):
    """The pels of `inner` whose neighbour in direction (dx, dy) is on the shape's edge."""
    rim = mask - inner
    return {(x, y) for x, y in inner if (x + dx, y + dy) in rim}


# The raised button face shared by the button bitmaps.

def button_face(right_shadow=2):
    p = Picture(SILVER)
    for i in range(SIZE):
        for x, y in ((i, 0), (i, SIZE - 1), (0, i), (SIZE - 1, i)):
            p.put(x, y, BLACK)
    last = SIZE - 2
    for y in range(1, last + 1):
        for x in range(1, last + 1):
            light = x <= 2 or y <= 2
            dark = y >= last - 1 or x >= last - right_shadow + 1
            if light and dark:
                # Where the highlight meets the shadow the corner is cut diagonally.
                light = x + y < SIZE - 1
            if light:
                p.put(x, y, WHITE)
            elif dark:
                p.put(x, y, GREY)
    return p


def drop_shadow(p, mask, offset=2):
    p.paint(shifted(mask, offset, offset) - mask, GREY)


def bevelled(p, mask, body, light, dark):
    """A raised symbol lit from the upper left: its edges that face up or left are `light`,
    those that face down or right `dark`, the rest `body`."""
    for x, y in mask:
        lit = ((x - 1, y) not in mask) + ((x, y - 1) not in mask)
        shaded = ((x + 1, y) not in mask) + ((x, y + 1) not in mask)
        if shaded and shaded >= lit:
            p.put(x, y, dark)
        elif lit:
            p.put(x, y, light)
        else:
            p.put(x, y, body)


def engrave(p, dark_pels, light_pels):
    """Cuts an outline into the face: its walls facing the light (from the upper left) are in
    shadow, black with grey beside them, those facing away catch the light in white."""
    outline = dark_pels | light_pels
    inside = filled(outline) - outline
    p.paint(dark_pels, BLACK)
    p.paint(light_pels, WHITE)
    p.paint(shifted(dark_pels, 1, 1) & inside, GREY)


# The pictures.

def exit_cross():
    p = button_face()
    mask = stroke(9, 9, 23, 23, 5.2) | stroke(23, 9, 9, 23, 5.2)
    drop_shadow(p, mask)
    bevelled(p, mask, DARK_RED, RED, BLACK)
    return p


def stop_square():
    p = button_face()
    a, b = 8, 23
    engrave(p, line(a, a, b, a) | line(a, a, a, b), line(a + 1, b, b, b) | line(b, a + 1, b, b))
    return p


def right_triangle(p, top, height, left=10):
    """The engraved outline of a right-pointing triangle whose left side starts at `top`."""
    bottom = top + height - 1
    apex = (left + height - 2, top + height // 2)
    side = line(left, top, left, bottom)
    engrave(p, side | line(left, top, *apex), line(left, bottom, *apex) - side)


def play():
    p = button_face()
    right_triangle(p, top=5, height=15)
    a, b, top, bottom = 10, 24, 22, 25
    engrave(p, line(a, top, b, top) | line(a, top, a, bottom),
            line(a + 1, bottom, b, bottom) | line(b, top + 1, b, bottom))
    return p


def next_entry():
    p = button_face()
    right_triangle(p, top=7, height=17)
    return p


def previous_entry():
    p = button_face()
    top, height, right = 7, 17, 21
    bottom = top + height - 1
    apex = (right - height + 2, top + height // 2)
    side = line(right, top, right, bottom)
    engrave(p, line(right, top, *apex) - side, line(right, bottom, *apex) | side)
    return p


def plus():
    p = button_face()
    mask = rect(14, 8, 17, 23) | rect(8, 14, 23, 17)
    drop_shadow(p, mask)
    bevelled(p, mask, YELLOW, YELLOW, OLIVE)  # an olive lower edge sets it off the face
    return p


def minus():
    p = button_face()
    mask = rect(8, 14, 23, 17)
    drop_shadow(p, mask)
    bevelled(p, mask, RED, RED, DARK_RED)
    return p


def book():
    p = button_face(right_shadow=1)
    spine, outer, depth = 16, 12, 14

    # The top edge of a page rises from the spine and from the outer edge to a hump between.
    def top(x):
        t = abs(x - spine) / outer
        return round(8 - 4 * math.sin(math.pi * min(t, 1.0) ** 0.8) + (1 if t == 0 else 0))

    columns = range(spine - outer, spine + outer + 1)
    pages = {(x, y) for x in columns for y in range(top(x), top(x) + depth + 1)}
    # The block of pages below the open ones, a pel deeper at the outer edges.
    block = {(x, top(x) + depth + 1) for x in columns} | {
        (x, top(x) + depth + 2) for x in columns if abs(x - spine) > 2}
    p.paint(pages | block, WHITE)
    p.paint(edge(pages | block) | {(x, y) for x, y in pages | block if x == spine}, BLACK)
    p.paint({(x, top(x) + depth + 1) for x in columns if abs(x - spine) > 1}, BLACK)
    for x in columns:
        if 2 < abs(x - spine) < outer - 1:
            for k in range(3, depth - 1, 2):
                p.put(x, top(x) + k, GREY)
    # The bookmark hangs from the foot of the spine.
    foot = top(spine) + depth + 2
    p.paint(rect(spine, foot, spine + 1, foot + 2) - {(spine + 1, foot + 2)}, RED)
    return p


def swap():
    p = button_face()
    for i, colour in enumerate((YELLOW, DARK_GREEN, DARK_RED, DARK_BLUE)):
        top = 6 + i * 5
        p.paint(rect(4, top, 15, top + 3), BLACK)
        p.paint(rect(5, top + 1, 14, top + 2), colour)
    # The arc: the right half of an elliptic ring from the top bar round to the bottom bar.
    cx, cy = 21.0, 15.5

    def inside(x, y, rx, ry):
        return ((x + 0.5 - cx) / rx) ** 2 + ((y + 0.5 - cy) / ry) ** 2 <= 1.0

    p.paint({(x, y) for x in range(21, SIZE) for y in range(SIZE)
             if inside(x, y, 6.6, 8.5) and not inside(x, y, 4.6, 6.5)}, BLACK)
    head = ["   #", "  ##", " ###", "####", "####", " ###", "  ##", "   #"]
    p.art(18, 4, head)
    p.art(18, 19, head)
    return p


def question():
    p = button_face()
    mask = mask_of(9, 4, [
        "    XXXXXX    ",
        "  XXXXXXXXXX  ",
        " XXXXXXXXXXXX ",
        "XXXXX    XXXXX",
        "XXXX      XXXX",
        "XXXX      XXXX",
        "          XXXX",
        "         XXXXX",
        "        XXXXX ",
        "      XXXXXX  ",
        "     XXXXX    ",
        "     XXXXX    ",
        "     XXXXX    ",
        "     XXXXX    ",
        "              ",
        "              ",
        "     XXXXX    ",
        "     XXXXX    ",
        "     XXXXX    ",
        "     XXXXX    ",
    ])
    drop_shadow(p, mask)
    rim = edge(mask)
    p.paint(mask, TEAL)
    p.paint(facing(mask, mask - rim, -1, 0) | facing(mask, mask - rim, 0, -1), CYAN)
    p.paint(rim, DARK_BLUE)
    return p


def pen():
    p = button_face()
    # Along the pen from the end of its cap (upper right) to its point (lower left).
    ax, ay, bx, by = 23.0, 8.0, 9.0, 22.0
    body = stroke(ax, ay, bx + 2, by - 2, 6.0)
    point = polygon([(bx - 1.0, by - 4.0), (bx + 4.0, by + 1.0), (5.5, 26.5)])
    mask = body | point
    drop_shadow(p, mask)
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy
    for x, y in body:
        t = ((x + 0.5 - ax) * dx + (y + 0.5 - ay) * dy) / length2
        red = 0.12 <= t < 0.22 or 0.72 <= t < 0.80
        p.put(x, y, RED if red else YELLOW)
    p.paint(point - body, SILVER)
    p.paint(edge(mask), BLACK)
    for x in range(8, 17, 2):
        p.put(x, 27, RED)
    return p


def tick():
    p = button_face()
    mask = polygon([(5, 15), (9, 12), (13, 17), (22, 6), (26, 9), (13, 24)])
    drop_shadow(p, mask)
    bevelled(p, mask, DARK_GREEN, GREEN, DARK_BLUE)
    return p


def burning_page():
    p = button_face()
    left, top, right, bottom, fold = 8, 4, 22, 26, 5
    sheet = polygon([(left, top), (right + 1 - fold, top), (right + 1, top + fold),
                     (right + 1, bottom + 1), (left, bottom + 1)])
    p.paint(shifted(sheet, 2, 1) - sheet, GREY)
    p.paint(sheet, WHITE)
    p.paint(edge(sheet), DARK_BLUE)
    p.paint(line(right + 1 - fold, top, right + 1 - fold, top + fold - 1), DARK_BLUE)
    p.paint(line(right + 1 - fold, top + fold - 1, right, top + fold - 1), DARK_BLUE)
    p.art(left - 1, 14, [
        "       R         ",
        "  R    RR    R   ",
        "  RR  RRYR  RR  R",
        " RRR RRYYR RRR RR",
        " RYRRRYYYRRRYRRR ",
        " RYYRYYYYRRYYRYR ",
        "RRYYYYYYYYYYYYRR ",
        "RYYYYYYYYYYYYYYR ",
        "RYYYYYYYYYYYYYYR ",
        "RYYYYYYYYYYYYYYR ",
        "RRYYYYYYYYYYYYRR ",
        " RRRRRRRRRRRRRR  ",
    ])
    return p


def disc(size=SIZE):
    """The compact disc over pale grey, `size` pels across, and the set of pels that the disc
    covers. The disc fills the width and all rows but the last; its hub and hole keep their
    proportions, each centred on the disc (an even width about the middle column line, an
    odd height about the middle row)."""
    p = Picture(PALE_GREY, size)
    k = size / SIZE
    cx, cy = size / 2, (size - 1) / 2
    rx, ry = cx, cy
    covered = {(x, y) for x in range(size) for y in range(size)
               if ((x + 0.5 - cx) / rx) ** 2 + ((y + 0.5 - cy) / ry) ** 2 <= 1.0}
    # The silver surface: grey and pale grey in a checkerboard.
    for x, y in covered:
        p.put(x, y, PALE_GREY if (x + y) % 2 else GREY)
    # Two opposite sectors of rainbow reflection bands from the hub to the rim.
    bands = [TEAL, CYAN, YELLOW, GREEN, MAGENTA, BLUE, OLIVE]
    for x, y in covered:
        dx, dy = x + 0.5 - cx, y + 0.5 - cy
        angle = math.degrees(math.atan2(-dy, dx)) % 180
        start, spread = 25.0, 42.0
        if start <= angle < start + spread:
            p.put(x, y, bands[int((angle - start) / spread * len(bands))])
    p.paint(edge(covered) | {(x, y) for x, y in covered if x in (0, size - 1) or y == 0},
            BLACK)

    def centred(half_width, half_height):
        across, down = math.ceil(half_width * k), math.ceil(half_height * k - 0.5)
        mid_x, mid_y = size // 2, (size - 1) // 2
        return rect(mid_x - across, mid_y - down, mid_x + across - 1, mid_y + down)

    p.paint(centred(3, 3.5), GREY)
    p.paint(centred(1, 1.5), PALE_GREY)
    return p, covered


def about_picture():
    return disc()[0]


def window_icon(size=SIZE):
    p, covered = disc(size)
    for y in range(size):
        for x in range(size):
            if (x, y) not in covered:
                p.put(x, y, NONE)
    return p


def desktop_icon_48():
    return window_icon(48)


def mixer():
    p = Picture(NONE)
    # The panel: a raised pale-grey plate with a very dark outline.
    p.paint(rect(1, 1, 30, 29), VERY_DARK_GREY)
    p.paint(rect(2, 2, 29, 28), WHITE)
    p.paint(rect(3, 3, 29, 28), GREY)
    p.paint(rect(3, 3, 28, 27), PALE_GREY)
    # Two compartments divided by a groove.
    p.paint(line(3, 17, 28, 17), GREY)
    p.paint(line(3, 18, 28, 18), WHITE)
    # Above: the loudspeaker, its cable and its sound.
    p.art(8, 0, [
        "       %%%%",
        "      %TTT%",
        "     %TTw+%",
        "    %TT+++%",
        "   %T++++w%",
        "%%%%T++++w%",
        "%++%+++++w%",
        "%++%+++++w%",
        "%++%++++tw%",
        "%%%%+++ttw%",
        "   %ttttt+%",
        "    %tttt+%",
        "     %ttt+%",
        "      %tt%%",
        "       %%%",
    ])
    p.art(3, 5, [
        "  ###",
        " #   ",
        "#  ##",
        "# #  #",
        "#  ##",
        " #   ",
        "  #  ",
        "   ##",
    ])
    for dy, (x0, y0, x1, y1) in enumerate([(21, 4, 26, 2), (21, 7, 27, 7), (21, 10, 26, 12)]):
        p.paint(line(x0, y0, x1, y1), GREY)
        p.paint(shifted(line(x0, y0, x1, y1), 0, 1), WHITE)
    # Below: the slider with its knob near the left end, and the light at the right.
    p.paint(line(5, 23, 19, 23), VERY_DARK_GREY)
    p.paint(line(5, 24, 19, 24), WHITE)
    p.art(7, 20, [
        "wwww%",
        "w:::%",
        "w:::%",
        "w+++%",
        "w:::%",
        "w:::%",
        "%%%%%",
    ])
    p.paint(rect(22, 20, 27, 25), TEAL)
    p.paint(rect(23, 21, 26, 24), GREEN)
    return p


PICTURES = [
    ("bitmap1", STANDARD, exit_cross),
    ("bitmap2", STANDARD, stop_square),
    ("bitmap3", STANDARD, play),
    ("bitmap4", STANDARD, previous_entry),
    ("bitmap5", STANDARD, plus),
    ("bitmap6", STANDARD, minus),
    ("bitmap7", SILVER_FIRST, book),
    ("bitmap9", BRIGHTER, swap),
    ("bitmap10", STANDARD, question),
    ("bitmap12", STANDARD, pen),
    ("bitmap13", STANDARD, tick),
    ("bitmap14", SILVER_FIRST, burning_page),
    ("bitmap15", STANDARD, next_entry),
    ("bitmap16", DISC, about_picture),
    ("icon1", DISC, window_icon),
    ("icon2", MIXER, mixer),
    ("icon1_48", DISC, desktop_icon_48),
]


def xpm(name, palette, picture):
    colours = list(palette)
    if any(NONE in row for row in picture.pels):
        colours.append((NONE, None))
    known = {key for key, _ in colours}
    for row in picture.pels:
        for colour in row:
            if colour not in known:
                raise ValueError(f"{name}: colour {colour!r} is not in its palette")
    lines = [f"{picture.size} {picture.size} {len(colours)} 1"]
    for key, rgb in colours:
        value = "None" if rgb is None else "#%02X%02X%02X" % rgb
        lines.append(f"{key} c {value}")
    lines += ["".join(row) for row in picture.pels]
    body = ",\n".join(f'"{text}"' for text in lines)
    return f"/* XPM */\nstatic const char* const {name}_xpm[] = {{\n{body}\n}};\n"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for name, palette, draw in PICTURES:
        with open(os.path.join(here, name + ".xpm"), "w") as out:
            out.write(xpm(name, palette, draw()))


if __name__ == "__main__":
    main()
