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
    # The library holds a PDF before the account exists: the first sync uploads it.
    program = start([make_pdf(os.path.join(WORK, "informe.pdf"))], env=env)
    save_open_pdf_in_library(program, "informe.pdf")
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
    check_fresh_library_sync(program)
    check_initials_badge(program)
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


# ---- the library synchronised with an account, on one device and on two ------------------

SYNC_SIGNED_OUT = "Iniciá sesión otra vez para sincronizar la Biblioteca."
# What the banner says while a fresh synchronisation starts and runs; a problem is
# anything else it says.
SYNC_FRESH = re.compile(r"^(Preparando la Biblioteca…|Sincronizando la Biblioteca…|\d+ cambios esperando sincronización)$")
SYNC_TEXT = re.compile(r"Biblioteca|sincroniz|Sin conexión|PDF|cuenta", re.I)


def sync_state(data_root=None):
    """The account's synchronisation state files on disk (owner → parsed state)."""
    import json
    states = {}
    for path in glob.glob(os.path.join(data_root or DATA_ROOT, "account-library-sync", "*.json")):
        try:
            with open(path) as f:
                state = json.load(f)
        except (OSError, ValueError):
            continue
        states[state.get("ownerId")] = state
    return states


def sync_banner_texts(program):
    """The texts of the library's sync banner that are on screen now."""
    return [name_of(node) for node in program.query("label", SYNC_TEXT)
            if name_of(node) == SYNC_SIGNED_OUT or SYNC_FRESH.search(name_of(node))
            or name_of(node).startswith(("No se pudo sincronizar", "Sin conexión", "Hay un cambio distinto"))]


def save_open_pdf_in_library(program, file_name, close_tab=True):
    """The PDF open in the reader goes into the library's "General" folder; its tab is
    closed again (unless told otherwise)."""
    program.press("push button", "Guardar en biblioteca", timeout=60)
    program.find("dialog", "Elegir carpeta", timeout=30)
    program.click("list item", "General")
    program.key("Return")
    program.wait_gone("dialog", "Elegir carpeta", timeout=30)
    program.wait_gone("label", "Solo lectura: este PDF no está en tu biblioteca.", timeout=40)
    if close_tab:
        close_reader_tab(program, file_name)


def holds_text(data_root, text):
    return any(text in pdftotext(p) for p in glob.glob(os.path.join(data_root, "**", "*.pdf"), recursive=True))


def check_fresh_library_sync(program, data_root=None, timeout=60, uploads=True):
    """Right after a sign-in the library synchronises: until the account's state on disk
    shows the library's documents pushed and nothing left to push, the banner says only
    what a fresh synchronisation says (never that the session ended), and then nothing.
    `uploads`: the library holds documents to push (else its state only has to exist)."""
    deadline = time.monotonic() + timeout
    seen = set()
    while True:
        texts = sync_banner_texts(program)
        for text in texts:
            check(SYNC_FRESH.search(text), f"the sync banner says {text!r} right after the sign-in")
            if text not in seen:
                log(f"the sync banner says {text!r}")
                seen.add(text)
        states = list(sync_state(data_root).values())
        synced = any((state.get("documentRevisions") or not uploads) and not any(
            state.get(key) for key in ("newDocuments", "changedDocuments", "deletedDocuments", "newFolders",
                                       "changedFolders", "deletedFolders")) for state in states)
        if synced and not texts:
            return
        check(time.monotonic() < deadline,
              f"the library did not finish its first synchronisation (state {states}, banner {texts})")
        time.sleep(0.3)


def check_initials_badge(program):
    """The account button shows the account's initials: its round badge is drawn in the
    initials' light blue with dark letters on it (the generic icon has neither)."""
    button = program.find("push button", "Mi cuenta", timeout=30)
    deadline = time.monotonic() + 20
    while True:
        rows = program.screen_pixels(program.extents(button))
        pixels = [row[i:i + 3] for row in rows for i in range(0, len(row) - 2, 3)]
        badge = sum(1 for p in pixels if abs(p[0] - 0xD8) < 12 and abs(p[1] - 0xE2) < 12 and p[2] > 0xF0)
        letters = sum(1 for p in pixels if p[0] < 0x30 and p[1] < 0x40 and 0x28 < p[2] < 0x60)
        if badge > 40 and letters > 4:
            log(f"the account button shows the initials badge ({badge} badge, {letters} letter pixels)")
            return
        check(time.monotonic() < deadline,
              f"the account button shows no initials badge ({badge} badge, {letters} letter pixels)")
        time.sleep(0.5)


def sign_up_in_program(program, values, email, password, name="Ana Prueba"):
    """A new account made in the program and confirmed with the outbox's code; the
    program is left at the sign-in form."""
    open_account_page(program)
    program.press("push button", "Crear una cuenta")
    program.type_into(program.field("Nombre"), name)
    program.type_into(program.field("Email"), email)
    program.type_into(program.field("Contraseña"), password)
    program.type_into(program.field("Repetir contraseña"), password)
    program.press("push button", "Crear cuenta")
    program.shows("Revisá tu email", timeout=40)
    confirm_elsewhere(values, email, outbox_code(values, email))
    program.press("push button", "Volver a iniciar sesión")


