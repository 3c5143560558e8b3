"""What a window manager does for the user: list a program's windows and close one.

Xvfb runs no window manager, so the test sends the same WM_DELETE_WINDOW request that a title
bar's close button makes a window manager send.

A window may go away at any moment while it is looked at (a tooltip, a menu, a window being
replaced): Xlib then reports BadWindow or BadDrawable, and its default error handler would end the
whole test process. The handler installed here records errors instead; such a window is skipped as
gone, and any other error of this module's requests is raised as an exception.
"""

import ctypes
import ctypes.util
import os
import subprocess

_xlib = None

BAD_WINDOW = 3
BAD_DRAWABLE = 9
GONE = (BAD_WINDOW, BAD_DRAWABLE)


class _ErrorEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int), ("display", ctypes.c_void_p), ("resourceid", ctypes.c_ulong),
        ("serial", ctypes.c_ulong), ("error_code", ctypes.c_ubyte),
        ("request_code", ctypes.c_ubyte), ("minor_code", ctypes.c_ubyte),
    ]


_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(_ErrorEvent))
# Errors not yet collected: (display, error code, request code, resource). Xlib calls the handler
# from within the request that failed, on the calling thread.
_errors = []


def _record_error(display, event):
    e = event.contents
    _errors.append((display, e.error_code, e.request_code, e.resourceid))
    return 0


_error_handler = _ERROR_HANDLER(_record_error)  # kept alive for as long as Xlib may call it


def _lib():
    global _xlib
    if _xlib is None:
        lib = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
        lib.XSetErrorHandler.restype = ctypes.c_void_p
        lib.XSetErrorHandler.argtypes = [_ERROR_HANDLER]
        lib.XSetErrorHandler(_error_handler)
        lib.XOpenDisplay.restype = ctypes.c_void_p
        lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        lib.XDefaultRootWindow.restype = ctypes.c_ulong
        lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        lib.XInternAtom.restype = ctypes.c_ulong
        lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        lib.XQueryTree.argtypes = [
            ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
            ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
            ctypes.POINTER(ctypes.c_uint),
        ]
        lib.XGetWindowAttributes.argtypes = [
            ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_WindowAttributes)
        ]
        lib.XGetWindowProperty.argtypes = [
            ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
            ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
            ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
            ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p),
        ]
        lib.XSendEvent.argtypes = [
            ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p
        ]
        lib.XFree.argtypes = [ctypes.c_void_p]
        lib.XFlush.argtypes = [ctypes.c_void_p]
        lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        _xlib = lib
    return _xlib


class _WindowAttributes(ctypes.Structure):
    _fields_ = [
        ("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
        ("height", ctypes.c_int), ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
        ("visual", ctypes.c_void_p), ("root", ctypes.c_ulong), ("class_", ctypes.c_int),
        ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
        ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
        ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
        ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
        ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
        ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
        ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p),
    ]


class _ClientMessage(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
        ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
        ("data", ctypes.c_long * 5),
    ]


class _Event(ctypes.Union):
    _fields_ = [("client", _ClientMessage), ("pad", ctypes.c_long * 24)]


IS_VIEWABLE = 2
CLIENT_MESSAGE = 33


