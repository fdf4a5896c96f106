"""Runs a command in a D-Bus session of its own (a second device's, made by
scripts/with-keyring.sh) so that its accessibility joins the scenario's bus: this
session's org.a11y.Bus answers with that bus's address, as the scenario's own session
does. (Qt in this setup does not join through AT_SPI_BUS_ADDRESS or the X property.)

    /usr/bin/python3 tests/e2e/join_accessibility_bus.py ADDRESS COMMAND [ARGS...]
"""

import os
import subprocess
import sys

from gi.repository import Gio, GLib

INTERFACES = Gio.DBusNodeInfo.new_for_xml("""<node>
  <interface name="org.a11y.Bus"><method name="GetAddress"><arg type="s" direction="out"/></method></interface>
  <interface name="org.a11y.Status">
    <property name="IsEnabled" type="b" access="read"/>
    <property name="ScreenReaderEnabled" type="b" access="read"/>
  </interface>
</node>""").interfaces


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    address, command = sys.argv[1], sys.argv[2:]
    loop = GLib.MainLoop()
    outcome = {}

    def answer(connection, sender, path, interface, method, parameters, invocation):
        invocation.return_value(GLib.Variant("(s)", (address,)))

    def enabled(connection, sender, path, interface, name):
        return GLib.Variant("b", True)

    def acquired(connection, name):
        for interface in INTERFACES:
            connection.register_object("/org/a11y/bus", interface, answer, enabled, None)

    def owned(connection, name):
        # The name is ours: the program started now finds it at once.
        process = subprocess.Popen(command)

        def ended(pid, status):
            code = os.waitstatus_to_exitcode(status)
            # A signal's death as the shell reports it.
            outcome["status"] = code if code >= 0 else 128 - code
            loop.quit()

        GLib.child_watch_add(GLib.PRIORITY_DEFAULT, process.pid, ended)

    def lost(connection, name):
        if "status" not in outcome:
            print(f"join_accessibility_bus: could not own {name}", file=sys.stderr)
            outcome["status"] = 1
            loop.quit()

    Gio.bus_own_name(Gio.BusType.SESSION, "org.a11y.Bus", Gio.BusNameOwnerFlags.NONE, acquired, owned, lost)
    loop.run()
    return outcome["status"]


if __name__ == "__main__":
    sys.exit(main())
