"""Drives the real tovrin_pdf program as assistive technology does: through the
accessibility bus (AT-SPI), by the names a person reads on screen.

Runs inside tests/e2e/run-scenario.sh: a private X server, D-Bus session, keyring,
accessibility bus and data folders. Needs Debian's Python (/usr/bin/python3) for
pyatspi and Xlib.
"""

import os
import re
import shutil
import subprocess
import sys
import time

import pyatspi
from Xlib import X, Xatom, display as xdisplay, protocol

# The sanitized program is slow; every wait has this bound unless a step says otherwise.
DEFAULT_TIMEOUT = float(os.environ.get("QUORVEL_E2E_TIMEOUT", "20"))
SANITIZER_FAILURE = re.compile(r"ERROR: (Address|Leak|UndefinedBehavior)Sanitizer|runtime error:")


XK_SHIFT = 0xFFE1


def _keysym_of(ch):
    from Xlib import XK
    if ch == "\n":
        return XK.string_to_keysym("Return")
    code = ord(ch)
    # Latin-1 characters are their own keysyms; the rest of Unicode sits above 0x1000000.
    return code if 0x20 <= code <= 0xFF else 0x1000000 + code


def _spare_keycodes(d, wanted):
    """Keycodes with no symbol on them, to lend to characters the keymap lacks (as
    many as there are such characters, up to what the keyboard has free)."""
    first = d.display.info.min_keycode
    count = d.display.info.max_keycode - first + 1
    mapping = d.get_keyboard_mapping(first, count)
    free = [first + offset for offset in range(count - 1, -1, -1) if not any(mapping[offset])]
    return free[:wanted] or [d.display.info.max_keycode]


class ScenarioFailed(Exception):
    pass


class NodeGone(ScenarioFailed):
    """The control went away from the bus between being found and being pressed (its
    screen was rebuilt meanwhile): nothing was pressed, and it may be looked for again."""


def _descendant_running(root, executable):
    """The process under `root` (by parent links) whose executable is `executable`."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                # The parent id follows the command name, which may hold spaces.
                parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
    for pid in parents:
        ancestor = parents.get(pid)
        while ancestor and ancestor != root:
            ancestor = parents.get(ancestor)
        if ancestor != root:
            continue
        try:
            if os.path.realpath(f"/proc/{pid}/exe") == executable:
                return pid
        except OSError:
            continue
    return None


def log(message):
    print(f"[{time.monotonic() - _START:7.2f}s] {message}", flush=True)


_START = time.monotonic()


def _matches(value, wanted):
    if wanted is None:
        return True
    if isinstance(wanted, re.Pattern):
        return wanted.search(value or "") is not None
    return value == wanted


def _safe(call, default=None):
    try:
        return call()
    except Exception:  # a node that went away while we looked at it
        return default


def name_of(node):
    return _safe(lambda: node.name, "") or ""


def role_of(node):
    return _safe(lambda: node.getRoleName(), "") or ""


def showing(node):
    states = _safe(lambda: node.getState())
    return bool(states) and states.contains(pyatspi.STATE_SHOWING)


def gone(node):
    """Whether the node is no longer on the bus."""
    states = _safe(lambda: node.getState())
    return states is None or states.contains(pyatspi.STATE_DEFUNCT)


def enabled(node):
    states = _safe(lambda: node.getState())
    return bool(states) and states.contains(pyatspi.STATE_ENABLED)


def text_of(node):
    """What the node shows: its text interface's contents, else its name."""
    text = _safe(lambda: node.queryText())
    if text is not None:
        value = _safe(lambda: text.getText(0, -1))
        if value:
            return value
    return name_of(node)


def walk(root, max_depth=40):
    """The showing nodes under root, depth first (root included)."""
    stack = [(root, 0)]
    while stack:
        node, depth = stack.pop()
        yield node
        if depth >= max_depth:
            continue
        count = _safe(lambda: node.childCount, 0) or 0
        children = []
        for i in range(count):
            child = _safe(lambda: node.getChildAtIndex(i))
            if child is not None and showing(child):
                children.append((child, depth + 1))
        stack.extend(reversed(children))


