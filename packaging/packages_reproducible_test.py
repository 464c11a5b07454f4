#!/usr/bin/env python3
"""Two builds of the same commit give the same packages, byte for byte.

- The bundle of this build, packaged again later in another folder, gives
  the same zip and installer; the zip's entries are sorted, dated
  SOURCE_DATE_EPOCH (by default the last commit's time) and carry no owner,
  permissions or extra fields.
- A second build of its own, in another folder and with another HOME (both
  kept between runs; the HOME in the temporary folder, outside the source
  and build folders, as another builder's is), of every shipped binary (the
  host, the application, the engine and the seven plugin DLLs) gives the
  same binaries, debug information included: compiling and linking depends
  neither on the build folder nor on where the builder's HOME keeps the
  mingw flatbuffers (their headers are compiled into the host). Only the
  binaries are built, not the tests or the packages. This build's files are
  only read.
Writes a GoogleTest-style XML report.
"""
import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

# No __pycache__ in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sample_app"))
from end_to_end_testing import run_cases  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


def cache_value(build, name):
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip()
    raise SystemExit(f"{build}/CMakeCache.txt has no {name}")


def shipped(build):
    """The --files list the build gives make_packages.py: what its stage holds."""
    stage = os.path.join(build, "dist", "stage", "Orvanta")
    return ";".join(sorted(n for n in os.listdir(stage) if n != "THIRD_PARTY_NOTICES.txt"))


def package(args, out, environment=None):
    """Packages this build's bundle into out with make_packages.py."""
    build = args.build
    dist = os.path.join(build, "dist")
    inputs = os.path.join(out, "package-inputs.txt")
    env = dict(os.environ, **(environment or {}))
    os.makedirs(out, exist_ok=True)
    common = [sys.executable, os.path.join(HERE, "make_packages.py"), "--source-root", args.root]
    subprocess.run(common + ["--write-inputs", inputs], check=True, env=env)
    version = cache_value(build, "CMAKE_PROJECT_VERSION")
    subprocess.run(common + [
        "--inputs", inputs, "--bundle", os.path.join(build, "bundle"),
        "--files", shipped(build), "--notices", os.path.join(dist, "THIRD_PARTY_NOTICES.txt"),
        "--out", out, "--version", version, "--nsi", os.path.join(HERE, "orvanta.nsi"),
        "--icon", os.path.join(build, "runner", "app_icon.ico"),
        "--makensis", cache_value(build, "ORV_MAKENSIS"),
        "--objcopy", cache_value(build, "CMAKE_OBJCOPY")], check=True, env=env,
        capture_output=True)
    return (os.path.join(out, f"orvanta-{version}-windows-x64.zip"),
            os.path.join(out, f"orvanta-{version}-setup.exe"),
            os.path.join(out, f"orvanta-{version}-windows-x64-symbols.zip"))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def zip_differences(first, second):
    """What differs between two zips, entry by entry."""
    with zipfile.ZipFile(first) as a, zipfile.ZipFile(second) as b:
        names = sorted(set(a.namelist()) | set(b.namelist()))
        differing = []
        for name in names:
            if name not in a.namelist() or name not in b.namelist():
                differing.append(f"{name} (only in one)")
                continue
            x, y = a.getinfo(name), b.getinfo(name)
            fields = [f for f in ("date_time", "external_attr", "create_system", "extra",
                                  "compress_type") if getattr(x, f) != getattr(y, f)]
            if a.read(name) != b.read(name):
                fields.append("contents")
            if fields:
                differing.append(f"{name} ({', '.join(fields)})")
        return differing


def build_time(root):
    """SOURCE_DATE_EPOCH, or the last commit's time."""
    if os.environ.get("SOURCE_DATE_EPOCH"):
        return int(os.environ["SOURCE_DATE_EPOCH"])
    result = subprocess.run(["git", "-C", root, "log", "-1", "--format=%ct"],
                            capture_output=True, text=True)
    return int(result.stdout.strip()) if result.returncode == 0 else None


