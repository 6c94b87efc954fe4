#!/usr/bin/env python3
"""Summarises the bunnymark runs written by run.sh.

Usage: summarise.py RESULTS.tsv TABLE.md

Each input line is: configuration, N, round, then key=value figures in ms.
Figures are the medians over the rounds. A full frame is:
  - ours: the slower of the two threads, simulation (the whole frame
    routine) and render (the whole main-thread iteration), since they run
    at the same time on different threads;
  - the peer engine: one iteration of its loop (update, draw, present).
maxN60 is the largest N whose full frame stays within 16.7 ms.
sim_ratio = our simulation frame / script floor (same variant);
render_ratio = our render iteration / render floor (dummy video driver, the
software renderer on both sides).
Prints one summary line and writes a Markdown table."""
import collections
import statistics
import sys

BUDGET_MS = 16.7

ENGINES = [
    ("ours_state_dummy", "ours, state Hashes, dummy video (software renderer)"),
    ("ours_new_hash_dummy", "ours, new Hash per sprite, dummy video (software renderer)"),
    ("ours_state_xvfb", "ours, state Hashes, Xvfb (SDL's default: OpenGL on Mesa)"),
    ("ours_new_hash_xvfb", "ours, new Hash per sprite, Xvfb (OpenGL on Mesa)"),
    ("ours_state_xvfb_software", "ours, state Hashes, Xvfb, SDL_RENDER_DRIVER=software"),
    ("love_jit", "LÖVE, JIT on, Xvfb (OpenGL on Mesa)"),
    ("love_nojit", "LÖVE, JIT off, Xvfb (OpenGL on Mesa)"),
]


def load(path):
    runs = collections.defaultdict(lambda: collections.defaultdict(list))
    for line in open(path):
        parts = line.rstrip("\n").split("\t")
        if len(parts) < 4:
            continue
        config, count = parts[0], int(parts[1])
        for item in parts[3].split():
            key, _, value = item.partition("=")
            try:
                number = float(value)
            except ValueError:
                continue
            if number == number:  # not NaN
                runs[(config, count)][key].append(number)
    return runs


def median(runs, config, count, key):
    values = runs.get((config, count), {}).get(key, [])
    return statistics.median(values) if values else None


def full_frame(runs, config, count):
    if config.startswith("love"):
        return median(runs, config, count, "full")
    sim = median(runs, config, count, "sim_frame")
    render = median(runs, config, count, "render")
    if sim is None or render is None:
        return None
    return max(sim, render)


def max_n60(runs, config, counts):
    best = 0
    for count in counts:
        frame = full_frame(runs, config, count)
        if frame is not None and frame <= BUDGET_MS:
            best = max(best, count)
    return best


def ratio(a, b):
    return a / b if a is not None and b else None


