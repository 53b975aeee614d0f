"""The xelrma module's fixed costs, as ratios within one run: the module's vertex call against the
library's own call on the same arrays (Operator._library_call), xelrma.map on 10 vertices against
NumPy's v + 0.5, and the speed-up of threads=T against one thread, beside the C++ prepared call's
(bench/xelrma_bench's prepared/spherical/placed cases, run by bench/python-calls.sh).

Usage: python3 bench/python-calls.py BUILD_DIR [THREADS]   (prints one line per figure)
Best of many repetitions; run it pinned (taskset) on a quiet machine."""

import sys
import time

import numpy as np

sys.path.insert(0, sys.argv[1] + "/python")
import xelrma  # noqa: E402

THREADS = int(sys.argv[2]) if len(sys.argv) > 2 else 8


def best(call, repetitions):
    fastest = float("inf")
    for _ in range(repetitions):
        start = time.perf_counter()
        call()
        fastest = min(fastest, time.perf_counter() - start)
    return fastest


def torus(n):
    """The benchmark's torus: n vertices with unit normals, float32, C-contiguous."""
    k = np.arange(n)
    columns = max(1, int(np.sqrt(n / 3.0)))
    u = (k // 3 % columns + np.array([0.0, 0.6, 0.0])[k % 3]) / columns
    v = (k // 3 // columns + np.array([0.0, 0.0, 0.6])[k % 3]) / max(1, n // 3 // columns + 1)
    cu, su, cv, sv = np.cos(2 * np.pi * u), np.sin(2 * np.pi * u), np.cos(2 * np.pi * v), np.sin(2 * np.pi * v)
    ring = 3.0 + 1.25 * cv
    vertices = np.stack([ring * cu + 0.125, ring * su - 0.25, 1.25 * sv + 0.5], axis=1).astype(np.float32)
    normals = np.stack([cv * cu, cv * su, sv], axis=1).astype(np.float32)
    return vertices, normals


def main():
    vertices, _ = torus(10**6)
    out = np.empty_like(vertices)
    for kind in ("planar", "spherical"):
        op = xelrma.Operator(kind)
        library = best(lambda: op._library_call(vertices, None, out), 200)
        with_out = best(lambda: xelrma.map(vertices, type=kind, threads=1, out=out), 200)
        without = best(lambda: xelrma.map(vertices, type=kind, threads=1), 200)
        print("%s 10^6, one thread: library %.3f ms, xelrma.map out= %.3f ms (%.2fx), without out %.3f ms (%.2fx)"
              % (kind, 1e3 * library, 1e3 * with_out, with_out / library, 1e3 * without, without / library))
        automatic_out = best(lambda: xelrma.map(vertices, type=kind, out=out), 200)
        automatic = best(lambda: xelrma.map(vertices, type=kind), 200)
        print("%s 10^6, automatic threads: out= %.3f ms (%.2fx the one-thread library call), without %.3f ms (%.2fx)"
              % (kind, 1e3 * automatic_out, automatic_out / library, 1e3 * automatic, automatic / library))
    small = vertices[:10].copy()
    numpy_add = best(lambda: small + 0.5, 20000)
    mapped = best(lambda: xelrma.map(small, type="planar"), 20000)
    print("10 vertices: xelrma.map %.2f us, v + 0.5 %.2f us (%.2fx)" % (1e6 * mapped, 1e6 * numpy_add,
                                                                       mapped / numpy_add))
    big, _ = torus(10**7)
    big_out = np.empty_like(big)
    one = best(lambda: xelrma.map(big, type="spherical", threads=1), 5)
    many = best(lambda: xelrma.map(big, type="spherical", threads=THREADS), 5)
    print("spherical 10^7: threads=1 %.2f ms, threads=%d %.2f ms: speed-up %.2f" % (1e3 * one, THREADS, 1e3 * many,
                                                                                    one / many))
    many_out = best(lambda: xelrma.map(big, type="spherical", threads=THREADS, out=big_out), 5)
    print("spherical 10^7, out=: threads=%d %.2f ms: speed-up %.2f" % (THREADS, 1e3 * many_out, one / many_out))


main()
