#!/usr/bin/env python3
"""Summarises the bunnymark runs written by run.sh.

Usage: summarise.py RESULTS.tsv TABLE.md

Each input line is: scene, configuration, N, round, then key=value figures
(milliseconds unless named otherwise). Figures are the medians over the
rounds. A full frame is:
  - ours: the slower of the two threads, simulation (the whole frame
    routine) and render (the whole main-thread iteration), since they run
    at the same time on different threads;
  - the peer engine: one iteration of its loop (update, draw, present).
maxN60 is the N at which the full frame reaches 16.7 ms, interpolated
linearly between the two measured counts around the first one over budget;
">=N" when even the largest count measured stays within budget, 0 when the
smallest is already over it. Skipped and failed runs are no measurements;
a run whose render thread finished no iteration while the simulation was
measured ("starved") is over budget by an unknown amount, so maxN60 stops
at the count before it.
The first frame is the time from launching the process to the end of its
first present. Prints one summary line and writes a Markdown table."""
import collections
import math
import statistics
import sys

BUDGET_MS = 16.7
# "Slower than the old default" means more than this much slower.
SLOWER_FACTOR = 1.10

SCENES = [
    ("sprites", "sprites, full frame ms"),
    ("rotated", "rotated sprites, full frame ms"),
    ("scaled", "sprites scaled 2x, full frame ms"),
    ("labels", "labels changing every frame, full frame ms"),
]
CONFIGS = [
    ("ours_auto", "ours, default choice"),
    ("ours_opengl", "ours, renderer.driver opengl"),
    ("ours_software", "ours, renderer.driver software"),
    ("ours_dummy", "ours, dummy video driver"),
    ("love_jit", "LÖVE 11.4, JIT on (its default)"),
    ("love_nojit", "LÖVE 11.4, JIT off"),
    ("script_floor", "script floor"),
    ("render_floor", "render floor (dummy video driver)"),
    ("floors_together", "both floors at once"),
]
OURS = "ours_auto"
PEER = "love_jit"
OLD_DEFAULT = "ours_opengl"


def load(path):
    """{(scene, config, count): {key: [values over rounds]}}; "skipped" is a key too."""
    runs = collections.defaultdict(lambda: collections.defaultdict(list))
    for line in open(path):
        parts = line.rstrip("\n").split("\t")
        if len(parts) < 5:
            continue
        scene, config, count = parts[0], parts[1], int(parts[2])
        entry = runs[(scene, config, count)]
        for item in parts[4].split():
            key, _, value = item.partition("=")
            try:
                number = float(value)
            except ValueError:
                continue
            if number == number:  # not NaN
                entry[key].append(number)
    return runs


def median(runs, scene, config, count, key):
    values = runs.get((scene, config, count), {}).get(key, [])
    return statistics.median(values) if values else None


def full_frame(runs, scene, config, count):
    """Median full frame; infinity when most runs' render thread finished no
    iteration in the measured window (over budget, no figure)."""
    if config.startswith("love"):
        return median(runs, scene, config, count, "full")
    entry = runs.get((scene, config, count), {})
    if len(entry.get("render_starved", [])) > len(entry.get("render", [])):
        return math.inf
    sim = median(runs, scene, config, count, "sim_frame")
    render = median(runs, scene, config, count, "render")
    if sim is None and render is None:
        return None
    return max(v for v in (sim, render) if v is not None)


def max_n60(points, budget=BUDGET_MS):
    """points: [(count, full frame ms or None)]. Returns (maxN60, at_least)."""
    previous = None
    for count, frame in sorted(points):
        if frame is None:
            continue
        if frame > budget:
            if previous is None:
                return 0, False
            prev_count, prev_frame = previous
            if frame == math.inf:  # over budget by an unknown amount
                return prev_count, False
            crossing = prev_count + (budget - prev_frame) * (count - prev_count) / (frame - prev_frame)
            # Rounded down; the epsilon keeps 2005 from becoming 2004.999...
            return math.floor(crossing + 1e-6), False
        previous = (count, frame)
    if previous is None:
        return None, False
    return previous[0], True


def fmt(value, digits=2):
    if value is None:
        return "-"
    return "starved" if value == math.inf else ("%.*f" % (digits, value))


