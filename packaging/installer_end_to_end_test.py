#!/usr/bin/env python3
"""The shipped forms of the bundle, used as a person on Windows would, under Wine.

The zip must hold exactly the bundle folder, and its unpacked folder must run.
The installer is taken through its life in a Wine prefix of its own (so no
other test's window or registry is seen): silent install, the files, the
Start-menu shortcut and the uninstall entry, a run of the installed program,
a refusal while Orvanta runs, a repair (the same version again), an upgrade
(a higher version over it) and a silent uninstall that leaves only user data.
The steps depend on each other and run in order; once one fails, the rest
are reported as not reached. Writes a GoogleTest-style XML report.
"""
import argparse
import os
import shutil
import subprocess
import sys
import time
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sample_app"))
from end_to_end_testing import TIMEOUT, run_cases  # noqa: E402
from nimbus_bridge_end_to_end_test import CORE, options, response  # noqa: E402

UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Orvanta"
PLUGINS = ["app_links_plugin", "connectivity_plus_plugin", "file_selector_windows_plugin",
           "media_kit_libs_windows_audio_plugin", "permission_handler_windows_plugin",
           "share_plus_plugin", "url_launcher_windows_plugin"]
PROGRAM_FILES = sorted(["orvanta.exe", "lattice_windows.dll", "nimbus-services-desktop.json",
                        "data/app.so", "data/icudtl.dat", "data/lattice_assets/"] +
                       [p + ".dll" for p in PLUGINS])
APP_OPTIONS = options("installed-key", "1:7:windows:7", "7", "installed-project")
# One request that answers the same everywhere and one that creates an app,
# whose heartbeat file is the user data that must outlive an uninstall.
REPLAY = [(CORE + "initializeCore", "null", "[[]]"),
          (CORE + "initializeApp", "[\"installed\"," + APP_OPTIONS + "]",
           "[" + response("installed", APP_OPTIONS) + "]")]
EXIT_HOST_RUNNING = 3


class Session:
    """The Wine prefix of this test and what the steps learn on the way."""

    def __init__(self, args):
        self.args = args
        self.wine_exec = os.path.join(args.root, "scripts", "lib", "wine-exec")
        self.prefix = os.path.join(args.work, "prefix")
        self.env = dict(os.environ, WINEPREFIX=self.prefix)
        self.failed = False
        self.local_app_data = None  # Unix path of %LOCALAPPDATA%
        self.local_app_data_windows = None  # its Windows path
        self.start_menu = None  # Unix path of the user's Start-menu programs

    def wine(self, *command, cwd=None, timeout=TIMEOUT):
        return subprocess.run([self.wine_exec, *command], cwd=cwd, env=self.env,
                              capture_output=True, stdin=subprocess.DEVNULL, text=True,
                              timeout=timeout)

    def windows_folder(self, variable):
        """(Windows path, Unix path) of a folder named by an environment variable."""
        echoed = self.wine("cmd", "/c", "echo", "%" + variable + "%").stdout.strip()
        unix = self.wine("winepath", "-u", echoed).stdout.strip().rstrip("/")
        return echoed, os.path.realpath(unix) if unix else ""

    @property
    def install_dir(self):
        return os.path.join(self.local_app_data, "Programs", "Orvanta")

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

    def key_exists(self):
        return self.wine("reg", "query", UNINSTALL_KEY).returncode == 0

    def heartbeat_folder(self):
        return os.path.join(self.local_app_data, "nimbus-heartbeat")


def listing(folder):
    """Files and folders under folder, '/'-separated, folders ending in '/'."""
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


def replay_and_compare(session, folder, work):
    script = os.path.join(work, "replay.txt")
    with open(script, "w", newline="\n") as f:
        for channel, message, _ in REPLAY:
            f.write(channel + "\t" + message + "\n")
    result = session.wine("orvanta.exe", "--replay", "Z:" + script, cwd=folder)
    expected = "".join(channel + "\t" + reply + "\n" for channel, _, reply in REPLAY)
    output = result.stdout.replace("\r\n", "\n")
    failures = []
    if result.returncode != 0:
        failures.append(f"orvanta.exe exited {result.returncode}; stderr {result.stderr!r}")
    if output != expected:
        failures.append(f"replay output {output!r}, expected {expected!r}")
    return failures


