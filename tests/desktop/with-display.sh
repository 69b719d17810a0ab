#!/usr/bin/env bash
# Runs a command on a display of its own (a virtual one, Xvfb) with a private D-Bus session, so
# that GTK programs and the accessibility bus they speak to belong to this run alone:
#   with-display.sh COMMAND [ARGUMENTS...]
source "$(dirname "$0")/../../scripts/lib/common.sh"
run_on_virtual_desktop "$@"
