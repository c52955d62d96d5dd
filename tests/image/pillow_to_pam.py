"""Decodes image files with Pillow, the test-only reference of the real-world differential test.

usage: pillow_to_pam.py LIST OUTDIR
LIST holds one input path a line; the file on line k becomes OUTDIR/k.pam (8-bit RGBA, the first
frame of an animation), or OUTDIR/k.err with Pillow's message when Pillow cannot decode it.
"""
import sys

from PIL import Image


def main():
    listing, outdir = sys.argv[1], sys.argv[2]
    with open(listing, encoding="utf-8") as f:
        paths = [line.rstrip("\n") for line in f]
    for k, path in enumerate(paths):
        try:
            with Image.open(path) as im:
                im.load()
                rgba = im.convert("RGBA")
            w, h = rgba.size
            header = "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" % (w, h)
            with open("%s/%d.pam" % (outdir, k), "wb") as out:
                out.write(header.encode("ascii"))
                out.write(rgba.tobytes())
        except Exception as e:  # any refusal counts as "Pillow does not decode it"
            with open("%s/%d.err" % (outdir, k), "w", encoding="utf-8") as out:
                out.write("%s\n" % e)


main()
