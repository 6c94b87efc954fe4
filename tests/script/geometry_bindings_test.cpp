// NOX::Geometry's native rectangle queries: intersect_rect? with tolerance
// and anchors, its ArgumentError, the list searches, the search of a
// script-side quad tree and find_collisions, with tables of rectangles that
// include edge-touching cases, checked against a brute-force answer.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "script/shared_natives.h"
#include "support/kiln_test_support.h"

namespace {

class GeometryNativesTest : public SharedNativesTest {
 protected:
  void SetUp() override {
    SharedNativesTest::SetUp();
    if (HasFatalFailure()) return;
    eval(
        "G = NOX::Geometry\n"
        "def r(x, y, w, h, id = nil); { x: x, y: y, w: w, h: h, id: id }; end\n"
        "class Box\n"
        "  attr_reader :x, :y, :w, :h, :id\n"
        "  def initialize(x, y, w, h, id); @x = x; @y = y; @w = w; @h = h; @id = id; end\n"
        "  def inspect; \"Box#{@id}\"; end\n"
        "end\n"
        "class AnchoredBox < Box\n"
        "  def anchor_x; 0.5; end\n"
        "  def anchor_y; 0.5; end\n"
        "end\n"
        // find_collisions' answer as sorted [id, id] pairs.
        "def collision_ids(rects)\n"
        "  G.find_collisions(rects).map { |k, v| [k[:id], v[:id]] }.sort\n"
        "end");
  }
};

}  // namespace

TEST_F(GeometryNativesTest, IntersectRectNeedsAnOverlapOfTwiceTheTolerance) {
  const RubyCase cases[] = {
      {"G.intersect_rect?(r(0, 0, 10, 10), r(5, 5, 10, 10))", "true"},
      {"G.intersect_rect?(r(0, 0, 10, 10), r(20, 0, 10, 10))", "false"},
      // Sharing an edge: apart with the default tolerance, overlapping by 0
      // with tolerance 0.
      {"G.intersect_rect?(r(0, 0, 10, 10), r(10, 0, 10, 10))", "false"},
      {"G.intersect_rect?(r(0, 0, 10, 10), r(10, 0, 10, 10), 0)", "true"},
      {"G.intersect_rect?(r(0, 0, 10, 10), r(10.5, 0, 10, 10), 0)", "false"},
      {"G.intersect_rect?(r(0, 0, 10, 10), r(0, 10, 10, 10))", "false"},
      // An overlap of exactly 2t passes; less does not.
      {"G.intersect_rect?(r(0, 0, 10, 10), r(9.8, 0, 10, 10))", "true"},
      {"G.intersect_rect?(r(0, 0, 10, 10), r(9.9, 0, 10, 10))", "false"},
      {"G.intersect_rect?(r(0, 0, 10, 10), r(9, 0, 10, 10), 0.5)", "true"},
      {"G.intersect_rect?(r(0, 0, 10, 10), r(9.5, 0, 10, 10), 0.5)", "false"},
      // A non-numeric tolerance is the default.
      {"G.intersect_rect?(r(0, 0, 10, 10), r(9.9, 0, 10, 10), :loose)", "false"},
      // anchor_x 0.5 moves a Hash rectangle left by half its width.
      {"G.intersect_rect?(r(0, 0, 10, 10), r(12, 0, 10, 10).merge(anchor_x: 0.5))", "true"},
      {"G.intersect_rect?(r(0, 0, 10, 10), r(16, 0, 10, 10).merge(anchor_x: 0.5))", "false"},
      {"G.intersect_rect?(r(0, 20, 10, 10).merge(anchor_y: 1), r(0, 0, 10, 15))", "true"},
      {"G.intersect_rect?(r(0, 0, 10, 10), r(0, 0, 10, 10).merge(anchor_x: :left))", "true"},
      // Objects: their methods, and anchors only when they have them.
      {"G.intersect_rect?(Box.new(0, 0, 10, 10, 1), Box.new(12, 0, 10, 10, 2))", "false"},
      {"G.intersect_rect?(Box.new(0, 0, 10, 10, 1), AnchoredBox.new(12, 0, 10, 10, 2))", "true"},
      {"G.intersect_rect?(NOX::OpenEntity.new.tap { |e| e.x = 0; e.y = 0; e.w = 5; e.h = 5 },"
       " r(4, 4, 5, 5))",
       "true"},
      {"G.intersect_rect?([0, 0, 10, 10].solid, r(5, 5, 1, 1))", "true"},
      // The instance method uses the receiver as the first rectangle.
      {"NOX::OpenEntity.new.tap { |e| e.x = 0; e.y = 0; e.w = 5; e.h = 5 }"
       ".intersect_rect?(r(4, 4, 5, 5))",
       "true"},
      {"NOX::OpenEntity.new.tap { |e| e.x = 0; e.y = 0; e.w = 5; e.h = 5 }"
       ".intersect_rect?(r(4, 4, 5, 5), 1)",
       "false"},
  };
  for (const RubyCase& c : cases) {
    EXPECT_EQ(rb(c.ruby), c.expected) << c.ruby;
  }
}

