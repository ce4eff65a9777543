#!/usr/bin/python3
# Draws the four panel pictures: resources/quab-sticker.png, vexa-sticker.png, knob.png and screw.png.

import io
import math
import os
import struct
import zlib

from PIL import Image, ImageChops, ImageDraw, ImageFilter, ImageOps

SS = 4  # drawn at four times the size, then scaled down

CREAM = (0xE5, 0xDD, 0xC5)
INK = (0x0C, 0x0C, 0x0B)


# ---------------------------------------------------------------------------
# PNG output: 8-bit RGBA, not interlaced, IHDR + IDAT + IEND only.

def write_png(image, path):
    assert image.mode == "RGBA"
    buf = io.BytesIO()
    image.save(buf, format="PNG", optimize=True)
    data = buf.getvalue()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    out = [data[:8]]
    pos = 8
    while pos < len(data):
        length, = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        chunk = data[pos:pos + 12 + length]
        pos += 12 + length
        if kind in (b"IHDR", b"IDAT", b"IEND"):
            out.append(chunk)
    png = b"".join(out)
    ihdr = png[16:29]
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", ihdr)
    assert (width, height) == image.size and depth == 8 and colour == 6 and interlace == 0
    with open(path, "wb") as f:
        f.write(png)
    return png


def downscale(image, size):
    return image.resize(size, Image.LANCZOS)


# ---------------------------------------------------------------------------
# Geometry helpers. Polygons are lists of (x, y) in pixels of the big canvas.

def rounded_rect(x0, y0, x1, y1, radii, steps=24):
    """Polygon of a rectangle whose corners (tl, tr, br, bl) have their own radii."""
    if not isinstance(radii, (tuple, list)):
        radii = (radii,) * 4
    tl, tr, br, bl = radii
    pts = []

    def arc(cx, cy, r, a0, a1):
        if r <= 0:
            pts.append((cx, cy))
            return
        for i in range(steps + 1):
            a = a0 + (a1 - a0) * i / steps
            pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))

    arc(x0 + tl, y0 + tl, tl, math.pi, 1.5 * math.pi)
    arc(x1 - tr, y0 + tr, tr, 1.5 * math.pi, 2 * math.pi)
    arc(x1 - br, y1 - br, br, 0, 0.5 * math.pi)
    arc(x0 + bl, y1 - bl, bl, 0.5 * math.pi, math.pi)
    return pts


def circle(cx, cy, r, steps=180):
    return [(cx + r * math.cos(2 * math.pi * i / steps), cy + r * math.sin(2 * math.pi * i / steps))
            for i in range(steps)]


def transform(poly, scale, dx, dy, shear=0.0, height=1.0):
    """Unit-glyph coordinates (y down, 0..height) to canvas: shear leans the
    tops to the right."""
    return [((x + (height - y) * shear) * scale + dx, y * scale + dy) for x, y in poly]


def fill(mask, polys, value=255):
    d = ImageDraw.Draw(mask)
    for p in polys:
        d.polygon(p, fill=value)


def dilate(mask, polys, r):
    """Exact dilation by a disc of radius r: the polygons, a band of width 2r
    along each edge and a disc on each vertex."""
    d = ImageDraw.Draw(mask)
    for p in polys:
        d.polygon(p, fill=255)
        for (x0, y0), (x1, y1) in zip(p, p[1:] + p[:1]):
            length = math.hypot(x1 - x0, y1 - y0)
            if length == 0:
                continue
            nx, ny = -(y1 - y0) / length * r, (x1 - x0) / length * r
            d.polygon([(x0 + nx, y0 + ny), (x1 + nx, y1 + ny), (x1 - nx, y1 - ny), (x0 - nx, y0 - ny)],
                      fill=255)
            d.ellipse([x0 - r, y0 - r, x0 + r, y0 + r], fill=255)


def smooth(mask, sigma):
    """Rounds off the bumps and notches of a mask's edge."""
    return mask.filter(ImageFilter.GaussianBlur(sigma)).point(lambda v: 255 if v >= 128 else 0)


def grow(mask, distance):
    """Grows a smooth-edged mask outwards by about the distance."""
    sigma = distance / 2.0
    # 2.3 % is where a blurred straight edge stands two sigmas outside it.
    return mask.filter(ImageFilter.GaussianBlur(sigma)).point(lambda v: 255 if v >= 6 else 0)


