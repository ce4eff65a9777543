#!/usr/bin/python3
# Builds the two panel fonts: resources/new-tetris.ttf (screen face) and resources/old-block.TTF (case face).

import io
import math
import os

from fontTools.fontBuilder import FontBuilder
from fontTools.misc.timeTools import timestampFromString
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import newTable
from fontTools.ttLib.tables._c_m_a_p import CmapSubtable
from fontTools.ttLib.tables.O_S_2f_2 import Panose

# A fixed build date keeps the files byte-identical from run to run.
FIXED_TIME = timestampFromString("Wed Jan  1 00:00:00 2025")


# ---------------------------------------------------------------------------
# Shared font assembly

def build_font(path, *, upm, glyphs, cmap, mac_cmap, names, hhea, os2, head_extra=None,
               post_fixed=False, gasp=False):
    """glyphs: ordered list of (name, advance, draw(pen) or None)."""
    order = [g[0] for g in glyphs]
    fb = FontBuilder(upm, isTTF=True)
    fb.setupGlyphOrder(order)
    # fontBuilder's own cmap writer adds a (0, 3) subtable; the panel fonts carry
    # exactly the Windows Unicode BMP and the Macintosh Roman subtables.
    fb.setupCharacterMap(cmap)
    win = CmapSubtable.newSubtable(4)
    win.platformID, win.platEncID, win.language = 3, 1, 0
    win.cmap = dict(cmap)
    mac = CmapSubtable.newSubtable(0)
    mac.platformID, mac.platEncID, mac.language = 1, 0, 0
    mac.cmap = dict(mac_cmap)
    fb.font["cmap"].tables = [mac, win]

    glyf = {}
    metrics = {}
    for name, advance, draw in glyphs:
        pen = TTGlyphPen(None)
        if draw is not None:
            draw(pen)
        glyph = pen.glyph()
        glyf[name] = glyph
        lsb = min(x for x, _ in glyph.coordinates) if glyph.numberOfContours > 0 else 0
        metrics[name] = (advance, lsb)
    fb.setupGlyf(glyf)
    fb.setupHorizontalMetrics(metrics)
    fb.setupHorizontalHeader(**hhea)
    fb.setupNameTable(names)
    fb.setupOS2(**os2)
    fb.setupPost(isFixedPitch=1 if post_fixed else 0, underlinePosition=-upm // 10,
                 underlineThickness=upm // 20)
    fb.setupHead(unitsPerEm=upm, created=FIXED_TIME, modified=FIXED_TIME,
                 fontRevision=1.0, lowestRecPPEM=8, **(head_extra or {}))
    if gasp:
        table = newTable("gasp")
        table.version = 1
        table.gaspRange = {0xFFFF: 0x000F}
        fb.font["gasp"] = table
    fb.setupMaxp()

    buf = io.BytesIO()
    fb.font.save(buf)
    data = buf.getvalue()
    with open(path, "wb") as f:
        f.write(data)
    return data


def avg_width(glyphs):
    widths = [a for _, a, _ in glyphs if a > 0]
    return round(sum(widths) / len(widths))


# ---------------------------------------------------------------------------
# Screen face: letters of rounded square blocks on a grid, three blocks wide,
# standing on a loose row of small blocks. Row 0 sits on the baseline; a
# descender takes the row below it, where the small blocks would be.

SCREEN_UPM = 2048
PITCH = 320        # block grid pitch
BLOCK = 288        # block side; the rest of the pitch is the gap
RADIUS = 56        # block corner
SIDE = 104         # side bearing on each side of the block matrix
FLOOR = 104        # side of a floor block
FLOOR_TOP = -72    # top of the floor row, just under the baseline


def rounded_square(pen, x0, y0, x1, y1, r):
    # Clockwise in the y-up glyph space: up the left side, across the top.
    pen.moveTo((x0, y0 + r))
    pen.lineTo((x0, y1 - r))
    pen.qCurveTo((x0, y1), (x0 + r, y1))
    pen.lineTo((x1 - r, y1))
    pen.qCurveTo((x1, y1), (x1, y1 - r))
    pen.lineTo((x1, y0 + r))
    pen.qCurveTo((x1, y0), (x1 - r, y0))
    pen.lineTo((x0 + r, y0))
    pen.qCurveTo((x0, y0), (x0, y0 + r))
    pen.closePath()


# Each glyph: rows from the top; the last `below` rows lie under the baseline.
# '#' is a block. Capitals and digits have five rows above the baseline.
# Three columns cannot tell every shape apart: M, N and W take more, and so
# do the glyphs that would otherwise differ from a neighbour by a corner or
# two. V tapers over five columns (else it is U without its bottom corners),
# D is four wide (else O with square corners on the left), Z runs its
# diagonal across five (else 2 with a broken middle bar) and the zero is
# slashed, five wide, so that it is neither O nor D.
SCREEN_GLYPHS = {
    "A": [".#.", "#.#", "###", "#.#", "#.#"],
    "B": ["##.", "#.#", "##.", "#.#", "##."],
    "C": [".##", "#..", "#..", "#..", ".##"],
    "D": ["###.", "#..#", "#..#", "#..#", "###."],
    "E": ["###", "#..", "##.", "#..", "###"],
    "F": ["###", "#..", "##.", "#..", "#.."],
    "G": [".##", "#..", "#.#", "#.#", ".##"],
    "H": ["#.#", "#.#", "###", "#.#", "#.#"],
    "I": ["###", ".#.", ".#.", ".#.", "###"],
    "J": ["..#", "..#", "..#", "#.#", ".#."],
    "K": ["#.#", "#.#", "##.", "#.#", "#.#"],
    "L": ["#..", "#..", "#..", "#..", "###"],
    "M": ["#...#", "##.##", "#.#.#", "#...#", "#...#"],
    "N": ["#..#", "##.#", "#.##", "#..#", "#..#"],
    "O": [".#.", "#.#", "#.#", "#.#", ".#."],
    "P": ["##.", "#.#", "##.", "#..", "#.."],
    "Q": [".#.", "#.#", "#.#", "##.", ".##"],
    "R": ["##.", "#.#", "##.", "#.#", "#.#"],
    "S": [".##", "#..", ".#.", "..#", "##."],
    "T": ["###", ".#.", ".#.", ".#.", ".#."],
    "U": ["#.#", "#.#", "#.#", "#.#", "###"],
    "V": ["#...#", "#...#", ".#.#.", ".#.#.", "..#.."],
    "W": ["#...#", "#...#", "#.#.#", "##.##", "#...#"],
    "X": ["#.#", "#.#", ".#.", "#.#", "#.#"],
    "Y": ["#.#", "#.#", ".#.", ".#.", ".#."],
    "Z": ["#####", "...#.", "..#..", ".#...", "#####"],
    "a": ["...", ".##", "#.#", "#.#", ".##"],
    "b": ["#..", "##.", "#.#", "#.#", "##."],
    "c": ["...", ".##", "#..", "#..", ".##"],
    "d": ["..#", ".##", "#.#", "#.#", ".##"],
    "e": ["...", ".#.", "###", "#..", ".##"],
    "f": [".##", "#..", "###", "#..", "#.."],
    "g": ["...", ".##", "#.#", ".##", "..#", "##."],
    "h": ["#..", "##.", "#.#", "#.#", "#.#"],
    "i": [".#.", "...", "##.", ".#.", "###"],
    "j": ["..#", "...", "..#", "..#", "#.#", ".#."],
    "k": ["#..", "#.#", "##.", "#.#", "#.#"],
    "l": ["##.", ".#.", ".#.", ".#.", ".##"],
    "m": [".....", "####.", "#.#.#", "#.#.#", "#.#.#"],
    "n": ["...", "##.", "#.#", "#.#", "#.#"],
    "o": ["...", ".#.", "#.#", "#.#", ".#."],
    "p": ["...", "##.", "#.#", "#.#", "##.", "#.."],
    "q": ["...", ".##", "#.#", "#.#", ".##", "..#"],
    "r": ["...", "#.#", "##.", "#..", "#.."],
    "s": ["...", ".##", "#..", "..#", "##."],
    "t": [".#.", "###", ".#.", ".#.", "..#"],
    "u": ["...", "#.#", "#.#", "#.#", ".##"],
    "v": ["...", "#.#", "#.#", "#.#", ".#."],
    "w": [".....", "#...#", "#.#.#", "#.#.#", ".#.#."],
    "x": ["...", "#.#", ".#.", ".#.", "#.#"],
    "y": ["...", "#.#", "#.#", ".##", "..#", "##."],
    "z": ["...", "###", "..#", ".#.", "###"],
    "0": [".###.", "#..##", "#.#.#", "##..#", ".###."],
    "1": [".#.", "##.", ".#.", ".#.", "###"],
    "2": ["###", "..#", "###", "#..", "###"],
    "3": ["###", "..#", ".##", "..#", "###"],
    "4": ["#.#", "#.#", "###", "..#", "..#"],
    "5": ["###", "#..", "###", "..#", "###"],
    "6": ["###", "#..", "###", "#.#", "###"],
    "7": ["###", "..#", "..#", ".#.", ".#."],
    "8": ["###", "#.#", "###", "#.#", "###"],
    "9": ["###", "#.#", "###", "..#", "###"],
    ".": ["#"],
    ",": ["#", "#"],
    ":": ["#", ".", "#", "."],
    ";": ["#", ".", ".", "#", "#"],
    "!": ["#", "#", "#", ".", "#"],
    "?": ["##.", "..#", ".#.", "...", ".#."],
    "+": ["...", ".#.", "###", ".#.", "..."],
    "-": ["...", "...", "###", "...", "..."],
    "=": ["...", "###", "...", "###", "..."],
    "/": ["..#", "..#", ".#.", "#..", "#.."],
    "(": [".#", "#.", "#.", "#.", ".#"],
    ")": ["#.", ".#", ".#", ".#", "#."],
    "\"": ["#.#", "#.#", "...", "...", "..."],
    "_": ["...", "###"],
}

# Glyphs whose rows reach under the baseline: how many rows lie below it.
SCREEN_BELOW = {"g": 1, "j": 1, "p": 1, "q": 1, "y": 1, ",": 1, ";": 1, "_": 1}

# Characters of Basic Latin that advance but draw nothing.
SCREEN_BLANK = "#$%&'*<>@[\\]^`{|}~"

GLYPH_NAMES = {
    " ": "space", "!": "exclam", "\"": "quotedbl", "#": "numbersign", "$": "dollar",
    "%": "percent", "&": "ampersand", "'": "quotesingle", "(": "parenleft",
    ")": "parenright", "*": "asterisk", "+": "plus", ",": "comma", "-": "hyphen",
    ".": "period", "/": "slash", ":": "colon", ";": "semicolon", "<": "less",
    "=": "equal", ">": "greater", "?": "question", "@": "at", "[": "bracketleft",
    "\\": "backslash", "]": "bracketright", "^": "asciicircum", "_": "underscore",
    "`": "grave", "{": "braceleft", "|": "bar", "}": "braceright", "~": "asciitilde",
    "0": "zero", "1": "one", "2": "two", "3": "three", "4": "four", "5": "five",
    "6": "six", "7": "seven", "8": "eight", "9": "nine",
}


def glyph_name(ch):
    return GLYPH_NAMES.get(ch, ch)


def screen_glyph(ch):
    rows = SCREEN_GLYPHS[ch]
    below = SCREEN_BELOW.get(ch, 0)
    cols = len(rows[0])
    assert all(len(r) == cols for r in rows), ch
    width = cols * PITCH - (PITCH - BLOCK)
    advance = width + 2 * SIDE
    blocks = []
    cells = []
    for i, row in enumerate(rows):
        level = len(rows) - 1 - i - below        # row index above the baseline
        for c, cell in enumerate(row):
            if cell == "#":
                cells.append((c, level))
                x0 = SIDE + c * PITCH
                y0 = level * PITCH
                blocks.append((x0, y0, x0 + BLOCK, y0 + BLOCK, RADIUS))
    if any(level == 0 for _, level in cells) and below == 0:
        # The floor: one small block under each column that the letter uses.
        used = sorted({c for row in rows for c, cell in enumerate(row) if cell == "#"})
        for c in range(min(used), max(used) + 1):
            cx = SIDE + c * PITCH + BLOCK / 2
            x0 = round(cx - FLOOR / 2)
            blocks.append((x0, FLOOR_TOP - FLOOR, x0 + FLOOR, FLOOR_TOP, 22))

    def draw(pen):
        for x0, y0, x1, y1, r in blocks:
            rounded_square(pen, x0, y0, x1, y1, r)

    return advance, draw


def notdef_box(upm_width, height, stroke):
    def draw(pen):
        x0, y0, x1, y1 = 100, 0, upm_width - 100, height
        # Outer clockwise, inner counter-clockwise.
        pen.moveTo((x0, y0)); pen.lineTo((x0, y1)); pen.lineTo((x1, y1)); pen.lineTo((x1, y0)); pen.closePath()
        a0, b0, a1, b1 = x0 + stroke, y0 + stroke, x1 - stroke, y1 - stroke
        pen.moveTo((a0, b0)); pen.lineTo((a1, b0)); pen.lineTo((a1, b1)); pen.lineTo((a0, b1)); pen.closePath()
    return draw


def build_screen_face(path):
    three_wide = 3 * PITCH - (PITCH - BLOCK) + 2 * SIDE
    glyphs = [(".notdef", three_wide, notdef_box(three_wide, 4 * PITCH + BLOCK, 96)),
              ("space", 2 * PITCH, None)]
    cmap = {0x20: "space", 0xA0: "space"}
    for code in range(0x21, 0x7F):
        ch = chr(code)
        name = glyph_name(ch)
        if ch in SCREEN_BLANK:
            glyphs.append((name, three_wide, None))
        else:
            advance, draw = screen_glyph(ch)
            glyphs.append((name, advance, draw))
        cmap[code] = name
    mac_cmap = {c: n for c, n in cmap.items() if c < 0x80}

    names = {
        "familyName": "Vexa Screen",
        "styleName": "Regular",
        "uniqueFontIdentifier": "Vexa Screen Regular 1.000",
        "fullName": "Vexa Screen Regular",
        "version": "Version 1.000",
        "psName": "VexaScreen-Regular",
    }
    cap = 4 * PITCH + BLOCK
    return build_font(
        path, upm=SCREEN_UPM, glyphs=glyphs, cmap=cmap, mac_cmap=mac_cmap, names=names,
        hhea=dict(ascent=1854, descent=-434, lineGap=67),
        os2=dict(version=4, usWeightClass=400, usWidthClass=5, fsType=0,
                 xAvgCharWidth=avg_width(glyphs), achVendID="VEXA", fsSelection=0x40,
                 sTypoAscender=1854, sTypoDescender=-434, sTypoLineGap=67,
                 usWinAscent=1854, usWinDescent=434, sxHeight=3 * PITCH + BLOCK, sCapHeight=cap,
                 ulUnicodeRange1=1 | (1 << 1), ulCodePageRange1=1,
                 yStrikeoutSize=BLOCK // 2, yStrikeoutPosition=2 * PITCH + BLOCK // 2,
                 ySubscriptXSize=1331, ySubscriptYSize=1229, ySubscriptYOffset=154,
                 ySuperscriptXSize=1331, ySuperscriptYSize=1229, ySuperscriptYOffset=717,
                 usDefaultChar=0, usBreakChar=32, usMaxContext=0),
        gasp=True)


# ---------------------------------------------------------------------------
# Case face: heavy squared capitals on a 7 x 7 grid with double-width stems.
# Cells are full ('#'), empty ('.'), or a half cut along a diagonal: the
# character names the filled corner ('F' top left, '7' top right, 'L' bottom
# left, 'J' bottom right). '<' and '>' lack the quarter at the right or left,
# 'v' and '^' the quarter at the top or bottom.

CASE_UPM = 1280
CASE_ADVANCE = 1024
CELL_W = 128
CELL_H = 160
CASE_SIDE = (CASE_ADVANCE - 7 * CELL_W) // 2

# Corners of a cell in grid units (x right, y down): TL, TR, BR, BL, centre.
_TL, _TR, _BR, _BL, _C = (0, 0), (2, 0), (2, 2), (0, 2), (1, 1)
CELL_SHAPES = {
    "#": [_TL, _TR, _BR, _BL],
    "F": [_TL, _TR, _BL],
    "7": [_TL, _TR, _BR],
    "L": [_TL, _BR, _BL],
    "J": [_TR, _BR, _BL],
    "<": [_TL, _TR, _C, _BR, _BL],
    ">": [_TL, _TR, _BR, _BL, _C],
    "v": [_TL, _C, _TR, _BR, _BL],
    "^": [_TL, _TR, _BR, _C, _BL],
}

CASE_GLYPHS = {
    "A": ["J#####L", "##...##", "##...##", "#######", "##...##", "##...##", "##...##"],
    "B": ["######L", "##...##", "##...##", "######<", "##...##", "##...##", "######F"],
    "C": ["J#####L", "##...##", "##.....", "##.....", "##.....", "##...##", "7#####F"],
    "D": ["######L", "##...##", "##...##", "##...##", "##...##", "##...##", "######F"],
    "E": ["#######", "##.....", "##.....", "######.", "##.....", "##.....", "#######"],
    "F": ["#######", "##.....", "##.....", "######.", "##.....", "##.....", "##....."],
    "G": ["J#####L", "##...##", "##.....", "##..###", "##...##", "##...##", "7#####F"],
    "H": ["##...##", "##...##", "##...##", "#######", "##...##", "##...##", "##...##"],
    "I": ["######", "..##..", "..##..", "..##..", "..##..", "..##..", "######"],
    "J": [".....##", ".....##", ".....##", ".....##", "##...##", "##...##", "7#####F"],
    "K": ["##..J##", "##.J##F", "##J##F.", "####<..", "##7##L.", "##.7##L", "##..7##"],
    "L": ["##.....", "##.....", "##.....", "##.....", "##.....", "##.....", "#######"],
    "M": ["##L.J##", "###v###", "##7#F##", "##...##", "##...##", "##...##", "##...##"],
    "N": ["##L..##", "###L.##", "##7#L##", "##.7###", "##..7##", "##...##", "##...##"],
    "O": ["J#####L", "##...##", "##...##", "##...##", "##...##", "##...##", "7#####F"],
    "P": ["######L", "##...##", "##...##", "######F", "##.....", "##.....", "##....."],
    "Q": ["J#####L", "##...##", "##...##", "##...##", "##.#L##", "##.7###", "7######"],
    "R": ["######L", "##...##", "##...##", "######F", "##.7#L.", "##..7#L", "##...##"],
    "S": ["J#####L", "##...##", "##.....", "7#####L", ".....##", "##...##", "7#####F"],
    "T": ["######", "..##..", "..##..", "..##..", "..##..", "..##..", "..##.."],
    "U": ["##...##", "##...##", "##...##", "##...##", "##...##", "##...##", "7#####F"],
    "V": ["##...##", "##...##", "##...##", "##...##", "7#L.J#F", ".7###F.", "..7#F.."],
    "W": ["##...##", "##...##", "##...##", "##...##", "##L#J##", "###^###", "##F.7##"],
    "X": ["##...##", "7#L.J#F", ".7#v#F.", "..###..", ".J#^#L.", "J#F.7#L", "##...##"],
    "Y": ["##..##", "7#LJ#F", ".7##F.", "..##..", "..##..", "..##..", "..##.."],
    "Z": ["#######", "....J##", "...J##F", "..J##F.", ".J##F..", "J##F...", "#######"],
    "0": ["J#####L", "##...##", "##...##", "##.#.##", "##...##", "##...##", "7#####F"],
    "1": ["..##..", ".J##..", "J###..", "..##..", "..##..", "..##..", "######"],
    "2": ["J#####L", "##...##", ".....##", "..J###F", ".J#F...", "##.....", "#######"],
    "3": ["J#####L", "##...##", ".....##", "..####<", ".....##", "##...##", "7#####F"],
    "4": ["...J##.", "..J###.", ".J#F##.", "J#F.##.", "#######", "....##.", "....##."],
    "5": ["#######", "##.....", "######L", ".....##", ".....##", "##...##", "7#####F"],
    "6": ["J#####L", "##...##", "##.....", "######L", "##...##", "##...##", "7#####F"],
    "7": ["#######", "##...##", "....J#F", "...J#F.", "..##F..", "..##...", "..##..."],
    "8": ["J#####L", "##...##", "##...##", ">#####<", "##...##", "##...##", "7#####F"],
    "9": ["J#####L", "##...##", "##...##", "7######", ".....##", "##...##", "7#####F"],
    ".": ["", "", "", "", "", "##", "##"],
}
# Narrower designs are centred by shifting them right by half a cell per
# missing column.


def trace_cells(rows):
    """Outline of the union of the cells as closed loops, in half-cell grid
    units (x right, y down). Shared edges between neighbouring cells cancel,
    so the loops are the exact union without overlaps."""
    edges = {}
    for r, row in enumerate(rows):
        for c, ch in enumerate(row):
            if ch == ".":
                continue
            # Every cell shape runs clockwise as seen on screen (y down).
            pts = [(2 * c + x, 2 * r + y) for x, y in CELL_SHAPES[ch]]
            for a, b in zip(pts, pts[1:] + pts[:1]):
                for seg in split_unit(a, b):
                    back = (seg[1], seg[0])
                    if back in edges:
                        del edges[back]
                    else:
                        edges[seg] = True
    # Chain the directed edges into loops.
    out = {}
    for a, b in edges:
        out.setdefault(a, []).append(b)
    loops = []
    while out:
        start = min(out)
        loop = [start]
        prev_dir = None
        cur = start
        while True:
            nexts = out[cur]
            if len(nexts) == 1 or prev_dir is None:
                nxt = nexts[0]
            else:
                nxt = sharpest_turn(prev_dir, cur, nexts)
            nexts.remove(nxt)
            if not nexts:
                del out[cur]
            prev_dir = (nxt[0] - cur[0], nxt[1] - cur[1])
            cur = nxt
            if cur == start:
                break
            loop.append(cur)
        loops.append(simplify(loop))
    return loops


def split_unit(a, b):
    """Splits an axis-parallel edge into unit steps of the half-cell grid so
    that shared edges always match; diagonals stay whole."""
    (x0, y0), (x1, y1) = a, b
    if x0 != x1 and y0 != y1:
        return [(a, b)]
    n = max(abs(x1 - x0), abs(y1 - y0))
    sx = (x1 - x0) // n
    sy = (y1 - y0) // n
    return [((x0 + i * sx, y0 + i * sy), (x0 + (i + 1) * sx, y0 + (i + 1) * sy)) for i in range(n)]


def sharpest_turn(d, at, candidates):
    # On screen (y down) the loops run clockwise, filled side on the right:
    # at a pinch point take the turn furthest to the right to keep loops apart.
    base = math.atan2(d[1], d[0])
    best, best_angle = None, None
    for c in candidates:
        a = math.atan2(c[1] - at[1], c[0] - at[0]) - base
        while a <= -math.pi:
            a += 2 * math.pi
        while a > math.pi:
            a -= 2 * math.pi
        if best is None or a > best_angle:
            best, best_angle = c, a
    return best


def simplify(loop):
    pts = list(loop)
    changed = True
    while changed:
        changed = False
        for i in range(len(pts)):
            a, b, c = pts[i - 1], pts[i], pts[(i + 1) % len(pts)]
            if (b[0] - a[0]) * (c[1] - b[1]) - (b[1] - a[1]) * (c[0] - b[0]) == 0:
                del pts[i]
                changed = True
                break
    return pts


CASE_BASE = 0  # baseline under the bottom row


def case_glyph(ch):
    rows = CASE_GLYPHS[ch]
    ncols = max(len(r) for r in rows)
    rows = [r.ljust(ncols, ".") for r in rows]
    nrows = len(rows)
    shift = (7 - ncols) * CELL_W / 2
    loops = trace_cells(rows)

    def draw(pen):
        for loop in loops:
            # Flipping y for the font keeps the visual turn: the outlines stay
            # clockwise and the counters anticlockwise.
            pts = [(round(CASE_SIDE + shift + x * CELL_W / 2),
                    round(CASE_BASE + (nrows * 2 - y) * CELL_H / 2)) for x, y in loop]
            pen.moveTo(pts[0])
            for p in pts[1:]:
                pen.lineTo(p)
            pen.closePath()
    return draw


def case_panose():
    p = Panose()
    for field in ("bFamilyType", "bSerifStyle", "bWeight", "bProportion", "bContrast",
                  "bStrokeVariation", "bArmStyle", "bLetterForm", "bMidline", "bXHeight"):
        setattr(p, field, 0)
    p.bFamilyType = 2      # text and display
    p.bWeight = 9          # black
    p.bProportion = 9      # monospaced
    return p


def build_case_face(path):
    glyphs = [(".notdef", CASE_ADVANCE, notdef_box(CASE_ADVANCE, 7 * CELL_H, 96)),
              ("space", CASE_ADVANCE, None),
              ("uni0014", CASE_ADVANCE, None)]
    cmap = {0x14: "uni0014", 0x20: "space"}
    for ch in "ABCDEFGHIJKLMNOPQRSTUVWXYZ":
        glyphs.append((ch, CASE_ADVANCE, case_glyph(ch)))
        cmap[ord(ch)] = ch
        cmap[ord(ch.lower())] = ch
    for ch in "0123456789.":
        glyphs.append((glyph_name(ch), CASE_ADVANCE, case_glyph(ch)))
        cmap[ord(ch)] = glyph_name(ch)

    def full_block(pen):
        pen.moveTo((0, -128)); pen.lineTo((0, 1408)); pen.lineTo((CASE_ADVANCE, 1408))
        pen.lineTo((CASE_ADVANCE, -128)); pen.closePath()
    glyphs.append(("uni2588", CASE_ADVANCE, full_block))
    cmap[0x2588] = "uni2588"

    names = {
        "familyName": "Vexa Case",
        "styleName": "Bold",
        "uniqueFontIdentifier": "Vexa Case Bold 1.000",
        "fullName": "Vexa Case Bold",
        "version": "Version 1.000",
        "psName": "VexaCase-Bold",
    }
    cap = 7 * CELL_H
    return build_font(
        path, upm=CASE_UPM, glyphs=glyphs, cmap=cmap, mac_cmap={}, names=names,
        hhea=dict(ascent=1408, descent=-128, lineGap=0),
        os2=dict(version=4, usWeightClass=800, usWidthClass=5, fsType=0,
                 xAvgCharWidth=CASE_ADVANCE, achVendID="VEXA", fsSelection=0x20,
                 sTypoAscender=1408, sTypoDescender=-128, sTypoLineGap=0,
                 usWinAscent=1408, usWinDescent=128, sxHeight=cap, sCapHeight=cap,
                 ulUnicodeRange1=1, ulCodePageRange1=1,
                 yStrikeoutSize=CELL_H, yStrikeoutPosition=3 * CELL_H,
                 ySubscriptXSize=832, ySubscriptYSize=768, ySubscriptYOffset=96,
                 ySuperscriptXSize=832, ySuperscriptYSize=768, ySuperscriptYOffset=448,
                 panose=case_panose(),
                 usDefaultChar=0, usBreakChar=32, usMaxContext=0),
        head_extra=dict(macStyle=1), post_fixed=True)


def main(root):
    res = os.path.join(root, "resources")
    os.makedirs(res, exist_ok=True)
    build_screen_face(os.path.join(res, "new-tetris.ttf"))
    build_case_face(os.path.join(res, "old-block.TTF"))


if __name__ == "__main__":
    main(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
