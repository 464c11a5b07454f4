#!/usr/bin/env python3
"""The host's figures under Wine, each against a bare Win32 program doing the
least possible, in the same run, alternating, medians.

  bench_wine.py WINE BUNDLE_DIR BASELINES_DIR RUNS

Expects the Wine session (prefix, display, wineserver) to be up already.
"""
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

CORE = "dev.lattice.relay.nimbus_core_platform_interface.NimbusCoreHostApi."
REPLAY_MESSAGES = 10000
CHANNEL_ROUND_TRIPS = 2000
TIMEOUT = 900

# "<who> phase=P n=N round_trips_per_s=R p50_us=X p99_us=Y", from both the
# host's --bench-channel and the post-and-wait baseline.
PHASE_LINE = re.compile(
    r"^\S+ phase=(?P<phase>\S+) n=\d+ round_trips_per_s=(?P<rate>[\d.]+) "
    r"p50_us=(?P<p50>[\d.]+) p99_us=(?P<p99>[\d.]+)")


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def timed(wine, cwd, *args):
    # Output goes to files, not pipes: Wine's services, started by the first
    # program of a session, inherit the handles and would hold a pipe open.
    with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
        start = time.monotonic()
        status = subprocess.run([wine, *args], cwd=cwd, stdout=out, stderr=err,
                                timeout=TIMEOUT).returncode
        elapsed = time.monotonic() - start
        out.seek(0)
        err.seek(0)
        if status != 0:
            sys.exit(f"bench: {args[0]} exited {status}:\n{err.read()[-2000:]}")
        return elapsed, out.read()


def phases(output):
    found = {}
    for line in output.splitlines():
        match = PHASE_LINE.match(line.strip())
        if match:
            found[match["phase"]] = (float(match["rate"]), float(match["p50"]),
                                             float(match["p99"]))
    return found


def row(figure, ours, baseline, ratio, goal):
    verdict = "ok" if ratio <= goal else "MISSED"
    print(f"{figure:40} {ours:22} {baseline:22} {ratio:6.2f}x  <= {goal:.1f}x {verdict}")


def main():
    wine, runs = sys.argv[1], int(sys.argv[4])
    bundle, baselines = os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3])
    host = "orvanta.exe"
    paint_once = os.path.join(baselines, "paint_once.exe")
    post_and_wait = os.path.join(baselines, "post_and_wait.exe")
    with tempfile.TemporaryDirectory() as work:
        empty = os.path.join(work, "empty.replay")
        open(empty, "w").close()
        replay = os.path.join(work, "initialize_core.replay")
        with open(replay, "w") as f:
            f.writelines(f"{CORE}initializeCore\tnull\n" for _ in range(REPLAY_MESSAGES))

        # Once each unmeasured: the session's services start with the first
        # program, and the files come into the page cache.
        timed(wine, bundle, host, "--replay", windows_path(empty))
        timed(wine, baselines, paint_once)

        # Start-up: whole processes, ours and the baseline taking turns.
        ours_start, bare_start = [], []
        for _ in range(runs):
            ours_start.append(timed(wine, bundle, host, "--replay", windows_path(empty))[0])
            bare_start.append(timed(wine, baselines, paint_once)[0])

        # Channel round trips, taking turns likewise.
        ours_channel, bare_channel = [], []
        for _ in range(runs):
            ours_channel.append(phases(timed(wine, bundle, host, "--bench-channel",
                                             str(CHANNEL_ROUND_TRIPS))[1]))
            bare_channel.append(phases(timed(wine, baselines, post_and_wait,
                                             str(CHANNEL_ROUND_TRIPS))[1]))

        replay_seconds = [timed(wine, bundle, host, "--replay", windows_path(replay))[0]
                          for _ in range(runs)]

    print(f"{'figure':40} {'ours':22} {'bare Win32':22} {'ratio':>7}  goal")
    s_ours, s_bare = statistics.median(ours_start), statistics.median(bare_start)
    row("start to exit (empty replay | paint once)", f"{s_ours:.2f} s", f"{s_bare:.2f} s",
        s_ours / s_bare, 1.3)

    def median_phase(samples, phase, index):
        values = [s[phase][index] for s in samples if phase in s]
        if len(values) != len(samples):
            sys.exit(f"bench: a run printed no '{phase}' line")
        return statistics.median(values)

    # The goal is on one round trip at a time; the baseline has no pipelined
    # phase, ours shows its throughput.
    for phase in sorted(ours_channel[0]):
        ours_p50 = median_phase(ours_channel, phase, 1)
        ours_p99 = median_phase(ours_channel, phase, 2)
        ours_rate = median_phase(ours_channel, phase, 0)
        if phase in bare_channel[0]:
            bare_p50 = median_phase(bare_channel, phase, 1)
            bare_p99 = median_phase(bare_channel, phase, 2)
            bare_rate = median_phase(bare_channel, phase, 0)
            row(f"round trip p50, {phase}", f"{ours_p50:.0f} us (p99 {ours_p99:.0f})",
                f"{bare_p50:.0f} us (p99 {bare_p99:.0f})", ours_p50 / bare_p50, 2.0)
            print(f"{'  round trips/s, ' + phase:40} {ours_rate:<22.0f} {bare_rate:<22.0f}")
        else:
            print(f"{'round trips/s, ' + phase:40} {ours_rate:<22.0f} "
                  f"(p50 {ours_p50:.0f} us, p99 {ours_p99:.0f} us)")

    r = statistics.median(replay_seconds)
    rate = REPLAY_MESSAGES / max(r - s_ours, 1e-9)
    verdict = "ok" if rate >= 1000 else "MISSED"
    print(f"{'replay of %d initializeCore' % REPLAY_MESSAGES:40} {r:.2f} s wall, "
          f"{rate:.0f} messages/s after start-up  (goal >= 1000/s) {verdict}")
    print(f"\n(medians of {runs} runs, taking turns with the baseline; "
          f"ratio = our time / the baseline's)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
