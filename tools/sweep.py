#!/usr/bin/python3
"""Sweep of many generated linear and retail symbols, scored for wrong texts.

A corpus scores read rates on a few hundred chosen images; this sweep looks for the rare wrong text
over thousands of random ones. It renders symbols with zint (every linear and retail symbology,
EAN/UPC with and without add-ons), alone or several to an image, at 0.8-2.2 px per module
(rendered large and reduced, so that module edges fall between pixels), turned 0-15 degrees,
blurred, noisy, low in contrast and JPEG-compressed, then scans every image through the C
interface in every mode and add-on policy asked for and lists every read that is not on the image.

Two further renderings hold the retail symbols where weak modules tempt a reader into a wrong
text: "hard-edged" reduces them to 0.9-1.6 px per module by nearest-neighbour sampling and leaves
pure black and white (as a fax, a thermal print or a cheap downscale gives), and "defocus" draws
them at 2-3.2 px per module under a strong disc (radius 1-4 px) or Gaussian (sigma 1-3 px) blur,
with noise and JPEG (a phone without autofocus). `--variant all` mixes the three; the default keeps the plain sweep.

    tools/sweep.py generate --out DIR [--count 5000] [--seed 1] [--variant plain|hard-edged|defocus|all]
    tools/sweep.py score DIR --lib build/libbrontive.so [--modes low,medium,high,very_high]
                   [--policies 0,1] [--formats 0x27FFF] [--first N] [-j 8] [--json FILE]
    tools/sweep.py run --out DIR --lib ... (generate, then score)

Needs Debian's zint and python3-pil. Run by hand; not part of the test suite. The score's exit
status is 1 when any wrong text was found.
"""
import argparse, ctypes, io, json, math, multiprocessing, os, random, subprocess, sys, tempfile
from PIL import Image, ImageFilter

VARIANTS = ('plain', 'hard-edged', 'defocus')

MODES = {'low': 0, 'medium': 1, 'high': 2, 'very_high': 3}
ALL_FORMATS = 0x27FFF


def check_digit(digits):
    s = sum(int(d) * (3 if i % 2 == 0 else 1) for i, d in enumerate(reversed(digits)))
    return str((10 - s % 10) % 10)


def upce_to_upca(d6):
    """The UPC-A body (without check digit) that a number-system-0 UPC-E stands for."""
    last = d6[5]
    if last in '012':
        return '0' + d6[0:2] + last + '0000' + d6[2:5]
    if last == '3':
        return '0' + d6[0:3] + '00000' + d6[3:5]
    if last == '4':
        return '0' + d6[0:4] + '00000' + d6[4]
    return '0' + d6[0:5] + '0000' + last


def digits(r, n, lead_nonzero=False):
    s = ''.join(r.choice('0123456789') for _ in range(n))
    return (r.choice('123456789') + s[1:]) if lead_nonzero else s


def chars(r, n, alphabet):
    return ''.join(r.choice(alphabet) for _ in range(n))


RETAIL = ['EAN13', 'UPCA', 'EAN8', 'UPCE']
LINEAR = ['Code128', 'Code39', 'Code93', 'Codabar', 'ITF', 'DataBar', 'DataBarExpanded']


