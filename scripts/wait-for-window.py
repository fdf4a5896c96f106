#!/usr/bin/python3
"""Waits until a top-level window with the given title is shown on $DISPLAY.

    scripts/wait-for-window.py TITLE PID [SECONDS] [SCREENSHOT.png]

Exits 0 once the window is viewable, 1 when the process PID ended first or the time ran
out. With SCREENSHOT, the screen is saved there once the window is shown (ImageMagick's
`import`, which scripts/setup.sh installs).
"""
import os
import subprocess
import sys
import time

from Xlib import X, display, error


def titles(disp, window):
    names = []
    try:
        net_name = window.get_full_property(disp.intern_atom("_NET_WM_NAME"), disp.intern_atom("UTF8_STRING"))
        if net_name is not None:
            value = net_name.value
            names.append(value.decode("utf-8", "replace") if isinstance(value, bytes) else str(value))
        wm_name = window.get_wm_name()
        if wm_name:
            names.append(wm_name.decode("latin-1") if isinstance(wm_name, bytes) else wm_name)
    except error.XError:
        pass
    return names


def shown(disp, title):
    pending = [disp.screen().root]
    while pending:
        window = pending.pop()
        try:
            children = window.query_tree().children
        except error.XError:
            continue
        for child in children:
            try:
                viewable = child.get_attributes().map_state == X.IsViewable
            except error.XError:
                continue
            if viewable and title in titles(disp, child):
                return True
            pending.append(child)
    return False


def alive(pid):
    # A child that ended but was not reaped yet is a zombie: it ended all the same.
    try:
        with open(f"/proc/{pid}/stat", encoding="ascii") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def main():
    if len(sys.argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    title, pid = sys.argv[1], int(sys.argv[2])
    limit = float(sys.argv[3]) if len(sys.argv) > 3 else 120.0
    shot = sys.argv[4] if len(sys.argv) > 4 else None
    deadline = time.monotonic() + limit
    disp = display.Display()
    while time.monotonic() < deadline:
        if shown(disp, title):
            if shot:
                time.sleep(1)  # the first paint follows the map
                subprocess.run(["import", "-window", "root", shot], check=False)
            return 0
        if not alive(pid):
            print(f"wait-for-window: the program ended before its window \"{title}\" was shown", file=sys.stderr)
            return 1
        time.sleep(0.2)
    print(f"wait-for-window: no window \"{title}\" within {limit:.0f} s", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
