#!/usr/bin/env python3
"""The host's figures under Wine, each against a bare Win32 program doing the
least possible, in the same run, alternating, medians.

  bench_wine.py WINE BUNDLE_DIR BASELINES_DIR RUNS [GROUP...]

GROUPs (default all, in this order): start, channel, replay (the first
table), large (byte lists of 1 KiB to 64 MiB on a channel), rest (memory and
CPU time of the open window at rest). Expects the Wine session (prefix,
display, wineserver) to be up already; ORV_WINESERVER_PID, when set, is the
session's wineserver, whose CPU time is shown beside the idle figures.
"""
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import time

CORE = "dev.lattice.relay.nimbus_core_platform_interface.NimbusCoreHostApi."
REPLAY_MESSAGES = 10000
CHANNEL_ROUND_TRIPS = 2000
TIMEOUT = 900
GROUPS = ["start", "channel", "replay", "large", "rest"]

# Byte list sizes and round trips per run: enough for a median, few enough
# that the largest stay within seconds.
LARGE_MESSAGES = [(1 << 10, "1 KiB", 200), (64 << 10, "64 KiB", 100), (1 << 20, "1 MiB", 50),
                  (16 << 20, "16 MiB", 10), (64 << 20, "64 MiB", 5)]
LARGE_GOAL_BYTES = 16 << 20

# At rest: figures taken this long after the first frame, then CPU time over
# the next IDLE_SECONDS.
SETTLE_SECONDS = 5
IDLE_SECONDS = 10
FIRST_FRAME_TIMEOUT = 120
TICK_MS = 1000.0 / os.sysconf("SC_CLK_TCK")
# The kernel charges CPU time in whole clock ticks to whichever process is
# running when a tick lands, so a process that runs for microseconds now and
# then (Wine answering the X server, say) may be charged a tick or two it
# hardly used. Two ticks of slack over the bare window is what that noise
# can add; a timer or polling loop costs far more in 10 s.
IDLE_ALLOWANCE_MS = 2 * TICK_MS

