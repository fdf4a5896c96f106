"""The scenarios of the whole program: each a person's path through tovrin_pdf, checked
by what the screen then shows and by the files on disk.

    tests/e2e/run-scenario.sh build/asan/host/tovrin_pdf SCENARIO
"""

import glob
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "fixtures"))

from pdf_writer import pdf, stream  # noqa: E402
from quorvel_e2e import Program, ScenarioFailed, check, log, name_of  # noqa: E402

EXECUTABLE = None
WORK = os.environ.get("QUORVEL_E2E_WORK", "")
DATA_ROOT = os.path.join(os.environ.get("XDG_DATA_HOME", ""), "pdf-quorvel")
SKIPPED = 77

LINES = [
    ["Informe trimestral de ventas", "Resultado del primer trimestre"],
    ["Pagina dos del informe"],
    ["Pagina tres del informe"],
]


def make_pdf(path, pages=LINES):
    """A small PDF of text pages (Helvetica), as a person's file would be."""
    objects = {1: b"<< /Type /Catalog /Pages 2 0 R >>", 3: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                                                             b"/Encoding /WinAnsiEncoding >>"}
    kids = []
    number = 4
    for lines in pages:
        content = b"BT /F1 18 Tf 72 720 Td 24 TL"
        for line in lines:
            content += b" (" + line.encode("latin-1") + b") Tj T*"
        content += b" ET"
        objects[number] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >>"
                           b" /Contents %d 0 R >>" % (number + 1))
        objects[number + 1] = stream(b"", content)
        kids.append(b"%d 0 R" % number)
        number += 2
    objects[2] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(kids), len(kids))
    with open(path, "wb") as f:
        f.write(pdf(objects))
    return path


def pdftotext(path):
    return subprocess.run(["pdftotext", "-layout", path, "-"], check=True, capture_output=True, text=True).stdout


def library_pdfs():
    return sorted(p for p in glob.glob(os.path.join(DATA_ROOT, "**", "*.pdf"), recursive=True))


RUNNING = []


def start(args=(), env=None):
    program = Program(EXECUTABLE, args, env=env, name=f"program-{len(RUNNING) + 1}")
    RUNNING.append(program)
    return program


def close_reader_tab(program, file_name):
    """The reader tab's close button, then the home screen."""
    program.press("push button", f"Cerrar {file_name}")
    program.wait_gone("push button", f"Cerrar {file_name}", timeout=30)


DEFAULT_READER_QUESTION = "¿Usar PDF QUORVEL como lector predeterminado?"


def answer_first_start(program, required=False):
    """The first start asks whether to become the default PDF reader: "Más tarde".
    Scenarios about something else only answer it when it comes (the question waits
    for the desktop's answer about the default application, slow on a busy machine)."""
    if required:
        program.find("label", DEFAULT_READER_QUESTION, timeout=60)
    else:
        program.shows("BIENVENIDO A PDF QUORVEL", timeout=60)
        deadline = time.monotonic() + 10
        while not program.query("label", DEFAULT_READER_QUESTION):
            if time.monotonic() >= deadline:
                return
            time.sleep(0.5)
    program.press("push button", "Más tarde")
    program.wait_gone("label", DEFAULT_READER_QUESTION)


# ---- steps a person repeats ----------------------------------------------------------------

FILE_NAME_FIELD = re.compile(r"^(File name|Nombre de archivo|Nombre del archivo|Nombre de fichero|Nombre del fichero|Nome do arquivo)", re.I)
OPEN_BUTTON = re.compile(r"^(Open|Abrir|Elegir|Choose)$")
SAVE_BUTTON = re.compile(r"^(Save|Guardar)$")


def choose_in_file_dialog(program, path, button=OPEN_BUTTON):
    """Qt's own file dialog: the file's path into its name field, then its button."""
    field = program.find("text", FILE_NAME_FIELD, timeout=30)
    program.type_into(field, path)
    program.press("push button", button)
    program.wait_gone("text", FILE_NAME_FIELD)


def enter_pin(program, digits):
    for digit in digits:
        program.press("push button", digit)


def open_reader_from_shell(tmp_name="informe.pdf"):
    """A PDF given on the command line opens straight in the reader (the default-reader
    question waits for the home screen)."""
    path = make_pdf(os.path.join(WORK, tmp_name))
    program = start([path])
    program.find("push button", "Página siguiente", timeout=60)
    return program, path


