#!/usr/bin/env python3
"""End-to-end cases of the Windows bundle under Wine.

usage: bundle_end_to_end_test.py BUNDLE_DIR WINE_EXEC REPORT_XML

Starts orvanta.exe from the bundle folder, as a user would, and checks its
exit status and output. The sample application closes the window only after a
frame showing its results has been painted on screen, so a run that ends
with status 0 has shown a frame. Writes a GoogleTest-style XML report and
exits 1 if any case failed.
"""
import os
import re
import shutil
import subprocess
import sys

from end_to_end_testing import TIMEOUT, run_cases


def run(wine_exec, cwd, *args):
    result = subprocess.run([wine_exec, "orvanta.exe", *args], cwd=cwd, capture_output=True,
                            stdin=subprocess.DEVNULL, text=True, timeout=TIMEOUT)
    return result.returncode, result.stdout, result.stderr


def expect(failures, condition, message):
    if not condition:
        failures.append(message)


def replay_against_channels_without_handlers(bundle, wine_exec, work):
    script = os.path.join(work, "replay.txt")
    with open(script, "w", newline="\n") as f:
        f.write("# channels nobody listens on\n"
                "\n"
                "orvanta/test/first\ti32:5\n"
                "missing a tab\n"
                "orvanta/test/second\t{\"k\":[true,f64:2.5]}\n"
                "orvanta/test/third\tnot-notation\n"
                "orvanta/test/fourth\tnull\n")
    status, out, err = run(wine_exec, bundle, "--replay", "Z:" + script)
    failures = []
    expect(failures, status == 0, f"exit status {status}, expected 0")
    expected = ("orvanta/test/first\t(empty reply)\n"
                "orvanta/test/second\t(empty reply)\n"
                "orvanta/test/fourth\t(empty reply)\n")
    expect(failures, out == expected, f"standard output {out!r}, expected {expected!r}")
    expect(failures, "replay: line 4: no tab" in err, f"line 4 not reported in {err!r}")
    expect(failures, "replay: line 6: bad message" in err, f"line 6 not reported in {err!r}")
    return failures


def default_mode_exits_when_done(bundle, wine_exec, work):
    status, out, err = run(wine_exec, bundle, "--exit-when-done", "a", "b c")
    failures = []
    expect(failures, status == 0, f"exit status {status}, expected 0; stderr {err!r}")
    return failures


BENCH_LINE = re.compile(r"bench-channel phase=(one-at-a-time|pipelined) n=(\d+) "
                        r"round_trips_per_s=(\d+) p50_us=(\d+) p99_us=(\d+)")


def bench_channel_prints_both_phases_and_exits(bundle, wine_exec, work):
    status, out, err = run(wine_exec, bundle, "--bench-channel", "20")
    failures = []
    expect(failures, status == 0, f"exit status {status}, expected 0; stderr {err!r}")
    lines = out.splitlines()
    matches = [BENCH_LINE.fullmatch(line) for line in lines]
    expect(failures, len(lines) == 2 and all(matches),
           f"standard output {out!r}, expected the two result lines")
    if len(lines) == 2 and all(matches):
        expect(failures, [m.group(1) for m in matches] == ["one-at-a-time", "pipelined"],
               f"phases out of order in {out!r}")
        for m in matches:
            n, rate, p50, p99 = (int(m.group(i)) for i in range(2, 6))
            expect(failures, n == 20, f"n={n} in {m.group(0)!r}, expected 20")
            expect(failures, rate > 0 and 0 < p50 <= p99,
                   f"implausible figures in {m.group(0)!r}")
    return failures


BYTES_LINE = re.compile(r"bench-channel phase=one-at-a-time n=(\d+) bytes=(\d+) "
                        r"round_trips_per_s=(\d+) p50_us=(\d+) p99_us=(\d+)")
BENCH_ECHO = "orvanta/bench/echo"


def bench_echo_channel_is_absent_in_a_normal_run(bundle, wine_exec, work):
    script = os.path.join(work, "echo.replay")
    with open(script, "w", newline="\n") as f:
        f.write(f"{BENCH_ECHO}\tu8[1,2,3]\n")
    status, out, err = run(wine_exec, bundle, "--replay", "Z:" + script)
    failures = []
    expect(failures, status == 0, f"exit status {status}, expected 0; stderr {err!r}")
    expected = f"{BENCH_ECHO}\t(empty reply)\n"
    expect(failures, out == expected, f"standard output {out!r}, expected {expected!r}")
    return failures


def bench_channel_with_bytes_echoes_them_one_at_a_time(bundle, wine_exec, work):
    failures = []
    for count, size in [(5, 1), (3, 1 << 20)]:
        status, out, err = run(wine_exec, bundle, "--bench-channel", str(count),
                               "--bytes", str(size))
        expect(failures, status == 0, f"exit status {status}, expected 0; stderr {err!r}")
        expect(failures, "bench-channel:" not in err, f"an answer was refused: {err!r}")
        match = BYTES_LINE.fullmatch(out.strip())
        expect(failures, match is not None,
               f"standard output {out!r}, expected one one-at-a-time line with bytes=")
        if match:
            n, b, rate, p50, p99 = (int(match.group(i)) for i in range(1, 6))
            expect(failures, (n, b) == (count, size), f"n={n} bytes={b} in {out!r}")
            expect(failures, rate > 0 and 0 < p50 <= p99, f"implausible figures in {out!r}")
    return failures


def bench_bytes_without_bench_channel_is_refused(bundle, wine_exec, work):
    status, out, err = run(wine_exec, bundle, "--bytes", "1024", "--exit-when-done")
    failures = []
    expect(failures, "sample app: --bytes goes only with --bench-channel N" in err.splitlines(),
           f"no one-line error in {err!r}")
    expect(failures, "bench-channel phase=" not in out, f"a benchmark ran: {out!r}")
    return failures


def bundle_without_data_folder(bundle, wine_exec, work):
    bare = os.path.join(work, "bare")
    os.makedirs(bare)
    for name in os.listdir(bundle):
        if name.endswith(".exe") or name.endswith(".dll"):
            shutil.copy(os.path.join(bundle, name), bare)
    status, out, err = run(wine_exec, bare)
    failures = []
    expect(failures, status == 1, f"exit status {status}, expected 1")
    lines = [line for line in err.splitlines() if line]
    # The files are looked for beside the program; Wine shows the Linux root as Z:.
    data = "Z:" + os.path.realpath(bare).replace("/", "\\") + "\\data"
    engine_line = (f"Lattice engine: cannot start the application: the assets folder "
                   f"\"{data}\\lattice_assets\" is missing; the ICU data file \"{data}\\icudtl.dat\" "
                   f"is missing; the application library \"{data}\\app.so\" is missing.")
    expect(failures, engine_line in lines, f"engine line missing from {err!r}")
    expect(failures, "Failed to create view controller." in lines,
           f"view controller line missing from {err!r}")
    return failures


CASES = [replay_against_channels_without_handlers, default_mode_exits_when_done,
         bench_channel_prints_both_phases_and_exits, bench_echo_channel_is_absent_in_a_normal_run,
         bench_channel_with_bytes_echoes_them_one_at_a_time,
         bench_bytes_without_bench_channel_is_refused, bundle_without_data_folder]


def main(bundle, wine_exec, report):
    return run_cases("BundleEndToEnd", CASES, report, bundle, wine_exec)


if __name__ == "__main__":
    sys.exit(main(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), sys.argv[3]))
