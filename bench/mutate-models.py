#!/usr/bin/env python3
"""Byte-mutated test models through xelmap: no crash, every refusal one line and soon.

The base models are the repository's own: the committed PLY files, the fixture scene that
tests/support/make-fixture-scene.py writes and the built-in sample as xelmap writes it in every
format (OBJ with its .mtl, binary PLY and the same as ASCII PLY, glTF with its .bin, GLB); --extra
adds the model files of a folder. Each mutant is one base model with 1 to 8 byte mutations drawn by a generator seeded with
--seed and the mutant's number (flipped bits, bytes set to 0, 0xff, digits or line ends, spans
deleted, repeated or cut off, numbers made huge), so that any mutant is made again by its number.
Companion files stay as they were. Each mutant is mapped in a fresh folder, `xelmap MUTANT -o
out/out.glb`, and judged:

  crash      ended by a signal, or an exit status other than 0, 1 and 2
  bad end    exit 1 or 2 without exactly one line on stderr besides warnings, or a file written
             outside out/, or anything left in out/
  slow       took longer than --limit-seconds (0: not judged)

Prints the counts (and the worst time) and one line per crash, bad end and slow run with its
number, so that `--only N --keep DIR` makes and keeps it; exits 1 when any was found.

  python3 bench/mutate-models.py --xelmap build/tools/xelmap/xelmap --count 2000 --jobs 4
"""
import argparse
import concurrent.futures
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
MODEL_EXTENSIONS = ('.ply', '.obj', '.gltf', '.glb', '.stl', '.off', '.dae', '.fbx', '.3ds', '.x', '.zae', '.dxf',
                    '.ase', '.md2', '.3mf', '.blend', '.lwo', '.ms3d', '.smd', '.q3o', '.ac', '.irr', '.ifc')


def base_models(xelmap, work, extra):
    """(name, main file, companion files) of every base model, written under `work`."""
    models = []
    for path in (os.path.join(ROOT, 'tests', 'xelmap', 'data', 'header-without-end.ply'),
                 os.path.join(ROOT, 'web', 'tests', 'fixtures', 'blob.ply')):
        if os.path.exists(path):
            models.append((os.path.basename(path), path, []))
    fixture = os.path.join(work, 'fixture-scene.glb')
    subprocess.run([sys.executable, os.path.join(ROOT, 'tests', 'support', 'make-fixture-scene.py'), fixture],
                   check=True)
    models.append(('fixture-scene.glb', fixture, []))
    for name, companions in (('sample.obj', ['sample.mtl']), ('sample.ply', []), ('sample.gltf', ['sample.bin']),
                             ('sample.glb', [])):
        subprocess.run([xelmap, '-o', os.path.join(work, name)], check=True, stdout=subprocess.DEVNULL)
        models.append((name, os.path.join(work, name), [os.path.join(work, c) for c in companions]))
    ascii_ply = os.path.join(work, 'sample-ascii.ply')
    with open(ascii_ply, 'w') as f:
        f.write(ascii_from_binary_ply(os.path.join(work, 'sample.ply')))
    models.append(('sample-ascii.ply', ascii_ply, []))
    if extra:
        for folder, _, files in os.walk(extra):
            for name in sorted(files):
                if name.lower().endswith(MODEL_EXTENSIONS):
                    path = os.path.join(folder, name)
                    if os.path.getsize(path) <= 4 << 20:
                        models.append((os.path.relpath(path, extra), path, []))
    return models


def ascii_from_binary_ply(path):
    """The text form of a binary little-endian PLY of float vertex properties and one face list of
    a uchar count and uint corners (as xelmap writes it)."""
    with open(path, 'rb') as f:
        data = f.read()
    end = data.index(b'end_header\n') + len(b'end_header\n')
    header = data[:end].decode().replace('binary_little_endian', 'ascii')
    lines = header.split('\n')
    vertices = int(next(l for l in lines if l.startswith('element vertex')).split()[2])
    faces = int(next(l for l in lines if l.startswith('element face')).split()[2])
    columns = sum(1 for l in lines[:lines.index(next(l for l in lines if l.startswith('element face')))]
                  if l.startswith('property float'))
    body, at = [], end
    for _ in range(vertices):
        body.append(' '.join(repr(v) for v in struct.unpack_from('<%df' % columns, data, at)))
        at += 4 * columns
    for _ in range(faces):
        count = data[at]
        body.append(' '.join(str(v) for v in (count,) + struct.unpack_from('<%dI' % count, data, at + 1)))
        at += 1 + 4 * count
    return header + '\n'.join(body) + '\n'


def mutate(data, rng):
    """`data` with 1 to 8 byte mutations."""
    data = bytearray(data)
    for _ in range(rng.randint(1, 8)):
        if not data:
            data += b'\0'
        at = rng.randrange(len(data))
        span = rng.randint(1, min(64, len(data) - at))
        kind = rng.randrange(8)
        if kind == 0:
            data[at] ^= 1 << rng.randrange(8)
        elif kind == 1:
            data[at] = rng.choice((0, 0xff, 0x7f, 0x80, ord('9'), ord('\n'), ord(' '), ord('-')))
        elif kind == 2:
            data[at] = rng.randrange(256)
        elif kind == 3:
            del data[at:at + span]
        elif kind == 4:
            data[at:at] = data[at:at + span] * rng.randint(1, 4)
        elif kind == 5:
            del data[rng.randint(at, len(data)):]
        elif kind == 6:
            # A number made huge: digits where a digit was, or a 32-bit word of all ones.
            digit = next((k for k in range(at, min(len(data), at + 256)) if chr(data[k]).isdigit()), None)
            if digit is not None:
                data[digit:digit] = b'9' * rng.randint(4, 24)
            else:
                data[at:at + 4] = b'\xff\xff\xff\x7f'
        else:
            data[at:at + span] = bytes(rng.randrange(256) for _ in range(span))
    return bytes(data)


