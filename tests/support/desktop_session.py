"""What the private desktops for tests share: their folders, buses and services, their stop, and
the runners that put a command on one.

PrivateDesktop starts, under a temporary root: a private system bus with python3-dbusmock's
logind, a session bus that activates the installed services (a portal and its back end, the
permission store), PipeWire and WirePlumber and an unlocked gnome-keyring. A subclass then starts
its compositor in _start_desktop(). stop() ends every process by PID: those it started and those
the buses activated, which all carry the subclass's marker variable in their environment, with
the root as its value.

run_on_desktop() is the body of the runners (gnome/with-gnome-session, kde/with-kde-session): it
starts the desktop, serves DesktopControl on its session bus, runs the command and stops the
desktop. A desktop answers the control's calls with its own hands: key(), move_pointer(),
wait_for_share_dialog(), confirm_share_dialog(), cancel_share_dialog(), share_dialog_shown() and,
where it has them, set_frames_held(); stop_pipewire() and start_pipewire() restart its PipeWire.

Used by tests/support/gnome/gnome_desktop.py and tests/support/kde/kde_desktop.py.
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)


class DesktopError(Exception):
    pass


def unwind_fully_on_malloc(env):
    """Has a sanitized Qt program on a private desktop record whole allocation stacks.

    Qt's Wayland plugin loads Mesa's driver for its window decorations; on AMD processors the
    driver keeps a once-allocated cache-topology buffer and is unloaded at exit, so the buffer
    shows as a leak. The fast unwinder stops inside the driver (built without frame pointers), so
    the stack never reaches libEGL_mesa, whose suppression would match it."""
    if env.get("ASAN_OPTIONS"):
        env["ASAN_OPTIONS"] += ":fast_unwind_on_malloc=0"


def wait_until(predicate, timeout, what, step=0.05):
    """Polls predicate, running the GLib main context meanwhile (D-Bus signals arrive there)."""
    deadline = time.monotonic() + timeout
    context = GLib.MainContext.default()
    while True:
        while context.iteration(False):
            pass
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise DesktopError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(step)


def bus_config(kind, folder, service_dirs):
    return f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>{kind}</type>
  <listen>unix:dir={folder}</listen>
  <auth>EXTERNAL</auth>
  {"<standard_session_servicedirs/>" if service_dirs else ""}
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
    <allow user="*"/>
  </policy>
</busconfig>
"""


def marked_pids(marker, value):
    """Processes whose environment carries the marker with this value."""
    wanted = f"{marker}={value}".encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as file:
                if wanted in file.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            pass
    return found


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as file:
            return file.read().split(") ", 1)[1][0] != "Z"
    except (OSError, IndexError):
        return False


