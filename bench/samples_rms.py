#!/usr/bin/env python3
"""RMS error of --samples 1 and --samples 4 against a --samples 16 reference
(16 x 16 samples a pixel), per named preset, at 1024 x 1024 (PFM: the linear
values as computed). The goal: at least 4 times lower with 4 than with 1.

Usage: bench/samples_rms.py [VELORIX_RENDER] [SIZE]"""
import array
import math
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build", "bin", "velorix-render")
SIZE = sys.argv[2] if len(sys.argv) > 2 else "1024"
PRESETS = ["saturn", "banded", "dusty", "narrow", "ice"]


def render(preset, samples, path):
    subprocess.run([TOOL, "render", "-q", "--preset", preset, "--size", SIZE, "--samples",
                    str(samples), "-o", path], check=True)
    with open(path, "rb") as f:
        head = b""
        while head.count(b"\n") < 3:
            head += f.read(1)
        values = array.array("f")
        values.frombytes(f.read())
    if sys.byteorder != "little":
        values.byteswap()
    return values


def rms(a, b):
    total = 0.0
    for x, y in zip(a, b):
        d = x - y
        total += d * d
    return math.sqrt(total / len(a))


def main():
    print("preset    RMS samples 1   RMS samples 4   ratio (goal >= 4)")
    with tempfile.TemporaryDirectory() as tmp:
        for preset in PRESETS:
            ref = render(preset, 16, os.path.join(tmp, "ref.pfm"))
            one = rms(render(preset, 1, os.path.join(tmp, "one.pfm")), ref)
            four = rms(render(preset, 4, os.path.join(tmp, "four.pfm")), ref)
            ratio = one / four if four > 0 else float("inf")
            print("%-9s %13.5f   %13.5f   %8.2f  %s" % (preset, one, four, ratio,
                                                       "met" if ratio >= 4 else "MISSED"))


if __name__ == "__main__":
    main()
