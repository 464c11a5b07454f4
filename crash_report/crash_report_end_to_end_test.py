#!/usr/bin/env python3
"""The host's crash reports under Wine, in a Wine prefix of the test's own.

usage: crash_report_end_to_end_test.py --bundle DIR --fixtures DIR --root DIR
           --work DIR --report XML --objcopy PATH [--reader PATH] [--cases REGEX]

A copy of the bundle gets the crash fixtures (crash_report/fixtures) in place
of data\\app.so and share_plus_plugin.dll; its binaries are then stripped, the
debug information kept apart, as the packages ship them
(packaging/debug_files.py). The copy is started once for each kind
of fatal error on the thread named (--crash=KIND --at=PLACE). Each run must
leave exactly one new report and the line naming it on standard error, end
with the right exit status, and the report must hold the right exception
code, faulting module and thread, read back by the minidump reader here and,
when it has been built (--reader, skipped otherwise), by orvanta-crash, which
with the debug files names the fixture's function and source line of the
fault; the secret the fixtures keep on the heap must not be in it, the marker the
failing frame keeps on its stack must, and it must stay small (under 1 MB;
under 8 MB after a stack overflow, whose stack it holds whole). The runs
go on in one reports folder, so that eleven crashes in a row leave ten
reports and files that are no reports stay. ORVANTA_CRASH_REPORTS=0 writes
none. Writes a GoogleTest-style XML report and exits 1 if any case failed.
"""
import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "packaging"))
import debug_files  # noqa: E402
from minidump_testing import MEMORY64_LIST, Minidump  # noqa: E402

RUN_TIMEOUT = 90  # the reporter's own bound is 30 s
FATAL_APP_EXIT = 0x40000015
STACK_OVERFLOW = 0xC00000FD
MAX_REPORT_SIZE = 8 * 1024 * 1024
SMALL_REPORT_SIZE = 1024 * 1024
REPORTS_KEPT = 10
REPORT_NAME = re.compile(r"orvanta-(\d{8})-(\d{6})-([1-9]\d*|0)\.dmp")
LINE = re.compile(r"orvanta: fatal error 0x([0-9A-F]{8}) \(([^)]*)\) in (.+)\+0x([0-9a-f]+); "
                  r"crash report (.+)")
ANNOUNCE = re.compile(r"crash fixture: (\S+) on thread (\d+), secret at (?:0x)?([0-9A-Fa-f]+)")
APP = "app.so"
PLUGIN = "share_plus_plugin.dll"
# Whatever lies in the reports folder that is not a report, and must stay.
NOT_REPORTS = ["notes.txt", "orvanta-20000101-000000-01.dmp", "orvanta-20000101-000000-1.dmp.old"]
NOT_REPORT_FOLDER = "orvanta-20000101-000000-2.dmp"

FIXTURE_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures",
                              "failures.cc")

# (kind, place, code, name in the line, faulting module[, the fixture's
# function that faults, which the reader names with the debug files])
CRASHES = [
    ("access-violation", "app", 0xC0000005, "access violation", APP, "WriteThroughNull"),
    ("illegal-instruction", "app", 0xC000001D, "illegal instruction", APP,
     "ExecuteIllegalInstruction"),
    ("divide-by-zero", "new", 0xC0000094, "integer divide by zero", APP, "DivideByZero"),
    ("stack-overflow", "app", STACK_OVERFLOW, "stack overflow", APP, "Recurse"),
    ("abort", "app", FATAL_APP_EXIT, "abort", APP),
    # The application's own copy of libstdc++ ends a terminate in abort().
    ("terminate", "new", FATAL_APP_EXIT, "abort", APP),
    ("uncaught-exception", "new", FATAL_APP_EXIT, "abort", APP),
    ("pure-virtual-call", "app", FATAL_APP_EXIT, "abort", APP),
    ("invalid-parameter", "app", FATAL_APP_EXIT, "invalid parameter", APP),
    ("access-violation", "main", 0xC0000005, "access violation", PLUGIN, "WriteThroughNull"),
    ("stack-overflow", "main", STACK_OVERFLOW, "stack overflow", PLUGIN, "Recurse"),
    ("abort", "registration", FATAL_APP_EXIT, "abort", PLUGIN),
]


def mix(value):
    """splitmix64's output function, as the fixtures compute it."""
    mask = (1 << 64) - 1
    z = (value + 0x9E3779B97F4A7C15) & mask
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & mask
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & mask
    return z ^ (z >> 31)


