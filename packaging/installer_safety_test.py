#!/usr/bin/env python3
"""What the installer and the uninstaller must never do, under Wine in a
prefix of this test's own:

- write into a folder that holds someone's files but no Orvanta installation
  (given by /D=, by a tampered InstallLocation, or holding files with the
  program's names only);
- touch a user's files in the program folder, data\\ included, on upgrade or
  uninstall; remove a configuration file that is not the untouched example;
- end "successfully" with a file it could not replace, or leave a mix of two
  versions when a file is in use;
- leave a program that does not run, unbeknown, when killed part-way through
  an upgrade (the earlier or the new version is whole, or the record says the
  change is unfinished and the next run repairs it);
- act on an install record that this installer could not have written (a
  name that leads out of the program folder, a wildcard, an overlong line),
  in part or at all; put back files it did not move aside itself; take a
  user's file whose name a new version starts to ship;
- replace a newer installation with an older one;
- change anything while the host runs without a window.
An installation by an installer older than the record is recognised and
upgraded. Each case sets up its own installation. Writes a GoogleTest-style
XML report.
"""
import argparse
import os
import shutil
import signal
import sys
import time

# No __pycache__ in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from installer_testing import (CONFIG, EXIT_FILE_ERROR, EXIT_FOLDER_REFUSED,  # noqa: E402
                               EXIT_HOST_RUNNING, EXIT_NEWER_INSTALLED, EXIT_RAN_IN_PLACE,
                               HOST_MUTEX, NOTICES, RECORD,
                               INSTALLED_FILES, SHIPPED_FILES, Session, add_arguments, bumped,
                               compare_snapshots, holding, installer, listing, marked_stage,
                               marks, read_record, replay_and_compare, run_cases, snapshot,
                               write_files)
import make_packages  # noqa: E402

USER_FILES = {"notes.txt": "my notes", "data/thesis.txt": "chapter one",
              "data/photos/a.jpg": "not really a photo", "data/lattice_assets/mine.bin": "mine"}
STAGING, BACKUP = ".orvanta-new", ".orvanta-old"


class Builds:
    """Installers of marked copies of the bundle, made once: A and B are two
    successive versions, each file of each ending in its own mark."""

    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.made = {}

    def setup(self, name, by, extra=None):
        """The installer of the bundle marked `name` as version +by; extra
        files ({path: text}) join the stage."""
        if name not in self.made:
            stage = marked_stage(self.args, self.work, name)
            write_files(stage, extra or {})
            nsh = os.path.join(self.work, name + ".nsh")
            make_packages.write_file_list(stage, nsh)
            version = bumped(self.args.version, by)
            self.made[name] = (installer(self.args, version, self.work, stage, nsh), version)
        return self.made[name]


def reset(session):
    """No installation, no uninstall entry, no shortcut."""
    if os.path.isfile(os.path.join(session.install_dir, "uninstall.exe")):
        session.uninstall()
    shutil.rmtree(session.install_dir, ignore_errors=True)
    session.delete_key()
    if os.path.exists(session.shortcut):
        os.remove(session.shortcut)


def install(session, setup, *options):
    """Installs; a failure message list (empty when it worked)."""
    result = session.install(setup, *options)
    if result.returncode != 0:
        return [f"{os.path.basename(setup)} exited {result.returncode}; stderr {result.stderr!r}"]
    return []


def whole(session, name, version, work):
    """Failures unless the installation is build `name` (version) whole and runs."""
    failures = []
    found = marks(session.install_dir)
    if set(found.values()) != {name}:
        failures.append(f"the program files are not all of {name}: {found}")
    record = read_record(session.install_dir)
    if record is None or (record["version"], record["state"]) != (version, "installed"):
        failures.append(f"the record is {record}, expected version {version}, installed")
    for leftover in (STAGING, BACKUP):
        if os.path.exists(os.path.join(session.install_dir, leftover)):
            failures.append(f"{leftover} is left: {listing(os.path.join(session.install_dir, leftover))}")
    if session.registry_value("DisplayVersion") != ("REG_SZ", version):
        failures.append(f"DisplayVersion is {session.registry_value('DisplayVersion')}, "
                        f"expected {version}")
    return failures + replay_and_compare(session, session.install_dir, work)


def user_files_intact(folder):
    failures = []
    for rel, text in USER_FILES.items():
        path = os.path.join(folder, rel)
        if not os.path.isfile(path):
            failures.append(f"the user's {rel} is gone")
        else:
            with open(path) as f:
                if f.read() != text:
                    failures.append(f"the user's {rel} changed")
    return failures


