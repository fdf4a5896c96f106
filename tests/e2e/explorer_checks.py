#!/usr/bin/python3
"""Checks of the explorer's own machinery where it could fail without a word: what it
reads in the program's log, the files it drops on a window from outside, the PIN it types
and the print dialog it fills, and that a replayed walk repeats its actions.

    /usr/bin/python3 tests/e2e/explorer_checks.py [TOVRIN_PDF]

Without the program only the log's reading and the drop's pieces are checked (the drop
against a window of the check's own in an X server of its own, Xvfb).
"""

import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import explorer  # noqa: E402

# The program, when given: the walks' checks need it.
EXECUTABLE = None
if __name__ == "__main__" and len(sys.argv) >= 2 and not sys.argv[1].startswith("-"):
    EXECUTABLE = os.path.realpath(sys.argv.pop(1))


class LogFaults(unittest.TestCase):
    def test_lines(self):
        cases = [
            ("==4711==ERROR: AddressSanitizer: heap-use-after-free on address 0x602000000010\n"
             "    #0 0x5555 in quorvel::ReaderConversions::_openPdfInWord() reader_conversions.cpp:206",
             "sanitizer", "quorvel::ReaderConversions::_openPdfInWord()"),
            ("app/ui/reader/reader_conversions.cpp:206:27: runtime error: member access within address "
             "0x6130 which does not point to an object of type 'quorvel::ReaderConversions'",
             "sanitizer", "UBSan: member access within address"),
            ("==1==ERROR: LeakSanitizer: detected memory leaks\nSUMMARY: AddressSanitizer: 24 byte(s) leaked",
             "sanitizer", "LeakSanitizer leak"),
            ("QWidget::setMinimumSize: (/QLabel) Negative sizes (-1,-1) are not possible", "warning",
             "QWidget::setMinimumSize"),
            ("QObject::connect: No such signal quorvel::Page::gone()", "warning", "QObject::connect"),
            ("QThread: Destroyed while thread is still running", "warning", "QThread"),
            ('QIODevice::read (QFile, "/tmp/w/a.pdf"): device not open', "warning", "QIODevice::read"),
            ("QBackingStore::endPaint() called with active painter; did you forget to destroy it or call "
             "QPainter::end() on it?", "warning", "QBackingStore::endPaint"),
            ("QPainter::end: Painter not active, aborted", "warning", "QPainter::end"),
            ("QSpanData::adjustSpanMethods: Unknown brush type: 0", "warning", "QSpanData"),
            ("Qt is fun: not a warning of Qt's", None, None),
            ("qt.qpa.xcb: QXcbConnection: XCB error: 3 (BadWindow)", "warning", "qt.qpa.xcb"),
            ("qt.core.qobject: WARNING Qt QObject: shared QObject was deleted directly", "warning", "shared QObject"),
            # What any screen reader may meet: a node asked about after it went away.
            ('qt.accessibility.atspi: WARNING Qt AtSpiAdaptor: Accessible invalid:  QAccessibleInterface('
             '0x6030007dc5f0 invalid) "/org/a11y/atspi/accessible/2147485181"', None, None),
            ("quorvel-shown-message: Guardado en la biblioteca", None, None),
            ('QProcess: Destroyed while process ("/tmp/w/bin/xdg-open") is still running.', None, None),
            ('QProcess: Destroyed while process ("/tmp/w/bin/soffice") is still running.', "warning", "QProcess"),
            ('QAccessibleTree::indexFromLogical: invalid index:  0 3  for  QTreeView(0x604000480610, name="treeView")',
             None, None),
            ('QAccessibleTree::indexFromLogical: invalid index:  0 3  for  QTreeView(0x604000480610, name="documents")',
             "warning", "QAccessibleTree"),
            ("Vault scan save failed: stage=encryptImport bytes=12", None, None),
            # Qt's TIFF reader on a TIFF whose tag lies past its end, then libtiff's own word.
            ("QBuffer::seek: Invalid pos: 365276\n"
             'TIFFFetchNormalTag: Warning, IO error during reading of "WhitePoint"; tag ignored.', None, None),
            # A position no file offset gives is the program's own fault.
            ("QBuffer::seek: Invalid pos: -1", "warning", "QBuffer::seek"),
        ]
        for text, kind, named in cases:
            with self.subTest(text=text[:60]):
                found = explorer.log_fault("arranque\n" + text + "\nfin\n")
                if kind is None:
                    self.assertIsNone(found)
                else:
                    self.assertEqual(found["kind"], kind)
                    self.assertIn(named, found["signature"])


