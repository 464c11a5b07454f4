#!/usr/bin/env python3
"""The shipped forms of the bundle, used as a person on Windows would, under Wine.

The zip must hold exactly the bundle folder and the third-party notices, and
its unpacked folder must run; its binaries are stripped, and the symbols zip
beside it holds the debug file of each, of the same build. The installer and the uninstaller it writes
declare DPI awareness and the systems they support. The installer is taken
through its life in a Wine prefix of its own (so no other test's window or
registry is seen): silent install, the files, the install record, the
Start-menu shortcut and the uninstall entry, a run of the installed program,
a refusal while Orvanta runs, a repair (the same version again), an upgrade
(a higher version over it) and a silent uninstall that leaves only user data.
The steps depend on each other and run in order; once one fails, the rest
are reported as not reached. Writes a GoogleTest-style XML report.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import time
import zipfile

# No __pycache__ in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from installer_testing import (CONFIG, EXIT_HOST_RUNNING, INSTALLED_FILES, NOTICES,  # noqa: E402
                               SHIPPED_FILES, UNINSTALL_KEY, Session, add_arguments, bumped,
                               installer, listing, read_record, replay_and_compare, run_cases,
                               step)
from pe_file import Pe  # noqa: E402

# What the notices must name: everything linked into the shipped binaries.
NOTICED = ["zlib", "FlatBuffers", "mingw-w64", "winpthreads", "libstdc++", "libgcc",
           "GCC Runtime Library Exception"]


def check_installed(session, version):
    failures = []
    if not os.path.isdir(session.install_dir):
        return [f"{session.install_dir} was not created"]
    files = listing(session.install_dir)
    if files != INSTALLED_FILES:
        failures.append(f"installed files {files}, expected {INSTALLED_FILES}")
    record = read_record(session.install_dir)
    if record is None or record["version"] != version or record["state"] != "installed":
        failures.append(f"install record {record}, expected version {version}, installed")
    if not os.path.isfile(session.shortcut):
        failures.append(f"no Start-menu shortcut at {session.shortcut}")
    location = session.install_dir_windows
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


def check_manifest(path):
    """DPI aware, for the older systems too, and the supported systems named."""
    text = Pe(path).manifest()
    if text is None:
        return [f"{path} has no manifest"]
    failures = []
    for wanted in (">true</dpiAware>", ">PerMonitorV2,System</dpiAwareness>",
                   "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",  # 10 and 11
                   "<supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>",  # 7
                   "level=\"asInvoker\""):
        if wanted not in text:
            failures.append(f"the manifest of {os.path.basename(path)} lacks {wanted}")
    return failures


def check_notices(text, where):
    return [f"{NOTICES} in {where} does not name {name}" for name in NOTICED if name not in text]


def pe_facts(objdump, path):
    """(section names, build id) of a PE file, as objdump reads them."""
    sections = subprocess.run([objdump, "-h", path], capture_output=True, text=True, check=True)
    names = re.findall(r"^\s*\d+\s+(\S+)", sections.stdout, re.MULTILINE)
    private = subprocess.run([objdump, "-p", path], capture_output=True, text=True, check=True)
    build_id = re.search(r"format RSDS signature ([0-9a-f]+)", private.stdout)
    return names, build_id.group(1) if build_id else None


def zip_binaries_ship_stripped_with_their_debug_files(session, work):
    objdump = shutil.which("x86_64-w64-mingw32-objdump")
    if objdump is None:
        return ["x86_64-w64-mingw32-objdump not found (binutils-mingw-w64-x86-64)"]
    symbols_zip = session.args.zip[:-len(".zip")] + "-symbols.zip"
    if not os.path.isfile(symbols_zip):
        return [f"no symbols zip beside the zip: {symbols_zip}"]
    failures = []
    with zipfile.ZipFile(session.args.zip) as archive:
        binaries = [n for n in archive.namelist()
                    if not n.endswith("/") and archive.read(n)[:2] == b"MZ"]
        archive.extractall(os.path.join(work, "zip"), binaries)
    with zipfile.ZipFile(symbols_zip) as archive:
        debug_names = sorted(n for n in archive.namelist() if not n.endswith("/"))
        archive.extractall(os.path.join(work, "symbols"))
    folder = os.path.basename(symbols_zip)[:-len(".zip")]
    expected = sorted(f"{folder}/{os.path.basename(b)}.debug" for b in binaries)
    if len(binaries) < 10 or debug_names != expected:
        failures.append(f"the symbols zip holds {debug_names}, expected {expected}")
    for binary in binaries:
        name = os.path.basename(binary)
        path = os.path.join(work, "zip", binary)
        sections, build_id = pe_facts(objdump, path)
        debug_sections = [s for s in sections if s.startswith(".debug")]
        if debug_sections or ".gnu_debuglink" not in sections or build_id is None:
            failures.append(f"{binary}: debug sections {debug_sections}, build id {build_id}, "
                            f"sections {sections}")
        with open(path, "rb") as f:
            if (name + ".debug").encode() + b"\0" not in f.read():
                failures.append(f"{binary} does not name {name}.debug")
        debug = os.path.join(work, "symbols", folder, name + ".debug")
        if os.path.isfile(debug):
            debug_sections, debug_id = pe_facts(objdump, debug)
            if ".debug_info" not in debug_sections or debug_id != build_id:
                failures.append(f"{name}.debug: sections {debug_sections}, build id {debug_id} "
                                f"(the binary's: {build_id})")
    return failures


@step
def zip_holds_exactly_the_bundle_and_runs(session, work):
    failures = []
    with zipfile.ZipFile(session.args.zip) as archive:
        names = sorted(n for n in archive.namelist()
                       if not n.endswith("/") or n == "Orvanta/data/lattice_assets/")
        archive.extractall(work)
    expected = ["Orvanta/" + f for f in SHIPPED_FILES]
    if names != expected:
        failures.append(f"zip holds {names}, expected {expected}")
    if os.path.isfile(os.path.join(work, "Orvanta", NOTICES)):
        with open(os.path.join(work, "Orvanta", NOTICES), encoding="utf-8") as f:
            failures += check_notices(f.read(), "the zip")
    # A prefix of our own for everything that follows.
    problem = session.start_fresh()
    if problem:
        return failures + [problem]
    return failures + replay_and_compare(session, os.path.join(work, "Orvanta"), work)


@step
def installer_is_dpi_aware_and_names_supported_systems(session, work):
    return check_manifest(session.args.setup)


@step
def silent_install_puts_down_files_shortcut_and_uninstall_entry(session, work):
    result = session.install(session.args.setup)
    if result.returncode != 0:
        return [f"setup exited {result.returncode}; stderr {result.stderr!r}"]
    failures = check_installed(session, session.args.version)
    notices = os.path.join(session.install_dir, NOTICES)
    if os.path.isfile(notices):
        with open(notices, encoding="utf-8") as f:
            failures += check_notices(f.read(), "the installed folder")
    uninstaller = os.path.join(session.install_dir, "uninstall.exe")
    if os.path.isfile(uninstaller):
        failures += check_manifest(uninstaller)
    return failures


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
        result = session.install(session.args.setup)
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
    result = session.install(session.args.setup)
    if result.returncode != 0:
        return [f"repair exited {result.returncode}; stderr {result.stderr!r}"]
    return check_installed(session, session.args.version) + \
        replay_and_compare(session, session.install_dir, work)


@step
def higher_version_upgrades_in_place(session, work):
    newer = bumped(session.args.version, 1)
    # A configuration file the user edited stays.
    config = os.path.join(session.install_dir, CONFIG)
    with open(config, "a") as f:
        f.write("\n")
    with open(config) as f:
        edited = f.read()
    result = session.install(installer(session.args, newer, work))
    if result.returncode != 0:
        return [f"upgrade exited {result.returncode}; stderr {result.stderr!r}"]
    failures = check_installed(session, newer)
    with open(config) as f:
        if f.read() != edited:
            failures.append("the upgrade replaced the user's configuration file")
    # Back to the example, which the uninstaller then knows as its own.
    with open(os.path.join(session.args.stage, CONFIG)) as source, open(config, "w") as f:
        f.write(source.read())
    return failures + replay_and_compare(session, session.install_dir, work)


@step
def silent_uninstall_leaves_only_user_data(session, work):
    failures = []
    if not os.path.isdir(session.heartbeat_folder()):
        failures.append(f"no heartbeat folder at {session.heartbeat_folder()} before uninstalling")
    result = session.uninstall()
    if result.returncode != 0:
        return failures + [f"uninstall exited {result.returncode}; stderr {result.stderr!r}"]
    if os.path.exists(session.install_dir):
        failures.append(f"{session.install_dir} is still there: {listing(session.install_dir)}")
    if os.path.exists(session.shortcut):
        failures.append("the Start-menu shortcut is still there")
    if session.key_exists():
        failures.append(f"{UNINSTALL_KEY} is still there")
    if not os.path.isdir(session.heartbeat_folder()) or not os.listdir(session.heartbeat_folder()):
        failures.append("the user's heartbeat data went with the program")
    return failures


CASES = [zip_binaries_ship_stripped_with_their_debug_files,
         zip_holds_exactly_the_bundle_and_runs,
         installer_is_dpi_aware_and_names_supported_systems,
         silent_install_puts_down_files_shortcut_and_uninstall_entry,
         installed_program_runs,
         install_refused_while_orvanta_runs,
         same_version_again_repairs,
         higher_version_upgrades_in_place,
         silent_uninstall_leaves_only_user_data]


def main():
    parser = argparse.ArgumentParser()
    add_arguments(parser)
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    session = Session(args)
    try:
        return run_cases("InstallerEndToEnd", CASES, args.report, session,
                         temp_root=os.path.join(args.work, "cases"))
    finally:
        session.stop()


if __name__ == "__main__":
    sys.exit(main())
