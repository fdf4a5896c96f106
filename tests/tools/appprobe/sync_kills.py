#!/usr/bin/env python3
"""Three libraries of one account, changed by `appprobe sync` processes of which most
are killed (SIGKILL): half at a random moment (while signing in, replaying, pulling,
making the change or pushing it), half the moment the library's index is written,
before the change is recorded for the account. The changes: imports, renames, moves,
removals, favourites, folders made, renamed and removed. Then each library runs until
nothing is pending, and every one of them must hold what the account holds (what a
new library fetches from it).

Environment: APPPROBE, URL, EMAIL, PASSWORD, OUTBOX, WORK (as the other sync scripts),
KILLS (how many processes to kill, default 60), SEED (the random choices, printed; a
rerun with it makes the same choices, the moments of the kills still vary), BUDGET
(seconds the killing may take, default 240). Prints "== NAME" steps and ends with
"equal: yes" or "equal: no"; exit status 0 only when every library ended equal to the
account with nothing pending after at least 50 kills (or KILLS, when fewer).
"""
import json
import os
import random
import subprocess
import sys
import time

APPPROBE = os.environ["APPPROBE"]
URL = os.environ["URL"]
EMAIL = os.environ["EMAIL"]
PASSWORD = os.environ["PASSWORD"]
WORK = os.environ["WORK"]
KILLS = int(os.environ.get("KILLS", "60"))
BUDGET = float(os.environ.get("BUDGET", "240"))
SEED = int(os.environ.get("SEED", str(int(time.time() * 1000) % 1000000)))
ROOTS = [os.path.join(WORK, name) for name in ("a", "b", "c")]

rng = random.Random(SEED)
print("seed:", SEED, flush=True)


def sync_command(root, *args):
    return [APPPROBE, "sync", URL, EMAIL, root, *args]


def sync(root, *args):
    """One whole process; its output."""
    run = subprocess.run(sync_command(root, *args), input=PASSWORD + "\n", capture_output=True, text=True,
                         timeout=300)
    if "Sanitizer" in run.stderr:
        print(run.stderr, file=sys.stderr)
        sys.exit("a sanitizer report")
    return run.stdout


def facts(output, name):
    prefix = name + ": "
    return [line[len(prefix):] for line in output.splitlines() if line.startswith(prefix)]


def library(root):
    """The ids of the documents and folders the library's index holds now."""
    try:
        with open(os.path.join(root, "library.json"), "rb") as index:
            data = json.loads(index.read(4 << 20))
        return [d["id"] for d in data["documents"]], [f["id"] for f in data["folders"]]
    except (OSError, ValueError, KeyError, TypeError):
        return [], []


def index_identity(root):
    try:
        status = os.stat(os.path.join(root, "library.json"))
        return status.st_ino, status.st_mtime_ns, status.st_size
    except OSError:
        return None


def one_page_pdf(label):
    return (b"%PDF-1.4\n% " + label.encode() + b"\n1 0 obj <</Type/Catalog/Pages 2 0 R>> endobj\n"
            b"2 0 obj <</Type/Pages/Kids[3 0 R]/Count 1>> endobj\n"
            b"3 0 obj <</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>> endobj\n"
            b"trailer <</Root 1 0 R>>\n%%EOF\n")


counter = 0


def fresh_pdf():
    global counter
    counter += 1
    path = os.path.join(WORK, "pdfs", "doc-%d.pdf" % counter)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as pdf:
        pdf.write(one_page_pdf("doc %d %d" % (SEED, counter)))
    return path


