"""One walk of the explorer (tests/e2e/explorer.py), inside its session: the program's
start, the random or replayed actions, and the checks after each one.

Needs Debian's Python (/usr/bin/python3) for pyatspi and Xlib.
"""

import json
import os
import random
import re
import shutil
import subprocess
import time

import pyatspi
from Xlib import X, display as xdisplay

import scenarios
from drop_source import DropSource
from quorvel_e2e import (Program, ScenarioFailed, choose_menu_entry, enabled, log, name_of, open_menu, role_of,
                         showing, walk)
from explorer import (ANSWER_TIMEOUT, MODAL_GRACE, SANITIZER_REPORT, describe_action, log_fault, qt_warning,
                      sanitizer_signature, warning_signature)

WORK = os.environ.get("QUORVEL_E2E_WORK", "")

# What a person presses, clicks or toggles.
PRESSABLE = {"push button", "toggle button", "check box", "radio button", "page tab", "list item", "table cell",
             "menu item", "check menu item", "radio menu item", "combo box", "link", "spin button"}
EDITABLE = {"text", "password text", "entry", "spin button"}
DIGITS = [str(d) for d in range(10)]

# Exclusions: actions not taken while a known fault that they meet waits for its mend
# (each names the fault and the area mending it). Empty when none blocks the walk.
EXCLUSIONS = [
]

KEYS = [
    ("Escape", ()), ("Escape", ()), ("Escape", ()), ("Return", ()), ("Tab", ()), ("Tab", ("Shift_L",)),
    ("space", ()), ("Page_Down", ()), ("Page_Up", ()), ("Home", ()), ("End", ()), ("Left", ()), ("Right", ()),
    ("Up", ()), ("Down", ()), ("Delete", ()), ("BackSpace", ()), ("z", ("Control_L",)), ("s", ("Control_L",)),
    ("f", ("Control_L",)), ("w", ("Control_L",)), ("p", ("Control_L",)), ("o", ("Control_L",)),
    ("plus", ("Control_L",)), ("minus", ("Control_L",)), ("a", ("Control_L",)), ("c", ("Control_L",)),
    ("v", ("Control_L",)), ("F5", ()), ("Left", ("Alt_L",)),
]


def texts():
    """What the walk types: ordinary words, very long text, digits, right-to-left and
    combining text, paths."""
    return [
        "informe", "Hola mundo", "Página de prueba", "Ana Prueba", "persona@example.com", "Clave1234segura",
        "0", "7", "3", "-1", "1-3", "2,4-9", "1-", "999999", "12345678901234567890", "0.5", "1e308",
        "שלום עולם", "مرحبا بالعالم ١٢٣", "ab\u202ecd", "e\u0301\u0302\u0303 n\u0303 a\u0308",
        "Z\u0364\u0351\u0313\u0346", "Привет мир", "Żółć", "漢字かな", "😀 👍🏽", "   ", "a\tb",
        "%s%n%x", "<b>negrita</b>", "'; DROP TABLE documents; --", "..", "../..",
        os.path.join(WORK, "informe.pdf"), os.path.join(WORK, "no-existe.pdf"), os.path.join(WORK, "cola.pdf"),
        "palabra " * 700, "x" * 20000,
    ]


def file_choices():
    """What the walk picks in a file dialog: the fixtures (a FIFO, a link, an empty file,
    a file that is no PDF, a real manual among them) and new names, all in the walk's
    folder: nothing is written outside the session."""
    names = ["informe.pdf", "ventas.pdf", "privado.pdf", "cola.pdf", "enlace.pdf", "vacio.pdf", "texto.pdf",
             "manual.pdf", "no-existe.pdf", "salida.pdf", "salida.docx", "salida.xlsx", "salida.zip",
             "con espacios y ñ.pdf", "שלום.pdf"]
    return [os.path.join(WORK, name) for name in names]


# What a person right-clicks (besides a point of a page) and turns the wheel or drags over.
CONTEXT_ROLES = {"list item", "table cell", "page tab", "label", "push button", "text", "tree item"}
SURFACE_ROLES = {"scroll pane", "viewport", "canvas", "drawing area", "image", "list", "table", "tree", "tree table",
                 "panel", "filler"}
# The print dialog's page lists: good, reversed, beyond the document, not numbers.
PAGE_LISTS = ["1-3,5", "2", "1,3", "9-2", "abc", "0", "1-", "3-3", "1-999", " 2 , 1 ", "-1", "1,,2"]
# What a file manager drops on the window, from the walk's folder: a PDF, one with spaces,
# accents and URI-reserved characters in its name, a file that is no PDF (by name and by
# content), two at once, and one no longer there.
DROPPED = [["arrastrado.pdf"], ["arrastrado.pdf"], ["café con leche #2 (100%).pdf"], ["notas.txt"], ["texto.pdf"],
           ["arrastrado.pdf", "ventas.pdf"], ["no-existe.pdf"]]
# The outside programs the walk holds until the screen that started them is gone (or
# these many actions later): a hand-off that comes back late comes back so on replay.
HOLD_ACTIONS = 12

FILE_NAME_FIELD = scenarios.FILE_NAME_FIELD
# Qt's print dialog in each language the walk may leave the program in.
PRINT_OUTPUT_FIELD = re.compile(scenarios.PRINT_OUTPUT_FIELD.pattern[:-1] + r"|Arquivo de saída|Ficheiro de saída)",
                                re.I)
# The question about unsaved changes at the close, and its "discard" answer, in each
# language the walk may leave the program in.
UNSAVED_QUESTION = re.compile(r"^(Cambios sin guardar|Unsaved changes|Alterações não salvas)$")
DISCARD_ANSWERS = ("Descartar cambios", "Discard changes", "Descartar alterações")
DIALOG_BUTTON = re.compile(r"^(Open|Abrir|Elegir|Choose|Save|Guardar|Salvar|Imprimir|Print)$")
CANCEL_BUTTON = re.compile(r"^(Cancel|Cancelar)$")
COPIES = re.compile(r"^(Copias|Copies|Cópias)", re.I)
REVERSE = re.compile(r"^(Inverso|Reverse|Inverter)", re.I)
COLLATE = re.compile(r"^(Recopilar|Collate|Agrupar)", re.I)
OPTIONS_MORE = re.compile(r"^(Opciones >>|Options >>|Opções >>)$")
PAGE_LIST = re.compile(r"^(Pages|Páginas)$")
PRINT_RANGE = re.compile(r"^(Imprimir el intervalo|Print range|Intervalo de impressão)$")


class WalkFailure(Exception):
    def __init__(self, kind, signature, detail):
        super().__init__(signature)
        self.kind = kind
        self.signature = signature
        self.detail = detail


