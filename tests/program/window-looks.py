"""Helpers of the window-looks run of the program under a virtual X server without a window manager.

  same-outside A.png B.png [X Y W H]...  the two screenshots are equal everywhere (outside the rectangles)
  wm-state WINDOW iconic|normal       sets the window's WM_STATE as a window manager does when it iconifies
                                      or restores the window
  text-shown A.png X Y W H            the rectangle holds dark text on a light ground (a label with its text)

WM_STATE is written through Xlib."""
import ctypes
import sys

from screenshot import decode


def same_outside(first, second, holes):
    w1, h1, a = decode(first)
    w2, h2, b = decode(second)
    if (w1, h1) != (w2, h2):
        sys.exit(f"{first} and {second} differ in size")
    differing = 0
    box = None
    samples = []
    for y in range(h1):
        row = y * w1 * 3
        if a[row:row + w1 * 3] == b[row:row + w1 * 3]:
            continue
        for x in range(w1):
            if any(hx <= x < hx + hw and hy <= y < hy + hh for hx, hy, hw, hh in holes):
                continue
            i = row + x * 3
            if a[i:i + 3] != b[i:i + 3]:
                differing += 1
                if len(samples) < 4:
                    samples.append(f"({x}, {y}) {a[i:i + 3].hex()} -> {b[i:i + 3].hex()}")
                box = (x, y, x, y) if box is None else (min(box[0], x), min(box[1], y), max(box[2], x),
                                                         max(box[3], y))
    if differing:
        sys.exit(f"{second} differs from {first} in {differing} pixels, within {box}: {', '.join(samples)}")


def wm_state(window, state):
    xlib = ctypes.CDLL("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong,
                                     ctypes.c_int, ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = xlib.XOpenDisplay(None)
    if not display:
        sys.exit("no X display")
    atom = xlib.XInternAtom(display, b"WM_STATE", 0)
    # ICCCM: NormalState 1, IconicState 3; no icon window. Format 32 data is passed as C longs.
    data = (ctypes.c_long * 2)({"normal": 1, "iconic": 3}[state], 0)
    xlib.XChangeProperty(display, window, atom, atom, 32, 0, data, 2)
    xlib.XFlush(display)
    xlib.XCloseDisplay(display)


def text_shown(shot, x, y, w, h):
    width, height, pixels = decode(shot)
    light = dark = 0
    for row in range(max(0, y), min(height, y + h)):
        for col in range(max(0, x), min(width, x + w)):
            i = (row * width + col) * 3
            level = sum(pixels[i:i + 3]) / 3
            light += level > 200
            dark += level < 90
    if light < w * h // 2 or dark < 40:
        sys.exit(f"no text in {shot} at {x},{y} {w}x{h}: {light} light and {dark} dark pixels")


if sys.argv[1] == "same-outside":
    numbers = [int(v) for v in sys.argv[4:]]
    same_outside(sys.argv[2], sys.argv[3], [tuple(numbers[i:i + 4]) for i in range(0, len(numbers) - 3, 4)])
elif sys.argv[1] == "text-shown":
    text_shown(sys.argv[2], *[int(v) for v in sys.argv[3:7]])
elif sys.argv[1] == "wm-state":
    wm_state(int(sys.argv[2], 0), sys.argv[3])
else:
    sys.exit(f"unknown command {sys.argv[1]}")