# ---- scenarios ---------------------------------------------------------------------------


def first_start():
    program = start()
    answer_first_start(program, required=True)
    program.shows("BIENVENIDO A PDF QUORVEL")
    program.find("push button", re.compile(r"^Abrir PDF"))
    program.shows("Bóveda")
    program.screenshot("FirstStart")
    program.close()
    # The data root holds the library; the question is not asked again.
    check(os.path.isdir(DATA_ROOT), f"no data root at {DATA_ROOT}")
    program = start()
    program.shows("BIENVENIDO A PDF QUORVEL", timeout=60)
    check(not program.query("label", "¿Usar PDF QUORVEL como lector predeterminado?"),
          "the default-reader question came back on the second start")
    program.close()


def open_from_shell():
    program, _ = open_reader_from_shell()
    # The reader shows the file's text and its tab.
    program.find("label", "informe.pdf")
    program.find("label", "1 / 3")
    program.screenshot("OpenFromShell")
    close_reader_tab(program, "informe.pdf")
    program.shows("BIENVENIDO A PDF QUORVEL", timeout=30)
    program.close()


def close_with_reader_open():
    """The window closed while a reader tab is open: the program ends without leaks."""
    program, _ = open_reader_from_shell()
    program.screenshot("CloseWithReaderOpen")
    program.close()


def open_from_dialog():
    path = make_pdf(os.path.join(WORK, "elegido.pdf"))
    program = start()
    answer_first_start(program)
    program.press("push button", re.compile(r"^Abrir PDF"))
    choose_in_file_dialog(program, path)
    program.find("label", "elegido.pdf", timeout=60)
    program.find("label", "1 / 3")
    program.screenshot("OpenFromDialog")
    close_reader_tab(program, "elegido.pdf")
    program.close()


def not_a_pdf_from_shell():
    """A file that is no PDF, given on the command line while a reader tab is open: the
    refusal shows on the screen the person looks at."""
    good = make_pdf(os.path.join(WORK, "informe.pdf"))
    bad = os.path.join(WORK, "x.pdf")
    with open(bad, "w") as f:
        f.write("hi\n")
    program = start([good])
    program.find("push button", "Página siguiente", timeout=60)
    # A second start hands its file to the running instance.
    second = subprocess.run([EXECUTABLE, bad], env=program.env, cwd=WORK, capture_output=True, timeout=60)
    check(second.returncode == 0, f"the second start ended with {second.returncode}")
    program.shows("El archivo no es un PDF válido o está dañado.", timeout=30)
    program.screenshot("NotAPdfFromShell")
    program.close()


ZOOM_IN = re.compile(r"^(Acercar|\+)$")
ZOOM_LEVEL = re.compile(r"^\d+ %$")


def reader_search_zoom_pages():
    program, _ = open_reader_from_shell()
    zoom = program.find("label", ZOOM_LEVEL)
    before = name_of(zoom)
    program.press("push button", ZOOM_IN)
    deadline = time.monotonic() + 20
    while name_of(program.find("label", ZOOM_LEVEL)) == before:
        check(time.monotonic() < deadline, f"the zoom stayed at {before}")
        time.sleep(0.3)
    program.press("push button", "Página siguiente")
    program.find("label", "2 / 3")
    program.press("push button", "Página anterior")
    program.find("label", "1 / 3")
    search = program.find("text", re.compile(r"^(Buscar.*|)$"))
    program.type_into(search, "tres")
    program.key("Return")
    program.find("label", "3 / 3", timeout=30)
    program.find("label", "1/1")
    program.screenshot("ReaderSearchZoomPages")
    close_reader_tab(program, "informe.pdf")
    program.close()


