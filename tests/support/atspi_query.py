#!/usr/bin/python3
"""One question to the desktop's accessibility tree, asked through AT-SPI from a process of its
own, as an assistive tool asks it.

    atspi_query.py [--pid PID | --app NAME] [--depth N] ROLE NAME find
    atspi_query.py ... ROLE NAME press
    atspi_query.py ... ROLE NAME center
    atspi_query.py ... ROLE NAME text FIELD_ROLE FIELD_NAME
    atspi_query.py ... ROLE NAME runs
    atspi_query.py ... ROLE NAME checked
    atspi_query.py ... --focused

finds the first node of that role and name (ROLE may list several, separated by "|") in the
program with that process id or application name (any program otherwise), at most N levels below
the program's node; "press" runs its first action (Qt's "Press", GTK's "click"), "center" prints
where its middle is on the screen (x y), for a pointer to click it, "text" prints
the text of the first node of FIELD_ROLE and FIELD_NAME below it, "runs" the node's text and its
attribute runs as a screen reader walks them from the start (JSON), "checked" whether it is checked
(a chosen radio button); --focused prints the role and name of the showing node that has the focus,
a tab between them. Status 0 when done, 1 when no such node is showing, 3 when it cannot be
pressed, holds no text or is not checked.

Drivers ask here rather than through libatspi in their own process: libatspi attaches its bus to
the GLib main context, and a driver that runs that context for its own D-Bus signals has libatspi
handle an event there, whose synchronous call dispatches the connection again and waits forever
for the dispatch it is inside.
"""

import argparse
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

# A sanitized program on a loaded machine may take seconds to answer. Past libatspi's own limit
# (under a second) a question fails, the program counts as hung and every later question to it
# fails at once: what the program said would be read as nothing.
Atspi.set_timeout(60000, 60000)


def applications(pid, app_name):
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(index)
        if app is None:
            continue
        try:
            if (pid is not None and app.get_process_id() != pid) or \
                    (app_name is not None and app.get_name() != app_name):
                continue
            # Nothing here runs the events that would keep a cache fresh.
            app.set_cache_mask(Atspi.Cache.NONE)
        except GLib.Error:
            continue
        yield app


def walk(node, depth=None):
    """The node and those below it, `depth` levels down at most; nodes that vanish while walked
    (a dialog closing) are left out."""
    yield node
    if depth == 0:
        return
    try:
        children = [node.get_child_at_index(i) for i in range(node.get_child_count())]
    except GLib.Error:
        return
    for child in children:
        if child is not None:
            yield from walk(child, None if depth is None else depth - 1)


def describe(node):
    try:
        return node.get_role_name(), node.get_name()
    except GLib.Error:
        return None, None


def find(nodes, roles, name):
    for node in nodes:
        role, found = describe(node)
        if role in roles and found == name:
            return node
    return None


def focused(node):
    """The showing node below `node` that has the focus, or None."""
    try:
        states = node.get_state_set()
        if not states.contains(Atspi.StateType.SHOWING):
            return None
        if states.contains(Atspi.StateType.FOCUSED):
            return node
        children = [node.get_child_at_index(i) for i in range(node.get_child_count())]
    except GLib.Error:
        return None
    for child in children:
        found = focused(child) if child is not None else None
        if found is not None:
            return found
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--pid", type=int)
    parser.add_argument("--app")
    parser.add_argument("--depth", type=int)
    parser.add_argument("--focused", action="store_true")
    parser.add_argument("role", nargs="?")
    parser.add_argument("name", nargs="?")
    parser.add_argument("action", nargs="?",
                        choices=("find", "press", "center", "text", "runs", "checked"))
    parser.add_argument("field", nargs="*")
    args = parser.parse_args()
    if args.focused:
        for app in applications(args.pid, args.app):
            node = focused(app)
            if node is not None:
                role, name = describe(node)
                print(f"{role}\t{name}")
                return 0
        return 1
    if args.role is None or args.name is None or args.action is None:
        parser.error("ROLE NAME and an action are needed")
    roles = args.role.split("|")
    node = None
    for app in applications(args.pid, args.app):
        node = find(walk(app, args.depth), roles, args.name)
        if node is not None:
            break
    if node is None:
        return 1
    try:
        if args.action == "press":
            return 0 if node.get_n_actions() > 0 and node.do_action(0) else 3
        if args.action == "center":
            extents = node.get_extents(Atspi.CoordType.SCREEN)
            print(f"{extents.x + extents.width // 2} {extents.y + extents.height // 2}")
        if args.action == "checked":
            return 0 if node.get_state_set().contains(Atspi.StateType.CHECKED) else 3
        if args.action == "runs":
            count = node.get_character_count()
            runs = []
            offset = 0
            while offset < count:
                attributes = node.get_attribute_run(offset, False)
                runs.append([attributes.start_offset, attributes.end_offset])
                offset = max(attributes.end_offset, offset + 1)
            print(json.dumps({"text": node.get_text(0, count), "runs": runs}))
        if args.action == "text":
            field = find(walk(node), args.field[:1], args.field[1])
            if field is None:
                return 3
            print(field.get_text(0, field.get_character_count()))
    except GLib.Error as error:
        print(f"atspi_query.py: {error.message}", file=sys.stderr)
        return 3
    return 0


if __name__ == "__main__":
    sys.exit(main())