def refused_folder_cases(session, work):
    """/D= naming a folder of someone's files, and one that only holds files
    with the program's names: refused, every file as it was."""
    reset(session)
    failures = []
    theirs = os.path.join(work, "theirs")
    write_files(theirs, {"data/thesis.txt": "chapter one", "data/photos/a.jpg": "photo",
                         "notes.txt": "notes"})
    lookalike = os.path.join(work, "lookalike")
    write_files(lookalike, {"orvanta.exe": "not ours", "uninstall.exe": "not ours either",
                            "data/app.so": "theirs"})
    for folder in (theirs, lookalike):
        before = snapshot(folder)
        result = session.install(session.args.setup, "/D=" + session.windows_path(folder))
        if result.returncode != EXIT_FOLDER_REFUSED:
            failures.append(f"setup /D={folder} exited {result.returncode}, "
                            f"expected {EXIT_FOLDER_REFUSED}")
        failures += compare_snapshots(before, snapshot(folder), os.path.basename(folder))
    if session.key_exists():
        failures.append("a refused install left an uninstall entry")
    if os.path.exists(session.shortcut):
        failures.append("a refused install left a shortcut")
    return failures


def tampered_install_location_is_refused(session, work):
    reset(session)
    failures = install(session, session.args.setup)
    if failures:
        return failures
    theirs = os.path.join(work, "theirs")
    write_files(theirs, {"data/thesis.txt": "chapter one", "notes.txt": "notes"})
    session.set_registry_value("InstallLocation", session.windows_path(theirs))
    before, installed = snapshot(theirs), snapshot(session.install_dir)
    result = session.install(session.args.setup)
    if result.returncode != EXIT_FOLDER_REFUSED:
        failures.append(f"setup exited {result.returncode} with InstallLocation naming a folder "
                        f"of the user's, expected {EXIT_FOLDER_REFUSED}")
    failures += compare_snapshots(before, snapshot(theirs), "the user's folder")
    failures += compare_snapshots(installed, snapshot(session.install_dir), "the installation")
    return failures


def user_files_survive_upgrade_and_uninstall(session, work):
    """User files anywhere in the program folder stay; a file only the older
    version shipped (recorded) goes with the upgrade."""
    reset(session)
    builds = Builds(session.args, work)
    older, older_version = builds.setup("older", 1, {"data/retired.bin": "old"})
    newer, newer_version = builds.setup("newer", 2)
    failures = install(session, older)
    if failures:
        return failures
    write_files(session.install_dir, USER_FILES)
    failures += install(session, newer)
    expected = sorted(set(INSTALLED_FILES + list(USER_FILES)) - {"data/lattice_assets/"})
    if listing(session.install_dir) != expected:
        failures.append(f"after the upgrade: {listing(session.install_dir)}, expected {expected}")
    failures += user_files_intact(session.install_dir)
    failures += whole(session, "newer", newer_version, work)
    result = session.uninstall()
    if result.returncode != 0:
        failures.append(f"uninstall exited {result.returncode}")
    remaining = sorted(USER_FILES)
    if listing(session.install_dir) != remaining:
        failures.append(f"after uninstalling: {listing(session.install_dir)}, "
                        f"expected only the user's {remaining}")
    failures += user_files_intact(session.install_dir)
    if session.key_exists() or os.path.exists(session.shortcut):
        failures.append("the uninstall entry or the shortcut stayed")
    return failures


def configuration_file_kept_unless_the_untouched_example(session, work):
    failures = []
    config = os.path.join(session.install_dir, CONFIG)
    # The example as installed: uninstalling removes it, and the folder.
    reset(session)
    failures += install(session, session.args.setup)
    session.uninstall()
    if os.path.exists(session.install_dir):
        failures.append(f"the untouched example kept the folder: {listing(session.install_dir)}")
    # Edited: an upgrade and an uninstall keep it.
    reset(session)
    failures += install(session, session.args.setup)
    with open(config, "a") as f:
        f.write("\n")
    with open(config) as f:
        edited = f.read()
    failures += install(session, installer(session.args, bumped(session.args.version, 1), work))
    session.uninstall()
    if not os.path.isfile(config):
        failures.append("the uninstaller removed the edited configuration file")
    else:
        with open(config) as f:
            if f.read() != edited:
                failures.append("the edited configuration file changed")
        if listing(session.install_dir) != [CONFIG]:
            failures.append(f"after uninstalling: {listing(session.install_dir)}")
    return failures