def save_to_library():
    program, _ = open_reader_from_shell()
    program.press("push button", "Guardar en biblioteca", timeout=60)
    # Which folder: the library's first, "General".
    program.find("dialog", "Elegir carpeta", timeout=30)
    program.click("list item", "General")
    program.key("Return")
    program.wait_gone("dialog", "Elegir carpeta", timeout=30)
    # The tab is no longer a read-only preview, and the library holds the file.
    program.wait_gone("label", "Solo lectura: este PDF no está en tu biblioteca.", timeout=40)
    # The library keeps its copy under a name of its own: found by its text.
    deadline = time.monotonic() + 20
    while not any("Informe trimestral de ventas" in pdftotext(p) for p in library_pdfs()):
        check(time.monotonic() < deadline, f"the library holds no copy of the file: {library_pdfs()}")
        time.sleep(0.5)
    program.find("label", "informe.pdf")
    program.screenshot("SaveToLibrary")
    close_reader_tab(program, "informe.pdf")
    program.close()


def menu_entry(program, menu, position):
    """Opens a menu by clicking its button and picks its entry at `position` (1: the
    first) with the keyboard. Qt does not put its popup menus on the accessibility bus,
    so the entry is reached as a keyboard user reaches it."""
    program.click("push button", menu, timeout=60)
    time.sleep(3)
    for _ in range(position):
        program.key("Down")
        time.sleep(0.2)
    program.key("Return")


def page_area(program):
    """The screen box where the reader draws the page: right of the zoom rail, between
    the tab's toolbars and the page counter."""
    rail = program.extents(program.find("label", ZOOM_LEVEL))
    counter = program.extents(program.find("label", re.compile(r"^\d+ / \d+$")))
    window = program.extents(program.find("push button", "Archivo"))
    left = rail[0] + rail[2] + 24
    top = window[1] + window[3] + 8
    right = left + 900
    bottom = counter[1] - 24
    return left, top, right - left, bottom - top


def edit_text_save_as():
    program, _ = open_reader_from_shell()
    program.find("push button", "Página siguiente", timeout=60)
    menu_entry(program, "Editar", 1)  # "Editar texto"
    time.sleep(1)
    x, y = program.first_text_line(page_area(program))
    program.click_at(x, y)
    first_page = LINES[0]
    field = program.find("text", None, text=re.compile("^(" + "|".join(map(re.escape, first_page)) + ")$"),
                         timeout=30)
    original = program.text_of(field)
    kept = [line for line in first_page if line != original]
    program.type_into(field, "Informe anual de compras")
    target = os.path.join(WORK, "editado.pdf")
    menu_entry(program, "Archivo", 3)  # "Guardar como…"
    # Save as asks where, or (for a file not yet in the library) keeps the edited copy
    # there, shown as "informe-editado.pdf"; either way a new file holds the edit.
    deadline = time.monotonic() + 60
    while True:
        if program.query("text", FILE_NAME_FIELD):
            choose_in_file_dialog(program, target, SAVE_BUTTON)
        copies = [p for p in library_pdfs() if "Informe anual de compras" in pdftotext(p)]
        if os.path.exists(target) or copies:
            target = target if os.path.exists(target) else copies[0]
            break
        check(time.monotonic() < deadline, "the edited file was not written")
        time.sleep(0.5)
    log(f"the edit went to {target}")
    time.sleep(1)
    program.screenshot("EditTextSaveAs")
    tab = name_of(program.find("label", re.compile(r"\.pdf$")))
    close_reader_tab(program, tab)
    program.close()
    text = pdftotext(target)
    check("Informe anual de compras" in text, f"the saved file lacks the edit:\n{text}")
    check(original not in text, f"the saved file still holds the old line:\n{text}")
    for line in kept:
        check(line in text, f"the saved file lost the line {line!r}:\n{text}")


VAULT_PIN = "2468"


def create_vault(program):
    """Home → "Bóveda" → a new PIN, twice: the Vault's browser."""
    program.press("push button", "Bóveda")
    program.find("label", "Creá tu PIN", timeout=40)
    enter_pin(program, VAULT_PIN)
    program.find("label", "Repetí tu PIN")
    enter_pin(program, VAULT_PIN)
    program.wait_gone("label", "Repetí tu PIN", timeout=60)


def vault_files():
    return [p for p in glob.glob(os.path.join(DATA_ROOT, "**", "*"), recursive=True)
            if "vault" in os.path.relpath(p, DATA_ROOT).lower() and os.path.isfile(p)]


def check_nothing_in_the_clear(marker=b"Informe trimestral"):
    files = vault_files()
    check(files, f"nothing was written under the Vault's folders in {DATA_ROOT}")
    for p in files:
        with open(p, "rb") as f:
            check(marker not in f.read(), f"{p} holds the document in the clear")