def command_line(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as file:
            return file.read().replace(b"\0", b" ").decode(errors="replace").strip()
    except OSError:
        return "?"


def end_process(pid, process=None):
    """SIGTERM, and SIGKILL after ten seconds."""
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        if process is not None:
            if process.poll() is not None:
                return
        elif not alive(pid):
            return
        time.sleep(0.05)
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        return
    if process is not None:
        process.wait()


class PrivateDesktop:
    # Set by each desktop: the marker variable, the prefix of its root, the environment that
    # names it (and those of its variables a command run on it gets besides the buses, the
    # session type and the runtime folder), the processes stopped before the others (the
    # compositor: its clients follow it) and the logs whose tails tell why it did not start.
    MARKER = None
    ROOT_PREFIX = None
    DESKTOP_ENVIRONMENT = {}
    COMMAND_ENVIRONMENT = ()
    STOPPED_FIRST = ()
    LOGS = ("pipewire", "wireplumber", "session-bus")
    START_ATTEMPTS = 1

    def __init__(self, log_dir=None):
        self.given_log_dir = log_dir
        self.timings = {}
        self.nudge_step = 1
        self._fresh_root()

    def _fresh_root(self):
        """A new temporary root and no processes: the state before a start."""
        self.root = tempfile.mkdtemp(prefix=self.ROOT_PREFIX)
        os.chmod(self.root, 0o755)
        self.log_dir = self.given_log_dir or self.root
        self.processes = []
        self.env = None
        self.bus = None
        self._reset()

    def _reset(self):
        """Clears a subclass's own state of a desktop that is gone."""

    def nudge_pointer(self):
        """A pixel to the right, then back on the next call. The desktops hand a screen cast a
        frame only when they paint, and a still desktop paints nothing: a wait for a cast's frame
        nudges the pointer each second, as someone's hand would."""
        self.move_pointer(self.nudge_step, 0)
        self.nudge_step = -self.nudge_step

    def marked_pids(self):
        return marked_pids(self.MARKER, self.root)

    # Start-up

    def _log(self, name):
        return open(os.path.join(self.log_dir, name + ".log"), "w")

    def _spawn(self, name, command, **kwargs):
        process = subprocess.Popen(command, env=kwargs.pop("env", None) or self.env,
                                   stdout=kwargs.pop("stdout", None) or self._log(name),
                                   stderr=subprocess.STDOUT, start_new_session=True, **kwargs)
        self.processes.append((name, process))
        return process

    def _bus_daemon(self, kind, service_dirs):
        folder = os.path.join(self.root, kind + "-bus")
        os.mkdir(folder)
        config = os.path.join(self.root, kind + ".conf")
        with open(config, "w") as file:
            file.write(bus_config(kind, folder, service_dirs))
        read, write = os.pipe()
        self._spawn(kind + "-bus", ["dbus-daemon", "--config-file=" + config, "--nofork",
                                    "--nopidfile", f"--print-address={write}"], pass_fds=[write])
        os.close(write)
        with os.fdopen(read) as pipe:
            address = pipe.readline().strip()
        if not address:
            raise DesktopError(f"the private {kind} bus did not start")
        return address

    def start(self):
        started = time.monotonic()
        for attempt in range(1, self.START_ATTEMPTS + 1):
            try:
                self._start_once()
                break
            except (DesktopError, dbus.DBusException) as error:
                message = error.get_dbus_message() if isinstance(error, dbus.DBusException) \
                    else str(error)
                if attempt == self.START_ATTEMPTS:
                    raise DesktopError(message) from error
                print(f"{type(self).__name__}: the desktop did not start ({message}); its logs "
                      f"are kept as *.attempt{attempt}.log; starting a new one", file=sys.stderr,
                      flush=True)
                self._discard(attempt)
        self.timings["start"] = time.monotonic() - started
        return self

    def print_log_tails(self, lines=15):
        for name in self.STOPPED_FIRST + self.LOGS:
            path = os.path.join(self.log_dir, name + ".log")
            if os.path.exists(path):
                with open(path, errors="replace") as file:
                    sys.stderr.write(f"--- {name}.log\n" + "".join(file.readlines()[-lines:]))
        sys.stderr.flush()

    def _discard(self, attempt):
        """Ends a desktop that failed to start and readies a new root for the next attempt."""
        self.print_log_tails()
        try:
            self.stop()
        except DesktopError as error:
            print(f"{type(self).__name__}: {error}", file=sys.stderr, flush=True)
        if self.given_log_dir and os.path.isdir(self.log_dir):
            for name in os.listdir(self.log_dir):
                if name.endswith(".log") and ".attempt" not in name:
                    os.replace(os.path.join(self.log_dir, name),
                               os.path.join(self.log_dir, f"{name[:-4]}.attempt{attempt}.log"))
        self._fresh_root()

    def _start_once(self):
        runtime = os.path.join(self.root, "runtime")
        home = os.path.join(self.root, "home")
        for folder in (runtime, home):
            os.makedirs(folder, mode=0o700)
        env = {key: value for key, value in os.environ.items()
               if not key.startswith(("XDG_", "DBUS_", "WAYLAND_", "QT_", "PIPEWIRE_"))
               and key not in ("DISPLAY", "XAUTHORITY", "NO_AT_BRIDGE", "HOME")}
        env.update({
            self.MARKER: self.root, "HOME": home, "XDG_RUNTIME_DIR": runtime,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "XDG_STATE_HOME": os.path.join(home, ".local", "state"),
            "XDG_SESSION_TYPE": "wayland", "WAYLAND_DISPLAY": "wayland-0", "LANG": "C.UTF-8",
        })
        env.update(self._desktop_environment())
        # Sanitizer settings are for the program under test, not for the desktop.
        for key in ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "LD_PRELOAD"):
            env.pop(key, None)
        self.env = env

        env["DBUS_SYSTEM_BUS_ADDRESS"] = self._bus_daemon("system", False)
        self._spawn("logind", ["/usr/bin/python3", "-m", "dbusmock", "--system", "--template",
                               "logind"])
        # Activated services inherit the bus's environment, the marker included.
        env["DBUS_SESSION_BUS_ADDRESS"] = self._bus_daemon("session", True)
        self.bus = dbus.bus.BusConnection(env["DBUS_SESSION_BUS_ADDRESS"])
        system = dbus.bus.BusConnection(env["DBUS_SYSTEM_BUS_ADDRESS"])
        wait_until(lambda: system.name_has_owner("org.freedesktop.login1"), 20, "logind's stand-in")

        self._spawn("pipewire", ["pipewire"])
        wait_until(lambda: os.path.exists(os.path.join(runtime, "pipewire-0")), 20, "pipewire")
        self._spawn("wireplumber", ["wireplumber"])
        keyring = self._spawn("keyring", ["gnome-keyring-daemon", "--foreground", "--unlock",
                                          "--components=secrets"], stdin=subprocess.PIPE)
        keyring.stdin.write(b"clockwarden-desktop")
        keyring.stdin.close()
        self._start_desktop()

    def _desktop_environment(self):
        """The variables that name the desktop, for every process of the session."""
        return self.DESKTOP_ENVIRONMENT

    def _start_desktop(self):
        raise NotImplementedError

    def started_text(self):
        """How long the start took, for the runners' line."""
        return f"{self.timings['start']:.1f} s"

    # Screen casts

    def own_screen_casts(self):
        """How many screen-cast streams the desktop keeps for itself (the tests' hands and eyes)."""
        return 0

    def screen_cast_streams(self):
        """The desktop's screen-cast streams in PipeWire besides its own: those it shares with
        programs. The desktop's sharing indicator is on exactly while there are any."""
        env = dict(self.env, PIPEWIRE_RUNTIME_DIR=self.env["XDG_RUNTIME_DIR"])
        text = subprocess.run(["pw-dump"], env=env, capture_output=True, text=True, timeout=20,
                              check=True).stdout
        # pw-dump may write its objects as more than one JSON array.
        dump, decoder, at = [], json.JSONDecoder(), 0
        text = text.strip()
        while at < len(text):
            part, at = decoder.raw_decode(text, at)
            dump += part
            while at < len(text) and text[at].isspace():
                at += 1
        # A compositor's screen cast is a video stream it sends (KWin's and Mutter's), or a
        # video source node.
        sources = [item for item in dump if item.get("type") == "PipeWire:Interface:Node"
                   and ((item.get("info") or {}).get("props") or {}).get("media.class")
                   in ("Stream/Output/Video", "Video/Source")]
        return len(sources) - self.own_screen_casts()

    def end_screen_sharing(self):
        """Ends every screen share a program holds, as the user would from the desktop's own
        sharing indicator."""
        raise DesktopError(f"{type(self).__name__} cannot end a screen share")

    # PipeWire restarts

    def stop_pipewire(self):
        """Ends PipeWire and WirePlumber with SIGTERM, as a user's service manager does on a
        restart: every connection to the daemon breaks, and the compositor's casts with them."""
        for name in ("wireplumber", "pipewire"):
            for entry in [entry for entry in self.processes if entry[0] == name]:
                end_process(entry[1].pid, entry[1])
                self.processes.remove(entry)

    def start_pipewire(self):
        """Starts PipeWire and WirePlumber again and waits until WirePlumber has joined."""
        self.pipewire_starts = getattr(self, "pipewire_starts", 1) + 1
        suffix = f"-{self.pipewire_starts}"
        self._spawn("pipewire", ["pipewire"], stdout=self._log("pipewire" + suffix))
        wait_until(lambda: self._ask_pipewire("info", "0") is not None, 20, "pipewire again")
        self._spawn("wireplumber", ["wireplumber"], stdout=self._log("wireplumber" + suffix))
        wait_until(lambda: "wireplumber" in (self._ask_pipewire("ls", "Client") or "").lower(),
                   20, "wireplumber to join pipewire again")

    def _ask_pipewire(self, *command):
        """pw-cli's answer, or None when it cannot reach the daemon."""
        env = dict(self.env, PIPEWIRE_RUNTIME_DIR=self.env["XDG_RUNTIME_DIR"])
        try:
            answer = subprocess.run(["pw-cli", *command], env=env, capture_output=True,
                                    text=True, timeout=10)
        except subprocess.TimeoutExpired:
            return None
        return answer.stdout if answer.returncode == 0 else None

    # Stopping

    def _before_stop(self):
        """Ends what the subclass holds open on the desktop."""

    def stop(self):
        started = time.monotonic()
        self._before_stop()
        order = [p for p in self.processes if p[0] in self.STOPPED_FIRST] + \
            [p for p in reversed(self.processes) if p[0] not in self.STOPPED_FIRST]
        for name, process in order:
            if name.endswith("-bus"):
                continue
            end_process(process.pid, process)
        buses = [process.pid for name, process in self.processes if name.endswith("-bus")]
        for pid in self.marked_pids():
            if pid not in buses:
                end_process(pid)
        # The buses go last.
        for name, process in self.processes:
            if name.endswith("-bus"):
                end_process(process.pid, process)
        # A service the bus activated, or a child forked, while the first pass ran is found
        # by the next one.
        for _ in range(3):
            left = [pid for pid in self.marked_pids() if alive(pid)]
            if not left:
                break
            for pid in left:
                end_process(pid)
        left = {pid: command_line(pid) for pid in self.marked_pids() if alive(pid)}
        self.timings["stop"] = time.monotonic() - started
        shutil.rmtree(self.root, ignore_errors=True)
        if left:
            raise DesktopError(f"processes left behind: {left}")


