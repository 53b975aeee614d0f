"""Whole catalogs: xelmap's batch with its per-file job run by worker processes, on this machine or
on a Dask cluster.

    import xelrma.batch
    entries = xelrma.batch.map_files(["catalog"], "mapped", settings={"type": "auto"})

Each file is mapped by the tool's own job (the same code as ``xelmap catalog --out-dir mapped``),
so that the outputs equal xelmap's byte for byte and the entries are the report's (see
docs/batch-report.md). The workers read the inputs and write the outputs on a file system that they
and the caller all see, under the same paths: give absolute paths, or start the workers in the
caller's folder.
"""

import concurrent.futures as _futures
import json as _json
import multiprocessing as _multiprocessing
import os as _os

from . import _xelrma

__all__ = ["VersionMismatch", "map_files"]


class VersionMismatch(RuntimeError):
    """A worker runs another xelrma than the caller: its outputs could differ, so nothing is mapped."""


def _version():
    return _xelrma.__version__


def _job(version, words, item, previous):
    """One file, in a worker: the tool's job, after the worker's version is checked."""
    if _xelrma.__version__ != version:
        raise VersionMismatch("this worker has xelrma %s, the caller %s" % (_xelrma.__version__, version))
    return _xelrma._batch_job(words, item[0], item[1], item[2], previous)


def _words(inputs, out_dir, settings, settings_file):
    """xelmap's argument words for the batch."""
    if isinstance(inputs, (str, bytes, _os.PathLike)):
        inputs = [inputs]
    words = [_os.fsdecode(path) for path in inputs]
    if out_dir is not None:
        words += ["--out-dir", _os.fsdecode(out_dir)]
    if settings_file is not None:
        words += ["--settings", _os.fsdecode(settings_file)]
    for key, value in (settings or {}).items():
        name = "--" + str(key).replace("_", "-")
        if value is None:
            continue
        if value is True:
            words.append(name)
        elif value is False:
            # A flag left off is its default; a switch set off is --no-NAME.
            if _is_switch(name[2:]):
                words.append("--no-" + name[2:])
        elif isinstance(value, (list, tuple)):
            if name == "--mesh":
                for item in value:
                    words += [name, str(item)]
            else:
                words += [name] + [repr(float(v)) if isinstance(v, float) else str(v) for v in value]
        else:
            words += [name, repr(value) if isinstance(value, float) else str(value)]
    return words


def _is_switch(name):
    return any(row["name"] == name and row["kind"] == "switch" for row in _xelrma._settings())


def map_files(inputs, out_dir, settings=None, client=None, *, settings_file=None, report=None, resume=None,
              jobs=None):
    """Maps files, folders (searched for the formats xelmap reads) and glob patterns into `out_dir`,
    as ``xelmap INPUTS --out-dir OUT_DIR`` does, and returns the report's entries (dicts, in the
    plan's order).

    settings: the tool's settings by name ({"type": "auto", "scale-s": 2} or scale_s=2 style keys);
    settings_file: a TOML settings file with rules (xelmap --settings); report: the JSON report to
    write; resume: an earlier report whose unchanged files are skipped.
    client: a dask.distributed.Client (any scheduler); None: a local pool of `jobs` processes (the
    cores by default). Every worker's xelrma version must be the caller's (VersionMismatch).
    A command line that makes no sense is a ValueError, before any file is mapped.
    """
    words = _words(inputs, out_dir, settings, settings_file)
    plan = _xelrma._batch_plan(words)
    previous = _xelrma._batch_previous(_os.fsdecode(resume)) if resume is not None else {}
    version = _xelrma.__version__
    olds = [previous.get(item[0].decode("utf-8", "surrogateescape"), "") for item in plan]
    if client is not None:
        versions = client.run(_version)
        wrong = {worker: v for worker, v in versions.items() if v != version}
        if wrong:
            raise VersionMismatch("workers with another xelrma than the caller's %s: %s" % (version, wrong))
        futures = [client.submit(_job, version, words, item, old, pure=False) for item, old in zip(plan, olds)]
        texts = client.gather(futures)
    elif plan:
        workers = jobs or min(len(plan), _os.cpu_count() or 1)
        context = _multiprocessing.get_context("forkserver")
        with _futures.ProcessPoolExecutor(max_workers=workers, mp_context=context) as pool:
            texts = list(pool.map(_job, [version] * len(plan), [words] * len(plan), plan, olds))
    else:
        texts = []
    if report is not None:
        _xelrma._batch_write_report(words, _os.fsdecode(report), texts)
    return [_json.loads(text) for text in texts]