def vault_create_import():
    path = make_pdf(os.path.join(WORK, "privado.pdf"))
    program = start()
    answer_first_start(program)
    create_vault(program)
    program.press("push button", re.compile(r"^Añadir"), timeout=60)
    program.press("menu item", re.compile(r"Archivo PDF"))
    choose_in_file_dialog(program, path)
    program.shows(re.compile(r"privado"), timeout=60)
    program.screenshot("VaultCreateImport")
    program.close()
    check_nothing_in_the_clear()


def vault_lock_unlock_wrong_pin():
    program = start()
    answer_first_start(program)
    create_vault(program)
    program.press("push button", re.compile(r"^Bloquear"))
    program.find("label", "Escribí tu PIN", timeout=30)
    enter_pin(program, "1357")
    program.shows("PIN incorrecto.", timeout=40)
    enter_pin(program, VAULT_PIN)
    program.wait_gone("label", "Escribí tu PIN", timeout=60)
    program.find("push button", re.compile(r"^Bloquear"))
    program.screenshot("VaultLockUnlockWrongPin")
    program.close()


def backend_environment():
    path = os.environ.get("QUORVEL_BACKEND_ENV", "")
    values = {}
    if os.path.isfile(path):
        with open(path) as f:
            for line in f:
                key, _, value = line.strip().partition("=")
                values[key] = value.strip('"')
    if not values.get("QUORVEL_BACKEND_URL"):
        if os.environ.get("QUORVEL_REQUIRE_BACKEND") == "1":
            raise ScenarioFailed(f"the local backend is not running ({path})")
        raise SkipScenario(f"the local backend is not running ({path})")
    return values


def outbox_code(values, email, kind="signup", timeout=20):
    import json
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        code = None
        if os.path.exists(values["QUORVEL_BACKEND_OUTBOX"]):
            with open(values["QUORVEL_BACKEND_OUTBOX"]) as f:
                for line in f:
                    if line.strip():
                        mail = json.loads(line)
                        if mail.get("to") == email and mail.get("type") == kind:
                            code = mail.get("code")
        if code:
            return code
        time.sleep(0.3)
    raise ScenarioFailed(f"no {kind} mail to {email} in the outbox")