def a_change(root):
    documents, folders = library(root)
    # Imports outweigh removals, so that the libraries keep something to change.
    kinds = ["import", "import", "import", "mkdir"]
    if documents:
        kinds += ["rename", "rename", "move", "move", "remove", "favorite"]
    if folders:
        kinds += ["rename-folder", "rmdir"]
    kind = rng.choice(kinds)
    global counter
    counter += 1
    if kind == "import":
        args = ["import", fresh_pdf()]
        if folders and rng.random() < 0.5:
            args += ["--folder", rng.choice(folders)]
        return args
    if kind == "mkdir":
        args = ["mkdir", "Carpeta %d" % counter]
        if folders and rng.random() < 0.3:
            args += ["--parent", rng.choice(folders)]
        return args
    if kind == "rename":
        return ["rename", rng.choice(documents), "nombre %d.pdf" % counter]
    if kind == "move":
        return ["move", rng.choice(documents), rng.choice(folders + ["-"])]
    if kind == "remove":
        return ["remove", rng.choice(documents)]
    if kind == "favorite":
        return ["favorite", rng.choice(documents)]
    if kind == "rename-folder":
        return ["rename-folder", rng.choice(folders), "Carpeta %d" % counter]
    return ["rmdir", rng.choice(folders)]


print("== setup", flush=True)
sync(ROOTS[0], "run")
for root in ROOTS:
    sync(root, "import", fresh_pdf())
durations = []
for root in ROOTS:
    started = time.monotonic()
    sync(root, "run")
    durations.append(time.monotonic() - started)

print("== kills", flush=True)
kills = 0
began = time.monotonic()
while kills < KILLS and time.monotonic() - began < BUDGET:
    root = rng.choice(ROOTS)
    args = a_change(root)
    # Anywhere in the life of the process, a little beyond its usual end too; or the
    # moment its library's index changes, before what follows the write (the change's
    # record for the account) is done.
    typical = sorted(durations)[len(durations) // 2]
    delay = rng.uniform(0.0, 1.2 * typical)
    at_index_write = rng.random() < 0.5
    index_before = index_identity(root)
    started = time.monotonic()
    process = subprocess.Popen(sync_command(root, *args), stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, text=True)
    process.stdin.write(PASSWORD + "\n")
    process.stdin.close()
    if at_index_write:
        while process.poll() is None and index_identity(root) == index_before:
            if time.monotonic() - started > 3 * typical + 5:
                break
            time.sleep(0.0005)
        delay = 0.0
    try:
        process.wait(delay)
        durations.append(time.monotonic() - started)
        errors = process.stderr.read()
        if "Sanitizer" in errors:
            print(errors, file=sys.stderr)
            sys.exit("a sanitizer report")
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        kills += 1
    process.stderr.close()
print("kills:", kills, flush=True)

def local_only(root):
    """Documents the library keeps out of the account: a file an import killed before
    its index write left behind comes back at the next load as a recovered document
    that stays on this device."""
    try:
        with open(os.path.join(root, "library.json"), "rb") as index:
            data = json.loads(index.read(4 << 20))
        return {d["id"] for d in data["documents"] if not d.get("cloudEligible", True)}
    except (OSError, ValueError, KeyError, TypeError):
        return set()


def contents(output, root=None):
    skipped = local_only(root) if root else set()
    return sorted("folder " + line for line in facts(output, "folder")) + sorted(
        "document " + line for line in facts(output, "document") if line.split(" ", 1)[0] not in skipped)


def clean(output):
    return facts(output, "pending") == ["0"] and facts(output, "issue") == ["none"]


print("== settle", flush=True)
# A library that sends something in its run reaches the ones that ran before it in the
# next round: rounds go on until all of them are clean and alike.
outputs = {}
for round_number in range(6):
    outputs = {root: sync(root, "run") for root in ROOTS}
    if all(clean(out) for out in outputs.values()) and len({str(contents(out, root)) for root, out in outputs.items()}) == 1:
        break
print("rounds:", round_number + 1)
account = sync(os.path.join(WORK, "account"), "run")


equal = True
for root, output in outputs.items():
    name = os.path.basename(root)
    print("%s pending: %s issue: %s" % (name, facts(output, "pending"), facts(output, "issue")))
    if not clean(output):
        equal = False
    for document in sorted(local_only(root)):
        print("%s keeps %s on this device only" % (name, document))
    if contents(output, root) != contents(account):
        equal = False
        print("%s differs from the account:" % name)
        for line in sorted(set(contents(output, root)) ^ set(contents(account))):
            print("  ", "account" if line in contents(account) else name, line)
print("account holds %d items" % len(contents(account)))
print("equal:", "yes" if equal else "no", flush=True)
sys.exit(0 if equal and kills >= min(KILLS, 50) else 1)