# "<who> phase=P n=N [bytes=B] round_trips_per_s=R p50_us=X p99_us=Y", from
# the host's --bench-channel and the post-and-wait and post-and-copy
# baselines.
PHASE_LINE = re.compile(
    r"^\S+ phase=(?P<phase>\S+) n=\d+(?: bytes=\d+)? round_trips_per_s=(?P<rate>[\d.]+) "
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
        return elapsed, out.read(), err.read()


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


def row_without_goal(figure, ours, baseline, ratio):
    print(f"{figure:40} {ours:22} {baseline:22} {ratio:6.2f}x")


def median_phase(samples, phase, index):
    values = [s[phase][index] for s in samples if phase in s]
    if len(values) != len(samples):
        sys.exit(f"bench: a run printed no '{phase}' line")
    return statistics.median(values)


def duration(us):
    return f"{us:.0f} us" if us < 10000 else f"{us / 1000:.1f} ms"


def large_messages(wine, bundle, baselines, runs):
    """Byte lists of each size echoed by the host, one at a time, against
    post-and-copy handing the same size to a window's thread and back."""
    host = "orvanta.exe"
    post_and_copy = os.path.join(baselines, "post_and_copy.exe")
    for size, name, count in LARGE_MESSAGES:
        ours, bare = [], []
        for _ in range(runs):
            _, out, err = timed(wine, bundle, host, "--bench-channel", str(count),
                                "--bytes", str(size))
            if "bench-channel:" in err:
                sys.exit(f"bench: orvanta.exe refused an answer:\n{err[-2000:]}")
            ours.append(phases(out))
            bare.append(phases(timed(wine, baselines, post_and_copy, str(count), str(size))[1]))
        phase = "one-at-a-time"
        ours_p50, ours_p99 = median_phase(ours, phase, 1), median_phase(ours, phase, 2)
        bare_p50, bare_p99 = median_phase(bare, phase, 1), median_phase(bare, phase, 2)
        figure = f"round trip p50, {name} byte list"
        ours_text = f"{duration(ours_p50)} (p99 {duration(ours_p99)})"
        bare_text = f"{duration(bare_p50)} (p99 {duration(bare_p99)})"
        if size == LARGE_GOAL_BYTES:
            row(figure, ours_text, bare_text, ours_p50 / bare_p50, 1.5)
        else:
            row_without_goal(figure, ours_text, bare_text, ours_p50 / bare_p50)


def process_figures(pid):
    """Resident and private memory (KiB) and CPU time (ms) of a Linux process."""
    with open(f"/proc/{pid}/status") as f:
        resident = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
    # Private_Clean + Private_Dirty: the pages only this process holds, so
    # not the shared libraries and files every Wine process maps alike.
    private = 0
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith(("Private_Clean:", "Private_Dirty:")):
                private += int(line.split()[1])
    return resident, private, cpu_ms(pid)


def cpu_ms(pid):
    """User and system time of every thread of the process so far."""
    if not pid:
        return 0.0
    with open(f"/proc/{pid}/stat") as f:
        # The fields after the command name, which may hold spaces.
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * TICK_MS  # utime, stime


def wine_process(proc, exe):
    """The Linux process running `exe`: Wine's loader execs itself into it,
    so normally the process started; otherwise a process of this Wine prefix
    whose command line names the program."""
    prefix = os.environ.get("WINEPREFIX", "").encode()
    candidates = [proc.pid] + [int(p) for p in os.listdir("/proc") if p.isdigit()]
    for pid in candidates:
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                command = f.read().decode("utf-8", "replace").lower()
            if pid != proc.pid:
                with open(f"/proc/{pid}/environ", "rb") as f:
                    if b"WINEPREFIX=" + prefix + b"\0" not in f.read():
                        continue
        except OSError:
            continue
        if exe.lower() in command:
            return pid
    sys.exit(f"bench: no process runs {exe}")


def at_rest_once(wine, cwd, exe, ready, environment):
    """Starts `exe` with its window, waits for its first frame, lets it settle
    and returns (resident KiB, private KiB, CPU ms, wineserver CPU ms) of the
    quiet time after it; then closes the window."""
    with tempfile.NamedTemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
        proc = subprocess.Popen([wine, exe], cwd=cwd, stdout=out, stderr=err, env=environment)
        try:
            deadline = time.monotonic() + FIRST_FRAME_TIMEOUT
            while True:
                with open(out.name) as f:
                    if ready in f.read():
                        break
                if proc.poll() is not None or time.monotonic() > deadline:
                    err.seek(0)
                    sys.exit(f"bench: {exe} showed no first frame:\n{err.read()[-2000:]}")
                time.sleep(0.05)
            pid = wine_process(proc, exe)
            server = int(os.environ.get("ORV_WINESERVER_PID", "0") or 0)
            time.sleep(SETTLE_SECONDS)
            resident, private, cpu_before = process_figures(pid)
            server_before = cpu_ms(server)
            time.sleep(IDLE_SECONDS)
            cpu = cpu_ms(pid) - cpu_before
            server_cpu = cpu_ms(server) - server_before
        finally:
            close_window(wine, cwd, exe, proc)
    return resident, private, cpu, server_cpu


def close_window(wine, cwd, exe, proc):
    """WM_CLOSE to the program's windows (what Wine's taskkill does without
    /f), then a kill if it is still there after a while."""
    if proc.poll() is None:
        with tempfile.TemporaryFile() as sink:
            subprocess.run([wine, "taskkill", "/im", exe], cwd=cwd, stdout=sink, stderr=sink,
                           timeout=60)
    try:
        proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        proc.send_signal(signal.SIGKILL)
        proc.wait()


def at_rest(wine, bundle, baselines, runs):
    """orvanta.exe without arguments (the sample application stays open)
    against the bare window, each alone, taking turns."""
    verbose = dict(os.environ, LATTICE_ENGINE_VERBOSE="1")
    ours, bare = [], []
    for _ in range(runs):
        ours.append(at_rest_once(wine, bundle, "orvanta.exe",
                                 "ms from process start to first frame drawn", verbose))
        bare.append(at_rest_once(wine, baselines, "bare_window.exe", "bare-window: first frame",
                                 dict(os.environ)))

    def median(samples, index):
        return statistics.median(s[index] for s in samples)

    for index, name, goal in [(0, "resident", 1.5), (1, "private", 3.0)]:
        o, b = median(ours, index) / 1024, median(bare, index) / 1024
        row(f"at rest: {name} memory", f"{o:.1f} MiB", f"{b:.1f} MiB", o / b, goal)
    o_cpu, b_cpu = median(ours, 2), median(bare, 2)
    verdict = "ok" if o_cpu <= b_cpu + IDLE_ALLOWANCE_MS else "MISSED"
    print(f"{'at rest: CPU in %d idle s' % IDLE_SECONDS:40} {o_cpu:<22.0f} {b_cpu:<22.0f} "
          f"ms    <= bare + {IDLE_ALLOWANCE_MS:.0f} ms {verdict}")
    if os.environ.get("ORV_WINESERVER_PID"):
        print(f"{'  wineserver CPU meanwhile (ms)':40} {median(ours, 3):<22.0f} "
              f"{median(bare, 3):<22.0f}")


def main():
    wine, runs = sys.argv[1], int(sys.argv[4])
    bundle, baselines = os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3])
    groups = sys.argv[5:] or GROUPS
    unknown = [g for g in groups if g not in GROUPS]
    if unknown:
        sys.exit(f"bench: unknown group {unknown[0]!r}; groups are {', '.join(GROUPS)}")
    if "replay" in groups and "start" not in groups:
        groups.append("start")  # the replay's rate is counted after start-up
    host = "orvanta.exe"
    paint_once = os.path.join(baselines, "paint_once.exe")
    post_and_wait = os.path.join(baselines, "post_and_wait.exe")
    ours_start, bare_start, ours_channel, bare_channel, replay_seconds = [], [], [], [], []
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
        for _ in range(runs if "start" in groups else 0):
            ours_start.append(timed(wine, bundle, host, "--replay", windows_path(empty))[0])
            bare_start.append(timed(wine, baselines, paint_once)[0])

        # Channel round trips, taking turns likewise.
        for _ in range(runs if "channel" in groups else 0):
            ours_channel.append(phases(timed(wine, bundle, host, "--bench-channel",
                                             str(CHANNEL_ROUND_TRIPS))[1]))
            bare_channel.append(phases(timed(wine, baselines, post_and_wait,
                                             str(CHANNEL_ROUND_TRIPS))[1]))

        replay_seconds = [timed(wine, bundle, host, "--replay", windows_path(replay))[0]
                          for _ in range(runs if "replay" in groups else 0)]

    print(f"{'figure':40} {'ours':22} {'bare Win32':22} {'ratio':>7}  goal")
    if ours_start:
        s_ours, s_bare = statistics.median(ours_start), statistics.median(bare_start)
        row("start to exit (empty replay | paint once)", f"{s_ours:.2f} s", f"{s_bare:.2f} s",
            s_ours / s_bare, 1.3)

    # The goal is on one round trip at a time; the baseline has no pipelined
    # phase, ours shows its throughput.
    for phase in sorted(ours_channel[0]) if ours_channel else []:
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

    if replay_seconds:
        r = statistics.median(replay_seconds)
        rate = REPLAY_MESSAGES / max(r - s_ours, 1e-9)
        verdict = "ok" if rate >= 1000 else "MISSED"
        print(f"{'replay of %d initializeCore' % REPLAY_MESSAGES:40} {r:.2f} s wall, "
              f"{rate:.0f} messages/s after start-up  (goal >= 1000/s) {verdict}")

    # Printed as each is measured: the figures above come first.
    sys.stdout.flush()
    if "large" in groups:
        large_messages(wine, bundle, baselines, runs)
        sys.stdout.flush()
    if "rest" in groups:
        at_rest(wine, bundle, baselines, runs)
    print(f"\n(medians of {runs} runs, taking turns with the baseline; "
          f"ratio = our time / the baseline's; at rest, our figure / the bare window's)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
