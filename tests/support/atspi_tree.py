#!/usr/bin/python3
"""Prints the accessibility tree of one running program as a screen reader reads it: through
AT-SPI, from the desktop's registry on the accessibility bus of the session bus in the
environment.

    atspi_tree.py PID [TIMEOUT_SECONDS]

One JSON list on standard output, one entry per node that is showing (what is hidden, and all
below it, is left out): its place ("0/3/1", child indexes from the program's node), role, name,
description, states, the names of the nodes that label it, its actions (name and description, as
a screen reader lists them) and the number of its showing children. Status 2 when the program never
appeared in the registry in time."""

import json
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

# A sanitized program on a loaded machine may take seconds to answer. Past libatspi's own limit
# (under a second) a question fails, the program counts as hung and every later question to it
# fails at once: what the program said would be read as nothing.
Atspi.set_timeout(60000, 60000)


def program_node(pid, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        desktop = Atspi.get_desktop(0)
        for index in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(index)
            try:
                if app is not None and app.get_process_id() == pid:
                    # Nothing here runs the events that would keep a cache fresh.
                    app.set_cache_mask(Atspi.Cache.NONE)
                    return app
            except GLib.Error:
                continue
        time.sleep(0.1)
    return None


def labels_of(node):
    names = []
    for relation in node.get_relation_set() or []:
        if relation.get_relation_type() != Atspi.RelationType.LABELLED_BY:
            continue
        for index in range(relation.get_n_targets()):
            target = relation.get_target(index)
            if target is not None:
                names.append(target.get_name())
    return names


def actions_of(node):
    try:
        action = node.get_action_iface()
    except GLib.Error:
        return []
    if action is None:
        return []
    return [{"name": action.get_action_name(index) or "",
             "description": action.get_action_description(index) or ""}
            for index in range(action.get_n_actions())]


def is_showing(node):
    try:
        return node.get_state_set().contains(Atspi.StateType.SHOWING)
    except GLib.Error:
        return False


def walk(node, place, out):
    try:
        states = sorted(state.value_nick for state in node.get_state_set().get_states())
        if place and "showing" not in states:
            return
        out.append({
            "place": place,
            "role": node.get_role_name(),
            "name": node.get_name() or "",
            "description": node.get_description() or "",
            "states": states,
            "labelledBy": labels_of(node),
            "actions": actions_of(node),
        })
        entry = out[-1]
        children = [node.get_child_at_index(i) for i in range(node.get_child_count())]
        entry["showingChildren"] = sum(1 for child in children
                                       if child is not None and is_showing(child))
    except GLib.Error:
        # Gone while walked (a popup closing): nothing to read.
        return
    for index, child in enumerate(children):
        if child is not None:
            walk(child, f"{place}/{index}" if place else str(index), out)


def main():
    pid = int(sys.argv[1])
    timeout = float(sys.argv[2]) if len(sys.argv) > 2 else 30
    app = program_node(pid, timeout)
    if app is None:
        print(f"process {pid} is not in the accessibility registry", file=sys.stderr)
        return 2
    nodes = []
    walk(app, "", nodes)
    json.dump(nodes, sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main())
