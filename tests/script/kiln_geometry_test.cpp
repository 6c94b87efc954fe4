// NOX::Geometry's script-side functions on Hashes, arrays and entities:
// angles, rotation, distances, lines (slope, intercept, side of a point,
// intersection, bounding rectangle, shifting), inside_rect? with anchors and
// tolerance, the rectangle helpers, the quad tree builders (checked against
// the native search) and the deprecated names. Expected values are worked
// out by hand.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "script/shared_natives.h"
#include "support/kiln_runtime_support.h"

namespace {

struct Case {
  const char* ruby;
  const char* expected;
};

class KilnGeometryTest : public KilnRuntimeTest {
 protected:
  void SetUp() override {
    KilnRuntimeTest::SetUp();
    if (HasFatalFailure()) return;
    define_shared_natives(mrb_);
    eval(
        "G = NOX::Geometry\n"
        "def pt(x, y); { x: x, y: y }; end\n"
        "def ln(x, y, x2, y2); { x: x, y: y, x2: x2, y2: y2 }; end\n"
        "def rc(x, y, w, h); { x: x, y: y, w: w, h: h }; end\n"
        "def entity(h); e = NOX::OpenEntity.new; h.each { |k, v| e.send(\"#{k}=\", v) }; e; end\n"
        "def rounded(h); h.map { |k, v| [k, v.is_a?(Float) ? v.round(9) : v] }; end");
  }
  void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(rb_inspect(c.ruby), c.expected) << c.ruby;
  }
  // The message of the error the Ruby code raises ("" when none).
  std::string raised(const std::string& ruby) { return eval_error(ruby); }
};

TEST_F(KilnGeometryTest, AnglesRotationAndDistance) {
  check({
      // (pi + atan2(dy, dx)) in degrees, modulo 360: the direction from end to start.
      {"G.angle_from(pt(0, 0), pt(1, 0))", "180.0"},
      {"G.angle_from(pt(0, 0), pt(0, 1))", "270.0"},
      {"G.angle_from(pt(0, 0), pt(-1, 0))", "0.0"},
      {"G.angle_from(pt(0, 0), pt(1, 1))", "225.0"},
      {"G.angle_from(pt(2.0, 3.0), pt(2.0, 1.0))", "90.0"},
      {"G.angle_to(pt(0, 0), pt(1, 0))", "0.0"},
      {"G.angle_to(pt(0, 0), pt(0, 1))", "90.0"},
      {"G.angle_to(pt(0, 0), pt(-1, -1))", "225.0"},
      // Entities answer on themselves.
      {"entity(x: 0, y: 0).angle_to(pt(0, -5))", "270.0"},
      {"entity(x: 0, y: 0).angle_from(pt(0, -5))", "90.0"},
      // Rotation in degrees about the origin or a point; other keys are kept.
      {"rounded(G.rotate_point({ x: 1, y: 0, r: 5 }, 90))", "[[:x, 0.0], [:y, 1.0], [:r, 5]]"},
      {"rounded(G.rotate_point(pt(2, 1), 180, pt(1, 1)))", "[[:x, 0.0], [:y, 1.0]]"},
      {"rounded(G.rotate_point(pt(3, 0), -90, pt(0, 0)))", "[[:x, 0.0], [:y, -3.0]]"},
      {"rounded(entity(x: 1, y: 0).rotate_point(90))", "[[:x, 0.0], [:y, 1.0]]"},
      {"[G.distance(pt(0, 0), pt(3, 4)), G.distance(entity(x: 1, y: 1), pt(1, 1))]", "[5.0, 0.0]"},
      // Strictly inside.
      {"[G.point_inside_circle?(pt(3, 4), pt(0, 0), 5), G.point_inside_circle?(pt(3, 4), pt(0, 0), 5.01)]",
       "[false, true]"},
      {"entity(x: 1, y: 1).inside_circle?(pt(0, 0), 2)", "true"},
  });
  EXPECT_EQ(raised("G.distance({ x: 'a', y: 0 }, pt(1, 1))").rfind(":distance failed for point_one: ", 0), 0u);
}