def sign_in_in_program(program, email, password, open_page=True):
    """Signs in from the account page's form (opened first unless it shows), then home."""
    if open_page:
        open_account_page(program)
    program.type_into(program.field("Email"), email)
    program.type_into(program.field("Contraseña"), password)
    program.press("push button", "Iniciar sesión")
    program.shows(email, timeout=60)
    # Home, by the brand button.
    program.press("push button", "PDF QUORVEL")
    program.shows("BIENVENIDO A PDF QUORVEL", timeout=30)


def backend_program_environment(values):
    """What scripts/run.sh --local-backend exports for the program."""
    env = dict(os.environ)
    env["QUORVEL_BACKEND_URL"] = values["QUORVEL_BACKEND_URL"]
    env["QUORVEL_BACKEND_KEY"] = values["QUORVEL_BACKEND_KEY"]
    return env


def accessibility_bus_address():
    answer = subprocess.run(["dbus-send", "--session", "--print-reply=literal", "--dest=org.a11y.Bus",
                             "/org/a11y/bus", "org.a11y.Bus.GetAddress"], check=True, capture_output=True, text=True)
    return answer.stdout.strip()


def start_profile(values, profile):
    """A second device as scripts/run.sh --profile NAME starts it: its own data, config,
    cache and runtime folders and keyring under $XDG_DATA_HOME/pdf-quorvel-profiles/NAME,
    in a D-Bus session of its own (scripts/with-keyring.sh), whose accessibility joins
    this scenario's bus (join_accessibility_bus.py)."""
    env = backend_program_environment(values)
    home = os.path.join(env["XDG_DATA_HOME"], "pdf-quorvel-profiles", profile)
    for folder in ("data", "config", "cache", "run"):
        os.makedirs(os.path.join(home, folder), exist_ok=True)
    os.chmod(home, 0o700)
    os.chmod(os.path.join(home, "run"), 0o700)
    env["QUORVEL_KEYRING_HOME"] = home
    env.pop("QUORVEL_KEYRING_SESSION", None)
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.abspath(os.path.join(here, "..", ".."))
    program = Program(EXECUTABLE, env=env, name=f"program-{len(RUNNING) + 1}-{profile}",
                      wrapper=("bash", os.path.join(root, "scripts", "with-keyring.sh"), "/usr/bin/python3",
                               os.path.join(here, "join_accessibility_bus.py"), accessibility_bus_address()))
    RUNNING.append(program)
    return program, os.path.join(home, "data", "pdf-quorvel")


def two_profiles_share_the_library():
    values = backend_environment()
    email = f"dos{os.getpid()}x{int(time.time())}@example.com"
    password = "Clave1234segura"
    path = make_pdf(os.path.join(WORK, "compartido.pdf"))
    first = start(env=backend_program_environment(values))
    answer_first_start(first)
    sign_up_in_program(first, values, email, password)
    sign_in_in_program(first, email, password, open_page=False)
    check_fresh_library_sync(first, uploads=False)

    second, second_root = start_profile(values, "segundo")
    answer_first_start(second)
    sign_in_in_program(second, email, password)
    check_fresh_library_sync(second, data_root=second_root, uploads=False)
    check(os.path.realpath(second_root) != os.path.realpath(DATA_ROOT), "the profile shares the first data root")

    # Device 1 saves a PDF into its library; the clock starts when its library holds it.
    first.press("push button", re.compile(r"^Abrir PDF"))
    choose_in_file_dialog(first, path)
    save_open_pdf_in_library(first, "compartido.pdf", close_tab=False)
    deadline = time.monotonic() + 30
    while not holds_text(DATA_ROOT, "Informe trimestral de ventas"):
        check(time.monotonic() < deadline, "device 1's library does not hold the PDF")
        time.sleep(0.2)
    saved = time.monotonic()
    log("device 1's library holds compartido.pdf")

    # Device 2 holds its bytes, and lists it, within seconds.
    deadline = saved + 30
    while not holds_text(second_root, "Informe trimestral de ventas"):
        check(time.monotonic() < deadline, "device 2's library did not receive the PDF within 30 s")
        time.sleep(0.2)
    log(f"device 2 holds the PDF {time.monotonic() - saved:.1f} s after device 1's library")
    second.shows(re.compile(r"compartido\.pdf$"), timeout=max(1, deadline - time.monotonic()))
    log(f"device 2 lists the PDF {time.monotonic() - saved:.1f} s after device 1's library")
    second.screenshot("TwoProfilesShareTheLibrary-second")
    close_reader_tab(first, "compartido.pdf")
    first.shows(re.compile(r"compartido\.pdf$"), timeout=30)
    first.screenshot("TwoProfilesShareTheLibrary")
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
    "TwoProfilesShareTheLibrary": two_profiles_share_the_library,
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
