#!/usr/bin/env python3
"""velorix-render's PNG files through two other decoders: Python's zlib (with
the PNG filters undone here) and ImageMagick. Each must give the same pixels,
for 8 and 16 bits, RGB and RGBA, at one thread and at several.

Usage: png_decoders.py VELORIX_RENDER PLUGIN_DIR SCRATCH_DIR
Exit 77 (skipped) when ImageMagick's convert is missing."""
import os
import shutil
import struct
import subprocess
import sys
import zlib


def python_decode(path):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "signature"
    pos, idat, ihdr = 8, b"", None
    while pos < len(data):
        (n,) = struct.unpack(">I", data[pos:pos + 4])
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + n]
        (crc,) = struct.unpack(">I", data[pos + 8 + n:pos + 12 + n])
        assert zlib.crc32(kind + body) == crc, "CRC of " + kind.decode()
        if kind == b"IHDR":
            ihdr = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    width, height, depth, colour = ihdr[0], ihdr[1], ihdr[2], ihdr[3]
    channels = 4 if colour == 6 else 3
    bpp = channels * depth // 8
    stride = width * bpp
    raw = zlib.decompress(idat)  # checks the adler32 of the joined stream
    assert len(raw) == height * (stride + 1), "length"
    out, prev = bytearray(), bytearray(stride)
    for y in range(height):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 255
            else:
                assert f == 0, "filter type %d" % f
        out += line
        prev = line
    return width, height, depth, channels, bytes(out)


def main():
    tool, plugin, scratch = sys.argv[1:4]
    convert = shutil.which("convert")
    if convert is None:
        print("ImageMagick's convert is not installed: skipped")
        return 77
    os.makedirs(scratch, exist_ok=True)
    failures = 0
    for depth in (8, 16):
        for alpha in (False, True):
            decoded = []
            for threads in ("1", "5"):
                path = os.path.join(scratch, "d%d%s-%s.png" % (depth, "a" if alpha else "", threads))
                args = [tool, "render", "-q", "--plugin", plugin, "--size", "97x61", "--threads",
                        threads, "--depth", str(depth), "--set", "inner_radius=0.2", "-o", path]
                if alpha:
                    args.append("--alpha")
                subprocess.run(args, check=True)
                w, h, d, ch, pixels = python_decode(path)
                assert (w, h, d, ch) == (97, 61, depth, 4 if alpha else 3)
                magick = subprocess.run(
                    [convert, path, "-depth", str(depth), "-endian", "MSB",
                     ("rgba:-" if alpha else "rgb:-")], check=True, stdout=subprocess.PIPE).stdout
                name = "%d bit %s, %s threads" % (depth, "RGBA" if alpha else "RGB", threads)
                if magick != pixels:
                    print("FAIL: ImageMagick and Python's zlib differ: " + name)
                    failures += 1
                decoded.append(pixels)
            if decoded[0] != decoded[1]:
                print("FAIL: 1 and 5 threads differ at %d bit%s" % (depth, " RGBA" if alpha else ""))
                failures += 1
    print("checked" if failures == 0 else "%d failures" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
