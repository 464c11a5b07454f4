"""Runs end-to-end cases of the bundle and reports them like a GoogleTest binary.

Each case is a function taking the suite's arguments and a fresh temporary
folder, and returning a list of failure messages (empty when it passed).
"""
import os
import subprocess
import tempfile
import xml.etree.ElementTree as ET

TIMEOUT = 300


def run_cases(suite_name, cases, report, *args, temp_root=None):
    """Runs every case, prints one line each, writes the XML report that the
    test summary reads, and returns the process exit status. Each case's
    folder lies under `temp_root` when given (created if missing), otherwise
    under the system's temporary folder."""
    suite = ET.Element("testsuite", name=suite_name)
    failed = 0
    if temp_root is not None:
        os.makedirs(temp_root, exist_ok=True)
    for case in cases:
        with tempfile.TemporaryDirectory(dir=temp_root) as work:
            try:
                failures = case(*args, work)
            except subprocess.TimeoutExpired as expired:
                # Which program hung tells where to look.
                command = expired.cmd if isinstance(expired.cmd, str) else " ".join(
                    map(str, expired.cmd))
                failures = [f"no exit within {expired.timeout:g} s: {command}"]
        element = ET.SubElement(suite, "testcase", name=case.__name__, status="run",
                                classname=suite_name)
        for message in failures:
            ET.SubElement(element, "failure", message=message)
        print(("[  FAILED  ] " if failures else "[       OK ] ") + case.__name__)
        for message in failures:
            print("    " + message)
        failed += bool(failures)
    os.makedirs(os.path.dirname(report), exist_ok=True)
    root = ET.Element("testsuites")
    root.append(suite)
    ET.ElementTree(root).write(report)
    return 1 if failed else 0
