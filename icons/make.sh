#!/usr/bin/env bash
# Makes the program's icons from the two drawings beside this script and
# writes them here: orvi.svg (32 px and up) and orvi-16.svg (the same mark
# fitted to whole pixels for 16 px). The results are kept in the tree, so
# building needs none of these tools; run this again after changing a
# drawing and commit what it wrote.
#
#   window-16.rgba    the window icon built into the program: 16 x 16,
#                     8-bit RGBA rows top to bottom, not premultiplied
#   orvi-32.png, orvi-128.png, orvi-128@2x.png (256 x 256)
#   orvi.icns         macOS icon set, every size a PNG
#   orvi.ico          Windows icon file, every size a PNG
#
# Needs rsvg-convert (librsvg2-bin), icotool (icoutils) and python3.
set -euo pipefail
cd "$(dirname "$0")"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

render() {  # size
  if [[ $1 -eq 16 ]]; then
    rsvg-convert -w 16 -h 16 orvi-16.svg -o "$work/$1.png"
  else
    rsvg-convert -w "$1" -h "$1" orvi.svg -o "$work/$1.png"
  fi
}
for size in 16 32 48 64 128 256 512; do render "$size"; done

cp "$work/32.png" orvi-32.png
cp "$work/128.png" orvi-128.png
cp "$work/256.png" orvi-128@2x.png
icotool --create --output=orvi.ico --raw="$work/16.png" --raw="$work/32.png" --raw="$work/48.png" \
  --raw="$work/256.png"

python3 - "$work" <<'EOF'
import struct, sys, zlib

work = sys.argv[1]

def read(size):
    with open(f"{work}/{size}.png", "rb") as f:
        return f.read()

# The icon set: element type, then the PNG it holds (types of the
# PNG-carrying elements; "@2x" ones are the double-density sizes).
elements = [(b"icp4", 16), (b"icp5", 32), (b"ic11", 32), (b"ic12", 64), (b"ic07", 128),
            (b"ic13", 256), (b"ic08", 256), (b"ic14", 512), (b"ic09", 512)]
body = b"".join(kind + struct.pack(">I", 8 + len(read(size))) + read(size) for kind, size in elements)
with open("orvi.icns", "wb") as f:
    f.write(b"icns" + struct.pack(">I", 8 + len(body)) + body)

# The 16 px PNG as raw RGBA: only what rsvg-convert writes (8-bit RGBA, not
# interlaced) is expected.
png = read(16)
assert png[:8] == b"\x89PNG\r\n\x1a\n"
pos, idat, header = 8, b"", None
while pos < len(png):
    length, kind = struct.unpack(">I4s", png[pos:pos + 8])
    data = png[pos + 8:pos + 8 + length]
    if kind == b"IHDR":
        header = struct.unpack(">IIBBBBB", data)
    elif kind == b"IDAT":
        idat += data
    pos += 12 + length
width, height, depth, colour, _, _, interlace = header
assert (width, height, depth, colour, interlace) == (16, 16, 8, 6, 0), header
raw = zlib.decompress(idat)
stride = width * 4
rows, prior = [], bytearray(stride)
for y in range(height):
    kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
    for i in range(stride):
        a = line[i - 4] if i >= 4 else 0
        b = prior[i]
        c = prior[i - 4] if i >= 4 else 0
        if kind == 1:
            line[i] = (line[i] + a) & 0xFF
        elif kind == 2:
            line[i] = (line[i] + b) & 0xFF
        elif kind == 3:
            line[i] = (line[i] + (a + b) // 2) & 0xFF
        elif kind == 4:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
    rows.append(bytes(line))
    prior = line
with open("window-16.rgba", "wb") as f:
    f.write(b"".join(rows))
EOF

echo "icons written to $(pwd)"