def secret(seed):
    return b"ORVANTA-SECRET-%016x" % mix(seed)


def stack_marker(seed):
    return b"ORVANTA-STACK-%016x" % mix(seed + 1)


def report_key(folder, name):
    """Older first: the time in the name, then the file's write time, then the name."""
    match = REPORT_NAME.fullmatch(name)
    return (match.group(1) + match.group(2), os.stat(os.path.join(folder, name)).st_mtime_ns, name)


def first_program(*candidates):
    for candidate in candidates:
        found = candidate if os.path.isabs(candidate) and os.path.exists(candidate) \
            else shutil.which(candidate)
        if found:
            return found
    return candidates[-1]


class Session:
    """The Wine prefix of the test, the bundle copy with the fixtures, and the
    reports folder that the runs share."""

    def __init__(self, args):
        self.args = args
        self.prefix = os.path.join(args.work, "prefix")
        self.app = os.path.join(args.work, "bundle")
        self.env = dict(os.environ, WINEPREFIX=self.prefix)
        self.env.pop("ORVANTA_CRASH_REPORTS", None)
        self.wine_exec = os.path.join(args.root, "scripts", "lib", "wine-exec")
        self.wine_binary = first_program("/usr/lib/wine/wine64", "wine64", "wine")
        self.wineserver = first_program("/usr/lib/wine/wineserver64", "wineserver")
        self.reports = None

    def start(self):
        os.makedirs(self.args.work, exist_ok=True)
        # The prefix is kept between runs (making one takes a while); the
        # reports folder is not.
        local = self.wine("cmd", "/c", "echo", "%LOCALAPPDATA%").stdout.strip()
        unix = self.wine("winepath", "-u", local).stdout.strip()
        if not local or not unix:
            raise RuntimeError("cannot find %LOCALAPPDATA% in the test prefix")
        self.reports = os.path.join(os.path.realpath(unix), "Orvanta", "crashes")
        shutil.rmtree(os.path.join(os.path.realpath(unix), "Orvanta"), ignore_errors=True)

        shutil.rmtree(self.app, ignore_errors=True)
        shutil.copytree(self.args.bundle, self.app)
        shutil.copy(os.path.join(self.args.fixtures, APP), os.path.join(self.app, "data", APP))
        shutil.copy(os.path.join(self.args.fixtures, PLUGIN), os.path.join(self.app, PLUGIN))
        self.symbols = os.path.join(self.args.work, "symbols")
        shutil.rmtree(self.symbols, ignore_errors=True)
        binaries = [os.path.join(parent, name) for parent, _, names in os.walk(self.app)
                    for name in sorted(names) if name.lower().endswith((".exe", ".dll", ".so"))]
        debug_files.split(self.args.objcopy, binaries, self.symbols)

    def stop(self):
        subprocess.run([self.wineserver, "-k"], env=self.env, capture_output=True)

    def wine(self, *command):
        return subprocess.run([self.wine_exec, *command], env=self.env, capture_output=True,
                              stdin=subprocess.DEVNULL, timeout=RUN_TIMEOUT, text=True,
                              errors="replace")

    def run_host(self, *args, reports=True):
        """orvanta.exe from the bundle copy, through cmd, which tells the whole
        exit status (Wine's own keeps its low byte); the status comes back as
        `returncode`, None if cmd did not say. Without Wine's debugger: a fault
        the reporter misses ends the process with Wine's own line instead of
        a debugger that waits."""
        env = dict(self.env, WINEARCH="win64", WINEDEBUG=os.environ.get("WINEDEBUG", "-all"),
                   WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d")
        if not reports:
            env["ORVANTA_CRASH_REPORTS"] = "0"
        command = " ".join(["orvanta.exe", *args]) + " & echo exit status !errorlevel!"
        # Through files: Wine's helper processes may keep a pipe open.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            process = subprocess.run([self.wine_binary, "cmd", "/v:on", "/c", command],
                                     cwd=self.app, env=env, stdin=subprocess.DEVNULL,
                                     stdout=out, stderr=err, timeout=RUN_TIMEOUT)
            out.seek(0)
            err.seek(0)
            stdout = out.read().decode("utf-8", "replace")
            stderr = err.read().decode("utf-8", "replace")
        status = re.search(r"exit status (-?\d+)", stdout)
        return subprocess.CompletedProcess(
            process.args, int(status.group(1)) & 0xFFFFFFFF if status else None, stdout, stderr)

    def report_names(self):
        if not os.path.isdir(self.reports):
            return set()
        return {n for n in os.listdir(self.reports)
                if REPORT_NAME.fullmatch(n) and os.path.isfile(os.path.join(self.reports, n))}

    def unix_path(self, windows_path):
        """The Unix path of a path under the prefix's C: drive or Z:."""
        drive, rest = windows_path[0].lower(), windows_path[2:].replace("\\", "/")
        if drive == "z":
            return rest
        return os.path.realpath(os.path.join(self.prefix, "drive_" + drive + rest))