class RelayStates(unittest.TestCase):
    """The relay between the program and the backend: open passes, down refuses, cut
    answers nothing, and each comes back open on the same address."""

    def test_states(self):
        import http.server
        import threading
        import urllib.error
        import urllib.request
        from explorer_walk import Relay
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Quiet)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.shutdown)
        relay = Relay(f"http://127.0.0.1:{server.server_address[1]}")

        def answer(timeout=5):
            try:
                with urllib.request.urlopen(relay.url + "/", timeout=timeout) as reply:
                    return reply.status
            except urllib.error.URLError as failed:
                return type(failed.reason).__name__
            except OSError as failed:
                return type(failed).__name__

        self.assertEqual(answer(), 200)
        for state, wanted in (("down", "ConnectionRefusedError"), ("cut", "TimeoutError")):
            with self.subTest(state=state):
                relay.set(state)
                self.assertEqual(answer(timeout=2), wanted)
                relay.set("open")
                self.assertEqual(answer(), 200)


class DroppedNames(unittest.TestCase):
    """What a file manager's drop carries: each path as a file:// URI that a reader of
    URIs takes back to the same bytes, in a text/uri-list of CR LF lines."""

    NAMES = ["informe.pdf", "con espacios.pdf", "café con leche.pdf", "#2 (100%).pdf", "¿qué?.pdf", "a;b=c&d+e.pdf",
             "ملف عربي.pdf", "漢字.pdf", "e\u0301.pdf", "línea\npartida.pdf", os.fsdecode(b"latin1-\xf1.pdf"),
             "%41.pdf", "~tilde_-.pdf"]

    def test_uris_come_back_to_their_paths(self):
        import drop_source
        unreserved = set("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~/%")
        folder = "/tmp/carpeta con ñ"
        for name in self.NAMES:
            with self.subTest(name=name):
                path = os.path.join(folder, name)
                uri = drop_source.file_uri(path)
                parts = urllib.parse.urlsplit(uri)
                self.assertEqual((parts.scheme, parts.netloc, parts.query, parts.fragment), ("file", "", "", ""))
                self.assertEqual(urllib.parse.unquote_to_bytes(parts.path), os.fsencode(path))
                self.assertLessEqual(set(uri[len("file://"):]), unreserved)

    def test_the_list(self):
        import drop_source
        paths = [os.path.join("/tmp/w", name) for name in self.NAMES]
        data = drop_source.uri_list(paths)
        self.assertTrue(data.endswith(b"\r\n"))
        lines = data.decode("ascii").split("\r\n")[:-1]
        self.assertEqual(lines, [drop_source.file_uri(p) for p in paths])
        # Spelled out for two names a person types often, as any URI reader writes them.
        self.assertEqual(drop_source.uri_list(["/tmp/w/con espacios.pdf", "/tmp/w/#2 (100%).pdf"]),
                         b"file:///tmp/w/con%20espacios.pdf\r\nfile:///tmp/w/%232%20%28100%25%29.pdf\r\n")
        self.assertEqual(drop_source.plain_text(paths[:2]), os.fsencode(paths[0] + "\n" + paths[1]))