class Walker:
    def __init__(self, executable, spec):
        self.executable = executable
        self.spec = spec
        self.seed = spec["seed"]
        self.random = random.Random(self.seed)
        self.replaying = spec.get("actions") is not None
        self.actions = []
        self.report = spec["report"]
        self.label = spec.get("label", f"seed-{self.seed}")
        self.program = None
        self.log_offset = 0
        self.account = None
        self.modal_since = {}
        scenarios.EXECUTABLE = executable

    # ---- the walk ----------------------------------------------------------------------

    def run(self):
        failure = None
        try:
            self.prepare()
            self.start()
            if self.replaying:
                for action in self.spec["actions"]:
                    self.perform(action)
                    self.check_health()
                    self.discover_held()
                # A fault may come a moment after its action (a deferred deletion).
                self.settle(5)
            else:
                deadline = time.monotonic() + self.spec["seconds"]
                while time.monotonic() < deadline:
                    action = self.choose()
                    if action is None:
                        continue
                    self.perform(action)
                    self.check_health()
                    self.watch_outside()
            self.finish()
        except WalkFailure as found:
            failure = {"kind": found.kind, "signature": found.signature, "detail": found.detail}
        except ScenarioFailed as broken:
            # The program went away or hung under a step: classify it as the checks do.
            try:
                self.check_health()
            except WalkFailure as found:
                failure = {"kind": found.kind, "signature": found.signature, "detail": found.detail}
            else:
                failure = {"kind": "walk", "signature": "walk: a step of the walk's start could not be taken"
                           if not self.actions else "walk: " + str(broken).splitlines()[0][:160],
                           "detail": str(broken)[-8000:]}
        if failure:
            log(f"FAILED: {failure['signature']}")
            self.keep_evidence()
            if self.program:
                self.program.kill()
        self.keep_logs()
        self.write_result(failure)
        return 1 if failure else 0

    def write_result(self, failure=None):
        with open(self.spec["result"], "w") as f:
            json.dump({"seed": self.seed, "actions": self.actions, "failure": failure}, f, ensure_ascii=False)

    def keep_evidence(self):
        """The program's log and the last screen, next to the walk's record."""
        if not self.program:
            return
        try:
            self.program.screenshot(f"explorer-{self.label}-failed")
        except Exception as error:  # noqa: BLE001 - the screen may be gone with the program
            log(f"no screenshot: {error}")

    def keep_logs(self):
        """The program's log of every walk, a passing one too, in the walk's folder (and
        what its second starts wrote)."""
        for path, name in ((self.program.log_path if self.program else None, "program"),
                           (os.path.join(WORK, "second-starts.log"), "second-starts")):
            if path and os.path.exists(path):
                shutil.copy(path, os.path.join(self.report, f"explorer-{self.label}-{name}.log"))

    # ---- the start: the same for every walk ---------------------------------------------

    def prepare(self):
        """Fixtures and stand-ins in the walk's folder."""
        scenarios.make_pdf(os.path.join(WORK, "informe.pdf"))
        scenarios.make_table_pdf(os.path.join(WORK, "ventas.pdf"))
        scenarios.make_pdf(os.path.join(WORK, "privado.pdf"), [["Documento privado de la prueba"]])
        os.mkfifo(os.path.join(WORK, "cola.pdf"))
        os.symlink(os.path.join(WORK, "informe.pdf"), os.path.join(WORK, "enlace.pdf"))
        open(os.path.join(WORK, "vacio.pdf"), "wb").close()
        with open(os.path.join(WORK, "texto.pdf"), "w") as f:
            f.write("esto no es un PDF\n")
        manuals = sorted(p for p in (os.path.join("/usr/share/R/doc/manual", n) for n in ("R-intro.pdf", "R-FAQ.pdf"))
                         if os.path.exists(p))
        if manuals:
            shutil.copy(manuals[0], os.path.join(WORK, "manual.pdf"))
        # What the walk drags onto the window from outside.
        scenarios.make_pdf(os.path.join(WORK, "arrastrado.pdf"), [["Arrastrado desde otro programa"]])
        scenarios.make_pdf(os.path.join(WORK, "café con leche #2 (100%).pdf"), [["Un nombre raro"]])
        with open(os.path.join(WORK, "notas.txt"), "w") as f:
            f.write("unas notas, no un PDF\n")
        # The desktop's opener and mailer: stand-ins that keep what they are handed.
        tools = os.path.join(WORK, "bin")
        kept = os.path.join(WORK, "handed")
        os.makedirs(tools, exist_ok=True)
        os.makedirs(kept, exist_ok=True)
        # Each waits, held, until the walk lets it go (see watch_outside); the office is
        # the real one behind such a gate.
        self.held_dir = os.path.join(WORK, "held")
        os.makedirs(self.held_dir, exist_ok=True)
        office = shutil.which("soffice")
        for tool in ("xdg-open", "xdg-email") + (("soffice",) if office else ()):
            path = os.path.join(tools, tool)
            then = f'exec "{office}" "$@"' if tool == "soffice" else "exit 0"
            with open(path, "w") as f:
                f.write(f'#!/bin/sh\nprintf "%s\\n" "$0 $*" >>"{kept}/calls"\n'
                        f'mark="{self.held_dir}/$$"\n: >"$mark.waiting"\nn=0\n'
                        f'while [ ! -e "$mark.go" ] && [ $n -lt 6000 ]; do\n'
                        f'  [ -d "{self.held_dir}" ] || exit 1  # the walk is over\n'
                        f'  sleep 0.1; n=$((n+1))\ndone\n'
                        f'rm -f "$mark.waiting" "$mark.go"\n{then}\n')
            os.chmod(path, 0o755)
        self.held = {}
        self.held_count = 0
        # SANE's test device only: no real scanner is probed.
        sane = os.path.join(WORK, "sane")
        os.makedirs(sane, exist_ok=True)
        with open(os.path.join(sane, "dll.conf"), "w") as f:
            f.write("test\n")
        self.env = dict(os.environ, PATH=tools + os.pathsep + os.environ.get("PATH", ""),
                        SANE_CONFIG_DIR=sane, SANE_DEFAULT_DEVICE="test",
                        # No print server: Qt's print dialog offers printing to a file only.
                        CUPS_SERVER=os.path.join(WORK, "no-print-server"),
                        QUORVEL_LOG_SHOWN_MESSAGES="1")
        self.backend = None
        if self.spec.get("account", True):
            try:
                self.backend = scenarios.backend_environment()
            except (scenarios.SkipScenario, ScenarioFailed):
                self.backend = None
        self.relay = None
        if self.backend:
            # The program reaches the backend through a relay of the walk's own, which the
            # walk cuts (connections stall) or stops (refused) as a network or a server does.
            self.relay = Relay(self.backend["QUORVEL_BACKEND_URL"])
            self.env["QUORVEL_BACKEND_URL"] = self.relay.url
            self.env["QUORVEL_BACKEND_KEY"] = self.backend["QUORVEL_BACKEND_KEY"]

    def start(self):
        """The library holds two PDFs, the Vault (PIN known) one, the account is signed in
        when the backend runs, and a PDF is open in the reader."""
        log(f"walk {self.label}: the start")
        program = self.program = Program(self.executable, [os.path.join(WORK, "informe.pdf")], env=self.env,
                                         name="program")
        scenarios.RUNNING.append(program)
        program.find("push button", "Página siguiente", timeout=120)
        scenarios.save_open_pdf_in_library(program, "informe.pdf", close_tab=True)
        scenarios.answer_first_start(program)
        program.press("push button", re.compile(r"^Abrir PDF"))
        scenarios.choose_in_file_dialog(program, os.path.join(WORK, "ventas.pdf"))
        scenarios.save_open_pdf_in_library(program, "ventas.pdf", close_tab=True)
        program.shows("BIENVENIDO A PDF QUORVEL", timeout=30)
        if self.backend:
            email = f"explorador{os.getpid()}x{int(time.time())}@example.com"
            scenarios.sign_up_in_program(program, self.backend, email, scenarios.ACCOUNT_PASSWORD)
            scenarios.sign_in_in_program(program, email, scenarios.ACCOUNT_PASSWORD, open_page=False)
            self.account = (email, scenarios.ACCOUNT_PASSWORD)
            scenarios.create_account_vault(program)
            program.press("push button", "Bóveda")
            # The Vault made a moment ago may still be open.
            deadline = time.monotonic() + 60
            while not program.query("push button", re.compile(r"^Bloquear")):
                if program.query("label", "Escribí tu PIN"):
                    scenarios.enter_pin(program, scenarios.VAULT_PIN)
                    program.wait_gone("label", "Escribí tu PIN", timeout=60)
                if time.monotonic() >= deadline:
                    raise ScenarioFailed(f"the account's Vault did not open:\n{program.describe()}")
                time.sleep(0.3)
        else:
            scenarios.create_vault(program)
        program.press("push button", re.compile(r"^Añadir"), timeout=60)
        program.press("push button", re.compile(r"^Archivo PDF"))
        scenarios.choose_in_file_dialog(program, os.path.join(WORK, "privado.pdf"))
        program.shows("privado.pdf", timeout=60)
        program.press("push button", "PDF QUORVEL")
        program.shows("BIENVENIDO A PDF QUORVEL", timeout=30)
        program.press("push button", re.compile(r"^Abrir PDF"))
        scenarios.choose_in_file_dialog(program, os.path.join(WORK, "informe.pdf"))
        program.find("push button", "Página siguiente", timeout=60)
        self.log_offset = 0
        self.check_health()
        log(f"walk {self.label}: the start is done; walking")

    def finish(self):
        """The walk's end: the windows closed as a person closes them, and the program
        must end cleanly (no leak, no report at exit)."""
        program = self.program
        # Nothing outside is left waiting at the end: the network back, the held go.
        if self.relay:
            self.relay.set("open")
        self.release_all()
        self.discard_at_close()
        # Asked to close as a person asks, again while it stays; what stays open is noted
        # before the program is given up on.
        # A question about unsaved changes may come late (a save still running): it is
        # answered whenever it shows, not closed by the next request to close, which
        # would cancel it and have it asked again without end.
        deadline = time.monotonic() + 45
        while program.process.poll() is None and time.monotonic() < deadline:
            if not self.answer_unsaved_question():
                program.ask_to_close()
            try:
                program.process.wait(3)
            except subprocess.TimeoutExpired:
                pass
        staying = self.top_levels() if program.process.poll() is None else ""
        try:
            program.close(timeout=15)
        except ScenarioFailed as failed:
            text = str(failed)
            if SANITIZER_REPORT.search(text):
                raise WalkFailure("sanitizer", sanitizer_signature(text) + " (at exit)", text[-8000:]) from None
            if "did not end" in text:
                raise WalkFailure("hang", "hang: the program did not end after its windows were closed",
                                  f"its windows on the bus then:\n{staying}\n{text[-8000:]}") from None
            raise WalkFailure("exit", f"exit: the program ended with {program.process.returncode} at its close",
                              text[-8000:]) from None
        # What the program wrote while it closed: deleted objects show there most.
        for line in self.new_output().splitlines():
            if qt_warning(line):
                raise WalkFailure("warning", warning_signature(line) + " (at exit)", self.whole_output()[-8000:])
        # And what the second starts wrote.
        fault = log_fault(self.second_output())
        if fault:
            raise WalkFailure(fault["kind"], fault["signature"] + " (a second start)", fault["detail"])

    def top_levels(self):
        """The program's windows as the accessibility bus lists them, shown or not."""
        app = self.program.app
        lines = []
        for i in range(_safe_attr(lambda: app.childCount) or 0):
            window = _safe_attr(lambda: app.getChildAtIndex(i))
            if window is None:
                continue
            states = _safe_attr(lambda: window.getState())
            names = [pyatspi.stateToString(s) for s in (_safe_attr(lambda: states.getStates()) or [])]
            lines.append(f"  {role_of(window)} {name_of(window)!r}: {', '.join(names)}")
        return "\n".join(lines) or "  (none)"

    def discard_at_close(self):
        """Unsaved changes are asked about when the window closes; the walk keeps none and
        answers "discard". Left unanswered, the closes that follow would dismiss the
        question each time and the program rightly stay."""
        program = self.program
        if program.process.poll() is not None:
            return
        program.ask_to_close()
        deadline = time.monotonic() + 10
        while program.process.poll() is None and time.monotonic() < deadline:
            if self.answer_unsaved_question():
                return
            time.sleep(0.3)

    def answer_unsaved_question(self):
        """Answers "discard" to the question about unsaved changes when it shows."""
        program = self.program
        for question in program.query("dialog", UNSAVED_QUESTION):
            for answer in DISCARD_ANSWERS:
                button = scenarios.node_in(question, "push button", answer)
                if button is not None:
                    program.activate(button)
                    program.wait_gone("dialog", UNSAVED_QUESTION, timeout=30)
                    return True
        return False

    # ---- checks after each action --------------------------------------------------------

    def new_output(self):
        program = self.program
        if not program._log.closed:
            program._log.flush()
        with open(program.log_path, "rb") as f:
            f.seek(self.log_offset)
            data = f.read()
        self.log_offset += len(data)
        return data.decode("utf-8", "replace")

    def whole_output(self):
        with open(self.program.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def check_health(self):
        program = self.program
        if program is None:
            return
        output = self.new_output()
        if SANITIZER_REPORT.search(output) or program.process.poll() is not None:
            # Let the report be written whole.
            try:
                program.process.wait(10)
            except subprocess.TimeoutExpired:
                pass
            whole = self.whole_output()
            if SANITIZER_REPORT.search(whole):
                start = SANITIZER_REPORT.search(whole).start()
                raise WalkFailure("sanitizer", sanitizer_signature(whole[start:]), whole[max(0, start - 2000):][-12000:])
            code = program.process.returncode
            what = f"signal {-code}" if code is not None and code < 0 else f"status {code}"
            raise WalkFailure("exit", f"exit: the program ended by itself ({what})", whole[-8000:])
        for line in output.splitlines():
            if qt_warning(line):
                raise WalkFailure("warning", warning_signature(line), self.whole_output()[-8000:])
        self.check_answers()
        self.check_modal()

    def check_answers(self):
        """The program answers the accessibility bus within ANSWER_TIMEOUT."""
        bus_name = _safe_attr(lambda: self.program.app.app.bus_name)
        if not bus_name:
            return
        started = time.monotonic()
        try:
            answer = subprocess.run(["gdbus", "call", "--address", _accessibility_address(), "--dest", bus_name,
                                     "--object-path", "/org/a11y/atspi/accessible/root", "--method",
                                     "org.freedesktop.DBus.Properties.Get", "org.a11y.atspi.Accessible",
                                     "ChildCount", "--timeout", str(int(ANSWER_TIMEOUT))],
                                    capture_output=True, text=True, timeout=ANSWER_TIMEOUT + 5)
            answered = answer.returncode == 0
        except subprocess.TimeoutExpired:
            answered = False
        if answered:
            return
        if self.program.process.poll() is not None:
            self.check_health()
        stacks = self.program.thread_stacks()
        raise WalkFailure("hang", f"hang: no answer on the accessibility bus within {ANSWER_TIMEOUT:.0f} s",
                          f"asked for {time.monotonic() - started:.1f} s\n{stacks}\n{self.whole_output()[-4000:]}")

    def modal_dialogs(self):
        """The program's modal windows on screen, with their accessible node."""
        found = []
        app = self.program.app
        for i in range(_safe_attr(lambda: app.childCount) or 0):
            window = _safe_attr(lambda: app.getChildAtIndex(i))
            if window is None or not showing(window):
                continue
            states = _safe_attr(lambda: window.getState())
            modal = bool(states) and states.contains(pyatspi.STATE_MODAL)
            if modal or role_of(window) in ("dialog", "alert", "file chooser"):
                found.append(window)
        return found

    def check_modal(self):
        """A modal dialog left with no enabled button for MODAL_GRACE, even after Escape,
        has no way out."""
        now = time.monotonic()
        current = {}
        for window in self.modal_dialogs():
            key = (role_of(window), name_of(window))
            buttons = [n for n in walk(window) if role_of(n) in ("push button", "toggle button") and enabled(n)]
            if buttons:
                continue
            since = self.modal_since.get(key, now)
            current[key] = since
            if now - since >= MODAL_GRACE:
                self.program.key("Escape")
                time.sleep(3)
                if any((role_of(w), name_of(w)) == key and showing(w) for w in self.modal_dialogs()):
                    raise WalkFailure("modal", f"modal: the dialog {key[1]!r} has no way out",
                                      f"after {now - since:.0f} s it shows:\n{self.program.describe()}")
        self.modal_since = current

    def settle(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            time.sleep(1)
            self.check_health()

    # ---- choosing an action --------------------------------------------------------------

    def look(self):
        """What is on screen now: the showing nodes with their role, name and whether they
        are enabled."""
        seen = []
        for node in self.program.nodes():
            role = role_of(node)
            if role in PRESSABLE or role in EDITABLE or role in SURFACE_ROLES or role in ("label", "frame",
                                                                                         "scroll bar"):
                seen.append((node, role, name_of(node), enabled(node)))
        return seen

    def choose(self):
        seen = self.look()
        names = {(role, name) for _, role, name, _ in seen}
        pick = self.random.random
        # A file or print dialog: only our own paths go in, so nothing is written outside
        # the session; else it is left by its cancel button or Escape.
        if any(role == "text" and FILE_NAME_FIELD.search(name) for _, role, name, _ in seen):
            return self.file_action(seen) if pick() < 0.75 else self.leave_dialog(seen)
        if any(role == "text" and PRINT_OUTPUT_FIELD.search(name) for _, role, name, _ in seen):
            chance = pick()
            if chance < 0.45:
                return self.print_form_action(seen)
            return self.print_action(seen) if chance < 0.75 else self.leave_dialog(seen)
        # A menu open (a context menu a right click or the Menu key opened): one of its
        # entries, or Escape.
        entries = [(n, r, m) for n, r, m, e in seen if e and m and r in ("menu item", "check menu item",
                                                                          "radio menu item")]
        if entries and self.program.open_menus():
            if pick() < 0.75:
                node, role, name = self.random.choice(entries)
                return {"do": "press", "role": role, "name": name, "nth": self.nth(seen, node, role, name)}
            return {"do": "key", "key": "Escape", "modifiers": []}
        digits = [d for d in DIGITS if ("push button", d) in names]
        if len(digits) == 10 and pick() < 0.6:
            right = pick() < 0.85
            if pick() < 0.5:
                return self.pin_keys_action(right)
            return {"do": "pin", "digits": scenarios.VAULT_PIN if right else "".join(
                self.random.choice(DIGITS) for _ in range(6))}
        if self.account and any(role == "password text" for _, role, _, _ in seen) and pick() < 0.4:
            return {"do": "sign_in"}
        weights = [("press", 38), ("menu", 11), ("type", 14), ("key", 8), ("close_tab", 4), ("resize", 3),
                   ("language", 3), ("wait", 2), ("point", 4), ("label", 3), ("tile", 4), ("right_click", 5),
                   ("context_key", 2), ("drag", 6), ("wheel", 4), ("keyboard", 3), ("outside", 2)]
        if self.relay:
            weights.append(("network", 4 if self.relay.state == "open" else 10))
        kind = self.random.choices([k for k, _ in weights], [w for _, w in weights])[0]
        return getattr(self, f"choose_{kind}")(seen)

    def nth(self, seen, node, role, name):
        """Which of the enabled nodes with that role and name `node` is (0: the first)."""
        same = [n for n, r, m, e in seen if r == role and m == name and e]
        return next((i for i, n in enumerate(same) if n == node), 0)

    def choose_press(self, seen):
        candidates = [(n, r, m) for n, r, m, e in seen if e and r in PRESSABLE and r not in ("spin button",)]
        candidates = [c for c in candidates if not self.excluded({"do": "press", "role": c[1], "name": c[2]})]
        if not candidates:
            return {"do": "key", "key": "Escape"}
        node, role, name = self.random.choice(candidates)
        how = "press" if _actions_of(node) else "click"
        return {"do": how, "role": role, "name": name, "nth": self.nth(seen, node, role, name)}

    def choose_tile(self, seen):
        """A tile a keyboard user starts: a named panel that takes the focus."""
        candidates = [(n, r, m) for n, r, m, e in seen if e and r == "filler" and m and "SetFocus" in _actions_of(n)]
        if not candidates:
            return self.choose_press(seen)
        node, role, name = self.random.choice(candidates)
        return {"do": "tile", "role": role, "name": name, "nth": self.nth(seen, node, role, name)}

    def choose_label(self, seen):
        candidates = [(n, r, m) for n, r, m, e in seen if r in ("label", "frame") and m]
        if not candidates:
            return None
        node, role, name = self.random.choice(candidates)
        return {"do": "click", "role": role, "name": name, "nth": self.nth(seen, node, role, name)}

    def menu_buttons(self, seen):
        return [(n, r, m) for n, r, m, e in seen
                if e and r in ("push button", "toggle button") and _opens_menu(n)]

    def choose_menu(self, seen):
        buttons = self.menu_buttons(seen)
        if not buttons:
            return self.choose_press(seen)
        node, role, name = self.random.choice(buttons)
        return self.menu_action(seen, node, role, name)

    def menu_action(self, seen, node, role, name):
        action = {"do": "menu", "role": role, "button": name, "nth": self.nth(seen, node, role, name)}
        # The entries by name when the menu is on the accessibility bus; else by keys,
        # as a keyboard user reaches them.
        try:
            entries = open_menu(self.program, node)
        except Exception:  # noqa: BLE001 - the button went away
            return {"do": "key", "key": "Escape"}
        if entries:
            usable = [e for e in entries if enabled(e) and name_of(e)]
            if usable and self.random.random() < 0.9:
                action["entry"] = name_of(self.random.choice(usable))
            else:
                action["keys"] = ["Escape"]
            self.program.key("Escape")
            time.sleep(0.5)
            return action
        keys = ["Down"] * self.random.randint(1, 10)
        if self.random.random() < 0.25:
            keys += ["Right"] + ["Down"] * self.random.randint(0, 3)
        keys.append("Return" if self.random.random() < 0.85 else "Escape")
        action["keys"] = keys
        self.program.key("Escape")
        time.sleep(0.5)
        return action

    def choose_language(self, seen):
        buttons = [(n, r, m) for n, r, m in self.menu_buttons(seen) if m in ("ES", "EN", "PT")]
        if not buttons:
            return self.choose_menu(seen)
        node, role, name = self.random.choice(buttons)
        return self.menu_action(seen, node, role, name)

    def choose_type(self, seen):
        fields = [(n, r, m) for n, r, m, e in seen if e and r in EDITABLE]
        if not fields:
            return self.choose_press(seen)
        node, role, name = self.random.choice(fields)
        text = self.random.choice(texts())
        return {"do": "type", "role": role, "name": name, "nth": self.nth(seen, node, role, name), "text": text,
                "enter": self.random.random() < 0.4}

    def choose_key(self, seen):
        key, modifiers = self.random.choice(KEYS)
        return {"do": "key", "key": key, "modifiers": list(modifiers)}

    def choose_close_tab(self, seen):
        tabs = [(n, r, m) for n, r, m, e in seen if e and r == "push button" and m.startswith("Cerrar ")
                and m.endswith(".pdf")]
        if not tabs:
            return self.choose_press(seen)
        node, role, name = self.random.choice(tabs)
        return {"do": "press", "role": role, "name": name, "nth": self.nth(seen, node, role, name)}

    def choose_resize(self, seen):
        return {"do": "resize", "width": self.random.choice([240, 420, 640, 800, 1024, 1280, 1600, 1920]),
                "height": self.random.choice([180, 320, 480, 600, 768, 900, 1080])}

    def choose_wait(self, seen):
        return {"do": "wait", "seconds": self.random.choice([1, 2, 5])}

    def choose_point(self, seen):
        return {"do": "point", "x": round(self.random.random(), 3), "y": round(self.random.random(), 3),
                "double": self.random.random() < 0.2}

    def surfaces(self, seen, leaves=False):
        """What a pointer works over: the page view, lists, scroll panes, big enough to
        hold a drag; with `leaves`, only those without children of their own (the page
        view, a pad to draw in), not the panels that hold them."""
        found = []
        for node, role, name, on in seen:
            if not on or role not in SURFACE_ROLES:
                continue
            if leaves and _safe_attr(lambda: node.childCount):
                continue
            box = _safe_attr(lambda: self.program.extents(node))
            if box and box[2] >= 60 and box[3] >= 60:
                found.append((node, role, name))
        return found

    def on_node(self, seen, candidates):
        """An action's target among candidates ((node, role, name)), by role, name and
        place among its likes, or the window itself (no role) when there is none."""
        if not candidates or self.random.random() < 0.15:
            return {}
        node, role, name = self.random.choice(candidates)
        return {"role": role, "name": name, "nth": self.nth(seen, node, role, name)}

    def fraction(self, low=0.05, high=0.95):
        return round(self.random.uniform(low, high), 3)

    def choose_right_click(self, seen):
        candidates = [(n, r, m) for n, r, m, e in seen if e and r in CONTEXT_ROLES]
        candidates += self.surfaces(seen, leaves=True)
        return dict({"do": "right_click", "x": self.fraction(), "y": self.fraction()},
                    **self.on_node(seen, candidates))

    def choose_context_key(self, seen):
        return {"do": "context_key", "key": self.random.choice(["Menu", "Shift+F10"])}

    def choose_drag(self, seen):
        """Select text, draw, move what is on a page, pull a scroll bar or a tab: the button
        held through several steps of the pointer."""
        what = self.random.choice(["select", "select", "move", "draw", "scroll", "tab"])
        candidates = self.surfaces(seen, leaves=True)
        if what == "scroll":
            candidates = [(n, r, m) for n, r, m, e in seen if e and r == "scroll bar"] or candidates
        elif what == "tab":
            candidates = [(n, r, m) for n, r, m, e in seen if e and r == "page tab"] or candidates
        action = dict({"do": "drag", "what": what}, **self.on_node(seen, candidates))
        start = (self.fraction(), self.fraction())
        if what == "scroll":
            start = (0.5, 0.5)
        steps = self.random.randint(3, 12)
        if what == "draw":
            # A scribble: points anywhere in the pad.
            path = [start] + [(self.fraction(), self.fraction()) for _ in range(steps)]
        else:
            end = (self.fraction(-0.2, 1.2), self.fraction(-0.2, 1.2)) if what in ("scroll", "tab") else (
                self.fraction(), self.fraction())
            path = [(round(start[0] + (end[0] - start[0]) * i / steps, 3),
                     round(start[1] + (end[1] - start[1]) * i / steps, 3)) for i in range(steps + 1)]
        action["path"] = [list(p) for p in path]
        # Selected text is right-clicked next, as a person copies it.
        action["menu"] = what == "select" and self.random.random() < 0.4
        return action

    def choose_wheel(self, seen):
        return dict({"do": "wheel", "x": self.fraction(), "y": self.fraction(), "down": self.random.random() < 0.6,
                     "clicks": self.random.choice([1, 1, 2, 3, 5, 10]), "ctrl": self.random.random() < 0.35},
                    **self.on_node(seen, self.surfaces(seen)))

    def choose_keyboard(self, seen):
        """A screen walked by the keyboard only: Tab and Shift+Tab, arrows, then Enter or
        Space on what has the focus."""
        moves = [["Tab", []], ["Tab", []], ["Tab", ["Shift_L"]], ["Down", []], ["Up", []], ["Right", []],
                 ["Left", []]]
        keys = [self.random.choice(moves) for _ in range(self.random.randint(1, 8))]
        keys.append(self.random.choice([["Return", []], ["space", []], ["Escape", []]]))
        return {"do": "keyboard", "keys": keys}

    def pin_keys_action(self, right):
        """The PIN typed on the keyboard, with slips mended by Backspace, sometimes as fast
        as the keys go."""
        wanted = scenarios.VAULT_PIN if right else "".join(self.random.choice(DIGITS) for _ in range(6))
        strokes = []
        for digit in wanted:
            if self.random.random() < 0.15:
                strokes += [self.random.choice(DIGITS), "BackSpace"]
            strokes.append(digit)
        if self.random.random() < 0.2:
            strokes.append("Return")
        return {"do": "pin_keys", "strokes": strokes, "fast": self.random.random() < 0.5}

    def print_form_action(self, seen):
        """The print dialog filled: its page list, copies and order, then printed to a
        file of the walk's folder or cancelled."""
        return {"do": "print_form", "pages": self.random.choice(PAGE_LISTS),
                "copies": self.random.choice(["1", "2", "3", "0", "99"]), "reverse": self.random.random() < 0.3,
                "collate": self.random.random() < 0.5, "then": "print" if self.random.random() < 0.6 else "cancel",
                "path": os.path.join(WORK, self.random.choice(["impreso.pdf", "páginas impresas.pdf"]))}

    def choose_outside(self, seen):
        """What happens outside the program: a second start handing it a file, the file
        it shows changed, cut or deleted on disk (and put back), files dragged from
        another program and dropped on the window."""
        what = self.random.choice(["second_start", "second_start", "changed", "truncated", "deleted", "restored",
                                   "drop"])
        action = {"do": "outside", "what": what}
        if what == "drop":
            # Onto the page, the library's rows or lists, a tile of the home screen: what is
            # under the pointer then.
            rows = [(n, r, m) for n, r, m, e in seen if e and r == "frame" and m]
            action["paths"] = [os.path.join(WORK, name) for name in self.random.choice(DROPPED)]
            action.update({"x": self.fraction(), "y": self.fraction(), "steps": self.random.randint(1, 4)},
                          **self.on_node(seen, self.surfaces(seen) + rows))
        elif what == "second_start":
            action["path"] = os.path.join(WORK, self.random.choice(
                ["informe.pdf", "ventas.pdf", "privado.pdf", "texto.pdf", "no-existe.pdf", "manual.pdf"]))
        else:
            action["path"] = os.path.join(WORK, self.random.choice(["informe.pdf", "ventas.pdf"]))
        return action

    def choose_network(self, seen):
        if self.relay.state != "open":
            return {"do": "network", "state": "open"}
        return {"do": "network", "state": self.random.choice(["cut", "down"])}

    def file_action(self, seen):
        return {"do": "file", "path": self.random.choice(file_choices())}

    def print_action(self, seen):
        return {"do": "print", "path": os.path.join(WORK, self.random.choice(["impreso.pdf", "otro impreso.pdf"]))}

    def leave_dialog(self, seen):
        cancel = [(n, r, m) for n, r, m, e in seen if e and r == "push button" and CANCEL_BUTTON.search(m)]
        if cancel and self.random.random() < 0.7:
            node, role, name = cancel[-1]
            return {"do": "press", "role": role, "name": name, "nth": self.nth(seen, node, role, name)}
        return {"do": "key", "key": "Escape"}

    def excluded(self, action):
        return any(rule(action) for _, rule in EXCLUSIONS)

    # ---- taking an action ----------------------------------------------------------------

    def record(self, action):
        # The walk's folder differs from one session to the next: it is written as $WORK,
        # so that a replay types the same paths into its own.
        action = json.loads(json.dumps(action, ensure_ascii=False).replace(json.dumps(WORK)[1:-1], "$WORK"))
        self.actions.append(action)
        self.write_result()
        log(f"action {len(self.actions)}: {describe_action(action)}")

    def target(self, action, timeout=3):
        """The node an action names, waiting a little for it; None when it is not there
        (a replayed walk whose earlier steps were taken out)."""
        deadline = time.monotonic() + timeout
        while True:
            same = [n for n in self.program.query(action["role"], action["name"]) if enabled(n)]
            if len(same) > action.get("nth", 0):
                return same[action.get("nth", 0)]
            if time.monotonic() >= deadline:
                return None
            time.sleep(0.3)

    def perform(self, action):
        self.record(action)
        action = json.loads(json.dumps(action, ensure_ascii=False).replace("$WORK", json.dumps(WORK)[1:-1]))
        kind = action["do"]
        program = self.program
        if kind in ("press", "click", "type", "menu", "tile"):
            role_name = {"role": action["role"], "name": action.get("name", action.get("button"))}
            node = self.target(dict(action, **role_name))
            if node is None:
                log("  (not on screen: passed over)")
                return
        if kind == "press":
            self.activate(node)
        elif kind == "click":
            self.click_node(node)
        elif kind == "tile":
            program.focus(node)
            time.sleep(0.3)
            program.key("Return")
        elif kind == "menu":
            if action.get("entry"):
                try:
                    chosen = bool(open_menu(program, node)) and choose_menu_entry(program, action["button"],
                                                                                  action["entry"], opened=True)
                except Exception as gone:  # noqa: BLE001 - the button or the menu went away meanwhile
                    log(f"  (the menu went away: {str(gone).splitlines()[0]})")
                    chosen = False
                if not chosen:
                    program.key("Escape")
            else:
                self.click_node(node)
                time.sleep(1.0)
                for key in action["keys"]:
                    program.key(key)
                    time.sleep(0.2)
        elif kind == "type":
            self.type_text(node, action["text"], action.get("enter"))
        elif kind == "key":
            program.key(action["key"], tuple(action.get("modifiers", ())))
        elif kind == "resize":
            self.resize(action["width"], action["height"])
        elif kind == "pin":
            for digit in action["digits"]:
                button = self.target({"role": "push button", "name": digit}, timeout=1)
                if button is None or not self.activate(button):
                    break
        elif kind == "sign_in":
            self.sign_in()
        elif kind == "wait":
            time.sleep(action["seconds"])
        elif kind == "point":
            self.point(action["x"], action["y"], action.get("double", False))
        elif kind == "file":
            self.answer_file_dialog(action["path"])
        elif kind == "print":
            self.answer_print_dialog(action["path"])
        elif kind == "right_click":
            x, y = self.place(action, action["x"], action["y"])
            if x is not None:
                program.mouse(x, y, button=3)
        elif kind == "context_key":
            program.key("F10", ("Shift_L",)) if action["key"] == "Shift+F10" else program.key("Menu")
        elif kind == "drag":
            points = [self.place(action, fx, fy) for fx, fy in action["path"]]
            if points and points[0][0] is not None:
                program.drag(points)
                if action.get("menu"):
                    time.sleep(0.3)
                    program.mouse(*points[-1], button=3)
        elif kind == "wheel":
            x, y = self.place(action, action["x"], action["y"])
            if x is not None:
                program.mouse(x, y, button=5 if action["down"] else 4, count=action["clicks"],
                              modifiers=("Control_L",) if action.get("ctrl") else ())
        elif kind == "keyboard":
            for key, modifiers in action["keys"]:
                program.key(key, tuple(modifiers))
                time.sleep(0.15)
        elif kind == "pin_keys":
            program.strokes([(k, ()) for k in action["strokes"]], pause=0 if action.get("fast") else 0.15)
        elif kind == "print_form":
            self.fill_print_dialog(action)
        elif kind == "outside":
            self.outside(action)
        elif kind == "network":
            if self.relay:
                self.relay.set(action["state"])
        elif kind == "release":
            self.release(action["calls"])
        time.sleep(0.4)

    def place(self, action, fx, fy):
        """The screen point at fractions (fx, fy) of the action's node (by role, name and
        place), else of the program's front window; (None, None) when neither shows.
        Fractions outside 0..1 reach past the node, as a drag that overshoots."""
        box = None
        if action.get("role"):
            node = self.target(action, timeout=2)
            if node is None:
                log("  (not on screen: passed over)")
                return None, None
            box = _safe_attr(lambda: self.program.extents(node))
        if not box:
            own, windows = self.program._windows()
            try:
                if windows:
                    g = windows[-1].get_geometry()
                    box = (g.x, g.y, g.width, g.height)
            finally:
                own.close()
        if not box or box[2] <= 0 or box[3] <= 0:
            return None, None
        return box[0] + int(fx * box[2]), box[1] + int(fy * box[3])

    def fill_print_dialog(self, action):
        """Qt's print dialog: the destination file, the page list, copies and order, then
        its print button or its cancel."""
        program = self.program
        # The dialog comes a moment after the button that opens it, later on a loaded
        # machine: looked for again for a while before the action is passed over.
        deadline = time.monotonic() + 8
        while True:
            field = next(iter(program.query("text", PRINT_OUTPUT_FIELD)), None)
            if field is not None or time.monotonic() >= deadline:
                break
            time.sleep(0.25)
        if field is None:
            log("  (no print dialog: passed over)")
            return
        # What of the form was there to fill, said in the walk's log.
        filled = []
        program.focus(field)
        time.sleep(0.2)
        program.key("a", ("Control_L",))
        program.type_keys(action["path"])
        filled.append("file")
        more = [n for n in program.query("push button", OPTIONS_MORE) if enabled(n)]
        if more:
            self.activate(more[0])
            time.sleep(0.5)
        # The options open a moment after their button, later on a loaded machine.
        deadline = time.monotonic() + 8
        while True:
            pages = [n for n in program.query("radio button", PAGE_LIST) if enabled(n)]
            if pages or not more or time.monotonic() >= deadline:
                break
            time.sleep(0.25)
        if pages and self.activate(pages[0]):
            time.sleep(0.2)
            entry = [n for n in program.query("text", PRINT_RANGE) if enabled(n)]
            if entry:
                program.focus(entry[0])
                time.sleep(0.2)
                program.key("a", ("Control_L",))
                program.type_keys(action["pages"])
                filled.append("pages")
        copies = [n for n in program.query("spin button", COPIES) if enabled(n)]
        if copies:
            program.focus(copies[0])
            time.sleep(0.2)
            program.key("a", ("Control_L",))
            program.type_keys(action["copies"])
            filled.append("copies")
        for pattern, wanted, name in ((REVERSE, action.get("reverse"), "reverse"),
                                      (COLLATE, action.get("collate"), "collate")):
            box = next(iter(n for n in program.query("check box", pattern) if enabled(n)), None)
            if box is None:
                continue
            if _safe_attr(lambda: box.getState().contains(pyatspi.STATE_CHECKED)) != wanted:
                self.activate(box)
            filled.append(name)
        time.sleep(0.3)
        wanted = DIALOG_BUTTON if action["then"] == "print" else CANCEL_BUTTON
        buttons = [n for n in program.query("push button", wanted) if enabled(n)]
        if buttons and self.activate(buttons[-1]):
            filled.append(action["then"])
        else:
            program.key("Escape")
            filled.append("Escape")
        log(f"  (the print dialog: {', '.join(filled)})")

    def outside(self, action):
        if action["what"] == "drop":
            self.drop_files(action)
            return
        path = action["path"]
        if action["what"] == "second_start":
            # The desktop hands a file over: a second start gives it to the running one
            # and ends. Its own log is checked with the program's.
            log_path = os.path.join(WORK, "second-starts.log")
            with open(log_path, "ab") as out:
                second = subprocess.Popen([self.executable, path], env=self.program.env, cwd=WORK, stdout=out,
                                          stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
                try:
                    code = second.wait(90)
                except subprocess.TimeoutExpired:
                    second.kill()
                    second.wait()
                    raise WalkFailure("hang", "hang: a second start handing over a file did not end",
                                      self.second_output()[-8000:]) from None
            fault = log_fault(self.second_output())
            if fault:
                raise WalkFailure(fault["kind"], fault["signature"] + " (a second start)", fault["detail"])
            if code != 0:
                raise WalkFailure("exit", f"exit: a second start handing over a file ended with {code}",
                                  self.second_output()[-8000:])
        elif action["what"] == "changed":
            scenarios.make_pdf(path + ".new", [["Cambiado por fuera"], ["Otra página"], ["Y otra"], ["Una más"]])
            os.replace(path + ".new", path)
        elif action["what"] == "truncated":
            if os.path.isfile(path):
                with open(path, "r+b") as f:
                    f.truncate(max(0, os.path.getsize(path) // 2))
        elif action["what"] == "deleted":
            if os.path.lexists(path):
                os.unlink(path)
        elif action["what"] == "restored":
            for name, make in (("informe.pdf", scenarios.make_pdf), ("ventas.pdf", scenarios.make_table_pdf)):
                make(os.path.join(WORK, name + ".new"))
                os.replace(os.path.join(WORK, name + ".new"), os.path.join(WORK, name))

    def drop_files(self, action):
        """Files dragged from another program over the window and dropped at the action's
        point, through X11's drag and drop: whether the program takes them or refuses,
        the walk says which and goes on (its checks after each action see the rest)."""
        x, y = self.place(action, action["x"], action["y"])
        if x is None:
            return
        own, windows = self.program._windows()
        try:
            ids = {w.id for w in windows}
            # The drag comes in over the left edge of the program's window under the point
            # and moves to it, each step answered before the next.
            boxes = [g for g in (_safe_attr(w.get_geometry) for w in windows) if g]
            box = next((g for g in reversed(boxes) if g.x <= x < g.x + g.width and g.y <= y < g.y + g.height), None)
        finally:
            own.close()
        steps = max(1, action.get("steps", 1))
        start = box.x if box is not None else x
        points = [(start + (x - start) * i // steps, y) for i in range(1, steps + 1)]
        result = DropSource(action["paths"]).drop(points, windows=ids)
        asked = f", the data asked for: {', '.join(result['requests'])}" if result["requests"] else ""
        log(f"  (the drop at {x},{y}: {result['outcome']}{asked})")

    def second_output(self):
        path = os.path.join(WORK, "second-starts.log")
        if not os.path.exists(path):
            return ""
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    # ---- outside programs held -----------------------------------------------------------

    def screen_names(self):
        return {(role_of(n), name_of(n)) for n in self.program.nodes()
                if role_of(n) in ("push button", "label", "page tab", "heading") and name_of(n)}

    def discover_held(self):
        """Outside programs the program started wait, held, until the screen that started
        them is gone: what they answer then lands on the screen that followed (a timing a
        quick desktop hides). Walking, the walk lets them go and records it, so that its
        replay lets them go at the same step; replaying, only the record does."""
        if not os.path.isdir(self.held_dir):
            return set()
        waiting = sorted((name[:-len(".waiting")] for name in os.listdir(self.held_dir) if name.endswith(".waiting")),
                         key=lambda m: (os.path.getmtime(os.path.join(self.held_dir, m + ".waiting"))
                                        if os.path.exists(os.path.join(self.held_dir, m + ".waiting")) else 0, m))
        fresh = [m for m in waiting if m not in self.held]
        screen = self.screen_names() if fresh or (self.held and not self.replaying) else set()
        for mark in fresh:
            self.held_count += 1
            self.held[mark] = {"n": self.held_count, "screen": screen, "since": len(self.actions), "gone": False}
            log(f"  (outside program {self.held_count} held)")
        return screen

    def watch_outside(self):
        screen = self.discover_held()
        if self.replaying:
            return
        due = []
        for mark, call in self.held.items():
            if call["gone"]:
                continue
            kept = len(call["screen"] & screen) / max(1, len(call["screen"]))
            if kept < 0.5 or len(self.actions) - call["since"] >= HOLD_ACTIONS:
                due.append(call["n"])
        if due:
            self.perform({"do": "release", "calls": due})

    def release(self, calls, timeout=10):
        """Lets the held outside programs numbered `calls` go (in the order they came),
        waiting a little for any that has not come yet (a replay runs at its own pace)."""
        deadline = time.monotonic() + timeout
        while True:
            self.discover_held()
            known = {call["n"]: mark for mark, call in self.held.items()}
            for n in calls:
                if n in known and not self.held[known[n]]["gone"]:
                    open(os.path.join(self.held_dir, known[n] + ".go"), "w").close()
                    self.held[known[n]]["gone"] = True
            if all(n in known for n in calls) or time.monotonic() >= deadline:
                return
            time.sleep(0.3)

    def release_all(self, timeout=10):
        """Lets every held outside program go, and waits a little for them to take it."""
        if not getattr(self, "held_dir", None) or not os.path.isdir(self.held_dir):
            return
        deadline = time.monotonic() + timeout
        while True:
            waiting = [name for name in os.listdir(self.held_dir) if name.endswith(".waiting")]
            if not waiting or time.monotonic() >= deadline:
                return
            for name in waiting:
                open(os.path.join(self.held_dir, name[:-len(".waiting")] + ".go"), "w").close()
            time.sleep(0.3)

    def activate(self, node):
        """Presses a node through its action; False when it went away or turned disabled
        meanwhile (the screen changes under the walk)."""
        try:
            self.program.activate(node)
            return True
        except Exception as gone:  # noqa: BLE001 - ScenarioFailed, or the bus's error for a node gone
            log(f"  (could not press it: {str(gone).splitlines()[0]})")
            return False

    def click_node(self, node):
        try:
            x, y, w, h = self.program.extents(node)
        except Exception:  # noqa: BLE001 - gone meanwhile
            return
        if w <= 0 or h <= 0:
            return
        self.program.click_at(x + w // 2, y + h // 2)

    def type_text(self, node, text, enter):
        program = self.program
        program.focus(node)
        time.sleep(0.2)
        if len(text) <= 40:
            program.key("a", ("Control_L",))
            program.type_keys(text)
        else:
            # Long text goes in through the field's text interface: key by key would take
            # minutes. Only into the field the keyboard reaches, as typing would: one under
            # a modal dialog takes no focus, and the keys go to the dialog instead.
            try:
                screen = xdisplay.Display()
                try:
                    program._focus_window(screen)
                finally:
                    screen.close()
                time.sleep(0.3)
                if not node.getState().contains(pyatspi.STATE_FOCUSED):
                    raise LookupError("not the keyboard's field")
                node.queryEditableText().setTextContents(text)
            except Exception:  # noqa: BLE001 - a field without an editable interface, or unfocused
                program.type_keys(text[:40])
        if enter:
            program.key("Return")

    def resize(self, width, height):
        own, windows = self.program._windows()
        try:
            if windows:
                # The largest of the program's windows is the main one.
                main = max(windows, key=lambda w: w.get_geometry().width * w.get_geometry().height)
                main.configure(width=width, height=height)
                own.sync()
        finally:
            own.close()
        time.sleep(0.5)

    def point(self, fx, fy, double):
        own, windows = self.program._windows()
        try:
            if not windows:
                return
            g = windows[-1].get_geometry()
            x, y = g.x + int(fx * g.width), g.y + int(fy * g.height)
        finally:
            own.close()
        self.program.click_at(x, y)
        if double:
            time.sleep(0.05)
            self.program.click_at(x, y)

    def answer_file_dialog(self, path):
        program = self.program
        field = next(iter(program.query("text", FILE_NAME_FIELD)), None)
        if field is None:
            return
        program.focus(field)
        time.sleep(0.2)
        program.key("a", ("Control_L",))
        program.type_keys(path)
        buttons = [n for n in program.query("push button", DIALOG_BUTTON) if enabled(n)]
        if not buttons or not self.activate(buttons[-1]):
            program.key("Return")

    def answer_print_dialog(self, path):
        program = self.program
        field = next(iter(program.query("text", PRINT_OUTPUT_FIELD)), None)
        if field is None:
            return
        program.focus(field)
        time.sleep(0.2)
        program.key("a", ("Control_L",))
        program.type_keys(path)
        buttons = [n for n in program.query("push button", DIALOG_BUTTON) if enabled(n)]
        if buttons:
            self.activate(buttons[-1])

    def sign_in(self):
        program = self.program
        email, password = self.account
        fields = [n for n in program.nodes() if role_of(n) in ("text", "password text") and enabled(n)]
        for node in fields:
            program.focus(node)
            time.sleep(0.1)
            program.key("a", ("Control_L",))
            program.type_keys(password if role_of(node) == "password text" else email)
        program.key("Return")


def _safe_attr(call):
    try:
        return call()
    except Exception:  # noqa: BLE001 - a node that went away
        return None


_ADDRESS = []


def _accessibility_address():
    if not _ADDRESS:
        _ADDRESS.append(scenarios.accessibility_bus_address())
    return _ADDRESS[0]


def _actions_of(node):
    try:
        action = node.queryAction()
        return [action.getName(i) for i in range(action.nActions)]
    except Exception:  # noqa: BLE001 - no action interface
        return []


def _opens_menu(node):
    return any(name.lower() in ("showmenu", "show menu") for name in _actions_of(node))


class Relay:
    """A TCP relay between the program and the local backend, in threads of the walk:
    "open" passes bytes both ways; "cut" stalls every connection, old and new, as a
    network that went away does (nothing answers, nothing is refused); "down" drops
    every connection and refuses new ones, as a stopped server does."""

    def __init__(self, url):
        import socket
        import threading
        import urllib.parse
        parsed = urllib.parse.urlsplit(url)
        self.upstream = (parsed.hostname, parsed.port or 80)
        self.state = "open"
        self.lock = threading.Lock()
        self.pairs = []
        self.listener = None
        self.port = 0
        self._listen()
        self.url = urllib.parse.urlunsplit((parsed.scheme, f"127.0.0.1:{self.port}", parsed.path, "", ""))
        self._socket = socket
        self._threading = threading

    def _listen(self):
        import socket
        import threading
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        # The same port again when it comes back (the program knows only that one); a
        # moment may pass before the old listener lets it go.
        deadline = time.monotonic() + 10
        while True:
            try:
                listener.bind(("127.0.0.1", self.port))
                break
            except OSError:
                if time.monotonic() >= deadline:
                    raise
                time.sleep(0.2)
        listener.listen(64)
        self.port = listener.getsockname()[1]
        self.listener = listener
        threading.Thread(target=self._accept, args=(listener,), daemon=True).start()

    def _accept(self, listener):
        import socket
        import threading
        while True:
            try:
                client, _ = listener.accept()
            except OSError:
                return  # stopped
            try:
                server = socket.create_connection(self.upstream, timeout=10)
                server.settimeout(None)
            except OSError:
                client.close()
                continue
            with self.lock:
                self.pairs.append((client, server))
            for a, b in ((client, server), (server, client)):
                threading.Thread(target=self._pump, args=(a, b), daemon=True).start()

    def _pump(self, source, sink):
        import time as clock
        while True:
            try:
                data = source.recv(65536)
            except OSError:
                data = b""
            if not data:
                break
            # Cut: the bytes wait, as on a wire that carries nothing, until it is back.
            while self.state == "cut":
                clock.sleep(0.1)
            if self.state == "down":
                break
            try:
                sink.sendall(data)
            except OSError:
                break
        for end in (source, sink):
            try:
                end.shutdown(2)
            except OSError:
                pass

    def set(self, state):
        import socket
        import struct
        if state == self.state:
            return
        if state == "down":
            # Shut down first: a listener closed while its thread waits in accept() would
            # keep listening, and hold its port, until a connection comes.
            try:
                self.listener.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self.listener.close()
            with self.lock:
                pairs, self.pairs = self.pairs, []
            for pair in pairs:
                for end in pair:
                    try:
                        # A reset, as from a server that is gone.
                        end.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                        end.close()
                    except OSError:
                        pass
        elif self.state == "down":
            self._listen()
        self.state = state
