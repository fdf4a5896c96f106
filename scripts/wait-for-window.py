#!/usr/bin/python3
"""Waits until a program's main window with the given title is shown on $DISPLAY.

    scripts/wait-for-window.py TITLE PID [SECONDS] [SCREENSHOT.png]

Exits 0 once a normal top-level window (not a dialog, nor a window kept for another)
with that title is viewable and the process PID still runs a moment later; 1 when the
process ended first, the time ran out, or the screenshot could not be taken. With
SCREENSHOT, the screen is saved there once the window is shown (ImageMagick's `import`,
which scripts/setup.sh installs).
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


def main_window(disp, window):
    # A message box or question carries the program's title too: only a normal window
    # that is nobody's transient counts as the program's own.
    try:
        if window.get_wm_transient_for():
            return False
        kinds = window.get_full_property(disp.intern_atom("_NET_WM_WINDOW_TYPE"), X.AnyPropertyType)
    except error.XError:
        return False
    if kinds is None:
        return True
    return disp.intern_atom("_NET_WM_WINDOW_TYPE_NORMAL") in list(kinds.value)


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
            if viewable and title in titles(disp, child) and main_window(disp, child):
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
            # A program that dies as its window appears has not started.
            time.sleep(2)
            if not alive(pid):
                print(f"wait-for-window: the program ended right after its window \"{title}\" was shown", file=sys.stderr)
                return 1
            if shot and subprocess.run(["import", "-window", "root", shot], check=False).returncode != 0:
                print(f"wait-for-window: no screenshot could be saved at {shot}", file=sys.stderr)
                return 1
            if not alive(pid):
                print(f"wait-for-window: the program ended while its window was shown", file=sys.stderr)
                return 1
            return 0
        if not alive(pid):
            print(f"wait-for-window: the program ended before its window \"{title}\" was shown", file=sys.stderr)
            return 1
        time.sleep(0.2)
    print(f"wait-for-window: no window \"{title}\" within {limit:.0f} s", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