def plant_other_files(session):
    os.makedirs(session.reports, exist_ok=True)
    for name in NOT_REPORTS:
        with open(os.path.join(session.reports, name), "w") as f:
            f.write("not a report\n")
    os.makedirs(os.path.join(session.reports, NOT_REPORT_FOLDER), exist_ok=True)


def check_other_files(session):
    failures = []
    for name in NOT_REPORTS:
        if not os.path.isfile(os.path.join(session.reports, name)):
            failures.append(f"{name}, which is no report, is gone from the reports folder")
    if not os.path.isdir(os.path.join(session.reports, NOT_REPORT_FOLDER)):
        failures.append(f"the folder {NOT_REPORT_FOLDER} is gone from the reports folder")
    return failures


def check_report(path, code, module_name, thread_id, seed, secret_address):
    """What the report at `path` must hold; returns failures and the dump."""
    failures = []
    with open(path, "rb") as f:
        data = f.read()
    # Small: under 8 MB, and under 1 MB unless a stack overflow filled the
    # failing thread's stack (2 MB).
    limit = MAX_REPORT_SIZE if code == STACK_OVERFLOW else SMALL_REPORT_SIZE
    if len(data) >= limit:
        failures.append(f"the report has {len(data)} bytes, not under {limit}")
    if secret(seed) in data:
        failures.append("the heap's secret is in the report")
    try:
        dump = Minidump(data)
        exception = dump.exception()
        threads = dump.threads()
    except ValueError as error:
        return failures + [f"the report cannot be read: {error}"], None
    if exception is None:
        return failures + ["the report has no exception stream"], None
    if exception["code"] != code:
        failures.append(f"exception code {exception['code']:#010x}, expected {code:#010x}")
    if exception["thread_id"] != thread_id:
        failures.append(f"exception on thread {exception['thread_id']}, expected {thread_id}")
    # The failing thread's context: at the fault, or for an exit through the
    # runtime at the return address of the call into it.
    expected_rip = exception["address"] + (1 if code == FATAL_APP_EXIT else 0)
    if exception["rip"] != expected_rip:
        failures.append(f"context at {exception['rip']:#x}, the exception at "
                        f"{exception['address']:#x}")
    module = dump.module_at(exception["address"])
    found = os.path.basename(module["name"].replace("\\", "/")) if module else None
    if found is None or found.lower() != module_name.lower():
        failures.append(f"the fault lies in {found}, expected {module_name}")
    failing = [t for t in threads if t["id"] == thread_id]
    if not failing:
        failures.append(f"thread {thread_id} is not in the thread list")
    elif stack_marker(seed) not in failing[0]["stack"]:
        failures.append("the failing frame's marker is not in the failing thread's stack")
    if dump.stream(MEMORY64_LIST) is not None:
        failures.append("the report holds full memory (a Memory64 list)")
    # Only stacks and the odd range of code: nothing of the heap.
    stacks = [(t["stack_start"], len(t["stack"])) for t in threads]
    images = [(m["base"], m["size"]) for m in dump.modules()]
    for start, size in dump.memory_ranges():
        if not any(s <= start and start + size <= s + n for s, n in stacks + images):
            failures.append(f"memory {start:#x}+{size:#x} lies in no stack and no module")
            break
        if start < secret_address + len(secret(seed)) and secret_address < start + size:
            failures.append(f"memory {start:#x}+{size:#x} holds the secret's place")
    return failures, dump


def check_with_reader(session, path, code, module_name, thread_id, offset):
    """orvanta-crash on the report: the code, the thread and the place."""
    reader = session.args.reader
    result = subprocess.run([reader, path], capture_output=True, text=True, timeout=60)
    failures = []
    if result.returncode != 0:
        return [f"orvanta-crash exited {result.returncode}; stderr {result.stderr!r}"]
    out = result.stdout
    if f"{code:08x}" not in out.lower():
        failures.append(f"orvanta-crash does not name the code {code:#010x}: {out!r}")
    if not re.search(rf"\b{thread_id}\b|\b0x0*{thread_id:x}\b", out, re.IGNORECASE):
        failures.append(f"orvanta-crash does not name thread {thread_id}: {out!r}")
    places = [int(m.group(1), 16) for m in
              re.finditer(re.escape(module_name) + r"\+0x([0-9a-fA-F]+)", out, re.IGNORECASE)]
    if offset not in places:
        failures.append(f"orvanta-crash does not give the fault as {module_name}+{offset:#x}: "
                        f"{out!r}")
    return failures


