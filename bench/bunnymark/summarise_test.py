#!/usr/bin/env python3
"""Tests of the bunnymark summary: maxN60 interpolation, skipped and failed
runs, medians over rounds, the ratios of the summary line and the
comparison with the old default renderer."""
import math
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import summarise  # noqa: E402


class MaxN60(unittest.TestCase):
    def test_cases(self):
        cases = [
            # (name, points, expected)
            ("crossing between two counts", [(1000, 10.0), (2000, 20.0)], (1670, False)),
            ("exactly on budget is within", [(1000, 16.7), (2000, 30.0)], (1000, False)),
            ("within budget everywhere: a lower bound", [(500, 5.0), (1000, 8.0)], (1000, True)),
            ("over budget at the smallest count", [(500, 20.0), (1000, 30.0)], (0, False)),
            ("a failed run is no measurement", [(1000, 10.0), (2000, None), (4000, 30.0)], (2005, False)),
            ("the first crossing counts, not a noisy dip after it",
             [(1000, 10.0), (2000, 20.0), (4000, 12.0)], (1670, False)),
            ("points in any order", [(2000, 20.0), (1000, 10.0)], (1670, False)),
            ("a starved render thread is over budget by an unknown amount",
             [(1000, 10.0), (2000, math.inf)], (1000, False)),
            ("nothing measured", [(1000, None)], (None, False)),
        ]
        for name, points, expected in cases:
            with self.subTest(name):
                self.assertEqual(summarise.max_n60(points), expected)

    def test_ratio_text(self):
        cases = [
            ((8000, False), (2000, False), "4.00"),
            ((20000, True), (2000, False), ">=10.00"),
            ((8000, False), (0, False), "-"),
            ((8000, False), (4000, True), "-"),
            ((None, False), (2000, False), "-"),
        ]
        for ours, peer, expected in cases:
            with self.subTest(ours=ours, peer=peer):
                self.assertEqual(summarise.ratio_of_maxima(ours, peer), expected)


# Two rounds. Sprites: ours_auto crosses 16.7 ms between 5000 and 10000
# (medians 10 and 20 ms, the render thread being the slower one); LÖVE
# between 1000 and 2000, then is skipped. Labels: ours_auto within budget at
# every count; LÖVE crosses between 250 and 500. Rotated: the default
# choice 20% slower than OpenGL at 1000. First frame: 200 and 300 ms
# (medians of two rounds each). One of ours' runs failed.
FIXTURE = """\
sprites\tours_auto\t1000\t1\tsim_frame=1.0 render=4.0
sprites\tours_auto\t1000\t2\tsim_frame=1.0 render=6.0
sprites\tours_auto\t5000\t1\tsim_frame=4.0 render=10.0
sprites\tours_auto\t5000\t2\tfailed=1
sprites\tours_auto\t10000\t1\tsim_frame=8.0 render=19.0
sprites\tours_auto\t10000\t2\tsim_frame=8.0 render=21.0
sprites\tours_opengl\t1000\t1\tsim_frame=1.0 render=8.0
sprites\tours_opengl\t5000\t1\tsim_frame=4.0 render=30.0
sprites\tours_opengl\t10000\t1\tsim_frame=8.0 render=60.0
sprites\tours_opengl\t20000\t1\tsim_frame=20.0 render_starved=1
sprites\tlove_jit\t1000\t1\tfull=10.0 update=0.1 draw=9.9
sprites\tlove_jit\t2000\t1\tfull=20.0 update=0.2 draw=19.8
sprites\tlove_jit\t5000\t1\tfull=60.0 update=0.5 draw=59.5
sprites\tlove_jit\t10000\t1\tskipped=1
rotated\tours_auto\t1000\t1\tsim_frame=1.0 render=12.0
rotated\tours_opengl\t1000\t1\tsim_frame=1.0 render=10.0
labels\tours_auto\t250\t1\tsim_frame=0.5 render=2.0
labels\tours_auto\t4000\t1\tsim_frame=3.0 render=15.0
labels\tlove_jit\t250\t1\tfull=10.0
labels\tlove_jit\t500\t1\tfull=20.0
first_frame\tours_auto\t1\t1\tfirst_frame=190.0 first_frame_boot=150.0
first_frame\tours_auto\t1\t2\tfirst_frame=210.0 first_frame_boot=170.0
first_frame\tlove_jit\t1\t1\tfirst_frame=280.0
first_frame\tlove_jit\t1\t2\tfirst_frame=320.0
first_frame\tours_opengl\t1\t1\tfirst_frame=500.0
idle\txvfb_auto\t0\t1\tidle_cpu=2.5
"""