def installer_with_version(session, version, work):
    """An installer of the same bundle under another version number."""
    out = os.path.join(work, f"orvanta-{version}-setup.exe")
    a = session.args
    subprocess.run([a.makensis, "-V1", f"-DVERSION={version}", f"-DSTAGE={a.stage}",
                    f"-DICON={a.icon}", f"-DOUTFILE={out}", a.nsi], check=True,
                   capture_output=True)
    return out


def check_installed(session, version):
    failures = []
    if not os.path.isdir(session.install_dir):
        return [f"{session.install_dir} was not created"]
    files = [f for f in listing(session.install_dir) if f != "uninstall.exe"]
    if files != PROGRAM_FILES:
        failures.append(f"installed files {files}, expected {PROGRAM_FILES}")
    if not os.path.isfile(os.path.join(session.install_dir, "uninstall.exe")):
        failures.append("no uninstall.exe")
    if not os.path.isfile(session.shortcut):
        failures.append(f"no Start-menu shortcut at {session.shortcut}")
    location = session.local_app_data_windows + "\\Programs\\Orvanta"
    expected = {
        "DisplayName": "Orvanta",
        "DisplayVersion": version,
        "Publisher": "Orvanta",
        "InstallLocation": location,
        "DisplayIcon": location + "\\orvanta.exe,-101",
        "UninstallString": "\"" + location + "\\uninstall.exe\"",
        "QuietUninstallString": "\"" + location + "\\uninstall.exe\" /S",
    }
    for name, value in expected.items():
        actual = session.registry_value(name)
        if actual != ("REG_SZ", value):
            failures.append(f"{UNINSTALL_KEY}\\{name} is {actual!r}, expected {value!r}")
    # In KiB: the bundle is a few MiB.
    size = session.registry_value("EstimatedSize")
    if size is None or size[0] != "REG_DWORD" or not 1024 <= int(size[1], 16) <= 1024 * 1024:
        failures.append(f"EstimatedSize is {size!r}, expected the size in KiB")
    return failures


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


@step
def zip_holds_exactly_the_bundle_and_runs(session, work):
    failures = []
    with zipfile.ZipFile(session.args.zip) as archive:
        names = sorted(n for n in archive.namelist()
                       if not n.endswith("/") or n == "Orvanta/data/lattice_assets/")
        archive.extractall(work)
    expected = ["Orvanta/" + f for f in PROGRAM_FILES]
    if names != expected:
        failures.append(f"zip holds {names}, expected {expected}")
    # A prefix of our own for everything that follows.
    shutil.rmtree(session.prefix, ignore_errors=True)
    session.local_app_data_windows, session.local_app_data = \
        session.windows_folder("LOCALAPPDATA")
    session.start_menu = os.path.join(session.windows_folder("APPDATA")[1], "Microsoft",
                                      "Windows", "Start Menu", "Programs")
    if not session.local_app_data:
        return failures + ["could not find %LOCALAPPDATA% in the test prefix"]
    return failures + replay_and_compare(session, os.path.join(work, "Orvanta"), work)


@step
def silent_install_puts_down_files_shortcut_and_uninstall_entry(session, work):
    result = session.wine(session.args.setup, "/S")
    if result.returncode != 0:
        return [f"setup exited {result.returncode}; stderr {result.stderr!r}"]
    return check_installed(session, session.args.version)


@step
def installed_program_runs(session, work):
    return replay_and_compare(session, session.install_dir, work)


