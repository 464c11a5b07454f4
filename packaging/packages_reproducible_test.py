#!/usr/bin/env python3
"""Two builds of the same commit give the same packages, byte for byte.

- The bundle of this build, packaged again later in another folder, gives
  the same zip and installer; the zip's entries are sorted, dated
  SOURCE_DATE_EPOCH (by default the last commit's time) and carry no owner,
  permissions or extra fields.
- A second build of its own, in another folder (the expensive part: a whole
  Windows build of what the packages need; kept between runs), gives from
  scripts/package the same files as this build's packaging: zip, installer,
  symbols zip, and SHA256SUMS of them. When they differ, the staged files
  that differ are named. This build's files are only read.
Writes a GoogleTest-style XML report.
"""
import argparse
import hashlib
import os
import subprocess
import sys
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


def staged_differences(first_stage, second_stage):
    differing = []
    for parent, _, files in os.walk(first_stage):
        for name in files:
            path = os.path.join(parent, name)
            rel = os.path.relpath(path, first_stage)
            other = os.path.join(second_stage, rel)
            if not os.path.isfile(other) or read(path) != read(other):
                differing.append(rel)
    return sorted(differing)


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


def second_build_gives_identical_packages(args, work):
    """What this build's packaging made (its dist folder, only read here, so
    that the tests reading it may run alongside) against what scripts/package
    writes from a second build in another folder."""
    first = os.path.join(args.build, "dist")
    second = args.second_build
    started = time.monotonic()
    if not os.path.isfile(os.path.join(second, "CMakeCache.txt")):
        subprocess.run(["cmake", "--preset", "windows", "-B", second], cwd=args.root, check=True,
                       capture_output=True)
    # The time of this build's packages, should a commit land in between.
    env = dict(os.environ, SOURCE_DATE_EPOCH=str(read_epoch(first)))
    out = os.path.join(work, "from-second-build")
    result = subprocess.run([os.path.join(args.root, "scripts", "package"), "--no-setup",
                             "--build-dir", second, "--out", out], cwd=args.root,
                            capture_output=True, text=True, env=env)
    if result.returncode != 0:
        return [f"scripts/package --build-dir {second} exited {result.returncode}: "
                f"{result.stdout[-2000:]}{result.stderr[-2000:]}"]
    print(f"    (the second build and its packaging took {time.monotonic() - started:.0f} s)")
    written = sorted(os.listdir(out))
    packages = [n for n in written if n != "SHA256SUMS"]
    failures = []
    if len(packages) != 3 or "SHA256SUMS" not in written:
        failures.append(f"scripts/package wrote {written}, expected three packages and SHA256SUMS")
    for name in packages:
        if not os.path.isfile(os.path.join(first, name)):
            failures.append(f"{name} is not among this build's packages")
        elif read(os.path.join(first, name)) != read(os.path.join(out, name)):
            failures.append(f"{name} differs between the two builds")
    # What someone checking a package does: its sum against SHA256SUMS.
    sums = {n: hashlib.sha256(read(os.path.join(first, n))).hexdigest()
            for n in packages if os.path.isfile(os.path.join(first, n))}
    if "SHA256SUMS" in written:
        listed = dict(reversed(line.split("  ", 1))
                      for line in read(os.path.join(out, "SHA256SUMS")).decode().splitlines())
        if listed != sums:
            failures.append(f"SHA256SUMS of the second build lists {listed}, this build's "
                            f"packages have {sums}")
    if failures:
        differing = staged_differences(os.path.join(first, "stage", "Orvanta"),
                                       os.path.join(second, "dist", "stage", "Orvanta"))
        failures.append(f"the staged files that differ: {differing or 'none'}")
    return failures


def read_epoch(dist):
    """The SOURCE_DATE_EPOCH a build's packages were made with."""
    with open(os.path.join(dist, "package-inputs.txt")) as f:
        for line in f:
            key, _, value = line.partition(" ")
            if key == "SOURCE_DATE_EPOCH":
                return int(value)
    raise SystemExit(f"{dist}/package-inputs.txt names no SOURCE_DATE_EPOCH")


CASES = [same_bundle_packaged_again_elsewhere_is_identical,
         source_date_epoch_dates_the_files,
         second_build_gives_identical_packages]


def main():
    parser = argparse.ArgumentParser()
    for name in ("root", "build", "second-build", "work", "report"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--only", help="run only the cases whose names contain one of "
                                       "these comma-separated words")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    cases = [c for c in CASES
             if not args.only or any(w in c.__name__ for w in args.only.split(","))]
    return run_cases("PackagesReproducible", cases, args.report, args)


if __name__ == "__main__":
    sys.exit(main())