TEST_F(KilnGeometryTest, LineSlopeInterceptAndAngle) {
  check({
      {"G.line_slope(ln(0, 0, 10, 5))", "0.5"},
      {"G.line_slope(ln(10, 5, 0, 0))", "0.5"},
      {"G.line_slope(ln(0, 3, 10, 3))", "0"},
      {"G.line_slope(ln(2, 0, 2, 9))", "nil"},
      {"G.line_slope(ln(2, 0, 2, 9), replace_infinity: 1000)", "1000"},
      {"G.line_slope(ln(2, 9, 2, 0), replace_infinity: 1000)", "-1000"},
      {"G.line_y_intercept(ln(2, 6, 4, 10))", "2.0"},
      {"G.line_y_intercept(ln(2, 0, 2, 9), replace_infinity: 10)", "-20"},
      // atan((m1 - m2) / (1 + m1 m2)) in degrees.
      {"G.angle_between_lines(ln(0, 0, 1, 1), ln(0, 0, 5, 0)).round(9)", "45.0"},
      {"G.angle_between_lines(ln(0, 0, 5, 0), ln(0, 0, 1, 1)).round(9)", "-45.0"},
      // Integer replacements for vertical lines still divide as Floats.
      {"G.angle_between_lines(ln(0, 0, 0, 1), ln(0, 0, 0, -1), replace_infinity: 1000).round(6)",
       "-0.114592"},
      {"G.line_rise_run(ln(0, 0, 3, 4))", "{:x=>0.6, :y=>0.8}"},
      {"G.line_rise_run(ln(1, 1, 1, 1))", "{:x=>0, :y=>0}"},
      {"entity(x: 0, y: 0, x2: 4, y2: 2).line_slope", "0.5"},
  });
  EXPECT_EQ(raised("G.line_slope(ln(1, 1, 1, 1))").rfind("* ERROR: ~Geometry::line_slope~", 0), 0u);
  std::string error = raised("G.line_y_intercept(ln(2, 0, 2, 9))");
  EXPECT_NE(error.find("replace_infinity"), std::string::npos) << error;
}

TEST_F(KilnGeometryTest, RayTestAndLineIntersect) {
  check({
      // Rising line: above is left, below is right, either way round.
      {"[G.ray_test(pt(0, 5), ln(0, 0, 10, 10)), G.ray_test(pt(5, 0), ln(0, 0, 10, 10)), "
       "G.ray_test(pt(5, 5), ln(0, 0, 10, 10))]",
       "[:left, :right, :on]"},
      {"[G.ray_test(pt(0, 5), ln(10, 10, 0, 0)), G.ray_test(pt(5, 0), ln(10, 10, 0, 0))]", "[:left, :right]"},
      // Falling line: the side flips (below is left).
      {"[G.ray_test(pt(0, 0), ln(0, 10, 10, 0)), G.ray_test(pt(10, 10), ln(0, 10, 10, 0)), "
       "G.ray_test(pt(3, 7), ln(0, 10, 10, 0))]",
       "[:left, :right, :on]"},
      // Vertical lines, in both directions.
      {"[G.ray_test(pt(0, 5), ln(5, 0, 5, 10)), G.ray_test(pt(9, 5), ln(5, 0, 5, 10)), "
       "G.ray_test(pt(0, 5), ln(5, 10, 5, 0)), G.ray_test(pt(5, 50), ln(5, 10, 5, 0))]",
       "[:left, :right, :left, :on]"},
      // Beyond the segment the infinite line decides.
      {"G.ray_test(pt(100, 101), ln(0, 0, 1, 1))", ":left"},
      {"entity(x: 0, y: 5).ray_test(ln(0, 0, 10, 10))", ":left"},
      // Infinite lines, so segments need not touch.
      {"G.line_intersect(ln(0, 0, 10, 10), ln(0, 10, 10, 0))", "{:x=>5.0, :y=>5.0}"},
      {"G.line_intersect(ln(0, 0, 1, 1), ln(10, 0, 11, -1))", "{:x=>5.0, :y=>5.0}"},
      {"G.line_intersect(ln(3, 0, 3, 10), ln(0, 4, 10, 4))", "{:x=>3.0, :y=>4.0}"},
      {"G.line_intersect(ln(0, 0, 10, 10), ln(0, 1, 10, 11))", "nil"},
      {"G.line_intersect(ln(0, 0, 10, 0), ln(5, 0, 20, 0))", "nil"},
  });
}

