#!/usr/bin/python3
"""Reads one table of a running program through AT-SPI's table interface, from a process of its
own, as a screen reader reads a table.

    atspi_table.py PID NAME

finds the showing node of role "table" named NAME in the program with that process id and prints
one JSON object: its row and column counts, each column's header as the table names it, and each
cell row by row with its role, name, the row and column the table gives for it, and the header of
that column as a reader finds it from the cell. Status 1 when there is no such table."""

import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

# A sanitized program on a loaded machine may take seconds to answer. Past libatspi's own limit
# (under a second) a question fails, the program counts as hung and every later question to it
# fails at once: what the program said would be read as nothing.
Atspi.set_timeout(60000, 60000)


def program(pid):
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(index)
        try:
            if app is not None and app.get_process_id() == pid:
                app.set_cache_mask(Atspi.Cache.NONE)
                return app
        except GLib.Error:
            continue
    return None


def find_table(node, name):
    try:
        if node.get_role_name() == "table" and node.get_name() == name:
            return node
        children = [node.get_child_at_index(i) for i in range(node.get_child_count())]
    except GLib.Error:
        return None
    for child in children:
        if child is not None:
            found = find_table(child, name)
            if found is not None:
                return found
    return None


def name_of(node):
    return node.get_name() if node is not None else None


def main():
    pid, name = int(sys.argv[1]), sys.argv[2]
    app = program(pid)
    table = find_table(app, name) if app is not None else None
    if table is None:
        return 1
    rows = Atspi.Table.get_n_rows(table)
    columns = Atspi.Table.get_n_columns(table)
    headers = [name_of(Atspi.Table.get_column_header(table, c)) for c in range(columns)]
    cells = []
    for r in range(rows):
        line = []
        for c in range(columns):
            cell = Atspi.Table.get_accessible_at(table, r, c)
            index = cell.get_index_in_parent()
            line.append({
                "role": cell.get_role_name(),
                "name": cell.get_name(),
                "row": Atspi.Table.get_row_at_index(table, index),
                "column": Atspi.Table.get_column_at_index(table, index),
                "header": headers[Atspi.Table.get_column_at_index(table, index)],
                "parentIsTable": cell.get_parent() == table,
            })
        cells.append(line)
    print(json.dumps({"rows": rows, "columns": columns, "headers": headers, "cells": cells}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
