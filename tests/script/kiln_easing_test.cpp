// NOX::Easing and the frame arithmetic on numbers: every curve (including
// quart and quint having five and six factors), compositions left to right,
// Proc definitions, the capped progress before and after the duration,
// splines of cubic Bézier curves, and the tick helpers of Numeric
// (frame_index with and without repeat, elapsed?, towards...). Expected
// values are worked out by hand.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/kiln_test_support.h"

namespace {

struct Case {
  const char* ruby;
  const char* expected;
};

class KilnEasingTest : public KilnTest {
 protected:
  void SetUp() override {
    KilnTest::SetUp();
    if (HasFatalFailure()) return;
    eval("E = NOX::Easing\nKernel.tick_count = 100\nKernel.global_tick_count = 70");
  }
  std::string rb(const std::string& ruby) { return inspect(eval(ruby)); }
  void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(rb(c.ruby), c.expected) << c.ruby;
  }
};

TEST_F(KilnEasingTest, CurvesAtKnownPoints) {
  check({
      {"[E.identity(0.5), E.flip(0.5), E.flip(0.25)]", "[0.5, 0.5, 0.75]"},
      {"[E.quad(0.5), E.cube(0.5)]", "[0.25, 0.125]"},
      // Five and six factors.
      {"[E.quart(0.5), E.quint(0.5), E.quart(2), E.quint(2)]", "[0.03125, 0.015625, 32, 64]"},
      {"[E.smooth_start_quad(0.5), E.smooth_start_cube(0.5), E.smooth_start_quart(0.5), E.smooth_start_quint(0.5)]",
       "[0.25, 0.125, 0.03125, 0.015625]"},
      // flip(f(flip(x))): 1 - 0.5^2, 1 - 0.5^3, 1 - 0.5^5, 1 - 0.5^6.
      {"[E.smooth_stop_quad(0.5), E.smooth_stop_cube(0.5), E.smooth_stop_quart(0.5), E.smooth_stop_quint(0.5)]",
       "[0.75, 0.875, 0.96875, 0.984375]"},
      {"[E.smooth_stop_quad(0.25), E.smooth_stop_cube(0.0), E.smooth_stop_quint(1.0)]", "[0.4375, 0.0, 1.0]"},
      {"Easing.equal?(NOX::Easing)", "true"},
  });
}

TEST_F(KilnEasingTest, EaseComposesDefinitionsLeftToRight) {
  check({
      {"E.ease(0, 30, 60, :quad)", "0.25"},
      {"E.ease(0, 30, 60, :flip, :quad, :flip)", "0.75"},
      {"E.ease(0, 30, 60)", "0.5"},
      // Nested lists are flattened: flip(0.25) = 0.75, squared.
      {"E.ease(0, 15, 60, [:flip, [:quad]])", "0.5625"},
      {"E.ease(0, 45, 60, :smooth_stop_quad)", "0.9375"},
      {"E.ease(0, 30, 60, :quart)", "0.03125"},
      // Progress is capped to 0..1 before and after the duration.
      {"E.ease(10, 0, 60, :quad)", "0.0"},
      {"E.ease(0, 100, 60, :quad)", "1.0"},
      {"E.ease(0, 100, 60, :flip)", "0.0"},
      // Each step's result is capped too.
      {"E.ease(0, 30, 60, proc { |y| y * 4 }, :quad)", "1.0"},
      {"E.ease(0, 30, 60, proc { |y| -y })", "0.0"},
      // A Proc is called with (y, start_tick, duration).
      {"$seen = nil; E.ease(10, 40, 60, proc { |y, s, d| $seen = [y, s, d]; y }); $seen", "[0.5, 10, 60]"},
      {"E.ease_extended(0, 30, 60, 0, 1, :quad)", "0.25"},
      {"E.ease_extended(20, 30, 40, :unused, :unused, :cube)", "0.125"},
      // initial_value / final_value run the last definition on 0 and on 1.0.
      {"[E.initial_value, E.final_value]", "[0, 1.0]"},
      {"[E.initial_value(:flip), E.final_value(:flip, :quad), E.initial_value(:quad, :flip)]", "[1, 1.0, 1]"},
  });
  std::string error = eval_error("E.ease(0, 30, 60, 42)");
  EXPECT_EQ(error, "* ERROR:\nI don't know how to execute easing function with definition 42.\n\n");
  EXPECT_NE(eval_error("E.ease(0, 30, 60, :no_such_curve)"), "");
}