TEST_F(KilnGeometryTest, LineRectAndShiftLine) {
  check({
      {"G.line_rect(ln(10, 20, 0, 5))", "{:x=>0, :y=>5, :w=>10, :h=>15}"},
      // Widened around the line.
      {"G.line_rect(ln(10, 20, 0, 5), min_w: 20)", "{:x=>-5.0, :y=>5, :w=>20, :h=>15}"},
      {"G.line_rect(ln(0, 5, 10, 5), min_h: 4)", "{:x=>0, :y=>3.0, :w=>10, :h=>4}"},
      {"G.line_rect(ln(0, 5, 10, 5), min_w: 4)", "{:x=>0, :y=>5, :w=>10, :h=>0}"},
      {"G.line_to_rect(ln(3, 3, 3, 3), min_w: 2, min_h: 2)", "{:x=>2.0, :y=>2.0, :w=>2, :h=>2}"},
      {"$l = ln(1, 2, 3, 4).merge(r: 9); [G.shift_line($l, 10, -1), $l]",
       "[{:x=>11, :y=>1, :x2=>13, :y2=>3, :r=>9}, {:x=>1, :y=>2, :x2=>3, :y2=>4, :r=>9}]"},
      {"$a = [1, 2, 3, 4, 255]; [G.shift_line($a, 1, 1), $a]", "[[2, 3, 4, 5, 255], [1, 2, 3, 4, 255]]"},
  });
  EXPECT_NE(raised("G.line_rect(ln(0, 0, 1, 1), min_w: -1)").find("~Geometry::line_rect~"), std::string::npos);
  EXPECT_EQ(raised("G.shift_line(5, 1, 1)"), "shift_line for 5 is not supported.");
}

TEST_F(KilnGeometryTest, InsideRectWithAnchorsAndTolerance) {
  check({
      {"G.inside_rect?(rc(10, 10, 10, 10), rc(0, 0, 100, 100))", "true"},
      // Edges may touch.
      {"G.inside_rect?(rc(0, 0, 100, 100), rc(0, 0, 100, 100))", "true"},
      {"G.inside_rect?(rc(95, 10, 10, 10), rc(0, 0, 100, 100))", "false"},
      {"G.inside_rect?(rc(10, 95, 10, 10), rc(0, 0, 100, 100))", "false"},
      {"G.inside_rect?(rc(-5, 10, 10, 10), rc(0, 0, 100, 100))", "false"},
      // Tolerance widens the outer and narrows the inner rectangle.
      {"G.inside_rect?(rc(-0.05, 0, 100.1, 100), rc(0, 0, 100, 100))", "false"},
      {"G.inside_rect?(rc(-0.05, 0, 100.1, 100), rc(0, 0, 100, 100), 0.1)", "true"},
      {"G.inside_rect?(rc(-0.3, 0, 10, 10), rc(0, 0, 100, 100), 0.1)", "false"},
      // Inner anchors: 45..55 lies in 44..56; unanchored 50..60 does not.
      {"G.inside_rect?(rc(50, 50, 10, 10).merge(anchor_x: 0.5, anchor_y: 0.5), rc(44, 44, 12, 12))", "true"},
      {"G.inside_rect?(rc(50, 50, 10, 10), rc(44, 44, 12, 12))", "false"},
      {"G.inside_rect?(rc(50, 50, 10, 10).merge(anchor_x: 0.5), rc(44, 44, 12, 12))", "false"},
      // Outer anchors: 40..60.
      {"G.inside_rect?(rc(41, 41, 5, 5), rc(50, 50, 20, 20).merge(anchor_x: 0.5, anchor_y: 0.5))", "true"},
      {"G.inside_rect?(rc(41, 41, 5, 5), rc(50, 50, 20, 20))", "false"},
      // Falsy anchors count as 0.
      {"G.inside_rect?(rc(0, 0, 5, 5).merge(anchor_x: nil, anchor_y: false), rc(0, 0, 5, 5))", "true"},
      {"[G.inside_rect?(nil, rc(0, 0, 1, 1)), G.inside_rect?(rc(0, 0, 1, 1), false)]", "[nil, nil]"},
      // On shapes: entities, and arrays that mark themselves as rectangles.
      {"entity(x: 1, y: 1, w: 2, h: 2).inside_rect?(rc(0, 0, 5, 5))", "true"},
      {"entity(x: 1, y: 1, w: 2, h: 2, anchor_x: 1).inside_rect?(rc(0, 0, 5, 5))", "false"},
      {"a = [10, 10, 5, 5]; [a.inside_rect?([0, 0, 100, 100]), a.inside_rect?(rc(0, 0, 12, 12)), a.w]",
       "[true, false, 5]"},
      {"[10, 10, 5, 5].freeze.inside_rect?(rc(0, 0, 100, 100))", "true"},
      {"[[0, 0, 10, 10].intersect_rect?([5, 5, 10, 10]), [0, 0, 10, 10].intersect_rect?([10, 0, 10, 10])]",
       "[true, false]"},
      // Asked again once marked, and on an array marked as a solid: the
      // array argument still marks itself.
      {"a = [0, 0, 10, 10]; [a.intersect_rect?([5, 5, 10, 10]), a.intersect_rect?([5, 5, 10, 10]), "
       "a.intersect_rect?([20, 0, 5, 5]), a.inside_rect?([0, 0, 10, 10])]",
       "[true, true, false, true]"},
      {"s = [0, 0, 10, 10, 255, 0, 0].solid; [s.intersect_rect?([5, 5, 10, 10]), s.inside_rect?([0, 0, 20, 20]), "
       "s.primitive_marker]",
       "[true, true, :solid]"},
      // On Hashes, with Hash and array arguments.
      {"[rc(0, 0, 10, 10).intersect_rect?(rc(5, 5, 10, 10)), rc(0, 0, 10, 10).intersect_rect?([10, 0, 5, 5]), "
       "rc(0, 0, 10, 10).intersect_rect?(rc(9, 9, 5, 5), 0), rc(1, 1, 2, 2).inside_rect?(rc(0, 0, 5, 5)), "
       "rc(1, 1, 2, 2).inside_rect?([0, 0, 2, 2])]",
       "[true, false, true, true, false]"},
  });
  std::string error = raised("G.inside_rect?({ x: 'a', y: 0, w: 1, h: 1 }, rc(0, 0, 5, 5))");
  EXPECT_EQ(error.rfind(":inside_rect? failed for inner_rect: ", 0), 0u) << error;
  EXPECT_NE(error.find(" outer_rect: "), std::string::npos) << error;
}

