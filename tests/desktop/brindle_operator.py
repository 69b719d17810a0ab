#!/usr/bin/python3
"""Drives the Linux calibration program from outside, as an operator (or a screen reader) would:
through the desktop's accessibility bus only. It starts `brindle`, finds its window by its title,
presses buttons by their names, reads and types the offset edits by the names of their labels, and
closes the window the way a window manager's close box does (WM_DELETE_WINDOW).

    brindle_operator.py PROGRAM [--screenshot FILE.png] [--screenshot-command CMD] MODE
      MODE: measure           press "Measure Offset", wait for "Measure", read the offsets
            save LEFT RIGHT   type the offsets, press "Save to DAQ"
            read              press "Read from DAQ", read the offsets

--screenshot-command runs CMD (a shell command) instead of copying the window's pixels from the X
screen, at the same moment: where the screen is a compositor's (Wayland), its own tool takes it.

Prints what it sees as KEY=VALUE lines (window.width, offset.left, ...) and says why on stderr
when it fails (exit 1). Every wait is bounded. Needs a display and a D-Bus session with the
accessibility bus (with-display.sh).
"""
import argparse
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
gi.require_version("Gdk", "3.0")
import pyatspi  # noqa: E402
from gi.repository import Gdk  # noqa: E402
from Xlib import X, display as xdisplay, protocol  # noqa: E402

CAPTION = "Trevalon-200 Calibration Utiilty"
MEASURE_OFFSET = "Measure Offset"
MEASURE_DONE = "Measure"
RECORDING = "Abort..."
READ_FROM_DAQ = "Read from DAQ"
SAVE_TO_DAQ = "Save to DAQ"
OFFSET_LEFT = "DC Offset Left"
OFFSET_RIGHT = "DC Offset Right"

# Bounds of the waits, in seconds of real time: generous, so that a busy machine never fails a
# program that works; a program that hangs still ends the run.
START_TIMEOUT = 60
HANDLER_TIMEOUT = 30
MEASURE_TIMEOUT = 60
EXIT_TIMEOUT = 30
POLL = 0.05


class OperatorError(Exception):
    pass


def say(key, value):
    print(f"{key}={value}", flush=True)


