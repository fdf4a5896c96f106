#!/usr/bin/python3
"""A stand-in for the program in the window check's test: shows what MODE says.

    window_stand_in.py MODE
exit: ends at once; none: shows nothing; dialog: only a dialog titled "PDF QUORVEL";
crash: the main window, then a crash; main: the main window, until ended.
"""
import os
import signal
import sys
import time

from Xlib import X, Xatom, display

mode = sys.argv[1]
if mode == "exit":
    sys.exit(3)
disp = display.Display()
root = disp.screen().root
if mode != "none":
    window = root.create_window(0, 0, 400, 300, 0, disp.screen().root_depth, X.InputOutput, X.CopyFromParent,
                                background_pixel=disp.screen().white_pixel)
    window.set_wm_name("PDF QUORVEL")
    kind = "_NET_WM_WINDOW_TYPE_DIALOG" if mode == "dialog" else "_NET_WM_WINDOW_TYPE_NORMAL"
    window.change_property(disp.intern_atom("_NET_WM_WINDOW_TYPE"), Xatom.ATOM, 32, [disp.intern_atom(kind)])
    window.map()
    disp.sync()
if mode == "crash":
    time.sleep(0.3)
    os.kill(os.getpid(), signal.SIGSEGV)
while True:
    time.sleep(1)
