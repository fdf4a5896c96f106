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
from quorvel_e2e import (Program, ScenarioFailed, choose_menu_entry, enabled, log, name_of, open_menu, role_of,
                         showing, walk)
from explorer import ANSWER_TIMEOUT, DELETED_OBJECT_WARNING, MODAL_GRACE, SANITIZER_REPORT, describe_action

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


FILE_NAME_FIELD = scenarios.FILE_NAME_FIELD
PRINT_OUTPUT_FIELD = scenarios.PRINT_OUTPUT_FIELD
# The question about unsaved changes at the close, and its "discard" answer, in each
# language the walk may leave the program in.
UNSAVED_QUESTION = re.compile(r"^(Cambios sin guardar|Unsaved changes|Alterações não salvas)$")
DISCARD_ANSWERS = ("Descartar cambios", "Discard changes", "Descartar alterações")
DIALOG_BUTTON = re.compile(r"^(Open|Abrir|Elegir|Choose|Save|Guardar|Salvar|Imprimir|Print)$")
CANCEL_BUTTON = re.compile(r"^(Cancel|Cancelar)$")


class WalkFailure(Exception):
    def __init__(self, kind, signature, detail):
        super().__init__(signature)
        self.kind = kind
        self.signature = signature
        self.detail = detail


def sanitizer_signature(text):
    """The kind of report (its summary's words) and the first frame of ours in it, else
    the first frame outside the sanitizer's own runtime."""
    summary = re.search(r"SUMMARY: (\w+Sanitizer): ([\w-]+)", text)
    if "LeakSanitizer: detected memory leaks" in text:
        # Named apart from how much leaked, which varies from one run to the next.
        described = "LeakSanitizer leak"
    elif summary:
        described = f"{summary.group(1)} {summary.group(2)}"
    else:
        runtime = re.search(r"runtime error: ([^\n]{0,80})", text)
        described = "UBSan: " + re.sub(r"0x[0-9a-f]+|\d+", "N", runtime.group(1)) if runtime else "a report"
    frames = re.findall(r"#\d+ 0x[0-9a-f]+ in (\S+)", text)
    outside = [f for f in frames if not f.startswith(("operator", "__interceptor", "__asan", "__sanitizer"))]
    ours = next((f for f in outside if "quorvel" in f), None) or next(iter(outside), "?")
    return f"sanitizer: {described} in {ours}"


def warning_signature(line):
    return "Qt warning: " + re.sub(r"0x[0-9a-f]+|\(\w*\)|\d+", "…", line.strip())[:160]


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
        if os.path.exists(self.program.log_path):
            shutil.copy(self.program.log_path, os.path.join(self.report, f"explorer-{self.label}-program.log"))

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
        # The desktop's opener and mailer: stand-ins that keep what they are handed.
        tools = os.path.join(WORK, "bin")
        kept = os.path.join(WORK, "handed")
        os.makedirs(tools, exist_ok=True)
        os.makedirs(kept, exist_ok=True)
        for tool in ("xdg-open", "xdg-email"):
            path = os.path.join(tools, tool)
            with open(path, "w") as f:
                f.write(f'#!/bin/sh\nprintf "%s\\n" "$0 $*" >>"{kept}/calls"\nexit 0\n')
            os.chmod(path, 0o755)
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
        if self.backend:
            self.env["QUORVEL_BACKEND_URL"] = self.backend["QUORVEL_BACKEND_URL"]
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
        self.discard_at_close()
        try:
            program.close(timeout=60)
        except ScenarioFailed as failed:
            text = str(failed)
            if SANITIZER_REPORT.search(text):
                raise WalkFailure("sanitizer", sanitizer_signature(text) + " (at exit)", text[-8000:]) from None
            if "did not end" in text:
                raise WalkFailure("hang", "hang: the program did not end after its windows were closed",
                                  text[-8000:]) from None
            raise WalkFailure("exit", f"exit: the program ended with {program.process.returncode} at its close",
                              text[-8000:]) from None
        # What the program wrote while it closed: deleted objects show there most.
        for line in self.new_output().splitlines():
            if DELETED_OBJECT_WARNING.search(line):
                raise WalkFailure("warning", warning_signature(line) + " (at exit)", self.whole_output()[-8000:])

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
            for question in program.query("dialog", UNSAVED_QUESTION):
                for answer in DISCARD_ANSWERS:
                    button = scenarios.node_in(question, "push button", answer)
                    if button is not None:
                        program.activate(button)
                        program.wait_gone("dialog", UNSAVED_QUESTION, timeout=30)
                        return
            time.sleep(0.3)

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
            if DELETED_OBJECT_WARNING.search(line):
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
            if role in PRESSABLE or role in EDITABLE or role in ("label", "frame", "filler"):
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
            return self.print_action(seen) if pick() < 0.6 else self.leave_dialog(seen)
        digits = [d for d in DIGITS if ("push button", d) in names]
        if len(digits) == 10 and pick() < 0.6:
            right = pick() < 0.85
            return {"do": "pin", "digits": scenarios.VAULT_PIN if right else "".join(
                self.random.choice(DIGITS) for _ in range(6))}
        if self.account and any(role == "password text" for _, role, _, _ in seen) and pick() < 0.4:
            return {"do": "sign_in"}
        weights = [("press", 45), ("menu", 12), ("type", 15), ("key", 9), ("close_tab", 4), ("resize", 3),
                   ("language", 3), ("wait", 2), ("point", 4), ("label", 3), ("tile", 4)]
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
        time.sleep(0.4)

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