TEST_F(GeometryNativesTest, InvalidRectanglesRaiseTheArgumentError) {
  const char* const calls[] = {
      "G.intersect_rect?({ x: 1, y: 2, w: 3 }, r(0, 0, 1, 1))",
      "G.intersect_rect?(r(0, 0, 1, 1), { x: 1, y: 2, w: 3, h: 'tall' })",
      "G.intersect_rect?(r(0, 0, 1, 1), Object.new)",
      "G.find_intersect_rect(r(0, 0, 1, 1), [r(5, 5, 1, 1), { x: 0 }])",
  };
  for (const char* call : calls) {
    std::string message = rb(std::string("begin; ") + call +
                             "; nil; rescue ArgumentError => e; e.message; end");
    EXPECT_NE(message.find("* ERROR: ~Geometry::intersect_rect~\\nI was given arguments that look "
                           "invalid.\\n** rect_one:\\n"),
              std::string::npos)
        << call << " -> " << message;
  }
  EXPECT_EQ(rb("begin; G.intersect_rect?({ x: 1 }, { y: 2 }); rescue ArgumentError => e; e.message; end"),
            "\"* ERROR: ~Geometry::intersect_rect~\\nI was given arguments that look invalid.\\n"
            "** rect_one:\\n{:x=>1}\\n** rect_two:\\n{:y=>2}\\n** NOTE:\\n~intersect_rect?~ must be "
            "given two objects that ~respond_to?~ ~:x~, ~:y~, ~:w~, and ~:h~ all of which must "
            "return ~Numeric~ values.\"");
}

TEST_F(GeometryNativesTest, ListSearchesAnswerInOrder) {
  eval("$list = [r(50, 50, 5, 5, :far), r(8, 8, 5, 5, :second), r(0, 0, 5, 5, :first), "
       "r(10, 0, 5, 5, :touching)]");
  const RubyCase cases[] = {
      {"G.find_intersect_rect(r(4, 4, 6, 6), $list)[:id]", ":second"},
      {"G.find_all_intersect_rect(r(4, 4, 6, 6), $list).map { |e| e[:id] }", "[:second, :first]"},
      {"G.find_all_intersect_rect(r(4, 4, 6, 6), $list, 0).map { |e| e[:id] }",
       "[:second, :first, :touching]"},
      {"G.find_intersect_rect(r(100, 100, 1, 1), $list)", "nil"},
      {"G.find_all_intersect_rect(r(100, 100, 1, 1), $list)", "[]"},
      {"G.find_intersect_rect(nil, $list)", "nil"},
      {"G.find_intersect_rect(r(0, 0, 1, 1), nil)", "nil"},
      {"G.find_intersect_rect(r(0, 0, 1, 1), [])", "nil"},
      {"G.find_all_intersect_rect(nil, $list)", "[]"},
      // Instance method form, for objects that include the module.
      {"NOX::OpenEntity.new.find_intersect_rect(r(4, 4, 6, 6), $list)[:id]", ":second"},
  };
  for (const RubyCase& c : cases) {
    EXPECT_EQ(rb(c.ruby), c.expected) << c.ruby;
  }
}

