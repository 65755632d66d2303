#!/usr/bin/python3
"""Prints what a screen reader sees of the application named on the command line, through
AT-SPI: one line per accessible object, its path of names from the application down, its
role and its description, separated by tabs. Exits with 1 while no such application is
registered on the accessibility bus."""
import sys

import pyatspi


def walk(accessible, path):
    yield path, accessible.getRoleName(), accessible.description
    for child in accessible:
        # A child that went away between the count and the read comes back as None.
        if child is not None:
            yield from walk(child, path + " > " + child.name)


def main():
    wanted = sys.argv[1]
    desktop = pyatspi.Registry.getDesktop(0)
    apps = [app for app in desktop if app is not None and app.name == wanted]
    if not apps:
        return 1
    for app in apps:
        for path, role, description in walk(app, app.name):
            print(f"{path}\t{role}\t{description}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
