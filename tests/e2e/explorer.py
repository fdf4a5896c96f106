#!/usr/bin/python3
"""Explores the assembled program: from a seed, a long random walk through the real
tovrin_pdf over the accessibility bus, as a person who tries everything would.

    /usr/bin/python3 tests/e2e/explorer.py build/asan/host/tovrin_pdf [--seed N] [--minutes M]
        [--walk-minutes W] [--replay FILE] [--shrink-minutes S] [--report DIR]

Each walk runs in a session of its own, as a scenario does (tests/e2e/run-scenario.sh:
private X server, D-Bus session, keyring, accessibility bus and data folders). Its start is
fixed: fixture PDFs in the library, a Vault with a known PIN holding one document, an
account signed in when the local backend runs, and a document open in the reader. Then,
until its time is up, it presses any visible enabled control, opens menus and chooses
entries, types into fields (words, very long text, digits, right-to-left and combining
text, paths), answers file dialogs, goes back, closes tabs, switches the language, locks
and unlocks the Vault (its PIN pressed, or typed with slips and Backspace, slowly or as
fast as the keys go) and resizes the window. With the real mouse and keyboard (XTest) it
right-clicks rows, pages, tabs and selected text, opens context menus by the Menu key and
Shift+F10 and walks them, drags (selects text, draws, moves what is on a page, pulls
scroll bars and tabs), turns the wheel with and without Ctrl, walks a screen by Tab and
arrows only, and fills the print dialog's page list, copies and order. From outside, a
second start hands the program a file (as the desktop does), another program drags files
over the window and drops them (X11's drag and drop, as from a file manager: a PDF, odd
names, a file that is no PDF, two files, one no longer there; taken or refused, the walk
goes on), the file it shows is changed, cut or deleted, and with an account the network
to the backend is cut or the backend stops (a relay of the walk's own between them). The
desktop's opener and mailer are stand-ins and the office is the real one behind a
stand-in's gate: each waits, held, until the screen that started it is gone, and the walk
records when it let each go, so that a replay repeats that timing. Printing reaches no
print server and the scanner is SANE's test device.

A walk fails on a crash, a sanitizer report, a Qt warning not proven harmless (see
HARMLESS_WARNINGS), a window that does not answer the accessibility bus within 10 s, or a
modal dialog left with no way out. Every walk keeps the program's log in DIR. A failure
prints the seed and the actions taken, writes them to DIR/explorer-SEED.json (with a
screenshot beside it), and the walk is replayed from them and shortened to the fewest
actions that still fail (within --shrink-minutes). `--replay FILE` replays (and shortens)
a walk written so.

--minutes is the whole run's time: walks of --walk-minutes each, with fresh seeds after
the first, until it is spent. Exits 0 when no walk failed, 1 otherwise.
"""

import argparse
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))

# A program that does not answer the accessibility bus for this long has hung.
ANSWER_TIMEOUT = 10.0
# How long a modal dialog may stay without any enabled button before it counts as a
# dialog with no way out (work it shows may finish in that time).
MODAL_GRACE = 30.0

# Qt's own warnings that the program used an object after it was deleted, or handed the
# accessibility bridge one that is gone. (Not "Accessible invalid" nor "Could not find
# accessible on path": those answer a client that asked about a node that went away
# meanwhile, as any screen reader may.)
DELETED_OBJECT_WARNING = re.compile(
    r"QObject: shared QObject was deleted directly"
    r"|QCoreApplication::(notify|postEvent): Unexpected null receiver"
    r"|QObject::(connect|disconnect): (invalid|Unexpected) nullptr parameter"
    r"|Invalid child in QAccessibleEvent"
    r"|Cannot create accessible child interface for object"
    r"|(ValueChanged|Selection|StateChanged) event from invalid accessible"
    r"|AtSpiAdaptor::notifyAbout(Creation|Destruction): Could not find parent")
SANITIZER_REPORT = re.compile(r"ERROR: (Address|Leak|UndefinedBehavior)Sanitizer|runtime error:"
                              r"|SUMMARY: \w+Sanitizer")
