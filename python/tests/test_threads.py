"""Computations release the GIL and may run on several threads at once on one operator; a parameter
change waits for them. Concurrent results equal serial ones bit for bit."""

import threading

import numpy as np
import pytest

import xelrma

PLACEMENT = np.array([[0.8, -0.6, 0.0, 0.5], [0.6, 0.8, 0.0, -0.25], [0.0, 0.0, 1.5, 2.0]])


def random_mesh(seed, n):
    rng = np.random.default_rng(seed)
    vertices = rng.uniform(-5.0, 5.0, (n, 3)).astype(np.float32)
    normals = rng.normal(size=(n, 3)).astype(np.float32)
    triangles = rng.integers(0, n, (n // 2, 3))
    return vertices, normals, triangles


def run_together(calls):
    """Runs every call on its own thread, released at the same moment; returns their results."""
    barrier = threading.Barrier(len(calls))
    results = [None] * len(calls)
    errors = []

    def work(k):
        try:
            barrier.wait()
            results[k] = calls[k]()
        except BaseException as error:  # reported by the main thread
            errors.append(error)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(len(calls))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not errors, errors
    return results


def test_two_meshes_at_once_equal_two_serial_calls():
    op = xelrma.Operator("cubic", matrix=PLACEMENT, scale_s=2.0, rotation_radians=0.25)
    first = random_mesh(1, 400_000)
    second = random_mesh(2, 300_000)
    serial = [op.map(first[0], first[1]), op.map(second[0], second[1]),
              op.map_mesh(*first), op.map_mesh(*second)]
    together = run_together([lambda: op.map(first[0], first[1]), lambda: op.map(second[0], second[1]),
                             lambda: op.map_mesh(*first), lambda: op.map_mesh(*second)])
    for got, expected in zip(together, serial):
        assert got.tobytes() == expected.tobytes()


def test_a_parameter_change_waits_for_running_computations():
    # The coefficient change rebuilds the sector table that the adaptive computations read: each
    # result must be that of one coefficient or the other, never a mixture or a freed table's.
    vertices, normals, _ = random_mesh(3, 20_000)
    op = xelrma.Operator("adaptive", matrix=PLACEMENT, adaptive_coeff=2)
    by_coefficient = {}
    for e in (2, 7):
        op.adaptive_coeff = e
        by_coefficient[e] = op.map(vertices, normals[:1]).tobytes()
    assert by_coefficient[2] != by_coefficient[7]
    stop = threading.Event()

    def toggle():
        while not stop.is_set():
            for e in (2, 7):
                op.adaptive_coeff = e
        return None

    def compute():
        try:
            return [op.map(vertices, normals[:1]).tobytes() for _ in range(60)]
        finally:
            stop.set()

    _, first, second = run_together([toggle, compute, compute])
    seen = set()
    for result in first + second:
        assert result in (by_coefficient[2], by_coefficient[7])
        seen.add(result)
    assert op.changes > 2


def test_a_call_on_several_threads_gives_the_single_calls_bits():
    # Ranges of a prepared call mapped on their own threads: every type, normals per vertex and one
    # for all, and the placement away from its defaults; large enough to be split.
    vertices, normals, _ = random_mesh(11, 70000)
    uvs = np.random.default_rng(12).uniform(-2, 2, (len(vertices), 2)).astype(np.float32)
    for type in xelrma.TYPES:
        op = xelrma.Operator(type, matrix=PLACEMENT, scale_s=2.0, rotation=20, adaptive_coeff=3, use_normal=1)
        for given in (normals, normals[:1]):
            single = op.map(vertices, given, uvs)
            for threads in (2, 5, 0):
                assert np.array_equal(op.map(vertices, given, uvs, threads=threads).view(np.uint32),
                                      single.view(np.uint32)), (type, threads)
    assert np.array_equal(xelrma.map(vertices, normals, threads=3), xelrma.map(vertices, normals))


def test_threads_that_cannot_start_or_run_out_of_memory(monkeypatch):
    # The library's fault hook: helpers refused as a limit on processes refuses them map the same
    # bits on the threads that did start; memory that runs out on a helper is a MemoryError, not
    # the end of the interpreter.
    vertices, normals, _ = random_mesh(3, 200_000)
    op = xelrma.Operator("cubic")
    one = op.map(vertices, normals, threads=1)
    for fault in ("start=0", "start=2"):
        monkeypatch.setenv("XELRMA_TEST_FANOUT_FAULT", fault)
        assert np.array_equal(op.map(vertices, normals, threads=8).view(np.uint32), one.view(np.uint32)), fault
    monkeypatch.setenv("XELRMA_TEST_FANOUT_FAULT", "alloc")
    with pytest.raises(MemoryError):
        op.map(vertices, normals, threads=8)
    monkeypatch.delenv("XELRMA_TEST_FANOUT_FAULT")
    assert np.array_equal(op.map(vertices, normals, threads=8).view(np.uint32), one.view(np.uint32))