def fmt_max(result):
    value, at_least = result
    if value is None:
        return "-"
    return (">=%d" if at_least else "%d") % value


def ratio_of_maxima(ours, peer):
    """ours/peer maxN60 as text: ">=" when ours is only a lower bound."""
    (a, a_at_least), (b, b_at_least) = ours, peer
    if a is None or b is None or b == 0 or b_at_least:
        return "-"
    return (">=%.2f" if a_at_least else "%.2f") % (a / b)


def counts_of(runs, scene):
    return sorted({count for (s, _, count) in runs if s == scene})


def configs_of(runs, scene):
    present = {config for (s, config, _) in runs if s == scene}
    return [(c, label) for c, label in CONFIGS if c in present]


def slower_than_old_default(runs):
    """[(scene, count, ours ms, old default ms)] where ours is more than 10% slower."""
    found = []
    for scene, _ in SCENES:
        for count in counts_of(runs, scene):
            ours = full_frame(runs, scene, OURS, count)
            old = full_frame(runs, scene, OLD_DEFAULT, count)
            if ours is not None and old is not None and ours > old * SLOWER_FACTOR:
                found.append((scene, count, ours, old))
    first_ours = median(runs, "first_frame", OURS, 1, "first_frame")
    first_old = median(runs, "first_frame", OLD_DEFAULT, 1, "first_frame")
    if first_ours is not None and first_old is not None and first_ours > first_old * SLOWER_FACTOR:
        found.append(("first_frame", 1, first_ours, first_old))
    return found