def fmt(value, digits=2):
    return "-" if value is None else ("%.*f" % (digits, value))


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    runs = load(sys.argv[1])
    counts = sorted({count for (_, count) in runs})
    rounds = max((len(v) for keys in runs.values() for v in keys.values()), default=0)

    lines = ["| configuration | " + " | ".join("N=%d" % n for n in counts) + " | maxN60 |",
             "|---|" + "---|" * (len(counts) + 1)]
    maxima = {}
    engines = [(c, label) for c, label in ENGINES if any(key[0] == c for key in runs)]
    for config, label in engines:
        cells = []
        for count in counts:
            frame = full_frame(runs, config, count)
            skipped = runs.get((config, count), {}).get("skipped")
            cells.append(fmt(frame) if frame is not None else ("skipped" if skipped else "-"))
        maxima[config] = max_n60(runs, config, counts)
        lines.append("| %s (full frame ms) | %s | %d |" % (label, " | ".join(cells), maxima[config]))

    lines += ["", "| figure | " + " | ".join("N=%d" % n for n in counts) + " |",
              "|---|" + "---|" * len(counts)]

    def row(label, values, digits=2):
        lines.append("| %s | %s |" % (label, " | ".join(fmt(v, digits) for v in values)))

    for variant in ("state", "new_hash"):
        ours = "ours_%s_dummy" % variant
        floor = "script_floor_%s" % variant
        row("ours %s: simulation frame ms" % variant, [median(runs, ours, n, "sim_frame") for n in counts])
        row("ours %s: of which tick ms" % variant, [median(runs, ours, n, "sim_tick") for n in counts])
        row("ours %s: of which output walk + command stream ms" % variant,
            [median(runs, ours, n, "sim_draw") for n in counts])
        row("script floor %s ms" % variant, [median(runs, floor, n, "sim_frame") for n in counts])
        row("sim_ratio %s" % variant,
            [ratio(median(runs, ours, n, "sim_frame"), median(runs, floor, n, "sim_frame")) for n in counts])
    row("ours state: render iteration ms (dummy)", [median(runs, "ours_state_dummy", n, "render") for n in counts])
    row("ours state: of which interpret ms", [median(runs, "ours_state_dummy", n, "interpret") for n in counts])
    row("ours state: of which present ms", [median(runs, "ours_state_dummy", n, "present") for n in counts])
    row("render floor ms (dummy)", [median(runs, "render_floor", n, "render") for n in counts])
    row("render_ratio",
        [ratio(median(runs, "ours_state_dummy", n, "render"), median(runs, "render_floor", n, "render"))
         for n in counts])
    row("script floor state ms, run beside the render floor",
        [median(runs, "floors_together", n, "sim_frame") for n in counts])
    row("render floor ms, run beside the script floor",
        [median(runs, "floors_together", n, "render") for n in counts])
    row("LÖVE JIT on: update ms", [median(runs, "love_jit", n, "update") for n in counts])
    row("LÖVE JIT on: draw + present ms", [median(runs, "love_jit", n, "draw") for n in counts])
    lines.append("")
    lines.append("Medians over %d interleaved rounds. A full frame of ours is the slower of its two "
                 "threads (simulation frame routine, render iteration); LÖVE's is one loop iteration. "
                 "maxN60: largest N whose full frame is within %.1f ms (0: none)." % (rounds, BUDGET_MS))
    with open(sys.argv[2], "w") as out:
        out.write("\n".join(lines) + "\n")

    pick = 10000 if 10000 in counts else counts[-1]
    ours_maxima = [maxima[c] for c, _ in engines if c.startswith("ours")]
    love_maxima = [maxima[c] for c, _ in engines if c.startswith("love")]
    summary = ["bunnymark:"]
    summary += ["maxN60_%s=%d" % (c, maxima[c]) for c, _ in engines]
    if ours_maxima and love_maxima:
        best_love = max(love_maxima)
        summary.append("maxN60_ratio_best=%s" % (fmt(max(ours_maxima) / best_love) if best_love else "inf"))
    summary.append("sim_ratio_state@%d=%s" % (pick, fmt(ratio(median(runs, "ours_state_dummy", pick, "sim_frame"),
                                                              median(runs, "script_floor_state", pick, "sim_frame")))))
    summary.append("sim_ratio_new_hash@%d=%s" % (
        pick, fmt(ratio(median(runs, "ours_new_hash_dummy", pick, "sim_frame"),
                        median(runs, "script_floor_new_hash", pick, "sim_frame")))))
    summary.append("render_ratio@%d=%s" % (pick, fmt(ratio(median(runs, "ours_state_dummy", pick, "render"),
                                                           median(runs, "render_floor", pick, "render")))))
    together_sim = median(runs, "floors_together", pick, "sim_frame")
    if together_sim is not None:
        summary.append("sim_ratio_beside@%d=%s" % (pick, fmt(ratio(median(runs, "ours_state_dummy", pick, "sim_frame"),
                                                                   together_sim))))
        summary.append("render_ratio_beside@%d=%s" % (
            pick, fmt(ratio(median(runs, "ours_state_dummy", pick, "render"),
                            median(runs, "floors_together", pick, "render")))))
    print(" ".join(summary))


if __name__ == "__main__":
    main()