class Program:
    """One run of tovrin_pdf with the scenario's environment."""

    def __init__(self, executable, args=(), env=None, cwd=None, name="program", wrapper=()):
        """`wrapper`: a command that starts the program itself (as scripts/with-keyring.sh
        does for a second device); the program is then found among its descendants."""
        self.workdir = os.environ["QUORVEL_E2E_WORK"]
        self.log_path = os.path.join(self.workdir, f"{name}.log")
        self._log = open(self.log_path, "wb")
        self.env = dict(os.environ if env is None else env)
        self.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        # The program's own record of the passing messages it shows, in its log.
        self.env["QUORVEL_LOG_SHOWN_MESSAGES"] = "1"
        self.env["QT_QPA_PLATFORM"] = "xcb"
        self.executable = os.path.realpath(executable)
        # Listening for focus before the program starts: its popup menus are found so.
        watch_focus()
        self.process = subprocess.Popen([*wrapper, executable, *args], env=self.env, cwd=cwd or self.workdir,
                                        stdout=self._log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        self._pid = None if wrapper else self.process.pid
        self.app = None
        log(f"started {' '.join([*wrapper, executable, *args])} (pid {self.process.pid})")
        self._find_application()

    @property
    def pid(self):
        """The program's own process: the one started, or the wrapper's descendant that
        runs the executable."""
        if self._pid is None:
            self._pid = _descendant_running(self.process.pid, self.executable)
        return self._pid

    # ---- finding -----------------------------------------------------------------------

    def _find_application(self, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise ScenarioFailed(f"the program ended at start with {self.process.returncode}:\n{self.output()}")
            desktop = pyatspi.Registry.getDesktop(0)
            for i in range(_safe(lambda: desktop.childCount, 0) or 0):
                app = _safe(lambda: desktop.getChildAtIndex(i))
                if app is None:
                    continue
                if self.pid is not None and _safe(lambda: app.get_process_id()) == self.pid:
                    self.app = app
                    log("found the program on the accessibility bus")
                    return
            time.sleep(0.25)
        raise ScenarioFailed("the program never appeared on the accessibility bus")

    def nodes(self):
        for i in range(_safe(lambda: self.app.childCount, 0) or 0):
            window = _safe(lambda: self.app.getChildAtIndex(i))
            if window is not None and showing(window):
                yield from walk(window)

    def query(self, role=None, name=None, text=None):
        found = []
        for node in self.nodes():
            if role is not None and role_of(node) != role:
                continue
            if not _matches(name_of(node), name):
                continue
            if text is not None and not _matches(text_of(node), text):
                continue
            found.append(node)
        return found

    def find(self, role=None, name=None, text=None, timeout=None, index=0):
        """The index-th showing node with that role and name; waits for it."""
        deadline = time.monotonic() + (DEFAULT_TIMEOUT if timeout is None else timeout)
        while True:
            found = self.query(role, name, text)
            if len(found) > index:
                return found[index]
            if self.process.poll() is not None:
                raise ScenarioFailed(f"the program ended ({self.process.returncode}) while waiting for "
                                     f"{role} {name!r}:\n{self.output()}")
            if time.monotonic() >= deadline:
                raise ScenarioFailed(f"no {role or 'node'} named {name!r} (text {text!r}) on screen; "
                                     f"the screen shows:\n{self.describe()}")
            time.sleep(0.3)

    def field(self, label, timeout=None):
        """The text field a person finds by its label: the field named so, or else the
        first field after a label showing that text."""
        deadline = time.monotonic() + (DEFAULT_TIMEOUT if timeout is None else timeout)
        editable = ("text", "password text", "entry")
        while True:
            seen_label = False
            for node in self.nodes():
                role = role_of(node)
                if role in editable and _matches(name_of(node), label):
                    return node
                if role == "label" and _matches(name_of(node), label):
                    seen_label = True
                elif seen_label and role in editable:
                    return node
            if time.monotonic() >= deadline:
                raise ScenarioFailed(f"no field labelled {label!r}; the screen shows:\n{self.describe()}")
            time.sleep(0.3)

    EDITABLE_ROLES = ("text", "password text", "entry")
    CONTROL_ROLES = ("push button", "push button menu", "toggle button", "check box", "radio button", "combo box",
                     "spin button", "slider", "menu item", "check menu item", "radio menu item", "page tab", "link",
                     *EDITABLE_ROLES)

    def named_field(self, name, timeout=None):
        """The text field that assistive technology reads as `name` (its own name, not a
        label shown near it)."""
        deadline = time.monotonic() + (DEFAULT_TIMEOUT if timeout is None else timeout)
        while True:
            for node in self.nodes():
                if role_of(node) in self.EDITABLE_ROLES and _matches(name_of(node), name):
                    return node
            if time.monotonic() >= deadline:
                raise ScenarioFailed(f"no field named {name!r}; the screen shows:\n{self.describe()}")
            time.sleep(0.3)

    def unnamed_controls(self):
        """The controls a person can reach now (showing, of a role one acts on) that
        assistive technology finds no name for, each with the names of its parents."""
        found = []
        for node in self.nodes():
            if role_of(node) not in self.CONTROL_ROLES or name_of(node).strip():
                continue
            parents = []
            parent = _safe(lambda: node.parent)
            while parent is not None and len(parents) < 4:
                parents.append(f"{role_of(parent)} {name_of(parent)!r}")
                parent = _safe(lambda: parent.parent)
            found.append(f"{role_of(node)} under {' < '.join(parents)}")
        return found

    def wait_gone(self, role=None, name=None, timeout=None):
        deadline = time.monotonic() + (DEFAULT_TIMEOUT if timeout is None else timeout)
        while self.query(role, name):
            if time.monotonic() >= deadline:
                raise ScenarioFailed(f"{role} {name!r} is still on screen:\n{self.describe()}")
            time.sleep(0.3)

    def shows(self, wanted, timeout=None):
        """Waits until some showing node's name or text matches `wanted`."""
        deadline = time.monotonic() + (DEFAULT_TIMEOUT if timeout is None else timeout)
        while True:
            for node in self.nodes():
                if _matches(name_of(node), wanted) or _matches(text_of(node), wanted):
                    return node
            if self.process.poll() is not None:
                raise ScenarioFailed(f"the program ended ({self.process.returncode}) while waiting for "
                                     f"{wanted!r}:\n{self.output()}")
            if time.monotonic() >= deadline:
                raise ScenarioFailed(f"{wanted!r} is not on screen; the screen shows:\n{self.describe()}")
            time.sleep(0.3)

    def describe(self):
        lines = []
        for i in range(_safe(lambda: self.app.childCount, 0) or 0):
            window = _safe(lambda: self.app.getChildAtIndex(i))
            if window is None or not showing(window):
                continue
            stack = [(window, 0)]
            while stack:
                node, depth = stack.pop()
                role, name = role_of(node), name_of(node)
                text = text_of(node)
                extra = f" text={text!r}" if text and text != name else ""
                flag = "" if enabled(node) else " (disabled)"
                lines.append(f"{'  ' * depth}{role} {name!r}{extra}{flag}")
                count = _safe(lambda: node.childCount, 0) or 0
                children = []
                for j in range(count):
                    child = _safe(lambda: node.getChildAtIndex(j))
                    if child is not None and showing(child):
                        children.append((child, depth + 1))
                stack.extend(reversed(children))
        return "\n".join(lines)

    # ---- acting ------------------------------------------------------------------------

    def press(self, role, name, timeout=None, index=0):
        """Presses the index-th such control that is enabled (a disabled twin, such as a
        toolbar copy of a banner's button, is passed over)."""
        deadline = time.monotonic() + (DEFAULT_TIMEOUT if timeout is None else timeout)
        while True:
            found = [n for n in self.query(role, name) if enabled(n)]
            if len(found) > index:
                try:
                    self.activate(found[index])
                    return found[index]
                except NodeGone:
                    if time.monotonic() >= deadline:
                        raise
                    log(f"{role} {name!r} went away before it was pressed; looking for it again")
                    time.sleep(0.3)
                    continue
            if time.monotonic() >= deadline:
                node = self.find(role, name, timeout=0, index=index)
                raise ScenarioFailed(f"{role_of(node)} {name_of(node)!r} stays disabled")
            time.sleep(0.3)

    MENU_BUTTON_ROLES = ("push button", "push button menu", "toggle button", "combo box")

    def choose(self, menu, *entries, timeout=None, index=0):
        """Opens the menu behind the control named `menu` (a button: "Archivo", "Editar",
        "Más opciones", the account's badge) and chooses the entry named `entries[-1]`,
        through the submenus named before it ("Organizar páginas", "Girar páginas"), all
        through the accessibility bus, as a screen reader does. Names are texts or
        patterns; `index` picks among several controls of that name."""
        deadline = time.monotonic() + (DEFAULT_TIMEOUT if timeout is None else timeout)
        while True:
            buttons = [n for n in self.query(None, menu) if role_of(n) in self.MENU_BUTTON_ROLES and enabled(n)]
            if len(buttons) > index:
                break
            if time.monotonic() >= deadline:
                raise ScenarioFailed(f"no enabled menu button named {menu!r}; the screen shows:\n{self.describe()}")
            time.sleep(0.3)
        log(f"choose {menu!r} ▸ {' ▸ '.join(map(str, entries))}")
        self.activate(buttons[index])
        for _ in range(3):
            opened_by = time.monotonic() + 5
            while not self._menu_with_entries() and time.monotonic() < min(opened_by, deadline):
                time.sleep(0.2)
            # Still open a moment later: the activation that closes it has passed.
            time.sleep(0.5)
            if self._menu_with_entries() or time.monotonic() >= deadline:
                break
            # A press over the bus clicks the button in two steps a tenth of a second
            # apart, and the account's menu opened between them closes again; a mouse
            # click keeps it open, as for a person.
            log(f"the menu behind {menu!r} did not stay open; clicking it")
            self._click_node(buttons[index])
        for entry in entries:
            self.activate(self._menu_entry(menu, entry, deadline))
        # An entry chosen closes its menus before it runs.
        while self.open_menus():
            if time.monotonic() >= deadline:
                raise ScenarioFailed(f"the menu stays open after choosing {entries[-1]!r}:\n{self.describe()}")
            time.sleep(0.2)

    def open_menus(self):
        """The menus showing now (each a child of the application while it is open)."""
        menus = []
        for i in range(_safe(lambda: self.app.childCount, 0) or 0):
            node = _safe(lambda: self.app.getChildAtIndex(i))
            if node is not None and showing(node) and role_of(node) in ("menu", "popup menu"):
                menus.append(node)
        return menus

    def _menu_with_entries(self):
        """Whether a menu with entries is showing (a menu closed at once can still be
        listed for a moment, empty)."""
        for opened in self.open_menus():
            for node in walk(opened):
                if node is not opened and role_of(node) in ("menu item", "check menu item", "radio menu item", "menu"):
                    return True
        return False

    def _menu_entry(self, menu, entry, deadline):
        """The enabled entry named `entry` of the newest open menu."""
        while True:
            seen = []
            for opened in reversed(self.open_menus()):
                for node in walk(opened):
                    if role_of(node) not in ("menu item", "check menu item", "radio menu item", "menu"):
                        continue
                    seen.append(name_of(node))
                    if node is not opened and _matches(name_of(node), entry) and enabled(node):
                        return node
                if seen:
                    break  # only the newest menu: a submenu's entry is looked for in it
            if time.monotonic() >= deadline:
                raise ScenarioFailed(f"the menu {menu!r} has no enabled entry {entry!r}; it shows {seen}:\n"
                                     f"{self.describe()}")
            time.sleep(0.3)

    def activate(self, node):
        deadline = time.monotonic() + DEFAULT_TIMEOUT
        while not enabled(node):
            if time.monotonic() >= deadline:
                raise ScenarioFailed(f"{role_of(node)} {name_of(node)!r} stays disabled")
            time.sleep(0.2)
        described = f"{role_of(node)} {name_of(node)!r}"
        try:
            action = node.queryAction()
            names = [action.getName(i) for i in range(action.nActions)]
        except Exception as error:  # noqa: BLE001
            if gone(node):
                raise NodeGone(f"{described} went away before it was pressed ({error})") from error
            raise
        chosen = next((p for p in ("Press", "press", "click", "Toggle", "toggle", "SetFocus") if p in names), None)
        if chosen is None and not names:
            if gone(node) or not enabled(node):
                raise NodeGone(f"{described} went away before it was pressed")
            raise ScenarioFailed(f"{described} has no action")
        index = names.index(chosen) if chosen else 0
        log(f"press {role_of(node)} {name_of(node)!r} ({names[index]})")
        try:
            action.doAction(index)
        except Exception as error:  # noqa: BLE001
            # A press that starts long work (a modal loop, a file being read) may answer
            # after the bus gives up waiting; it was delivered: what follows checks it.
            log(f"the press got no answer in time ({error}); going on")

    def focus(self, node):
        """Gives the node the keyboard focus. A field still disabled takes none, and the
        keys typed next would reach the control focused before: it is waited for first."""
        if role_of(node) in self.EDITABLE_ROLES or role_of(node) == "spin button":
            deadline = time.monotonic() + DEFAULT_TIMEOUT
            while not enabled(node) and not gone(node) and time.monotonic() < deadline:
                time.sleep(0.1)
        _safe(lambda: node.queryComponent().grabFocus())

    def key(self, keysym_name, modifiers=()):
        """Presses a key (an X keysym name: "Return", "Escape", "a") with modifiers
        ("Control_L", "Shift_L") held, through XTest into the focused window."""
        from Xlib import XK
        self._keys([(XK.string_to_keysym(keysym_name), tuple(XK.string_to_keysym(m) for m in modifiers))])

    def strokes(self, keys, pause=0.02):
        """Keys one after the other ((keysym name, modifiers) each), `pause` seconds apart:
        0 types as fast as the X server takes them."""
        from Xlib import XK
        self._keys([(XK.string_to_keysym(k), tuple(XK.string_to_keysym(m) for m in mods)) for k, mods in keys],
                   pause=pause)

    def type_keys(self, text):
        """Types text key by key, as a keyboard does (the widgets see real key events:
        fields that react only to what a person types see it too)."""
        self._keys([(_keysym_of(ch), ()) for ch in text])

    def _keys(self, strokes, pause=0.02):
        from Xlib.ext import xtest
        d = xdisplay.Display()
        try:
            self._focus_window(d)
            # Characters the keymap lacks each get a free key of their own, mapped once
            # before typing: a key mapped again between strokes reaches the program
            # before or after its copy of the keymap changes, and typed the wrong letter.
            missing = list(dict.fromkeys(k for k, _ in strokes if d.keysym_to_keycode(k) == 0))
            spares = _spare_keycodes(d, len(missing)) if missing else []
            lent = dict(zip(missing, spares))
            for keysym, keycode in lent.items():
                d.change_keyboard_mapping(keycode, [(keysym, keysym)])
            if lent:
                d.sync()
                time.sleep(0.3)
            for keysym, modifiers in strokes:
                keycode = lent.get(keysym) or d.keysym_to_keycode(keysym)
                shift = False
                if keycode == 0:
                    # More such characters than free keys: lend the last one for this
                    # stroke, and give the program time to take the new mapping.
                    keycode = spares[-1]
                    d.change_keyboard_mapping(keycode, [(keysym, keysym)])
                    d.sync()
                    time.sleep(0.3)
                    lent = {k: c for k, c in lent.items() if c != keycode}
                elif d.keycode_to_keysym(keycode, 0) != keysym:
                    shift = d.keycode_to_keysym(keycode, 1) == keysym
                held = [d.keysym_to_keycode(m) for m in modifiers]
                if shift:
                    held.append(d.keysym_to_keycode(XK_SHIFT))
                for code in held:
                    xtest.fake_input(d, X.KeyPress, code)
                xtest.fake_input(d, X.KeyPress, keycode)
                xtest.fake_input(d, X.KeyRelease, keycode)
                for code in reversed(held):
                    xtest.fake_input(d, X.KeyRelease, code)
                d.sync()
                if pause:
                    time.sleep(pause)
        finally:
            d.close()

    def _focus_window(self, d):
        """X input focus to the program's window that holds the focused widget (there
        is no window manager to give it)."""
        own, windows = self._windows()
        own.close()
        if not windows:
            return
        # The last mapped top-level is the one in front (a dialog over the main window).
        target = d.create_resource_object("window", windows[-1].id)
        target.set_input_focus(X.RevertToParent, X.CurrentTime)
        d.sync()

    def type_into(self, node, text):
        """Puts text into a field as a person does: focus, select what is there, type."""
        log(f"type {text!r} into {role_of(node)} {name_of(node)!r}")
        deadline = time.monotonic() + DEFAULT_TIMEOUT
        while True:
            self.focus(node)
            time.sleep(0.2)
            self.key("a", ("Control_L",))
            self.type_keys(text)
            if role_of(node) == "password text":
                return  # what a password field holds is not shown
            # Keys that reached another control on a loaded machine are typed again:
            # everything is selected first, so the field never holds the text twice.
            typed = time.monotonic()
            while text_of(node) != text and time.monotonic() - typed < 5:
                time.sleep(0.2)
            if text_of(node) == text:
                return
            if time.monotonic() >= deadline:
                raise ScenarioFailed(f"the field holds {text_of(node)!r} after typing {text!r}")
            log(f"the field holds {text_of(node)!r} after typing {text!r}; typing again")

    @staticmethod
    def text_of(node):
        return text_of(node)

    def extents(self, node):
        """(x, y, width, height) of a node on the screen."""
        box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return box.x, box.y, box.width, box.height

    def click_at(self, x, y):
        """A left click at a point of the screen, as a mouse does."""
        from Xlib.ext import xtest
        log(f"click at {x},{y}")
        d = xdisplay.Display()
        try:
            xtest.fake_input(d, X.MotionNotify, x=int(x), y=int(y))
            d.sync()
            time.sleep(0.1)
            xtest.fake_input(d, X.ButtonPress, 1)
            xtest.fake_input(d, X.ButtonRelease, 1)
            d.sync()
        finally:
            d.close()

    def mouse(self, x, y, button=1, count=1, modifiers=(), pause=0.05):
        """Clicks of any mouse button at a point of the screen (3: the right button, 4 and
        5: the wheel's turns up and down), with keys ("Control_L") held, as a mouse does."""
        from Xlib import XK
        from Xlib.ext import xtest
        d = xdisplay.Display()
        try:
            held = [d.keysym_to_keycode(XK.string_to_keysym(m)) for m in modifiers]
            xtest.fake_input(d, X.MotionNotify, x=int(x), y=int(y))
            d.sync()
            time.sleep(0.1)
            for code in held:
                xtest.fake_input(d, X.KeyPress, code)
            for _ in range(count):
                xtest.fake_input(d, X.ButtonPress, button)
                xtest.fake_input(d, X.ButtonRelease, button)
                d.sync()
                time.sleep(pause)
            for code in reversed(held):
                xtest.fake_input(d, X.KeyRelease, code)
            d.sync()
        finally:
            d.close()

    def drag(self, points, button=1, pause=0.04):
        """A drag through the points of the screen: the button pressed at the first, the
        pointer moved through the others step by step, released at the last."""
        from Xlib.ext import xtest
        d = xdisplay.Display()
        try:
            x, y = points[0]
            xtest.fake_input(d, X.MotionNotify, x=int(x), y=int(y))
            d.sync()
            time.sleep(0.1)
            xtest.fake_input(d, X.ButtonPress, button)
            d.sync()
            time.sleep(pause)
            for x, y in points[1:]:
                xtest.fake_input(d, X.MotionNotify, x=int(x), y=int(y))
                d.sync()
                time.sleep(pause)
            xtest.fake_input(d, X.ButtonRelease, button)
            d.sync()
        finally:
            d.close()

    def screen_pixels(self, box):
        """The screen's pixels inside box (x, y, width, height) as rows of RGB bytes."""
        x, y, w, h = box
        raw = subprocess.run(["import", "-display", os.environ["DISPLAY"], "-window", "root", "-crop",
                              f"{w}x{h}+{x}+{y}", "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout
        return [raw[row * w * 3:(row + 1) * w * 3] for row in range(h)]

    def first_text_line(self, box, darkness=110, paper=245):
        """Where a person sees the first line of text on the page inside box: the first
        band of dark pixels that sits on white paper (the row above it is all white, which
        passes over banners and toolbars on tinted backgrounds), in screen coordinates."""
        x, y, w, h = box
        rows = self.screen_pixels(box)
        band = []
        white_above = False
        for index, row in enumerate(rows):
            dark = [i // 3 for i in range(0, len(row) - 2, 3) if max(row[i], row[i + 1], row[i + 2]) < darkness]
            if dark and (band or white_above):
                band.append((index, dark[0], dark[-1]))
            elif band:
                break
            white_above = not dark and min(row) >= paper
        if not band:
            raise ScenarioFailed(f"no text drawn on white inside {box}")
        middle = band[len(band) // 2]
        left = min(b[1] for b in band)
        return x + left + 12, y + middle[0]

    def click(self, role, name, timeout=None):
        """A mouse click in the middle of a control (menus that a click opens stay open
        for the next step, as they do for a person)."""
        node = self.find(role, name, timeout=timeout)
        x, y, w, h = self.extents(node)
        log(f"click {role_of(node)} {name_of(node)!r}")
        self.click_at(x + w // 2, y + h // 2)
        return node

    def _click_node(self, node):
        x, y, w, h = self.extents(node)
        log(f"click {role_of(node)} {name_of(node)!r}")
        self.click_at(x + w // 2, y + h // 2)

    def set_text(self, node, text):
        """Replaces a field's text through the accessibility interface (no key events)."""
        log(f"set {text!r} into {role_of(node)} {name_of(node)!r}")
        node.queryEditableText().setTextContents(text)

    # ---- screen and files --------------------------------------------------------------

    def screenshot(self, name):
        shots = os.environ.get("QUORVEL_E2E_SHOTS")
        if not shots:
            return
        os.makedirs(shots, exist_ok=True)
        path = os.path.join(shots, f"{name}.png")
        command = ["import", "-display", os.environ["DISPLAY"], "-window", "root"]
        # With two programs on the screen their windows overlap: this one's come to the
        # top first, as a click on it would bring them, so the picture is its own.
        self._raise_windows()
        # Only the part of the screen the program's windows cover (there is no desktop).
        box = self._windows_box()
        if box:
            command += ["-crop", "%dx%d+%d+%d" % box]
        subprocess.run(command + [path], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        log(f"screenshot {path}")

    SHOWN_MESSAGE = "quorvel-shown-message: "

    def shown_messages(self):
        """The passing messages the program has shown so far, from its own record."""
        if not self._log.closed:
            self._log.flush()
        with open(self.log_path, "rb") as f:
            lines = f.read().decode("utf-8", "replace").splitlines()
        found = []
        for line in lines:
            at = line.find(self.SHOWN_MESSAGE)
            if at >= 0:
                escaped = line[at + len(self.SHOWN_MESSAGE):]
                found.append(re.sub(r"\\(.)", lambda m: {"n": "\n", "r": "\r"}.get(m.group(1), m.group(1)), escaped))
        return found

    def keep_log(self, name):
        """A copy of the program's log next to the screenshots."""
        shots = os.environ.get("QUORVEL_E2E_SHOTS")
        if not shots or not os.path.exists(self.log_path):
            return None
        os.makedirs(shots, exist_ok=True)
        kept = os.path.join(shots, f"{name}.log")
        if not self._log.closed:
            self._log.flush()
        shutil.copyfile(self.log_path, kept)
        log(f"the program's log kept at {kept}")
        return kept

    def output(self):
        if not self._log.closed:
            self._log.flush()
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")[-20000:]

    # ---- ending ------------------------------------------------------------------------

    def _windows(self):
        d = xdisplay.Display()
        pid_atom = d.intern_atom("_NET_WM_PID")
        found = []
        for window in d.screen().root.query_tree().children:
            prop = _safe(lambda: window.get_full_property(pid_atom, Xatom.CARDINAL))
            if prop is None or not prop.value or prop.value[0] != self.pid:
                continue
            attrs = _safe(lambda: window.get_attributes())
            if attrs is not None and attrs.map_state == X.IsViewable:
                found.append(window)
        return d, found

    def _raise_windows(self):
        if self.process.poll() is not None:
            return
        d, windows = self._windows()
        try:
            for window in windows:
                window.configure(stack_mode=X.Above)
            d.sync()
        finally:
            d.close()
        if windows:
            time.sleep(0.5)  # the uncovered parts repainted

    def _windows_box(self):
        if self.process.poll() is not None:
            return None
        d, windows = self._windows()
        try:
            left = top = 1 << 30
            right = bottom = 0
            for window in windows:
                g = window.get_geometry()
                left, top = min(left, g.x), min(top, g.y)
                right, bottom = max(right, g.x + g.width), max(bottom, g.y + g.height)
            return (right - left, bottom - top, left, top) if windows else None
        finally:
            d.close()

    def _send_close(self):
        d, windows = self._windows()
        try:
            protocols = d.intern_atom("WM_PROTOCOLS")
            delete = d.intern_atom("WM_DELETE_WINDOW")
            def described(window):
                name = _safe(lambda: window.get_wm_name()) or ""
                g = _safe(lambda: window.get_geometry())
                return f"{name!r} {g.width}x{g.height}+{g.x}+{g.y}" if g else repr(name)
            log(f"closing {len(windows)} window(s): {', '.join(described(w) for w in windows)}")
            for window in windows:
                event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                                     data=(32, [delete, X.CurrentTime, 0, 0, 0]))
                window.send_event(event, event_mask=X.NoEventMask)
            # A round trip, not a flush: a connection closed right after its last
            # request may have it dropped by a busy X server, and the close never comes.
            d.sync()
        finally:
            d.close()

    def ask_to_close(self):
        """The windows asked to close once, as a person clicks the title bar's close
        button, without waiting for the program to end."""
        self._send_close()

    def thread_stacks(self):
        """Where each of the program's threads is (gdb), for a program that hangs."""
        if not self.pid or not shutil.which("gdb"):
            return "(no gdb)"
        try:
            answer = subprocess.run(["gdb", "-p", str(self.pid), "-batch", "-ex", "thread apply all bt 25"],
                                    capture_output=True, text=True, timeout=120)
        except (OSError, subprocess.TimeoutExpired) as failure:
            return f"(gdb: {failure})"
        lines = [line for line in answer.stdout.splitlines() if line.startswith(("Thread ", "#"))]
        return "\n".join(lines)[-12000:]

    def close(self, timeout=45):
        """Closes the program's windows as a window manager would (WM_DELETE_WINDOW),
        waits for it to end and fails on a non-zero exit or a sanitizer report (leaks at
        exit included)."""
        deadline = time.monotonic() + timeout
        while self.process.poll() is None:
            if time.monotonic() >= deadline:
                stacks = self.thread_stacks()
                self.process.kill()
                self.process.wait()
                raise ScenarioFailed(f"the program did not end after its windows were closed:\n{self.output()}"
                                     f"\n---- its threads when given up on ----\n{stacks}")
            self._send_close()
            try:
                # A close that arrives while the program is busy may go unanswered:
                # asked again, as a person would click again.
                self.process.wait(3)
            except subprocess.TimeoutExpired:
                pass
        self._log.close()
        output = self.output()
        if SANITIZER_FAILURE.search(output):
            raise ScenarioFailed(f"the sanitizers reported errors:\n{output}")
        if self.process.returncode != 0:
            raise ScenarioFailed(f"the program ended with {self.process.returncode}:\n{output}")
        log("the program ended cleanly")

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


# ---- popup menus ----------------------------------------------------------------------------

MENU_ENTRY_ROLES = ("menu item", "check menu item", "radio menu item", "menu")
MENU_ROLES = ("popup menu", "menu")


class _FocusRecord:
    """The node that took the focus last, from the accessibility bus's focus events. Qt
    leaves its popup menus out of the application's tree, but the entry a menu makes
    current is announced: its parent is the open menu, with every entry in it."""

    def __init__(self):
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi, GLib
        self._context = GLib.MainContext.default()
        self.last = None
        self._listener = Atspi.EventListener.new(self._seen)
        self._listener.register("object:state-changed:focused")

    def _seen(self, event):
        if event.detail1:
            self.last = event.source

    def pump(self):
        while self._context.iteration(False):
            pass

    def forget(self):
        self.pump()
        self.last = None


_FOCUS = []


def _focus_record():
    if not _FOCUS:
        _FOCUS.append(_FocusRecord())
    return _FOCUS[0]


def watch_focus():
    """Starts listening for focus events (before the program starts, so that it sends
    them from its first menu on)."""
    _focus_record()


def _entries_of(menu):
    entries = []
    for i in range(_safe(lambda: menu.childCount, 0) or 0):
        child = _safe(lambda: menu.getChildAtIndex(i))
        if child is not None and role_of(child) in MENU_ENTRY_ROLES:
            entries.append(child)
    return entries


def _path_of(node):
    """A node's object path on the bus: two proxies of one node share it."""
    return _safe(lambda: node.path)


def _open_menu(program, timeout, other_than=None, nudge=True):
    """The popup menu open now (not `other_than`), as the accessibility bus shows it: in
    the application's tree when the program puts its menus there, else through the entry
    the menu made current. A menu just opened has no current entry: after a second
    without one, `nudge` presses Down, which makes its first entry current. None when no
    menu shows within `timeout`."""
    record = _focus_record()
    started = time.monotonic()
    deadline = started + timeout
    while True:
        menus = [node for node in program.nodes() if role_of(node) in MENU_ROLES and _entries_of(node)]
        record.pump()
        current = record.last
        if current is not None and role_of(current) in MENU_ENTRY_ROLES:
            menu = _safe(lambda: current.parent)
            if menu is not None and role_of(menu) in MENU_ROLES and showing(menu):
                menus.append(menu)
        menus = [m for m in menus if other_than is None or _path_of(m) != _path_of(other_than)]
        if menus:
            return menus[-1]  # a submenu opens after its parent
        if time.monotonic() >= deadline:
            return None
        if nudge and time.monotonic() - started >= 1:
            nudge = False
            program.key("Down")
        time.sleep(0.2)


def open_menu(program, button, timeout=3):
    """Clicks a menu's button (a node) and answers the entries of the menu it opens, as
    the accessibility bus shows them; empty when no menu shows there within `timeout`."""
    _focus_record().forget()
    x, y, w, h = program.extents(button)
    program.click_at(x + w // 2, y + h // 2)
    menu = _open_menu(program, timeout)
    return _entries_of(menu) if menu is not None else []


def choose_menu_entry(program, menu, entry_name, position=None, opened=False, timeout=None):
    """Opens the menu of the button named `menu` (a click, as a person opens it; when
    `opened`, open_menu opened it already) and chooses the entry named `entry_name` (a name or a pattern; a list of
    them walks into submenus: ["Organizar páginas", "Girar páginas"]) by its name on the
    accessibility bus. When the menu is not on the bus, `position` (the entry's place,
    1 for the first; a list for submenus) chooses it with the keyboard, as a keyboard
    user reaches it. Returns whether an entry was chosen (with `opened`, a missing entry
    answers False; else it fails the scenario)."""
    path = entry_name if isinstance(entry_name, (list, tuple)) else [entry_name]
    record = _focus_record()
    if not opened:
        record.forget()
        program.click("push button", menu, timeout=60 if timeout is None else timeout)
    shown = _open_menu(program, timeout=8)
    if shown is None and position is not None:
        log(f"the menu {menu!r} is not on the accessibility bus: its entry {path[-1]!r} by the keyboard")
        places = position if isinstance(position, (list, tuple)) else [position]
        time.sleep(1)
        for level, place in enumerate(places):
            if level:
                program.key("Right")
                time.sleep(1)
                place -= 1  # Right makes the submenu's first entry the current one
            for _ in range(place):
                program.key("Down")
                time.sleep(0.2)
        program.key("Return")
        return True
    for level, wanted in enumerate(path):
        entries = _entries_of(shown) if shown is not None else []
        chosen = next((e for e in entries if _matches(name_of(e), wanted)), None)
        if chosen is None:
            if opened:
                return False
            names = [name_of(e) for e in entries]
            raise ScenarioFailed(f"the menu {menu!r} has no entry {wanted!r} on the accessibility bus: {names}")
        x, y, w, h = program.extents(chosen)
        log(f"choose the menu entry {name_of(chosen)!r}")
        record.forget()
        program.click_at(x + w // 2, y + h // 2)
        if level + 1 < len(path):
            # A click opens the submenu, which takes the keys: Down makes its first
            # entry current, which announces it.
            shown = _open_menu(program, timeout=8, other_than=shown)
    return True


def check(condition, message):
    if not condition:
        raise ScenarioFailed(message)


def run(args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kwargs).stdout