class Summary(unittest.TestCase):
    def summarise_fixture(self, text):
        with tempfile.NamedTemporaryFile("w", suffix=".tsv", delete=False) as f:
            f.write(text)
        try:
            return summarise.summarise(summarise.load(f.name))
        finally:
            os.unlink(f.name)

    def test_summary_line(self):
        summary, _ = self.summarise_fixture(FIXTURE)
        tokens = dict(item.split("=", 1) for item in summary.split()[1:])
        # Sprites: ours 5000 + 6.7 * 5000 / 10 = 8350; LÖVE 1000 + 6.7 * 1000 / 10 = 1670.
        self.assertEqual(tokens["sprites_maxN60_ours_auto"], "8350")
        self.assertEqual(tokens["sprites_maxN60_love_jit"], "1670")
        self.assertEqual(tokens["sprites_maxN60_ratio"], "5.00")
        # Labels: ours is within budget at 4000, so the ratio is a lower bound.
        self.assertEqual(tokens["labels_maxN60_ours_auto"], ">=4000")
        self.assertEqual(tokens["labels_maxN60_love_jit"], "417")
        self.assertEqual(tokens["labels_maxN60_ratio"], ">=9.59")
        self.assertEqual(tokens["first_frame_ms_ours_auto"], "200.0")
        self.assertEqual(tokens["first_frame_ms_love_jit"], "300.0")
        self.assertEqual(tokens["first_frame_ratio"], "0.67")
        self.assertEqual(tokens["idle_cpu_percent"], "2.5")
        self.assertEqual(tokens["slower_than_opengl"], "rotated@1000:+20%")
        self.assertEqual(tokens["failed_runs"], "1")

    def test_table_marks_skipped_runs_and_lists_slower_scenes(self):
        _, lines = self.summarise_fixture(FIXTURE)
        love_row = next(line for line in lines if line.startswith("| LÖVE 11.4, JIT on"))
        self.assertEqual(love_row,
                         "| LÖVE 11.4, JIT on (its default) | 10.00 | 20.00 | 60.00 | skipped | - | 1670 |")
        ours_row = next(line for line in lines if line.startswith("| ours, default choice |"))
        self.assertEqual(ours_row, "| ours, default choice | 5.00 | - | 10.00 | 20.00 | - | 8350 |")
        opengl_row = next(line for line in lines if line.startswith("| ours, renderer.driver opengl |"))
        self.assertEqual(opengl_row, "| ours, renderer.driver opengl | 8.00 | - | 30.00 | 60.00 | starved | 2581 |")
        self.assertIn("Runs that gave no figures (left out of the medians): sprites ours_auto N=5000 (1).", lines)
        self.assertIn("More than 10% slower under the default choice than under renderer.driver opengl: "
                      "rotated at N=1000 (12.00 against 10.00 ms).", lines)

    def test_nothing_slower_than_the_old_default(self):
        faster = FIXTURE.replace("rotated\tours_auto\t1000\t1\tsim_frame=1.0 render=12.0",
                                 "rotated\tours_auto\t1000\t1\tsim_frame=1.0 render=10.9")
        summary, lines = self.summarise_fixture(faster)
        self.assertIn("slower_than_opengl=none", summary.split())
        self.assertIn("No scene is more than 10% slower under the default choice than under "
                      "renderer.driver opengl.", lines)


if __name__ == "__main__":
    unittest.main()
