#!/usr/bin/env python3
"""Runs two commands interleaved and reports the ratio of their medians.

  compare.py [--runs N] [--quiet-output] OURS -- THEIRS
      OURS and THEIRS are each one shell command (quote them).

Prints, per side, the median wall time and the median peak resident memory of
the child process, then "time ratio", "cpu time ratio" and "memory ratio" (ours / theirs).
"""
import argparse
import os
import statistics
import subprocess
import sys
import time


def run(command):
    start = time.perf_counter()
    proc = subprocess.Popen(command, shell=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    # ru_maxrss is in kilobytes on Linux; the shell is small, so this is the tool's peak.
    # CPU time is reported too: on a loaded machine it is the steadier figure.
    return elapsed, usage.ru_maxrss, code, usage.ru_utime + usage.ru_stime


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--runs', type=int, default=7)
    parser.add_argument('ours')
    parser.add_argument('theirs')
    args = parser.parse_args()
    sides = {'ours': [], 'theirs': []}
    run(args.ours), run(args.theirs)  # warm the page cache
    for _ in range(args.runs):
        for name, command in (('ours', args.ours), ('theirs', args.theirs)):
            elapsed, rss, code, cpu = run(command)
            if code not in (0, 3):
                print(f'{name} failed with exit code {code}: {command}', file=sys.stderr)
                return 1
            sides[name].append((elapsed, rss, cpu))
    medians = {}
    for name, samples in sides.items():
        t = statistics.median(s[0] for s in samples)
        m = statistics.median(s[1] for s in samples)
        c = statistics.median(s[2] for s in samples)
        medians[name] = (t, m, c)
        print(f'{name}: median {t * 1000:.1f} ms, cpu {c * 1000:.1f} ms, peak memory {m / 1024:.1f} MiB')
    print(f'time ratio: {medians["ours"][0] / medians["theirs"][0]:.3f}')
    print(f'cpu time ratio: {medians["ours"][2] / medians["theirs"][2]:.3f}')
    print(f'memory ratio: {medians["ours"][1] / medians["theirs"][1]:.3f}')
    return 0


if __name__ == '__main__':
    sys.exit(main())