def legacy_installation_is_upgraded_keeping_the_users_files(session, work):
    """An installation by the installer before the record: recognised by its
    uninstall entry and files; the user's configuration file, which that
    installer kept, stays through upgrade and uninstall."""
    reset(session)
    folder = session.install_dir
    shutil.copytree(session.args.stage, folder)
    # That installer did not ship the notices; a file of that name would be
    # the user's, which the upgrade must not take.
    os.remove(os.path.join(folder, NOTICES))
    shutil.copyfile(session.args.holder, os.path.join(folder, "uninstall.exe"))
    users_config = '{"project_info": {"project_id": "mine"}}\n'
    write_files(folder, {CONFIG: users_config, **USER_FILES})
    session.set_registry_value("InstallLocation", session.install_dir_windows)
    session.set_registry_value("DisplayVersion", session.args.version)
    newer_version = bumped(session.args.version, 1)
    failures = install(session, installer(session.args, newer_version, work))
    record = read_record(folder)
    if record is None or record["version"] != newer_version or record["config"]:
        failures.append(f"record after upgrading {record}: expected {newer_version}, "
                        f"the configuration file not ours")
    failures += user_files_intact(folder)
    session.uninstall()
    remaining = sorted([CONFIG] + list(USER_FILES))
    if listing(folder) != remaining:
        failures.append(f"after uninstalling: {listing(folder)}, expected {remaining}")
    if not os.path.isfile(os.path.join(folder, CONFIG)):
        return failures + ["the user's configuration file is gone"]
    with open(os.path.join(folder, CONFIG)) as f:
        if f.read() != users_config:
            failures.append("the user's configuration file changed")
    return failures


def file_in_use_fails_the_upgrade_and_keeps_the_earlier_version(session, work):
    reset(session)
    builds = Builds(session.args, work)
    a, a_version = builds.setup("a", 1)
    b, _ = builds.setup("b", 2)
    failures = install(session, a)
    if failures:
        return failures
    write_files(session.install_dir, USER_FILES)
    dll = os.path.join(session.install_dir, "lattice_windows.dll")
    with holding(session, "file", session.windows_path(dll), work) as problem:
        if problem:
            return [problem]
        result = session.install(b)
        if result.returncode != EXIT_FILE_ERROR:
            failures.append(f"the upgrade exited {result.returncode} with {dll} in use, "
                            f"expected {EXIT_FILE_ERROR}")
        before = snapshot(session.install_dir)
        result = session.uninstall_in_place()
        if result.returncode != EXIT_FILE_ERROR:
            failures.append(f"the uninstaller exited {result.returncode} with {dll} in use, "
                            f"expected {EXIT_FILE_ERROR}")
        failures += compare_snapshots(before, snapshot(session.install_dir),
                                      "the uninstaller with a file in use")
    return failures + whole(session, "a", a_version, work) + \
        user_files_intact(session.install_dir)


def kill_during(session, setup, trigger):
    """Starts a silent install and kills it (SIGKILL: no clean-up runs) once
    trigger(elapsed seconds) is true. Returns where it was killed (see
    moment), or None when it finished first."""
    process = session.start(setup, "/S")
    started = time.monotonic()
    killed_at = None
    while process.poll() is None:
        if trigger(time.monotonic() - started):
            killed_at = moment(session)
            os.kill(process.pid, signal.SIGKILL)
            break
        time.sleep(0.001)
    process.wait()
    return killed_at


def has_files(folder):
    return os.path.isdir(folder) and any(files for _, _, files in os.walk(folder))


def moment(session):
    """Where an upgrade stands: "swapping" (old files moved aside), else
    "unpacking" (new files being staged), else "elsewhere"."""
    if has_files(os.path.join(session.install_dir, BACKUP)):
        return "swapping"
    if has_files(os.path.join(session.install_dir, STAGING)):
        return "unpacking"
    return "elsewhere"