def summarise(runs):
    """(summary line, Markdown lines)."""
    lines = []
    maxima = {}
    rounds = max((len(v) for keys in runs.values() for v in keys.values()), default=0)

    for scene, title in SCENES:
        counts = counts_of(runs, scene)
        if not counts:
            continue
        lines += ["| %s | %s | maxN60 |" % (title, " | ".join("N=%d" % n for n in counts)),
                  "|---|" + "---|" * (len(counts) + 1)]
        for config, label in configs_of(runs, scene):
            cells = []
            for count in counts:
                frame = full_frame(runs, scene, config, count)
                skipped = runs.get((scene, config, count), {}).get("skipped")
                cells.append(fmt(frame) if frame is not None else ("skipped" if skipped else "-"))
            if config in ("script_floor", "render_floor", "floors_together"):
                maxima[(scene, config)] = (None, False)
            else:
                maxima[(scene, config)] = max_n60(
                    [(n, full_frame(runs, scene, config, n)) for n in counts])
            lines.append("| %s | %s | %s |" % (label, " | ".join(cells), fmt_max(maxima[(scene, config)])))
        lines.append("")

    first_configs = configs_of(runs, "first_frame")
    if first_configs:
        lines += ["| first frame after launch | ms (median) | of which after the engine's own start, ms |",
                  "|---|---|---|"]
        for config, label in first_configs:
            lines.append("| %s | %s | %s |" % (
                label, fmt(median(runs, "first_frame", config, 1, "first_frame"), 1),
                fmt(median(runs, "first_frame", config, 1, "first_frame_boot"), 1)))
        lines.append("")

    # Where each engine's time goes.
    detail = []
    for scene, _ in SCENES:
        counts = counts_of(runs, scene)
        for config, label in configs_of(runs, scene):
            if config.startswith("ours"):
                keys = [("sim_frame", "simulation frame"), ("render", "render iteration"),
                        ("interpret", "of which interpret"), ("present", "of which present")]
            elif config.startswith("love"):
                keys = [("update", "update"), ("draw", "draw + present")]
            else:
                continue
            for key, what in keys:
                values = [median(runs, scene, config, n, key) for n in counts]
                if any(v is not None for v in values):
                    detail.append("| %s: %s, %s ms | %s |" % (
                        scene, label, what, " | ".join("N=%d: %s" % (n, fmt(v)) for n, v in zip(counts, values))))
    if detail:
        lines += ["| figure | medians |", "|---|---|"] + detail + [""]

    # Our engine against the floors of its own programs (sprites only).
    counts = counts_of(runs, "sprites")
    floor_rows = []
    for label, ours_key, floor_config in (("sim_ratio (dummy video / script floor)", "sim_frame", "script_floor"),
                                          ("render_ratio (dummy video / render floor)", "render", "render_floor")):
        values = []
        for n in counts:
            ours = median(runs, "sprites", "ours_dummy", n, ours_key)
            floor = median(runs, "sprites", floor_config, n, ours_key)
            values.append(ours / floor if ours is not None and floor else None)
        if any(v is not None for v in values):
            floor_rows.append("| %s | %s |" % (label, " | ".join(fmt(v) for v in values)))
    if floor_rows:
        lines += ["| sprites | %s |" % " | ".join("N=%d" % n for n in counts),
                  "|---|" + "---|" * len(counts)] + floor_rows + [""]

    idle = {config: median(runs, "idle", config, 0, "idle_cpu") for (s, config, _) in runs if s == "idle"}
    if idle:
        lines.append("Idle empty game, share of one core: " +
                     ", ".join("%s %s%%" % (config, fmt(value, 1)) for config, value in sorted(idle.items())) +
                     ".")
        lines.append("")

    slower = slower_than_old_default(runs)
    if any(key[1] == OLD_DEFAULT for key in runs):
        if slower:
            lines.append("More than 10% slower under the default choice than under renderer.driver opengl: " +
                         "; ".join("%s at N=%d (%s against %s ms)" % (s, n, fmt(a), fmt(b))
                                   for s, n, a, b in slower) + ".")
        else:
            lines.append("No scene is more than 10% slower under the default choice than under "
                         "renderer.driver opengl.")
        lines.append("")

    failed = sorted((scene, config, count, len(entry["failed"]))
                    for (scene, config, count), entry in runs.items() if entry.get("failed"))
    if failed:
        lines.append("Runs that gave no figures (left out of the medians): " +
                     ", ".join("%s %s N=%d (%d)" % item for item in failed) + ".")
        lines.append("")

    lines.append("Medians over %d interleaved rounds, every run on the same Xvfb display (1280x720x24) "
                 "unless named otherwise. A full frame of ours is the slower of its two threads "
                 "(simulation frame routine, render iteration); LÖVE's is one loop iteration. maxN60: the "
                 "N at which the full frame reaches %.1f ms, interpolated between the measured counts "
                 "(>=N: within budget at every count measured; 0: over budget at the smallest)."
                 % (rounds, BUDGET_MS))

    summary = ["bunnymark:"]
    for scene in ("sprites", "labels"):
        if (scene, OURS) in maxima and (scene, PEER) in maxima:
            summary.append("%s_maxN60_ratio=%s" % (scene, ratio_of_maxima(maxima[(scene, OURS)],
                                                                          maxima[(scene, PEER)])))
    first_ours = median(runs, "first_frame", OURS, 1, "first_frame")
    first_peer = median(runs, "first_frame", PEER, 1, "first_frame")
    if first_ours is not None and first_peer:
        summary.append("first_frame_ratio=%s" % fmt(first_ours / first_peer))
    if "xvfb_auto" in idle:
        summary.append("idle_cpu_percent=%s" % fmt(idle["xvfb_auto"], 1))
    for (scene, config), result in sorted(maxima.items()):
        if result[0] is not None and scene in ("sprites", "labels"):
            summary.append("%s_maxN60_%s=%s" % (scene, config, fmt_max(result)))
    for config, _ in first_configs:
        summary.append("first_frame_ms_%s=%s" % (config, fmt(median(runs, "first_frame", config, 1,
                                                                     "first_frame"), 1)))
    if any(key[1] == OLD_DEFAULT for key in runs):
        summary.append("slower_than_opengl=%s" % (",".join("%s@%d:+%.0f%%" % (s, n, (a / b - 1) * 100)
                                                            for s, n, a, b in slower) or "none"))
    if failed:
        summary.append("failed_runs=%d" % sum(item[3] for item in failed))
    return " ".join(summary), lines


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    summary, lines = summarise(load(sys.argv[1]))
    with open(sys.argv[2], "w") as out:
        out.write("\n".join(lines) + "\n")
    print(summary)


if __name__ == "__main__":
    main()