def same_bundle_packaged_again_elsewhere_is_identical(args, work):
    first = package(args, os.path.join(work, "first"))
    # Later, so that a time taken from the clock would show.
    time.sleep(2.5)
    second = package(args, os.path.join(work, "second", "deeper"))
    failures = []
    for a, b in zip(first, second):
        if read(a) != read(b):
            failures.append(f"{os.path.basename(a)} differs from one packaging to the next")
    for index in (0, 2):
        failures += [f"zip entry {d}" for d in zip_differences(first[index], second[index])]
    epoch = build_time(args.root)
    with zipfile.ZipFile(first[0]) as archive:
        infos = archive.infolist()
        names = [i.filename for i in infos]
        if names != sorted(names):
            failures.append(f"the zip's entries are not sorted: {names}")
        if epoch is not None:
            when = time.gmtime(epoch)[:6]
            # DOS times count in steps of two seconds.
            expected = when[:5] + (when[5] - when[5] % 2,)
            wrong = [i.filename for i in infos if i.date_time != expected]
            if wrong:
                failures.append(f"entries not dated {expected} (the build time): {wrong}")
        for info in infos:
            if info.extra or info.create_system != 0 or info.external_attr != (0x10 if info.is_dir() else 0x20):
                failures.append(f"{info.filename}: extra {info.extra!r}, system "
                                f"{info.create_system}, attributes {info.external_attr:#x}")
    return failures


def source_date_epoch_dates_the_files(args, work):
    epoch = 1700000000  # 2023-11-14 22:13:20 UTC
    zip_path = package(args, os.path.join(work, "dated"), {"SOURCE_DATE_EPOCH": str(epoch)})[0]
    with zipfile.ZipFile(zip_path) as archive:
        wrong = [i.filename for i in archive.infolist()
                 if i.date_time != (2023, 11, 14, 22, 13, 20)]
    stage = os.path.join(work, "dated", "stage", "Orvanta")
    undated = [os.path.relpath(os.path.join(p, n), stage)
               for p, _, names in os.walk(stage) for n in names
               if os.stat(os.path.join(p, n)).st_mtime != epoch]
    return [f"zip entries not dated SOURCE_DATE_EPOCH: {wrong}"] * bool(wrong) + \
        [f"staged files not dated SOURCE_DATE_EPOCH: {undated}"] * bool(undated)


# What the second build compiles: every shipped binary, each from C++
# sources, a version resource and a link.
SECOND_BUILD_TARGETS = {
    "orvanta": "orvanta.exe",
    "sample_app": "data/app.so",
    "lattice_windows": "lattice_windows.dll",
    "app_links_plugin": "app_links_plugin.dll",
    "connectivity_plus_plugin": "connectivity_plus_plugin.dll",
    "file_selector_windows_plugin": "file_selector_windows_plugin.dll",
    "media_kit_libs_windows_audio_plugin": "media_kit_libs_windows_audio_plugin.dll",
    "permission_handler_windows_plugin": "permission_handler_windows_plugin.dll",
    "share_plus_plugin": "share_plus_plugin.dll",
    "url_launcher_windows_plugin": "url_launcher_windows_plugin.dll",
}


def files_of(folder):
    """{relative path: (size, modification time)} of the files under folder."""
    found = {}
    for parent, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(parent, name)
            info = os.lstat(path)
            found[os.path.relpath(path, folder)] = (info.st_size, info.st_mtime_ns)
    return found


def other_home(args):
    """The second build's HOME, with this build's mingw flatbuffers copied to
    where scripts/setup would have built them (a copy keeps its times, so an
    unchanged one is not copied again). Returns (home, its flatbuffers)."""
    ours = cache_value(args.build, "ORV_DEPS_PREFIX")
    theirs = os.path.join(args.second_home, ".cache", "orvanta", "mingw")
    if files_of(ours) != files_of(theirs):
        shutil.rmtree(theirs, ignore_errors=True)
        shutil.copytree(ours, theirs, symlinks=True)
    return args.second_home, theirs