TEST_F(GeometryNativesTest, QuadTreeSearchVisitsQuadrantsInOrderAndPrunes) {
  eval(
      "def node(box, rects, tl = nil, tr = nil, bl = nil, br = nil)\n"
      "  { bounding_box: box, rects: rects, top_left: tl, top_right: tr, bottom_left: bl,"
      "    bottom_right: br }\n"
      "end\n"
      "$tree = node(r(0, 0, 100, 100), [r(40, 40, 20, 20, :root)],\n"
      "  node(r(0, 50, 50, 50), [r(10, 60, 10, 10, :tl)]),\n"
      "  node(r(50, 50, 50, 50), [r(60, 60, 10, 10, :tr)]),\n"
      "  node(r(0, 0, 50, 50), [r(10, 10, 10, 10, :bl)]),\n"
      "  node(r(50, 0, 50, 50), [r(60, 10, 10, 10, :br)],\n"
      "    nil, nil, nil, node(r(75, 0, 25, 25), [r(80, 5, 5, 5, :deep)])))\n"
      // A child whose box lies outside its rectangles is pruned with them.
      "$pruned = node(r(0, 0, 10, 10), [], node(r(50, 50, 10, 10), [r(0, 0, 10, 10, :hidden)]))");
  const RubyCase cases[] = {
      {"G.find_intersect_rect_quad_tree(r(45, 45, 2, 2), $tree)[:id]", ":root"},
      {"G.find_intersect_rect_quad_tree(r(12, 62, 2, 2), $tree)[:id]", ":tl"},
      {"G.find_intersect_rect_quad_tree(r(62, 62, 2, 2), $tree)[:id]", ":tr"},
      {"G.find_intersect_rect_quad_tree(r(12, 12, 2, 2), $tree)[:id]", ":bl"},
      {"G.find_intersect_rect_quad_tree(r(62, 12, 2, 2), $tree)[:id]", ":br"},
      {"G.find_intersect_rect_quad_tree(r(81, 6, 2, 2), $tree)[:id]", ":deep"},
      // Spans two quadrants: top_left is searched before top_right.
      {"G.find_intersect_rect_quad_tree(r(15, 62, 50, 2), $tree)[:id]", ":tl"},
      {"G.find_intersect_rect_quad_tree(r(30, 80, 2, 2), $tree)", "nil"},
      {"G.find_intersect_rect_quad_tree(r(200, 200, 2, 2), $tree)", "nil"},
      {"G.find_intersect_rect_quad_tree(r(2, 2, 2, 2), $pruned)", "nil"},
      {"G.find_intersect_rect_quad_tree(nil, $tree)", "nil"},
      {"G.find_intersect_rect_quad_tree(r(2, 2, 2, 2), nil)", "nil"},
  };
  for (const RubyCase& c : cases) {
    EXPECT_EQ(rb(c.ruby), c.expected) << c.ruby;
  }
}