def payload(r, fmt):
    """zint arguments and the expected (format, text, add-on) of one random symbol."""
    addon = None
    if fmt in RETAIL and r.random() < 0.4:
        addon = digits(r, r.choice((2, 5)))
    plus = ('+' + addon) if addon else ''
    if fmt == 'EAN13':
        d = digits(r, 12, True)
        return ['-b', 'EANX', '-d', d + plus], d + check_digit(d), addon
    if fmt == 'UPCA':
        d = digits(r, 11)
        return ['-b', 'UPCA', '-d', d + plus], d + check_digit(d), addon
    if fmt == 'EAN8':
        d = digits(r, 7)
        return ['-b', 'EANX', '-d', d + plus], d + check_digit(d), addon
    if fmt == 'UPCE':
        d = digits(r, 6)
        return ['-b', 'UPCE', '-d', d + plus], '0' + d + check_digit(upce_to_upca(d)), addon
    if fmt == 'Code128':
        t = chars(r, r.randint(4, 16), 'ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz0123456789-')
        return ['-b', 'CODE128', '-d', t], t, None
    if fmt == 'Code39':
        t = chars(r, r.randint(3, 12), 'ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.')
        return ['-b', 'CODE39', '-d', t], t, None
    if fmt == 'Code93':
        t = chars(r, r.randint(3, 14), 'ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789')
        return ['-b', 'CODE93', '-d', t], t, None
    if fmt == 'Codabar':
        t = digits(r, r.randint(4, 14))
        return ['-b', 'CODABAR', '-d', r.choice('ABCD') + t + r.choice('ABCD')], t, None
    if fmt == 'ITF':
        t = digits(r, 2 * r.randint(2, 8))
        return ['-b', 'C25INTER', '-d', t], t, None
    if fmt == 'DataBar':
        d = digits(r, 13)
        return ['-b', 'DBAR_OMN', '-d', d], '01' + d + check_digit(d), None
    if fmt == 'DataBarExpanded':
        d = digits(r, 13)
        gtin = d + check_digit(d)
        if r.random() < 0.5:
            w = digits(r, 6)
            return ['-b', 'DBAR_EXP', '-d', '[01]%s[3103]%s' % (gtin, w)], '01' + gtin + '3103' + w, None
        lot = chars(r, r.randint(2, 8), 'ABCDEFGHJKLMNPQRSTUVWXYZ0123456789')
        return ['-b', 'DBAR_EXP', '-d', '[01]%s[10]%s' % (gtin, lot)], '01' + gtin + '10' + lot, None
    raise ValueError(fmt)


RENDER_SCALE = 4  # zint draws 2 px per module at scale 1


def render(args, with_text):
    with tempfile.TemporaryDirectory() as td:
        out = os.path.join(td, 'o.png')
        cmd = ['zint'] + args + ['--scale=%d' % RENDER_SCALE, '--quietzones', '-o', out]
        if not with_text:
            cmd.append('--notext')
        subprocess.run(cmd, check=True, capture_output=True)
        return Image.open(out).convert('L')


def symbol_image(r, fmt, spec, variant='plain'):
    while True:
        args, text, addon = payload(r, fmt)
        try:
            im = render(args, r.random() < (0.8 if variant == 'defocus' else 0.5))
            break
        except subprocess.CalledProcessError:
            pass  # data zint refuses (a UPC-E body with no UPC-A form): draw another
    ppm = r.uniform(*{'plain': (0.8, 2.2), 'hard-edged': (0.9, 1.6), 'defocus': (2.0, 3.2)}[variant])
    factor = ppm / (2 * RENDER_SCALE)
    w = max(3, round(im.width * factor))
    h = max(3, round(im.height * factor * r.uniform(0.6, 1.0)))
    hard = variant == 'hard-edged'
    im = im.resize((w, h), Image.NEAREST if hard else Image.LANCZOS)
    angle = r.uniform(0, 15) * r.choice((-1, 1)) if r.random() < 0.6 else 0.0
    if hard and r.random() < 0.6:
        angle = 0.0  # most hard-edged sources (faxes, thermal prints) are square to the paper
    if angle:
        im = im.rotate(angle, resample=Image.NEAREST if hard else Image.BICUBIC, expand=True, fillcolor=255)
    spec.append({'format': fmt, 'text': text, 'addon': addon, 'ppm': round(ppm, 3), 'angle': round(angle, 2)})
    return im


