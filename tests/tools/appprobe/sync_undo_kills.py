#!/usr/bin/env python3
"""Two libraries of one account: library a changes an item, library b's run that pulls
the change is killed (SIGKILL) the moment b's index is written, before the run records
the row; then a takes its change back. Once both have run, the undo stands: both
libraries hold what the account holds, and that is the item as it was before the change
(a folder removed on a stays removed).

One account per case: favourite and back, document renamed and back, folder renamed
and back, document moved into a folder and back out with the folder removed. The
"-merge" cases give b a change of its own, made offline before the pull, to another
field of the item (the document's name) or to the same one (the folder's name): b's run
merges, and b's own change to another field stands as well.

Environment: APPPROBE, URL, EMAIL (one address is made from it per case), PASSWORD,
OUTBOX, WORK. Prints "== CASE" steps with "killed at index write: yes|no" and
"CASE: undo stands" or "CASE: undo lost" lines; exit status 0 only when the undo stood
in every case.
"""
import json
import os
import subprocess
import sys
import time

APPPROBE = os.environ["APPPROBE"]
URL = os.environ["URL"]
PASSWORD = os.environ["PASSWORD"]
OUTBOX = os.environ["OUTBOX"]
WORK = os.environ["WORK"]
local, domain = os.environ["EMAIL"].split("@", 1)


def run(email, *args):
    result = subprocess.run([APPPROBE, "sync", URL, email, *args], input=PASSWORD + "\n",
                            capture_output=True, text=True, timeout=300)
    if "Sanitizer" in result.stderr:
        print(result.stderr, file=sys.stderr)
        sys.exit("a sanitizer report")
    return result.stdout


def facts(output, name):
    prefix = name + ": "
    return [line[len(prefix):] for line in output.splitlines() if line.startswith(prefix)]


def sign_up(email):
    run(email, "signup")
    code = None
    with open(OUTBOX) as outbox:
        for line in outbox:
            message = json.loads(line)
            if message["to"] == email and message["type"] == "signup":
                code = message["code"]
    run(email, "confirm", code)


def index_identity(root):
    try:
        status = os.stat(os.path.join(root, "library.json"))
        return status.st_ino, status.st_mtime_ns, status.st_size
    except OSError:
        return None


def index_holds(root, pulled):
    try:
        with open(os.path.join(root, "library.json")) as index:
            return pulled(json.load(index))
    except (OSError, ValueError):
        return False


def killed_at_index_write(email, root, pulled=None):
    """Runs b's sync and kills it the moment its index changes (to hold what `pulled`
    looks for, when given)."""
    before = index_identity(root)
    process = subprocess.Popen([APPPROBE, "sync", URL, email, root, "run"], stdin=subprocess.PIPE,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, text=True)
    process.stdin.write(PASSWORD + "\n")
    process.stdin.close()
    while process.poll() is None and (index_identity(root) == before or
                                      (pulled is not None and not index_holds(root, pulled))):
        time.sleep(0.0002)
    process.kill()
    print("killed at index write:", "yes" if process.wait() == -9 else "no", flush=True)


def one_page_pdf(path):
    with open(path, "wb") as pdf:
        pdf.write(b"%PDF-1.4\n% undo\n1 0 obj <</Type/Catalog/Pages 2 0 R>> endobj\n"
                  b"2 0 obj <</Type/Pages/Kids[3 0 R]/Count 1>> endobj\n"
                  b"3 0 obj <</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>> endobj\n"
                  b"trailer <</Root 1 0 R>>\n%%EOF\n")
    return path


def contents(output):
    return sorted("folder " + line for line in facts(output, "folder")) + sorted(
        "document " + line for line in facts(output, "document"))


all_stood = True
for case in ("favorite", "rename", "folder", "moveback", "favorite-merge", "moveback-merge", "folder-merge"):
    print("==", case, flush=True)
    email = "%s-%s@%s" % (local, case, domain)
    work = os.path.join(WORK, case)
    os.makedirs(work)
    a, b = os.path.join(work, "a"), os.path.join(work, "b")
    sign_up(email)
    pdf = one_page_pdf(os.path.join(work, "informe.pdf"))
    folder = facts(run(email, a, "mkdir", "Carpeta"), "created")[0]
    document = facts(run(email, a, "import", pdf), "imported")[0]
    run(email, b, "run")
    before = contents(run(email, a, "run"))
    merge = case.endswith("-merge")
    case = case[:-len("-merge")] if merge else case
    if merge and case == "folder":
        run(email, b, "--offline", "rename-folder", folder, "Mia")
    elif merge:
        run(email, b, "--offline", "rename", document, "de-b.pdf")
        before = [line.replace("informe.pdf", "de-b.pdf") if line.startswith("document ") else line
                  for line in before]
    if case == "favorite":
        run(email, a, "favorite", document)
    elif case == "rename":
        run(email, a, "rename", document, "borrador.pdf")
    elif case == "folder":
        run(email, a, "rename-folder", folder, "Dos")
    else:
        run(email, a, "move", document, folder)
    pulled = None
    if merge and case == "favorite":
        pulled = lambda index: any(d["id"] == document and d.get("isFavorite") for d in index["documents"])
    elif merge and case == "moveback":
        pulled = lambda index: any(d["id"] == document and d.get("folderId") == folder for d in index["documents"])
    elif merge:
        pulled = lambda index: any(f["id"] == folder and f.get("name") == "Dos" for f in index["folders"])
    killed_at_index_write(email, b, pulled)
    if case == "favorite":
        run(email, a, "favorite", document)
    elif case == "rename":
        run(email, a, "rename", document, "informe.pdf")
    elif case == "folder":
        run(email, a, "rename-folder", folder, "Carpeta")
    else:
        run(email, a, "move", document, "-")
        run(email, a, "rmdir", folder)
        before = [line for line in before if not line.startswith("folder ")]
    outputs = [run(email, b, "run"), run(email, b, "run"), run(email, a, "run")]
    account = contents(run(email, os.path.join(work, "fresh"), "run"))
    clean = all(facts(out, "pending") == ["0"] and facts(out, "issue") == ["none"] for out in outputs[1:])
    stood = clean and account == before and contents(outputs[1]) == account and contents(outputs[2]) == account
    if not stood:
        all_stood = False
        print("before:", before)
        for name, out in (("b", outputs[1]), ("a", outputs[2])):
            print(name, "pending:", facts(out, "pending"), "issue:", facts(out, "issue"), contents(out))
        print("account:", account)
    print("%s%s: undo %s" % (case, "-merge" if merge else "", "stands" if stood else "lost"), flush=True)
sys.exit(0 if all_stood else 1)
