#!/usr/bin/env python3
"""Makes the two packages of the Windows bundle, byte for byte the same from
the same bundle and the same commit, whenever and wherever they are built:

  OUT/orvanta-VERSION-windows-x64.zip           the bundle folder as it runs
  OUT/orvanta-VERSION-setup.exe                 the per-user installer (orvanta.nsi)
  OUT/orvanta-VERSION-windows-x64-symbols.zip   the debug files of its binaries

Steps: the shipped files are copied from the bundle into OUT/stage/Orvanta
(nothing a build or test left in the bundle gets in), with the third-party
notices; every PE file there is stripped, its debug information kept in
OUT/stage/<symbols folder>/<file name>.debug (debug_files.py); when a
certificate is given (sign_pe.py) every PE file is signed; every staged file and folder gets the time SOURCE_DATE_EPOCH; the list
of staged files is written for the installer (OUT/stage/files.nsh); then the
zips (entries sorted, that time, no owner or extra fields) and the installer
(signed, and the uninstaller in it, when a certificate is given).

SOURCE_DATE_EPOCH, when not set, is the time of the last commit. The time and
the signing settings are what the packages depend on beyond their files:
`--write-inputs FILE` writes them to FILE, only when they changed, so that a
build rebuilds the packages exactly then.
"""
import argparse
import os
import shutil
import string
import subprocess
import sys
import time
import zipfile

# No __pycache__ in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import debug_files  # noqa: E402
import sign_pe  # noqa: E402

# The earliest time a zip entry can carry (1980-01-01 00:00:00 UTC).
ZIP_EPOCH_MIN = 315532800
ROOT_FOLDER = "Orvanta"
NOTICES = "THIRD_PARTY_NOTICES.txt"


def source_date_epoch(source_root):
    """SOURCE_DATE_EPOCH, or the last commit's time, or the earliest zip time."""
    value = os.environ.get("SOURCE_DATE_EPOCH")
    if value:
        return int(value)
    result = subprocess.run(["git", "-C", source_root, "log", "-1", "--format=%ct"],
                            capture_output=True, text=True)
    if result.returncode == 0 and result.stdout.strip():
        return int(result.stdout.strip())
    print("packages: not a git checkout and no SOURCE_DATE_EPOCH: files dated 1980-01-01")
    return ZIP_EPOCH_MIN


def write_inputs(path, source_root):
    """Writes the time and signing settings to path, only when they changed."""
    text = f"SOURCE_DATE_EPOCH {source_date_epoch(source_root)}\n" \
           f"signing {sign_pe.describe()}\n"
    try:
        with open(path) as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def read_epoch(inputs):
    with open(inputs) as f:
        for line in f:
            key, _, value = line.partition(" ")
            if key == "SOURCE_DATE_EPOCH":
                return int(value)
    raise SystemExit(f"{inputs} names no SOURCE_DATE_EPOCH")