def killed_upgrade_leaves_a_program_that_runs(session, work):
    """Kills an upgrade from A to B at several times, while it unpacks, and
    while it swaps files. The program must be whole (A or B) and run, or, only
    while files are swapped, the record must say that the change is
    unfinished; the next run of B always leaves B whole."""
    reset(session)
    builds = Builds(session.args, work)
    a, a_version = builds.setup("a", 1)
    b, b_version = builds.setup("b", 2)
    failures = install(session, a)
    started = time.monotonic()
    failures += install(session, b)
    upgrade_seconds = time.monotonic() - started
    if failures:
        return failures
    folder = session.install_dir
    watched = [f for f in SHIPPED_FILES if not f.endswith("/")]
    points = [(f"{fraction:.0%} of an upgrade's {upgrade_seconds:.1f} s",
               lambda elapsed, at=fraction * upgrade_seconds: elapsed >= at)
              for fraction in (0.25, 0.5, 0.75)]
    points += [
        ("the unpacking of data\\app.so",
         lambda _: os.path.exists(os.path.join(folder, STAGING, "data", "app.so"))),
        ("the first program file gone from the folder",
         lambda _: not all(os.path.exists(os.path.join(folder, f)) for f in watched)),
        ("the first new file moved in",
         lambda _: os.path.exists(os.path.join(folder, BACKUP, "uninstall.exe")) and
         os.path.exists(os.path.join(folder, "THIRD_PARTY_NOTICES.txt")))]
    seen = []
    for what, trigger in points:
        reset(session)
        failures += install(session, a)
        write_files(folder, USER_FILES)
        killed_at = kill_during(session, b, trigger)
        if killed_at is None:
            seen.append(f"at {what}: finished first")
            continue
        record = read_record(folder)
        state = record and record["state"]
        found = set(marks(folder).values())
        seen.append(f"at {what}: killed {killed_at}; the files of {sorted(map(str, found))}; "
                    f"record {state}")
        if found in ({"a"}, {"b"}):
            runs = replay_and_compare(session, folder, work)
            if runs:
                failures += [f"killed at {what}: {found.pop()} is whole but does not run: {runs}"]
        elif killed_at != "swapping" or state not in ("changing", "swapping"):
            failures.append(f"killed at {what} ({killed_at}): the files are {marks(folder)}, "
                            f"and the record {record} does not say the change is unfinished")
        failures += [f"killed at {what}: {f}" for f in user_files_intact(folder)]
        failures += [f"after a kill at {what}, the next run: {f}"
                     for f in install(session, b) + whole(session, "b", b_version, work) +
                     user_files_intact(folder)]
    print("\n".join("    " + line for line in seen))
    # The test means something only if kills landed in both phases.
    for phase in ("unpacking", "swapping"):
        if not any(f"killed {phase}" in line for line in seen):
            failures.append(f"no kill landed while {phase}: {seen}")
    return failures


def victims(session):
    """Files of the user's outside the program folder that a crafted record
    aims at, planted inside the confined prefix: {name: unix path}."""
    documents = os.path.join(session.windows_folder("USERPROFILE")[1], "Documents")
    planted = {"thesis": os.path.join(documents, "thesis.docx"),
               "notes": os.path.join(documents, "notes.txt"),
               "beside": os.path.join(session.local_app_data, "Programs", "victim.txt")}
    for name, path in planted.items():
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write("the user's " + name)
    return planted


def victims_intact(planted):
    failures = []
    for name, path in planted.items():
        if not os.path.isfile(path):
            failures.append(f"the user's {path} is gone")
    return failures


def plant_record(folder, state, extra_lines):
    """Rewrites the record of the installation in folder: its own lines, the
    state given, and extra lines after them."""
    with open(os.path.join(folder, RECORD), "rb") as f:
        lines = f.read().decode("ascii").split("\r\n")
    lines = ["state " + state if line.startswith("state ") else line for line in lines if line]
    with open(os.path.join(folder, RECORD), "wb") as f:
        f.write("".join(line + "\r\n" for line in lines + extra_lines).encode("ascii"))


# From the program folder, five levels up is the user's profile; from the
# backup folder inside it, which a committed change cleans, four.
UP_FROM_BACKUP = "..\\..\\..\\..\\..\\"
# NSIS reads at most 1023 characters of a line; the rest came as a line of its own.
OVERLONG = "file " + "x" * (1023 - len("file ")) + "file " + UP_FROM_BACKUP + "Documents\\thesis.docx"


def data_links_to_documents(session):
    """data\\ made a link to the user's documents (a junction another user
    with write access to the program folder could plant)."""
    data = os.path.join(session.install_dir, "data")
    shutil.rmtree(data)
    os.symlink(os.path.join(session.windows_folder("USERPROFILE")[1], "Documents"), data)