class Display:
    def __init__(self, display):
        self.lib = _lib()
        self.dpy = self.lib.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError("cannot open X display %s" % display)

    def close(self):
        if self.dpy:
            self.lib.XCloseDisplay(self.dpy)
            _errors[:] = [e for e in _errors if e[0] != self.dpy]
            self.dpy = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def atom(self, name):
        atom = self.lib.XInternAtom(self.dpy, name.encode(), 0)
        self._errors()
        return atom

    def _errors(self):
        """Takes this display's recorded errors: True when a window was gone; any other error
        raises."""
        mine = [e for e in _errors if e[0] == self.dpy]
        _errors[:] = [e for e in _errors if e[0] != self.dpy]
        others = [e for e in mine if e[1] not in GONE]
        if others:
            raise RuntimeError("X error(s) (code, request, resource): %s"
                               % [(code, request, hex(resource))
                                  for _d, code, request, resource in others])
        return bool(mine)

    def _property(self, window, name, kind):
        actual_type = ctypes.c_ulong()
        actual_format = ctypes.c_int()
        nitems = ctypes.c_ulong()
        after = ctypes.c_ulong()
        data = ctypes.c_void_p()
        status = self.lib.XGetWindowProperty(
            self.dpy, window, self.atom(name), 0, 1024, 0, self.atom(kind),
            ctypes.byref(actual_type), ctypes.byref(actual_format), ctypes.byref(nitems),
            ctypes.byref(after), ctypes.byref(data),
        )
        gone = self._errors()
        if status != 0 or gone or not data.value:
            if data.value:
                self.lib.XFree(data)
            return None
        try:
            if actual_format.value == 32:
                return list(ctypes.cast(data, ctypes.POINTER(ctypes.c_long))[: nitems.value])
            if actual_format.value == 8:
                return ctypes.string_at(data, nitems.value).decode("utf-8", "replace")
            return None
        finally:
            self.lib.XFree(data)

    def top_windows(self):
        root = self.lib.XDefaultRootWindow(self.dpy)
        root_ret = ctypes.c_ulong()
        parent = ctypes.c_ulong()
        children = ctypes.POINTER(ctypes.c_ulong)()
        count = ctypes.c_uint()
        ok = self.lib.XQueryTree(self.dpy, root, ctypes.byref(root_ret), ctypes.byref(parent),
                                 ctypes.byref(children), ctypes.byref(count))
        self._errors()
        if not ok:
            return []
        try:
            return [children[i] for i in range(count.value)]
        finally:
            if children:
                self.lib.XFree(children)

    def windows_of(self, pid, viewable_only=True):
        """[(window, title, (x, y, width, height))] of pid's top-level windows."""
        out = []
        for window in self.top_windows():
            pids = self._property(window, "_NET_WM_PID", "CARDINAL")
            if not pids or pids[0] != pid:
                continue
            attrs = _WindowAttributes()
            ok = self.lib.XGetWindowAttributes(self.dpy, window, ctypes.byref(attrs))
            if self._errors() or not ok:
                continue  # gone meanwhile
            if viewable_only and attrs.map_state != IS_VIEWABLE:
                continue
            title = self._property(window, "_NET_WM_NAME", "UTF8_STRING") or ""
            out.append((window, title, (attrs.x, attrs.y, attrs.width, attrs.height)))
        return out

    def request_close(self, window):
        event = _Event()
        event.client.type = CLIENT_MESSAGE
        event.client.window = window
        event.client.message_type = self.atom("WM_PROTOCOLS")
        event.client.format = 32
        event.client.data[0] = self.atom("WM_DELETE_WINDOW")
        event.client.data[1] = 0  # CurrentTime
        self.lib.XSendEvent(self.dpy, window, 0, 0, ctypes.byref(event))
        self.lib.XSync(self.dpy, 0)
        return not self._errors()  # False: the window was gone already


def viewable_windows(display, pid):
    with Display(display) as d:
        return d.windows_of(pid)


def close_windows(display, pid, title=None):
    """Asks every viewable top-level window of pid (with that title, if given) to close."""
    closed = 0
    with Display(display) as d:
        for window, window_title, _geometry in d.windows_of(pid):
            if (title is None or window_title == title) and d.request_close(window):
                closed += 1
    return closed


def screenshot(display, path, pid=None, title=None):
    """Writes the screen as an image (ImageMagick's import); with pid, only the part that the
    program's windows (with that title, if given) cover."""
    env = dict(os.environ, DISPLAY=display)
    argv = ["import", "-window", "root"]
    if pid is not None:
        boxes = [geometry for _w, window_title, geometry in viewable_windows(display, pid)
                 if title is None or window_title == title]
        if boxes:
            left = max(0, min(x for x, _y, _w, _h in boxes))
            top = max(0, min(y for _x, y, _w, _h in boxes))
            right = max(x + w for x, _y, w, _h in boxes)
            bottom = max(y + h for _x, y, _w, h in boxes)
            argv += ["-crop", "%dx%d+%d+%d" % (right - left, bottom - top, left, top), "+repage"]
    subprocess.run(argv + [path], env=env, check=True, timeout=30,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def darkest_gray(display, box, path):
    """The darkest pixel (0 black .. 1 white) within box = (x, y, width, height) of the screen;
    the screenshot is kept at path."""
    x, y, w, h = box
    env = dict(os.environ, DISPLAY=display)
    subprocess.run(["import", "-window", "root", path], env=env, check=True, timeout=30,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    out = subprocess.run(
        ["convert", path, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", "-colorspace",
         "Gray", "-format", "%[fx:minima]", "info:"],
        check=True, timeout=30, capture_output=True, text=True,
    )
    return float(out.stdout.strip())
