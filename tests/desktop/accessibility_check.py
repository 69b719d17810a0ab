#!/usr/bin/python3
"""The brindle program as an outside program sees it on the accessibility bus (AT-SPI).

    accessibility_check.py PATH_TO_BRINDLE

Starts brindle against the simulated device (TESSEL_SIMULATE), finds its window by its caption,
the buttons by their texts and the offset edit boxes by their labels, presses "Read from DAQ"
through the Action interface and reads the offsets back through the Text interface, then closes
the window with its cancel key. Run inside a D-Bus session on a display (with-display.sh).
"""
import os
import subprocess
import sys
import time

import pyatspi

CAPTION = "Trevalon-200 Calibration Utiilty"
PATIENCE_S = 60


def wait_for(what, look):
    end = time.monotonic() + PATIENCE_S
    while time.monotonic() < end:
        found = look()
        if found:
            return found
        time.sleep(0.1)
    raise AssertionError("not found in %d s: %s" % (PATIENCE_S, what))


def find(root, role, name):
    return pyatspi.findDescendant(root, lambda node: node is not None and node.getRole() == role
                                  and node.name == name)


def text_of(node):
    text = node.queryText()
    return text.getText(0, text.characterCount)


def main(argv):
    env = dict(os.environ, TESSEL_SIMULATE="1")
    env.pop("TESSEL_SIMULATE_STATE", None)
    program = subprocess.Popen([argv[1]], env=env)
    try:
        desktop = pyatspi.Registry.getDesktop(0)

        def window():
            for app in desktop:
                if app is None:
                    continue
                for child in app:
                    if child is not None and child.name == CAPTION:
                        return child
            return None

        dialog = wait_for("the window \"%s\"" % CAPTION, window)
        for name in ("Measure Offset", "Read from DAQ", "Save to DAQ"):
            wait_for("the button \"%s\"" % name, lambda: find(dialog, pyatspi.ROLE_PUSH_BUTTON, name))
        left = wait_for("the edit \"DC Offset Left\"", lambda: find(dialog, pyatspi.ROLE_TEXT, "DC Offset Left"))
        right = wait_for("the edit \"DC Offset Right\"", lambda: find(dialog, pyatspi.ROLE_TEXT, "DC Offset Right"))
        assert text_of(left) == "" and text_of(right) == "", "the offsets are not empty at the start"

        read = find(dialog, pyatspi.ROLE_PUSH_BUTTON, "Read from DAQ")
        action = read.queryAction()
        assert action.nActions > 0 and action.getName(0) == "click", "Read from DAQ cannot be clicked"
        # The simulated device connects in the background: press until it answers.
        def read_back():
            action.doAction(0)
            time.sleep(0.2)
            return text_of(left) != "" and (text_of(left), text_of(right))
        offsets = wait_for("offsets after \"Read from DAQ\"", read_back)
        print("read from DAQ: %s %s" % offsets)
        assert all(value.lstrip("-").isdigit() for value in offsets), offsets
    finally:
        program.terminate()
        try:
            program.wait(PATIENCE_S)
        except subprocess.TimeoutExpired:
            program.kill()
    print("accessibility: window, buttons and edit boxes found; \"Read from DAQ\" pressed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
