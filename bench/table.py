#!/usr/bin/env python3
"""One table of the system's speed and size, each figure beside its baseline of the same run.

Runs the sections of bench_bus (the daemon on a private bus beside a bare libdbus
service, a sleep loop and a hand-written csv logger) and bench_dlfdump --table
(dlfdump beside awk and cat) for several rounds, and prints per figure the
median of the rounds: the value, its baseline and their ratio (the median of
each round's ratio), and whether it meets its goal. With several program
folders (--bin LABEL=DIR, e.g. an older build's bin/) every section runs for each
of them in turn, in alternating order, and the table has a column per folder.

  table.py --bench BUILD/bench [--bin LABEL=DIR]... [--rounds N] [--quick] [--smoke]

--smoke takes fewer samples (--quick) and fails (status 1) when a section
fails or a figure is grossly off: about three times worse than its goal, or than
its baseline where the goal is to hold (see each figure's gross bound; times of
a few milliseconds have an absolute floor, since a baseline of tens of
microseconds makes any jitter a large ratio).
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

SECTIONS = ["start", "idle", "memory", "config", "syscalls", "fast", "stop", "flood", "dlfdump", "scale", "period",
            "missed"]
# Sections that take long for what they show; left out of a --quick run.
SLOW_SECTIONS = {"scale", "period", "missed"}


class Figure:
    """One line of the table.

    key: the row key the bench programs print; unit and base_unit: of the value
    and of the baseline; goal: text; ok(value, baseline, ratio) tells whether the
    goal is met; gross(value, baseline, ratio) whether it is grossly off (the smoke
    run fails on it); None where no such bound is sound.
    """

    def __init__(self, key, what, unit, baseline, goal, ok=None, gross=None, base_unit=None):
        self.key, self.what, self.unit, self.baseline, self.goal = key, what, unit, baseline, goal
        self.ok, self.gross = ok, gross
        self.base_unit = unit if base_unit is None else base_unit


def at_most(bound):
    return lambda value, baseline, ratio: ratio <= bound


def at_least(bound):
    return lambda value, baseline, ratio: ratio >= bound


def value_at_most(bound):
    return lambda value, baseline, ratio: value <= bound


def value_at_least(bound):
    return lambda value, baseline, ratio: value >= bound


def ratio_or_value_at_most(ratio_bound, value_bound):
    """Within the ratio bound, or fast enough whatever the baseline: a baseline of a
    few tens of microseconds makes a small jitter a large ratio."""
    return lambda value, baseline, ratio: ratio <= ratio_bound or value <= value_bound


def above_baseline_at_most(bound):
    return lambda value, baseline, ratio: value - baseline <= bound


FIGURES = [
    Figure("start20", "ActivateLogJob answer, 100 variables over 20 lists of a 20x10x50 base", "ms",
           "bare round trip", "<= 1 ms", value_at_most(1.0), value_at_most(20.0)),
    Figure("start2", "the same, 100 variables from 2 lists", "ms", "bare round trip", "<= 1 ms",
           value_at_most(1.0), value_at_most(20.0)),
    Figure("start20_cpu", "  daemon CPU per start (20 lists)", "ms", "bare round trip", ""),
    Figure("start20_busy", "start (20 lists) while 5 jobs at 10 ms run", "ms", "the same start, no jobs",
           "holds: ~1x", at_most(1.5), at_most(3.0)),
    Figure("memory_after_starts", "daemon resident memory after 5 starts and stops", "kB", "idle daemon",
           "back to idle (+<= 64 kB)", above_baseline_at_most(64), above_baseline_at_most(3 * 512)),
    Figure("daemon_idle_wakeups", "daemon idle wake-ups, no watchdog", "/s", "bare libdbus service",
           "0 /s", value_at_most(0.1), value_at_most(6.0)),
    Figure("daemon_rss", "daemon idle resident memory (Rss)", "kB", "bare libdbus service",
           "<= bare + 512 kB", above_baseline_at_most(512), at_most(3.0)),
    Figure("daemon_pss", "daemon idle proportional memory (Pss)", "kB", "bare libdbus service",
           "<= bare + 512 kB", above_baseline_at_most(512), at_most(3.0)),
    Figure("config_create", "CreateLogJob p50", "ms", "bare round trip", "<= 2x", at_most(2), ratio_or_value_at_most(6, 10.0)),
    Figure("config_trigger", "SetTimeTrigger p50", "ms", "bare round trip", "<= 2x", at_most(2), ratio_or_value_at_most(6, 10.0)),
    Figure("config_mechanism", "SetLogMechanism p50", "ms", "bare round trip", "<= 2x", at_most(2), ratio_or_value_at_most(6, 10.0)),
    Figure("config_add_var", "AddLogVar p50 (asks the data service)", "ms", "bare round trip", "<= 3x",
           at_most(3), ratio_or_value_at_most(9, 10.0)),
    Figure("config_save", "SetSaveCondition p50 (asks the data service)", "ms", "bare round trip", "<= 3x",
           at_most(3), ratio_or_value_at_most(9, 10.0)),
    Figure("config_master", "SetMasterSaveCondition p50 (asks the data service)", "ms", "bare round trip",
           "<= 3x", at_most(3), ratio_or_value_at_most(9, 10.0)),
    Figure("syscalls_create", "daemon system calls per CreateLogJob", "", "bare service per call", "<= 12",
           value_at_most(12), at_most(9)),
    Figure("syscalls_trigger", "daemon system calls per SetTimeTrigger", "", "bare service per call", "<= 12",
           value_at_most(12), at_most(9)),
    Figure("syscalls_add_var", "daemon system calls per AddLogVar", "", "bare service per call", "<= 12",
           value_at_most(12), at_most(9)),
    Figure("syscalls_save", "daemon system calls per SetSaveCondition", "", "bare service per call", "<= 12",
           value_at_most(12), at_most(9)),
    Figure("fast_cpu", "1 ms job, 100 variables over 20 lists, csv: CPU per sample", "us",
           "hand-written csv logger", "<= 1x", at_most(1.0), at_most(3.0)),
    Figure("fast_wakeups", "  wake-ups per sample", "", "hand-written csv logger", "<= 1x", at_most(1.05),
           at_most(3.0)),
    Figure("fast_syscalls", "  system calls per sample beyond the write", "", "hand-written csv logger", "<= 1",
           value_at_most(1.05), value_at_most(3.0)),
    Figure("dlfdump_csv", "dlfdump csv to CSV", "MB/s", "awk -F';' '{$1=$1; print}'", ">= 1x", at_least(1.0),
           at_least(1 / 3)),
    Figure("dlfdump_std", "dlfdump std to CSV", "MB/s", "awk -F';' '{$1=$1; print}'", ">= 1x", at_least(1.0),
           at_least(1 / 3)),
    Figure("dlfdump_qv7", "dlfdump qv7 to CSV", "MB/s", "awk -F';' '{$1=$1; print}'", ">= 1x", at_least(1.0),
           at_least(1 / 3)),
    Figure("dlfdump_qv9", "dlfdump QV9 to CSV", "MB/s", "cat same file", ">= 300 MB/s", value_at_least(300),
           value_at_least(15)),
    Figure("dlfdump_z2e", "dlfdump Z2E to CSV", "MB/s", "cat same file", ">= 300 MB/s", value_at_least(300),
           value_at_least(15)),
    Figure("dlfdump_json", "dlfdump --json csv", "MB/s", "its CSV output", ">= 0.8x", at_least(0.8),
           at_least(0.8 / 3)),
    Figure("dlfdump_rss", "dlfdump resident memory, csv file 4x as large", "kB", "the file 1x", "holds: ~1x",
           at_most(1.1), at_most(3.0)),
    Figure("stop_p90", "stop right after a start, p90", "ms", "bare round trip p90", "<= 5 ms",
           value_at_most(5.0), value_at_most(30.0)),
    Figure("stop_p90_load", "  the same beside 4 spinning processes per core", "ms", "bare round trip p90",
           "<= 5 ms", value_at_most(5.0), None),
    Figure("batch_lines", "error lines logged for a batch of 200 refused calls", "", "calls", "all: 1x",
           at_least(1.0), at_least(1.0)),
    Figure("flood_lines", "error lines logged for a flood of 40,000 refused calls", "", "calls",
           "<= 10,000 (journald's bound)", value_at_most(10000), value_at_most(10000)),
    Figure("flood_log_kBps", "  log growth while the flood lasts", "kB/s", "the batch of 200", "bounded"),
    Figure("job_private", "job private memory, 100 variables", "kB", "bare libdbus service", "holds: ~1x",
           at_most(1.1), at_most(3.0)),
    Figure("job_idle_wakeups", "idle 1000 ms job wake-ups", "/s", "1000 ms sleep loop", "holds: 1x",
           at_most(1.05), at_most(3.0)),
    Figure("job_round_trip", "method round trip of an idle job", "ms", "bare round trip", "holds: ~1x",
           at_most(1.2), at_most(3.0)),
    Figure("scale_1", "1 job at 10 ms, 100 variables over 20 lists: CPU per sample", "us",
           "hand-written csv logger at 10 ms", "holds: <= 1x", at_most(1.0), at_most(3.0)),
    Figure("scale_20", "20 such jobs: CPU per job-sample", "us", "1 job", "holds: ~1x (linear)", at_most(1.5),
           at_most(3.0)),
    Figure("missed_1_alone", "1 ms job, 100 variables, alone: samples missed, real-time", "%", "normal policy", ""),
    Figure("gap_1_alone", "  largest gap between two datasets, real-time", "ms", "normal policy", ""),
    Figure("missed_1_hogs", "the same beside 4 CPU hogs: samples missed, real-time", "%", "normal policy", ""),
    Figure("gap_1_hogs", "  largest gap between two datasets, real-time", "ms", "normal policy", ""),
    Figure("missed_10_alone", "10 ms job, 100 variables, alone: samples missed, real-time", "%", "normal policy", ""),
    Figure("gap_10_alone", "  largest gap between two datasets, real-time", "ms", "normal policy", ""),
    Figure("missed_10_hogs", "the same beside 4 CPU hogs: samples missed, real-time", "%", "normal policy", ""),
    Figure("gap_10_hogs", "  largest gap between two datasets, real-time", "ms", "normal policy", ""),
    Figure("period_2", "mean dataset period, 2 ms job", "ms", "sample time", "holds: 1x", at_most(1.01)),
    Figure("period_20", "mean dataset period, 20 ms job", "ms", "sample time", "holds: 1x", at_most(1.01)),
    Figure("period_1000", "mean dataset period, 1000 ms job", "ms", "sample time", "holds: 1x", at_most(1.01)),
]


def run_section(bench, section, program_dir, quick):
    """Runs one section for one program folder; returns its rows and notes."""
    if section == "dlfdump":
        command = [os.path.join(bench, "bench_dlfdump"), "--table"]
    else:
        command = [os.path.join(bench, "bench_bus"), section]
    if quick:
        command.append("--quick")
    env = dict(os.environ)
    if program_dir:
        env["KMARD_PROGRAM_DIR"] = program_dir
    done = subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=600)
    rows, notes = {}, []
    for line in done.stdout.splitlines():
        parts = line.split("\t")
        if parts[0] == "row" and len(parts) == 4:
            rows[parts[1]] = (float(parts[2]), float(parts[3]))
        elif parts[0] == "note":
            notes.append(parts[1])
    if done.returncode != 0:
        notes.append("FAILED: %s ended with status %d: %s" % (section, done.returncode, done.stderr.strip()[-300:]))
    return rows, notes


def number(x):
    if x == 0:
        return "0"
    if abs(x) >= 100:
        return "%.0f" % x
    if abs(x) >= 10:
        return "%.1f" % x
    if abs(x) >= 1:
        return "%.2f" % x
    return "%.3f" % x


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bench", required=True, help="the build's bench folder (bench_bus, bench_dlfdump, baselines)")
    parser.add_argument("--bin", action="append", default=[], metavar="LABEL=DIR",
                        help="programs under test (kmard, dlfdump, the stand-ins); default: the build's own")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--quick", action="store_true", help="fewer samples per round, no period section")
    parser.add_argument("--smoke", action="store_true", help="--quick, and fail on a grossly off figure")
    parser.add_argument("--sections", default=",".join(SECTIONS))
    args = parser.parse_args()
    quick = args.quick or args.smoke
    builds = []
    for item in args.bin or ["this build="]:
        label, _, folder = item.partition("=") if "=" in item else (item, "", item)
        builds.append((label, os.path.abspath(folder) if folder else ""))
    sections = [s for s in args.sections.split(",") if s and not (quick and s in SLOW_SECTIONS)]

    samples = {label: {} for label, _ in builds}  # label -> key -> [(value, baseline)]
    notes = []
    failed = []
    loads = [load()]
    started = time.time()
    for round_index in range(args.rounds):
        for section in sections:
            order = builds if round_index % 2 == 0 else list(reversed(builds))
            for label, folder in order:
                rows, section_notes = run_section(args.bench, section, folder, quick)
                for key, pair in rows.items():
                    samples[label].setdefault(key, []).append(pair)
                if any(n.startswith("FAILED") for n in section_notes):
                    failed.append("%s: %s" % (label, section))
                for note in section_notes:
                    if (label, note) not in notes:
                        notes.append((label, note))
        loads.append(load())
        print("round %d of %d done, load %s" % (round_index + 1, args.rounds, loads[-1]), file=sys.stderr)

    def summary(label, figure):
        pairs = samples[label].get(figure.key)
        if not pairs:
            return None
        value = statistics.median(p[0] for p in pairs)
        baseline = statistics.median(p[1] for p in pairs)
        ratios = [p[0] / p[1] for p in pairs if p[1] != 0]
        ratio = statistics.median(ratios) if ratios else None
        return value, baseline, ratio

    def cell(figure, s):
        if s is None:
            return "-"
        value, baseline, ratio = s
        text = "%s %s" % (number(value), figure.unit) if figure.unit else number(value)
        text += " (%s)" % number(baseline)
        text += " = %sx" % number(ratio) if ratio is not None else " = -"
        if figure.ok is not None:
            text += "  ok" if met(figure.ok, s) else "  MISS"
        return text

    def met(check, s):
        value, baseline, ratio = s
        return check(value, baseline, ratio if ratio is not None else float("inf") if value > 0 else 0.0)

    header = ["What", "Goal", "Baseline (unit)"] + [label for label, _ in builds]
    lines = []
    gross = []
    for figure in FIGURES:
        cells = []
        for label, _ in builds:
            s = summary(label, figure)
            cells.append(cell(figure, s))
            if s is not None and figure.gross is not None and not met(figure.gross, s):
                gross.append("%s: %s: %s" % (label, figure.what.strip(), cells[-1]))
        if all(c == "-" for c in cells):
            continue
        base = figure.baseline + (" (%s)" % figure.base_unit if figure.base_unit else "")
        lines.append([figure.what, figure.goal, base] + cells)
    widths = [max(len(row[i]) for row in lines + [header]) for i in range(len(header))]
    out = sys.stdout
    out.write("kmard bench: %d round(s)%s, medians; cell: value (baseline) = value/baseline; load %s -> %s; %.0f s\n"
              % (args.rounds, ", quick" if quick else "", loads[0], loads[-1], time.time() - started))
    for label, folder in builds:
        out.write("  %s: %s\n" % (label, folder or "this build's programs"))
    out.write("| " + " | ".join(h.ljust(w) for h, w in zip(header, widths)) + " |\n")
    out.write("|" + "|".join("-" * (w + 2) for w in widths) + "|\n")
    for row in lines:
        out.write("| " + " | ".join(c.ljust(w) for c, w in zip(row, widths)) + " |\n")
    out.write("Baselines: a bare libdbus service (bench/bare_service) on the same private bus, called by the same\n"
              "client; bench/sleep_loop; bench/csv_logger (100 values from a shared memory segment, one write per\n"
              "sample). dlfdump files: 20 variables of every type per dataset (one list), written by the job's own\n"
              "writers; MB/s per CPU second of dlfdump and of its baseline. Times are wall-clock medians.\n")
    for label, note in notes:
        out.write("note (%s): %s\n" % (label, note))
    if args.smoke:
        gross += ["%s ended in failure" % f for f in failed]
        if gross:
            out.write("bench-smoke: %d figure(s) grossly off:\n" % len(gross))
            for g in gross:
                out.write("  " + g + "\n")
            return 1
        out.write("bench-smoke: no figure grossly off\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
