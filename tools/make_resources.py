#!/usr/bin/python3
# Regenerates all six embedded files in resources/ (two stickers, knob, screw, screen and case fonts).

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import make_fonts      # noqa: E402
import make_pictures   # noqa: E402


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    make_pictures.main(root)
    make_fonts.main(root)
    for name in ("quab-sticker.png", "vexa-sticker.png", "knob.png", "screw.png",
                 "new-tetris.ttf", "old-block.TTF"):
        path = os.path.join(root, "resources", name)
        print(f"{name}: {os.path.getsize(path)} bytes")


if __name__ == "__main__":
    main()
