#!/usr/bin/env python3
"""Writes tests/data/camera/: photographs of symbols drawn by zint on a label and seen through a
camera model (pose, defocus, light, glare, sensor noise, JPEG), each kept for a fault it showed.

The photographs are renders of make_camera.py, the camera model the read rates are measured on,
remade from their seeds (a render is fully determined by its seed, symbology, condition and index)
and written as the JPEG files it makes. Cut or stored again, they lose the fault: the scans'
regions and budgets depend on the whole frame, and a second JPEG pass moves the bar edges. The
composite and the crop below are the exceptions: each keeps a fault of its own.

- codabar-dim.jpg: Codabar "9047783051" in dim light (the exposure brought back by gain, with its
  sensor noise), 800 x 600. High reads it only in a located region's crop enlarged twice, under
  add-on policy 1. Very_high also located a dark blot beside the label, ahead of that region, and
  the enlarged crops' pixel budget went on the blot: the region high reads was never looked at, so
  very_high read nothing under either policy.
- codabar-glare.jpg: Codabar "14451431" under a glare spot, 1920 x 1080. Under add-on policy 0
  high and very_high read it in an enlarged crop on several lines; under policy 1 the crop's road
  with add-ons read it on two lines at an outline the source's gray levels refute, and that read
  kept the crop's road without add-ons from running, so nothing was read.
- retail-pair.jpg: two renders one above the other, as a photograph of a shelf holds several
  labels: an EAN-13 "8895356390095" with the add-on "95228" in dim light (1024 x 768) over a far
  UPC-E "06211257" (1280 x 720), on mid gray, stored as gray JPEG of quality 85 (1280 x 1488).
  Medium reads the EAN-13 on two lines under add-on policies 0 and 1; high and very_high read the
  UPC-E, located the EAN-13 and left it undecoded, and the lowest mode's road that they ran there
  did not read it either.
- ean13-defocus.jpg: EAN-13 "1113320153383" with the add-on "04", strongly defocused at nearly
  four pixels a module, 1024 x 768. High and very_high read it on two lines as "2113510153383",
  three digits wrong and the check digit holding, an outline too wide for the digit check then.
- databar-curved.jpg: DataBar "0173788311781776" on a curved label, its bars thinned. Very_high's
  lines across an enlarged region read its outer characters, rounded from thin bars, as others of
  the same module count whose checksum held: "0113504004233579" under add-on policies 0 and 1.
- databar-expanded-far.jpg: DataBar Expanded "01322635278041723103524696", one row tilted by about
  twenty degrees and far away, 1280 x 720. Lines across an enlarged crop read two of its characters
  wrong on every line alike (blur merged three narrow elements into one run, and the character took
  two runs of its neighbour), the check character held, and the pairs chained across the lines as
  a stacked symbol: high and very_high, and medium under add-on policy 1, read
  "01322635379241743102297596".
- ean13-sheared.jpg: EAN-13 "1218854575844" with the add-on "92002" on a label seen at a slant,
  its bars sheared against its rows, 1024 x 768. Under add-on policy 1 very_high read the symbol on
  an outline square to its bars, and the add-on search's lines along that outline rose past the
  add-on's bars behind the symbol's end, where medium and high read the add-on.
- ean13-noisy.jpg: EAN-13 "8249904643995" with the add-on "70877" in dim light, the exposure
  brought back by gain with its sensor noise, 1024 x 768. Under add-on policy 1 very_high read
  the symbol on a few lines, and the noise hid it from every line of the add-on search there;
  medium and high read the add-on.
- codabar-glare-crop.png: the part (660, 570)-(1080, 870) of codabar-glare.jpg, decoded and turned
  to gray, written lossless. The glare hides the symbol's first characters, and the fast linear
  road's lines across what is left start inside the symbol, in a narrow space that the line's
  start cuts; behind it a "1" whose bars the glare thinned reads as the stop/start D, and every
  mode read the symbol's tail "431" as the whole symbol.

Run from the repository root with Debian's python3, python3-pil, python3-numpy and zint, giving
the folder that holds make_camera.py (default: shared/tools beside the repository):
    python3 tools/make_camera_fixtures.py [CAMERA_TOOLS_DIR]
"""

import io
import os
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
OUT = os.path.join(ROOT, "tests", "data", "camera")

# name, render seed, symbology, condition, index
PHOTOS = [
    ("codabar-dim.jpg", 7102, "Codabar", "dim", 2),
    ("codabar-glare.jpg", 7101, "Codabar", "glare", 0),
    ("databar-curved.jpg", 8103, "DataBar", "curved", 2),
    ("ean13-defocus.jpg", 8103, "EAN13+2", "defocus", 1),
    ("databar-expanded-far.jpg", 8104, "DataBarExpanded", "far", 1),
    ("ean13-sheared.jpg", 8101, "EAN13+5", "tilt", 1),
    ("ean13-noisy.jpg", 8103, "EAN13+5", "dim", 2),
]

# name, render seed, symbology, condition, index, box (left, top, right, bottom)
CROPS = [
    ("codabar-glare-crop.png", 7101, "Codabar", "glare", 0, (660, 570, 1080, 870)),
]


def render(camera, seed, symbology, condition, index):
    """The JPEG bytes of one render."""
    # The job seed make_camera.py gives the render of this symbology, condition and index.
    job = (seed * 1000003 + camera.FORMATS.index(symbology) * 10007 + camera.TIERS.index(condition) * 101 + index,
           symbology, condition, index)
    _, data, _ = camera.make_one(job)
    return data


# name, the renders from top to bottom (seed, symbology, condition, index)
COMPOSITES = [
    ("retail-pair.jpg", [(8101, "EAN13+5", "dim", 1), (8101, "UPCE", "far", 3)]),
]


def composite(camera, renders):
    """The renders one above the other, left-aligned on mid gray, as one gray image."""
    from PIL import Image

    images = [Image.open(io.BytesIO(render(camera, *r))).convert("RGB") for r in renders]
    out = Image.new("RGB", (max(i.size[0] for i in images), sum(i.size[1] for i in images)), (128, 128, 128))
    y = 0
    for image in images:
        out.paste(image, (0, y))
        y += image.size[1]
    return out.convert("L")


def main():
    tools = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "..", "shared", "tools")
    sys.path.insert(0, os.path.abspath(tools))
    import make_camera  # noqa: E402

    os.makedirs(OUT, exist_ok=True)
    for name, seed, symbology, condition, index in PHOTOS:
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(render(make_camera, seed, symbology, condition, index))
    for name, renders in COMPOSITES:
        composite(make_camera, renders).save(os.path.join(OUT, name), quality=85)
    from PIL import Image  # noqa: E402

    for name, seed, symbology, condition, index, box in CROPS:
        photo = Image.open(io.BytesIO(render(make_camera, seed, symbology, condition, index)))
        photo.crop(box).convert("L").save(os.path.join(OUT, name))


if __name__ == "__main__":
    main()