class FakeTarget:
    """A window that takes drags (or does not), in a thread with its own X connection:
    it answers each position as told ("accept", "refuse", "silent" or "gone": its window
    destroyed on the first position) and, on a drop, asks for the URI list and the text
    before it says it is finished. It keeps what it saw."""

    def __init__(self, display, answer, aware=True, box=(200, 150, 400, 300)):
        from Xlib import X, Xatom, display as xdisplay
        self.X, self.Xatom = X, Xatom
        self.answer = answer
        self.seen = []
        self.positions = []
        self.types = []
        self.received = {}
        self.d = xdisplay.Display(display)
        self.atoms = {name: self.d.intern_atom(name) for name in (
            "XdndAware", "XdndSelection", "XdndEnter", "XdndPosition", "XdndStatus", "XdndLeave", "XdndDrop",
            "XdndFinished", "XdndActionCopy", "text/uri-list", "text/plain;charset=utf-8", "FAKE_TARGET_DATA")}
        self.names = {atom: name for name, atom in self.atoms.items()}
        x, y, w, h = box
        self.window = self.d.screen().root.create_window(x, y, w, h, 0, X.CopyFromParent,
                                                         event_mask=X.PropertyChangeMask)
        if aware:
            self.window.change_property(self.atoms["XdndAware"], Xatom.ATOM, 32, [5])
        self.window.map()
        self.d.sync()
        self.stop = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def close(self):
        if not self.stop:
            self.stop = True
            self.thread.join(10)
            self.d.close()

    def _run(self):
        X = self.X
        while not self.stop:
            while self.d.pending_events():
                event = self.d.next_event()
                if event.type == X.ClientMessage:
                    self._message(event)
            select.select([self.d], [], [], 0.05)

    def _message(self, event):
        kind = self.names.get(event.client_type)
        data = list(event.data[1])
        self.seen.append(kind)
        if kind == "XdndEnter":
            self.source = self.d.create_resource_object("window", data[0])
            self.version = data[1] >> 24
            self.types = [self.d.get_atom_name(a) for a in data[2:] if a]
        elif kind == "XdndPosition":
            self.positions.append((data[2] >> 16, data[2] & 0xFFFF))
            if self.answer == "gone":
                self.window.destroy()
                self.d.sync()
            elif self.answer != "silent":
                self._tell("XdndStatus", [self.window.id, 1 if self.answer == "accept" else 0, 0, 0,
                                          self.atoms["XdndActionCopy"] if self.answer == "accept" else 0])
        elif kind == "XdndDrop":
            for name in ("text/uri-list", "text/plain;charset=utf-8"):
                self.received[name] = self._ask(name, data[2])
            self._tell("XdndFinished", [self.window.id, 1, self.atoms["XdndActionCopy"], 0, 0])

    def _tell(self, kind, data):
        from Xlib import protocol
        event = protocol.event.ClientMessage(window=self.source, client_type=self.atoms[kind], data=(32, data))
        self.source.send_event(event, event_mask=self.X.NoEventMask)
        self.d.flush()

    def _ask(self, name, when):
        self.window.convert_selection(self.atoms["XdndSelection"], self.atoms[name], self.atoms["FAKE_TARGET_DATA"],
                                      when)
        self.d.flush()
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            while self.d.pending_events():
                event = self.d.next_event()
                if event.type == self.X.SelectionNotify:
                    if event.property == self.X.NONE:
                        return None
                    prop = self.window.get_full_property(event.property, self.X.AnyPropertyType)
                    return bytes(prop.value) if prop is not None else None
            select.select([self.d], [], [], 0.05)
        return "no answer"


