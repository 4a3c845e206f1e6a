#!/usr/bin/env python3
"""Drops files on an X11 window the way a file manager does: acts as the drag source of the
XDND protocol (version 5) towards WINDOW at its point X,Y (window coordinates), offering the
files as text/uri-list, and answers the target's request for the data.
Usage: xdnd-drop.py WINDOW_ID X Y FILE... (DISPLAY names the server).
Uses libX11 through ctypes, so it needs nothing but Python. Exits 0 once the target reports the
drop finished, 1 when the target refused it or did not answer within 20 seconds."""
import ctypes
import os
import sys
import time
import urllib.parse

PROPERTY_NOTIFY = 28
SELECTION_REQUEST = 30
CLIENT_MESSAGE = 33
PROPERTY_CHANGE_MASK = 1 << 22
PROP_MODE_REPLACE = 0


class XAnyEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong)]


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XPropertyEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("atom", ctypes.c_ulong),
                ("time", ctypes.c_ulong), ("state", ctypes.c_int)]


class XSelectionRequestEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("owner", ctypes.c_ulong), ("requestor", ctypes.c_ulong),
                ("selection", ctypes.c_ulong), ("target", ctypes.c_ulong), ("property", ctypes.c_ulong),
                ("time", ctypes.c_ulong)]


class XSelectionEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("requestor", ctypes.c_ulong), ("selection", ctypes.c_ulong),
                ("target", ctypes.c_ulong), ("property", ctypes.c_ulong), ("time", ctypes.c_ulong)]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xany", XAnyEvent), ("xclient", XClientMessageEvent),
                ("xproperty", XPropertyEvent), ("xselectionrequest", XSelectionRequestEvent),
                ("xselection", XSelectionEvent), ("pad", ctypes.c_long * 24)]


def load_x11():
    x = ctypes.cdll.LoadLibrary("libX11.so.6")
    vp, ul, i = ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int
    x.XOpenDisplay.restype = vp
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ul
    x.XDefaultRootWindow.argtypes = [vp]
    x.XCreateSimpleWindow.restype = ul
    x.XCreateSimpleWindow.argtypes = [vp, ul, i, i, ctypes.c_uint, ctypes.c_uint, ctypes.c_uint, ul, ul]
    x.XInternAtom.restype = ul
    x.XInternAtom.argtypes = [vp, ctypes.c_char_p, i]
    x.XSelectInput.argtypes = [vp, ul, ctypes.c_long]
    x.XChangeProperty.argtypes = [vp, ul, ul, ul, i, i, ctypes.c_char_p, i]
    x.XSetSelectionOwner.argtypes = [vp, ul, ul, ul]
    x.XSendEvent.argtypes = [vp, ul, i, ctypes.c_long, ctypes.c_void_p]
    x.XPending.argtypes = [vp]
    x.XNextEvent.argtypes = [vp, ctypes.c_void_p]
    x.XFlush.argtypes = [vp]
    x.XTranslateCoordinates.argtypes = [vp, ul, ul, i, i, ctypes.POINTER(i), ctypes.POINTER(i), ctypes.POINTER(ul)]
    x.XDestroyWindow.argtypes = [vp, ul]
    x.XCloseDisplay.argtypes = [vp]
    return x


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    target = int(sys.argv[1], 0)
    wx, wy = int(sys.argv[2]), int(sys.argv[3])
    uris = "".join("file://" + urllib.parse.quote(os.path.abspath(p)) + "\r\n" for p in sys.argv[4:]).encode()

    x = load_x11()
    dpy = x.XOpenDisplay(None)
    if not dpy:
        sys.exit("cannot open the display")
    atom = lambda name: x.XInternAtom(dpy, name.encode(), 0)
    root = x.XDefaultRootWindow(dpy)
    source = x.XCreateSimpleWindow(dpy, root, 0, 0, 1, 1, 0, 0, 0)
    x.XSelectInput(dpy, source, PROPERTY_CHANGE_MASK)
    uri_list, selection, copy = atom("text/uri-list"), atom("XdndSelection"), atom("XdndActionCopy")

    def next_event(want, timeout=20.0):
        end = time.monotonic() + timeout
        ev = XEvent()
        while time.monotonic() < end:
            while x.XPending(dpy):
                x.XNextEvent(dpy, ctypes.byref(ev))
                if ev.type == SELECTION_REQUEST:
                    answer_request(ev.xselectionrequest)
                if want(ev):
                    return ev
            time.sleep(0.01)
        return None

    def answer_request(req):
        reply = XEvent()
        reply.xselection.type = 31  # SelectionNotify
        reply.xselection.requestor = req.requestor
        reply.xselection.selection = req.selection
        reply.xselection.target = req.target
        reply.xselection.time = req.time
        reply.xselection.property = 0
        if req.selection == selection and req.target == uri_list:
            prop = req.property or req.target
            x.XChangeProperty(dpy, req.requestor, prop, uri_list, 8, PROP_MODE_REPLACE, uris, len(uris))
            reply.xselection.property = prop
        x.XSendEvent(dpy, req.requestor, 0, 0, ctypes.byref(reply))
        x.XFlush(dpy)

    # A server time stamp: the time of a property change on our own window.
    x.XChangeProperty(dpy, source, atom("KARDELO_XDND_TIME"), atom("STRING"), 8, PROP_MODE_REPLACE, b"", 0)
    x.XFlush(dpy)
    ev = next_event(lambda e: e.type == PROPERTY_NOTIFY, 5.0)
    stamp = ev.xproperty.time if ev else 0
    x.XSetSelectionOwner(dpy, selection, source, stamp)

    rx, ry, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
    x.XTranslateCoordinates(dpy, target, root, wx, wy, ctypes.byref(rx), ctypes.byref(ry), ctypes.byref(child))

    def send(kind, d1=0, d2=0, d3=0, d4=0):
        msg = XEvent()
        msg.xclient.type = CLIENT_MESSAGE
        msg.xclient.window = target
        msg.xclient.message_type = atom(kind)
        msg.xclient.format = 32
        for k, v in enumerate([source, d1, d2, d3, d4]):
            msg.xclient.data[k] = v
        x.XSendEvent(dpy, target, 0, 0, ctypes.byref(msg))
        x.XFlush(dpy)

    def is_message(kind):
        return lambda e: e.type == CLIENT_MESSAGE and e.xclient.message_type == atom(kind)

    send("XdndEnter", 5 << 24, uri_list, 0, 0)
    accepted = False
    for step in range(3):  # a few positions, as a moving pointer gives
        send("XdndPosition", 0, ((rx.value + step) << 16) | (ry.value + step), stamp, copy)
        status = next_event(is_message("XdndStatus"))
        if status is None:
            sys.exit("no XdndStatus from the target")
        accepted = bool(status.xclient.data[1] & 1)
    if not accepted:
        send("XdndLeave")
        sys.exit("the target refused the drop")
    send("XdndDrop", 0, stamp)
    finished = next_event(is_message("XdndFinished"))
    x.XDestroyWindow(dpy, source)
    x.XCloseDisplay(dpy)
    if finished is None:
        sys.exit("no XdndFinished from the target")


if __name__ == "__main__":
    main()
