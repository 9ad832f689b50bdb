"""A test driver's hands on a KWin session: one clockwarden-kwin-fake-input for the whole run.

    hands = FakeInput(program, env)      waits until KWin has accepted the client
    hands.move(dx, dy); hands.move_to(x, y); hands.click(); hands.tap("Tab");
    hands.type_text("ada@example.com"); hands.close()

Each call returns once KWin has handled the input. The program's session (its XDG_DATA_DIRS) must
hold the desktop file the build writes beside it (tests/support/kde/CMakeLists.txt), else KWin
hides the protocol from it and the constructor raises FakeInputError with the program's reason.
kde_desktop.KdeDesktop(fake_input=PROGRAM) sets that up and holds one for the run.
"""

import os
import select
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from desktop_session import DesktopError  # noqa: E402


class FakeInputError(DesktopError):
    pass


class FakeInput:
    def __init__(self, program, env=None, timeout=20, stderr=None):
        self.timeout = timeout
        self.process = subprocess.Popen([program], env=env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=stderr, text=True,
                                        bufsize=1)
        first = self._answer()
        if first != "ready":
            self.close()
            raise FakeInputError(f"the fake-input client did not start: {first}")

    def _answer(self):
        deadline = time.monotonic() + self.timeout
        line = ""
        # Reads byte by byte from the pipe: a buffered reader could hold an answer back from
        # select().
        fd = self.process.stdout.fileno()
        while not line.endswith("\n"):
            remaining = deadline - time.monotonic()
            if remaining <= 0 or not select.select([fd], [], [], remaining)[0]:
                raise FakeInputError(f"no answer from the fake-input client in {self.timeout} s")
            byte = os.read(fd, 1)
            if not byte:
                raise FakeInputError(f"the fake-input client ended (status "
                                     f"{self.process.wait()}) after {line!r}")
            line += byte.decode()
        return line.strip()

    def send(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        answer = self._answer()
        if answer != "ok":
            raise FakeInputError(f"{command!r}: {answer}")

    def move(self, dx, dy):
        self.send(f"move {dx} {dy}")

    def move_to(self, x, y):
        self.send(f"moveto {x} {y}")

    def click(self, button="left"):
        self.send(f"click {button}")

    def tap(self, key):
        self.send(f"tap {key}")

    def type_text(self, text):
        self.send(f"type {text}")

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(self.timeout)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()