def transaction_folder(name, link_inside=None):
    """Makes folder `name` of the program folder a link to the user's
    documents, or (link_inside given) a real folder with a link of that name
    in it."""
    def prepare(session):
        documents = os.path.join(session.windows_folder("USERPROFILE")[1], "Documents")
        folder = os.path.join(session.install_dir, name)
        if link_inside:
            os.makedirs(folder)
            os.symlink(documents, os.path.join(folder, link_inside))
        else:
            os.symlink(documents, folder)
    return prepare


CRAFTED_RECORDS = [
    ("a name above the program folder", "installed", ["file ..\\victim.txt"]),
    ("a name in the user's documents", "cleaning", ["file " + UP_FROM_BACKUP + "Documents\\thesis.docx"]),
    ("a wildcard in the user's documents", "cleaning", ["file " + UP_FROM_BACKUP + "Documents\\*.*"]),
    ("a wildcard in the program folder", "installed", ["file data\\*.*"]),
    ("a line longer than NSIS reads", "cleaning", [OVERLONG]),
    ("a drive-qualified name", "installed", ["file C:victim.txt"]),
    ("a line of an unknown kind", "installed", ["remove everything"]),
    ("a name through a link", "installed", ["file data\\thesis.docx"], data_links_to_documents),
    ("a backup folder that is a link", "cleaning", ["file thesis.docx"],
     transaction_folder(BACKUP)),
    ("a backup folder that is a link, before the commit", "changing", ["file thesis.docx"],
     transaction_folder(BACKUP)),
    ("a staging folder that is a link", "cleaning", ["newfile thesis.docx"],
     transaction_folder(STAGING)),
    ("a link inside the backup folder", "cleaning", ["file data\\thesis.docx"],
     transaction_folder(BACKUP, "data")),
    ("a device name", "installed", ["file CON"]),
    ("a device name with an extension", "installed", ["file data\\aux.txt"]),
    ("more lines than a record holds", "installed", ["folder data"] * 4100),
]


def crafted_records_are_refused_whole(session, work):
    """A record with any line this installer could not have written: the
    uninstaller and a repair exit 4 and touch nothing, in the program folder
    or outside it."""
    reset(session)
    failures = install(session, session.args.setup)
    if failures:
        return failures
    write_files(session.install_dir, USER_FILES)
    # A refused run changes nothing, so each row starts from a copy of one
    # installation rather than installing again.
    installed = os.path.join(work, "installed")
    shutil.copytree(session.install_dir, installed, symlinks=True)
    for what, state, lines, *prepare in CRAFTED_RECORDS:
        shutil.rmtree(session.install_dir)
        shutil.copytree(installed, session.install_dir, symlinks=True)
        planted = victims(session)
        plant_record(session.install_dir, state, lines)
        for step in prepare:
            step(session)
        before = snapshot(session.install_dir)
        for run, result in (("the uninstaller", session.uninstall_in_place()),
                            ("a repair", session.install(session.args.setup))):
            if result.returncode != EXIT_FOLDER_REFUSED:
                failures.append(f"{what}: {run} exited {result.returncode}, "
                                f"expected {EXIT_FOLDER_REFUSED}")
            failures += [f"{what}: after {run}, {f}" for f in
                         victims_intact(planted) +
                         compare_snapshots(before, snapshot(session.install_dir),
                                           "the installation")]
    # A record that no longer names data\\, which is now a link: the new
    # files are not put through it.
    reset(session)
    failures += install(session, session.args.setup)
    planted = victims(session)
    record = os.path.join(session.install_dir, RECORD)
    with open(record, "rb") as f:
        lines = [line for line in f.read().split(b"\r\n") if b" data" not in line]
    with open(record, "wb") as f:
        f.write(b"\r\n".join(lines))
    data_links_to_documents(session)
    documents = snapshot(os.path.dirname(planted["thesis"]))
    result = session.install(session.args.setup)
    if result.returncode != EXIT_FOLDER_REFUSED:
        failures.append(f"a repair with data\\ a link exited {result.returncode}, "
                        f"expected {EXIT_FOLDER_REFUSED}")
    failures += compare_snapshots(documents, snapshot(os.path.dirname(planted["thesis"])),
                                  "the documents behind a link")
    # The record's next version planted as a hard link to a user's file: it
    # is written anew, never through the link. (Wine deletes the target of a
    # Unix symbolic link to a file, where Windows deletes the link: a hard
    # link behaves alike on both.)
    reset(session)
    failures += install(session, session.args.setup)
    planted = victims(session)
    os.link(planted["thesis"], os.path.join(session.install_dir, "install-record.tmp"))
    for run, result, expected in (
            ("a repair", session.install(session.args.setup), 0),
            ("the uninstaller", session.uninstall_in_place(), EXIT_RAN_IN_PLACE)):
        if result.returncode != expected:
            failures.append(f"{run} with install-record.tmp a link exited {result.returncode}, "
                            f"expected {expected}")
        if not os.path.isfile(planted["thesis"]):
            failures.append(f"{run} with install-record.tmp a link: the target is gone")
        else:
            with open(planted["thesis"]) as f:
                if f.read() != "the user's thesis":
                    failures.append(f"{run} with install-record.tmp a link wrote its target")
    # A folder that carries a crafted record (unpacked from an archive, say)
    # is no installation to install into.
    reset(session)
    planted = victims(session)
    carried = os.path.join(session.local_app_data, "Programs", "Carried")
    write_files(carried, {RECORD: "Orvanta install record\r\nversion 1.0.0\r\nstate installed\r\n"
                                  "file ..\\victim.txt\r\n"})
    before = snapshot(carried)
    result = session.install(session.args.setup, "/D=" + session.windows_path(carried))
    if result.returncode != EXIT_FOLDER_REFUSED:
        failures.append(f"setup into a folder with a crafted record exited {result.returncode}, "
                        f"expected {EXIT_FOLDER_REFUSED}")
    failures += victims_intact(planted)
    failures += compare_snapshots(before, snapshot(carried), "the folder with a crafted record")
    shutil.rmtree(carried, ignore_errors=True)
    return failures


