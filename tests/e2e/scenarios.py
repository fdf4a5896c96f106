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


# ---- markup beyond Latin-1 ----------------------------------------------------------------

NOTE_LINE = "Привет мир"
TYPED_SIGNATURE = "Żółć"


def words_with_boxes(path):
    """Each word pdftotext finds on the first page, with its box (points, y down)."""
    out = subprocess.run(["pdftotext", "-bbox", "-f", "1", "-l", "1", path, "-"], check=True, capture_output=True,
                         text=True).stdout
    found = []
    for m in re.finditer(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>', out):
        found.append((m.group(5), tuple(float(m.group(i)) for i in range(1, 5))))
    return found


def ink_in(path, box, stem):
    """Dark pixels pdftoppm draws inside a box of the first page (points, y down), at 72 dpi."""
    subprocess.run(["pdftoppm", "-gray", "-r", "72", "-f", "1", "-l", "1", "-singlefile", path, stem], check=True)
    with open(stem + ".pgm", "rb") as f:
        data = f.read()
    header = data.split(b"\n", 3)
    width, height = (int(v) for v in header[1].split())
    pixels = header[3]
    x0, y0, x1, y1 = (int(v) for v in box)
    return sum(1 for y in range(max(0, y0), min(height, y1 + 1)) for x in range(max(0, x0), min(width, x1 + 1))
               if pixels[y * width + x] < 128)


def field_inside(program, area, timeout=30):
    """The text field that opened over the page (the toolbar's search field lies outside it)."""
    x, y, w, h = area
    deadline = time.monotonic() + timeout
    while True:
        for node in program.query("text"):
            fx, fy, fw, fh = program.extents(node)
            if x <= fx + fw // 2 <= x + w and y <= fy + fh // 2 <= y + h:
                return node
        check(time.monotonic() < deadline, f"no text field opened over the page:\n{program.describe()}")
        time.sleep(0.3)


def note_and_signature():
    """A Cyrillic line in a text box and a typed signature with Polish letters, added on a
    page through the reader's screens and saved: the saved file holds both as text, and
    they are drawn where that text is."""
    program, _ = open_reader_from_shell()
    # The typed signature: Firmar → Crear firma → Escribir → the name → Elegir ubicación,
    # then the placement's Guardar.
    program.press("push button", "Firmar", timeout=60)
    program.press("push button", "Crear firma", timeout=30)
    # The two modes are toggles: "Escribir" reads as a check box.
    program.click("check box", "Escribir", timeout=30)
    program.type_into(program.find("text", "Nombre completo", timeout=30), TYPED_SIGNATURE)
    program.press("push button", "Elegir ubicación")
    program.press("push button", "Guardar", timeout=30)
    program.wait_gone("push button", "Mover firma", timeout=60)
    # The signatures panel closes, giving the page its room back.
    program.press("push button", "Cerrar", timeout=30)
    program.find("label", ZOOM_LEVEL, timeout=30)
    # The text box: Editar → Añadir texto, a click low on the page, the line typed.
    menu_entry(program, "Editar", 2)  # "Añadir texto"
    program.find("label", "Hacé clic en la página para añadir texto.", timeout=30)
    area = page_area(program)
    x, y, w, h = area
    # Low on the page, below its lines of text.
    program.click_at(x + w // 4, y + h * 3 // 4)
    field = field_inside(program, area)
    program.type_into(field, NOTE_LINE)
    target = os.path.join(WORK, "nota-firma.pdf")
    menu_entry(program, "Archivo", 3)  # "Guardar como…"
    deadline = time.monotonic() + 60
    while True:
        if program.query("text", FILE_NAME_FIELD):
            choose_in_file_dialog(program, target, SAVE_BUTTON)
        copies = [p for p in library_pdfs() if TYPED_SIGNATURE in pdftotext(p)]
        if os.path.exists(target) or copies:
            target = target if os.path.exists(target) else copies[0]
            break
        check(time.monotonic() < deadline, "the file with the note and the signature was not written")
        time.sleep(0.5)
    log(f"the note and the signature went to {target}")
    time.sleep(1)
    program.screenshot("NoteAndSignature")
    tab = name_of(program.find("label", re.compile(r"\.pdf$")))
    close_reader_tab(program, tab)
    program.close()
    # Both read back as text, and ink lies where each is.
    text = pdftotext(target)
    for wanted in (NOTE_LINE, TYPED_SIGNATURE):
        check(wanted in text, f"the saved file lacks {wanted!r}:\n{text}")
    words = dict(words_with_boxes(target))
    for word in ("Привет", "мир", TYPED_SIGNATURE):
        check(word in words, f"pdftotext places no word {word!r}: {sorted(words)}")
        drawn = ink_in(target, words[word], os.path.join(WORK, "drawn"))
        check(drawn > 10, f"nothing is drawn where {word!r} is ({words[word]}): {drawn} dark pixels")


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
    "NoteAndSignature": note_and_signature,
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