@unittest.skipIf(shutil.which("Xvfb") is None, "no Xvfb")
class DropOnAWindow(unittest.TestCase):
    """The explorer's drag from outside against a window of the check's own that answers
    as told: the messages, the data handed over, the outcome, and a bound on every wait.
    In an X server of its own: no other test's window comes over the check's."""

    PATHS = ["/tmp/w/con espacios y ñ.pdf", "/tmp/w/#2 (100%).pdf"]

    @classmethod
    def setUpClass(cls):
        given, told = os.pipe()
        # -noreset: the server stays as it is when the check's last connection closes.
        cls.server = subprocess.Popen(["Xvfb", "-displayfd", str(told), "-screen", "0", "1024x768x24", "-noreset",
                                       "-nolisten", "tcp"], pass_fds=(told,), stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)
        os.close(told)
        number = b""
        deadline = time.monotonic() + 20
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            if select.select([given], [], [], 0.2)[0]:
                part = os.read(given, 16)
                if not part:
                    break
                number += part
        os.close(given)
        if not number.strip():
            cls.tearDownClass()
            raise RuntimeError("Xvfb gave no display")
        cls.display = ":" + number.decode().strip()

    @classmethod
    def tearDownClass(cls):
        cls.server.terminate()
        try:
            cls.server.wait(10)
        except subprocess.TimeoutExpired:
            cls.server.kill()
            cls.server.wait()

    def target(self, answer, aware=True):
        target = FakeTarget(self.display, answer, aware)
        self.addCleanup(target.close)
        return target

    def drop(self, target, points=((210, 200), (350, 260)), windows=None, bound=2.0):
        import drop_source
        source = drop_source.DropSource(self.PATHS, answer_bound=bound, display=self.display)
        started = time.monotonic()
        result = source.drop(list(points), windows={target.window.id} if windows is None else windows)
        return result, time.monotonic() - started

    def test_outcomes(self):
        import drop_source
        cases = [
            # answer, aware, windows the drop may go to, outcome, messages the window sees
            ("accept", True, None, "accepted", ["XdndEnter", "XdndPosition", "XdndPosition", "XdndDrop"]),
            ("refuse", True, None, "refused", ["XdndEnter", "XdndPosition", "XdndPosition", "XdndLeave"]),
            ("silent", True, None, "no answer", ["XdndEnter", "XdndPosition", "XdndLeave"]),
            ("gone", True, None, "gone", ["XdndEnter", "XdndPosition"]),
            ("accept", False, None, "not a drop target", []),
            ("accept", True, set(), "covered", []),
        ]
        for answer, aware, windows, outcome, messages in cases:
            with self.subTest(answer=answer, aware=aware, windows=windows):
                target = self.target(answer, aware)
                result, took = self.drop(target, windows=windows)
                self.assertEqual(result["outcome"], outcome)
                time.sleep(0.3)  # the last message reaches the window's thread
                self.assertEqual(target.seen, messages)
                # Each unanswered wait ends at its bound, not later.
                self.assertLess(took, 2.0 + 3)
                if messages:
                    self.assertEqual(result["window"], target.window.id)
                    self.assertEqual(target.version, 5)
                    self.assertEqual(target.types, list(drop_source.OFFERED))
                    self.assertEqual(target.positions[0], (210, 200))
                target.close()

    def test_the_data_handed_over(self):
        import drop_source
        target = self.target("accept")
        result, _ = self.drop(target)
        self.assertEqual(result["outcome"], "accepted")
        self.assertEqual(target.received, {"text/uri-list": drop_source.uri_list(self.PATHS),
                                           "text/plain;charset=utf-8": drop_source.plain_text(self.PATHS)})
        self.assertEqual(result["requests"], ["text/uri-list", "text/plain;charset=utf-8"])


class Quiet(__import__("http.server").server.BaseHTTPRequestHandler):
    def do_GET(self):  # noqa: N802 - the handler's own name
        self.send_response(200)
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"ok")

    def log_message(self, *args):
        pass