def upgrade_never_takes_a_users_file_under_a_new_name(session, work):
    """The user keeps files in the program folder whose names the next
    version starts to ship: the upgrade fails naming one, and changes
    nothing. After an upgrade rolled back, those names are not Orvanta's."""
    reset(session)
    builds = Builds(session.args, work)
    a, a_version = builds.setup("a", 1)
    theirs = {"README.txt": "my readme", "data/lattice_assets/shaders/ink.frag": "my shader"}
    b, b_version = builds.setup("b", 2, {"README.txt": "b's readme",
                                         "data/lattice_assets/shaders/ink.frag": "b's shader"})
    failures = install(session, a)
    if failures:
        return failures
    write_files(session.install_dir, {**USER_FILES, **theirs})
    before = snapshot(session.install_dir)
    result = session.install(b)
    if result.returncode != EXIT_FILE_ERROR:
        failures.append(f"the upgrade over the user's files exited {result.returncode}, "
                        f"expected {EXIT_FILE_ERROR}")
    failures += compare_snapshots(before, snapshot(session.install_dir), "the installation")
    # Rolled back (a file in use) with the new names free; the user then
    # creates files under them, which an uninstall must leave.
    for rel in theirs:
        os.remove(os.path.join(session.install_dir, rel))
    dll = os.path.join(session.install_dir, "lattice_windows.dll")
    with holding(session, "file", session.windows_path(dll), work) as problem:
        if problem:
            return failures + [problem]
        result = session.install(b)
        if result.returncode != EXIT_FILE_ERROR:
            failures.append(f"the upgrade with {dll} in use exited {result.returncode}, "
                            f"expected {EXIT_FILE_ERROR}")
    failures += whole(session, "a", a_version, work)
    write_files(session.install_dir, theirs)
    result = session.uninstall()
    if result.returncode != 0:
        failures.append(f"uninstall exited {result.returncode}")
    remaining = sorted(list(USER_FILES) + list(theirs))
    if listing(session.install_dir) != remaining:
        failures.append(f"after uninstalling: {listing(session.install_dir)}, expected {remaining}")
    return failures + user_files_intact(session.install_dir)