# Running a command on a desktop

CONTROL_SERVICE = "org.clockwarden.TestDesktop"


class DesktopControl(dbus.service.Object):
    """"org.clockwarden.TestDesktop" at "/" on the desktop's session bus: a test program's way to
    have the desktop act as a user would (tests/support/TestDesktop.h)."""

    def __init__(self, desktop):
        self.desktop = desktop
        self.name = dbus.service.BusName(CONTROL_SERVICE, desktop.bus)
        super().__init__(desktop.bus, "/")

    @dbus.service.method(CONTROL_SERVICE, in_signature="", out_signature="")
    def ConfirmShareDialog(self):
        self._answer(self.desktop.confirm_share_dialog)

    @dbus.service.method(CONTROL_SERVICE, in_signature="", out_signature="")
    def ConfirmShareDialogHoldingFrames(self):
        self._frames_can_be_held()
        self._answer(lambda: self.desktop.confirm_share_dialog(hold_frames=True))

    @dbus.service.method(CONTROL_SERVICE, in_signature="", out_signature="")
    def CancelShareDialog(self):
        self._answer(self.desktop.cancel_share_dialog)

    @dbus.service.method(CONTROL_SERVICE, in_signature="", out_signature="")
    def WaitForShareDialog(self):
        self._answer(self.desktop.wait_for_share_dialog)

    @dbus.service.method(CONTROL_SERVICE, in_signature="", out_signature="b")
    def ShareDialogShown(self):
        return self._answer(self.desktop.share_dialog_shown)

    @dbus.service.method(CONTROL_SERVICE, in_signature="s", out_signature="")
    def PressKey(self, name):
        self._answer(lambda: self.desktop.key(str(name)))

    @dbus.service.method(CONTROL_SERVICE, in_signature="dd", out_signature="")
    def MovePointer(self, dx, dy):
        self._answer(lambda: self.desktop.move_pointer(float(dx), float(dy)))

    @dbus.service.method(CONTROL_SERVICE, in_signature="b", out_signature="")
    def SetFramesHeld(self, held):
        self._frames_can_be_held()
        self._answer(lambda: self.desktop.set_frames_held(bool(held)))

    def _frames_can_be_held(self):
        if not hasattr(self.desktop, "set_frames_held"):
            raise dbus.exceptions.DBusException(
                "this desktop cannot hold its screen casts' frames back",
                name=CONTROL_SERVICE + ".NotSupported")

    @dbus.service.method(CONTROL_SERVICE, in_signature="", out_signature="")
    def EndScreenSharing(self):
        self._answer(self.desktop.end_screen_sharing)

    @dbus.service.method(CONTROL_SERVICE, in_signature="", out_signature="")
    def StopPipeWire(self):
        self._answer(self.desktop.stop_pipewire)

    @dbus.service.method(CONTROL_SERVICE, in_signature="", out_signature="")
    def StartPipeWire(self):
        self._answer(self.desktop.start_pipewire)

    @dbus.service.method(CONTROL_SERVICE, in_signature="", out_signature="u")
    def ScreenCastStreams(self):
        return self._answer(self.desktop.screen_cast_streams)

    @dbus.service.method(CONTROL_SERVICE, in_signature="", out_signature="a{sd}")
    def Timings(self):
        return dbus.Dictionary(self.desktop.timings, signature="sd")

    @staticmethod
    def _answer(action):
        try:
            return action()
        except DesktopError as error:
            raise dbus.exceptions.DBusException(str(error), name=CONTROL_SERVICE + ".Error")