def shrink(mask, distance):
    return ImageOps.invert(grow(ImageOps.invert(mask), distance))


def fill_holes(mask):
    """Fills what the outside cannot reach. Worked out at a quarter of the
    size, then grown a little so the filled holes meet the mask's edges."""
    small = mask.resize((mask.width // SS, mask.height // SS), Image.BOX).point(
        lambda v: 255 if v >= 64 else 0)
    small = ImageOps.expand(small, 1, 0)   # a free border joins all of the outside
    ImageDraw.floodfill(small, (0, 0), 128)
    small = small.crop((1, 1, small.width - 1, small.height - 1))
    holes = small.point(lambda v: 255 if v == 0 else 0).resize(mask.size, Image.NEAREST)
    holes = holes.filter(ImageFilter.MaxFilter(2 * SS + 1))
    return ImageChops.lighter(mask, holes)


def close(mask, distance):
    """Morphological closing with hole filling, on a canvas with room around
    it so that the shape can grow past the picture's edges and come back."""
    pad = int(2 * distance)
    big = ImageOps.expand(mask, pad, 0)
    big = shrink(fill_holes(grow(big, distance)), distance)
    return big.crop((pad, pad, pad + mask.width, pad + mask.height))


def layer(size, colour, mask):
    img = Image.new("RGBA", size, colour + (255,))
    img.putalpha(mask)
    return img


def stack(size, layers):
    out = Image.new("RGBA", size, (0, 0, 0, 0))
    for colour, mask in layers:
        out = Image.alpha_composite(out, layer(size, colour, mask))
    return out


# ---------------------------------------------------------------------------
# The product's sticker: "VEXA!" in heavy slanted letters.
# Glyphs in units of the letter height (y down): (advance, outlines, holes).

def vexa_glyphs():
    V = (1.04, [[(0, 0), (0.35, 0), (0.52, 0.60), (0.69, 0), (1.04, 0), (0.71, 1), (0.33, 1)]], [])
    E = (0.80, [[(0, 0), (0.80, 0), (0.80, 0.23), (0.32, 0.23), (0.32, 0.385), (0.72, 0.385),
                 (0.72, 0.615), (0.32, 0.615), (0.32, 0.77), (0.80, 0.77), (0.80, 1), (0, 1)]], [])
    X = (1.06, [[(0, 0), (0.37, 0), (1.06, 1), (0.69, 1)],
                [(0.69, 0), (1.06, 0), (0.37, 1), (0, 1)]], [])
    A = (1.04, [[(0.33, 0), (0.71, 0), (1.04, 1), (0.72, 1), (0.665, 0.80), (0.375, 0.80),
                 (0.32, 1), (0, 1)]],
         [[(0.52, 0.27), (0.595, 0.58), (0.445, 0.58)]])
    bang = (0.34, [[(0.03, 0), (0.34, 0), (0.27, 0.66), (0.08, 0.66)],
                   rounded_rect(0.055, 0.77, 0.285, 1.0, 0.02, 6)], [])
    return [V, E, X, A, bang]


def make_vexa_sticker(path):
    W, H = 768, 194
    size = (W * SS, H * SS)
    shear = math.tan(math.radians(12))
    gap = 0.075
    glyphs = vexa_glyphs()
    units = sum(g[0] for g in glyphs) + gap * (len(glyphs) - 1) + shear
    cream_r, contour_r, margin = 15, 23, 4
    letter_h = min(H - 2 * (contour_r + margin), (W - 2 * (contour_r + margin)) / units)
    scale = letter_h * SS
    x = (W * SS - units * scale) / 2
    y = (H * SS - scale) / 2
    outlines, holes = [], []
    for advance, outs, hs in glyphs:
        outlines += [transform(p, scale, x, y, shear) for p in outs]
        holes += [transform(p, scale, x, y, shear) for p in hs]
        x += (advance + gap) * scale

    letters = Image.new("L", size, 0)
    fill(letters, outlines)
    fill(letters, holes, 0)
    outline = Image.new("L", size, 0)
    dilate(outline, outlines, cream_r * SS)
    # Close the narrow notches between letters, as a cutting die would.
    outline = smooth(close(outline, 22 * SS), 2 * SS)
    contour = grow(outline, (contour_r - cream_r) * SS)
    contour = smooth(contour, 2 * SS)

    big = stack(size, [(INK, contour), (CREAM, outline), (INK, letters)])
    return write_png(downscale(big, (W, H)), path)


# ---------------------------------------------------------------------------
# The maker's sticker: a round mark above "QUAB", cream ground, black outline.

def quab_glyphs():
    # (advance, [(polygon, value)]) drawn in order; value 0 cuts.
    s = 0.27
    Q = (1.10, [(rounded_rect(0, 0, 1.10, 1, 0.30), 255),
                (rounded_rect(s, 0.24, 1.10 - s, 0.76, 0.08), 0),
                ([(0.56, 0.58), (0.81, 0.58), (1.13, 1.04), (0.88, 1.04)], 255)])
    U = (1.0, [(rounded_rect(0, 0, 1.0, 1, (0.02, 0.02, 0.30, 0.30)), 255),
               (rounded_rect(s, -0.2, 1.0 - s, 0.76, 0.08), 0)])
    A = (1.0, [(rounded_rect(0, 0, 1.0, 1, (0.30, 0.30, 0.02, 0.02)), 255),
               (rounded_rect(s, 0.24, 1.0 - s, 1.2, 0.08), 0),
               (rounded_rect(s - 0.01, 0.50, 1.0 - s + 0.01, 0.72, 0), 255)])
    B = (1.0, [(rounded_rect(0, 0, 1.0, 1, (0.02, 0.24, 0.24, 0.02)), 255),
               (rounded_rect(s, 0.22, 1.0 - s, 0.39, 0.06), 0),
               (rounded_rect(s, 0.61, 1.0 - s, 0.78, 0.06), 0),
               ([(1.0, 0.44), (0.9, 0.5), (1.0, 0.56), (1.05, 0.5)], 0)])
    return [Q, U, A, B]


def sine_band(cx, cy, half_len, amp, width, steps=240):
    """One period of a sine wave as a band of even width, centred on (cx, cy)."""
    top, bottom = [], []
    for i in range(steps + 1):
        u = 2 * i / steps - 1
        x, y = cx + half_len * u, cy - amp * math.sin(math.pi * u)
        slope = -amp * math.pi / half_len * math.cos(math.pi * u)
        n = math.hypot(1, slope)
        nx, ny = -slope / n * width / 2, 1 / n * width / 2
        top.append((x - nx, y - ny))
        bottom.append((x + nx, y + ny))
    return top + bottom[::-1]


def make_quab_sticker(path):
    W, H = 720, 337
    size = (W * SS, H * SS)
    outline_w, pad, margin = 8, 24, 4
    inner_top = margin + outline_w + pad
    text_h = 112
    gap_units = 0.16
    glyphs = quab_glyphs()
    units = sum(g[0] for g in glyphs) + gap_units * (len(glyphs) - 1)
    text_w = units * text_h
    mark_d = H - 2 * (margin + outline_w + pad) - text_h - 18
    mark_cx = W / 2
    mark_cy = inner_top + mark_d / 2
    text_y = H - (margin + outline_w + pad) - text_h
    text_x = (W - text_w) / 2

    # Ground: a rounded plate behind the name and a disc behind the mark,
    # joined with smooth fillets.
    ground = Image.new("L", size, 0)
    fill(ground, [rounded_rect((text_x - pad) * SS, (text_y - pad) * SS,
                               (text_x + text_w + pad) * SS, (text_y + text_h + pad) * SS, 30 * SS)])
    fill(ground, [circle(mark_cx * SS, mark_cy * SS, (mark_d / 2 + pad) * SS)])
    ground = smooth(ground.filter(ImageFilter.MaxFilter(4 * SS + 1)), 10 * SS)
    ground = smooth(ground.filter(ImageFilter.MinFilter(4 * SS + 1)), 2 * SS)
    border = smooth(grow(ground, outline_w * SS), 2 * SS)

    ink = Image.new("L", size, 0)
    x = text_x
    for advance, parts in glyphs:
        glyph = Image.new("L", size, 0)
        g = ImageDraw.Draw(glyph)
        for poly, value in parts:
            g.polygon(transform(poly, text_h * SS, x * SS, text_y * SS), fill=value)
        ink = ImageChops.lighter(ink, glyph)
        x += (advance + gap_units) * text_h

    # The mark: a black disc cut by a cream wave.
    r = mark_d / 2 * SS
    cx, cy = mark_cx * SS, mark_cy * SS
    disc = Image.new("L", size, 0)
    fill(disc, [circle(cx, cy, r)])
    wave = Image.new("L", size, 0)
    fill(wave, [sine_band(cx, cy, 1.25 * r, 0.30 * r, 0.19 * r)])
    cut = wave
    mark = ImageChops.subtract(disc, cut)
    ink = ImageChops.lighter(ink, mark)

    big = stack(size, [(INK, border), (CREAM, ground), (INK, ink)])
    return write_png(downscale(big, (W, H)), path)


# ---------------------------------------------------------------------------
# Knob cap seen from above: black disc with a notched rim, cream pointer up.

def radial_layer(size, centre, stops, radius):
    """An RGB picture whose colour depends only on the distance from the
    centre, interpolated between (distance / radius, (r, g, b)) stops."""
    w, h = size
    lut = []
    for i in range(1024):
        t = i / 1023 * 1.5
        for (t0, c0), (t1, c1) in zip(stops, stops[1:]):
            if t <= t1 or (t1, c1) == stops[-1]:
                f = 0.0 if t1 == t0 else min(max((t - t0) / (t1 - t0), 0.0), 1.0)
                lut.append(tuple(round(a + (b - a) * f) for a, b in zip(c0, c1)))
                break
    img = Image.new("RGB", size)
    px = []
    cx, cy = centre
    for y in range(h):
        dy = (y + 0.5 - cy) ** 2
        for x in range(w):
            d = math.sqrt((x + 0.5 - cx) ** 2 + dy) / radius
            px.append(lut[min(int(d / 1.5 * 1023), 1023)])
    img.putdata(px)
    return img


def make_knob(path):
    W, H = 382, 384
    size = (W * SS, H * SS)
    cx, cy = W / 2 * SS, H / 2 * SS
    R = min(W, H) / 2 * SS - 1 * SS

    # Rim: notches cut into the edge of the skirt.
    notches = 48
    skirt = Image.new("L", size, 0)
    fill(skirt, [circle(cx, cy, R, 720)])
    cut = Image.new("L", size, 0)
    nd = ImageDraw.Draw(cut)
    notch_r = 0.036 * R
    for i in range(notches):
        a = 2 * math.pi * (i + 0.5) / notches
        px, py = cx + math.sin(a) * (R + 0.35 * notch_r), cy - math.cos(a) * (R + 0.35 * notch_r)
        nd.ellipse([px - notch_r, py - notch_r, px + notch_r, py + notch_r], fill=255)
    skirt = ImageChops.subtract(skirt, cut)

    body = radial_layer((W, H), (W / 2, H / 2), [
        (0.00, (40, 40, 39)), (0.55, (32, 32, 31)), (0.80, (24, 24, 23)), (0.835, (58, 58, 56)),
        (0.85, (30, 30, 29)), (0.875, (9, 9, 9)), (0.895, (20, 20, 19)), (0.95, (26, 26, 25)),
        (0.985, (17, 17, 16)), (1.0, (8, 8, 8))], min(W, H) / 2 - 1).resize(size, Image.BICUBIC)

    # Fine machining rings on the cap: radial only, so rotating changes nothing.
    rings = Image.new("L", size, 0)
    rd = ImageDraw.Draw(rings)
    k = 0
    r = 0.78 * R
    while r > 0.04 * R:
        rd.ellipse([cx - r, cy - r, cx + r, cy + r], fill=10 if k % 2 else 0)
        r -= 2.2 * SS
        k += 1
    body = ImageChops.add(body, Image.merge("RGB", (rings, rings, rings)))

    # Pointer: a cream bar from near the rim to just above the centre.
    pointer = Image.new("L", size, 0)
    bar_w = 8.5 * SS
    top, bottom = cy - 0.80 * R, cy - 0.20 * R
    fill(pointer, [rounded_rect(cx - bar_w, top, cx + bar_w, bottom, bar_w)])
    shade = Image.new("L", size, 0)
    fill(shade, [rounded_rect(cx - bar_w - 1.5 * SS, top - 1.5 * SS, cx + bar_w + 1.5 * SS,
                              bottom + 1.5 * SS, bar_w + 1.5 * SS)])

    # A worn, lighter lip along the notched edge so the rim reads on a dark case.
    lip = ImageChops.subtract(skirt, skirt.filter(ImageFilter.MinFilter(2 * SS + 1)))
    lip = lip.filter(ImageFilter.GaussianBlur(SS / 2))

    big = body.convert("RGBA")
    big = Image.alpha_composite(big, layer(size, (92, 92, 88), lip.point(lambda v: v * 6 // 10)))
    big = Image.alpha_composite(big, layer(size, (6, 6, 6), shade))
    big = Image.alpha_composite(big, layer(size, CREAM, pointer))
    big.putalpha(skirt)
    return write_png(downscale(big, (W, H)), path)


# ---------------------------------------------------------------------------
# Screw: dark domed head with a cross slot, lit from the top left.

def make_screw(path):
    W, H = 94, 96
    size = (W * SS, H * SS)
    cx, cy = W / 2 * SS, H / 2 * SS
    R = min(W, H) / 2 * SS - 0.5 * SS

    head = Image.new("L", size, 0)
    fill(head, [circle(cx, cy, R, 360)])

    # Dome: brightest toward the top left.
    hx, hy = cx - 0.38 * R, cy - 0.42 * R
    dome = radial_layer((W, H), (hx / SS, hy / SS), [
        (0.0, (104, 108, 100)), (0.35, (70, 73, 68)), (0.9, (36, 38, 35)), (1.5, (16, 17, 16))],
        R / SS)
    dome = dome.resize(size, Image.BICUBIC)
    rim = radial_layer((W, H), (W / 2, H / 2), [
        (0.0, (0, 0, 0)), (0.86, (0, 0, 0)), (0.93, (26, 27, 25)), (1.0, (48, 50, 46))], R / SS)
    rim = rim.resize(size, Image.BICUBIC)
    big = ImageChops.subtract(dome, rim).convert("RGBA")

    # Cross slot, turned a little as a driven screw would be.
    angle = math.radians(17)
    half_len, half_w = 0.68 * R, 0.10 * R

    def bar(a, grow_by=0.0, dx=0.0, dy=0.0):
        ca, sa = math.cos(a), math.sin(a)
        L, w = half_len + grow_by, half_w + grow_by
        pts = [(-L, -w), (L, -w), (L, w), (-L, w)]
        return [(cx + dx + x * ca - y * sa, cy + dy + x * sa + y * ca) for x, y in pts]

    lit = Image.new("L", size, 0)
    fill(lit, [bar(angle, 0, 0.05 * R, 0.06 * R), bar(angle + math.pi / 2, 0, 0.05 * R, 0.06 * R)])
    slot = Image.new("L", size, 0)
    fill(slot, [bar(angle), bar(angle + math.pi / 2)])
    lit = ImageChops.subtract(lit, slot)
    shadow = Image.new("L", size, 0)
    fill(shadow, [bar(angle, 0.05 * R, -0.03 * R, -0.03 * R),
                  bar(angle + math.pi / 2, 0.05 * R, -0.03 * R, -0.03 * R)])
    big = Image.alpha_composite(big, layer(size, (10, 10, 10), shadow.point(lambda v: v * 7 // 10)))
    big = Image.alpha_composite(big, layer(size, (4, 4, 4), slot))
    big = Image.alpha_composite(big, layer(size, (96, 100, 92), lit.point(lambda v: v * 8 // 10)))
    # Cone of the cross at its centre.
    centre = Image.new("L", size, 0)
    fill(centre, [circle(cx, cy, 0.16 * R)])
    big = Image.alpha_composite(big, layer(size, (2, 2, 2), centre))
    big.putalpha(head)
    return write_png(downscale(big, (W, H)), path)


def main(root):
    res = os.path.join(root, "resources")
    os.makedirs(res, exist_ok=True)
    make_quab_sticker(os.path.join(res, "quab-sticker.png"))
    make_vexa_sticker(os.path.join(res, "vexa-sticker.png"))
    make_knob(os.path.join(res, "knob.png"))
    make_screw(os.path.join(res, "screw.png"))


if __name__ == "__main__":
    main(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
