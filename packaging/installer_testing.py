"""What the installer's tests under Wine share: a Wine prefix of their own and
what they learn about it, the installed program's run, installers of other
versions or of marked copies of the bundle, and the test holder (a file held
open, the host's mutex held without a window).

An installer or uninstaller that goes wrong deletes files. Wine links a new
prefix's Documents, Desktop and other user folders to $HOME and its drive Z:
to /, so the prefix is confined before any of them runs: HOME is a folder of
the test's own, the user folders are made plain folders, every drive that
leads out of the prefix is removed, and drive T: maps the test's own work
folder, the only place outside the prefix a Windows program can reach."""
import contextlib
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sample_app"))
from end_to_end_testing import TIMEOUT, run_cases  # noqa: E402,F401
from nimbus_bridge_end_to_end_test import CORE, options, response  # noqa: E402

UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Orvanta"
PLUGINS = ["app_links_plugin", "connectivity_plus_plugin", "file_selector_windows_plugin",
           "media_kit_libs_windows_audio_plugin", "permission_handler_windows_plugin",
           "share_plus_plugin", "url_launcher_windows_plugin"]
CONFIG = "nimbus-services-desktop.json"
RECORD = "install-record.txt"
NOTICES = "THIRD_PARTY_NOTICES.txt"
# The shipped files, as the zip holds them under Orvanta/.
SHIPPED_FILES = sorted(["orvanta.exe", "lattice_windows.dll", CONFIG, NOTICES,
                        "data/app.so", "data/icudtl.dat", "data/lattice_assets/"] +
                       [p + ".dll" for p in PLUGINS])
# What an installation holds: the shipped files, the uninstaller, the record.
INSTALLED_FILES = sorted(SHIPPED_FILES + ["uninstall.exe", RECORD])
HOST_MUTEX = r"Local\OrvantaHostRunning"

EXIT_HOST_RUNNING = 3
EXIT_FOLDER_REFUSED = 4
EXIT_FILE_ERROR = 5
EXIT_NEWER_INSTALLED = 6
EXIT_RAN_IN_PLACE = 7

APP_OPTIONS = options("installed-key", "1:7:windows:7", "7", "installed-project")
# One request that answers the same everywhere and one that creates an app,
# whose heartbeat file is the user data that must outlive an uninstall.
REPLAY = [(CORE + "initializeCore", "null", "[[]]"),
          (CORE + "initializeApp", "[\"installed\"," + APP_OPTIONS + "]",
           "[" + response("installed", APP_OPTIONS) + "]")]


def add_arguments(parser):
    for name in ("zip", "setup", "version", "makensis", "nsi", "stage", "files-nsh", "icon",
                 "root", "work", "report"):
        parser.add_argument("--" + name, required=True)


