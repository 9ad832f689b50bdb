#!/usr/bin/python3
"""The installed program: its Debian package and debug package, built from this build tree,
unpacked into a throwaway root and started as its desktop entry says.

CPack builds both packages as scripts/package does; packaging/check-package runs lintian,
hardening-check and the validators on them (a build without optimisation, such as the suite's
Debug one, is not asked for fortified functions). The package is unpacked with dpkg-deb -x, and
the program is started through its desktop entry's Exec with PATH pointing into the root, on the
X11 run's own desktop (Xvfb, openbox, keyring, tray host) with a fresh XDG root, against the HR
service's stand-in: the window appears with the entry's StartupWMClass as its class, and sign-in
works. A crash of the installed program is then symbolised with the debug package, which the
stripped program names by build ID and debug link. A start that poses as an AppImage has the
program's own desktop-entry installer write its entry from the icon the package installed. Last,
a plain `cmake --install --strip` under a prefix installs the program stripped and none of the
Debian package's own files. The packages, the checks' output and a picture of each view stay in
--artifacts.

    clockwarden_install_e2e.py --cpack-config FILE --check-package SCRIPT --build-type TYPE
                               --server STAND_IN --artifacts DIR

Run it inside a private bus (tests/support/with-private-bus); ctest does.
"""

import configparser
import glob
import gzip
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import time
import xml.etree.ElementTree as ElementTree
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

from clockwarden_e2e import WINDOW_SIZE, Run  # noqa: E402
from e2e_support import check, run, run_main, wait_for  # noqa: E402

NAME = "tembrix-clockwarden"
ICON_SIDES = (16, 22, 24, 32, 48, 64, 128, 256)
# Every file the package may hold; anything else (a test, a tool, the stand-in) fails the run.
# The Debian package's own files, which a plain `cmake --install` leaves out.
DEBIAN_FILES = {
    f"usr/share/doc/{NAME}/copyright",
    f"usr/share/doc/{NAME}/changelog.gz",
    f"usr/share/lintian/overrides/{NAME}",
}
PACKAGE_FILES = {
    f"usr/bin/{NAME}",
    f"usr/share/applications/{NAME}.desktop",
    "usr/share/metainfo/com.tembrix.clockwarden.metainfo.xml",
} | DEBIAN_FILES | {f"usr/share/icons/hicolor/{side}x{side}/apps/{NAME}.png" for side in ICON_SIDES}
# The lines the program's own installer writes for itself.
PROGRAM_LINES = ("Exec", "TryExec")
# The theme index of a Debian system, which the package relies on and does not ship.
HICOLOR_INDEX = "/usr/share/icons/hicolor/index.theme"
# Releases shipped to users: each stays in the history, and every later package is newer, so that
# apt upgrades it and a company's latest-version setting can tell them apart.
SHIPPED_RELEASES = ("1.4.3",)


def read_entry(path):
    parser = configparser.ConfigParser(interpolation=None, delimiters=("=",))
    parser.optionxform = str
    with open(path, encoding="utf-8") as file:
        parser.read_file(file)
    return dict(parser["Desktop Entry"])


def pixel_size(path):
    width, height = run("identify", "-format", "%w %h", path).split()
    return int(width), int(height)


def find_icon(icons_root, name, size):
    """The icon theme lookup of a desktop for one name and size in hicolor, over one root: an
    exact-size directory first, else the one whose size is closest."""
    index = configparser.ConfigParser(interpolation=None)
    index.read(HICOLOR_INDEX)
    candidates = []
    for directory in index["Icon Theme"]["Directories"].split(","):
        section = index[directory]
        if section.get("Scale", "1") != "1":
            continue
        path = os.path.join(icons_root, "hicolor", directory, name + ".png")
        if os.path.isfile(path):
            candidates.append((abs(int(section["Size"]) - size), path))
    return min(candidates)[1] if candidates else None


def section_names(path):
    """The names of an ELF file's sections."""
    return set(re.findall(r"^\s*\[\s*[1-9]\d*\]\s+(\S+)", run("readelf", "-SW", path), re.M))


def build_id(path):
    found = re.search(r"Build ID: ([0-9a-f]+)", run("readelf", "-n", path))
    return found.group(1) if found else None


def debug_link(path, scratch):
    """The file name and CRC-32 that an ELF file's .gnu_debuglink section names."""
    run("objcopy", "--only-section=.gnu_debuglink", "--dump-section",
        ".gnu_debuglink=" + scratch, path, scratch + ".elf")
    with open(scratch, "rb") as file:
        data = file.read()
    name, _, _ = data.partition(b"\0")
    return name.decode(), int.from_bytes(data[-4:], "little")