@step
def install_refused_while_orvanta_runs(session, work):
    host = subprocess.Popen([session.wine_exec, "orvanta.exe"], cwd=session.install_dir,
                            env=session.env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    failures = []
    try:
        # Once the window is on the display, it surely exists.
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline and host.poll() is None:
            tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True,
                                  text=True).stdout
            if '"orvanta"' in tree:
                break
            time.sleep(0.5)
        if host.poll() is not None:
            return [f"orvanta.exe ended early with {host.returncode}"]
        # The installer keeps the files' own times: the change time tells a rewrite.
        before = os.stat(os.path.join(session.install_dir, "orvanta.exe")).st_ctime_ns
        result = session.wine(session.args.setup, "/S")
        if result.returncode != EXIT_HOST_RUNNING:
            failures.append(f"setup exited {result.returncode} while Orvanta ran, "
                            f"expected {EXIT_HOST_RUNNING}")
        if os.stat(os.path.join(session.install_dir, "orvanta.exe")).st_ctime_ns != before:
            failures.append("setup replaced orvanta.exe while it ran")
    finally:
        session.wine("taskkill", "/f", "/im", "orvanta.exe")
        try:
            host.wait(timeout=60)
        except subprocess.TimeoutExpired:
            host.kill()
            host.wait()
    return failures


@step
def same_version_again_repairs(session, work):
    os.remove(os.path.join(session.install_dir, "data", "app.so"))
    result = session.wine(session.args.setup, "/S")
    if result.returncode != 0:
        return [f"repair exited {result.returncode}; stderr {result.stderr!r}"]
    return check_installed(session, session.args.version) + \
        replay_and_compare(session, session.install_dir, work)


@step
def higher_version_upgrades_in_place(session, work):
    major, minor, patch = session.args.version.split(".")
    newer = f"{major}.{minor}.{int(patch) + 1}"
    # A file an older version left behind goes; a configuration file the user
    # edited stays.
    stale = os.path.join(session.install_dir, "data", "lattice_assets", "stale.bin")
    with open(stale, "w") as f:
        f.write("old")
    config = os.path.join(session.install_dir, "nimbus-services-desktop.json")
    with open(config, "a") as f:
        f.write("\n")
    with open(config) as f:
        edited = f.read()
    result = session.wine(installer_with_version(session, newer, work), "/S")
    if result.returncode != 0:
        return [f"upgrade exited {result.returncode}; stderr {result.stderr!r}"]
    failures = check_installed(session, newer)
    with open(config) as f:
        if f.read() != edited:
            failures.append("the upgrade replaced the user's configuration file")
    return failures + replay_and_compare(session, session.install_dir, work)


@step
def silent_uninstall_leaves_only_user_data(session, work):
    failures = []
    if not os.path.isdir(session.heartbeat_folder()):
        failures.append(f"no heartbeat folder at {session.heartbeat_folder()} before uninstalling")
    uninstaller = os.path.join(session.install_dir, "uninstall.exe")
    result = session.wine(uninstaller, "/S")
    if result.returncode != 0:
        return failures + [f"uninstall exited {result.returncode}; stderr {result.stderr!r}"]
    # The uninstaller runs on as a copy of itself in the temporary folder.
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline and (os.path.exists(session.install_dir) or
                                           session.key_exists()):
        time.sleep(0.5)
    if os.path.exists(session.install_dir):
        failures.append(f"{session.install_dir} is still there: {listing(session.install_dir)}")
    if os.path.exists(session.shortcut):
        failures.append("the Start-menu shortcut is still there")
    if session.key_exists():
        failures.append(f"{UNINSTALL_KEY} is still there")
    if not os.path.isdir(session.heartbeat_folder()) or not os.listdir(session.heartbeat_folder()):
        failures.append("the user's heartbeat data went with the program")
    return failures


CASES = [zip_holds_exactly_the_bundle_and_runs,
         silent_install_puts_down_files_shortcut_and_uninstall_entry,
         installed_program_runs,
         install_refused_while_orvanta_runs,
         same_version_again_repairs,
         higher_version_upgrades_in_place,
         silent_uninstall_leaves_only_user_data]


def main():
    parser = argparse.ArgumentParser()
    for name in ("zip", "setup", "version", "makensis", "nsi", "stage", "icon", "root", "work",
                 "report"):
        parser.add_argument("--" + name, required=True)
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    session = Session(args)
    try:
        return run_cases("InstallerEndToEnd", CASES, args.report, session)
    finally:
        wineserver = "/usr/lib/wine/wineserver64"
        if not os.path.exists(wineserver):
            wineserver = shutil.which("wineserver") or "wineserver"
        subprocess.run([wineserver, "-k"], env=session.env, capture_output=True)


if __name__ == "__main__":
    sys.exit(main())