def command_environment(desktop):
    """The environment of a program run on the desktop: this process's own (the sanitizers'
    options among it), with the desktop's buses, session type, runtime folder and naming variables,
    WAYLAND_DISPLAY as an absolute path (so the program may point XDG_RUNTIME_DIR elsewhere) and
    PIPEWIRE_RUNTIME_DIR; DISPLAY only where the desktop has one, and no QT_QPA_PLATFORM, so that
    Qt picks its platform as on a user's desktop."""
    env = dict(os.environ)
    for key in ("DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
        env.pop(key, None)
    runtime = desktop.env["XDG_RUNTIME_DIR"]
    for key in ("DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS", "XDG_SESSION_TYPE",
                "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "XDG_RUNTIME_DIR",
                "DISPLAY") + tuple(desktop.COMMAND_ENVIRONMENT):
        if key in desktop.env:
            env[key] = desktop.env[key]
    env["WAYLAND_DISPLAY"] = os.path.join(runtime, desktop.env["WAYLAND_DISPLAY"])
    env["PIPEWIRE_RUNTIME_DIR"] = runtime
    unwind_fully_on_malloc(env)
    return env


def _run_command(command, env):
    """Runs the command to its end and returns its exit status; SIGTERM (ctest's timeout) ends
    the command first, and the desktop after it, as at a normal end."""
    child = subprocess.Popen(command, env=env)
    loop = GLib.MainLoop()
    result = {}

    def ended(_pid, wait_status):
        result["status"] = os.waitstatus_to_exitcode(wait_status)
        loop.quit()

    def terminated():
        child.terminate()
        return GLib.SOURCE_CONTINUE
    GLib.child_watch_add(GLib.PRIORITY_DEFAULT, child.pid, ended)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, terminated)
    loop.run()
    status = result["status"]
    return 128 - status if status < 0 else status


def run_on_desktop(desktop, command, runner):
    """Starts the desktop, runs the command on it with DesktopControl served, and stops the
    desktop; returns the command's exit status, or 1 when the desktop did not start or left a
    process behind. The desktop's log tails go to stderr when it does not start."""
    status = 1
    try:
        try:
            desktop.start()
        except DesktopError as error:
            desktop.print_log_tails()
            print(f"{runner}: {error}", file=sys.stderr)
            return 1
        print(f"{runner}: the desktop started in {desktop.started_text()}", file=sys.stderr,
              flush=True)
        DesktopControl(desktop)
        status = _run_command(command, command_environment(desktop))
    finally:
        try:
            desktop.stop()
            print(f"{runner}: the desktop stopped in {desktop.timings['stop']:.1f} s",
                  file=sys.stderr)
        except DesktopError as error:
            print(f"{runner}: {error}", file=sys.stderr)
            status = status or 1
    return status


def runner_arguments(parser):
    """Parses the runner's command line, whose command follows "--"; returns (options, command)."""
    parser.add_argument("--logs")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command")
    if args.logs:
        os.makedirs(args.logs, exist_ok=True)
    return args, command
