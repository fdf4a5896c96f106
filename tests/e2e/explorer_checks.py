#!/usr/bin/python3
"""Checks of the explorer's own machinery where it could fail without a word: what it
reads in the program's log, and that a replayed walk repeats its actions.

    /usr/bin/python3 tests/e2e/explorer_checks.py [TOVRIN_PDF]

Without the program only the log's reading is checked.
"""

import os
import sys
import tempfile
import unittest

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