def confirm_elsewhere(values, email, code):
    """The address is confirmed from the mail, as on another device."""
    import json
    import urllib.request
    request = urllib.request.Request(values["QUORVEL_BACKEND_URL"] + "/auth/v1/verify", method="POST",
                                     data=json.dumps({"type": "signup", "email": email, "token": code}).encode(),
                                     headers={"apikey": values["QUORVEL_BACKEND_KEY"],
                                              "Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=20) as answer:
        check(answer.status == 200, f"confirming answered {answer.status}")


def open_account_page(program):
    menu_entry(program, "Mi cuenta", 2)  # the account's header, "Mi cuenta de PDF QUORVEL"


def account_sign_up_sign_in():
    values = backend_environment()
    env = dict(os.environ)
    env["QUORVEL_BACKEND_URL"] = values["QUORVEL_BACKEND_URL"]
    env["QUORVEL_BACKEND_KEY"] = values["QUORVEL_BACKEND_KEY"]
    email = f"persona{os.getpid()}x{int(time.time())}@example.com"
    password = "Clave1234segura"
    make_pdf(os.path.join(WORK, "informe.pdf"))
    program = start(env=env)
    answer_first_start(program)
    open_account_page(program)
    program.press("push button", "Crear una cuenta")
    program.type_into(program.field("Nombre"), "Ana Prueba")
    program.type_into(program.field("Email"), email)
    program.type_into(program.field("Contraseña"), password)
    program.type_into(program.field("Repetir contraseña"), password)
    program.press("push button", "Crear cuenta")
    program.shows("Revisá tu email", timeout=40)
    confirm_elsewhere(values, email, outbox_code(values, email))
    program.press("push button", "Volver a iniciar sesión")
    program.type_into(program.field("Email"), email)
    program.type_into(program.field("Contraseña"), password)
    program.press("push button", "Iniciar sesión")
    program.shows(email, timeout=40)
    # Home: the library syncs with the account, and says so.
    program.press("push button", re.compile(r"^(Volver|Inicio|Biblioteca)"))
    program.shows(re.compile(r"Biblioteca"), timeout=40)
    program.screenshot("AccountSignUpSignIn-signedIn")
    open_account_page(program)
    program.press("push button", "Cerrar sesión")
    program.find("label", "¿Cerrar sesión en este dispositivo?")
    program.press("push button", "Cerrar sesión", index=1)  # the question's button
    program.shows(re.compile(r"Sesión cerrada|Iniciar sesión"), timeout=40)
    program.screenshot("AccountSignUpSignIn")
    # Home by the brand button, as a person leaves the account page.
    program.press("push button", "PDF QUORVEL")
    program.shows("BIENVENIDO A PDF QUORVEL", timeout=30)
    program.close()


# ---- the Vault across two devices of one account ------------------------------------------

WITH_KEYRING = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "with-keyring.sh")


def accessibility_bus_address():
    """The address of this session's accessibility bus, for a program started in a D-Bus
    session of its own."""
    reply = subprocess.run(["dbus-send", "--session", "--print-reply=literal", "--dest=org.a11y.Bus", "/org/a11y/bus",
                            "org.a11y.Bus.GetAddress"], check=True, capture_output=True, text=True).stdout
    return reply.strip()


def descendant_named(pid, name):
    """The pid of a process called `name` started (at any depth) by `pid`, or None."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        parents[int(entry)] = (int(stat[stat.rindex(")") + 2:].split()[1]), comm)
    for child, (_, comm) in parents.items():
        if not name.startswith(comm):
            continue
        up = child
        while up in parents and up > 1:
            up = parents[up][0]
            if up == pid:
                return child
    return None


class _InnerProcess:
    """The program inside a wrapper: found and closed by its own pid, ended with the
    wrapper (whose exit status is the program's)."""

    def __init__(self, wrapper, pid):
        self.wrapper = wrapper
        self.pid = pid

    def poll(self):
        return self.wrapper.poll()

    def wait(self, timeout=None):
        return self.wrapper.wait(timeout)

    @property
    def returncode(self):
        return self.wrapper.returncode

    def kill(self):
        try:
            os.kill(self.pid, 9)
        except ProcessLookupError:
            pass
        self.wrapper.kill()


class OtherDevice(Program):
    """tovrin_pdf as another device on this machine: its own data, cache and runtime
    folders and its own keyring, in a D-Bus session of its own (scripts/with-keyring.sh
    with QUORVEL_KEYRING_HOME, as scripts/run.sh --profile does), on this session's
    accessibility bus."""

    def __init__(self, home, args=(), env=None, name="device-2"):
        self.home = home
        os.makedirs(home, exist_ok=True)
        env = dict(os.environ if env is None else env)
        env.pop("QUORVEL_KEYRING_SESSION", None)
        env.pop("AT_SPI_BUS_ADDRESS", None)
        env["QUORVEL_KEYRING_HOME"] = home
        # The session's own answer for the accessibility bus names the scenario's; the
        # program waits for it before it starts (asked without activation, which would
        # start the desktop's own bus launcher in its place).
        proxy = os.path.join(os.path.dirname(os.path.abspath(__file__)), "a11y_bus_proxy.py")
        inside = ('/usr/bin/python3 "$1" "$2" & '
                  'for _ in $(seq 200); do dbus-send --session --print-reply --dest=org.freedesktop.DBus '
                  '/org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus 2>/dev/null '
                  '| grep -q true && break; sleep 0.1; done; shift 2; exec "$@"')
        super().__init__("/bin/bash", [WITH_KEYRING, "/bin/bash", "-c", inside, "a11y", proxy,
                                       accessibility_bus_address(), EXECUTABLE, *args], env=env, name=name)

    def _find_application(self, timeout=60):
        deadline = time.monotonic() + timeout
        inner = None
        while inner is None:
            if self.process.poll() is not None:
                raise ScenarioFailed(f"the second device ended at start with {self.process.returncode}:\n{self.output()}")
            if time.monotonic() >= deadline:
                raise ScenarioFailed("the second device's program never started")
            inner = descendant_named(self.process.pid, os.path.basename(EXECUTABLE))
            time.sleep(0.2)
        self.process = _InnerProcess(self.process, inner)
        try:
            super()._find_application(max(60, deadline - time.monotonic()))
        except ScenarioFailed as failure:
            import pyatspi
            desktop = pyatspi.Registry.getDesktop(0)
            apps = [(name_of(desktop.getChildAtIndex(i)), desktop.getChildAtIndex(i).get_process_id())
                    for i in range(desktop.childCount)]
            raise ScenarioFailed(f"{failure}: the program is {inner}; the bus holds {apps}:\n{self.output()}")

    def data_root(self):
        return os.path.join(self.home, "data", "pdf-quorvel")


def sign_in(program, email, password):
    """The account page's sign-in form, then home."""
    open_account_page(program)
    program.type_into(program.field("Email"), email)
    program.type_into(program.field("Contraseña"), password)
    program.press("push button", "Iniciar sesión")
    # Signed in, the program goes home by itself.
    program.wait_gone("push button", "Iniciar sesión", timeout=60)
    program.shows("BIENVENIDO A PDF QUORVEL", timeout=30)


def sign_up_and_in(program, values, email, password):
    open_account_page(program)
    program.press("push button", "Crear una cuenta")
    program.type_into(program.field("Nombre"), "Ana Prueba")
    program.type_into(program.field("Email"), email)
    program.type_into(program.field("Contraseña"), password)
    program.type_into(program.field("Repetir contraseña"), password)
    program.press("push button", "Crear cuenta")
    program.shows("Revisá tu email", timeout=40)
    confirm_elsewhere(values, email, outbox_code(values, email))
    program.press("push button", "Volver a iniciar sesión")
    program.type_into(program.field("Email"), email)
    program.type_into(program.field("Contraseña"), password)
    program.press("push button", "Iniciar sesión")
    # Signed in, the program goes home by itself.
    program.wait_gone("push button", "Iniciar sesión", timeout=60)
    program.shows("BIENVENIDO A PDF QUORVEL", timeout=30)


ACCOUNT_VAULT_PIN = "246813"
NEW_ACCOUNT_VAULT = "Crear una Bóveda nueva"


def vault_move_to_second_device():
    """Two devices of one account, each its own program with its own data and keyring:
    the first makes the account's Vault, the second opens it with the same PIN; a library
    document the first moves into its Vault is listed in the second's Vault within 5 s."""
    values = backend_environment()
    env = dict(os.environ)
    env["QUORVEL_BACKEND_URL"] = values["QUORVEL_BACKEND_URL"]
    env["QUORVEL_BACKEND_KEY"] = values["QUORVEL_BACKEND_KEY"]
    email = f"dos{os.getpid()}x{int(time.time())}@example.com"
    password = "Clave1234segura"

    # The first device: the account, then the account's Vault.
    first = start(env=env)
    answer_first_start(first)
    sign_up_and_in(first, values, email, password)
    first.press("push button", "Bóveda")
    first.shows(re.compile(r"todavía no tiene una Bóveda"), timeout=60)
    first.press("push button", NEW_ACCOUNT_VAULT)
    first.find("dialog", timeout=30)
    first.press("push button", NEW_ACCOUNT_VAULT, index=1)  # the question's button
    first.find("label", "Creá tu PIN", timeout=60)
    enter_pin(first, ACCOUNT_VAULT_PIN)
    first.find("label", "Repetí tu PIN")
    enter_pin(first, ACCOUNT_VAULT_PIN)
    first.find("push button", re.compile(r"^Bloquear"), timeout=60)
    first.press("push button", "PDF QUORVEL")
    first.shows("BIENVENIDO A PDF QUORVEL", timeout=30)

    # A document of the first device's library, open in its reader: handed over by a
    # second start, as the shell does.
    path = make_pdf(os.path.join(WORK, "informe.pdf"))
    handing = subprocess.run([EXECUTABLE, path], env={**env, "QT_QPA_PLATFORM": "xcb"}, cwd=WORK,
                             capture_output=True, timeout=120)
    check(handing.returncode == 0, f"the hand-over ended with {handing.returncode}:\n{handing.stdout[-4000:]!r}")
    first.press("push button", "Guardar en biblioteca", timeout=60)
    first.find("dialog", "Elegir carpeta", timeout=30)
    first.click("list item", "General")
    first.key("Return")
    first.wait_gone("dialog", "Elegir carpeta", timeout=30)
    first.wait_gone("label", "Solo lectura: este PDF no está en tu biblioteca.", timeout=40)

    # The second device: signed in, its Vault opened with the account's PIN.
    second = OtherDevice(os.path.join(WORK, "device-2"), env=env)
    RUNNING.append(second)
    answer_first_start(second)
    sign_in(second, email, password)
    second.press("push button", "Bóveda")
    second.find("label", "Escribí tu PIN", timeout=90)
    enter_pin(second, ACCOUNT_VAULT_PIN)
    second.find("push button", re.compile(r"^Bloquear"), timeout=60)
    check(not second.query(None, re.compile(r"^informe")), "the second Vault lists the document before the move")

    # The first device moves the document into its Vault.
    first.press("push button", re.compile(r"^Mover a"))
    first.press("push button", re.compile(r"^Bóveda"), timeout=30)
    deadline = time.monotonic() + 60
    while not first.query("dialog", "Elegir carpeta"):
        if first.query("label", "Escribí tu PIN"):
            enter_pin(first, ACCOUNT_VAULT_PIN)
            first.wait_gone("label", "Escribí tu PIN", timeout=60)
        check(time.monotonic() < deadline, f"the Vault never asked where to:\n{first.describe()}")
        time.sleep(0.3)
    first.press("push button", "Bóveda (inicio)")
    first.find("label", "Mover a la Bóveda", timeout=30)
    first.press("push button", "Mover")
    # The first program's dialogs took the focus: the second covered its Vault and
    # stopped its synchronisation, as on a device left for another program. Its user
    # looks at it again (the keyboard focus back on its window) while the first works.
    second.key("Shift_L")
    second.wait_gone("label", "Contenido oculto. Tocá para continuar.", timeout=30)
    # The page synchronises (at most 4 s) and closes.
    first.wait_gone("push button", re.compile(r"^Bloquear"), timeout=30)
    moved = time.monotonic()
    check(not first.query(None, re.compile(r"sincronización quedó pendiente")),
          "the first device kept the move for a later synchronisation")
    second.shows(re.compile(r"^informe"), timeout=30)
    took = time.monotonic() - moved
    log(f"the second device listed the document {took:.1f} s after the first closed its Vault")
    second.screenshot("VaultMoveToSecondDevice-second")
    check(took <= 5, f"the second device listed the document only after {took:.1f} s")
    second.close()
    first.close()


SCENARIOS = {
    "FirstStart": first_start,
    "OpenFromShell": open_from_shell,
    "CloseWithReaderOpen": close_with_reader_open,
    "OpenFromDialog": open_from_dialog,
    "NotAPdfFromShell": not_a_pdf_from_shell,
    "ReaderSearchZoomPages": reader_search_zoom_pages,
    "SaveToLibrary": save_to_library,
    "EditTextSaveAs": edit_text_save_as,
    "VaultCreateImport": vault_create_import,
    "VaultLockUnlockWrongPin": vault_lock_unlock_wrong_pin,
    "AccountSignUpSignIn": account_sign_up_sign_in,
    "VaultMoveToSecondDevice": vault_move_to_second_device,
}


def main():
    global EXECUTABLE
    if len(sys.argv) < 3 or sys.argv[2] not in SCENARIOS:
        print(f"usage: run-scenario.sh TOVRIN_PDF {{{'|'.join(SCENARIOS)}}}", file=sys.stderr)
        return 2
    EXECUTABLE = sys.argv[1]
    name = sys.argv[2]
    started = time.monotonic()
    try:
        SCENARIOS[name]()
    except SkipScenario as skip:
        print(f"SKIPPED {name}: {skip}", flush=True)
        return SKIPPED
    except Exception as failure:  # noqa: BLE001 - any failure ends the scenario and its programs
        import traceback
        traceback.print_exc()
        print(f"FAILED {name}: {failure}", flush=True)
        for program in RUNNING:
            program.screenshot(f"{name}-failed")
            program.kill()
        return 1
    print(f"PASSED {name} in {time.monotonic() - started:.1f} s", flush=True)
    return 0


class SkipScenario(Exception):
    pass


if __name__ == "__main__":
    sys.exit(main())