def first_difference(a, b):
    """The offset of the first byte where a and b differ (they do)."""
    step = 1 << 16
    offset = 0
    while a[offset:offset + step] == b[offset:offset + step]:
        offset += step
    return offset + next((i for i, (x, y) in enumerate(zip(a[offset:offset + step],
                                                            b[offset:offset + step])) if x != y),
                         min(len(a), len(b)) - offset)


def held_folders(data, folders):
    """Those of folders whose path a binary holds."""
    return [f for f in folders if f.encode() in data]


def second_build_gives_identical_binaries(args, work):
    """Binaries compiled and linked in another folder, by a builder with
    another HOME, are this build's, byte for byte (this build's bundle is
    only read)."""
    second = args.second_build
    home, deps = other_home(args)
    ours_deps = cache_value(args.build, "ORV_DEPS_PREFIX")
    if os.path.realpath(ours_deps) == os.path.realpath(deps):
        return [f"the second build's flatbuffers are this build's ({deps}): set --second-home "
                f"to another folder than this build's HOME"]
    env = dict(os.environ, HOME=home)
    started = time.monotonic()
    cache = os.path.join(second, "CMakeCache.txt")
    if not os.path.isfile(cache) or cache_value(second, "ORV_DEPS_PREFIX") != deps:
        # Configured afresh from HOME, as a new build folder is.
        subprocess.run(["cmake", "--preset", "windows", "-B", second, "-U", "ORV_DEPS_PREFIX"],
                       cwd=args.root, check=True, capture_output=True, env=env)
    result = subprocess.run(["cmake", "--build", second, "-j2", "--target",
                             *SECOND_BUILD_TARGETS], cwd=args.root, capture_output=True,
                            text=True, env=env)
    if result.returncode != 0:
        return [f"the second build exited {result.returncode}: "
                f"{result.stdout[-2000:]}{result.stderr[-2000:]}"]
    print(f"    (the second build took {time.monotonic() - started:.0f} s)")
    if cache_value(second, "ORV_DEPS_PREFIX") != deps:
        return [f"the second build took its flatbuffers from "
                f"{cache_value(second, 'ORV_DEPS_PREFIX')}, not from its HOME's {deps}"]
    # The folders of either build that no binary may hold.
    root = os.path.realpath(args.root)
    our_folders = [root, os.path.realpath(args.build), ours_deps]
    their_folders = [root, os.path.realpath(second), deps]
    failures = []
    for name in SECOND_BUILD_TARGETS.values():
        ours = os.path.join(args.build, "bundle", name)
        theirs = os.path.join(second, "bundle", name)
        if not os.path.isfile(theirs):
            failures.append(f"the second build made no {name}")
            continue
        a, b = read(ours), read(theirs)
        if a != b:
            failures.append(f"{name} differs between the two builds (sizes {len(a)} and "
                            f"{len(b)}, first at byte {first_difference(a, b):#x})")
        for which, data, folders in (("this build's", a, our_folders),
                                     ("the second build's", b, their_folders)):
            held = held_folders(data, folders)
            if held:
                failures.append(f"{which} {name} holds the build machine's {', '.join(held)}")
    return failures


CASES = [same_bundle_packaged_again_elsewhere_is_identical,
         source_date_epoch_dates_the_files,
         second_build_gives_identical_binaries]


def main():
    parser = argparse.ArgumentParser()
    for name in ("root", "build", "second-build", "work", "report"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--second-home", help="the second build's HOME (by default a folder "
                                              "of the temporary folder named for the build)")
    parser.add_argument("--only", help="run only the cases whose names contain one of "
                                       "these comma-separated words")
    args = parser.parse_args()
    if not args.second_home:
        key = hashlib.sha256(os.path.realpath(args.second_build).encode()).hexdigest()[:12]
        args.second_home = os.path.join(tempfile.gettempdir(), f"orvanta-second-home-{key}")
    os.makedirs(args.work, exist_ok=True)
    cases = [c for c in CASES
             if not args.only or any(w in c.__name__ for w in args.only.split(","))]
    return run_cases("PackagesReproducible", cases, args.report, args)


if __name__ == "__main__":
    sys.exit(main())