TEST_F(GeometryNativesTest, FindCollisionsMapsEachOverlappingRectangleToAnother) {
  const RubyCase cases[] = {
      {"collision_ids(nil)", "[]"},
      {"collision_ids([])", "[]"},
      {"collision_ids([r(0, 0, 10, 10, :a)])", "[]"},
      // Two identical rectangles map to each other.
      {"collision_ids([r(0, 0, 10, 10, :a), r(0, 0, 10, 10, :b)])", "[[:a, :b], [:b, :a]]"},
      // Touching edges and corners count.
      {"collision_ids([r(0, 0, 10, 10, :a), r(10, 0, 10, 10, :b)])", "[[:a, :b], [:b, :a]]"},
      {"collision_ids([r(0, 0, 10, 10, :a), r(10, 10, 10, 10, :b)])", "[[:a, :b], [:b, :a]]"},
      {"collision_ids([r(0, 0, 10, 10, :a), r(10.5, 0, 10, 10, :b)])", "[]"},
      // A chain. b and c cross a quadrant boundary that a fits inside, so
      // they share a node above a's: b meets c in that node's list before
      // the search reaches a.
      {"collision_ids([r(0, 0, 10, 10, :a), r(5, 0, 10, 10, :b), r(12, 0, 10, 10, :c), "
       "r(100, 100, 1, 1, :d)])",
       "[[:a, :b], [:b, :c], [:c, :b]]"},
      // Across the root's quadrant boundaries and at negative coordinates.
      {"collision_ids([r(-50, -50, 10, 10, :a), r(45, 45, 10, 10, :b), r(50, 50, 10, 10, :c), "
       "r(-45, -45, 1, 1, :d)])",
       "[[:a, :d], [:b, :c], [:c, :b], [:d, :a]]"},
      // Zero-size rectangles on quadrant boundaries stop descending. The
      // first quadrant (holding dot2's chain) is searched before the fourth.
      {"collision_ids([r(0, 0, 100, 100, :big), r(50, 50, 0, 0, :dot), r(25, 25, 0, 0, :dot2)])",
       "[[:big, :dot2], [:dot, :big], [:dot2, :big]]"},
      {"collision_ids([r(50, 50, 0, 0, :a), r(50, 50, 0, 0, :b), r(0, 0, 100, 0, :c)])",
       "[[:a, :b], [:b, :a]]"},
  };
  for (const RubyCase& c : cases) {
    EXPECT_EQ(rb(c.ruby), c.expected) << c.ruby;
  }
  // The same object twice is not a collision with itself.
  EXPECT_EQ(rb("a = r(0, 0, 5, 5, :a); collision_ids([a, a])"), "[]");
  // Objects are read through their methods; non-numbers read as 0.
  EXPECT_EQ(rb("G.find_collisions([Box.new(0, 0, 5, 5, 1), Box.new(5, 0, 5, 5, 2), "
               "Box.new(nil, :y, 'w', 1, 3)]).map { |k, v| [k.id, v.id] }.sort"),
            "[[1, 2], [2, 1], [3, 1]]");
}

TEST_F(GeometryNativesTest, FindCollisionsAgreesWithBruteForce) {
  // Deterministic pseudo-random rectangles, many with shared edges (integer
  // grid), compared with an all-pairs test of the same overlap rule.
  eval(
      "seed = 12345\n"
      "rnd = lambda { |n| seed = (seed * 1103515245 + 12345) % 2147483648; seed % n }\n"
      "$rects = (0...400).map { |i| r(rnd.call(200) - 100, rnd.call(200) - 100,\n"
      "                               rnd.call(12), rnd.call(12), i) }\n"
      "def touch?(a, b)\n"
      "  a[:x] <= b[:x] + b[:w] && b[:x] <= a[:x] + a[:w] &&\n"
      "    a[:y] <= b[:y] + b[:h] && b[:y] <= a[:y] + a[:h]\n"
      "end\n"
      "$expected = $rects.select { |a| $rects.any? { |b| !a.equal?(b) && touch?(a, b) } }"
      ".map { |a| a[:id] }\n"
      "$found = G.find_collisions($rects)");
  EXPECT_EQ(rb("$found.keys.map { |k| k[:id] }.sort == $expected.sort"), "true");
  EXPECT_EQ(rb("$found.all? { |k, v| !k.equal?(v) && touch?(k, v) }"), "true");
  EXPECT_EQ(rb("$expected.length > 50"), "true");
}
