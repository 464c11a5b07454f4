#!/usr/bin/env python3
"""Sums GoogleTest XML reports and CTest's JUnit results into one closing line.

usage: summarize.py SUITE_NAME CTEST_JUNIT REPORT_DIR [SUITE_NAME CTEST_JUNIT REPORT_DIR ...]

A test executable that failed without writing a report (a crash, a time-out)
counts as one failed test, so a dead executable is never silent.
"""
import os
import sys
import xml.etree.ElementTree as ET


def gtest_counts(path):
    """(passed, failed, skipped) of one report; disabled tests are not run."""
    passed = failed = skipped = 0
    for case in ET.parse(path).getroot().iter("testcase"):
        if case.find("failure") is not None or case.find("error") is not None:
            failed += 1
        elif case.get("result") == "skipped" or case.find("skipped") is not None:
            skipped += 1
        elif case.get("status") == "run":
            passed += 1
    return passed, failed, skipped


def main(args):
    passed = failed = skipped = 0
    for i in range(0, len(args), 3):
        suite, junit, report_dir = args[i:i + 3]
        ctest_failed = set()
        if os.path.exists(junit):
            for case in ET.parse(junit).getroot().iter("testcase"):
                if case.get("status") not in ("run", None) or case.find("failure") is not None:
                    ctest_failed.add(case.get("name"))
        for name in sorted(ctest_failed):
            report = os.path.join(report_dir, name + ".xml")
            if not os.path.exists(report) or gtest_counts(report)[1] == 0:
                print(f"{suite}: {name} failed without a test failure report (crash or time-out)")
                failed += 1
        if os.path.isdir(report_dir):
            for f in sorted(os.listdir(report_dir)):
                if f.endswith(".xml"):
                    p, fl, s = gtest_counts(os.path.join(report_dir, f))
                    passed, failed, skipped = passed + p, failed + fl, skipped + s
    line = f"{passed} passed, {failed} failed"
    if skipped:
        line += f", {skipped} skipped"
    print(line)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