# Any warning Qt prints: a class's complaint ("QWidget::setMinimumSize: …", "QObject::connect:
# …", "QPainter::begin: …", "QThread: Destroyed while …"), one naming its object before the
# colon ("QIODevice::read (QFile, "…"): device not open"), one naming a function with its
# parentheses and no colon ("QBackingStore::endPaint() called with active painter …"), a
# logging category's ("qt.qpa.xcb: …") or one marked "Qt WARNING". The program itself
# prints no such line.
QT_WARNING = re.compile(r"^\s*(Q[A-Z]\w+(::~?\w+)*(\(\))?( \([^)]*\))?: |Q[A-Z]\w+(::~?\w+)+\(\) "
                        r"|qt\.[\w.]+: |.*\bQt WARNING\b)")
# Warnings proven harmless, each with why.
HARMLESS_WARNINGS = [
    # The accessibility bridge answers a client (the walk itself) that asked about a node
    # that went away meanwhile, as any screen reader may; the node is not used.
    re.compile(r"AtSpiAdaptor: Accessible invalid|Could not find accessible on path"),
    # Qt's file dialog's own list, asked by the bus for a row its folder model no longer
    # has (the listing changes while the walk reads it): the bridge answers with no node.
    # The desktop's opener may stay until the document's window closes; the program keeps
    # it as its own child and, at its exit, Qt ends the opener (not the handler it started)
    # and says so. Only the opener: an office conversion cut so would be a fault.
    re.compile(r'QProcess: Destroyed while process \("[^"]*/xdg-open"\) is still running'),
    re.compile(r'QAccessibleTree::indexFromLogical: invalid index: .* for\s+QTreeView\(0x[0-9a-f]+, name ?= ?"treeView"\)'),
    # Qt's TIFF reader reading a damaged or cut TIFF (which the program reads on purpose,
    # to refuse or convert it): libtiff asks it to seek to a tag or directory past the
    # end of the bytes, and the buffer says so before libtiff skips the tag or stops.
    # The program itself never seeks a buffer.
    re.compile(r"QBuffer::seek: Invalid pos: \d+$"),
]

# Faults already known and being mended by others. A walk that meets one says which it
# is; an action that meets one before its mend lands is avoided by an exclusion in
# EXCLUSIONS below, which names the fault.
KNOWN_FAULTS = [
    ("the Vault's second document crashes its reader (VaultPage::refreshReader)",
     re.compile(r"VaultPage::refreshReader")),
]


def qt_warning(line):
    """Whether a line of the program's log is a Qt warning not proven harmless."""
    if DELETED_OBJECT_WARNING.search(line):
        return True
    return bool(QT_WARNING.search(line)) and not any(p.search(line) for p in HARMLESS_WARNINGS)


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


def log_fault(text):
    """The first fault a program's log shows, as a failure (kind, signature, detail): a
    sanitizer's report, else a Qt warning not proven harmless; None when it shows none."""
    report = SANITIZER_REPORT.search(text)
    if report:
        return {"kind": "sanitizer", "signature": sanitizer_signature(text[report.start():]),
                "detail": text[max(0, report.start() - 2000):][-12000:]}
    for line in text.splitlines():
        if qt_warning(line):
            return {"kind": "warning", "signature": warning_signature(line), "detail": text[-8000:]}
    return None


# =========================================================================================
# Outside the session: walks, their results, replays and shortening
# =========================================================================================


# The actions of every walk of this run, by kind, for its closing figures.
KINDS = {}