TEST_F(KilnGeometryTest, RectangleHelpersReturnMovedCopies) {
  check({
      {"$r = { x: 0, y: 0, w: 10, h: 20, path: 'a' }; [G.center_inside_rect($r, rc(100, 100, 50, 50)), $r[:x]]",
       "[{:x=>120.0, :y=>115.0, :w=>10, :h=>20, :path=>\"a\"}, 0]"},
      {"G.center_inside_rect_x(rc(0, 0, 10, 20), rc(100, 100, 50, 50))", "{:x=>120.0, :y=>0, :w=>10, :h=>20}"},
      {"G.center_inside_rect_y(rc(0, 0, 10, 20), rc(100, 100, 50, 50))", "{:x=>0, :y=>115.0, :w=>10, :h=>20}"},
      {"G.center_inside_rect([0, 0, 10, 20], [100, 100, 50, 50])", "[120.0, 115.0, 10, 20]"},
      {"entity(x: 0, y: 0, w: 10, h: 10).center_inside_rect(rc(0, 0, 20, 20))",
       "{:x=>5.0, :y=>5.0, :w=>10, :h=>10}"},
      {"G.anchor_rect(rc(100, 100, 20, 10), 0.5, 1)", "{:x=>90.0, :y=>90, :w=>20, :h=>10}"},
      {"G.scale_rect(rc(0, 0, 100, 50), 0.5)", "{:x=>0.0, :y=>0.0, :w=>50.0, :h=>25.0}"},
      {"G.scale_rect(rc(0, 0, 100, 50), 0.5, 0.5)", "{:x=>25.0, :y=>12.5, :w=>50.0, :h=>25.0}"},
      {"G.scale_rect(rc(0, 0, 100, 50), 2, 0.5, 0)", "{:x=>-50.0, :y=>0, :w=>200, :h=>100}"},
      {"G.scale_rect_extended(rc(0, 0, 100, 50), percentage_x: 2, anchor_x: 1)",
       "{:x=>-100, :y=>0.0, :w=>200, :h=>50.0}"},
  });
}