def killed_upgrade_never_takes_a_file_the_user_adds_later(session, work):
    """An upgrade killed while it unpacks, then the user saves a file under a
    name the new version ships: neither the next upgrade nor an uninstall
    takes it (it was never moved in)."""
    reset(session)
    builds = Builds(session.args, work)
    a, _ = builds.setup("a", 1)
    b, _ = builds.setup("b", 2, {"zz_readme.txt": "b's readme"})
    theirs = {"zz_readme.txt": "my readme"}
    folder = session.install_dir
    killed_at = None
    for _ in range(5):
        reset(session)
        failures = install(session, a)
        if failures:
            return failures
        killed_at = kill_during(session, b, lambda _: os.path.exists(
            os.path.join(folder, STAGING, "data", "app.so")))
        if killed_at == "unpacking":
            break
    if killed_at != "unpacking":
        return [f"no kill landed while the upgrade unpacked (last: {killed_at})"]
    write_files(folder, theirs)
    result = session.install(b)
    if result.returncode != EXIT_FILE_ERROR:
        failures.append(f"the next upgrade over the user's file exited {result.returncode}, "
                        f"expected {EXIT_FILE_ERROR}")
    result = session.uninstall_in_place()
    if result.returncode != EXIT_RAN_IN_PLACE:
        failures.append(f"the uninstaller in place exited {result.returncode}, "
                        f"expected {EXIT_RAN_IN_PLACE}")
    path = os.path.join(folder, "zz_readme.txt")
    if not os.path.isfile(path):
        return failures + ["the user's zz_readme.txt is gone"]
    with open(path) as f:
        if f.read() != theirs["zz_readme.txt"]:
            failures.append("the user's zz_readme.txt was replaced")
    return failures


def first_install_cut_short_is_finished(session, work):
    """A first install killed before its record was in place leaves empty
    transaction folders (and maybe the record's next version): the next run
    installs there."""
    reset(session)
    folder = session.install_dir
    for leftover in (STAGING, BACKUP):
        os.makedirs(os.path.join(folder, leftover))
    open(os.path.join(folder, "install-record.tmp"), "w").close()
    failures = install(session, session.args.setup)
    record = read_record(folder)
    if record is None or record["state"] != "installed":
        failures.append(f"the record after installing is {record}")
    return failures + replay_and_compare(session, folder, work)


def stale_backup_folder_is_never_put_back(session, work):
    """Files in .orvanta-old that no run of this installation moved there
    (left by someone, or planted) never become the program: the installer
    and the uninstaller refuse the folder and change nothing."""
    reset(session)
    failures = install(session, session.args.setup)
    if failures:
        return failures
    write_files(session.install_dir, {BACKUP + "/orvanta.exe": "planted",
                                      BACKUP + "/data/app.so": "planted"})
    before = snapshot(session.install_dir)
    for run, result in (("a repair", session.install(session.args.setup)),
                        ("the uninstaller", session.uninstall_in_place())):
        if result.returncode != EXIT_FOLDER_REFUSED:
            failures.append(f"{run} with a stale {BACKUP} exited {result.returncode}, "
                            f"expected {EXIT_FOLDER_REFUSED}")
        failures += compare_snapshots(before, snapshot(session.install_dir),
                                      f"the installation after {run}")
    shutil.rmtree(os.path.join(session.install_dir, BACKUP), ignore_errors=True)
    return failures + replay_and_compare(session, session.install_dir, work)


def uninstaller_run_in_place_removes_all_but_itself(session, work):
    """uninstall.exe /S _?=DIR (how deployment scripts wait for it), DIR
    spelt otherwise than the program's own path (its short form), removes
    everything but the running uninstaller, says so in its exit status, and a
    later uninstall removes that too; the user's files stay."""
    reset(session)
    # A folder name longer than 8 letters has a short form of its own.
    folder = os.path.join(session.local_app_data, "Programs", "OrvantaDesktopHost")
    failures = install(session, session.args.setup, "/D=" + session.windows_path(folder))
    if failures:
        return failures
    write_files(folder, USER_FILES)
    short = session.wine("winepath", "-s", session.windows_path(folder)).stdout.strip()
    if not short or short.lower() == session.windows_path(folder).lower():
        return [f"no short form of {folder}: {short!r}"]
    result = session.wine(os.path.join(folder, "uninstall.exe"), "/S", "_?=" + short)
    if result.returncode != EXIT_RAN_IN_PLACE:
        failures.append(f"the uninstaller in place exited {result.returncode}, "
                        f"expected {EXIT_RAN_IN_PLACE}")
    left = sorted(list(USER_FILES) + ["uninstall.exe", RECORD])
    if listing(folder) != left:
        failures.append(f"after uninstalling in place: {listing(folder)}, expected {left}")
    if session.key_exists() or os.path.exists(session.shortcut):
        failures.append("the uninstall entry or the shortcut stayed")
    result = session.uninstall(folder)
    if result.returncode != 0:
        failures.append(f"the second uninstall exited {result.returncode}")
    if listing(folder) != sorted(USER_FILES):
        failures.append(f"after the second uninstall: {listing(folder)}")
    failures += user_files_intact(folder)
    shutil.rmtree(folder, ignore_errors=True)
    return failures


