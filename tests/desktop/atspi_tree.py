#!/usr/bin/python3
"""Prints what a screen reader sees of the application named on the command line, through
AT-SPI: one line per accessible object, its path of names from the application down, its
role and its description, separated by tabs. Exits with 1 while no such application is
registered on the accessibility bus.

With a second argument, a path as printed ("spindle > Spindle > Album"), it prints nothing
and does that object's first action instead (a push button's is its press), as a screen
reader's user does; exits with 1 while there is no such object."""
import sys

import pyatspi


def walk(accessible, path):
    """Each object under `accessible` with its path of names, the object itself first."""
    yield path, accessible
    for child in accessible:
        # A child that went away between the count and the read comes back as None.
        if child is not None:
            yield from walk(child, path + " > " + child.name)


def press(apps, wanted):
    for app in apps:
        for path, accessible in walk(app, app.name):
            if path == wanted:
                accessible.queryAction().doAction(0)
                return 0
    return 1


def main():
    wanted = sys.argv[1]
    desktop = pyatspi.Registry.getDesktop(0)
    apps = [app for app in desktop if app is not None and app.name == wanted]
    if not apps:
        return 1
    if len(sys.argv) > 2:
        return press(apps, sys.argv[2])
    for app in apps:
        for path, accessible in walk(app, app.name):
            print(f"{path}\t{accessible.getRoleName()}\t{accessible.description}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
