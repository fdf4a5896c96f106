#!/usr/bin/env python3
"""Where a build's time went, from the .ninja_log of a build tree.

    scripts/build-costs.py build/asan [--top N] [--units]

Sums the wall time of each ninja step by target (the CMake target whose
CMakeFiles/<target>.dir the object belongs to; links and other steps by their
output) and by kind (precompiled headers, compiles, moc, links, other). With --units
it also lists the slowest single steps. Only the last run of each output counts,
so run it after a build from nothing for a whole picture.
"""
import argparse
import collections
import os
import re
import sys


def read_log(path):
    """The seconds of each step, keyed by its first output."""
    latest = {}
    with open(path) as log:
        header = log.readline()
        if not header.startswith("# ninja log v"):
            sys.exit(f"{path}: not a ninja log")
        for line in log:
            fields = line.rstrip("\n").split("\t")
            if len(fields) != 5:
                continue
            start, end, _, output, command = fields
            # A later entry for the same output replaces the earlier one.
            latest[output] = (int(start), int(end), command)
    # A step with several outputs (moc's, say) has one line per output, all with the
    # same times and command: it counts once.
    steps = {}
    seen = set()
    for output, (start, end, command) in latest.items():
        if (start, end, command) in seen:
            continue
        seen.add((start, end, command))
        steps[output] = (end - start) / 1000.0
    return steps


TARGET_DIR = re.compile(r"CMakeFiles/([^/]+)\.dir/")


def classify(output):
    match = TARGET_DIR.search(output)
    if "_autogen/" in output:
        kind = "moc"
        target = os.path.basename(os.path.dirname(output)).removesuffix("_autogen")
        return target, kind
    if output.endswith((".gch", ".pch")):
        kind = "precompiled header"
    elif output.endswith(".o"):
        kind = "compile"
    elif match is None and (output.endswith(".a") or "." not in os.path.basename(output)):
        kind = "link"
    else:
        kind = "other"
    target = match.group(1) if match else os.path.basename(output)
    return target, kind


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build_dir")
    parser.add_argument("--top", type=int, default=40, help="rows per table")
    parser.add_argument("--units", action="store_true", help="also list the slowest single steps")
    args = parser.parse_args()

    steps = read_log(os.path.join(args.build_dir, ".ninja_log"))
    by_target = collections.defaultdict(lambda: [0.0, 0])
    by_kind = collections.defaultdict(lambda: [0.0, 0])
    for output, seconds in steps.items():
        target, kind = classify(output)
        by_target[target][0] += seconds
        by_target[target][1] += 1
        by_kind[kind][0] += seconds
        by_kind[kind][1] += 1
    total = sum(seconds for seconds, _ in by_kind.values())

    print(f"{len(steps)} steps, {total:.0f} s of step time ({total / 60:.1f} min)")
    print("\nby kind:")
    for kind, (seconds, count) in sorted(by_kind.items(), key=lambda item: -item[1][0]):
        print(f"  {seconds:8.0f} s {100 * seconds / total:5.1f} %  {count:5d}  {kind}")
    print("\nby target:")
    for target, (seconds, count) in sorted(by_target.items(), key=lambda item: -item[1][0])[: args.top]:
        print(f"  {seconds:8.0f} s {100 * seconds / total:5.1f} %  {count:5d}  {target}")
    if args.units:
        print("\nslowest steps:")
        for output, seconds in sorted(steps.items(), key=lambda item: -item[1])[: args.top]:
            print(f"  {seconds:8.1f} s  {output}")


if __name__ == "__main__":
    main()