def unrecordable_names_stop_the_package(session, work):
    """A staged file the installer could not record (it would refuse its own
    record on the next run) stops the package instead."""
    failures = []
    for name, recordable in [("data/lattice_assets/ok-1.0_x.bin", True),
                             ("data/lattice_assets/two words.bin", False),
                             ("data/.hidden", False), ("data/trailing.", False),
                             ("data/aux.txt", False), ("COM1", False),
                             ("data/lattice_assets/caf\u00e9.png", False),
                             ("data/" + "x" * 200, False)]:
        stage = os.path.join(work, "stage")
        shutil.rmtree(stage, ignore_errors=True)
        write_files(stage, {name: "asset"})
        try:
            make_packages.write_file_list(stage, os.path.join(work, "files.nsh"))
            listed = True
        except SystemExit:
            listed = False
        if listed != recordable:
            failures.append(f"{name!r}: {'listed' if listed else 'refused'}, expected "
                            f"{'listed' if recordable else 'refused'}")
    return failures


def older_installer_refuses_over_newer_installation(session, work):
    reset(session)
    builds = Builds(session.args, work)
    newer, newer_version = builds.setup("newer", 2)
    failures = install(session, newer)
    if failures:
        return failures
    older = installer(session.args, bumped(session.args.version, 1), work)
    before = snapshot(session.install_dir)
    result = session.install(older)
    if result.returncode != EXIT_NEWER_INSTALLED:
        failures.append(f"an older installer exited {result.returncode}, "
                        f"expected {EXIT_NEWER_INSTALLED}")
    elsewhere = os.path.join(work, "elsewhere")
    result = session.install(older, "/D=" + session.windows_path(elsewhere))
    if result.returncode != EXIT_NEWER_INSTALLED or os.path.exists(elsewhere):
        failures.append(f"an older installer into another folder exited {result.returncode} "
                        f"(expected {EXIT_NEWER_INSTALLED}), the folder made: "
                        f"{os.path.exists(elsewhere)}")
    failures += compare_snapshots(before, snapshot(session.install_dir), "the installation")
    return failures + whole(session, "newer", newer_version, work)


def host_without_a_window_blocks_install_and_uninstall(session, work):
    reset(session)
    failures = install(session, session.args.setup)
    if failures:
        return failures
    before = snapshot(session.install_dir)
    with holding(session, "mutex", HOST_MUTEX, work) as problem:
        if problem:
            return [problem]
        result = session.install(session.args.setup)
        if result.returncode != EXIT_HOST_RUNNING:
            failures.append(f"setup exited {result.returncode} while the host held its mutex, "
                            f"expected {EXIT_HOST_RUNNING}")
        result = session.uninstall_in_place()
        if result.returncode != EXIT_HOST_RUNNING:
            failures.append(f"the uninstaller exited {result.returncode} while the host held its "
                            f"mutex, expected {EXIT_HOST_RUNNING}")
    return failures + compare_snapshots(before, snapshot(session.install_dir), "the installation")


CASES = [refused_folder_cases,
         tampered_install_location_is_refused,
         user_files_survive_upgrade_and_uninstall,
         configuration_file_kept_unless_the_untouched_example,
         legacy_installation_is_upgraded_keeping_the_users_files,
         file_in_use_fails_the_upgrade_and_keeps_the_earlier_version,
         killed_upgrade_leaves_a_program_that_runs,
         crafted_records_are_refused_whole,
         upgrade_never_takes_a_users_file_under_a_new_name,
         killed_upgrade_never_takes_a_file_the_user_adds_later,
         first_install_cut_short_is_finished,
         stale_backup_folder_is_never_put_back,
         uninstaller_run_in_place_removes_all_but_itself,
         unrecordable_names_stop_the_package,
         older_installer_refuses_over_newer_installation,
         host_without_a_window_blocks_install_and_uninstall]


def main():
    parser = argparse.ArgumentParser()
    add_arguments(parser)
    parser.add_argument("--holder", required=True)
    parser.add_argument("--only", help="run only the cases whose names contain one of "
                                       "these comma-separated words")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    session = Session(args)
    cases = [c for c in CASES
             if not args.only or any(w in c.__name__ for w in args.only.split(","))]
    try:
        problem = session.start_fresh()
        if problem:
            print(problem)
            return 1
        return run_cases("InstallerSafety", cases, args.report, session,
                         temp_root=os.path.join(args.work, "cases"))
    finally:
        session.stop()


if __name__ == "__main__":
    sys.exit(main())
