"""The scenarios of the whole program: each a person's path through tovrin_pdf, checked
by what the screen then shows and by the files on disk.

    tests/e2e/run-scenario.sh build/asan/host/tovrin_pdf SCENARIO
"""

import glob
import os
import re
import shutil
import struct
import subprocess
import sys
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "fixtures"))

from pdf_writer import pdf, stream  # noqa: E402
from quorvel_e2e import Program, ScenarioFailed, check, log, name_of, role_of, showing, walk  # noqa: E402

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
    program.find("label", DEFAULT_READER_QUESTION, timeout=60)
    # The desktop's own offer: it sets the association itself, no Windows settings page.
    program.shows(re.compile(r"aplicación predeterminada para PDF de tu escritorio"))
    check(not program.query("label", re.compile(r"configuración de Windows")),
          "the default-reader offer speaks of Windows settings on this desktop")
    program.screenshot("FirstStartOffer")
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


def long_paths_from_shell():
    """A first start given 20 PDFs whose paths are 3,600 characters long, more than a
    Windows message carries: every one of them opens in its own tab, none is dropped."""
    names = [f"informe-{n:02d}.pdf" for n in range(1, 21)]
    folder = WORK
    # Folders of 250 characters, as deep as it takes to make each path 3,600 long.
    while len(folder) + 1 + 250 + 1 + len(names[0]) <= 3600:
        folder = os.path.join(folder, "c" * 250)
    folder = os.path.join(folder, "d" * (3600 - len(folder) - 2 - len(names[0])))
    os.makedirs(folder)
    paths = [make_pdf(os.path.join(folder, name)) for name in names]
    check(all(len(path) == 3600 for path in paths), f"the paths are not 3,600 long: {[len(p) for p in paths]}")
    program = start(paths)
    for name in names:
        program.find("push button", f"Cerrar {name}", timeout=120)
    log("all 20 PDFs opened")
    program.screenshot("LongPathsFromShell")
    program.close(timeout=90)


LEFT_OUT = re.compile(r"^(No se pudieron abrir tantos PDF a la vez|Too many PDFs to open at once)")
OK_BUTTON = re.compile(r"^&?(OK|Aceptar)$")


def many_files_from_shell():
    """A first start given 40 PDFs opens the 32 a start hands over and names the other 8
    in a message over its window; a later start given 40 more hands 32 of them to the
    running program and names the rest before it ends, in the language the person chose
    in the program. None is dropped without a word."""
    # Two of the names left out are hostile: markup, and a direction override that would
    # show "evil" as "live". Each is named as it is.
    names = [f"doc-{n:02d}.pdf" for n in range(1, 41)]
    names[32], names[33] = "<i>negrita<i>.pdf", "\u202eevil\u202c.pdf"
    first = [make_pdf(os.path.join(WORK, name)) for name in names]
    program = start(first)
    shown = ", ".join(f"\u2068{name}\u2069" for name in
                      ["<i>negrita<i>.pdf", "\\u202eevil\\u202c.pdf", "doc-35.pdf", "doc-36.pdf", "doc-37.pdf"])
    wanted = f"No se pudieron abrir tantos PDF a la vez. Quedaron sin abrir: {shown} y 3 más. Abrilos de nuevo."
    message = program.find("label", LEFT_OUT, timeout=120)
    check(name_of(message) == wanted, f"the message says {name_of(message)!r}, not {wanted!r}")
    for n in range(1, 33):
        program.find("push button", f"Cerrar doc-{n:02d}.pdf", timeout=120)
    check(not program.query("push button", "Cerrar doc-35.pdf"), "doc-35.pdf opened past the 32 handed over")
    program.screenshot("ManyFilesFromShell-first")
    program.press("push button", OK_BUTTON)
    program.wait_gone("label", LEFT_OUT, timeout=30)
    # The person reads English; the system stays Spanish.
    program.choose("ES", "EN · English")
    program.find("push button", "Close doc-01.pdf", timeout=30)
    # A later start: the running program opens what it is handed, the start names the rest.
    more = [make_pdf(os.path.join(WORK, f"otro-{n:02d}.pdf")) for n in range(1, 41)]
    second = start(more)
    shown = ", ".join(f"\u2068otro-{n}.pdf\u2069" for n in range(33, 38))
    wanted = f"Too many PDFs to open at once. Not opened: {shown} and 3 more. Open them again."
    message = second.find("label", LEFT_OUT, timeout=60)
    check(name_of(message) == wanted, f"the second start says {name_of(message)!r}, not {wanted!r}")
    for n in range(1, 33):
        program.find("push button", f"Close otro-{n:02d}.pdf", timeout=120)
    check(not program.query("push button", "Close otro-33.pdf"), "otro-33.pdf opened past the 32 handed over")
    second.screenshot("ManyFilesFromShell-second")
    second.press("push button", "OK")
    check(second.process.wait(60) == 0, f"the second start ended with {second.process.returncode}")
    second.close()
    check("otro-40.pdf" in second.output(), f"the second start did not name otro-40.pdf on its terminal:\n"
                                            f"{second.output()[-2000:]}")
    program.screenshot("ManyFilesFromShell")
    program.close(timeout=120)


def close_with_reader_open():
    """The window closed while a reader tab is open: the program ends without leaks."""
    program, _ = open_reader_from_shell()
    program.screenshot("CloseWithReaderOpen")
    program.close()


def close_while_a_note_is_placed():
    """The window closed while a note is being placed over an unsaved change: the
    question about the change comes up, and once it is answered the program ends. A
    close refused without a word left the window up and the program running."""
    program, _ = open_reader_from_shell()
    program.press("push button", "Girar página actual")
    program.find("label", "Cambios sin guardar", timeout=30)
    program.choose("Editar", "Nota")
    program.named_field("Añadir nota")
    program.ask_to_close()
    question = program.find("dialog", "Cambios sin guardar", timeout=30)
    program.screenshot("CloseWhileANoteIsPlaced")
    program.activate(node_in(question, "push button", "Descartar cambios"))
    # Answered, the window closes by itself; a second close before that would dismiss
    # the question.
    program.wait_gone("dialog", "Cambios sin guardar", timeout=30)
    program.close(timeout=30)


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


NOT_A_PDF = "No se pudo completar la acción: El archivo no es un PDF válido o está dañado."