def errors(err):
    """The lines of stderr that are not warnings: a refusal has exactly one."""
    return [line for line in err.split('\n') if line and not line.startswith('xelmap: warning: ')]


def snapshot(folder):
    """Every entry under `folder` but out/: name -> bytes or link target."""
    entries = {}
    for root, dirs, files in os.walk(folder):
        if os.path.relpath(root, folder).split(os.sep)[0] == 'out':
            continue
        for name in files + dirs:
            path = os.path.join(root, name)
            if os.path.islink(path):
                entries[path] = 'link ' + os.readlink(path)
            elif os.path.isfile(path):
                with open(path, 'rb') as f:
                    entries[path] = f.read()
    return entries


def run_one(number, args, models, keep):
    rng = random.Random('%d/%d' % (args.seed, number))
    name, main, companions = models[rng.randrange(len(models))]
    with open(main, 'rb') as f:
        mutant = mutate(f.read(), rng)
    folder = tempfile.mkdtemp(prefix='xelrma-mutant-')
    try:
        extension = os.path.splitext(main)[1]
        target = os.path.join(folder, 'in', 'mutant' + extension)
        os.makedirs(os.path.dirname(target))
        os.makedirs(os.path.join(folder, 'out'))
        with open(target, 'wb') as f:
            f.write(mutant)
        for companion in companions:
            shutil.copy(companion, os.path.join(folder, 'in', os.path.basename(companion)))
        # The sample's companions are named after it; the mutant keeps its references to them.
        if companions:
            os.rename(target, os.path.join(folder, 'in', os.path.basename(main)))
            target = os.path.join(folder, 'in', os.path.basename(main))
        before = snapshot(folder)
        started = time.monotonic()
        try:
            run = subprocess.run([args.xelmap, target, '-o', os.path.join(folder, 'out', 'out.glb')],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=args.hard_seconds)
            status, err = run.returncode, run.stderr.decode('utf-8', 'replace')
        except subprocess.TimeoutExpired:
            status, err = 'hang', ''
        seconds = time.monotonic() - started
        verdicts = []
        if status == 'hang' or not isinstance(status, int) or status < 0 or status not in (0, 1, 2):
            verdicts.append('crash (status %s)' % status)
        elif status != 0 and len(errors(err)) != 1:
            verdicts.append('bad end (%d lines besides warnings)' % len(errors(err)))
        if snapshot(folder) != before:
            verdicts.append('bad end (wrote outside out/)')
        if status != 0 and os.listdir(os.path.join(folder, 'out')):
            verdicts.append('bad end (left %s)' % os.listdir(os.path.join(folder, 'out')))
        if args.limit_seconds > 0 and seconds > args.limit_seconds:
            verdicts.append('slow (%.1f s)' % seconds)
        if keep:
            shutil.copytree(folder, os.path.join(keep, 'mutant-%d' % number), dirs_exist_ok=True)
        return number, name, status, seconds, verdicts, (errors(err) or [''])[-1][:200]
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--xelmap', required=True, help='the xelmap program')
    parser.add_argument('--count', type=int, default=2000, help='mutants (default 2000)')
    parser.add_argument('--seed', type=int, default=1, help='the seed of every mutation (default 1)')
    parser.add_argument('--jobs', type=int, default=os.cpu_count() or 1, help='runs side by side')
    parser.add_argument('--limit-seconds', type=float, default=10.0,
                        help='a run longer than this is reported as slow (default 10; 0: not judged)')
    parser.add_argument('--hard-seconds', type=float, default=120.0, help='a run is killed after this (a hang)')
    parser.add_argument('--extra', help='a folder of more base models (for example the Assimp test models)')
    parser.add_argument('--model', help='mutates only the base models whose name holds this text')
    parser.add_argument('--only', type=int, help='makes and runs this mutant only')
    parser.add_argument('--keep', help='keeps each mutant\'s folder here')
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix='xelrma-mutate-models-')
    try:
        models = base_models(os.path.abspath(args.xelmap), work, args.extra)
        if args.model:
            models = [m for m in models if args.model in m[0]]
            if not models:
                parser.error('no base model\'s name holds %r' % args.model)
        numbers = [args.only] if args.only is not None else range(args.count)
        started = time.monotonic()
        results = []
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
            for result in pool.map(lambda n: run_one(n, args, models, args.keep), numbers):
                results.append(result)
        wall = time.monotonic() - started
    finally:
        shutil.rmtree(work, ignore_errors=True)
    found = [r for r in results if r[4]]
    for number, name, status, seconds, verdicts, last in found:
        print('mutant %d (of %s): %s; exit %s in %.2f s: %s' % (number, name, ', '.join(verdicts), status, seconds,
                                                                 last))
    mapped = sum(1 for r in results if r[2] == 0)
    refused = sum(1 for r in results if r[2] in (1, 2))
    worst = max(results, key=lambda r: r[3])
    refusals = [r[3] for r in results if r[2] in (1, 2)]
    print('mutate-models: %d mutants of %d base models (seed %d): %d mapped, %d refused, %d crashes, %d bad ends, '
          '%d slow; slowest %.2f s (mutant %d, %s), slowest refusal %.2f s; %.1f s in all on %d jobs' %
          (len(results), len(models), args.seed, mapped, refused,
           sum(1 for r in found if any(v.startswith('crash') for v in r[4])),
           sum(1 for r in found if any(v.startswith('bad end') for v in r[4])),
           sum(1 for r in found if any(v.startswith('slow') for v in r[4])), worst[3], worst[0], worst[1],
           max(refusals) if refusals else 0.0, wall, args.jobs))
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main())