def run_walk(executable, spec, report_dir, label):
    """One walk in a fresh session; returns its result (the actions taken, and the failure
    if any)."""
    os.makedirs(report_dir, exist_ok=True)
    with tempfile.NamedTemporaryFile("w", suffix=".json", dir=report_dir, delete=False) as f:
        json.dump(spec, f, ensure_ascii=False)
        spec_path = f.name
    result_path = spec_path[:-5] + "-result.json"
    spec["result"] = result_path
    with open(spec_path, "w") as f:
        json.dump(spec, f, ensure_ascii=False)
    env = dict(os.environ, QUORVEL_E2E_DRIVER=os.path.abspath(__file__),
               QUORVEL_E2E_SHOTS=report_dir)
    started = time.monotonic()
    # The session's own bound: the walk's time, its start and its end, with room.
    bound = spec.get("seconds", 0) + 600 + 60 * len(spec.get("actions") or [])
    # A group of its own: at the bound the whole session goes, its X server and bus included,
    # not only the script that started them.
    session = subprocess.Popen([os.path.join(HERE, "run-scenario.sh"), executable, "--inner", spec_path],
                               env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
    try:
        data, _ = session.communicate(timeout=bound)
        status = session.returncode
    except subprocess.TimeoutExpired:
        for sig in (signal.SIGTERM, signal.SIGKILL):
            try:
                os.killpg(session.pid, sig)
            except ProcessLookupError:
                break
            try:
                session.wait(10)
                break
            except subprocess.TimeoutExpired:
                continue
        data, _ = session.communicate()
        status = None
        log_line(f"{label}: the session passed its bound of {bound} s and was ended")
    output = data.decode("utf-8", "replace")
    took = time.monotonic() - started
    result = {}
    if os.path.exists(result_path):
        with open(result_path) as f:
            result = json.load(f)
    os.unlink(spec_path)
    if os.path.exists(result_path):
        os.unlink(result_path)
    result.setdefault("actions", [])
    result["took"] = took
    result["output"] = output
    if result.get("failure") is None and status not in (0,):
        # The walk itself could not go on (its start failed, or the session broke).
        result["failure"] = {"kind": "walk", "signature": "walk: the walk could not go on",
                             "detail": f"the session ended with {status}:\n{output[-6000:]}"}
    kinds = {}
    for action in result["actions"]:
        kind = kind_of(action)
        kinds[kind] = kinds.get(kind, 0) + 1
        KINDS[kind] = KINDS.get(kind, 0) + 1
    with open(os.path.join(report_dir, f"walk-{spec.get('label', 'walk')}.json"), "w") as f:
        json.dump({"seed": spec.get("seed"), "actions": result["actions"], "failure": result.get("failure"),
                   "took": took}, f, ensure_ascii=False, indent=1)
    log_line(f"{label}: {len(result['actions'])} actions ({', '.join(f'{k} {n}' for k, n in sorted(kinds.items()))}) "
             f"in {took:.0f} s, "
             f"{'failed: ' + result['failure']['signature'] if result.get('failure') else 'no failure'}")
    return result


def kind_of(action):
    """An action's kind in the figures: what happened outside is counted by what it was
    (a drop from another program apart from a second start)."""
    if action["do"] == "outside":
        return f"outside {action['what'].replace('_', ' ')}"
    return action["do"]


def log_line(text):
    print(f"explorer: {text}", flush=True)


def known_fault(failure):
    for name, pattern in KNOWN_FAULTS:
        if pattern.search(failure.get("detail", "")):
            return name
    return None


def replay_fails(executable, seed, actions, signature, report_dir, label, options):
    # The label names the replay's files too.
    spec = dict(options, seed=seed, actions=actions, seconds=0, label=re.sub(r"[^\w.-]+", "-", label))
    result = run_walk(executable, spec, report_dir, label)
    failure = result.get("failure")
    return bool(failure) and failure["signature"] == signature, result


def shorten(executable, seed, actions, signature, report_dir, budget, options):
    """The fewest actions that still fail with the same signature, within `budget` seconds:
    first the shortest tail of the walk that fails alone, then chunks of it taken out one
    by one (delta debugging)."""
    deadline = time.monotonic() + budget
    best = list(actions)
    attempt = [0]

    def fails(candidate):
        if time.monotonic() >= deadline:
            return False
        attempt[0] += 1
        ok, _ = replay_fails(executable, seed, candidate, signature, report_dir,
                             f"shortening try {attempt[0]} ({len(candidate)} actions)", options)
        return ok

    # Most faults need only the last few actions: the shortest failing tail first.
    length = 1
    while length < len(best) and time.monotonic() < deadline:
        if fails(best[-length:]):
            best = best[-length:]
            break
        length *= 2
    # Then chunks out, halving their size.
    chunks = 2
    while len(best) > 1 and time.monotonic() < deadline:
        size = max(1, len(best) // chunks)
        removed = False
        start = 0
        while start < len(best) and time.monotonic() < deadline:
            candidate = best[:start] + best[start + size:]
            if candidate and fails(candidate):
                best = candidate
                removed = True
            else:
                start += size
        if not removed:
            if size == 1:
                break
            chunks = min(len(best), chunks * 2)
    return best


def describe_actions(actions):
    return "\n".join(f"  {i + 1:4d}. {describe_action(a)}" for i, a in enumerate(actions))


def describe_action(action):
    kind = action["do"]
    if kind == "press":
        return f"press {action['role']} {action['name']!r}" + (f" (#{action['nth'] + 1})" if action.get("nth") else "")
    if kind == "tile":
        return f"start the tile {action['name']!r}"
    if kind == "print":
        return f"print dialog ← {action['path']}"
    if kind == "point":
        return f"{'double ' if action.get('double') else ''}click at {action['x']:.2f},{action['y']:.2f} of the window"
    if kind == "click":
        return f"click {action['role']} {action['name']!r}" + (f" (#{action['nth'] + 1})" if action.get("nth") else "")
    if kind == "menu":
        chosen = action.get("entry") or "+".join(action.get("keys", []))
        return f"menu {action['button']!r} → {chosen}"
    if kind == "type":
        text = action["text"]
        shown = text if len(text) <= 60 else f"{text[:40]}… ({len(text)} characters)"
        return f"type {shown!r} into {action['role']} {action['name']!r}" + (" + Return" if action.get("enter") else "")
    if kind == "key":
        return "key " + "+".join([*action.get("modifiers", []), action["key"]])
    if kind == "resize":
        return f"resize the window to {action['width']}x{action['height']}"
    if kind == "pin":
        return f"PIN {action['digits']}"
    if kind == "file":
        return f"file dialog ← {action['path']}"
    if kind == "sign_in":
        return "sign in with the walk's account"
    if kind == "wait":
        return f"wait {action['seconds']} s"
    on = f" on {action['role']} {action['name']!r}" + (f" (#{action['nth'] + 1})" if action.get("nth") else "") \
        if action.get("role") else " in the window"
    if kind == "right_click":
        return f"right click at {action['x']:.2f},{action['y']:.2f}{on}"
    if kind == "context_key":
        return f"context menu key {action['key']}"
    if kind == "drag":
        (x0, y0), (x1, y1) = action["path"][0], action["path"][-1]
        return (f"drag ({action['what']}) {x0:.2f},{y0:.2f} → {x1:.2f},{y1:.2f} in {len(action['path']) - 1} steps"
                f"{on}" + (", then a right click" if action.get("menu") else ""))
    if kind == "wheel":
        return (f"{'Ctrl+' if action.get('ctrl') else ''}wheel {'down' if action['down'] else 'up'} "
                f"×{action['clicks']} at {action['x']:.2f},{action['y']:.2f}{on}")
    if kind == "keyboard":
        return "keys " + " ".join("+".join([*m, k]) for k, m in action["keys"])
    if kind == "pin_keys":
        return f"PIN typed {' '.join(action['strokes'])}" + (" (fast)" if action.get("fast") else "")
    if kind == "print_form":
        return (f"print dialog: pages {action['pages']!r}, copies {action['copies']!r}"
                f"{', reversed' if action.get('reverse') else ''}{', collated' if action.get('collate') else ''}, "
                f"then {action['then']} ← {action['path']}")
    if kind == "outside" and action["what"] == "drop":
        on = f" on {action['role']} {action['name']!r}" + (f" (#{action['nth'] + 1})" if action.get("nth") else "") \
            if action.get("role") else " in the window"
        return (f"outside: drop {', '.join(action['paths'])} at {action['x']:.2f},{action['y']:.2f}{on} "
                f"after {action.get('steps', 1)} moves")
    if kind == "outside":
        return f"outside: {action['what'].replace('_', ' ')} {action['path']}"
    if kind == "network":
        return f"network {action['state']}"
    if kind == "release":
        return f"outside programs {', '.join(map(str, action['calls']))} let go"
    return json.dumps(action, ensure_ascii=False)


def outer_main(argv):
    parser = argparse.ArgumentParser(description="Random walks through tovrin_pdf over the accessibility bus.")
    parser.add_argument("executable")
    parser.add_argument("--seed", type=int, help="the first walk's seed (fresh seeds when not given)")
    parser.add_argument("--minutes", type=float, default=3, help="the whole run's time of walking")
    parser.add_argument("--walk-minutes", type=float, help="each walk's time (default: the whole run's)")
    parser.add_argument("--replay", help="a walk's file (DIR/explorer-SEED.json) to replay and shorten")
    parser.add_argument("--shrink-minutes", type=float, default=30, help="time for shortening a failing walk")
    parser.add_argument("--report", default=os.path.join(ROOT, "build", "e2e-shots", "explorer"),
                        help="where failing walks, the program's logs and screenshots go")
    parser.add_argument("--no-account", action="store_true", help="no account even when the local backend runs")
    args = parser.parse_args(argv)
    executable = os.path.realpath(args.executable)
    os.makedirs(args.report, exist_ok=True)
    options = {"report": args.report, "account": not args.no_account}

    failures = []
    total_actions = 0
    walks = 0
    if args.replay:
        with open(args.replay) as f:
            recorded = json.load(f)
        seed = recorded["seed"]
        result = run_walk(executable, dict(options, seed=seed, actions=recorded["actions"], seconds=0,
                                           label=f"replay-{seed}"), args.report, f"replay of seed {seed}")
        walks, total_actions = 1, len(result["actions"])
        if result.get("failure"):
            failures.append(report_failure(executable, seed, result, args, options))
    else:
        budget = args.minutes * 60
        per_walk = (args.walk_minutes or args.minutes) * 60
        started = time.monotonic()
        seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1, 10 ** 9)
        while True:
            left = budget - (time.monotonic() - started)
            if left < 30 and walks:
                break
            seconds = min(per_walk, max(left, 30))
            walks += 1
            log_line(f"walk {walks}: seed {seed}, {seconds / 60:.1f} minutes")
            result = run_walk(executable, dict(options, seed=seed, actions=None, seconds=seconds,
                                               label=f"seed-{seed}"), args.report, f"walk {walks} (seed {seed})")
            total_actions += len(result["actions"])
            if result.get("failure"):
                failures.append(report_failure(executable, seed, result, args, options))
                if result["failure"]["kind"] == "walk" and not result["actions"]:
                    log_line("the walk's start failed: no further walk")
                    break
            seed = random.SystemRandom().randrange(1, 10 ** 9)
    print(f"explorer: {walks} walks, {total_actions} actions, {len(failures)} failures", flush=True)
    print(f"explorer: actions by kind: {', '.join(f'{k} {n}' for k, n in sorted(KINDS.items()))}", flush=True)
    for failure in failures:
        print(f"  seed {failure['seed']}: {failure['signature']}"
              + (f" [known: {failure['known']}]" if failure.get("known") else ""), flush=True)
    # The closing line test runners' readers understand.
    print(f"{walks - len(failures)} passed, {len(failures)} failed", flush=True)
    return 1 if failures else 0


def report_failure(executable, seed, result, args, options):
    failure = result["failure"]
    actions = result["actions"]
    known = known_fault(failure)
    record = {"seed": seed, "failure": failure, "actions": actions, "known": known}
    path = os.path.join(args.report, f"explorer-{seed}.json")
    with open(path, "w") as f:
        json.dump(record, f, ensure_ascii=False, indent=1)
    print(f"explorer: FAILED, seed {seed}: {failure['signature']}"
          + (f"\n  this is a known fault, being mended: {known}" if known else "")
          + f"\n{failure.get('detail', '')[-8000:]}\n"
          f"explorer: the {len(actions)} actions taken (replay: {sys.argv[0]} {executable} --replay {path}):\n"
          f"{describe_actions(actions)}", flush=True)
    if failure.get("kind") == "walk":
        print(f"---- the session said ----\n{result.get('output', '')[-6000:]}", flush=True)
    shortened = None
    if args.shrink_minutes > 0 and actions and failure.get("kind") != "walk":
        log_line(f"shortening the failing walk of {len(actions)} actions (at most {args.shrink_minutes:g} minutes)")
        ok, _ = replay_fails(executable, seed, actions, failure["signature"], args.report,
                             f"replay of seed {seed}", options)
        if not ok:
            log_line("the failure did not come back when the walk was replayed: kept as it was")
        else:
            shortened = shorten(executable, seed, actions, failure["signature"], args.report,
                                args.shrink_minutes * 60, options)
            record["shortened"] = shortened
            with open(path, "w") as f:
                json.dump(record, f, ensure_ascii=False, indent=1)
            print(f"explorer: the walk shortened to {len(shortened)} actions that still fail "
                  f"({failure['signature']}):\n{describe_actions(shortened)}", flush=True)
    return {"seed": seed, "signature": failure["signature"], "known": known, "shortened": shortened}


# =========================================================================================
# Inside the session: one walk
# =========================================================================================


def inner_main(executable, spec_path):
    with open(spec_path) as f:
        spec = json.load(f)
    walker = Walker(executable, spec)
    return walker.run()


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[2] == "--inner":
        from explorer_walk import Walker  # noqa: E402 - only inside the session, with pyatspi
        sys.exit(inner_main(sys.argv[1], sys.argv[3]))
    sys.exit(outer_main(sys.argv[1:]))