class Session:
    """The Wine prefix of one test and what the steps learn on the way."""

    def __init__(self, args):
        self.args = args
        self.wine_exec = os.path.join(args.root, "scripts", "lib", "wine-exec")
        self.prefix = os.path.join(args.work, "prefix")
        self.home = os.path.join(args.work, "home")
        self.env = dict(os.environ, WINEPREFIX=self.prefix, HOME=self.home,
                        XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                        XDG_DATA_HOME=os.path.join(self.home, ".local", "share"))
        self.programs = os.path.join(args.work, "programs")
        self.copies = {}  # program outside the work folder: its copy inside
        self.wine_binary, self.wineserver = wine_binaries()
        self.failed = False
        self.local_app_data = None  # Unix path of %LOCALAPPDATA%
        self.local_app_data_windows = None  # its Windows path
        self.start_menu = None  # Unix path of the user's Start-menu programs

    def start_fresh(self):
        """Makes a new, confined prefix. Returns a failure message, or None."""
        self.stop()
        for folder in (self.prefix, self.home, self.programs):
            shutil.rmtree(folder, ignore_errors=True)
        self.copies = {}
        os.makedirs(self.home)
        self.wine("cmd", "/c", "echo")
        self.stop()
        problem = self.confine()
        if problem:
            return problem
        self.local_app_data_windows, self.local_app_data = self.windows_folder("LOCALAPPDATA")
        self.start_menu = os.path.join(self.windows_folder("APPDATA")[1], "Microsoft",
                                       "Windows", "Start Menu", "Programs")
        if not self.local_app_data:
            return "could not find %LOCALAPPDATA% in the test prefix"
        return None

    def confine(self):
        """Cuts every way out of the prefix but drive T: (the work folder);
        a failure message when one is left."""
        users = os.path.join(self.prefix, "drive_c", "users")
        for parent, dirs, _ in os.walk(users):
            for d in dirs:
                path = os.path.join(parent, d)
                if os.path.islink(path):
                    os.remove(path)
                    os.makedirs(path)
        devices = os.path.join(self.prefix, "dosdevices")
        inside = os.path.realpath(self.prefix) + os.sep
        for name in os.listdir(devices):
            path = os.path.join(devices, name)
            if os.path.islink(path) and not (os.path.realpath(path) + os.sep).startswith(inside):
                os.remove(path)
        os.symlink(os.path.realpath(self.args.work), os.path.join(devices, "t:"))
        self.wine("cmd", "/c", "echo")
        self.stop()
        leaks = [os.path.join(p, d) for p, dirs, _ in os.walk(users) for d in dirs
                 if os.path.islink(os.path.join(p, d))]
        leaks += [n for n in os.listdir(devices)
                  if n.endswith(":") and n != "t:" and
                  not (os.path.realpath(os.path.join(devices, n)) + os.sep).startswith(inside)]
        return f"the test prefix is not confined: {leaks}" if leaks else None

    def windows_path(self, unix_path):
        """The path on drive C: inside the prefix, else on drive T:, which
        maps the work folder; nothing else can be named."""
        path = os.path.realpath(unix_path)
        for drive, root in (("C:", os.path.join(self.prefix, "drive_c")), ("T:", self.args.work)):
            rel = os.path.relpath(path, os.path.realpath(root))
            if rel != ".." and not rel.startswith(".." + os.sep):
                return drive + "\\" + ("" if rel == "." else rel.replace(os.sep, "\\"))
        raise ValueError(f"{unix_path} is outside the test's work folder")

    def program(self, path):
        """A Windows program from outside the work folder, copied into it (once)
        so that the confined prefix can start it."""
        if self.windows_path_or_none(path):
            return path
        if path not in self.copies:
            os.makedirs(self.programs, exist_ok=True)
            copy = os.path.join(self.programs, f"{len(self.copies)}-" + os.path.basename(path))
            shutil.copyfile(path, copy)
            self.copies[path] = copy
        return self.copies[path]

    def windows_path_or_none(self, unix_path):
        try:
            return self.windows_path(unix_path)
        except ValueError:
            return None

    def stop(self):
        subprocess.run([self.wineserver, "-k"], env=self.env, capture_output=True,
                       stdin=subprocess.DEVNULL)

    def wait_idle(self):
        """Waits until no program runs in the prefix (an uninstaller runs on
        as a copy of itself, in the background)."""
        subprocess.run([self.wineserver, "-w"], env=self.env, capture_output=True,
                       stdin=subprocess.DEVNULL, timeout=TIMEOUT)

    def wine(self, *command, cwd=None, timeout=TIMEOUT):
        return subprocess.run([self.wine_exec, *command], cwd=cwd, env=self.env,
                              capture_output=True, stdin=subprocess.DEVNULL, text=True,
                              timeout=timeout)

    def start(self, program, *arguments, cwd=None):
        """A Windows program started in the background; the process is the
        program itself, so that killing it kills the program."""
        return subprocess.Popen([self.wine_binary, self.program(program), *arguments], cwd=cwd, env=self.wine_env(),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

    def wine_env(self):
        return dict(self.env, WINEARCH="win64", WINEDEBUG=os.environ.get("WINEDEBUG", "-all"),
                    WINEDLLOVERRIDES="mscoree,mshtml=")

    def windows_folder(self, variable):
        """(Windows path, Unix path) of a folder named by an environment variable."""
        echoed = self.wine("cmd", "/c", "echo", "%" + variable + "%").stdout.strip()
        unix = self.wine("winepath", "-u", echoed).stdout.strip().rstrip("/")
        return echoed, os.path.realpath(unix) if unix else ""

    @property
    def install_dir(self):
        return os.path.join(self.local_app_data, "Programs", "Orvanta")

    @property
    def install_dir_windows(self):
        return self.local_app_data_windows + "\\Programs\\Orvanta"

    @property
    def shortcut(self):
        return os.path.join(self.start_menu, "Orvanta.lnk")

    def registry_value(self, name):
        """(type, data) of a value of the uninstall key, or None."""
        result = self.wine("reg", "query", UNINSTALL_KEY, "/v", name)
        if result.returncode != 0:
            return None
        for line in result.stdout.splitlines():
            fields = line.split(None, 2)
            if len(fields) == 3 and fields[0] == name:
                return fields[1], fields[2].strip()
        return None

    def set_registry_value(self, name, data):
        self.wine("reg", "add", UNINSTALL_KEY, "/v", name, "/t", "REG_SZ", "/d", data, "/f")

    def key_exists(self):
        return self.wine("reg", "query", UNINSTALL_KEY).returncode == 0

    def delete_key(self):
        self.wine("reg", "delete", UNINSTALL_KEY, "/f")

    def heartbeat_folder(self):
        return os.path.join(self.local_app_data, "nimbus-heartbeat")

    def install(self, setup, *options):
        return self.wine(self.program(setup), "/S", *options)

    def uninstall(self, folder=None):
        """Runs the uninstaller silently as a user would and waits for its
        copy to finish; returns its first process's exit status."""
        result = self.wine(os.path.join(folder or self.install_dir, "uninstall.exe"), "/S")
        self.wait_idle()
        return result

    def uninstall_in_place(self, folder=None):
        """Runs the uninstaller in place (_?=), which waits and passes on its
        exit status (it cannot remove itself then)."""
        folder = folder or self.install_dir
        return self.wine(os.path.join(folder, "uninstall.exe"), "/S", "_?=" + self.windows_path(folder))


def wine_binaries():
    wine, server = "/usr/lib/wine/wine64", "/usr/lib/wine/wineserver64"
    if not os.path.exists(wine):
        wine = shutil.which("wine64") or shutil.which("wine") or "wine"
    if not os.path.exists(server):
        server = shutil.which("wineserver") or "wineserver"
    return wine, server


def listing(folder):
    """Files and empty folders under folder, '/'-separated, folders ending in '/'."""
    found = []
    for parent, dirs, files in os.walk(folder):
        rel = os.path.relpath(parent, folder)
        for d in dirs:
            path = os.path.join(d if rel == "." else os.path.join(rel, d), "")
            if not os.listdir(os.path.join(parent, d)):
                found.append(path.replace(os.sep, "/"))
        for f in files:
            found.append((f if rel == "." else os.path.join(rel, f)).replace(os.sep, "/"))
    return sorted(found)


def snapshot(folder):
    """Everything under folder: {relative path: bytes, or None for a folder}."""
    found = {}
    for parent, dirs, files in os.walk(folder):
        rel = os.path.relpath(parent, folder)
        for d in dirs:
            found[os.path.normpath(os.path.join(rel, d)) + "/"] = None
        for f in files:
            with open(os.path.join(parent, f), "rb") as handle:
                found[os.path.normpath(os.path.join(rel, f))] = handle.read()
    return found


def compare_snapshots(before, after, what):
    """Failure messages for what changed between two snapshots."""
    failures = []
    for path in sorted(set(before) | set(after)):
        if path not in after:
            failures.append(f"{what}: {path} is gone")
        elif path not in before:
            failures.append(f"{what}: {path} appeared")
        elif before[path] != after[path]:
            failures.append(f"{what}: {path} changed")
    return failures


def write_files(folder, files):
    """Writes {relative path: text} under folder."""
    for rel, text in files.items():
        path = os.path.join(folder, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)


def replay_and_compare(session, folder, work):
    script = os.path.join(work, "replay.txt")
    with open(script, "w", newline="\n") as f:
        for channel, message, _ in REPLAY:
            f.write(channel + "\t" + message + "\n")
    result = session.wine("orvanta.exe", "--replay", session.windows_path(script), cwd=folder)
    expected = "".join(channel + "\t" + reply + "\n" for channel, _, reply in REPLAY)
    output = result.stdout.replace("\r\n", "\n")
    failures = []
    if result.returncode != 0:
        failures.append(f"orvanta.exe exited {result.returncode}; stderr {result.stderr!r}")
    if output != expected:
        failures.append(f"replay output {output!r}, expected {expected!r}")
    return failures


def read_record(folder):
    """The install record: {"version": .., "state": .., "config": bool,
    "files": [...], "folders": [...]}, or None when there is none."""
    try:
        with open(os.path.join(folder, RECORD), encoding="ascii") as f:
            lines = f.read().splitlines()
    except FileNotFoundError:
        return None
    if not lines or lines[0] != "Orvanta install record":
        return None
    record = {"version": None, "state": None, "config": False, "files": [], "folders": []}
    for line in lines[1:]:
        kind, _, value = line.partition(" ")
        if kind in ("version", "state"):
            record[kind] = value
        elif kind == "config":
            record["config"] = True
        elif kind in ("file", "folder"):
            record[kind + "s"].append(value)
    return record


def installer(args, version, work, stage=None, files_nsh=None):
    """An installer of the bundle (or of another stage, with its file list)
    under another version."""
    out = os.path.join(work, f"orvanta-{version}-{os.path.basename(stage or 'bundle')}-setup.exe")
    subprocess.run([args.makensis, "-V1", f"-DVERSION={version}",
                    f"-DSTAGE={stage or args.stage}", f"-DFILES={files_nsh or args.files_nsh}",
                    f"-DICON={args.icon}", f"-DOUTFILE={out}", args.nsi],
                   check=True, capture_output=True)
    return out


def bumped(version, by):
    major, minor, patch = version.split(".")
    return f"{major}.{minor}.{int(patch) + by}"


MARK = b"\r\n#orvanta-test-build "


def marked_stage(args, work, name):
    """A copy of the stage whose program files each end in a mark naming it
    (a PE file runs with bytes appended), so that an installation can be
    told to be of one build whole. The configuration file stays as it is."""
    stage = os.path.join(work, name)
    shutil.rmtree(stage, ignore_errors=True)
    shutil.copytree(args.stage, stage)
    for rel in program_files(stage):
        with open(os.path.join(stage, rel), "ab") as f:
            f.write(MARK + name.encode())
    return stage


def program_files(folder):
    """The shipped files but the configuration file, as relative paths."""
    return [f for f in SHIPPED_FILES if not f.endswith("/") and f != CONFIG and
            os.path.isfile(os.path.join(folder, f))] if os.path.isdir(folder) else []


def marks(folder):
    """{relative path: the mark its bytes end in, or None} of the program files."""
    found = {}
    for rel in [f for f in SHIPPED_FILES if not f.endswith("/") and f != CONFIG]:
        path = os.path.join(folder, rel)
        if not os.path.isfile(path):
            found[rel] = None
            continue
        with open(path, "rb") as f:
            f.seek(max(0, os.path.getsize(path) - 256))
            tail = f.read()
        at = tail.rfind(MARK)
        found[rel] = tail[at + len(MARK):].decode() if at >= 0 else "unmarked"
    return found


@contextlib.contextmanager
def holding(session, kind, target, work):
    """Runs the test holder (kind "file" or "mutex") on target for the
    duration of the block; yields a failure message or None."""
    signal = os.path.join(work, "holder-" + kind)
    shutil.rmtree(signal, ignore_errors=True)
    os.makedirs(signal)
    process = session.start(session.args.holder, kind, target, session.windows_path(signal))
    deadline = time.monotonic() + 120
    while not os.path.exists(os.path.join(signal, "held")) and process.poll() is None and \
            time.monotonic() < deadline:
        time.sleep(0.1)
    try:
        if os.path.exists(os.path.join(signal, "held")):
            yield None
        else:
            yield f"the holder did not take hold of {target} (exit {process.poll()})"
    finally:
        with open(os.path.join(signal, "release"), "w"):
            pass
        try:
            process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def step(function):
    """Runs a step only while every earlier one passed."""
    def run(session, work):
        if session.failed:
            return ["not reached: an earlier step failed"]
        failures = function(session, work)
        session.failed = bool(failures)
        return failures
    run.__name__ = function.__name__
    return run
