#!/usr/bin/env python3
"""Runs native benchmark binaries several times and prints one table.

Rows named "<figure>/ours" and "<figure>/<peer>" in one binary are paired:
the ratio is the peer's real time divided by ours (above 1: we are faster),
taken in each run and then the median. Other rows are listed alone. Each
row runs in a process of its own, so no row inherits another's heap.

  bench_table.py RUNS BINARY...
"""
import json
import re
import statistics
import subprocess
import sys

# The goal of each compared figure: the least acceptable ratio. A key
# "<figure>/<peer>" sets the goal against one peer; "<figure>" against all.
GOALS = {
    "encode_mixed_1MB/warm": 1.0,
    "encode_mixed_1MB/cold": 1.0,
    "decode_mixed_1MB/warm": 0.6,
    "decode_mixed_1MB/cold": 0.6,
    "encode_f64_1MB/warm": 0.8,
    "encode_f64_1MB/cold": 0.8,
    "decode_f64_1MB/warm": 0.8,
    "decode_f64_1MB/cold": 0.8,
    "relay_initialize_app_roundtrip": 1.0,
    "decode_mixed_1MB/warm/copy_tree": 1.0,
    "decode_mixed_1MB/cold/copy_tree": 1.0,
    "variant_to_json_heartbeat": 2.0,
    # A round trip of a large byte list costs at most five copies of it.
    "large_message_1MiB": 0.2,
    "large_message_16MiB": 0.2,
    "large_message_64MiB": 0.2,
    "base64_encode_1MiB": 1.0,
    "base64_decode_1MiB": 1.0,
}


# Counters that rows report, with the most each may reach: (limit, rows).
COUNTER_LIMITS = {
    # The heap a large round trip holds above its start, in sizes.
    "peak_heap_x": (4.0, ("large_message_1MiB/ours", "large_message_16MiB/ours",
                          "large_message_64MiB/ours")),
}


def row_names(binary):
    out = subprocess.run([binary, "--benchmark_list_tests"], check=True,
                         capture_output=True, text=True).stdout
    return [line.strip() for line in out.splitlines() if line.strip()]


def run_once(binary):
    rows = {}
    for name in row_names(binary):
        rows.update(run_row(binary, name))
    return rows


def run_row(binary, row_name):
    out = subprocess.run([binary, "--benchmark_format=json",
                          f"--benchmark_filter=^{re.escape(row_name)}$"], check=True,
                         capture_output=True, text=True).stdout
    rows = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type", "iteration") != "iteration":
            continue
        scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b.get("time_unit", "ns")]
        # Options such as UseRealTime() add suffixes to the name: not ours.
        name = re.sub(r"(/(real_time|process_time|manual_time|min_time:[^/]*|iterations:\d+))+$",
                      "", b["name"])
        rows[name] = (b["real_time"] * scale, b.get("bytes_per_second"))
        for counter in COUNTER_LIMITS:
            if counter in b:
                COUNTERS.setdefault((name, counter), []).append(b[counter])
    return rows


COUNTERS = {}  # (row, counter) -> one value per run


def human_time(seconds):
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("us", 1e-6)):
        if seconds >= scale:
            return f"{seconds / scale:.3g} {unit}"
    return f"{seconds / 1e-9:.3g} ns"


def human_rate(bytes_per_second):
    if not bytes_per_second:
        return ""
    if bytes_per_second >= 1e9:
        return f"{bytes_per_second / 1e9:.2f} GB/s"
    return f"{bytes_per_second / 1e6:.0f} MB/s"


def describe(row):
    seconds, rate = row
    text = human_time(seconds)
    return f"{text} ({human_rate(rate)})" if rate else text


def main():
    runs = int(sys.argv[1])
    samples = {}  # row name -> one (seconds, bytes/s) per run
    for binary in sys.argv[2:]:
        for _ in range(runs):
            for name, row in run_once(binary).items():
                samples.setdefault(name, []).append(row)
    medians = {}
    for name, rows in samples.items():
        rates = [r[1] for r in rows if r[1]]
        medians[name] = (statistics.median(r[0] for r in rows),
                         statistics.median(rates) if rates else None)

    figures = {}
    for name in medians:
        figure, _, side = name.rpartition("/")
        if figure:
            figures.setdefault(figure, {})[side] = name
    paired = []
    alone = []
    for figure, sides in figures.items():
        peers = [s for s in sides if s != "ours"]
        if "ours" in sides and peers:
            for peer in peers:
                paired.append((figure, sides["ours"], peer, sides[peer]))
        else:
            alone.extend(sides.values())
    alone.extend(n for n in medians if "/" not in n)

    failed = 0
    print(f"{'figure':34} {'ours':24} {'peer':34} {'ratio':>7} {'goal':>7}")
    for figure, ours, peer, peer_name in paired:
        # Both rows of a run met the same machine: the ratio is taken per run,
        # then its median, which shrugs off a run that was slow throughout.
        ratio = statistics.median(
            p[0] / o[0] for o, p in zip(samples[ours], samples[peer_name]))
        goal = GOALS.get(f"{figure}/{peer}", GOALS.get(figure))
        verdict = ""
        if goal is not None:
            verdict = "ok" if ratio >= goal else "MISSED"
            failed += ratio < goal
        print(f"{figure:34} {describe(medians[ours]):24} "
              f"{peer + ': ' + describe(medians[peer_name]):34} {ratio:6.2f}x "
              f"{'>= ' + format(goal, '.1f') + 'x' if goal is not None else '':>7} {verdict}")
    if alone:
        print()
        for name in sorted(alone):
            print(f"{name:58} {describe(medians[name])}")
    goals = sum(1 for figure, _, peer, _ in paired
                if f"{figure}/{peer}" in GOALS or figure in GOALS)
    if COUNTERS:
        print()
    for (name, counter), values in sorted(COUNTERS.items()):
        limit, limited = COUNTER_LIMITS[counter]
        value = max(values)  # the worst run
        verdict = ""
        if name in limited:
            goals += 1
            verdict = f"< {limit:g}  " + ("ok" if value < limit else "MISSED")
            failed += value >= limit
        print(f"{name + ' ' + counter:58} {value:8.2f}  {verdict}")
    print(f"\n{goals - failed} of {goals} goals met ({runs} runs of each binary; times are "
          "medians; ratio = peer time / our time, the median of the runs' ratios)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
