#!/usr/bin/env python3
"""The batch benchmark's Dask run: xelrma.batch.map_files over a folder on a LocalCluster of JOBS
worker processes (one thread each, no dashboard). Usage: batch-dask.py JOBS INPUT OUT-DIR [KEY=VALUE...]
Prints the files per second of the mapping alone, the cluster started. (Dask's worker processes
import this file again: the work stays under the __main__ guard.)"""
import sys
import time

from dask.distributed import Client, LocalCluster

import xelrma.batch

if __name__ == "__main__":
    jobs, folder, out = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    settings = dict(word.split("=", 1) for word in sys.argv[4:])
    with LocalCluster(n_workers=jobs, threads_per_worker=1, processes=True, dashboard_address=None) as cluster:
        with Client(cluster) as client:
            client.wait_for_workers(jobs)
            start = time.perf_counter()
            entries = xelrma.batch.map_files([folder], out, settings=settings, client=client)
            seconds = time.perf_counter() - start
    print("%.1f" % (len(entries) / seconds))