def make_image(seed, variant='plain', noise=Image.effect_noise):
    """`noise(size, sigma)` draws the noise image, centred on 128 (PIL's own, which no seed sets)."""
    r = random.Random(seed)
    if variant == 'all':
        variant = VARIANTS[seed % len(VARIANTS)]
    if variant != 'plain':
        return weak_module_image(r, variant, noise)
    count = 1 if r.random() < 0.6 else r.randint(2, 6)
    pool = RETAIL * 3 + LINEAR  # retail codes are most of what the library is for
    spec, parts = [], []
    for _ in range(count):
        parts.append(symbol_image(r, r.choice(pool), spec))
    # Shelf packing with gaps wide enough to be quiet zones.
    gap = r.randint(12, 30)
    row_w = max(max(p.width for p in parts), int(math.sqrt(sum(p.width * p.height for p in parts)) * 1.6))
    x = y = gap
    shelf = 0
    places = []
    for p in parts:
        if x > gap and x + p.width + gap > row_w:
            x, y, shelf = gap, y + shelf + gap, 0
        places.append((x, y))
        x += p.width + gap
        shelf = max(shelf, p.height)
    width = max(px + p.width for (px, _), p in zip(places, parts)) + gap
    height = y + shelf + gap
    canvas = Image.new('L', (width, height), 255)
    for (px, py), p in zip(places, parts):
        canvas.paste(p, (px, py))
    effects = {}
    if r.random() < 0.35:
        effects['blur'] = round(r.uniform(0.3, 1.3), 2)
        canvas = canvas.filter(ImageFilter.GaussianBlur(effects['blur']))
    if r.random() < 0.35:
        lo = r.randint(40, 110)
        hi = r.randint(max(lo + 50, 150), 255)
        effects['contrast'] = [lo, hi]
        canvas = canvas.point(lambda v: lo + (hi - lo) * v // 255)
    if r.random() < 0.35:
        sigma = r.uniform(4, 24)
        effects['noise'] = round(sigma, 1)
        canvas = add_noise(canvas, noise(canvas.size, sigma))
    jpeg = r.random() < 0.3
    buf = io.BytesIO()
    if jpeg:
        effects['jpeg'] = r.randint(25, 90)
        canvas.save(buf, 'JPEG', quality=effects['jpeg'])
    else:
        canvas.save(buf, 'PNG')
    return buf.getvalue(), ('jpg' if jpeg else 'png'), spec, effects


def weak_module_image(r, variant, noise=Image.effect_noise):
    """One or two retail symbols, hard-edged or strongly defocused (see the module text)."""
    spec = []
    pool = ['EAN13'] * 4 + RETAIL
    parts = [symbol_image(r, r.choice(pool), spec, variant) for _ in range(1 if r.random() < 0.8 else 2)]
    gap = r.randint(10, 24)
    width = sum(p.width for p in parts) + gap * (len(parts) + 1)
    height = max(p.height for p in parts) + 2 * gap
    canvas = Image.new('L', (width, height), 255)
    x = gap
    for p in parts:
        canvas.paste(p, (x, gap))
        x += p.width + gap
    effects = {'variant': variant}
    if variant == 'hard-edged':
        canvas = canvas.point(lambda v: 0 if v < 128 else 255)
        buf = io.BytesIO()
        canvas.save(buf, 'PNG')
        return buf.getvalue(), 'png', spec, effects
    if r.random() < 0.5:
        effects['disc'] = round(r.uniform(1.0, 4.0), 2)
        canvas = disc_blur(canvas, effects['disc'])
    else:
        effects['blur'] = round(r.uniform(1.0, 3.0), 2)
        canvas = canvas.filter(ImageFilter.GaussianBlur(effects['blur']))
    if r.random() < 0.5:
        lo = r.randint(20, 90)
        hi = r.randint(max(lo + 90, 170), 255)
        effects['contrast'] = [lo, hi]
        canvas = canvas.point(lambda v: lo + (hi - lo) * v // 255)
    effects['noise'] = round(r.uniform(2, 12), 1)
    canvas = add_noise(canvas, noise(canvas.size, effects['noise']))
    effects['jpeg'] = r.randint(40, 92)
    buf = io.BytesIO()
    canvas.save(buf, 'JPEG', quality=effects['jpeg'])
    return buf.getvalue(), 'jpg', spec, effects


def disc_blur(canvas, radius):
    """Defocus: the mean over a disc of the given radius (pixels), by weighted shifted copies."""
    import numpy as np
    a = np.asarray(canvas, dtype=np.float64)
    reach = int(math.ceil(radius))
    padded = np.pad(a, reach, mode='edge')
    out = np.zeros_like(a)
    total = 0.0
    for dy in range(-reach, reach + 1):
        for dx in range(-reach, reach + 1):
            # Weight by the part of the pixel inside the disc (4 x 4 subsamples), for a soft rim.
            w = sum((dx + (i + 0.5) / 4 - 0.5) ** 2 + (dy + (j + 0.5) / 4 - 0.5) ** 2 <= radius * radius
                    for i in range(4) for j in range(4)) / 16.0
            if w:
                out += w * padded[reach + dy:reach + dy + a.shape[0], reach + dx:reach + dx + a.shape[1]]
                total += w
    return Image.fromarray(np.clip(np.rint(out / total), 0, 255).astype(np.uint8), 'L')


def add_noise(canvas, noise):
    """canvas + (noise - 128), clamped."""
    a, n = canvas.tobytes(), noise.tobytes()
    return Image.frombytes('L', canvas.size, bytes(min(255, max(0, x + y - 128)) for x, y in zip(a, n)))


def generate_one(job):
    out, index, seed, variant = job
    data, ext, spec, effects = make_image(seed, variant)
    name = 'sweep-%05d.%s' % (index, ext)
    with open(os.path.join(out, 'images', name), 'wb') as f:
        f.write(data)
    return {'file': name, 'seed': seed, 'symbols': spec, 'effects': effects}


def generate(a):
    os.makedirs(os.path.join(a.out, 'images'), exist_ok=True)
    jobs = [(a.out, i, a.seed * 1000003 + i, a.variant) for i in range(a.count)]
    with multiprocessing.Pool(a.jobs) as pool:
        rows = pool.map(generate_one, jobs, chunksize=16)
    with open(os.path.join(a.out, 'manifest.jsonl'), 'w') as f:
        for row in rows:
            f.write(json.dumps(row) + '\n')
    print('wrote %d images to %s' % (len(rows), a.out))


class Options(ctypes.Structure):
    _fields_ = [('mode', ctypes.c_uint32), ('formats', ctypes.c_uint32), ('ean_addon_policy', ctypes.c_uint32)]


class ImageRec(ctypes.Structure):
    _fields_ = [('data', ctypes.POINTER(ctypes.c_uint8)), ('data_len', ctypes.c_size_t), ('width', ctypes.c_size_t),
                ('height', ctypes.c_size_t), ('channels', ctypes.c_uint32), ('stride', ctypes.c_size_t)]


_lib = None
_scanners = {}


def scanner(lib_path, mode, policy, formats):
    global _lib
    if _lib is None:
        _lib = ctypes.CDLL(lib_path)
        _lib.brontive_scanner_create.argtypes = [ctypes.POINTER(Options), ctypes.POINTER(ctypes.c_uint64), ctypes.c_char_p]
        _lib.brontive_scan.argtypes = [ctypes.c_uint64, ctypes.POINTER(ImageRec), ctypes.POINTER(ctypes.c_uint32),
                                       ctypes.POINTER(ctypes.c_uint64), ctypes.c_char_p]
        _lib.brontive_result_json_length.argtypes = [ctypes.c_uint64, ctypes.POINTER(ctypes.c_size_t)]
        _lib.brontive_result_copy_json.argtypes = [ctypes.c_uint64, ctypes.c_char_p, ctypes.c_size_t]
        _lib.brontive_result_destroy.argtypes = [ctypes.c_uint64]
    key = (mode, policy, formats)
    if key not in _scanners:
        h = ctypes.c_uint64(0)
        err = ctypes.create_string_buffer(512)
        if _lib.brontive_scanner_create(ctypes.byref(Options(mode, formats, policy)), ctypes.byref(h), err) != 0:
            raise RuntimeError(err.value.decode())
        _scanners[key] = h
    return _scanners[key]


def scan(lib_path, mode, policy, formats, path):
    h = scanner(lib_path, mode, policy, formats)
    im = Image.open(path)
    im = im.convert('L') if im.mode not in ('L', 'RGB', 'RGBA') else im
    raw = im.tobytes()
    buf = (ctypes.c_uint8 * len(raw)).from_buffer_copy(raw)
    rec = ImageRec(buf, len(raw), im.width, im.height, {'L': 1, 'RGB': 3, 'RGBA': 4}[im.mode], 0)
    out = ctypes.c_uint64(0)
    err = ctypes.create_string_buffer(512)
    if _lib.brontive_scan(h, ctypes.byref(rec), None, ctypes.byref(out), err) != 0:
        return None, err.value.decode('utf-8', 'replace')
    n = ctypes.c_size_t(0)
    _lib.brontive_result_json_length(out, ctypes.byref(n))
    text = ctypes.create_string_buffer(n.value + 1)
    _lib.brontive_result_copy_json(out, text, n.value + 1)
    _lib.brontive_result_destroy(out)
    return json.loads(text.raw[:n.value].decode('utf-8')), None


def family(fmt, text):
    """UPC-A is EAN-13 with a leading zero."""
    return ('EAN', '0' + text) if fmt == 'UPCA' else (('EAN', text) if fmt == 'EAN13' else (fmt, text))


def score_one(job):
    lib_path, mode, policy, formats, folder, row = job
    barcodes, error = scan(lib_path, MODES[mode], policy, formats, os.path.join(folder, 'images', row['file']))
    expected = {family(s['format'], s['text']): s['addon'] for s in row['symbols']}
    found, wrong = set(), []
    for b in barcodes or []:
        key = family(b['format'], b['text'])
        addon = b.get('eanAddOn')
        if key not in expected:
            wrong.append({'format': b['format'], 'text': b['text'], 'support': b.get('support'), 'polygon': b.get('polygon')})
        elif addon is not None and addon != expected[key]:
            wrong.append({'format': b['format'], 'text': b['text'], 'addon': addon, 'support': b.get('support'),
                          'polygon': b.get('polygon')})
        else:
            found.add(key)
    return mode, policy, row['file'], len(expected), len(found), wrong, error


def score(a):
    folder = a.folder
    with open(os.path.join(folder, 'manifest.jsonl')) as f:
        rows = [json.loads(line) for line in f]
    if a.first:
        rows = rows[:a.first]
    modes = a.modes.split(',')
    policies = [int(p) for p in a.policies.split(',')]
    formats = int(a.formats, 0)
    jobs = [(os.path.abspath(a.lib), m, p, formats, folder, row) for m in modes for p in policies for row in rows]
    totals = {(m, p): [0, 0, 0, 0] for m in modes for p in policies}  # symbols, read, wrong, errors
    wrongs = []
    with multiprocessing.Pool(a.jobs, maxtasksperchild=400) as pool:
        for mode, policy, name, n, k, wrong, error in pool.imap_unordered(score_one, jobs, chunksize=8):
            t = totals[(mode, policy)]
            t[0] += n; t[1] += k; t[2] += len(wrong); t[3] += error is not None
            for w in wrong:
                wrongs.append(dict(w, file=name, mode=mode, policy=policy))
    print('%d images, formats 0x%X' % (len(rows), formats))
    print('%-10s %6s %8s %8s %7s %6s %6s' % ('mode', 'policy', 'symbols', 'read', 'read%', 'wrong', 'errors'))
    for (m, p), (n, k, w, e) in totals.items():
        print('%-10s %6d %8d %8d %7.2f %6d %6d' % (m, p, n, k, 100.0 * k / max(n, 1), w, e))
    by_row = {row['file']: row for row in rows}
    for w in sorted(wrongs, key=lambda w: (w['file'], w['mode'], w['policy'])):
        row = by_row[w['file']]
        print('WRONG %s %s policy %d: %s "%s"%s support %s; on the image: %s; effects %s' % (
            w['file'], w['mode'], w['policy'], w['format'], w['text'],
            (' add-on "%s"' % w['addon']) if 'addon' in w else '', w['support'],
            ', '.join('%s %s%s' % (s['format'], s['text'], ('+' + s['addon']) if s['addon'] else '')
                      for s in row['symbols']), json.dumps(row['effects'])))
    if a.json:
        with open(a.json, 'w') as f:
            json.dump({'totals': {'%s/%d' % k: v for k, v in totals.items()}, 'wrong': wrongs}, f, indent=1)
    return 1 if wrongs else 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    sub = ap.add_subparsers(dest='command', required=True)
    g = sub.add_parser('generate')
    s = sub.add_parser('score')
    r = sub.add_parser('run')
    for p in (g, r):
        p.add_argument('--out', required=True)
        p.add_argument('--count', type=int, default=5000)
        p.add_argument('--seed', type=int, default=1)
        p.add_argument('--variant', choices=VARIANTS + ('all',), default='plain')
    s.add_argument('folder')
    for p in (s, r):
        p.add_argument('--lib', default='build/libbrontive.so')
        p.add_argument('--modes', default='low,medium,high,very_high')
        p.add_argument('--policies', default='0,1')
        p.add_argument('--formats', default='0x%X' % ALL_FORMATS)
        p.add_argument('--json')
    s.add_argument('--first', type=int, help='score only the first N images')
    r.set_defaults(first=None)
    for p in (g, s, r):
        p.add_argument('-j', '--jobs', type=int, default=os.cpu_count())
    a = ap.parse_args()
    if a.command == 'generate':
        generate(a)
        return 0
    if a.command == 'run':
        generate(a)
        a.folder = a.out
    return score(a)


if __name__ == '__main__':
    sys.exit(main())