def function_lines(function):
    """The lines of failures.cc from the one that defines `function` to the
    end of its body."""
    with open(FIXTURE_SOURCE) as f:
        lines = f.read().splitlines()
    definition = re.compile(r"^\S.*\b" + function + r"\(")
    first = next(i for i, text in enumerate(lines) if definition.match(text))
    last = first  # a function on one line
    if not lines[first].rstrip().endswith("}"):
        last = next(i for i in range(first, len(lines)) if lines[i] == "}")
    return range(first + 1, last + 2)


def check_with_symbols(session, path, module_name, offset, function):
    """orvanta-crash with the debug files (and the binaries, for unwinding):
    the fault is placed in the fixture's function, at one of its lines."""
    result = subprocess.run([session.args.reader, path, "--symbols", session.symbols,
                             "--binaries", session.app], capture_output=True, text=True,
                            timeout=60)
    if result.returncode != 0:
        return [f"orvanta-crash --symbols exited {result.returncode}; stderr {result.stderr!r}"]
    fault = re.search(r"^fault: (\S+)\+0x([0-9a-f]+) (.*)$", result.stdout, re.MULTILINE)
    if fault is None or fault.group(1).lower() != module_name.lower() or \
            int(fault.group(2), 16) != offset:
        return [f"orvanta-crash --symbols gives no fault at {module_name}+{offset:#x}: "
                f"{result.stdout!r}"]
    place = re.search(r"\b" + function + r"\b.* at \S*failures\.cc:(\d+)", fault.group(3))
    lines = function_lines(function)
    if place is None or int(place.group(1)) not in lines:
        return [f"orvanta-crash --symbols does not place the fault in {function} at "
                f"failures.cc:{lines.start}-{lines.stop - 1}: {fault.group(0)!r}"]
    if "symbols match" not in result.stdout:
        return [f"orvanta-crash --symbols matched no debug file: {result.stdout!r}"]
    return []


def crash_case(kind, place, code, name, module_name, function=None):
    def case(session):
        seed = random.getrandbits(48)
        before = {n: report_key(session.reports, n) for n in session.report_names()}
        result = session.run_host(f"--crash={kind}", f"--at={place}", f"--seed={seed}")
        failures = []
        expected_status = 3 if code == FATAL_APP_EXIT else code
        if result.returncode != expected_status:
            failures.append(f"exit status {result.returncode!r}, expected {expected_status:#x}")
        announced = ANNOUNCE.search(result.stderr)
        lines = [m for m in map(LINE.fullmatch, result.stderr.splitlines()) if m]
        if announced is None or announced.group(1) != kind:
            return failures + [f"the fixture did not fail with {kind}; stderr {result.stderr!r}"]
        thread_id = int(announced.group(2))
        if len(lines) != 1:
            return failures + [f"{len(lines)} crash lines on standard error, expected one; "
                               f"stderr {result.stderr!r}"]
        line = lines[0]
        if int(line.group(1), 16) != code or line.group(2) != name:
            failures.append(f"the line names 0x{line.group(1)} ({line.group(2)}), expected "
                            f"{code:#010X} ({name})")
        if line.group(3).lower() != module_name.lower():
            failures.append(f"the line places the fault in {line.group(3)}, expected {module_name}")

        after = session.report_names()
        new = after - set(before)
        if len(new) != 1:
            return failures + [f"{len(new)} new reports, expected one: {sorted(new)}"]
        (report,) = new
        path = session.unix_path(line.group(5))
        if os.path.dirname(path) != os.path.realpath(session.reports) or \
                os.path.basename(path) != report:
            failures.append(f"the line names {line.group(5)}, the new report is {report}")
        # The folder keeps the newest ten; the new one is among them.
        ages = dict(before, **{report: report_key(session.reports, report)})
        expected = sorted(ages, key=ages.get)[-REPORTS_KEPT:]
        if sorted(after) != sorted(expected):
            failures.append(f"the folder holds {sorted(after)}, expected the newest ten "
                            f"{sorted(expected)}")
        failures += check_other_files(session)

        report_failures, dump = check_report(os.path.join(session.reports, report), code,
                                             module_name, thread_id, seed,
                                             int(announced.group(3), 16))
        failures += report_failures
        if dump is not None:
            exception = dump.exception()
            module = dump.module_at(exception["address"])
            offset = exception["address"] - module["base"] if module else None
            if offset is not None and int(line.group(4), 16) != offset:
                failures.append(f"the line gives offset 0x{line.group(4)}, the report {offset:#x}")
            if dump.comment() is None or dump.comment().strip() != line.group(0).strip():
                failures.append(f"the report's comment {dump.comment()!r} is not the line")
            if session.args.reader and os.path.exists(session.args.reader) and offset is not None:
                failures += check_with_reader(session, os.path.join(session.reports, report),
                                              code, module_name, thread_id, offset)
                if function:
                    failures += check_with_symbols(
                        session, os.path.join(session.reports, report), module_name, offset,
                        function)
        return failures

    case.__name__ = f"{kind.replace('-', '_')}_on_{place}_thread_writes_one_report"
    return case