def not_a_pdf_from_shell():
    """Files that are no PDF, given on the command line while a reader tab is open, with
    ".pdf" in their names or not: the refusal shows on the screen the person looks at. A
    PDF whose name lacks ".pdf" (a download, "scan_0001") opens in a tab of its own."""
    good = make_pdf(os.path.join(WORK, "informe.pdf"))
    program = start([good])
    program.find("push button", "Página siguiente", timeout=60)
    for name in ("x.pdf", "notas"):
        bad = os.path.join(WORK, name)
        with open(bad, "w") as f:
            f.write("hi\n")
        # A second start hands its file to the running instance. The refusal shows for a
        # few seconds only: it is looked for while the second start is still ending.
        second = subprocess.Popen([EXECUTABLE, bad], env=program.env, cwd=WORK, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        # The snack bar over the reader says why, in the words of a failed action.
        snack_bar(program, NOT_A_PDF, timeout=60)
        check(second.wait(60) == 0, f"the second start for {name} ended with {second.returncode}")
        program.screenshot(f"NotAPdfFromShell-{name}")
        # The reader still shows its file; the refusal goes before the next file comes.
        program.find("label", "informe.pdf")
        program.wait_gone(None, NOT_A_PDF, timeout=30)
    scan = make_pdf(os.path.join(WORK, "scan_0001"), pages=[["Documento escaneado sin extension"]])
    second = subprocess.Popen([EXECUTABLE, scan], env=program.env, cwd=WORK, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    check(second.wait(60) == 0, f"the second start for scan_0001 ended with {second.returncode}")
    program.find("push button", "Cerrar scan_0001.pdf", timeout=60)
    program.find("label", "1 / 1", timeout=60)
    program.screenshot("NotAPdfFromShell")
    program.close()
    check(not library_pdfs(), f"the library took files: {library_pdfs()}")


FILE_MISSING = "No se pudo completar la acción: No se encuentra el archivo. Elegilo de nuevo."


def unopenable_files_from_shell():
    """Paths handed to the program that name no file it can open: a missing file given
    to the first start, then a pipe (no writer ever comes) and a folder handed over by
    later starts. Each gets the program's refusal on screen; none holds anything up."""
    missing = os.path.join(WORK, "no-existe.pdf")
    program = start([missing])
    snack_bar(program, FILE_MISSING, timeout=60)
    program.screenshot("UnopenableFilesFromShell-missing")
    program.wait_gone(None, FILE_MISSING, timeout=30)
    pipe = os.path.join(WORK, "tuberia.pdf")
    os.mkfifo(pipe)
    folder = os.path.join(WORK, "carpeta")
    os.mkdir(folder)
    for name, path in (("pipe", pipe), ("folder", folder)):
        second = subprocess.Popen([EXECUTABLE, path], env=program.env, cwd=WORK, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        snack_bar(program, NOT_A_PDF, timeout=60)
        check(second.wait(60) == 0, f"the second start for the {name} ended with {second.returncode}")
        program.screenshot(f"UnopenableFilesFromShell-{name}")
        program.wait_gone(None, NOT_A_PDF, timeout=30)
    # Still answering: a PDF handed over next opens.
    good = make_pdf(os.path.join(WORK, "informe.pdf"))
    second = subprocess.Popen([EXECUTABLE, good], env=program.env, cwd=WORK, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    check(second.wait(60) == 0, f"the second start for informe.pdf ended with {second.returncode}")
    program.find("push button", "Cerrar informe.pdf", timeout=60)
    program.close()
    check(not library_pdfs(), f"the library took files: {library_pdfs()}")


def node_in(root, role, name):
    """The first showing node under `root` with that role and name, or none."""
    for node in walk(root):
        if role_of(node) == role and name_of(node) == name:
            return node
    return None


def file_arrives_during_unsaved_question():
    """A file handed over from the desktop while "Cambios sin guardar" asks about the
    tab being left: the question stays in front, where a click reaches it, and the
    answer, given for the tab it asked about, leaves the new file open."""
    program, _ = open_reader_from_shell()
    program.press("push button", "Girar página actual")
    program.find("label", "Cambios sin guardar", timeout=30)
    program.press("push button", "Atrás")
    question = program.find("dialog", "Cambios sin guardar", timeout=30)
    other = make_pdf(os.path.join(WORK, "otro.pdf"), pages=[["Otro documento del escritorio"]])
    second = subprocess.Popen([EXECUTABLE, other], env=program.env, cwd=WORK, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    check(second.wait(60) == 0, f"the second start ended with {second.returncode}")
    program.find("push button", "Cerrar otro.pdf", timeout=60)
    program.screenshot("FileArrivesDuringUnsavedQuestion-asking")
    # A person clicks the answer where the screen shows it.
    discard = node_in(question, "push button", "Descartar cambios")
    check(discard is not None, f"the question has no answer to click:\n{program.describe()}")
    x, y, w, h = program.extents(discard)
    program.click_at(x + w // 2, y + h // 2)
    program.wait_gone("dialog", "Cambios sin guardar", timeout=20)
    # The tab asked about is gone, the file that came stays open in the reader.
    program.wait_gone("push button", "Cerrar informe-girado.pdf", timeout=30)
    program.find("push button", "Cerrar otro.pdf")
    program.find("label", "1 / 1", timeout=30)
    program.screenshot("FileArrivesDuringUnsavedQuestion")
    program.close()


def home_from_vault_asks_about_unsaved_changes():
    """A reader tab holds unsaved changes; the account settings open the Vault over it
    ("Cambiar PIN de la Bóveda"), and the Vault's way home would close the reader: the
    question comes first, "Cancelar" keeps everything, "Descartar cambios" goes home."""
    program, _ = open_reader_from_shell()
    program.press("push button", "Girar página actual")
    program.find("label", "Cambios sin guardar", timeout=30)
    program.choose("Mi cuenta", "Configuración")
    program.press("push button", "Cambiar PIN de la Bóveda", timeout=30)
    program.find("label", "Creá tu PIN", timeout=60)
    program.press("push button", "PDF QUORVEL")
    program.find("dialog", "Cambios sin guardar", timeout=30)
    program.screenshot("HomeFromVaultAsksAboutUnsavedChanges-asking")
    program.press("push button", "Cancelar")
    program.wait_gone("dialog", "Cambios sin guardar")
    program.find("label", "Creá tu PIN")
    check(not program.query("label", "BIENVENIDO A PDF QUORVEL"), "a cancel went home all the same")
    program.press("push button", "PDF QUORVEL")
    question = program.find("dialog", "Cambios sin guardar", timeout=30)
    program.activate(node_in(question, "push button", "Descartar cambios"))
    program.shows("BIENVENIDO A PDF QUORVEL", timeout=30)
    program.screenshot("HomeFromVaultAsksAboutUnsavedChanges")
    program.close()


def controls_have_names():
    """Every control a person reaches on home, on the tools and settings pages (their
    back arrow), on a view-only tab with a search typed, in each of its menus and in the
    note box has a name assistive technology reads; the star of a view-only tab says
    what it does, not "Guardar en biblioteca" again."""
    program = start()
    answer_first_start(program)
    program.shows("BIENVENIDO A PDF QUORVEL", timeout=60)
    missing = {"home": program.unnamed_controls()}
    program.press("push button", "Herramientas")
    program.shows("Herramientas PDF", timeout=30)
    missing["tools"] = program.unnamed_controls()
    program.screenshot("ControlsHaveNames-tools")
    program.press("push button", "Atrás", timeout=30)
    program.shows("BIENVENIDO A PDF QUORVEL", timeout=30)
    program.choose("Mi cuenta", "Configuración")
    program.find("push button", "Atrás", timeout=30)
    missing["settings"] = program.unnamed_controls()
    program.screenshot("ControlsHaveNames-settings")
    program.press("push button", "Atrás")
    program.shows("BIENVENIDO A PDF QUORVEL", timeout=30)
    path = make_pdf(os.path.join(WORK, "informe.pdf"))
    program.press("push button", re.compile(r"^Abrir PDF"))
    choose_in_file_dialog(program, path)
    program.find("label", "1 / 3", timeout=60)
    check(program.find("push button", "Marcar como favorito") is not None, "the star has no name of its own")
    check(len([n for n in program.query("push button", "Guardar en biblioteca")]) == 1,
          "two controls say \"Guardar en biblioteca\"")
    program.type_into(program.named_field("Buscar en este PDF"), "tres")
    program.find("push button", "Borrar búsqueda")
    missing["reader"] = program.unnamed_controls()
    for menu in ("Archivo", "Editar", "Compartir", "Más acciones", "Mi cuenta"):
        button = next(n for n in program.query(None, menu) if role_of(n) in program.MENU_BUTTON_ROLES)
        program.activate(button)
        deadline = time.monotonic() + 20
        while not program.open_menus():
            check(time.monotonic() < deadline, f"the menu {menu!r} does not open on the bus")
            time.sleep(0.2)
        missing[f"menu {menu}"] = program.unnamed_controls()
        program.key("Escape")
        program.wait_gone("popup menu")
    program.choose("Editar", "Nota")
    program.named_field("Añadir nota")
    missing["note"] = program.unnamed_controls()
    program.screenshot("ControlsHaveNames")
    unnamed = {screen: found for screen, found in missing.items() if found}
    check(not unnamed, f"controls without a name: {unnamed}")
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


def search_arabic_and_ligature():
    """Words as they are typed, found on pages that store them otherwise: Arabic drawn
    as the page shows it (its last letter first, in presentation forms), and "office"
    whose "ffi" is a ligature glyph of another font run."""
    from make_viewer_fixtures import arabic, ligature
    for name, data, typed in (("arabe.pdf", arabic(), "\u0645\u0631\u062d\u0628\u0627"),
                              ("oficina.pdf", ligature(), "office")):
        path = os.path.join(WORK, name)
        with open(path, "wb") as f:
            f.write(data)
        program = start([path])
        program.find("push button", "Página siguiente", timeout=60)
        search = program.find("text", SEARCH_FIELD)
        program.type_into(search, typed)
        program.key("Return")
        program.find("label", "1/1", timeout=30)
        program.screenshot(f"SearchArabicAndLigature-{name[:-4]}")
        close_reader_tab(program, name)
        program.close()


MANUAL = "/usr/share/R/doc/manual/fullrefman.pdf"
SEARCH_FIELD = re.compile(r"^(Buscar.*|)$")
SEARCH_PROGRESS = re.compile(r"^Buscando: (\d+) de 2415 páginas$")


def match_counter(program, pattern):
    """The search bar's counter ("3/138", "1/12…" while the search runs) once it reads so."""
    return program.find("label", re.compile(pattern), timeout=180)


def search_large_manual():
    """R's 2,415-page reference manual: it opens at its first page's top-left corner; a
    search shows how far it is while it runs and its first match at once, Enter steps to
    the next one, and turning the page shown keeps that page (search on or not)."""
    if not os.path.exists(MANUAL):
        raise SkipScenario(f"{MANUAL} is not installed")
    program = start([MANUAL])
    program.find("push button", "Página siguiente", timeout=120)
    program.find("label", "1 / 2415")
    program.find("label", "200 %")
    across = [bar for bar in program.query("scroll bar") if program.extents(bar)[2] > 500]
    check(across, f"no scroll bar across the pages:\n{program.describe()}")
    check(across[0].queryValue().currentValue < 40,
          f"the view opens {across[0].queryValue().currentValue} pixels right of the page's left edge")
    program.screenshot("SearchLargeManual-opened")

    field = program.find("text", SEARCH_FIELD)
    started = time.monotonic()
    program.type_into(field, "regression")
    # The first match (page 492) is counted and shown while the pages after it are read.
    shown = program.find("label", SEARCH_PROGRESS, timeout=120)
    counter = match_counter(program, r"^1/\d+…$")
    log(f"first match counted {time.monotonic() - started:.1f} s after typing; {name_of(shown)}")
    program.find("label", "492 / 2415", timeout=60)
    program.screenshot("SearchLargeManual-searching")
    # Enter in the field steps to the next match, once there is one.
    match_counter(program, r"^1/([2-9]|\d\d+)…?$")
    program.key("Return")
    match_counter(program, r"^2/\d+…?$")
    counter = match_counter(program, r"^2/\d+$")
    total = int(name_of(counter).split("/")[1])
    log(f"all {total} matches counted {time.monotonic() - started:.1f} s after typing")
    check(total >= 138, f"only {total} matches of 'regression'")
    check(not program.query("label", SEARCH_PROGRESS), "the search's progress still shows after it ended")

    # To the last page (End on the pages, beside the vertical scroll bar), then turn it.
    down = [bar for bar in program.query("scroll bar") if program.extents(bar)[3] > 200][-1]
    bx, by, bw, bh = program.extents(down)
    program.click_at(bx - 300, by + bh // 2)
    program.key("End")
    program.find("label", "2415 / 2415", timeout=60)
    program.press("push button", "Girar página actual")
    program.find("label", re.compile(r"sin guardar"), timeout=300)
    # The turned file is searched again: the tab stays on its page all along, until the
    # search has been quiet for a while.
    deadline = time.monotonic() + 300
    quiet_since = None
    while quiet_since is None or time.monotonic() - quiet_since < 5:
        check(not program.query("label", "1 / 2415"), "the turned page's tab went back to the first page")
        searching = program.query("label", SEARCH_PROGRESS) or program.query("label", re.compile(r"…$"))
        quiet_since = None if searching else (quiet_since or time.monotonic())
        check(time.monotonic() < deadline, f"the search did not end after the page turned:\n{program.describe()}")
        time.sleep(0.3)
    program.find("label", "2415 / 2415")
    match_counter(program, r"^\d+/\d+$")
    program.screenshot("SearchLargeManual")
    program.press("push button", "Descartar cambios")
    program.wait_gone("push button", "Descartar cambios", timeout=60)
    program.close()


def save_to_library():
    program, path = open_reader_from_shell()
    # Another program rewrites the person's file in place (an editor cuts it short
    # before writing it again): the tab keeps showing what it opened, and that is what
    # goes into the library.
    os.truncate(path, 0)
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
    program.choose("Editar", "Editar texto")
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
    # In text mode the file menu offers only "Guardar" and "Guardar como…".
    program.choose("Archivo", "Guardar como…")
    # Save as, and nothing else, asks where with the file dialog of its own title.
    program.find("dialog", "Guardar copia del PDF", timeout=60)
    choose_in_file_dialog(program, target, SAVE_BUTTON)
    snack_bar(program, "Se guardó una copia del PDF.", timeout=60)
    check(os.path.exists(target), f"Save as wrote nothing at {target}")
    log(f"the edit went to {target}")
    program.screenshot("EditTextSaveAs")
    tab = name_of(program.find("label", re.compile(r"\.pdf$")))
    close_reader_tab(program, tab)
    program.close()
    text = pdftotext(target)
    check("Informe anual de compras" in text, f"the saved file lacks the edit:\n{text}")
    check(original not in text, f"the saved file still holds the old line:\n{text}")
    for line in kept:
        check(line in text, f"the saved file lost the line {line!r}:\n{text}")


def word_boxes(path):
    """The words of a PDF's first page with their boxes, as poppler reads them."""
    html = subprocess.run(["pdftotext", "-bbox", "-f", "1", "-l", "1", path, "-"], check=True,
                          capture_output=True, text=True).stdout
    return [(word, float(x_min), float(x_max)) for x_min, x_max, word in
            re.findall(r'<word xMin="([\d.]+)" yMin="[\d.]+" xMax="([\d.]+)" yMax="[\d.]+">([^<]*)</word>', html)]


def edit_text_beside_an_amount():
    """A line with an amount in bold after it, each its own piece of text: a new text too
    long for the room before the amount is refused with the reason, in the snack bar, and
    the typed text stays; a shorter one that still needs more room is drawn narrower and
    ends before the amount, which stays where it was."""
    path = os.path.join(WORK, "importe.pdf")
    fonts = (b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
             b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>")
    content = b"BT /F1 18 Tf 72 720 Td (Total) Tj ET BT /F2 18 Tf 200 720 Td (1.234,56) Tj ET"
    with open(path, "wb") as f:
        f.write(pdf({1: b"<< /Type /Catalog /Pages 2 0 R >>", 2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                     3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R "
                        b"/F2 6 0 R >> >> /Contents 4 0 R >>",
                     4: stream(b"", content), 5: fonts[0], 6: fonts[1]}))
    amount = [box for box in word_boxes(path) if box[0] == "1.234,56"]
    program = start([path])
    program.find("push button", "Página siguiente", timeout=60)
    program.choose("Editar", "Editar texto")
    time.sleep(1)
    x, y = program.first_text_line(page_area(program))
    program.click_at(x, y)
    field = program.find("text", None, text="Total", timeout=30)
    too_long = "Total a pagar por todo el trimestre"
    program.type_into(field, too_long)
    target = os.path.join(WORK, "importe-editado.pdf")
    # The edit is tried before the question of where to save it.
    program.choose("Archivo", "Guardar como…")
    snack_bar(program, "No se pudo completar: El texto nuevo no cabe en la línea sin tapar el texto de al lado. "
              "Acortalo.", timeout=60)
    program.screenshot("EditTextBesideAnAmountRefused")
    check(not program.query("dialog", "Guardar copia del PDF"), "a refused edit asks where to save")
    field = program.find("text", None, text=too_long, timeout=10)
    program.type_into(field, "Total del trimestre")
    program.choose("Archivo", "Guardar como…")
    program.find("dialog", "Guardar copia del PDF", timeout=60)
    choose_in_file_dialog(program, target, SAVE_BUTTON)
    snack_bar(program, "Se guardó una copia del PDF.", timeout=60)
    program.screenshot("EditTextBesideAnAmount")
    close_reader_tab(program, name_of(program.find("label", re.compile(r"\.pdf$"))))
    program.close()
    words = word_boxes(target)
    log(f"the saved words: {words}")
    check([w for w, _, _ in words] == ["Total", "del", "trimestre", "1.234,56"], f"the saved words: {words}")
    check([box for box in words if box[0] == "1.234,56"] == amount, f"the amount moved: {amount} → {words}")
    check(words[2][2] < amount[0][1], f"the edited line runs into the amount: {words}")


VAULT_PIN = "246813"


def create_vault(program):
    """Home → "Bóveda" → a new PIN, twice: the Vault's browser."""
    program.press("push button", "Bóveda")
    program.find("label", "Creá tu PIN", timeout=40)
    enter_pin(program, VAULT_PIN)
    program.find("label", "Repetí tu PIN")
    enter_pin(program, VAULT_PIN)
    program.wait_gone("label", "Repetí tu PIN", timeout=60)


def add_to_vault(program, path):
    """"Añadir" ▸ "Archivo PDF" in the open Vault, the file chosen in the dialog; returns
    once its card is listed."""
    program.press("push button", re.compile(r"^Añadir"), timeout=60)
    program.press("push button", re.compile(r"^Archivo PDF"))
    choose_in_file_dialog(program, path)
    program.find("label", os.path.basename(path), timeout=60)


def vault_files():
    return [p for p in glob.glob(os.path.join(DATA_ROOT, "**", "*"), recursive=True)
            if "vault" in os.path.relpath(p, DATA_ROOT).lower() and os.path.isfile(p)]


SEAL_OVERHEAD = 32  # a sealed object's header, nonce and tag


def sealed_copies(path):
    """The Vault's files that can be the sealed form of the file at path."""
    size = os.path.getsize(path) + SEAL_OVERHEAD
    return [p for p in vault_files() if os.path.getsize(p) == size]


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
    program.press("push button", re.compile(r"^Archivo PDF"))
    choose_in_file_dialog(program, path)
    program.shows("privado.pdf", timeout=60)
    # The card's glyph buttons are named by what they do.
    program.find("push button", "Renombrar privado.pdf")
    program.find("push button", "Opciones de privado.pdf")
    program.screenshot("VaultCreateImport")
    program.close()
    check_nothing_in_the_clear()
    # The document is kept sealed: a file exactly one seal longer than the PDF, and no
    # plaintext copy is left among the program's files.
    check(sealed_copies(path), f"no sealed copy of {path} among {vault_files()}")
    check(not files_in_the_clear(), f"in the clear after the import: {files_in_the_clear()}")


def vault_lock_unlock_wrong_pin():
    program = start()
    answer_first_start(program)
    create_vault(program)
    program.press("push button", re.compile(r"^Bloquear"))
    program.find("label", "Escribí tu PIN", timeout=30)
    check(not program.query("label", "Tus documentos privados"), "the locked Vault still shows its documents")
    enter_pin(program, "135792")
    program.shows("PIN incorrecto.", timeout=40)
    enter_pin(program, VAULT_PIN)
    program.wait_gone("label", "Escribí tu PIN", timeout=60)
    program.find("push button", re.compile(r"^Bloquear"))
    program.screenshot("VaultLockUnlockWrongPin")
    program.close()


LOCKED_OUT = re.compile(r"^Demasiados intentos\. Esperá (\d+):(\d\d) para volver a intentarlo\.$")


def vault_lock_out():
    """Five wrong PINs lock the Vault out for 30 seconds: the PIN screen says how long is
    left and counts down with its pad disabled; when the time is over the text goes and
    the right PIN opens the Vault."""
    program = start()
    answer_first_start(program)
    create_vault(program)
    program.press("push button", re.compile(r"^Bloquear"))
    program.find("label", "Escribí tu PIN", timeout=30)
    for attempt in range(4):
        enter_pin(program, "135792")
        program.shows("PIN incorrecto.", timeout=60)
    enter_pin(program, "135792")
    shown = program.find("label", LOCKED_OUT, timeout=60)
    minutes, seconds = LOCKED_OUT.match(name_of(shown)).groups()
    left = int(minutes) * 60 + int(seconds)
    check(20 <= left <= 30, f"the lock-out shows {left} s left")
    check(not enabled(program.find("push button", "1")), "the pad takes digits during the lock-out")
    program.screenshot("VaultLockOut")
    # It counts down.
    wait_for(lambda: any(int(LOCKED_OUT.match(name_of(n)).group(2)) < int(seconds)
                         for n in program.query("label", LOCKED_OUT)),
             "the time left does not count down", timeout=10)
    program.wait_gone("label", LOCKED_OUT, timeout=45)
    enter_pin(program, VAULT_PIN)
    program.wait_gone("label", "Escribí tu PIN", timeout=60)
    program.find("push button", re.compile(r"^Bloquear"))
    program.screenshot("VaultLockOut-open")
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


def outbox_mail(values, email, kind="signup", timeout=20):
    """The newest mail of that kind the local backend sent to email."""
    import json
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = None
        if os.path.exists(values["QUORVEL_BACKEND_OUTBOX"]):
            with open(values["QUORVEL_BACKEND_OUTBOX"]) as f:
                for line in f:
                    if line.strip():
                        mail = json.loads(line)
                        if mail.get("to") == email and mail.get("type") == kind:
                            found = mail
        if found and found.get("code"):
            return found
        time.sleep(0.3)
    raise ScenarioFailed(f"no {kind} mail to {email} in the outbox")


def confirm_by_mailed_link(values, email):
    """The address is confirmed as a person does it: the mail's link opened in a
    browser, a plain GET without the backend's key that follows where it is sent."""
    import urllib.request
    link = outbox_mail(values, email)["link"]
    request = urllib.request.Request(link, headers={"Accept": "text/html,*/*;q=0.8"})
    with urllib.request.urlopen(request, timeout=20) as answer:
        page = answer.read().decode("utf-8", "replace")
        check(answer.status == 200, f"the mailed link answered {answer.status}: {page}")
    check("Tu email quedó confirmado." in page, f"the mailed link's page does not say the address is confirmed: {page}")


def open_account_page(program):
    program.choose("Mi cuenta", "Mi cuenta de PDF QUORVEL")


def signed_in_or_home(email):
    """What the screen shows once a sign-in went through: the account page with the
    address, or home, where a sign-in from a page over it returns."""
    return re.compile(rf"^({re.escape(email)}|BIENVENIDO A PDF QUORVEL)$")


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
    confirm_by_mailed_link(values, email)
    program.press("push button", "Volver a iniciar sesión")
    program.type_into(program.named_field("Email"), email)
    program.type_into(program.named_field("Contraseña"), password)
    program.press("push button", "Iniciar sesión")
    program.shows(signed_in_or_home(email), timeout=40)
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


# ---- scanning (SANE's test device) ----------------------------------------------------------

SCAN_QUESTION = "¿Escanear otra página para este PDF?"


def pdf_pages(path):
    info = subprocess.run(["pdfinfo", path], check=True, capture_output=True, text=True).stdout
    return int(re.search(r"^Pages:\s+(\d+)", info, re.M).group(1))


def scan_flatbed_into_library():
    """The scan card with SANE's test device as the scanner: the flatbed scans a page,
    the question asks for another (yes), a second page, the question again (no); the
    two-page PDF goes into the library's first folder and opens in the reader."""
    program = start(env=dict(os.environ, SANE_DEFAULT_DEVICE="test"))
    answer_first_start(program)
    before = set(library_pdfs())
    # The quick action card is a frame on the accessibility bus: clicked as a mouse does.
    program.click("frame", "Escanear", timeout=60)
    for answer in ("Sí", "No"):
        question = program.find("label", SCAN_QUESTION, timeout=90)
        if answer == "Sí":
            program.screenshot("ScanFlatbedQuestion")
        program.press("push button", answer)
        # This question goes; after "Sí" the next page's question may follow at once.
        deadline = time.monotonic() + 30
        while showing(question):
            check(time.monotonic() < deadline, "the question stays after its answer")
            time.sleep(0.3)
    program.press("push button", "Guardar en biblioteca", timeout=90)
    program.find("dialog", "Elegir carpeta", timeout=30)
    program.click("list item", "General")
    program.key("Return")
    program.wait_gone("dialog", "Elegir carpeta", timeout=30)
    # Opened in the reader under its scan name; the library holds a two-page PDF.
    program.find("push button", re.compile(r"^Cerrar Escaneo \d+-\d+-\d+\.pdf$"), timeout=60)
    program.find("label", "1 / 2")
    deadline = time.monotonic() + 30
    while not set(library_pdfs()) - before:
        check(time.monotonic() < deadline, "the scan is not in the library")
        time.sleep(0.5)
    added = sorted(set(library_pdfs()) - before)
    check(len(added) == 1 and pdf_pages(added[0]) == 2, f"not one two-page scan: {added}")
    program.screenshot("ScanFlatbedIntoLibrary")
    program.close()


# ---- the Vault: moving documents in and out, editing inside it ------------------------------

from quorvel_e2e import enabled, text_of  # noqa: E402

SECRET_TEXT = b"Informe trimestral"


def snack_bar(program, wanted, timeout=40):
    """Waits for the snack bar that says `wanted`: on the screen, or in the program's own
    record of the passing messages it showed (a message shows for four seconds only,
    which a look at a whole busy screen on a loaded machine may miss). Each message in
    the record answers one wait: a later wait looks past it. On the screen only the top
    levels of the windows are looked at, where the window keeps its snack bar."""
    def children(node):
        try:
            return [node.getChildAtIndex(i) for i in range(node.childCount)]
        except Exception:  # noqa: BLE001 - a node that went away while looked at
            return []

    def in_record():
        record = program.shown_messages()
        for index in range(getattr(program, "messages_answered", 0), len(record)):
            if record[index] == wanted:
                program.messages_answered = index + 1
                return True
        return False

    deadline = time.monotonic() + timeout
    while True:
        for window in children(program.app):
            if window is None or not showing(window):
                continue
            for child in children(window):
                if child is None or not showing(child):
                    continue
                for node in children(child):
                    if node is not None and showing(node) and text_of(node) == wanted:
                        log(f"the snack bar says {wanted!r}")
                        in_record()
                        return node
        if in_record():
            log(f"the program's record says it showed {wanted!r} (gone from the screen before it was seen there)")
            return None
        check(program.process.poll() is None, f"the program ended while waiting for {wanted!r}:\n{program.output()}")
        if time.monotonic() >= deadline:
            raise ScenarioFailed(f"no snack bar {wanted!r}, on the screen nor in the program's record of the "
                                 f"messages it showed ({program.shown_messages()}); the screen shows:\n"
                                 f"{program.describe()}")
        time.sleep(0.1)


def session_files():
    """Every file the program may have written: the session's data, cache, runtime and
    home folders (the scenario's own files, in WORK, are not the program's)."""
    session = os.path.dirname(os.environ["XDG_DATA_HOME"])
    work = os.path.realpath(WORK)
    for folder, _, names in os.walk(session):
        if os.path.realpath(folder).startswith(work):
            continue
        for name in names:
            path = os.path.join(folder, name)
            if os.path.isfile(path) and not os.path.islink(path):
                yield path


def files_in_the_clear(marker=SECRET_TEXT):
    """The program's files that hold a PDF or the document's text unsealed."""
    found = []
    for path in session_files():
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError:
            continue  # a socket or a file that went away
        if data.startswith(b"%PDF-") or marker in data:
            found.append(path)
    return found


def sealed_documents():
    """The Vault's sealed documents: name → size."""
    return {os.path.basename(p): os.path.getsize(p) for p in vault_files()
            if os.sep + "documents" + os.sep in p}


def wait_for(condition, message, timeout=30):
    deadline = time.monotonic() + timeout
    while not condition():
        check(time.monotonic() < deadline, message() if callable(message) else message)
        time.sleep(0.3)


def library_copies(text="Informe trimestral de ventas"):
    return [p for p in library_pdfs() if text in pdftotext(p)]


def save_shown_pdf_to_library(program):
    """The reader's read-only file into the library's "General" folder."""
    program.press("push button", "Guardar en biblioteca", timeout=60)
    program.find("dialog", "Elegir carpeta", timeout=30)
    program.click("list item", "General")
    program.key("Return")
    program.wait_gone("dialog", "Elegir carpeta", timeout=30)
    program.wait_gone("label", "Solo lectura: este PDF no está en tu biblioteca.", timeout=40)


def vault_move_in_out():
    program, path = open_reader_from_shell()
    save_shown_pdf_to_library(program)
    wait_for(lambda: library_copies(), lambda: f"the library holds no copy: {library_pdfs()}")
    close_reader_tab(program, "informe.pdf")
    answer_first_start(program)
    create_vault(program)
    # Into the Vault: Add → "Desde la biblioteca" → the document → "Mover".
    program.press("push button", re.compile(r"^Añadir"), timeout=60)
    program.press("push button", re.compile(r"^Desde la biblioteca"))
    program.find("dialog", "Desde la biblioteca", timeout=30)
    program.press("push button", "informe.pdf")
    program.find("dialog", "Mover a la Bóveda", timeout=30)
    program.press("push button", "Mover")
    program.wait_gone("dialog", "Mover a la Bóveda", timeout=30)
    program.find("label", "informe.pdf", timeout=60)
    # Sealed in the Vault, gone from the library, nowhere in the clear.
    wait_for(lambda: not library_pdfs(), lambda: f"the library still holds {library_pdfs()}")
    check(sealed_copies(path), f"no sealed copy of the document among {vault_files()}")
    check(not files_in_the_clear(), f"in the clear after the move in: {files_in_the_clear()}")
    # Out again: the document's reader → "Mover a…" → the library's "General" → "Mover".
    program.click("label", "informe.pdf")
    program.press("push button", "Mover a…", timeout=30)
    program.find("dialog", "Mover a…", timeout=30)
    program.click("table cell", "Biblioteca")
    program.find("table cell", "General")
    program.click("table cell", "General")
    program.find("label", "“informe.pdf” saldrá de la Bóveda y quedará sin cifrar en la biblioteca.", timeout=30)
    program.press("push button", "Mover")
    snack_bar(program, "PDF movido a la biblioteca.", timeout=60)
    program.shows("Todavía no hay documentos en la Bóveda.", timeout=30)
    program.screenshot("VaultMoveInOut")
    program.close()
    # The library holds the document again, whole; the Vault no longer does.
    copies = library_copies()
    check(len(copies) == 1, f"the library holds {copies} after the move out")
    text = pdftotext(copies[0])
    for line in (line for page in LINES for line in page):
        check(line in text, f"the moved-out document lost {line!r}:\n{text}")
    check(not sealed_documents(), f"the Vault still holds {sealed_documents()}")


def vault_editor_save():
    path = make_pdf(os.path.join(WORK, "privado.pdf"))
    program = start()
    answer_first_start(program)
    create_vault(program)
    add_to_vault(program, path)
    wait_for(lambda: sealed_copies(path), lambda: f"no sealed copy among {vault_files()}")
    before = sealed_documents()
    # The document's reader → "Editar": the Vault's editor, working in memory.
    program.click("label", "privado.pdf")
    program.press("push button", "Editar", timeout=30)
    program.find("label", "El PDF original no cambia.", timeout=60)
    save = program.find("push button", "Guardar copia en la Bóveda")
    check(not enabled(save), "saving is offered before anything was edited")
    program.press("push button", "Girar página actual")
    program.press("push button", "Guardar copia en la Bóveda", timeout=30)
    snack_bar(program, "Copia guardada en la Bóveda.", timeout=60)
    program.wait_gone("push button", "Guardar copia en la Bóveda", timeout=30)
    program.screenshot("VaultEditorSave")
    # The sealed document was replaced by the edited one; nothing was left in the clear.
    wait_for(lambda: sealed_documents() and sealed_documents() != before,
             lambda: f"the sealed document did not change: {before} → {sealed_documents()}")
    after = sealed_documents()
    check(len(after) == 1, f"the Vault holds {after} after saving one document")
    check(list(after.values()) != list(before.values()),
          f"the saved document is as long as the original: {before} → {after}")
    check(not files_in_the_clear(), f"in the clear while the editor saved: {files_in_the_clear()}")
    program.close()
    check(not files_in_the_clear(), f"in the clear after the program ended: {files_in_the_clear()}")



def vault_second_document():
    """A document of the Vault opened, left with "←", opened again, then another one:
    each opens in the reader with its zoom, and the Vault locks after."""
    first = make_pdf(os.path.join(WORK, "primero.pdf"))
    second = make_pdf(os.path.join(WORK, "segundo.pdf"), pages=[["Segundo documento privado"]])
    program = start()
    answer_first_start(program)
    create_vault(program)
    for path in (first, second):
        add_to_vault(program, path)
    for step, name in enumerate(("primero.pdf", "primero.pdf", "segundo.pdf"), start=1):
        program.click("label", name)
        # The reader: its zoom buttons and the percentage it shows.
        program.find("push button", "Alejar", timeout=30)
        zoom = program.find("label", "Zoom actual", timeout=30)
        wait_for(lambda: re.match(r"^\d+ %$", zoom.description or ""),
                 lambda: f"the zoom shows {zoom.description!r} for {name}")
        program.screenshot(f"VaultSecondDocument-{step}")
        if step == 3:
            break
        program.press("push button", "←")
        program.find("label", "segundo.pdf", timeout=30)
    program.screenshot("VaultSecondDocument")
    program.press("push button", re.compile(r"^Bloquear"))
    program.find("label", "Escribí tu PIN", timeout=30)
    check(not program.query("label", "segundo.pdf"), "the locked Vault still shows a document")
    program.screenshot("VaultSecondDocument-locked")
    program.close()


# A document of the Vault whose words and drawing appear nowhere else: its text, and its
# content stream (compressed in the file, so only a decoding shows it).
VAULT_MEMORY_LINE = "Custodia zafiro cuarenta y siete de la bodega norte"
VAULT_MEMORY_DRAWING = b"0.137 0.271 0.412 rg 83.25 611.75 140.5 22.75 re f"


def make_compressed_pdf(path, line, drawing):
    """A one-page PDF whose content stream (`line` shown, then `drawing`) is compressed;
    the stream's compressed bytes."""
    content = b"BT /F1 18 Tf 72 720 Td (" + line.encode("latin-1") + b") Tj ET q " + drawing + b" Q"
    packed = zlib.compress(content, 9)
    objects = {
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        2: b"<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
        3: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        4: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >>"
           b" /Contents 5 0 R >>",
        5: stream(b"/Filter /FlateDecode", packed),
    }
    with open(path, "wb") as f:
        f.write(pdf(objects))
    return packed


# A mapping this large is a sanitizer's shadow of the address space: flags about
# memory, no data of it, and too large to walk page by page.
SHADOW_MAPPING = 1 << 40


def readable_pieces(pid, overlap, skipped, piece_size=1 << 24):
    """Every readable mapping of a running process, those it keeps out of core dumps
    (MADV_DONTDUMP) too: a page kept out of a dump is still in memory, in swap and
    readable by another reader of the process. Page runs that are in memory or
    swapped only, read in place through /proc. Yields (bytes, own): pieces overlap by
    `overlap` bytes, the first `own` bytes are the piece's own. `skipped` gathers the
    bytes of the mappings left unread, by reason."""
    import struct
    regions = []
    with open(f"/proc/{pid}/smaps") as smaps:
        current = None
        for line in smaps:
            head = line.split()
            if "-" in head[0] and len(head) >= 5 and not head[0].endswith(":"):
                start, end = (int(x, 16) for x in head[0].split("-"))
                current = {"start": start, "end": end, "perms": head[1], "rss": 0, "swap": 0,
                           "name": " ".join(head[5:])}
                regions.append(current)
            elif head[0] == "Rss:":
                current["rss"] = int(head[1])
            elif head[0] == "Swap:":
                current["swap"] = int(head[1])
    page = os.sysconf("SC_PAGE_SIZE")
    with open(f"/proc/{pid}/pagemap", "rb") as pagemap, open(f"/proc/{pid}/mem", "rb", buffering=0) as mem:
        for region in regions:
            if "r" not in region["perms"] or not (region["rss"] or region["swap"]):
                continue
            if region["end"] - region["start"] >= SHADOW_MAPPING:
                skipped["sanitizer shadow"] = skipped.get("sanitizer shadow", 0) + region["rss"] * 1024
                continue
            runs = []
            address = region["start"]
            while address < region["end"]:
                count = min((region["end"] - address) // page, 1 << 17)
                pagemap.seek(address // page * 8)
                entries = struct.unpack(f"<{count}Q", pagemap.read(count * 8))
                for i, entry in enumerate(entries):
                    if entry >> 62:  # present or swapped
                        at = address + i * page
                        if runs and runs[-1][1] == at:
                            runs[-1][1] = at + page
                        else:
                            runs.append([at, at + page])
                address += count * page
            for start, end in runs:
                carried = b""
                at = start
                while at < end:
                    size = min(piece_size, end - at)
                    try:
                        mem.seek(at)
                        data = mem.read(size)
                    except OSError:
                        reason = region["name"] or "unreadable"
                        skipped[reason] = skipped.get(reason, 0) + size
                        data = b""
                    piece = carried + data
                    yield piece, len(piece) - min(overlap, len(piece)) if at + size < end else len(piece)
                    carried = piece[-overlap:] if overlap else b""
                    at += size


def read_and_count(program, markers, stage):
    """How often each marker is in the running program's memory: every readable
    mapping, those left out of core dumps too."""
    started = time.monotonic()
    overlap = max(len(marker) for marker in markers.values()) - 1
    counts = dict.fromkeys(markers, 0)
    scanned = 0
    skipped = {}
    try:
        for piece, own in readable_pieces(program.pid, overlap, skipped):
            scanned += own
            for name, marker in markers.items():
                at = piece.find(marker)
                while 0 <= at < own:
                    counts[name] += 1
                    at = piece.find(marker, at + 1)
    except PermissionError as error:
        raise SkipScenario(f"the program's memory cannot be read here: {error}")
    log(f"memory read {stage} ({scanned >> 20} MiB, {time.monotonic() - started:.0f} s): {counts}")
    for reason, size in skipped.items():
        log(f"  not read: {reason}, {size} bytes")
    return counts


def vault_memory_after_lock():
    """A Vault document opened in its reader, then "Bloquear ahora": no readable memory
    of the program (pages kept out of core dumps too) holds the document's text, its
    decoded content stream or the decrypted file's bytes."""
    path = os.path.join(WORK, "custodia.pdf")
    packed = make_compressed_pdf(path, VAULT_MEMORY_LINE, VAULT_MEMORY_DRAWING)
    markers = {
        "text": VAULT_MEMORY_LINE.encode("ascii"),
        "text UTF-16": VAULT_MEMORY_LINE.encode("utf-16-le"),
        "text UTF-32": VAULT_MEMORY_LINE.encode("utf-32-le"),
        "content stream": VAULT_MEMORY_DRAWING,
        "compressed stream": packed,
    }
    program = start()
    answer_first_start(program)
    create_vault(program)
    add_to_vault(program, path)
    program.click("label", "custodia.pdf")
    program.find("push button", "Alejar", timeout=30)
    zoom = program.find("label", "Zoom actual", timeout=30)
    wait_for(lambda: re.match(r"^\d+ %$", zoom.description or ""), lambda: f"the zoom shows {zoom.description!r}")
    # Drawn: the page and its text went through the rendering library.
    time.sleep(2)
    program.screenshot("VaultMemoryAfterLock-open")
    program.press("push button", re.compile(r"^Bloquear"))
    program.find("label", "Escribí tu PIN", timeout=30)
    program.screenshot("VaultMemoryAfterLock")
    # What the screen shows now is in the program's memory: the reading finds it.
    control = "Escribí tu PIN".encode("utf-16-le")
    counts = read_and_count(program, {**markers, "the PIN pad's text": control}, "locked")
    check(counts.pop("the PIN pad's text") > 0, "the memory read does not find the text the screen shows")
    found = {name: count for name, count in counts.items() if count}
    check(not found, f"after the lock the program's memory still holds the Vault document: {found}")


EDITOR_CHANGES_DISCARDED = "La Bóveda se bloqueó con cambios sin guardar en el editor; esos cambios se descartaron."


def vault_editor_idle_lock():
    """With the Vault's idle time at one minute, a page turned in the Vault's editor and
    not saved: the idle lock closes the editor and returns to the first screen; the next
    unlock says the unsaved changes were discarded, and the document is as it was."""
    os.makedirs(DATA_ROOT, mode=0o700, exist_ok=True)
    with open(os.path.join(DATA_ROOT, "vault_idle_settings.json"), "w") as f:
        f.write('{"version":1,"minutes":1}')
    path = make_pdf(os.path.join(WORK, "privado.pdf"))
    program = start()
    answer_first_start(program)
    create_vault(program)
    add_to_vault(program, path)
    before = sealed_documents()
    program.click("label", "privado.pdf")
    program.press("push button", "Editar", timeout=30)
    program.find("label", "El PDF original no cambia.", timeout=60)
    program.press("push button", "Girar página actual")
    wait_for(lambda: enabled(program.find("push button", "Guardar copia en la Bóveda")),
             "the turned page left nothing to save")
    log("left alone past the idle time")
    program.shows("BIENVENIDO A PDF QUORVEL", timeout=100)
    check(not program.query("push button", "Guardar copia en la Bóveda"), "the editor stayed open after the idle lock")
    program.press("push button", "Bóveda")
    program.find("label", "Escribí tu PIN", timeout=40)
    enter_pin(program, VAULT_PIN)
    snack_bar(program, EDITOR_CHANGES_DISCARDED, timeout=60)
    program.screenshot("VaultEditorIdleLock")
    check(sealed_documents() == before, f"the Vault changed without a save: {before} → {sealed_documents()}")
    check(not files_in_the_clear(), f"in the clear after the idle lock: {files_in_the_clear()}")
    program.close()

# ---- printing to a file, and the page tools on disk -------------------------------------


def pdfinfo(path, *args):
    return subprocess.run(["pdfinfo", *args, path], check=True, capture_output=True, text=True).stdout


def page_rotations(path):
    """The rotation of every page, as pdfinfo reads the file."""
    pages = int(subprocess.run(["qpdf", "--show-npages", path], check=True, capture_output=True,
                               text=True).stdout)
    found = re.findall(r"^Page +\d+ rot: +(\d+)", pdfinfo(path, "-f", "1", "-l", str(pages)), re.M)
    return [int(angle) for angle in found]


def wait_for_file(describe, test, timeout=60):
    """The first file among the library's PDFs for which test holds, waiting for it."""
    deadline = time.monotonic() + timeout
    while True:
        for path in library_pdfs():
            try:
                if test(path):
                    return path
            except subprocess.CalledProcessError:
                pass  # a file still being written
        check(time.monotonic() < deadline, f"the library holds no {describe}: {library_pdfs()}")
        time.sleep(0.5)


PRINT_OUTPUT_FIELD = re.compile(r"^(Fichero de salida|Archivo de salida|Output file)", re.I)
PRINT_BUTTON = re.compile(r"^(Imprimir|Print)$")


def print_to_file():
    """The toolbar's print button, the layout question, then Qt's own print dialog with its
    one destination here, "print to file": the file holds the pages with their text."""
    program, _ = open_reader_from_shell()
    program.press("push button", "Imprimir PDF", timeout=60)
    program.press("push button", "Continuar", timeout=30)  # the pages as they are, upright
    field = program.find("text", PRINT_OUTPUT_FIELD, timeout=90)
    target = os.path.join(WORK, "impreso.pdf")
    program.type_into(field, target)
    program.screenshot("PrintToFile-dialog")
    program.press("push button", PRINT_BUTTON)
    program.wait_gone("text", PRINT_OUTPUT_FIELD, timeout=30)
    # Written whole and then renamed into place: once there, it is complete.
    deadline = time.monotonic() + 60
    while not os.path.exists(target):
        check(time.monotonic() < deadline, f"printing wrote nothing at {target}")
        time.sleep(0.5)
    program.wait_gone("label", "Preparando la impresión…", timeout=60)
    program.press("push button", "Imprimir PDF", timeout=30)  # the tab is idle again
    # Its layout question, cancelled: wait for it first, so that the press cannot land on
    # the print dialog's own button before the question is up.
    program.shows("Elegí cómo querés imprimir este PDF.", timeout=30)
    program.press("push button", "Cancelar", timeout=30)
    program.wait_gone("label", "Elegí cómo querés imprimir este PDF.", timeout=30)
    program.screenshot("PrintToFile")
    close_reader_tab(program, "informe.pdf")
    program.close()
    info = pdfinfo(target)
    check(re.search(r"^Pages: +3$", info, re.M), f"the printed file has not 3 pages:\n{info}")
    check(re.search(r"^Page size: +595\.\d* x 841\.\d* pts", info, re.M), f"the pages are not A4:\n{info}")
    text = pdftotext(target)
    for lines in LINES:
        for line in lines:
            check(line in text, f"the printed file lacks the text {line!r}:\n{text}")
    images = subprocess.run(["pdfimages", "-list", target], check=True, capture_output=True, text=True).stdout
    check(len(images.strip().splitlines()) <= 2, f"the printed pages are images:\n{images}")


def mount_small_disk(folder, options="size=64k,mode=0700"):
    """A memory disk of its own at folder, as a full USB stick would be; the scenario is
    skipped where no disk can be mounted (not the superuser)."""
    os.makedirs(folder, exist_ok=True)
    if os.geteuid() != 0 or subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", folder],
                                           capture_output=True).returncode != 0:
        raise SkipScenario("no disk of its own can be mounted here")


def print_to_a_full_disk():
    """Printing to a file on a disk with no room left: the reader says there is no space,
    as a saved copy would, not that the printer refused; no partial file stays, and the
    tab prints again."""
    full = os.path.join(WORK, "memoria-llena")
    mount_small_disk(full)
    try:
        with open(os.path.join(full, "relleno"), "wb", buffering=0) as filler:
            try:
                while filler.write(b"x" * 4096):
                    pass
            except OSError:
                pass  # the disk is full
        program, _ = open_reader_from_shell()
        program.press("push button", "Imprimir PDF", timeout=60)
        program.press("push button", "Continuar", timeout=30)  # the pages as they are, upright
        field = program.find("text", PRINT_OUTPUT_FIELD, timeout=90)
        target = os.path.join(full, "impreso.pdf")
        program.type_into(field, target)
        program.press("push button", PRINT_BUTTON)
        program.wait_gone("text", PRINT_OUTPUT_FIELD, timeout=30)
        snack_bar(program, "No se pudo completar: No hay espacio suficiente para guardar el archivo.", timeout=60)
        program.screenshot("PrintToAFullDisk")
        check(sorted(os.listdir(full)) == ["relleno"], f"printing left files on the full disk: {os.listdir(full)}")
        program.wait_gone("label", "Preparando la impresión…", timeout=60)
        # The tab is idle again: its print command asks for the layout.
        program.press("push button", "Imprimir PDF", timeout=30)
        program.shows("Elegí cómo querés imprimir este PDF.", timeout=30)
        program.press("push button", "Cancelar", timeout=30)
        program.wait_gone("label", "Elegí cómo querés imprimir este PDF.", timeout=30)
        close_reader_tab(program, "informe.pdf")
        program.close()
    finally:
        subprocess.run(["umount", "-l", full], capture_output=True)


OPTIONS_MORE = re.compile(r"^(Opciones >>|Options >>)$")
PAGE_LIST = re.compile(r"^(Pages|Páginas)$")
PRINT_RANGE = "Imprimir el intervalo"


def page_texts(path):
    """The text of each page of a file, in order."""
    pages = int(subprocess.run(["qpdf", "--show-npages", path], check=True, capture_output=True, text=True).stdout)
    return [subprocess.run(["pdftotext", "-f", str(n), "-l", str(n), path, "-"], check=True, capture_output=True,
                           text=True).stdout for n in range(1, pages + 1)]


def print_pages_to_file():
    """Qt's print dialog over a 3-page PDF offers its pages, 1 to 3; a from-to range
    (2 to 3) and then a page list ("1,3") each print just those pages to a file, and the
    window says where the file went."""
    program, _ = open_reader_from_shell()
    for shot, choice, wanted in (("range", (2, 3), [1, 2]), ("list", "1,3", [0, 2])):
        program.press("push button", "Imprimir PDF", timeout=60)
        program.press("push button", "Continuar", timeout=30)  # the pages as they are, upright
        field = program.find("text", PRINT_OUTPUT_FIELD, timeout=90)
        target = os.path.join(WORK, f"impreso-{shot}.pdf")
        program.type_into(field, target)
        program.press("push button", OPTIONS_MORE)
        program.press("radio button", "Páginas desde")
        first, last = program.query("spin button", PRINT_RANGE)[:2]
        check((program.text_of(first), program.text_of(last)) == ("1", "3"),
              f"the dialog offers pages {program.text_of(first)} to {program.text_of(last)}, not 1 to 3")
        if isinstance(choice, tuple):
            program.type_into(last, str(choice[1]))
            program.type_into(first, str(choice[0]))
        else:
            program.press("radio button", PAGE_LIST)
            program.type_into(program.find("text", PRINT_RANGE), choice)
        program.screenshot(f"PrintPagesToFile-{shot}-dialog")
        check(program.text_of(field) == target, f"the output file's field holds {program.text_of(field)!r}")
        program.press("push button", PRINT_BUTTON)
        program.wait_gone("text", PRINT_OUTPUT_FIELD, timeout=30)
        snack_bar(program, f"Impreso en el archivo {target}", timeout=60)
        program.screenshot(f"PrintPagesToFile-{shot}")
        info = pdfinfo(target)
        check(re.search(rf"^Pages: +{len(wanted)}$", info, re.M), f"{target} has not {len(wanted)} pages:\n{info}")
        texts = page_texts(target)
        for text, index in zip(texts, wanted):
            check(LINES[index][0] in text, f"page {index + 1} is not where it should be in {target}:\n{texts}")
        program.wait_gone("label", "Preparando la impresión…", timeout=60)
    close_reader_tab(program, "informe.pdf")
    program.close()


def rotate_split():
    """Rotates the second page into a new library copy, then splits that copy after its
    first page: the files on disk have the pages, the turn and the text they should."""
    program, _ = open_reader_from_shell()
    program.find("label", "1 / 3", timeout=60)
    # A page number past any integer is the person's typing mistake, and said so.
    program.choose("Editar", "Organizar páginas", "Girar páginas")
    program.find("dialog", "Girar páginas", timeout=30)
    program.type_into(program.field("Páginas", timeout=30), "12345678901234567890")
    program.press("push button", "Guardar copia")
    program.shows(re.compile(r"El número de página es demasiado grande\."), timeout=30)
    check(not program.query(None, re.compile("no es un PDF válido")), "the mistake is called a damaged file")
    program.screenshot("RotateSplit-too-large")
    program.choose("Editar", "Organizar páginas", "Girar páginas")
    program.find("dialog", "Girar páginas", timeout=30)
    pages = program.field("Páginas", timeout=30)
    check(program.text_of(pages) == "1-3", f"the page field holds {program.text_of(pages)!r}")
    program.type_into(pages, "2")
    program.screenshot("RotateSplit-rotate")
    program.press("push button", "Guardar copia")
    program.wait_gone("dialog", "Girar páginas", timeout=30)
    # The copy opens in a tab of its own.
    program.find("label", "informe-girado.pdf", timeout=60)
    rotated = wait_for_file("copy with its second page turned",
                            lambda path: page_rotations(path) == [0, 90, 0])
    check("Pagina dos del informe" in pdftotext(rotated), "the turned copy lost its text")

    program.find("label", re.compile(r"^\d+ / 3$"), timeout=60)
    program.choose("Editar", "Organizar páginas", "Dividir PDF")
    program.find("dialog", "Dividir PDF", timeout=30)
    after = program.field("Dividir después de la página", timeout=30)
    program.type_into(after, "1")
    program.screenshot("RotateSplit-split")
    program.press("push button", "Crear dos copias")
    snack_bar(program, "Se guardaron las dos partes en la biblioteca.", timeout=60)
    program.screenshot("RotateSplit")
    first = wait_for_file("first part (one page, upright)", lambda path: page_rotations(path) == [0])
    second = wait_for_file("second part (two pages, the first turned)",
                           lambda path: page_rotations(path) == [90, 0])
    check("Informe trimestral de ventas" in pdftotext(first), "the first part lacks the first page")
    text = pdftotext(second)
    check("Pagina dos del informe" in text and "Pagina tres del informe" in text,
          f"the second part lacks its pages:\n{text}")
    for path in (rotated, first, second):
        checked = subprocess.run(["qpdf", "--check", path], capture_output=True, text=True)
        check(checked.returncode == 0, f"qpdf finds faults in {path}:\n{checked.stdout}{checked.stderr}")
    close_reader_tab(program, "informe-girado.pdf")
    close_reader_tab(program, "informe.pdf")


# ---- conversions from the reader's rail ------------------------------------------------------

import zipfile  # noqa: E402

TABLE = [(72, 700, "Producto"), (250, 700, "Total"), (72, 680, "Pan"), (250, 680, "12,5"), (72, 660, "Leche"),
         (250, 660, "3")]


def make_table_pdf(path):
    """One page holding a small table: two columns of cells, three rows."""
    content = b"BT /F1 10 Tf"
    for x, y, text in TABLE:
        content += b" 1 0 0 1 %d %d Tm (%s) Tj" % (x, y, text.encode("latin-1"))
    content += b" ET"
    objects = {1: b"<< /Type /Catalog /Pages 2 0 R >>",
               2: b"<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
               3: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
               4: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >>"
                  b" /Contents 5 0 R >>",
               5: stream(b"", content)}
    with open(path, "wb") as f:
        f.write(pdf(objects))
    return path


def wait_for_written(path, what, timeout=120):
    deadline = time.monotonic() + timeout
    while not (os.path.exists(path) and os.path.getsize(path) > 0):
        check(time.monotonic() < deadline, f"{what} was not written to {path}")
        time.sleep(0.5)


def zip_entries(path):
    """The entries of a ZIP file once `unzip -t` finds it whole."""
    tested = subprocess.run(["unzip", "-t", path], capture_output=True, text=True)
    check(tested.returncode == 0, f"unzip -t {path}:\n{tested.stdout}{tested.stderr}")
    with zipfile.ZipFile(path) as z:
        return {name: z.read(name) for name in z.namelist()}


def run_tile(program, tip):
    """A conversion tile of the rail, by its tooltip: focused, then Return, as a keyboard
    user starts it (the tile may lie below the rail's fold)."""
    tile = program.find(None, tip, timeout=60)
    deadline = time.monotonic() + 60
    while not enabled(tile):
        check(time.monotonic() < deadline, f"the tile {tip!r} stays off")
        time.sleep(0.3)
    program.focus(tile)
    time.sleep(0.5)
    program.key("Return")


def save_preview(program, save_button, target):
    program.press("push button", save_button, timeout=120)
    choose_in_file_dialog(program, target, SAVE_BUTTON)
    wait_for_written(target, save_button)


def conversions():
    # Word opens through the desktop's opener: a stand-in keeps the file it is handed.
    # The desktop's program for DOCX files is a stand-in's desktop entry.
    tools = os.path.join(WORK, "bin")
    os.makedirs(tools, exist_ok=True)
    opened = os.path.join(WORK, "opened.docx")
    opener = os.path.join(tools, "xdg-open")
    with open(opener, "w") as f:
        f.write(f'#!/bin/sh\ncp "$1" "{opened}.part" && mv "{opened}.part" "{opened}"\n')
    os.chmod(opener, 0o755)
    query = os.path.join(tools, "xdg-mime")
    with open(query, "w") as f:
        f.write('#!/bin/sh\n[ "$1 $2" = "query default" ] && echo escritor-de-prueba.desktop\n')
    os.chmod(query, 0o755)
    applications = os.path.join(os.environ["XDG_DATA_HOME"], "applications")
    os.makedirs(applications, exist_ok=True)
    with open(os.path.join(applications, "escritor-de-prueba.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Escritor de Prueba\nExec=true %U\n")
    env = dict(os.environ, PATH=tools + os.pathsep + os.environ.get("PATH", ""))
    path = make_table_pdf(os.path.join(WORK, "ventas.pdf"))
    program = start([path], env=env)
    # A fresh profile's first start is slow on a loaded machine.
    program.find("push button", "Página siguiente", timeout=120)

    run_tile(program, "Abrir el PDF como Word editable")
    wait_for_written(opened, "the Word document", timeout=180)
    parts = zip_entries(opened)
    document = parts.get("word/document.xml", b"").decode("utf-8")
    for cell in ("Producto", "Total", "Leche"):
        check(f">{cell}<" in document, f"the Word document lacks {cell!r}")
    # The page says where the document went, in words of this desktop.
    program.shows("El documento de Word se entregó a Escritor de Prueba: se abrirá en su propia ventana.", timeout=30)
    check(not program.query(None, re.compile(r"Microsoft|Windows")), "the page speaks of Microsoft Word or Windows")
    program.screenshot("ConversionsWordHandedOver")

    # An opener that finds nothing to open the document with: the page says so, and
    # the message stays to be read.
    with open(opener, "w") as f:
        f.write("#!/bin/sh\necho 'xdg-open: no method available for opening' >&2\nexit 3\n")
    with open(query, "w") as f:
        f.write("#!/bin/sh\nexit 0\n")
    program.wait_gone(None, re.compile(r"^El documento de Word se entregó"), timeout=30)
    run_tile(program, "Abrir el PDF como Word editable")
    refusal = ("No se pudo completar: No hay ningún programa para abrir documentos de Word en este escritorio. "
               "Instalá LibreOffice Writer u otro procesador de textos y volvé a intentarlo.")
    program.shows(refusal, timeout=180)
    program.screenshot("ConversionsNoWordProgram")
    # Still there past a short notice's four seconds, counted from when the scenario saw
    # it, which on a loaded machine can be seconds after it appeared.
    time.sleep(5)
    program.shows(refusal, timeout=1)

    run_tile(program, "Extraer las tablas a un Excel editable")
    program.find(None, "Vista previa del Excel", timeout=120)
    workbook = os.path.join(WORK, "ventas.xlsx")
    save_preview(program, "Guardar Excel", workbook)
    cells = b"".join(data for name, data in zip_entries(workbook).items() if name.endswith(".xml")).decode("utf-8")
    for cell in ("Producto", "Pan", "Leche"):
        check(cell in cells, f"the workbook lacks {cell!r}")

    for tip, suffix, signature in (("Guardar las páginas como imágenes PNG", "png", b"\x89PNG\r\n\x1a\n"),
                                   ("Guardar las páginas como imágenes JPG", "jpg", b"\xff\xd8\xff")):
        run_tile(program, tip)
        program.find(None, f"Vista previa {suffix.upper()}", timeout=120)
        archive = os.path.join(WORK, f"paginas-{suffix}.zip")
        save_preview(program, "Guardar ZIP", archive)
        pictures = zip_entries(archive)
        check(len(pictures) == 1, f"{archive} holds {sorted(pictures)}")
        for name, data in pictures.items():
            check(name.lower().endswith("." + suffix) and data.startswith(signature), f"{name} is no {suffix} picture")
    program.screenshot("Conversions")
    close_reader_tab(program, "ventas.pdf")

    # A listing whose printed data frame runs two columns of values together: the
    # workbook is saved, and the page says which page to check, where the person reads
    # the result.
    manual = "/usr/share/R/doc/manual/R-data.pdf"
    if os.path.exists(manual):
        listing = os.path.join(WORK, "listado.pdf")
        subprocess.run(["qpdf", "--empty", "--pages", manual, "26", "--", listing], check=True)
        second = subprocess.Popen([EXECUTABLE, listing], env=program.env, cwd=WORK, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        check(second.wait(60) == 0, f"the second start for listado.pdf ended with {second.returncode}")
        program.find("push button", "Página siguiente", timeout=120)
        run_tile(program, "Extraer las tablas a un Excel editable")
        program.find(None, "Vista previa del Excel", timeout=120)
        save_preview(program, "Guardar Excel", os.path.join(WORK, "listado.xlsx"))
        program.shows("Se guardó el Excel editable, pero hay filas con palabras que no quedaron en ninguna tabla o "
                      "que quedaron juntas en una celda (págs. 1). Revisalas en el PDF.", timeout=60)
        program.screenshot("ConversionsExcelPagesToCheck")
        close_reader_tab(program, "listado.pdf")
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
    program.choose("Editar", "Añadir texto")
    program.find("label", "Hacé clic en la página para añadir texto.", timeout=30)
    area = page_area(program)
    x, y, w, h = area
    # Low on the page, below its lines of text.
    program.click_at(x + w // 4, y + h * 3 // 4)
    field = field_inside(program, area)
    program.type_into(field, NOTE_LINE)
    target = os.path.join(WORK, "nota-firma.pdf")
    program.choose("Archivo", "Guardar como…")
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


def note_box_in_view():
    """At the window's default size the page shows at 200 %, wider than the window: a
    note's box opens inside the part of the page in view, and what is typed into it is
    seen there; the page scrolled to its right edge, the box is still in view."""
    program, _ = open_reader_from_shell()
    program.find("label", ZOOM_LEVEL, timeout=60)
    program.choose("Editar", "Nota")
    field = program.named_field("Añadir nota", timeout=30)

    def view():
        """The page's part in view: above and along the scroll bar across the pages, left
        of the one down them."""
        across = [bar for bar in program.query("scroll bar") if program.extents(bar)[2] > 500]
        down = [bar for bar in program.query("scroll bar") if program.extents(bar)[3] > 200]
        check(across and down, f"the page is not wider and taller than the window:\n{program.describe()}")
        ax, ay, aw, _ = program.extents(across[0])
        dx = program.extents(down[-1])[0]
        return ax, ay, min(ax + aw, dx)

    def check_in_view(when):
        left, bottom, right = view()
        fx, fy, fw, fh = program.extents(field)
        check(left <= fx and fx + fw <= right and fy + fh <= bottom,
              f"{when}: the note's box ({fx},{fy} {fw}x{fh}) is not inside the page's view "
              f"(from {left} to {right}, above {bottom})")

    program.type_keys("Revisar esta cifra")
    wait_for(lambda: program.text_of(field) == "Revisar esta cifra", "the note's box did not take the typing")
    check_in_view("as it opened")
    fx, fy, fw, fh = program.extents(field)
    dark = sum(1 for row in program.screen_pixels((fx, fy, fw, fh)) for i in range(0, len(row) - 2, 3)
               if max(row[i], row[i + 1], row[i + 2]) < 110)
    check(dark > 50, f"the text typed into the note's box is not seen: {dark} dark pixels")
    program.screenshot("NoteBoxInView")
    # To the page's right edge: the box comes along.
    across = [bar for bar in program.query("scroll bar") if program.extents(bar)[2] > 500][0]
    value = across.queryValue()
    value.currentValue = value.maximumValue
    time.sleep(1)
    check_in_view("scrolled to the right")
    program.screenshot("NoteBoxInView-right")
    program.press("push button", "Cancelar")
    program.wait_gone("text", "Añadir nota", timeout=30)
    close_reader_tab(program, "informe.pdf")
    program.close()


# ---- pasting with nothing on the clipboard ----------------------------------------------

from Xlib import display as xdisplay  # noqa: E402


def clipboard_owner():
    """The X window that owns the clipboard now (0: nobody)."""
    d = xdisplay.Display()
    try:
        owner = d.get_selection_owner(d.intern_atom("CLIPBOARD"))
        # Xlib gives None (0) as a number, an owner as its window.
        return getattr(owner, "id", owner)
    finally:
        d.close()


# A program that takes the clipboard with a window of its own and exits at once, as an
# editor closed right after a copy: the X server leaves the clipboard to nobody.
OWNER_THAT_EXITS = """
from Xlib import X, display
d = display.Display()
window = d.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
window.set_selection_owner(d.intern_atom("CLIPBOARD"), X.CurrentTime)
d.sync()
assert getattr(d.get_selection_owner(d.intern_atom("CLIPBOARD")), "id", 0) == window.id
d.close()
"""


def paste_from_an_empty_clipboard():
    """Ctrl+V in a text box being added, with nothing ever copied and then after the
    program that copied has exited: nothing is pasted, the program lives on, and the box
    still takes typing."""
    program, _ = open_reader_from_shell()
    program.find("label", ZOOM_LEVEL, timeout=60)
    program.choose("Editar", "Añadir texto")
    program.find("label", "Hacé clic en la página para añadir texto.", timeout=30)
    area = page_area(program)
    x, y, w, h = area
    program.click_at(x + w // 4, y + h * 3 // 4)
    field = field_inside(program, area)
    program.type_into(field, "Antes")

    def paste_nothing(when):
        check(clipboard_owner() == 0, f"{when}: something owns the clipboard")
        program.key("v", ("Control_L",))
        # The paste is answered at once; a crash shows within this wait.
        time.sleep(2)
        check(program.process.poll() is None,
              f"{when}: the program ended on Ctrl+V with {program.process.returncode}:\n{program.output()[-4000:]}")
        check(program.text_of(field) == "Antes", f"{when}: the box holds {program.text_of(field)!r}")

    paste_nothing("nothing copied yet")
    subprocess.run(["/usr/bin/python3", "-c", OWNER_THAT_EXITS], check=True, timeout=30)
    paste_nothing("the copying program has exited")
    program.type_keys(" y después")
    wait_for(lambda: program.text_of(field) == "Antes y después", "the box did not take typing after the pastes")
    time.sleep(1)
    program.screenshot("PasteFromAnEmptyClipboard")
    # Escape drops the box: nothing is left to save.
    program.key("Escape")
    program.wait_gone("text", name_of(field), timeout=30)
    close_reader_tab(program, "informe.pdf")
    program.close()


# ---- text written in every script --------------------------------------------------------

ARABIC_LINE = "مرحبا بالعالم"
CYRILLIC_LINE = "Привет мир"
MIXED_SIGNATURE = "שלום Ana Żółć"


def grey_page(path, stem, dpi):
    """The first page as pdftoppm draws it in grey: (width, height, pixels)."""
    subprocess.run(["pdftoppm", "-gray", "-r", str(dpi), "-f", "1", "-l", "1", "-singlefile", path, stem], check=True)
    return read_pgm(stem + ".pgm")


def read_pgm(path):
    with open(path, "rb") as f:
        data = f.read()
    header = data.split(b"\n", 3)
    width, height = (int(v) for v in header[1].split())
    return width, height, header[3]


def ink_pieces(image, box, dark=128):
    """The pieces of ink inside a box of an image (pixels, y down): runs of inked
    columns with at least two blank columns between them (one may be where a stroke
    joining two letters falls between pixels), as (left, right)."""
    width, height, pixels = image
    x0, y0, x1, y1 = (int(v) for v in box)
    pieces = []
    for x in range(max(0, x0), min(width, x1 + 1)):
        inked = any(pixels[y * width + x] < dark for y in range(max(0, y0), min(height, y1 + 1)))
        if inked and pieces and pieces[-1][1] >= x - 2:
            pieces[-1][1] = x
        elif inked:
            pieces.append([x, x])
    return pieces


def font_file(pdf_path, word):
    """The installed font file (and face) that the saved file draws a word in: the
    first of its embedded fonts, found by name, whose character set holds the word."""
    fonts = subprocess.run(["pdffonts", pdf_path], check=True, capture_output=True, text=True).stdout
    for line in fonts.splitlines():
        m = re.match(r"^[A-Z]{6}\+(\S+)\s", line)
        if not m:
            continue
        charset = ":charset=" + " ".join(f"{ord(c):x}" for c in set(word) if c != " ")
        found = subprocess.run(["fc-list", f":postscriptname={m.group(1)}{charset}", "file", "index"],
                               capture_output=True, text=True).stdout.strip()
        if found:
            file, _, index = found.splitlines()[0].partition(": ")
            return file.rstrip(":"), int(index.split("=")[-1]) if "index=" in index else 0
    return None


def reference_pieces(font, word, size, dpi, stem):
    """The pieces of ink of a word as HarfBuzz's hb-view draws it, at the size in points."""
    path, index = font
    # Numbers in the C locale's form, whatever the person's language.
    subprocess.run(["hb-view", f"--font-size={size * dpi / 72:.2f}", f"--face-index={index}", "--margin=4",
                    "--output-format=png", f"--output-file={stem}.png", path, word], check=True,
                   env=dict(os.environ, LC_ALL="C.UTF-8"))
    subprocess.run(["convert", f"{stem}.png", "-colorspace", "gray", f"{stem}.pgm"], check=True)
    image = read_pgm(stem + ".pgm")
    return ink_pieces(image, (0, 0, image[0] - 1, image[1] - 1))


def written_text_every_script():
    """An Arabic line and a Cyrillic one in a text box, and a typed signature of a Hebrew
    word before Latin ones, added through the reader's screens and saved: peers find
    every font embedded, and draw the words as HarfBuzz does (Arabic joined) in the
    order the preview showed them (the Latin words left of the Hebrew one)."""
    program, _ = open_reader_from_shell()
    program.press("push button", "Firmar", timeout=60)
    program.press("push button", "Crear firma", timeout=30)
    program.click("check box", "Escribir", timeout=30)
    program.type_into(program.find("text", "Nombre completo", timeout=30), MIXED_SIGNATURE)
    time.sleep(1)
    program.screenshot("WrittenTextSignaturePreview")
    program.press("push button", "Elegir ubicación")
    program.press("push button", "Guardar", timeout=30)
    program.wait_gone("push button", "Mover firma", timeout=60)
    program.press("push button", "Cerrar", timeout=30)
    program.find("label", ZOOM_LEVEL, timeout=30)
    program.choose("Editar", "Añadir texto")
    program.find("label", "Hacé clic en la página para añadir texto.", timeout=30)
    area = page_area(program)
    x, y, w, h = area
    # Low on the page, below its lines of text.
    program.click_at(x + w // 4, y + h * 3 // 4)
    field = field_inside(program, area)
    program.type_into(field, ARABIC_LINE + "\n" + CYRILLIC_LINE)
    time.sleep(1)
    program.screenshot("WrittenTextBoxWhileTyping")
    target = os.path.join(WORK, "escrituras.pdf")
    program.choose("Archivo", "Guardar como…")
    deadline = time.monotonic() + 60
    while True:
        if program.query("text", FILE_NAME_FIELD):
            choose_in_file_dialog(program, target, SAVE_BUTTON)
        copies = [p for p in library_pdfs() if "Ana" in pdftotext(p)]
        if os.path.exists(target) or copies:
            target = target if os.path.exists(target) else copies[0]
            break
        check(time.monotonic() < deadline, "the file with the text box and the signature was not written")
        time.sleep(0.5)
    log(f"the text box and the signature went to {target}")
    time.sleep(1)
    program.screenshot("WrittenTextEveryScript")
    tab = name_of(program.find("label", re.compile(r"\.pdf$")))
    close_reader_tab(program, tab)
    program.close()

    # The file beside the screenshots, to look at when a check fails.
    shots = os.environ.get("QUORVEL_E2E_SHOTS")
    if shots:
        os.makedirs(shots, exist_ok=True)
        shutil.copyfile(target, os.path.join(shots, "WrittenTextEveryScript.pdf"))
    checked = subprocess.run(["qpdf", "--check", target], capture_output=True, text=True)
    check(checked.returncode == 0, f"qpdf finds the file damaged:\n{checked.stdout}{checked.stderr}")
    fonts = subprocess.run(["pdffonts", target], capture_output=True, text=True)
    check(not fonts.stderr.strip(), f"pdffonts complains:\n{fonts.stderr}")
    for line in fonts.stdout.splitlines():
        if "Identity-H" in line:
            check(re.match(r"^[A-Z]{6}\+\S+ .* yes +yes +yes +\d+ +0", line),
                  f"a written font is not an embedded tagged subset with a ToUnicode map: {line}")
    text = pdftotext(target)
    for wanted in (CYRILLIC_LINE, "Ana", "Żółć"):
        check(wanted in text, f"the saved file lacks {wanted!r}:\n{text}")
    # pdftotext gives the letters of a right-to-left word as they stand, from the left.
    words = {(w[::-1] if any("\u0590" <= c <= "\u06ff" for c in w) else w): box for w, box in words_with_boxes(target)}
    # The signature reads as its preview: the Latin words left of the Hebrew one.
    for word in ("Ana", "Żółć", "שלום", "Привет", "мир"):
        check(word in words, f"pdftotext places no word {word!r}: {sorted(words)}")
    check(words["Ana"][0] < words["Żółć"][0] < words["שלום"][0],
          f"the signature's words stand in the wrong order: {[(w, words[w]) for w in ('Ana', 'Żółć', 'שלום')]}")
    # Each word drawn as HarfBuzz draws it: about as wide, and an Arabic word in as
    # few pieces of ink (joined letters make one piece; unjoined, each its own).
    dpi = 150
    page = grey_page(target, os.path.join(WORK, "page"), dpi)
    k = dpi / 72
    arabic = [w for w in words if any("\u0600" <= c <= "\u06ff" for c in w)]
    check(len(arabic) == 2, f"pdftotext finds no two Arabic words: {sorted(words)}")
    for word in arabic + ["Привет", "Ana", "שלום"]:
        x0, y0, x1, y1 = words[word]
        # The word's box, a little wider: pdftotext's box comes from widths, not ink.
        drawn = ink_pieces(page, (x0 * k - 3, y0 * k, x1 * k + 3, y1 * k))
        size = (y1 - y0)  # pdftotext's box is one font size high
        font = font_file(target, word)
        check(font, f"no embedded font draws {word!r}")
        wanted = reference_pieces(font, word, size, dpi, os.path.join(WORK, "reference"))
        log(f"{word!r}: {len(drawn)} pieces of ink drawn, {len(wanted)} in HarfBuzz's drawing")
        if word in arabic:
            check(len(drawn) <= len(wanted) + 1,
                  f"{word!r} is drawn in {len(drawn)} pieces, HarfBuzz joins it into {len(wanted)}")
        width = drawn[-1][1] - drawn[0][0]
        reference = wanted[-1][1] - wanted[0][0]
        check(abs(width - reference) <= 0.15 * reference,
              f"{word!r} is drawn {width} pixels wide, HarfBuzz draws it {reference} wide")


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
    """A new account made in the program and confirmed by the mailed link; the
    program is left at the sign-in form."""
    open_account_page(program)
    program.press("push button", "Crear una cuenta")
    # Each field found by the name assistive technology reads for it.
    program.type_into(program.named_field("Nombre"), name)
    program.type_into(program.named_field("Email"), email)
    program.type_into(program.named_field("Contraseña"), password)
    program.type_into(program.named_field("Repetir contraseña"), password)
    program.press("push button", "Crear cuenta")
    program.shows("Revisá tu email", timeout=40)
    confirm_by_mailed_link(values, email)
    program.press("push button", "Volver a iniciar sesión")


def sign_in_in_program(program, email, password, open_page=True):
    """Signs in from the account page's form (opened first unless it shows), then home."""
    if open_page:
        open_account_page(program)
    program.type_into(program.named_field("Email"), email)
    program.type_into(program.named_field("Contraseña"), password)
    program.press("push button", "Iniciar sesión")
    # A sign-in from a page over home goes back home by itself; the account page may
    # show the address for a moment first, too short to be seen on a busy machine.
    program.shows(signed_in_or_home(email), timeout=60)
    if not any(showing(node) for node in program.query("label", "BIENVENIDO A PDF QUORVEL")):
        try:
            program.press("push button", "PDF QUORVEL")
        except ScenarioFailed:
            # The page went home by itself between the look and the press: the button
            # pressed went with it (it then has no action left).
            log("the page went home by itself while its home button was pressed")
    program.shows("BIENVENIDO A PDF QUORVEL", timeout=30)
    check_initials_badge(program)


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


ACCOUNT_PASSWORD = "Clave1234segura"


def first_device_signed_up(values, prefix, url=None):
    """Device 1 of a two-device scenario: the program started against the local backend
    (at `url` when given), a new account made in it and signed in. Returns the program
    and the address."""
    email = f"{prefix}{os.getpid()}x{int(time.time())}@example.com"
    env = backend_program_environment(values)
    if url:
        env["QUORVEL_BACKEND_URL"] = url
    first = start(env=env)
    answer_first_start(first)
    sign_up_in_program(first, values, email, ACCOUNT_PASSWORD)
    sign_in_in_program(first, email, ACCOUNT_PASSWORD, open_page=False)
    return first, email


def two_profiles_share_the_library():
    values = backend_environment()
    path = make_pdf(os.path.join(WORK, "compartido.pdf"))
    first, email = first_device_signed_up(values, "dos")
    check_fresh_library_sync(first, uploads=False)

    second, second_root = start_profile(values, "segundo")
    answer_first_start(second)
    sign_in_in_program(second, email, ACCOUNT_PASSWORD)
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


NEW_ACCOUNT_VAULT = "Crear una Bóveda nueva"


class Forwarder:
    """A loopback TCP forwarder to the local backend that the scenario can cut, as a
    lost network would: a program given its address loses every connection at once.
    It can also refuse the realtime channel alone (`refuse_realtime`): a device that
    then hears of no other device's change until it syncs by itself. `block` refuses
    every connection until `unblock`: a network that goes and comes back."""

    def __init__(self, target_url):
        import socket
        import threading
        from urllib.parse import urlsplit
        target = urlsplit(target_url)
        self._target = (target.hostname, target.port)
        self._server = socket.create_server(("127.0.0.1", 0))
        self.url = f"http://127.0.0.1:{self._server.getsockname()[1]}"
        self._open = []
        self._realtime = []
        self._cut = False
        self._blocked = False
        self._realtime_refused = False
        self._lock = threading.Lock()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        import threading
        while True:
            try:
                client, _ = self._server.accept()
            except OSError:
                return
            if self._cut:
                client.close()
                return
            if self._blocked:
                client.close()
                continue
            threading.Thread(target=self._serve, args=(client,), daemon=True).start()

    def _serve(self, client):
        import socket
        import threading
        try:
            # Every client speaks first: its request line tells the realtime channel.
            realtime = b" /realtime/" in client.recv(256, socket.MSG_PEEK)
        except OSError:
            client.close()
            return
        if realtime and self._realtime_refused:
            client.close()
            return
        try:
            upstream = socket.create_connection(self._target)
        except OSError:
            client.close()
            return
        with self._lock:
            self._open += [client, upstream]
            if realtime:
                self._realtime += [client, upstream]
        for source, sink in ((client, upstream), (upstream, client)):
            threading.Thread(target=self._pump, args=(source, sink), daemon=True).start()

    @staticmethod
    def _pump(source, sink):
        import socket
        try:
            while data := source.recv(65536):
                sink.sendall(data)
        except OSError:
            pass
        for end in (source, sink):
            try:
                end.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    @staticmethod
    def _close(connections):
        import socket
        for connection in connections:
            try:
                connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            connection.close()

    def block(self):
        self._blocked = True
        with self._lock:
            self._close(self._open)
            self._open = []
            self._realtime = []

    def unblock(self):
        self._blocked = False

    def refuse_realtime(self):
        self._realtime_refused = True
        with self._lock:
            self._close(self._realtime)

    def cut(self):
        import socket
        self._cut = True
        # A thread waiting in accept() keeps the socket listening through close() alone.
        try:
            self._server.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._server.close()
        with self._lock:
            self._close(self._open)


# What the Vault page says while a new Vault becomes the account's and is first sent.
VAULT_LINKING = re.compile(r"^(Conectando la Bóveda con tu cuenta…|Preparando la copia cifrada de tu Bóveda…|"
                           r"Hay cambios esperando sincronización\.)")


def vault_sent_states(data_root):
    """The Vault's synchronisation state files that record a sent state."""
    import json
    sent = []
    for path in glob.glob(os.path.join(data_root, "vault-sync", "supabase-vault-state-*.json")):
        try:
            with open(path) as f:
                state = json.load(f)
        except (OSError, ValueError):
            continue
        if state.get("coveredFingerprint"):
            sent.append(path)
    return sent


def create_account_vault(program, data_root=DATA_ROOT):
    """The signed-in account's first Vault: "Bóveda" → "Crear una Bóveda nueva" → a PIN
    twice; once it is the account's and sent, home again. (The page links the new Vault
    with the account after the unlock; leaving it before that leaves the Vault unlinked
    until the page opens again with a network, which a loaded machine met in scenarios
    that take the network away next.)"""
    program.press("push button", "Bóveda")
    program.shows(re.compile(r"todavía no tiene una Bóveda"), timeout=60)
    program.press("push button", NEW_ACCOUNT_VAULT)
    program.find("dialog", timeout=30)
    program.press("push button", NEW_ACCOUNT_VAULT, index=1)  # the question's button
    program.find("label", "Creá tu PIN", timeout=60)
    enter_pin(program, VAULT_PIN)
    program.find("label", "Repetí tu PIN")
    enter_pin(program, VAULT_PIN)
    program.find("push button", re.compile(r"^Bloquear"), timeout=60)
    # Sent: the state records it, and the page no longer says it is linking or sending.
    wait_for(lambda: vault_sent_states(data_root), lambda: f"the new Vault was never sent:\n{program.describe()}",
             timeout=90)
    program.wait_gone("label", VAULT_LINKING, timeout=90)
    program.press("push button", "PDF QUORVEL")
    program.shows("BIENVENIDO A PDF QUORVEL", timeout=30)


def open_in_library(program, path):
    """The PDF at path opened from home and saved into the library, its tab left open."""
    program.press("push button", re.compile(r"^Abrir PDF"))
    choose_in_file_dialog(program, path)
    save_open_pdf_in_library(program, os.path.basename(path), close_tab=False)
    wait_for(lambda: holds_text(DATA_ROOT, "Informe trimestral de ventas"), "the library does not hold the PDF")


def move_open_pdf_into_vault(program):
    """The reader's "Mover a…" ▸ "Bóveda": the Vault opens for the move (the PIN when it
    asks, the folder), moves the document and closes."""
    program.press("push button", re.compile(r"^Mover a"))
    program.press("push button", re.compile(r"^Bóveda"), timeout=30)
    deadline = time.monotonic() + 60
    while not program.query("dialog", "Elegir carpeta"):
        if program.query("label", "Escribí tu PIN"):
            enter_pin(program, VAULT_PIN)
            program.wait_gone("label", "Escribí tu PIN", timeout=60)
        check(time.monotonic() < deadline, f"the Vault never asked where to:\n{program.describe()}")
        time.sleep(0.3)
    program.press("push button", "Bóveda (inicio)")
    program.find("label", "Mover a la Bóveda", timeout=30)
    program.press("push button", "Mover")
    program.wait_gone("push button", re.compile(r"^Bloquear"), timeout=30)


SYNC_PENDING = "Guardado en la Bóveda. La sincronización quedó pendiente."


def vault_move_to_second_device():
    """Two devices of one account, each its own program with its own data and keyring:
    the first makes the account's Vault, the second opens it with the same PIN; the
    library document open in the first's reader, moved into its Vault from there, is
    listed in the second's Vault within 5 s of the first's Vault page closing."""
    values = backend_environment()
    path = make_pdf(os.path.join(WORK, "informe.pdf"))

    # The first device: the account, the account's Vault, and a document of its library.
    first, email = first_device_signed_up(values, "boveda")
    create_account_vault(first)
    open_in_library(first, path)

    # The second device: signed in, its Vault opened with the account's PIN.
    second, _ = start_profile(values, "segundo")
    answer_first_start(second)
    sign_in_in_program(second, email, ACCOUNT_PASSWORD)
    second.press("push button", "Bóveda")
    second.find("label", "Escribí tu PIN", timeout=90)
    enter_pin(second, VAULT_PIN)
    second.find("push button", re.compile(r"^Bloquear"), timeout=60)
    check(not second.query("label", re.compile(r"^informe")), "the second Vault lists the document before the move")

    # The first device moves the document open in its reader into its Vault; its page
    # synchronises before it closes.
    move_open_pdf_into_vault(first)
    check(not first.query(None, SYNC_PENDING), "the first device kept the move for a later synchronisation")
    moved = time.monotonic()
    # The first program's dialogs took the focus, so the second covered its Vault as on a
    # device left for another program; its user looks at it again.
    if second.query("label", "Contenido oculto. Tocá para continuar."):
        second.key("Shift_L")
        second.wait_gone("label", "Contenido oculto. Tocá para continuar.", timeout=30)
    second.shows(re.compile(r"^informe"), timeout=30)
    took = time.monotonic() - moved
    log(f"the second device listed the document {took:.1f} s after the first closed its Vault")
    second.screenshot("VaultMoveToSecondDevice-second")
    first.screenshot("VaultMoveToSecondDevice")
    check(took <= 5, f"the second device listed the document only after {took:.1f} s")
    second.close()
    first.close()


def vault_move_while_offline():
    """The network goes while a document moves into the account's Vault: the move is
    kept on the device, the page closes within its 4 s and says the synchronisation is
    pending, where the user is (home)."""
    values = backend_environment()
    path = make_pdf(os.path.join(WORK, "informe.pdf"))
    network = Forwarder(values["QUORVEL_BACKEND_URL"])
    program, _ = first_device_signed_up(values, "sinred", url=network.url)
    create_account_vault(program)
    open_in_library(program, path)
    network.cut()
    log("the network is gone")
    started = time.monotonic()
    move_open_pdf_into_vault(program)
    snack_bar(program, SYNC_PENDING, timeout=15)
    log(f"the page closed and said so {time.monotonic() - started:.1f} s after the move began")
    program.shows("BIENVENIDO A PDF QUORVEL")
    wait_for(lambda: not holds_text(DATA_ROOT, "Informe trimestral de ventas"), "the library still holds the PDF")
    check(sealed_documents(), "the Vault holds no sealed document after the move")
    program.screenshot("VaultMoveWhileOffline")
    program.close()


def other_device_sync(values, url, email, root, *args):
    """appprobe's sync as another device of the account: a library of its own at `root`,
    reaching the backend at `url`; what it printed."""
    appprobe = os.path.join(os.path.dirname(os.path.dirname(EXECUTABLE)), "tools", "appprobe", "appprobe")
    check(os.access(appprobe, os.X_OK), f"appprobe is not built beside the program: {appprobe}")
    done = subprocess.run([appprobe, "sync", url, "--key", values["QUORVEL_BACKEND_KEY"], email, root, *args],
                          input=ACCOUNT_PASSWORD + "\n", capture_output=True, text=True, timeout=180)
    check(done.returncode == 0, f"appprobe sync {' '.join(args)} failed:\n{done.stdout}\n{done.stderr}")
    log(f"the other device ({' '.join(args[:1])}): " + "; ".join(done.stdout.strip().splitlines()))
    return done.stdout


def library_sync_keeps_a_removed_document():
    """Another device renames a PDF that this one, not hearing of it, removes: nothing is
    lost. The PDF comes back here under its new name, and the sync banner names it and
    says why. This device's realtime channel is refused, so it learns of the rename only
    when it syncs its removal."""
    values = backend_environment()
    network = Forwarder(values["QUORVEL_BACKEND_URL"])
    path = make_pdf(os.path.join(WORK, "informe.pdf"))
    program, email = first_device_signed_up(values, "conservado", url=network.url)
    signed_in = time.monotonic()
    network.refuse_realtime()
    program.press("push button", re.compile(r"^Abrir PDF"))
    choose_in_file_dialog(program, path)
    save_open_pdf_in_library(program, "informe.pdf")

    def synced():
        """The ids of the documents in the account, once nothing waits to go."""
        for state in sync_state().values():
            waiting = any(state.get(key) for key in ("newDocuments", "changedDocuments", "deletedDocuments"))
            if state.get("documentRevisions") and not waiting:
                return list(state["documentRevisions"])
        return None
    wait_for(synced, lambda: f"the PDF did not reach the account: {sync_state()}", timeout=60)
    document = synced()[0]
    # The runs that follow a sign-in (15 s and 30 s after it) are over: from now on
    # this device syncs only when something changes here.
    time.sleep(max(0.0, signed_in + 33 - time.monotonic()))

    other = os.path.join(WORK, "otro-dispositivo")
    other_device_sync(values, network.url, email, other, "rename", document, "informe firmado.pdf")
    check(program.query("label", "informe.pdf") and not program.query("label", "informe firmado.pdf"),
          "this device heard of the rename before its removal")

    # "Más opciones" ▸ "Quitar de la biblioteca" (the menu's last entry), then "Quitar".
    program.click("push button", "Más opciones")
    time.sleep(2)
    program.key("Up")
    program.key("Return")
    program.press("push button", "Quitar", timeout=30)
    kept = ("«informe firmado.pdf» cambió en otro dispositivo, así que sigue en la Biblioteca aunque lo quitaste "
            "en este.")
    program.find("label", kept, timeout=60)
    program.find("label", "informe firmado.pdf", timeout=30)
    check(holds_text(DATA_ROOT, "Informe trimestral de ventas"), "the library no longer holds the PDF")
    program.screenshot("LibrarySyncKeepsARemovedDocument")

    # The other device still has it, and both agree.
    after = other_device_sync(values, network.url, email, other, "run")
    check(f"document: {document} - - informe firmado.pdf" in after and "pending: 0" in after,
          f"the other device lost the PDF:\n{after}")


def library_opens_when_the_network_returns():
    """The program starts while the network is gone: its account's session cannot be
    restored then. When the network comes back, well after the first attempts, the
    library syncs by itself: a PDF another device added meanwhile shows up."""
    values = backend_environment()
    network = Forwarder(values["QUORVEL_BACKEND_URL"])
    program, email = first_device_signed_up(values, "vuelve", url=network.url)
    check_fresh_library_sync(program, uploads=False)
    program.close()
    # Meanwhile another device of the account adds a PDF (its credentials are derived
    # for the address it reaches the backend at, the same as this device's).
    path = make_pdf(os.path.join(WORK, "llegada.pdf"))
    other = os.path.join(WORK, "otro-dispositivo")
    other_device_sync(values, network.url, email, other, "import", path)

    network.block()
    log("the network is gone")
    env = backend_program_environment(values)
    env["QUORVEL_BACKEND_URL"] = network.url
    program = start(env=env)
    program.shows("BIENVENIDO A PDF QUORVEL", timeout=60)
    started = time.monotonic()
    # Past the attempts that follow the start (15 s and 30 s after it).
    time.sleep(40)
    check(not program.query("label", "llegada.pdf"), "the library synced without a network")

    network.unblock()
    back = time.monotonic()
    log(f"the network is back {back - started:.0f} s after the start")
    program.find("label", "llegada.pdf", timeout=90)
    log(f"the PDF of the other device shows {time.monotonic() - back:.1f} s after the network came back")
    check(holds_text(DATA_ROOT, "Informe trimestral de ventas"), "the library does not hold the other device's PDF")
    program.screenshot("LibraryOpensWhenTheNetworkReturns")
    program.close()


CHANGES_WAITING = "Hay cambios de este dispositivo que todavía no se enviaron a tu cuenta."


def vault_changes_waiting_to_send():
    """A document moved into the account's Vault while the network is gone stays on the
    device; the Vault page opened again, still without a network, lists it and says
    under its status line that changes of this device wait to be sent."""
    values = backend_environment()
    path = make_pdf(os.path.join(WORK, "informe.pdf"))
    network = Forwarder(values["QUORVEL_BACKEND_URL"])
    program, _ = first_device_signed_up(values, "pendiente", url=network.url)
    create_account_vault(program)
    check(not program.query(None, re.compile(re.escape(CHANGES_WAITING))), "a Vault just sent says changes wait")
    open_in_library(program, path)
    network.cut()
    log("the network is gone")
    move_open_pdf_into_vault(program)
    snack_bar(program, SYNC_PENDING, timeout=15)
    program.shows("BIENVENIDO A PDF QUORVEL")
    program.press("push button", "Bóveda")
    # Within the idle time the Vault is taken over open; otherwise it asks the PIN.
    deadline = time.monotonic() + 60
    while not program.query("push button", re.compile(r"^Bloquear")):
        if program.query("label", "Escribí tu PIN"):
            enter_pin(program, VAULT_PIN)
            program.wait_gone("label", "Escribí tu PIN", timeout=60)
        check(time.monotonic() < deadline, f"the Vault never opened:\n{program.describe()}")
        time.sleep(0.3)
    program.shows(re.compile(r"^informe"), timeout=30)
    program.shows(re.compile(re.escape(CHANGES_WAITING)), timeout=60)
    program.screenshot("VaultChangesWaitingToSend")
    program.close()


SCENARIOS = {
    "FirstStart": first_start,
    "OpenFromShell": open_from_shell,
    "LongPathsFromShell": long_paths_from_shell,
    "ManyFilesFromShell": many_files_from_shell,
    "CloseWithReaderOpen": close_with_reader_open,
    "CloseWhileANoteIsPlaced": close_while_a_note_is_placed,
    "OpenFromDialog": open_from_dialog,
    "NotAPdfFromShell": not_a_pdf_from_shell,
    "UnopenableFilesFromShell": unopenable_files_from_shell,
    "FileArrivesDuringUnsavedQuestion": file_arrives_during_unsaved_question,
    "HomeFromVaultAsksAboutUnsavedChanges": home_from_vault_asks_about_unsaved_changes,
    "ControlsHaveNames": controls_have_names,
    "ReaderSearchZoomPages": reader_search_zoom_pages,
    "SaveToLibrary": save_to_library,
    "EditTextSaveAs": edit_text_save_as,
    "EditTextBesideAnAmount": edit_text_beside_an_amount,
    "VaultCreateImport": vault_create_import,
    "VaultLockUnlockWrongPin": vault_lock_unlock_wrong_pin,
    "VaultLockOut": vault_lock_out,
    "AccountSignUpSignIn": account_sign_up_sign_in,
    "ScanFlatbedIntoLibrary": scan_flatbed_into_library,
    "VaultMoveInOut": vault_move_in_out,
    "VaultEditorSave": vault_editor_save,
    "VaultSecondDocument": vault_second_document,
    "VaultEditorIdleLock": vault_editor_idle_lock,
    "VaultMemoryAfterLock": vault_memory_after_lock,
    "PrintToFile": print_to_file,
    "PrintPagesToFile": print_pages_to_file,
    "PrintToAFullDisk": print_to_a_full_disk,
    "SearchLargeManual": search_large_manual,
    "SearchArabicAndLigature": search_arabic_and_ligature,
    "RotateSplit": rotate_split,
    "Conversions": conversions,
    "NoteAndSignature": note_and_signature,
    "NoteBoxInView": note_box_in_view,
    "WrittenTextEveryScript": written_text_every_script,
    "PasteFromAnEmptyClipboard": paste_from_an_empty_clipboard,
    "TwoProfilesShareTheLibrary": two_profiles_share_the_library,
    "VaultMoveToSecondDevice": vault_move_to_second_device,
    "VaultMoveWhileOffline": vault_move_while_offline,
    "LibrarySyncKeepsARemovedDocument": library_sync_keeps_a_removed_document,
    "VaultChangesWaitingToSend": vault_changes_waiting_to_send,
    "LibraryOpensWhenTheNetworkReturns": library_opens_when_the_network_returns,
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
            # Kept next to the shots: what the program said, and the messages it showed.
            program.keep_log(f"{name}-failed-{os.path.basename(program.log_path)[:-4]}")
            # What the program said: the reason is often there, not on the screen.
            print(f"---- {program.log_path} ----\n{program.output()[-6000:]}", flush=True)
        return 1
    print(f"PASSED {name} in {time.monotonic() - started:.1f} s", flush=True)
    return 0


class SkipScenario(Exception):
    pass


if __name__ == "__main__":
    sys.exit(main())
