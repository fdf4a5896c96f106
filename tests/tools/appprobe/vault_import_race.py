#!/usr/bin/env python3
"""Two appprobe processes on one Vault, interleaved by hand: an import whose sealed file
is written waits for the Vault folder's lock (held here), and is stopped (SIGSTOP) there;
the lock is let go and another process's unlock finds the unlisted file and lists it as
"Documento recuperado 1.pdf"; then the import goes on (SIGCONT). Its commit must be
refused, and the sealed file, now the only copy of a document the Vault lists, must stay:
the next unlock lists the document as available and reads it back byte for byte.

    vault_import_race.py APPPROBE [WORK_DIR]

Needs the user's Secret Service (scripts/with-keyring.sh) for the device record. The
moment the import is stopped is caught from outside, so a run that misses it (the
import took the lock first) starts again on a fresh Vault, up to a few times. Exit
status 0 only when the import was stopped at the moment meant and everything held.
"""
import fcntl
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

APPPROBE = sys.argv[1]
WORK = sys.argv[2] if len(sys.argv) > 2 else None
PIN = "2468"
# The largest PDF the Vault takes: its sealed file takes long enough to write that the
# stop lands before the import asks for the lock.
PDF_BYTES = 30 * 1024 * 1024
SEAL_OVERHEAD = 32
ATTEMPTS = 5


def fail(message):
    print("FAIL:", message, file=sys.stderr, flush=True)
    sys.exit(1)


def vault(root, *words):
    """One whole process with the PIN on standard input; its completed run."""
    run = subprocess.run([APPPROBE, "vault", "--root", root, *words], input=PIN + "\n", capture_output=True,
                         text=True, timeout=900)
    if "Sanitizer" in run.stderr:
        print(run.stderr, file=sys.stderr)
        fail("a sanitizer report")
    return run


def checked(root, *words):
    run = vault(root, *words)
    if run.returncode != 0:
        fail("vault %s exited %d: %s" % (" ".join(words), run.returncode, run.stderr.strip()))
    return run.stdout


def open_paths(pid):
    """What the process has open, by path."""
    paths = []
    directory = "/proc/%d/fd" % pid
    try:
        names = os.listdir(directory)
    except OSError:
        return paths
    for name in names:
        try:
            paths.append(os.readlink(os.path.join(directory, name)))
        except OSError:
            pass
    return paths


def sealed_files(documents):
    try:
        return sorted(name for name in os.listdir(documents) if name.endswith(".pdf.aead"))
    except FileNotFoundError:
        return []


def attempt(work, number):
    """One run of the interleaving; False when the stop came too late to mean anything."""
    root = os.path.join(work, "root%d" % number)
    folder = os.path.join(root, "vault")
    documents = os.path.join(folder, "documents")
    checked(root, "create")
    source = os.path.join(work, "big%d.pdf" % number)
    with open(source, "wb") as out:
        out.write(b"%PDF-1.7\n%% race\n")
        out.write(os.urandom(PDF_BYTES - out.tell()))
    before = sealed_files(documents)

    importer = subprocess.Popen([APPPROBE, "vault", "--root", root, "import", source], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    importer.stdin.write(PIN + "\n")
    importer.stdin.close()
    importer.stdin = None
    held = None
    try:
        # Stopped the moment its sealed file appears, while it is still written.
        deadline = time.monotonic() + 600
        while True:
            written = [name for name in sealed_files(documents) if name not in before]
            if written:
                importer.send_signal(signal.SIGSTOP)
                break
            if importer.poll() is not None:
                fail("the import ended before it wrote a sealed file: %s" % importer.stderr.read().strip())
            if time.monotonic() > deadline:
                fail("the import wrote no sealed file")
            time.sleep(0.0005)
        name = written[0]
        sealed = os.path.join(documents, name)
        document_id = name.split(".")[0]
        held = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
        try:
            fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            print("attempt %d: the import had the lock already; again" % number, flush=True)
            importer.send_signal(signal.SIGCONT)
            importer.wait(timeout=600)
            return False
        # On again, until its file is whole and durable and it waits for the folder's lock:
        # the folder itself open, the document store no longer.
        importer.send_signal(signal.SIGCONT)
        deadline = time.monotonic() + 600
        while True:
            opened = open_paths(importer.pid)
            whole = os.path.exists(sealed) and os.path.getsize(sealed) == PDF_BYTES + SEAL_OVERHEAD
            if whole and folder in opened and documents not in opened and sealed not in opened:
                time.sleep(0.2)
                if folder in open_paths(importer.pid):
                    importer.send_signal(signal.SIGSTOP)
                    break
            if importer.poll() is not None:
                fail("the import ended while the lock was held: %s" % importer.stderr.read().strip())
            if time.monotonic() > deadline:
                fail("the import never waited for the lock")
            time.sleep(0.005)
        os.close(held)
        held = None
        print("attempt %d: import stopped waiting for the lock, its sealed file %s written" % (number, name),
              flush=True)

        # Another process's unlock finds the unlisted file and lists it.
        listing = checked(root, "list")
        recovered = [line for line in listing.splitlines() if line.startswith(document_id + "\t")]
        if len(recovered) != 1 or "\tDocumento recuperado 1.pdf" not in recovered[0]:
            fail("the other unlock did not list the sealed file as found: %r" % listing)
        print("other unlock listed it:", recovered[0], flush=True)

        importer.send_signal(signal.SIGCONT)
        out, err = importer.communicate(timeout=900)
    finally:
        if held is not None:
            os.close(held)
        if importer.poll() is None:
            importer.send_signal(signal.SIGCONT)
            importer.kill()
            importer.wait()
    if "Sanitizer" in err:
        print(err, file=sys.stderr)
        fail("a sanitizer report")
    if importer.returncode == 0:
        fail("the stopped import was committed over the other's listing: %s" % out.strip())
    print("import refused: exit %d, %s" % (importer.returncode, err.strip()), flush=True)
    if not os.path.isfile(sealed):
        fail("the refused import deleted the sealed file the Vault lists")

    listing = checked(root, "list")
    line = [each for each in listing.splitlines() if each.startswith(document_id + "\t")]
    if len(line) != 1 or line[0].endswith("\tunavailable"):
        fail("the found document is not listed as available: %r" % listing)
    target = os.path.join(work, "read%d.pdf" % number)
    checked(root, "read", document_id, target)
    with open(source, "rb") as a, open(target, "rb") as b:
        if a.read() != b.read():
            fail("the found document does not read back as imported")
    print("the found document stays listed and reads back whole", flush=True)
    return True


def main():
    work = WORK or tempfile.mkdtemp()
    try:
        for number in range(1, ATTEMPTS + 1):
            if attempt(work, number):
                print("import race passed", flush=True)
                return
        fail("no attempt stopped the import before it took the lock")
    finally:
        if WORK is None:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
