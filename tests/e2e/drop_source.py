"""Files dragged from another program (a file manager) and dropped on a window, as X11's
drag and drop (XDND, version 5) carries them between programs: the dragging program owns
the XdndSelection with the files as `text/uri-list` and `text/plain`, tells the window
under the pointer that a drag entered (XdndEnter) and where it is (XdndPosition), waits
for its answer (XdndStatus), then drops (XdndDrop) when the answer accepts, or leaves
(XdndLeave) when it refuses, and hands the data over when the window asks for it.

Every wait has a bound: a window that never answers ends the drop as "no answer", not
the caller's run.

Needs python3-xlib only (no accessibility bus).
"""

import os
import select
import time
import urllib.parse

from Xlib import X, Xatom, display as xdisplay, error as xerror, protocol

XDND_VERSION = 5
# What a file manager offers for a file: the list of URIs and the paths as text.
URI_LIST = "text/uri-list"
PLAIN_TYPES = ("text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "STRING", "TEXT")
OFFERED = (URI_LIST, "text/plain;charset=utf-8", "text/plain")
# How long the window may take over each answer: the sanitized program is slow.
ANSWER_BOUND = 15.0


def file_uri(path):
    """The file:// URI of a local path: the path's bytes as the file system holds them,
    every byte outside RFC 3986's unreserved characters and "/" percent-encoded (spaces,
    accents, "#", "%", "?" included), with an empty host."""
    raw = os.fsencode(os.path.abspath(path))
    return "file://" + urllib.parse.quote_from_bytes(raw, safe="/")


def uri_list(paths):
    """text/uri-list (RFC 2483): one URI a line, every line ended by CR LF."""
    return "".join(file_uri(path) + "\r\n" for path in paths).encode("ascii")


def plain_text(paths):
    """The paths as a file manager gives them as text: one a line."""
    return b"\n".join(os.fsencode(os.path.abspath(path)) for path in paths)


def window_at(d, x, y):
    """The top-level window a pointer at root point (x, y) is over: the topmost mapped
    child of the root that holds the point; None over the bare root."""
    for window in reversed(d.screen().root.query_tree().children):
        try:
            if window.get_attributes().map_state != X.IsViewable:
                continue
            g = window.get_geometry()
        except xerror.XError:
            continue  # gone meanwhile
        if g.x <= x < g.x + g.width and g.y <= y < g.y + g.height:
            return window
    return None


class _Gone(Exception):
    """The target window went away during the drag."""


class DropSource:
    """One drag from outside onto whatever window is at the points given, in screen
    coordinates; `drop()` answers what happened (see its documentation)."""

    def __init__(self, paths, answer_bound=ANSWER_BOUND, display=None):
        self.paths = list(paths)
        self.display = display
        self.answer_bound = answer_bound
        self.data = {URI_LIST: uri_list(self.paths)}
        for name in PLAIN_TYPES:
            self.data[name] = plain_text(self.paths)
        # What the window asked for, in order (the data's names; "TARGETS" too).
        self.requests = []
        self.errors = []

    def drop(self, points, windows=None):
        """Drags over `points` (root coordinates, the last one where the drop goes) and
        drops there when the window accepts. `windows`: ids of the only windows to drop
        on (the program's); over another window nothing is sent.

        Answers a dict: "outcome" is "accepted" (dropped, and the window said it took
        it), "dropped but not taken" (dropped on an accepting answer, and the window's
        end said no), "refused" (the window's answer refused the drag: left), "no answer"
        (a message went unanswered within the bound: left), "not a drop target" (the
        window takes no drags: nothing sent), "covered" (another window is there), or
        "gone" (the window went away meanwhile); "window" is the target's id, "requests"
        the data the window asked for."""
        d = xdisplay.Display(self.display)
        self.d = d
        d.set_error_handler(lambda err, *_: self.errors.append(err))
        result = {"outcome": None, "window": None, "requests": self.requests}
        own = None
        try:
            self.atoms = {name: d.intern_atom(name) for name in (
                "XdndAware", "XdndProxy", "XdndSelection", "XdndEnter", "XdndPosition", "XdndStatus", "XdndLeave",
                "XdndDrop", "XdndFinished", "XdndActionCopy", "XdndActionList", "XdndTypeList", "TARGETS",
                *self.data)}
            self.names = {atom: name for name, atom in self.atoms.items()}
            root = d.screen().root
            own = root.create_window(-10, -10, 1, 1, 0, X.CopyFromParent, X.InputOnly, X.CopyFromParent,
                                     event_mask=X.PropertyChangeMask)
            self.own = own
            now = self._server_time()
            if now is None:
                result["outcome"] = "no answer"
                return result
            self.time = now
            own.change_property(self.atoms["XdndActionList"], Xatom.ATOM, 32, [self.atoms["XdndActionCopy"]])
            own.change_property(self.atoms["XdndTypeList"], Xatom.ATOM, 32, [self.atoms[t] for t in OFFERED])
            own.set_selection_owner(self.atoms["XdndSelection"], now)
            x, y = points[-1]
            target = window_at(d, x, y)
            if target is None or (windows is not None and target.id not in windows):
                result["outcome"] = "covered"
                return result
            result["window"] = target.id
            self.target = target
            # Told when the window goes away meanwhile, instead of waiting out the bound.
            target.change_attributes(event_mask=X.StructureNotifyMask)
            version = self._aware(target)
            if version is None:
                result["outcome"] = "not a drop target"
                return result
            self.to = self._proxy(target) or target
            self.version = min(XDND_VERSION, version)
            self._send("XdndEnter", [own.id, self.version << 24, *[self.atoms[t] for t in OFFERED]])
            accepted = False
            for px, py in points:
                self._send("XdndPosition", [own.id, 0, (int(px) << 16) | (int(py) & 0xFFFF), now,
                                            self.atoms["XdndActionCopy"]])
                status = self._wait("XdndStatus")
                if status is None:
                    self._send("XdndLeave", [own.id, 0, 0, 0, 0])
                    result["outcome"] = "no answer"
                    return result
                accepted = bool(status[1] & 1)
            if not accepted:
                self._send("XdndLeave", [own.id, 0, 0, 0, 0])
                result["outcome"] = "refused"
                return result
            self._send("XdndDrop", [own.id, 0, now, 0, 0])
            finished = self._wait("XdndFinished")
            if finished is None:
                result["outcome"] = "no answer"
            elif self.version >= 5 and not finished[1] & 1:
                result["outcome"] = "dropped but not taken"
            else:
                result["outcome"] = "accepted"
            return result
        except _Gone:
            result["outcome"] = "gone"
            return result
        finally:
            if own is not None:
                try:
                    own.destroy()
                    d.sync()
                except xerror.XError:
                    pass
            d.close()

    # ---- the protocol's steps --------------------------------------------------------------

    def _server_time(self):
        """A timestamp of the X server's, as the drag's own (a property changed on the
        source's window answers with the server's time)."""
        self.own.change_property(Xatom.WM_NAME, Xatom.STRING, 8, b"drop")
        event = self._wait_event(lambda e: e.type == X.PropertyNotify and e.window.id == self.own.id)
        return event.time if event is not None else None

    def _aware(self, window):
        """The XDND version the window takes drags by, None when it takes none."""
        try:
            prop = window.get_full_property(self.atoms["XdndAware"], Xatom.ATOM)
        except xerror.BadWindow:
            raise _Gone() from None
        if prop is None or not prop.value or prop.value[0] < 3:
            return None
        return int(prop.value[0])

    def _proxy(self, window):
        """The window that takes the target's XDND messages for it, when it names one
        that names itself."""
        try:
            prop = window.get_full_property(self.atoms["XdndProxy"], Xatom.WINDOW)
            if prop is None or not prop.value:
                return None
            proxy = self.d.create_resource_object("window", prop.value[0])
            again = proxy.get_full_property(self.atoms["XdndProxy"], Xatom.WINDOW)
        except xerror.XError:
            return None
        return proxy if again is not None and again.value and again.value[0] == proxy.id else None

    def _send(self, kind, data):
        event = protocol.event.ClientMessage(window=self.target, client_type=self.atoms[kind], data=(32, data))
        self.to.send_event(event, event_mask=X.NoEventMask)
        self.d.flush()

    def _wait(self, kind):
        """The data of the target's next message of `kind` (answering its requests for
        the data meanwhile); None after the bound or when the target went away."""
        wanted = self.atoms[kind]
        event = self._wait_event(lambda e: e.type == X.ClientMessage and e.client_type == wanted
                                 and e.data[1][0] == self.target.id)
        return None if event is None else list(event.data[1])

    def _wait_event(self, matches):
        deadline = time.monotonic() + self.answer_bound
        while True:
            while self.d.pending_events():
                event = self.d.next_event()
                if event.type == X.SelectionRequest:
                    self._answer(event)
                elif event.type in (X.DestroyNotify, X.UnmapNotify) and event.window.id == getattr(
                        self, "target", self.own).id:
                    raise _Gone()
                elif matches(event):
                    return event
            if self._target_gone():
                raise _Gone()
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            select.select([self.d], [], [], min(left, 0.1))

    def _target_gone(self):
        """Whether a message to the target failed because its window is no more."""
        target = getattr(self, "target", None)
        if target is None:
            return False
        ids = {target.id, getattr(self, "to", target).id}
        return any(isinstance(e, xerror.BadWindow) and e.resource_id in ids for e in self.errors)

    def _answer(self, request):
        """Hands the data over as the window asked for it (a property of its window, then
        SelectionNotify), or says no (property None) for what is not offered."""
        name = self.names.get(request.target, None)
        prop = request.property if request.property != X.NONE else request.target
        self.requests.append(name or f"atom {request.target}")
        try:
            if request.selection != self.atoms["XdndSelection"]:
                prop = X.NONE
            elif name == "TARGETS":
                request.requestor.change_property(prop, Xatom.ATOM, 32,
                                                  [self.atoms["TARGETS"], *[self.atoms[t] for t in self.data]])
            elif name in self.data:
                request.requestor.change_property(prop, request.target, 8, self.data[name])
            else:
                prop = X.NONE
            notify = protocol.event.SelectionNotify(time=request.time, requestor=request.requestor,
                                                    selection=request.selection, target=request.target,
                                                    property=prop)
            request.requestor.send_event(notify, event_mask=X.NoEventMask)
            self.d.flush()
        except xerror.XError:
            pass  # the asking window went away
