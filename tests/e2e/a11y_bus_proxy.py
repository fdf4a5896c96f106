"""Answers for the accessibility bus on a D-Bus session of its own: a program started in
another session (a second device with its own keyring) asks its session for
org.a11y.Bus and is told the address of the scenario's accessibility bus, so that the
driver finds it there with the first program.

    a11y_bus_proxy.py ADDRESS     (then the program, in the same session)
Ends with its session bus.
"""

import sys

from gi.repository import Gio, GLib

ADDRESS = sys.argv[1]
INTERFACES = """
<node>
  <interface name="org.a11y.Bus">
    <method name="GetAddress"><arg type="s" direction="out"/></method>
  </interface>
  <interface name="org.a11y.Status">
    <property name="IsEnabled" type="b" access="readwrite"/>
    <property name="ScreenReaderEnabled" type="b" access="readwrite"/>
  </interface>
</node>
"""


def on_call(connection, sender, path, interface, method, parameters, invocation):
    if method == "GetAddress":
        invocation.return_value(GLib.Variant("(s)", (ADDRESS,)))
    else:
        invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)


def on_get(connection, sender, path, interface, name):
    return GLib.Variant("b", True)


def main():
    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.set_exit_on_close(True)
    info = Gio.DBusNodeInfo.new_for_xml(INTERFACES)
    for interface in info.interfaces:
        bus.register_object("/org/a11y/bus", interface, on_call, on_get, None)
    Gio.bus_own_name_on_connection(bus, "org.a11y.Bus", Gio.BusNameOwnerFlags.NONE, None, lambda *_: loop.quit())
    loop.run()


if __name__ == "__main__":
    main()