def wait_for(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise OperatorError(f"{what}: not within {timeout} s")
        time.sleep(POLL)


def fresh(accessible):
    # The accessibility library keeps what it read before; a control's name or text changes as the
    # program works.
    try:
        accessible.clear_cache()
    except Exception:
        pass
    return accessible


def descendants(root):
    stack = [root]
    while stack:
        node = stack.pop()
        yield node
        try:
            stack.extend(child for child in node if child is not None)
        except Exception:
            continue


def application_of(pid):
    for app in pyatspi.Registry.getDesktop(0):
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def find_window(pid):
    app = application_of(pid)
    if app is None:
        return None
    for window in fresh(app):
        if window is not None and window.name == CAPTION:
            return window
    return None


def control(window, roles, name):
    roles = roles if isinstance(roles, tuple) else (roles,)
    for node in descendants(window):
        if node.getRole() in roles and fresh(node).name == name:
            return node
    raise OperatorError(f"no control named \"{name}\" in the window")


def button_text(button):
    return fresh(button).name


def edit_text(edit):
    return fresh(edit).queryText().getText(0, -1)


def enabled(node):
    return fresh(node).getState().contains(pyatspi.STATE_SENSITIVE)


def message_box(pid, window):
    """The text of a box the program shows besides its window, or None."""
    app = application_of(pid)
    if app is None:
        return None
    for other in fresh(app):
        if other is None or other.name == CAPTION:
            continue
        if other.getRole() in (pyatspi.ROLE_ALERT, pyatspi.ROLE_DIALOG, pyatspi.ROLE_FRAME):
            texts = [n.name for n in descendants(other) if n.getRole() == pyatspi.ROLE_LABEL and n.name]
            return " / ".join(texts) or other.name or "(a box without text)"
    return None


def press(button):
    action = button.queryAction()
    for index in range(action.nActions):
        if action.getName(index) in ("click", "press", "activate"):
            action.doAction(index)
            return
    raise OperatorError(f"\"{button.name}\" cannot be pressed")


class Program:
    def __init__(self, path):
        self.process = subprocess.Popen([path])

    def running(self):
        return self.process.poll() is None

    def close(self, xid):
        """Asks the window to close as a window manager does for its close box."""
        screen = xdisplay.Display()
        window = screen.create_resource_object("window", xid)
        protocols = screen.intern_atom("WM_PROTOCOLS")
        delete = screen.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                             data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(event, event_mask=X.NoEventMask)
        screen.sync()  # the server has taken the event before the connection goes
        screen.close()
        try:
            self.process.wait(timeout=EXIT_TIMEOUT)
        except subprocess.TimeoutExpired:
            raise OperatorError(f"the program did not exit within {EXIT_TIMEOUT} s of the close box")
        say("exit_code", self.process.returncode)

    def kill(self):
        if self.running():
            self.process.kill()
            self.process.wait()


def top_level_xid(pid):
    """The X window of the program's dialog: a top-level window named CAPTION."""
    screen = xdisplay.Display()
    try:
        name_atom = screen.intern_atom("_NET_WM_NAME")
        utf8 = screen.intern_atom("UTF8_STRING")
        pending = [screen.screen().root]
        while pending:
            node = pending.pop()
            for child in node.query_tree().children:
                title = child.get_full_property(name_atom, utf8)
                if title is not None and title.value.decode("utf-8", "replace") == CAPTION:
                    return child.id
                pending.append(child)
    finally:
        screen.close()
    return None


def screenshot(window, path):
    x, y, width, height = window.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    root = Gdk.get_default_root_window()
    pixbuf = Gdk.pixbuf_get_from_window(root, x, y, width, height)
    if pixbuf is None:
        raise OperatorError("cannot copy the window's pixels from the screen")
    pixbuf.savev(path, "png", [], [])
    say("screenshot", path)


def report_window(window):
    x, y, width, height = window.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    say("caption", window.name)
    say("window.width", width)
    say("window.height", height)
    group = control(window, (pyatspi.ROLE_PANEL, pyatspi.ROLE_FRAME, pyatspi.ROLE_FILLER), "DC Offset")
    gx, gy, gwidth, gheight = group.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    inside = gx >= x and gy >= y and gx + gwidth <= x + width and gy + gheight <= y + height
    say("group.dc_offset.in_view", "yes" if inside else "no")


def refuse_box(pid, window):
    box = message_box(pid, window)
    if box:
        raise OperatorError(f"the program shows a message box: {box}")


def press_and_wait(program, pid, window, name):
    """Presses the button and waits until it takes input again (a dialog busy in a handler does not)."""
    button = control(window, pyatspi.ROLE_PUSH_BUTTON, name)
    press(button)
    wait_for(lambda: not program.running() or enabled(button), HANDLER_TIMEOUT, f"\"{name}\"")
    if not program.running():
        raise OperatorError(f"the program ended during \"{name}\"")
    refuse_box(pid, window)


def measure(program, pid, window):
    button = control(window, pyatspi.ROLE_PUSH_BUTTON, MEASURE_OFFSET)
    press(button)
    started = wait_for(lambda: button_text(button) != MEASURE_OFFSET and button_text(button), HANDLER_TIMEOUT,
                       "the recording to start")
    say("measure.started", started)
    if started != RECORDING:
        raise OperatorError(f"the recording did not start: the button reads \"{started}\"")
    wait_for(lambda: not program.running() or button_text(button) == MEASURE_DONE or message_box(pid, window),
             MEASURE_TIMEOUT, "the end of the measurement")
    if not program.running():
        raise OperatorError("the program ended during the measurement")
    refuse_box(pid, window)
    say("after.button", button_text(button))


def save(program, pid, window, left, right):
    for name, value in ((OFFSET_LEFT, left), (OFFSET_RIGHT, right)):
        edit = control(window, pyatspi.ROLE_TEXT, name)
        fresh(edit).queryEditableText().setTextContents(value)
    press_and_wait(program, pid, window, SAVE_TO_DAQ)
    say("saved", "yes")


def read(program, pid, window):
    press_and_wait(program, pid, window, READ_FROM_DAQ)


def report_offsets(window):
    say("offset.left", edit_text(control(window, pyatspi.ROLE_TEXT, OFFSET_LEFT)))
    say("offset.right", edit_text(control(window, pyatspi.ROLE_TEXT, OFFSET_RIGHT)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--screenshot")
    parser.add_argument("--screenshot-command")
    parser.add_argument("mode", choices=["measure", "save", "read"])
    parser.add_argument("values", nargs="*")
    args = parser.parse_args()
    if args.mode == "save" and len(args.values) != 2:
        parser.error("save takes LEFT RIGHT")

    program = Program(args.program)
    try:
        pid = program.process.pid
        window = wait_for(lambda: find_window(pid) if program.running() else "gone", START_TIMEOUT,
                          f"the window \"{CAPTION}\"")
        if window == "gone":
            raise OperatorError(f"the program exited with {program.process.returncode} before its window showed")
        report_window(window)
        if args.mode == "measure":
            measure(program, pid, window)
        elif args.mode == "save":
            save(program, pid, window, *args.values)
        else:
            read(program, pid, window)
        report_offsets(window)
        if args.screenshot_command:
            subprocess.run(args.screenshot_command, shell=True, check=True, timeout=HANDLER_TIMEOUT)
            say("screenshot", "taken")
        elif args.screenshot:
            screenshot(window, args.screenshot)
        xid = top_level_xid(pid)
        if xid is None:
            raise OperatorError("no X window with the dialog's title")
        program.close(xid)
        return 0
    except OperatorError as error:
        print(f"brindle_operator: {error}", file=sys.stderr)
        return 1
    finally:
        program.kill()


if __name__ == "__main__":
    sys.exit(main())