def version_newer(first, second):
    """Whether dpkg (and so apt) takes the first version for newer than the second."""
    return subprocess.run(["dpkg", "--compare-versions", first, "gt", second]).returncode == 0


def changelog_entries(text):
    """(version, YYYY-MM-DD) of each entry of a Debian changelog, in file order."""
    versions = re.findall(rf"^{NAME} \(([^)]+)\)", text, re.M)
    dates = [time.strftime("%Y-%m-%d", time.strptime(dated, "%a, %d %b %Y %H:%M:%S +0000"))
             for dated in re.findall(r"^ -- .+  (.+)$", text, re.M)]
    return list(zip(versions, dates))


def file_crc(path):
    crc = 0
    with open(path, "rb") as file:
        while chunk := file.read(1 << 20):
            crc = zlib.crc32(chunk, crc)
    return crc


class InstallRun(Run):
    def __init__(self, args):
        args.app = None  # the installed program, once the package is unpacked
        super().__init__(args)
        self.install_root = os.path.join(self.root, "install")

    def build_package(self):
        print("build the packages", flush=True)
        started = time.monotonic()
        out = os.path.join(self.root, "package")
        # gzip rather than the release's xz: the suite's sanitized program is large, and xz on it
        # would take longer than the rest of the run.
        output = run("cpack", "--config", self.args.cpack_config, "-B", out,
                     "-D", "CPACK_DEBIAN_COMPRESSION_TYPE=gzip")
        with open(os.path.join(self.artifacts, "cpack.out"), "w") as file:
            file.write(output)
        packages = glob.glob(os.path.join(out, "*.deb"))
        debug_packages = glob.glob(os.path.join(out, "*.ddeb"))
        check(len(packages) == 1 and len(debug_packages) == 1,
              f"CPack built the package and its debug package in "
              f"{time.monotonic() - started:.0f} s")
        self.package = packages[0]
        self.debug_package = debug_packages[0]
        name = os.path.basename(self.package)
        found = re.fullmatch(NAME + r"_(\d+\.\d+\.\d+)_amd64\.deb", name)
        check(found, f"the package is named {NAME}_<version>_amd64.deb ({name})")
        self.version = found.group(1)
        debug_name = os.path.basename(self.debug_package)
        check(debug_name == f"{NAME}-dbgsym_{self.version}_amd64.ddeb",
              f"the debug package is named {NAME}-dbgsym_<version>_amd64.ddeb ({debug_name}, "
              f"{os.path.getsize(self.debug_package) / 2**20:.1f} MiB with gzip)")

        fields = {field: run("dpkg-deb", "-f", self.package, field).strip()
                  for field in ("Version", "Maintainer", "Depends", "Recommends", "Description",
                                "Homepage")}
        with open(os.path.join(self.artifacts, "control.txt"), "w") as file:
            file.write(run("dpkg-deb", "-I", self.package))
            file.write(run("dpkg-deb", "-I", self.debug_package))
            file.write(run("dpkg-deb", "-c", self.debug_package))
        check(fields["Version"] == self.version, f"Version: {fields['Version']}")
        check(re.fullmatch(r".+ <[^@\s]+@[^@\s]+>", fields["Maintainer"]),
              f"Maintainer: {fields['Maintainer']}")
        depends = {alternative.split()[0] for item in fields["Depends"].split(",")
                   for alternative in item.split("|")}
        # From dpkg-shlibdeps: the libraries the program links, the keyring's client among them.
        wanted = {"libc6", "libqt6core6", "libqt6widgets6", "libsecret-1-0", "libxcb1",
                  "libpipewire-0.3-0", "qt6-wayland", "libqt6sql6-sqlite"}
        check(wanted <= depends, f"Depends holds {sorted(wanted)} ({fields['Depends']})")
        check(fields["Recommends"] == "gnome-keyring", "Recommends: gnome-keyring")
        check(fields["Description"].splitlines()[0] == "Time tracker for Tembrix",
              "the description's first line is the desktop entry's Comment")
        self.homepage = fields["Homepage"]
        check(self.homepage.startswith("https://"), f"Homepage: {self.homepage}")

        debug_fields = {field: run("dpkg-deb", "-f", self.debug_package, field).strip()
                        for field in ("Package", "Depends", "Section", "Build-Ids")}
        check(debug_fields["Package"] == f"{NAME}-dbgsym"
              and debug_fields["Depends"] == f"{NAME} (= {self.version})"
              and debug_fields["Section"] == "debug",
              f"the debug package is {NAME}-dbgsym in section debug, for exactly this version "
              f"({debug_fields})")
        self.debug_build_ids = debug_fields["Build-Ids"].split()

        # The suite's Debug build has no optimisation for _FORTIFY_SOURCE to work with.
        options = ["--unoptimised"] if self.args.build_type == "Debug" else []
        checked = subprocess.run([self.args.check_package, *options, self.package,
                                  self.debug_package], capture_output=True, text=True)
        with open(os.path.join(self.artifacts, "check-package.out"), "w") as file:
            file.write(checked.stdout + checked.stderr)
        check(checked.returncode == 0,
              f"lintian (its hardening tags included) on both packages, hardening-check, "
              f"desktop-file-validate and appstreamcli pass:\n{checked.stdout}{checked.stderr}")
        shutil.copy(self.package, self.artifacts)

    def unpack(self):
        print("unpack into a throwaway root", flush=True)
        run("dpkg-deb", "-x", self.package, self.install_root)
        files = {os.path.relpath(os.path.join(folder, name), self.install_root)
                 for folder, _, names in os.walk(self.install_root) for name in names}
        check(files == PACKAGE_FILES,
              f"the package holds the program, its entry, icons, metadata and doc files only "
              f"(missing {sorted(PACKAGE_FILES - files)}, extra {sorted(files - PACKAGE_FILES)})")
        share = os.path.join(self.install_root, "usr", "share")
        self.entry = read_entry(os.path.join(share, "applications", NAME + ".desktop"))
        for side in ICON_SIDES:
            found = find_icon(os.path.join(share, "icons"), self.entry["Icon"], side)
            check(found and pixel_size(found) == (side, side),
                  f"Icon={self.entry['Icon']} resolves at {side} px to a {side}x{side} picture "
                  f"({found and os.path.relpath(found, self.install_root)})")
        self.hardening()
        self.debug_information()
        self.software_centre_entry(share)

    def hardening(self):
        """Debian's hardening, as Debian's own Qt programs have it (control-flow protection
        is not among Debian 12's flags)."""
        program = os.path.join(self.install_root, "usr", "bin", NAME)
        options = ["--nofortify"] if self.args.build_type == "Debug" else []
        checked = subprocess.run(["hardening-check", "--nocfprotection", *options, program],
                                 capture_output=True, text=True)
        with open(os.path.join(self.artifacts, "hardening-check.txt"), "w") as file:
            file.write(checked.stdout + checked.stderr)
        found = dict(line.strip().split(": ", 1) for line in checked.stdout.splitlines()[1:]
                     if ": " in line)
        wanted = ["Position Independent Executable", "Stack protected", "Read-only relocations",
                  "Immediate binding"]
        if not options:
            wanted.append("Fortify Source functions")
        check(checked.returncode == 0 and all(found.get(name, "").startswith("yes")
                                              for name in wanted),
              "the packaged program is hardened: " + "; ".join(
                  f"{name}: {found.get(name)}" for name in wanted))

    def debug_information(self):
        """The packaged program is stripped; the debug package holds its debug information
        under its build ID, and the program's debug link names that file."""
        debug_root = os.path.join(self.root, "debug-package")
        run("dpkg-deb", "-x", self.debug_package, debug_root)
        files = sorted(os.path.relpath(os.path.join(folder, name), debug_root)
                       for folder, _, names in os.walk(debug_root) for name in names
                       if not os.path.islink(os.path.join(folder, name)))
        program = os.path.join(self.install_root, "usr", "bin", NAME)
        identity = build_id(program)
        wanted = f"usr/lib/debug/.build-id/{identity[:2]}/{identity[2:]}.debug"
        check(len(identity) == 40 and files == [wanted] and self.debug_build_ids == [identity],
              f"the debug package holds one file, named by the program's build ID ({files}, "
              f"Build-Ids: {self.debug_build_ids})")
        doc_link = os.path.join(debug_root, "usr", "share", "doc", NAME + "-dbgsym")
        check(os.path.islink(doc_link) and os.readlink(doc_link) == NAME,
              f"its documentation is the program's (usr/share/doc/{NAME}-dbgsym -> {NAME})")
        self.debug_file = os.path.join(debug_root, wanted)
        check(build_id(self.debug_file) == identity, "the debug file carries the same build ID")
        installed, split = section_names(program), section_names(self.debug_file)
        check(not {".debug_info", ".symtab"} & installed and {".debug_info", ".symtab"} <= split,
              "the packaged program is stripped; the debug file has its symbols and DWARF")
        link, crc = debug_link(program, os.path.join(self.root, "debuglink"))
        check(link == os.path.basename(wanted) and crc == file_crc(self.debug_file),
              f"the program's debug link names the debug file and its CRC ({link}, {crc:08x})")

    def software_centre_entry(self, share):
        """The AppStream entry has every release as the changelog has it, newest first, the
        newest being this version and saying what changed; the homepage and a screenshot from
        packaging/screenshots."""
        component = ElementTree.parse(
            os.path.join(share, "metainfo", "com.tembrix.clockwarden.metainfo.xml")).getroot()
        releases = [(release.get("version"), release.get("date"))
                    for release in component.findall("releases/release")]
        with gzip.open(os.path.join(share, "doc", NAME, "changelog.gz"), "rt") as file:
            entries = changelog_entries(file.read())
        check(releases and releases == entries and releases[0][0] == self.version,
              f"the releases are the changelog's entries, newest first, the newest this version "
              f"({releases}; changelog {entries})")
        check(all(version_newer(newer[0], older[0]) and newer[1] >= older[1]
                  for newer, older in zip(releases, releases[1:])),
              "each release is newer than the one before it, and no older")
        shipped = [version for version in SHIPPED_RELEASES
                   if version in dict(releases) and version_newer(self.version, version)]
        check(shipped == list(SHIPPED_RELEASES),
              f"every release already shipped ({', '.join(SHIPPED_RELEASES)}) is in the history and "
              f"older than this one, {self.version}")
        newest = component.find("releases/release/description")
        said = [" ".join("".join(item.itertext()).split()) for item in newest.iter("li")]
        check(said, f"the newest release says what changed, point by point ({len(said)} points: "
                    f"{said[:2]}...)")
        check(component.findtext("url[@type='homepage']") == self.homepage,
              f"the homepage is the package's ({self.homepage})")
        images = [image.text for image in component.findall("screenshots/screenshot/image")]
        published = os.path.join(os.path.dirname(os.path.abspath(self.args.check_package)),
                                 "screenshots")
        check(images and all(image.startswith(self.homepage + "/screenshots/")
                             and os.path.isfile(os.path.join(published,
                                                             os.path.basename(image)))
                             for image in images),
              f"its screenshots are packaging/screenshots/ under the homepage ({images})")

    def start_from_entry(self):
        print("start as the desktop entry says", flush=True)
        os.environ["PATH"] = os.path.join(self.install_root, "usr", "bin") + os.pathsep + \
            os.environ["PATH"]
        os.environ["XDG_DATA_DIRS"] = os.path.join(self.install_root, "usr", "share") + \
            os.pathsep + os.environ.get("XDG_DATA_DIRS", "/usr/local/share:/usr/share")
        command = shlex.split(self.entry["Exec"])
        program_path = shutil.which(command[0])
        installed = os.path.join(self.install_root, "usr", "bin", NAME)
        check(command == [NAME] and program_path == installed,
              f"Exec={self.entry['Exec']} finds the installed program on PATH")
        check(shutil.which(self.entry["TryExec"]) == installed,
              f"TryExec={self.entry['TryExec']} finds it too")
        self.args.app = program_path
        program = self.new_program()
        program.start()
        program.find_window()
        program.capture("01-sign-in")
        check(program.geometry() == WINDOW_SIZE,
              f"one window of {WINDOW_SIZE[0]}x{WINDOW_SIZE[1]} (got {program.geometry()})")
        window_class = run("xprop", "-id", program.window, "WM_CLASS")
        names = re.findall(r'"([^"]*)"', window_class)
        check(names == [NAME, self.entry["StartupWMClass"]],
              f"StartupWMClass={self.entry['StartupWMClass']} is the window's class, as docks "
              f"match it ({window_class.strip()})")
        starting = f"Tembrix Clockwarden Linux {self.version} starting"
        wait_for(lambda: starting in self.app_log(), 10, "the start line in app.log")
        check(True, f"app.log says \"{starting}\": the package's version is the program's")
        return program

    def quit(self, program):
        self.tray.click("Quit")
        status = program.wait(20)
        check(status == 0, f"the tray's Quit ends the program with status 0 (got {status})")

    def symbolise_crash(self):
        """A crash report of the installed program, as a deployed machine would send it, is
        symbolised with the debug package alone."""
        print("a crash, symbolised with the debug package", flush=True)
        program = self.new_program()
        program.start()
        program.find_window()
        os.kill(program.process.pid, signal.SIGSEGV)
        status = program.wait(20)
        check(status == -signal.SIGSEGV, f"SIGSEGV ends the program (status {status})")
        report_path = os.path.join(self.state_dir, "crashes", f"crash-{program.process.pid}.txt")
        wait_for(lambda: os.path.exists(report_path), 10, "the crash report")
        with open(report_path, errors="replace") as file:
            report = file.read()
        shutil.copy(report_path, os.path.join(self.artifacts, "crash-report.txt"))
        installed = os.path.join(self.install_root, "usr", "bin", NAME)
        offsets = re.findall(re.escape(installed) + r"\(\+(0x[0-9a-f]+)\)", report)
        check(offsets, f"the report names {len(offsets)} frames of the installed program by "
                       f"offset")
        bare = run("addr2line", "-e", installed, *offsets).split()
        check(set(bare) <= {"??:0", "??:?"},
              "the packaged program alone gives none of them a source line")
        lines = run("addr2line", "-f", "-C", "-e", self.debug_file, *offsets).splitlines()
        frames = [f"{function} at {place.rsplit('/src/', 1)[-1]}"
                  for function, place in zip(lines[::2], lines[1::2])
                  if function != "??" and "/src/" in place]
        with open(os.path.join(self.artifacts, "crash-symbolised.txt"), "w") as file:
            file.write("\n".join(frames) + "\n")
        check(frames, "the debug package turns them into functions and source lines: "
                      + "; ".join(frames))

    def plain_install(self):
        """What the README gives for installing under any prefix."""
        print("a plain install under a prefix", flush=True)
        root = os.path.join(self.root, "prefix")
        build_tree = os.path.dirname(os.path.abspath(self.args.cpack_config))
        run("cmake", "--install", build_tree, "--prefix", os.path.join(root, "usr"), "--strip")
        files = {os.path.relpath(os.path.join(folder, name), root)
                 for folder, _, names in os.walk(root) for name in names}
        check(files == PACKAGE_FILES - DEBIAN_FILES,
              f"cmake --install --strip installs the package's files but the Debian package's "
              f"own (missing {sorted(PACKAGE_FILES - DEBIAN_FILES - files)}, extra "
              f"{sorted(files - (PACKAGE_FILES - DEBIAN_FILES))})")
        program = os.path.join(root, "usr", "bin", NAME)
        check(not {".debug_info", ".symtab"} & section_names(program),
              f"and the program stripped ({os.path.getsize(program) / 2**20:.1f} MiB)")

    def start_as_appimage(self):
        """The program's own installer, given an AppImage path, takes its icon from beside the
        program and writes the entry the package installs, but for its own Exec and TryExec."""
        print("start as from an AppImage", flush=True)
        appimage = os.path.join(self.root, "Tembrix_Clockwarden.AppImage")
        os.environ["APPIMAGE"] = appimage
        try:
            program = self.new_program()
            program.start()
            program.find_window()
        finally:
            del os.environ["APPIMAGE"]
        program.capture("03-appimage-start")
        data_home = os.environ["XDG_DATA_HOME"]
        written = os.path.join(data_home, "applications", NAME + ".desktop")
        wait_for(lambda: "Desktop-entry install: wrote" in self.app_log(), 10,
                 "the desktop-entry installer's \"wrote\" line")
        source = os.path.join(self.install_root, "usr", "bin", "..", "share", "icons", "hicolor",
                              "256x256", "apps", NAME + ".png")
        check(f"Desktop-entry install: icon copied from {source}" in self.app_log(),
              "the installer copies the icon from <program dir>/../share/icons/hicolor/256x256")
        with open(os.path.join(data_home, "icons", "hicolor", "256x256", "apps", NAME + ".png"),
                  "rb") as copied, open(source, "rb") as installed:
            check(copied.read() == installed.read(), "the copy is the installed 256-pixel icon")
        own = read_entry(written)
        check({k: v for k, v in own.items() if k not in PROGRAM_LINES}
              == {k: v for k, v in self.entry.items() if k not in PROGRAM_LINES},
              "its entry has the installed entry's keys and values but Exec and TryExec")
        check(own["Exec"] == own["TryExec"] == appimage, f"and names the AppImage ({appimage})")
        self.quit(program)

    def run(self):
        try:
            self.build_package()
            self.unpack()
            self.desktop.start()
            self.start_stand_in()
            program = self.start_from_entry()
            self.sign_in(program)
            self.quit(program)
            self.symbolise_crash()
            self.start_as_appimage()
            self.no_sanitizer_report()
            self.plain_install()
        finally:
            self.finish()
            self.desktop.stop()
            shutil.rmtree(self.root, ignore_errors=True)


def main():
    # The program is the one the package installs, so the drivers' --app stands for nothing here.
    sys.argv[1:1] = ["--app", "-"]
    return run_main(InstallRun, __doc__,
                    options=("--cpack-config", "--check-package", "--build-type"))


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(main())