TEST_F(KilnGeometryTest, QuadTreePlacesEachRectangleInTheSmallestQuadrantHoldingIt) {
  eval("$a = rc(0, 0, 10, 10); $b = rc(90, 90, 10, 10); $c = rc(40, 40, 20, 20)\n"
       "$tree = G.quad_tree_create([$a, $b, $c])");
  check({
      {"G.quad_tree_bounding_box([$a, $b, $c])", "{:x=>0, :y=>0, :w=>100, :h=>100}"},
      {"$tree.keys", "[:bounding_box, :rects, :top_left, :top_right, :bottom_left, :bottom_right]"},
      // $c straddles the centre and stays at the root.
      {"$tree[:rects].map(&:object_id) == [$c.object_id]", "true"},
      {"[$tree[:top_left], $tree[:bottom_right]]", "[nil, nil]"},
      // $a: 0..50, 0..25, 0..12.5; 0..6.25 is too small.
      {"n = $tree[:bottom_left][:bottom_left][:bottom_left]; [n[:bounding_box], n[:rects].length, "
       "n[:rects][0].equal?($a), n[:bottom_left]]",
       "[{:x=>0, :y=>0, :w=>12.5, :h=>12.5}, 1, true, nil]"},
      {"n = $tree[:top_right][:top_right][:top_right]; [n[:bounding_box], n[:rects][0].equal?($b)]",
       "[{:x=>87.5, :y=>87.5, :w=>12.5, :h=>12.5}, true]"},
      // A rectangle as large as the box fits no quadrant.
      {"G.create_quad_tree([rc(0, 0, 4, 4)])[:rects].length", "1"},
      {"G.quad_tree_create([])", "{:bounding_box=>{:x=>0, :y=>0, :w=>0, :h=>0}, :rects=>[], :top_left=>nil, "
                                 ":top_right=>nil, :bottom_left=>nil, :bottom_right=>nil}"},
      // Anchored and negative-size rectangles are boxed as the tests read them.
      {"G.quad_tree_bounding_box([rc(10, 10, 10, 10).merge(anchor_x: 1, anchor_y: 0.5), rc(30, 30, -10, -5)])",
       "{:x=>0, :y=>5.0, :w=>30, :h=>25.0}"},
      // Identical points do not send the descent on forever.
      {"G.quad_tree_create(Array.new(50) { rc(7, 7, 0, 0) })[:bounding_box]", "{:x=>7, :y=>7, :w=>0, :h=>0}"},
  });
}

// The native search over a tree built here finds an intersecting rectangle
// exactly when the brute-force search does, including rectangles inserted
// later outside the first bounding box.
TEST_F(KilnGeometryTest, QuadTreeSearchAgreesWithBruteForce) {
  std::string mismatches = rb_inspect(R"RUBY(
    rng = Random.new(12)
    rects = Array.new(300) { rc(rng.rand(1200), rng.rand(700), 1 + rng.rand(40), 1 + rng.rand(40)) }
    tree = G.quad_tree_create(rects)
    late = [rc(-200, -200, 30, 30), rc(2000, 900, 50, 50), rc(600, 300, 5, 5)]
    late.each { |r| G.quad_tree_insert_rect(tree, r) }
    all = rects + late
    bad = []
    queries = Array.new(400) { rc(rng.rand(1400) - 200, rng.rand(900) - 200, 1 + rng.rand(60), 1 + rng.rand(60)) }
    queries += late.map { |r| r.merge(x: r[:x] + 1, y: r[:y] + 1) }
    queries.each do |q|
      found = G.find_intersect_rect_quad_tree(q, tree)
      expected = G.find_intersect_rect(q, all)
      bad << q if found.nil? != expected.nil?
      bad << q if found && !G.intersect_rect?(q, found)
    end
    [queries.length, bad]
  )RUBY");
  EXPECT_EQ(mismatches, "[403, []]");
}

TEST_F(KilnGeometryTest, DeprecatedNames) {
  EXPECT_NE(raised("G.intersects_rect?(rc(0, 0, 1, 1), rc(0, 0, 1, 1))").find("~intersect_rect?~"),
            std::string::npos);
  EXPECT_NE(raised("entity(x: 0, y: 0, w: 1, h: 1).intersects_rect?(rc(0, 0, 1, 1))").find("~intersect_rect?~"),
            std::string::npos);
  EXPECT_NE(raised("G.angle_given_point(pt(0, 0), pt(1, 1))").find("~angle_from~"), std::string::npos);
  take_log_messages();
  check({
      {"G.to_square(10, 100, 100)", "[95.0, 95.0, 10, 10]"},
      {"G.to_square(10, 100, 100, 0, 1)", "[100, 90, 10, 10]"},
  });
  std::vector<std::string> log = take_log_messages();
  int warnings = 0;
  for (const std::string& line : log) {
    if (line.find("~Geometry::to_square~ is deprecated") != std::string::npos) warnings++;
  }
  EXPECT_EQ(warnings, 1);
}

}  // namespace