@unittest.skipIf(EXECUTABLE is None, "no program given")
class Walks(unittest.TestCase):
    """Walks of the real program, without an account (a quicker start)."""

    def walk(self, executable, actions, label):
        report = tempfile.mkdtemp(prefix="explorer-checks-", dir=os.environ.get("TMPDIR"))
        spec = {"report": report, "account": False, "seed": 5, "actions": actions, "seconds": 0, "label": label}
        return explorer.run_walk(executable, spec, report, label), report

    def test_a_replay_repeats_its_actions(self):
        """The new kinds of action come back in the replay's record as they were given,
        in order, and the walk's log is kept though it passes."""
        actions = [
            {"do": "drag", "what": "select", "path": [[0.3, 0.55], [0.4, 0.6], [0.5, 0.65], [0.6, 0.7]],
             "menu": True},
            {"do": "key", "key": "Escape", "modifiers": []},
            {"do": "wheel", "x": 0.5, "y": 0.6, "down": True, "clicks": 3, "ctrl": True},
            {"do": "right_click", "x": 0.5, "y": 0.6},
            {"do": "key", "key": "Escape", "modifiers": []},
            {"do": "context_key", "key": "Shift+F10"},
            {"do": "keyboard", "keys": [["Tab", []], ["Tab", ["Shift_L"]], ["Escape", []]]},
            {"do": "outside", "what": "second_start", "path": "$WORK/ventas.pdf"},
            {"do": "outside", "what": "changed", "path": "$WORK/informe.pdf"},
        ]
        result, report = self.walk(EXECUTABLE, actions, "replay-check")
        self.assertIsNone(result.get("failure"), result.get("failure"))
        self.assertEqual(result["actions"], actions)
        self.assertTrue(os.path.getsize(os.path.join(report, "explorer-replay-check-program.log")) > 0)

    def test_files_dropped_from_outside(self):
        """Files dragged from another program and dropped on the reader's page, the home
        screen and a row of the library, through X11's drag and drop: the program
        answers each (takes or refuses it), the walk goes on, and the replay's record
        keeps the drops as they were given."""
        actions = [
            {"do": "outside", "what": "drop", "paths": ["$WORK/arrastrado.pdf"], "x": 0.5, "y": 0.6, "steps": 3},
            {"do": "outside", "what": "drop", "paths": ["$WORK/café con leche #2 (100%).pdf"], "x": 0.7, "y": 0.5,
             "steps": 1},
            {"do": "press", "role": "push button", "name": "PDF QUORVEL", "nth": 0},
            {"do": "outside", "what": "drop", "paths": ["$WORK/arrastrado.pdf", "$WORK/ventas.pdf"], "x": 0.5,
             "y": 0.5, "steps": 2, "role": "frame", "name": "1. informe.pdf", "nth": 0},
            {"do": "outside", "what": "drop", "paths": ["$WORK/notas.txt"], "x": 0.4, "y": 0.3, "steps": 4},
            {"do": "outside", "what": "drop", "paths": ["$WORK/no-existe.pdf"], "x": 0.5, "y": 0.5, "steps": 2,
             "role": "label", "name": "BIENVENIDO A PDF QUORVEL", "nth": 0},
        ]
        result, _ = self.walk(EXECUTABLE, actions, "drop-check")
        self.assertIsNone(result.get("failure"), result.get("failure"))
        self.assertEqual(result["actions"], actions)
        # Each drop reached the program's window and was answered there.
        answered = re.findall(r"\(the drop at \d+,\d+: (accepted|refused|dropped but not taken)", result["output"])
        self.assertEqual(len(answered), sum(a["do"] == "outside" for a in actions), result["output"][-6000:])

    def test_the_pin_typed_on_the_keyboard(self):
        """The Vault locked, then its PIN typed on the keyboard: a wrong one mended by
        Backspace is refused, the right one with a slip, as fast as the keys go, opens it
        (its lock button is back). Each press here finds what it names."""
        actions = [
            {"do": "press", "role": "push button", "name": "PDF QUORVEL", "nth": 0},
            {"do": "press", "role": "push button", "name": "Bóveda", "nth": 0},
            {"do": "press", "role": "push button", "name": "Bloquear ahora", "nth": 0},
            {"do": "pin_keys", "strokes": ["1", "3", "BackSpace", "5", "7", "9", "2", "4"], "fast": False},
            {"do": "click", "role": "label", "name": "PIN incorrecto.", "nth": 0},
            {"do": "pin_keys", "strokes": ["2", "4", "7", "BackSpace", "6", "8", "1", "3"], "fast": True},
            {"do": "wait", "seconds": 3},
            {"do": "press", "role": "push button", "name": "Bloquear ahora", "nth": 0},
        ]
        result, _ = self.walk(EXECUTABLE, actions, "pin-keys-check")
        self.assertIsNone(result.get("failure"), result.get("failure"))
        self.assertEqual(result["actions"], actions)
        self.assertNotIn("passed over", result["output"], result["output"][-6000:])

    def test_the_print_dialog_filled(self):
        """Qt's print dialog over the PDF the walk starts with, filled: a page list, copies
        and order, then printed to a file of the walk's folder; and filled with a list of
        no pages, then cancelled. The walk found every part of the form, and the program
        says where it printed."""
        actions = [
            {"do": "press", "role": "push button", "name": "Imprimir PDF", "nth": 0},
            {"do": "press", "role": "push button", "name": "Continuar", "nth": 0},
            {"do": "print_form", "pages": "1,3", "copies": "2", "reverse": True, "collate": True, "then": "print",
             "path": "$WORK/páginas impresas.pdf"},
            {"do": "wait", "seconds": 5},
            {"do": "press", "role": "push button", "name": "Imprimir PDF", "nth": 0},
            {"do": "press", "role": "push button", "name": "Continuar", "nth": 0},
            {"do": "print_form", "pages": "9-2", "copies": "0", "reverse": False, "collate": False,
             "then": "cancel", "path": "$WORK/impreso.pdf"},
        ]
        result, report = self.walk(EXECUTABLE, actions, "print-form-check")
        self.assertIsNone(result.get("failure"), result.get("failure"))
        self.assertEqual(result["actions"], actions)
        self.assertNotIn("passed over", result["output"], result["output"][-6000:])
        filled = re.findall(r"\(the print dialog: ([^)]*)\)", result["output"])
        self.assertEqual(filled, ["file, pages, copies, reverse, collate, print",
                                  "file, pages, copies, reverse, collate, cancel"], result["output"][-6000:])
        with open(os.path.join(report, "explorer-print-form-check-program.log"), encoding="utf-8",
                  errors="replace") as f:
            self.assertRegex(f.read(), r"quorvel-shown-message: Impreso en el archivo .*/páginas impresas\.pdf")

    def test_a_sanitizer_report_in_the_log_fails_the_walk(self):
        """A program whose log holds a sanitizer's report (put there by a wrapper that
        writes it first) fails the walk, though nothing else goes wrong."""
        folder = tempfile.mkdtemp(prefix="explorer-checks-", dir=os.environ.get("TMPDIR"))
        wrapper = os.path.join(folder, "tovrin_pdf")
        with open(wrapper, "w") as f:
            f.write("#!/bin/sh\n"
                    "echo '==1==ERROR: AddressSanitizer: heap-use-after-free on address 0x602000000010' >&2\n"
                    "echo '    #0 0x5555 in quorvel::Injected::fault() injected.cpp:1' >&2\n"
                    f'exec "{EXECUTABLE}" "$@"\n')
        os.chmod(wrapper, 0o755)
        result, _ = self.walk(wrapper, [], "injected-check")
        self.assertIsNotNone(result.get("failure"))
        self.assertEqual(result["failure"]["kind"], "sanitizer")
        self.assertIn("quorvel::Injected::fault()", result["failure"]["signature"])


if __name__ == "__main__":
    unittest.main()