TEST_F(KilnEasingTest, SplinesPickACurveForEachEqualShareOfTheDuration) {
  eval("$one = [[0, 0.25, 0.75, 1.0]]\n$two = [[0, 1, 1, 1], [1, 0, 0, 0]]");
  check({
      // 0.125*0 + 0.375*0.25 + 0.375*0.75 + 0.125*1
      {"E.ease_spline(0, 50, 100, $one)", "0.5"},
      {"E.ease_spline(0, 0, 100, $one)", "0.0"},
      // First curve at local 0.5: 0.375 + 0.375 + 0.125.
      {"E.ease_spline(0, 25, 100, $two)", "0.875"},
      // Half-way starts the second curve at local 0.
      {"E.ease_spline(0, 50, 100, $two)", "1.0"},
      {"E.ease_spline(0, 75, 100, $two)", "0.125"},
      // At or after the end: the last control value of the last curve.
      {"[E.ease_spline(0, 100, 100, $two), E.ease_spline(0, 150, 100, $two)]", "[0, 0]"},
      {"E.ease_spline_extended(10, 35, 110, $two)", "0.875"},
      {"NOX::Geometry.cubic_bezier(0.5, 0, 0.25, 0.75, 1)", "0.5"},
  });
}

TEST_F(KilnEasingTest, FrameIndexWithAndWithoutRepeat) {
  check({
      // Started at 0, 4 frames of 5 ticks: tick 23 is 23 idiv 5 = 4, 4 % 4 = 0.
      {"0.frame_index(4, 5, true, 23)", "0"},
      {"0.frame_index(4, 5, false, 19)", "3"},
      {"[0.frame_index(4, 5, false, 20), 0.frame_index(4, 5, false, 500)]", "[nil, nil]"},
      {"0.frame_index(4, 5, true, 20)", "0"},
      {"0.frame_index(4, 5, true, 507)", "1"},
      // Nil before the start tick.
      {"[10.frame_index(4, 5, true, 9), 10.frame_index(4, 5, true, 10)]", "[nil, 0]"},
      // Against Kernel.tick_count (100) when no tick is given.
      {"90.frame_index(3, 4, false)", "2"},
      {"0.frame_index(3, 10, false)", "nil"},
      // The Hash form.
      {"10.frame_index(count: 4, hold_for: 5, repeat: true, tick_count_override: 33)", "0"},
      {"10.frame_index(count: 4, hold_for: 5, tick_count_override: 28)", "3"},
      {"0.frame_index(count: 3, hold_for: 10, repeat: true)", "1"},
      {"0.frame_index(count: 3, hold_for: 10)", "nil"},
  });
  EXPECT_NE(eval_error("0.frame_index(hold_for: 5)"), "");
}

TEST_F(KilnEasingTest, TickArithmetic) {
  // Kernel.tick_count is 100 and Kernel.global_tick_count 70.
  check({
      {"[2.seconds, 0.5.seconds]", "[120, 30.0]"},
      {"[40.elapsed_time, 40.elapsed_time(50)]", "[60, 10]"},
      {"[40.elapsed?, 40.elapsed?(59), 40.elapsed?(60), 40.elapsed?(0, 40)]", "[true, true, false, false]"},
      {"[40.elapsed_time_percent(120), 40.elapsed_time_percent(30), 140.elapsed_time_percent(30)]",
       "[0.5, 1.0, 0.0]"},
      {"40.ease(120, :quad)", "0.25"},
      {"10.global_ease(120)", "0.5"},
      {"[10.zmod?(5), 10.zmod?(3), 0.zmod?(7)]", "[true, false, true]"},
      {"[5.percentage_of(10), 20.percentage_of(10), -5.percentage_of(10), 5.percentage_of(0)]",
       "[0.5, 1.0, 0.0, 0.0]"},
      {"[5.cap_min_max(0, 3), -1.cap_min_max(0, 3), 2.cap_min_max(0, 3)]", "[3, 0, 2]"},
      {"[10.lerp(20, 0.25), 10.lerp(0, 1)]", "[12.5, 0]"},
      {"[5.remap(0, 10, 100, 200), 0.remap(-10, 10, 0, 1)]", "[150.0, 0.5]"},
      // By the magnitude, landing on the target when closer than that.
      {"[0.towards(10, 3), 9.towards(10, 3), 10.towards(0, 3), 1.towards(0, 3), 5.towards(5, 3), 0.towards(10, -3)]",
       "[3, 10, 7, 0, 5, 3]"},
      // Exact at right angles.
      {"[180.to_radians == Math::PI, 90.to_radians == Math::PI / 2, Math::PI.to_degrees, "
       "Math.atan2(1, 0).to_degrees, (Math::PI / 4).to_degrees]",
       "[true, true, 180.0, 90.0, 45.0]"},
      {"[90.vector_x.abs < 1e-12, 90.vector_y, 0.vector_x(2)]", "[true, 1.0, 2.0]"},
      {"v = 180.to_vector(2); [v.keys, (v[:x] + 2).abs < 1e-12, v[:y].abs < 1e-12]", "[[:x, :y], true, true]"},
      {"[5.half, 7.idiv(2), -7.idiv(2), 7.5.idiv(2), 7.fdiv(2)]", "[2.5, 3, -4, 3, 3.5]"},
  });
}

}  // namespace