def eleven_crashes_in_a_row_leave_ten_reports(session):
    """After the runs above (twelve crashes): the ten newest reports, and
    the files that are no reports."""
    names = session.report_names()
    failures = check_other_files(session)
    if len(names) != REPORTS_KEPT:
        failures.append(f"{len(names)} reports after {len(CRASHES)} crashes, "
                        f"expected {REPORTS_KEPT}")
    return failures


def turned_off_writes_none(session):
    before = session.report_names()
    result = session.run_host("--crash=access-violation", "--at=app", "--seed=1", reports=False)
    failures = []
    if "crash fixture: access-violation" not in result.stderr:
        failures.append(f"the fixture did not fail; stderr {result.stderr!r}")
    if session.report_names() != before:
        failures.append(f"reports {sorted(session.report_names() - before)} were written")
    if "orvanta: fatal error" in result.stderr:
        failures.append(f"the crash line was written: {result.stderr!r}")
    if result.returncode != 0xC0000005:
        failures.append(f"exit status {result.returncode!r}, expected the system's 0xc0000005")
    return failures


def main():
    parser = argparse.ArgumentParser()
    for name in ("bundle", "fixtures", "root", "work", "report", "objcopy"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--reader", default="")
    parser.add_argument("--cases", default="", help="run only the cases whose names match")
    args = parser.parse_args()
    for name in ("bundle", "fixtures", "root", "work"):
        setattr(args, name, os.path.abspath(getattr(args, name)))

    suite = ET.Element("testsuite", name="CrashReportEndToEnd")
    failed = 0

    def record(name, failures, skipped=None, seconds=0.0):
        nonlocal failed
        element = ET.SubElement(suite, "testcase", name=name, status="run",
                                time=f"{seconds:.1f}", classname="CrashReportEndToEnd")
        if skipped:
            ET.SubElement(element, "skipped", message=skipped)
            print(f"[  SKIPPED ] {name}: {skipped}")
            return
        for message in failures:
            ET.SubElement(element, "failure", message=message)
        print(("[  FAILED  ] " if failures else "[       OK ] ") + f"{name} ({seconds:.1f} s)")
        for message in failures:
            print("    " + message)
        failed += bool(failures)

    session = Session(args)
    try:
        if not os.environ.get("DISPLAY"):
            raise RuntimeError("no DISPLAY: the host needs an X display (scripts/test starts one)")
        session.start()
        plant_other_files(session)
        cases = [crash_case(*crash) for crash in CRASHES]
        cases += [eleven_crashes_in_a_row_leave_ten_reports, turned_off_writes_none]
        cases = [case for case in cases if re.search(args.cases, case.__name__)]
        for case in cases:
            started = time.monotonic()
            try:
                failures = case(session)
            except subprocess.TimeoutExpired:
                failures = [f"no exit within {RUN_TIMEOUT} s"]
            record(case.__name__, failures, seconds=time.monotonic() - started)
        if not (args.reader and os.path.exists(args.reader)):
            record("reports_read_by_orvanta_crash", [],
                   skipped=f"orvanta-crash not built at {args.reader or '(none given)'}")
    except (OSError, RuntimeError, subprocess.TimeoutExpired) as error:
        record("setting_up_the_prefix_and_bundle", [str(error)])
    finally:
        session.stop()

    os.makedirs(os.path.dirname(os.path.abspath(args.report)), exist_ok=True)
    root = ET.Element("testsuites")
    root.append(suite)
    ET.ElementTree(root).write(args.report)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
