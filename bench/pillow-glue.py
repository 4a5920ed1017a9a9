#!/usr/bin/python3
"""The Pillow peer of the benchmark: glues frames into a sheet as quiltrex-cli does.

    pillow-glue.py OUTPUT KIND COLUMNS WIDTH HEIGHT FRAME...

Pastes the frames, in the order given, into a new transparent RGBA image of
WIDTH x HEIGHT pixels, COLUMNS to a row from the top left, and saves it as
quiltrex-cli's output KIND does:
  1  24-bit BMP of the colour (alpha dropped, colour kept as stored)
  3  uncompressed 32-bit TGA
  5  RGB PNG of the colour, plus the alpha as a grey RGB PNG named NAME_a.png
  6  one 8-bit RGBA PNG
Pillow's own defaults are kept for everything else (PNG: zlib level 6 and
Pillow's adaptive filter choice). Frames may be TGA, BMP or PNG.
"""
import sys

from PIL import Image


def open_frame(path):
    image = Image.open(path)
    # Pillow reads a 32-bit BMP with the plain 40-byte header as RGB and drops
    # the fourth byte; quiltrex-cli reads it as alpha. Read it as B, G, R, A.
    if image.format == "BMP" and image.mode == "RGB" and image.info.get("compression", 0) == 0:
        tile = image.tile
        if len(tile) == 1 and tile[0][0] == "raw" and tile[0][3][0] == "BGRX":
            name, box, offset, args = tile[0]
            image.mode = "RGBA"
            image.tile = [(name, box, offset, ("BGRA",) + tuple(args[1:]))]
    if image.mode != "RGBA":
        image = image.convert("RGBA")
    return image


def main():
    output, kind, columns, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
    frames = sys.argv[6:]
    sheet = Image.new("RGBA", (width, height), (0, 0, 0, 0))
    for k, path in enumerate(frames):
        with open_frame(path) as frame:
            fw, fh = frame.size
            sheet.paste(frame, ((k % columns) * fw, (k // columns) * fh))
    if kind == 3:
        sheet.save(output, "TGA")
    elif kind == 1:
        sheet.convert("RGB").save(output, "BMP")
    elif kind == 5:
        sheet.convert("RGB").save(output, "PNG")
        alpha = sheet.getchannel("A")
        companion = output[:-4] + "_a.png" if len(output.rsplit("/", 1)[-1]) >= 4 else output + "_a.png"
        Image.merge("RGB", (alpha, alpha, alpha)).save(companion, "PNG")
    elif kind == 6:
        sheet.save(output, "PNG")
    else:
        sys.exit("pillow-glue.py: kind must be 1, 3, 5 or 6")


if __name__ == "__main__":
    main()
