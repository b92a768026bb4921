#!/usr/bin/env python3
"""A desktop's permission dialog for xdg-desktop-portal that always allows:
org.freedesktop.impl.portal.Access answering AccessDialog with response 0."""
import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.impl.portal.desktop.eyeshare"


class Access(dbus.service.Object):
    @dbus.service.method("org.freedesktop.impl.portal.Access",
                         in_signature="osssssa{sv}", out_signature="ua{sv}")
    def AccessDialog(self, handle, app_id, parent_window, title, subtitle, body, options):
        return dbus.UInt32(0), dbus.Dictionary({}, signature="sv")


DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
name = dbus.service.BusName(NAME, bus)
Access(bus, "/org/freedesktop/portal/desktop")
GLib.MainLoop().run()