def stage(bundle, files, notices, folder):
    """Copies the shipped files (a folder whole) and the notices into folder."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for item in files:
        source = os.path.join(bundle, item)
        target = os.path.join(folder, item)
        if os.path.isdir(source):
            shutil.copytree(source, target)
        elif os.path.isfile(source):
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copyfile(source, target)
        else:
            raise SystemExit(f"the bundle lacks {item}")
    shutil.copyfile(notices, os.path.join(folder, NOTICES))


def walk(folder):
    """(folders, files) under folder, relative, '/'-separated, sorted."""
    folders, files = [], []
    for parent, dirs, names in os.walk(folder):
        rel = os.path.relpath(parent, folder)
        for d in dirs:
            folders.append(os.path.normpath(os.path.join(rel, d)).replace(os.sep, "/"))
        for n in names:
            files.append(os.path.normpath(os.path.join(rel, n)).replace(os.sep, "/"))
    return sorted(folders), sorted(files)


def set_times(folder, epoch):
    folders, files = walk(folder)
    for rel in files + folders + ["."]:
        os.utime(os.path.join(folder, rel), (epoch, epoch))


# The names an install record may hold: the installer refuses a record with
# any other, so a staged file must have one (orvanta.nsi, NAME_CHARACTERS).
RECORD_NAME_CHARACTERS = frozenset(string.ascii_letters + string.digits + "_-.")
RECORD_NAME_MAX = 200
RECORD_NAMES_MAX = 4000
DEVICE_NAMES = frozenset(["CON", "PRN", "AUX", "NUL"] + [f"{d}{n}" for d in ("COM", "LPT")
                                                          for n in range(10)])


def recordable(name):
    """True when the installer can record name ('/'-separated)."""
    parts = name.split("/")
    return len(name) <= RECORD_NAME_MAX and all(
        part and set(part) <= RECORD_NAME_CHARACTERS and part[0] != "." and part[-1] != "." and
        part.split(".")[0].upper() not in DEVICE_NAMES
        for part in parts)


def write_file_list(folder, nsh):
    """The installer's view of the stage: one macro over the files, one over
    the folders, deepest first (the order they can be removed in). Stops the
    build on a name the installer could not record."""
    folders, files = walk(folder)
    if len(folders) + len(files) > RECORD_NAMES_MAX:
        raise SystemExit(f"packages: {len(folders) + len(files)} files and folders are more "
                         f"than the installer's record holds ({RECORD_NAMES_MAX})")
    unrecordable = [name for name in folders + files if not recordable(name)]
    if unrecordable:
        raise SystemExit(f"packages: the installer cannot record {unrecordable}: names are "
                         f"letters, digits, '_', '-' and '.', not first or last, at most "
                         f"{RECORD_NAME_MAX} characters")
    lines = ["; Generated by make_packages.py from the staged bundle; do not edit.",
             "!macro ORV_FOR_EACH_FILE M"]
    lines += [f'  !insertmacro ${{M}} "{f.replace("/", chr(92))}"' for f in files]
    lines += ["!macroend", "!macro ORV_FOR_EACH_FOLDER M"]
    deepest_first = sorted(folders, key=lambda d: (-d.count("/"), d))
    lines += [f'  !insertmacro ${{M}} "{d.replace("/", chr(92))}"' for d in deepest_first]
    lines += ["!macroend", ""]
    with open(nsh, "w", newline="\n") as f:
        f.write("\n".join(lines))


def write_zip(parent, name, out, epoch):
    """Zips parent/name as name/...: sorted entries, one time, DOS attributes
    only (no owner, permissions or extra time fields)."""
    date_time = time.gmtime(max(epoch, ZIP_EPOCH_MIN))[:6]
    folders, files = walk(os.path.join(parent, name))
    entries = [(name + "/", None)]
    entries += [(f"{name}/{d}/", None) for d in folders]
    entries += [(f"{name}/{f}", os.path.join(parent, name, f)) for f in files]
    partial = out + ".partial"
    with zipfile.ZipFile(partial, "w") as archive:
        for arcname, source in sorted(entries):
            info = zipfile.ZipInfo(arcname, date_time)
            info.create_system = 0  # MS-DOS: external_attr holds only DOS attributes
            if source is None:
                info.external_attr = 0x10  # FILE_ATTRIBUTE_DIRECTORY
                archive.writestr(info, b"")
            else:
                info.external_attr = 0x20  # FILE_ATTRIBUTE_ARCHIVE, as Windows zips have
                info.compress_type = zipfile.ZIP_DEFLATED
                with open(source, "rb") as f:
                    archive.writestr(info, f.read(), compresslevel=9)
    os.replace(partial, out)


# The command the installer's script runs on the uninstaller it carries.
# makensis reads it inside a quoted NSIS string and hands it to the shell: a
# path in it would need quoting for both, and no quoting serves both for
# every path (a quote mark ends the NSIS string). So it names no path; the
# shell expands "$VARIABLE" to one whole, whatever characters it holds.
SIGN_COMMAND = '"$ORVANTA_SIGN_PYTHON" "$ORVANTA_SIGN_SCRIPT"'


def make_installer(args, stage_folder, nsh, out):
    command = [args.makensis, "-V2", "-DVERSION=" + args.version, "-DSTAGE=" + stage_folder,
               "-DFILES=" + nsh, "-DICON=" + args.icon, "-DOUTFILE=" + out]
    env = None
    signed = sign_pe.configured()
    if signed:
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sign_pe.py")
        env = dict(os.environ, ORVANTA_SIGN_PYTHON=sys.executable, ORVANTA_SIGN_SCRIPT=script)
        command.append("-DSIGN=" + SIGN_COMMAND)
    subprocess.run(command + [args.nsi], check=True, env=env)
    if signed:
        # Signed here rather than by makensis, which would put the
        # installer's path into a shell command.
        try:
            sign_pe.sign(out)
        except SystemExit:
            os.remove(out)
            raise


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source-root", required=True)
    parser.add_argument("--write-inputs", help="only write the time and signing settings here")
    parser.add_argument("--inputs", help="the file --write-inputs wrote")
    for name in ("bundle", "files", "notices", "out", "version", "nsi", "icon", "makensis",
                 "objcopy"):
        parser.add_argument("--" + name)
    args = parser.parse_args()
    if args.write_inputs:
        write_inputs(args.write_inputs, args.source_root)
        return 0
    missing = [n for n in ("inputs", "bundle", "files", "notices", "out", "version", "nsi",
                           "icon", "makensis", "objcopy") if getattr(args, n) is None]
    if missing:
        parser.error("packaging needs --" + ", --".join(missing))
    epoch = read_epoch(args.inputs)
    stage_parent = os.path.join(args.out, "stage")
    stage_folder = os.path.join(stage_parent, ROOT_FOLDER)
    stage(args.bundle, [f for f in args.files.split(";") if f], args.notices, stage_folder)
    binaries = [p for p in (os.path.join(stage_folder, rel) for rel in walk(stage_folder)[1])
                if sign_pe.is_pe(p)]
    symbols_name = f"orvanta-{args.version}-windows-x64-symbols"
    symbols_folder = os.path.join(stage_parent, symbols_name)
    shutil.rmtree(symbols_folder, ignore_errors=True)
    debug_files.split(args.objcopy, binaries, symbols_folder)
    if sign_pe.configured():
        for path in binaries:
            sign_pe.sign(path)
    set_times(stage_folder, epoch)
    set_times(symbols_folder, epoch)
    nsh = os.path.join(stage_parent, "files.nsh")
    write_file_list(stage_folder, nsh)
    write_zip(stage_parent, ROOT_FOLDER, os.path.join(
        args.out, f"orvanta-{args.version}-windows-x64.zip"), epoch)
    write_zip(stage_parent, symbols_name, os.path.join(args.out, symbols_name + ".zip"), epoch)
    make_installer(args, stage_folder, nsh,
                   os.path.join(args.out, f"orvanta-{args.version}-setup.exe"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
