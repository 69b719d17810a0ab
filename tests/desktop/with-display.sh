#!/usr/bin/env bash
# Runs a command on a display of its own (a virtual one, Xvfb) with a private D-Bus session, so
# that GTK programs and the accessibility bus they speak to belong to this run alone:
#   with-display.sh COMMAND [ARGUMENTS...]
source "$(dirname "$0")/../../scripts/lib/common.sh"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
start_virtual_display || exit 1
# The accessibility bus of the session, and GTK's bridge to it, come up on their own.
export NO_AT_BRIDGE=0 GTK_A11Y=atk
dbus-run-session -- "$@"
status=$?
stop_virtual_display
exit $status
