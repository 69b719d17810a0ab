#!/usr/bin/python3
# A stand-in for a desktop sound server holding a sound card: it keeps the card's device (the
# simulated device's lock file, which the plugin honours as a card's hw: device is exclusive) open
# for exactly as long as it owns the card's device reservation on the session bus, answers
# RequestRelease as told (release: close the card and say yes; refuse: say no), and, like a sound
# server's monitor, takes the card back as soon as the reservation is free again.
# Prints "holding" whenever it holds the card, "asked" for every RequestRelease it answers and
# "released" when it gave it up; it ends when the reservation comes back before the card does.
# With --request it is a program of higher priority instead: it asks the reservation's owner once
# to release the card, prints "answer yes" or "answer no", and ends.
import argparse
import fcntl
import os
import sys

from gi.repository import Gio, GLib

INTERFACE = "org.freedesktop.ReserveDevice1"
NODE = Gio.DBusNodeInfo.new_for_xml(
    "<node><interface name='org.freedesktop.ReserveDevice1'>"
    "<method name='RequestRelease'><arg name='priority' type='i' direction='in'/>"
    "<arg name='result' type='b' direction='out'/></method>"
    "<property name='Priority' type='i' access='read'/>"
    "<property name='ApplicationName' type='s' access='read'/>"
    "<property name='ApplicationDeviceName' type='s' access='read'/>"
    "</interface></node>")
PRIORITY = 0  # a sound server's ordinary use
ALLOW_REPLACEMENT, DO_NOT_QUEUE, PRIMARY_OWNER = 0x1, 0x4, 1

parser = argparse.ArgumentParser()
parser.add_argument("--card", type=int, required=True)
parser.add_argument("--application")
parser.add_argument("--application-file", help="the application name: this file's text")
parser.add_argument("--lock")
parser.add_argument("--answer", choices=["release", "refuse"])
parser.add_argument("--request", action="store_true")
args = parser.parse_args()
if args.application_file:
    with open(args.application_file, encoding="utf-8", newline="") as text:
        args.application = text.read()
name = f"{INTERFACE}.Audio{args.card}"
path = f"/org/freedesktop/ReserveDevice1/Audio{args.card}"
bus = Gio.DBusConnection.new_for_address_sync(
    os.environ["DBUS_SESSION_BUS_ADDRESS"],
    Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
    None, None)
device = None

if args.request:
    (released,) = bus.call_sync(f"{INTERFACE}.Audio{args.card}", path, INTERFACE, "RequestRelease",
                                GLib.Variant("(i)", (1000,)), GLib.VariantType("(b)"),
                                Gio.DBusCallFlags.NONE, 5000, None).unpack()
    print("answer yes" if released else "answer no", flush=True)
    sys.exit(0)


def say(text):
    print(text, flush=True)


def open_card():
    global device
    fd = os.open(args.lock, os.O_RDWR | os.O_CREAT, 0o600)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        os.close(fd)
        return False
    device = fd
    return True


def close_card():
    global device
    if device is not None:
        os.close(device)
        device = None


def take():
    """Takes the reservation, then the card, as a sound server's monitor does."""
    answer = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "RequestName", GLib.Variant("(su)", (name, ALLOW_REPLACEMENT | DO_NOT_QUEUE)),
                           GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, 5000, None)
    if answer.unpack()[0] != PRIMARY_OWNER:
        return
    if not open_card():
        say("busy although free")  # the reservation came back before the card
        sys.exit(1)
    say("holding")


def on_call(connection, sender, object_path, interface, method, parameters, invocation):
    if method != "RequestRelease":
        invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)
        return
    (priority,) = parameters.unpack()
    say("asked")
    if args.answer == "refuse" or priority <= PRIORITY:
        invocation.return_value(GLib.Variant("(b)", (False,)))
        return
    close_card()  # closed before the answer: the requester opens it next
    invocation.return_value(GLib.Variant("(b)", (True,)))


def on_property(connection, sender, object_path, interface, prop):
    return {"Priority": GLib.Variant("i", PRIORITY),
            "ApplicationName": GLib.Variant("s", args.application),
            "ApplicationDeviceName": GLib.Variant("s", f"hw:{args.card}")}[prop]


def on_signal(connection, sender, object_path, interface, signal, parameters):
    if signal == "NameLost" and parameters.unpack()[0] == name:
        say("released")
    elif signal == "NameOwnerChanged":
        changed, _, new_owner = parameters.unpack()
        if changed == name and new_owner == "":
            take()


bus.register_object(path, NODE.interfaces[0], on_call, on_property, None)
# GDBus asks the bus for these signals (a match rule) on subscribing.
bus.signal_subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", None, "/org/freedesktop/DBus",
                     name, Gio.DBusSignalFlags.NONE, on_signal)
take()
loop = GLib.MainLoop()
# The test ends it by closing its input.
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                  GLib.IOCondition.IN | GLib.IOCondition.HUP, lambda *_: loop.quit() or False)
loop.run()
