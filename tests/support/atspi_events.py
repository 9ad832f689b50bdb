#!/usr/bin/python3
"""Listens to the accessibility events of the desktop's programs as a screen reader does: through
AT-SPI, on the accessibility bus of the session bus in the environment, from a process of its own.

    atspi_events.py [--app NAME]

Prints "ready" once its listeners are registered, then one JSON object a line for each event, as
it arrives: its type ("object:text-changed:insert", "focus:", ...), detail1, detail2, its data as
text (the inserted text, a caret offset), and, for the events tests look at, the role and name of
its source as they are when the line is written, with its states, description and text where
those say something. Events of
programs other than NAME (when given) are left out. Runs until it is terminated (SIGTERM or
SIGINT)."""

import argparse
import json
import signal
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

# A sanitized program on a loaded machine may take seconds to answer. Past libatspi's own limit
# (under a second) a question fails, the program counts as hung and every later question to it
# fails at once: what the program said would be read as nothing.
Atspi.set_timeout(60000, 60000)

EVENTS = (
    "object:text-changed",
    "object:text-caret-moved",
    "object:text-selection-changed",
    "object:state-changed",
    "object:property-change:accessible-name",
    "object:property-change:accessible-description",
    "object:property-change:accessible-value",
    "object:selection-changed",
    "object:active-descendant-changed",
    "object:children-changed",
    "object:value-changed",
    "window:activate",
    "focus:",
)


# The events whose source is read (role and name; states, description and text where they say
# something): each read is a call to the program, and a program that is starting up sends
# hundreds of others.
DESCRIBED = ("object:text-changed", "object:property-change", "object:state-changed:checked",
             "object:state-changed:selected", "object:state-changed:focused",
             "object:state-changed:showing", "focus:", "window:activate")
WITH_STATES = ("object:state-changed", "focus:")
WITH_DESCRIPTION = ("object:state-changed:focused", "focus:")


def data_text(value):
    """The event's own data as text; an object it names is the source or is read as one."""
    if value is None or isinstance(value, Atspi.Accessible):
        return ""
    return str(value)


class Listener:
    def __init__(self, app_name):
        self.app_name = app_name
        self.listener = Atspi.EventListener.new(self.on_event)

    def on_event(self, event):
        source = event.source
        line = {"type": event.type, "detail1": event.detail1, "detail2": event.detail2,
                "data": data_text(event.any_data), "role": "", "name": ""}
        try:
            if self.app_name is not None:
                app = source.get_application()
                if app is None or app.get_name() != self.app_name:
                    return
            described = event.type.startswith(DESCRIBED) and not (
                event.type.startswith("object:state-changed:showing") and not event.detail1)
            if described:
                # Read afresh: nothing here runs the events that would keep a cache right.
                source.clear_cache()
                line["role"] = source.get_role_name()
                line["name"] = source.get_name() or ""
                if event.type.startswith(WITH_STATES):
                    line["states"] = sorted(state.value_nick
                                            for state in source.get_state_set().get_states())
                if event.type.startswith(WITH_DESCRIPTION):
                    line["description"] = source.get_description() or ""
                if event.type.startswith("object:text-changed"):
                    line["text"] = Atspi.Text.get_text(source, 0,
                                                       Atspi.Text.get_character_count(source))
        except GLib.Error as error:
            # Gone before it could be read (a page torn down): the event still counts, and says
            # why it is bare.
            line["error"] = error.message
        print(json.dumps(line), flush=True)

    def register(self):
        for event in EVENTS:
            self.listener.register(event)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--app")
    args = parser.parse_args()
    listener = Listener(args.app)
    listener.register()
    for number in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_HIGH, number, lambda: Atspi.event_quit() or False)
    print("ready", flush=True)
    Atspi.event_main()
    return 0


if __name__ == "__main__":
    sys.exit(main())
