// Fn, Array#a_map / #a_each and NOX::OutputsArray#resolved? / #add_dwim,
// installed natively over the script layer.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "script/kiln_image.h"
#include "script/script_host.h"
#include "script/shared_natives.h"
#include "support/kiln_test_support.h"

namespace {

class CollectionNativesTest : public SharedNativesTest {};

}  // namespace

// Each probe returns nil only when the method is a C function. A method still defined in script
// would report a file and line pair instead, so any leftover script definition shows up in this
// array.
TEST_F(CollectionNativesTest, NativeMethodsReplaceTheScriptVersions) {
  // C functions have no source location.
  EXPECT_EQ(rb("[NOX::OutputsArray.instance_method(:add_dwim).source_location,"
               " NOX::OutputsArray.instance_method(:resolved?).source_location,"
               " NOX::Geometry.method(:intersect_rect?).source_location,"
               " Fn.method(:map).source_location, [].method(:a_map).source_location]"),
            "[nil, nil, nil, nil, nil]");
}

// Recorder logs its arguments, so each case checks two things: what the walk returns, and the
// order and arguments of the calls it made.
TEST_F(CollectionNativesTest, FnCallsPerElementInOrder) {
  eval(
      "class Recorder\n"
      "  attr_reader :calls\n"
      "  def initialize; @calls = []; end\n"
      "  def one(e); @calls << e; end\n"
      "  def two(e, i); @calls << [e, i]; end\n"
      "end");
  // The each-style walks return nil, while map builds a new array. A nil collection makes no
  // calls, a String method name works like a Symbol, and map also accepts a Range.
  const RubyCase cases[] = {
      {"r = Recorder.new; [Fn.each_send([3, 1, 2], r, :one), r.calls]", "[nil, [3, 1, 2]]"},
      {"r = Recorder.new; [Fn.each_send(nil, r, :one), r.calls]", "[nil, []]"},
      {"r = Recorder.new; Fn.each_send([1], r, 'one'); r.calls", "[1]"},
      {"r = Recorder.new; [Fn.each_with_index_send([:a, :b], r, :two), r.calls]",
       "[nil, [[:a, 0], [:b, 1]]]"},
      {"out = []; [Fn.each([1, 2]) { |e| out << e * 10 }, out]", "[nil, [10, 20]]"},
      {"out = []; [Fn.each_with_index([:x, :y]) { |e, i| out << [i, e] }, out]",
       "[nil, [[0, :x], [1, :y]]]"},
      {"Fn.map([1, 2, 3]) { |e| e * e }", "[1, 4, 9]"},
      {"Fn.map([]) { |e| e }", "[]"},
      {"Fn.map(1..3) { |e| -e }", "[-1, -2, -3]"},
      {"[1, 2, 3].a_map { |e| e + 1 }", "[2, 3, 4]"},
      {"out = []; [[4, 5].a_each { |e| out << e }, out]", "[nil, [4, 5]]"},
  };
  for (const RubyCase& c : cases) {
    EXPECT_EQ(rb(c.ruby), c.expected) << c.ruby;
  }
  // With no block to call, Fn.each raises rather than doing nothing.
  EXPECT_NE(eval_error("Fn.each([1])"), "");
  // A receiver that lacks the named method makes each_send raise instead of skipping the element.
  EXPECT_NE(eval_error("Fn.each_send([1], Object.new, :nope)"), "");
}

TEST_F(CollectionNativesTest, TruthyIvarsNamesTheSetOnesOrAnswersNil) {
  eval(
      "class KeySet\n"
      "  def initialize; @a = 5; @b = false; @c = nil; @d = 'x'; @e = 0; end\n"
      "end");
  // Ruby treats 0 as truthy, so @e is listed. @b (false), @c (nil) and the never-assigned name are
  // left out. The result follows the order of the requested names. When nothing is set, the answer
  // is nil rather than an empty array.
  const RubyCase cases[] = {
      {"Fn.__truthy_ivars__(KeySet.new, %i[@a @b @c @d @e @never_set])", "[:@a, :@d, :@e]"},
      {"Fn.__truthy_ivars__(KeySet.new, %i[@e @d @a])", "[:@e, :@d, :@a]"},
      {"Fn.__truthy_ivars__(KeySet.new, %i[@b @c @never_set])", "nil"},
      {"Fn.__truthy_ivars__(KeySet.new, [])", "nil"},
      {"Fn.__truthy_ivars__(KeySet.new, ['@a', 7, :@d])", "[:@d]"},
      {"Fn.__truthy_ivars__(42, %i[@a])", "nil"},
  };
  // Names that are not Symbols ('@a' and 7) are skipped. A receiver without instance variables
  // (42) answers nil.
  for (const RubyCase& c : cases) {
    EXPECT_EQ(rb(c.ruby), c.expected) << c.ruby;
  }
  // A bare Symbol in place of the array of names raises.
  EXPECT_NE(eval_error("Fn.__truthy_ivars__(KeySet.new, :@a)"), "");
}

TEST_F(CollectionNativesTest, WalksStopAtTheArraysCurrentEnd) {
  // The walks read the length again at each index. Trace for Fn.map with shift: at index 0, shift
  // returns 1 and leaves [2, 3]; at index 1, shift returns 2 and leaves [3]; at index 2 the index
  // is not below the length 1, so the walk stops with [1, 2].
  const RubyCase cases[] = {
      // The block empties the array: the walk stops instead of reading on.
      {"a = [1, 2, 3, 4]; seen = []; a.a_each { |e| seen << e; a.clear }; seen", "[1]"},
      {"a = [1, 2, 3, 4]; seen = []; Fn.each(a) { |e| seen << e; a.pop }; seen", "[1, 2]"},
      {"a = [1, 2, 3, 4]; a.a_map { |e| a.pop; e }", "[1, 2]"},
      {"a = [1, 2, 3]; Fn.map(a) { |e| a.shift }", "[1, 2]"},
  };
  for (const RubyCase& c : cases) {
    EXPECT_EQ(rb(c.ruby), c.expected) << c.ruby;
  }
}

TEST_F(CollectionNativesTest, ResolvedMeansTheRendererKnowsWhatToDraw) {
  eval(
      "$c = NOX::SpritesOutputsArray.new\n"
      "class SelfDrawn; def draw_override(ffi); end; end\n"
      "class Marked; def initialize(m); @m = m; end; def primitive_marker; @m; end; end\n"
      "Point3 = Struct.new(:x, :y, :z)");
  // An object counts as resolved if it is a Hash, an OpenEntity, a Struct, something with
  // draw_override, or something whose primitive_marker is truthy and not :pending. A plain Array
  // only counts once .solid has marked it.
  const RubyCase cases[] = {
      {"$c.resolved?({})", "true"},
      {"$c.resolved?(NOX::OpenEntity.new)", "true"},
      {"$c.resolved?(Point3.new(1, 2, 3))", "true"},
      {"$c.resolved?(SelfDrawn.new)", "true"},
      {"$c.resolved?(Marked.new(:sprite))", "true"},
      {"$c.resolved?(Marked.new(:pending))", "false"},
      {"$c.resolved?(Marked.new(nil))", "false"},
      {"$c.resolved?(Marked.new(false))", "false"},
      {"$c.resolved?(Object.new)", "false"},
      {"$c.resolved?([0, 0, 10, 10])", "false"},
      {"$c.resolved?([0, 0, 10, 10].solid)", "true"},
      {"$c.resolved?(5)", "false"},
      {"$c.resolved?(nil)", "false"},
  };
  for (const RubyCase& c : cases) {
    EXPECT_EQ(rb(c.ruby), c.expected) << c.ruby;
  }
}

TEST_F(CollectionNativesTest, AddDwimSortsWhatIsPushed) {
  eval("Pair = Struct.new(:x, :y)\nclass Drawn; def draw_override(f); end; def inspect; 'Drawn'; end; end");
  struct DwimCase {
    const char* collection;
    const char* pushed;
    const char* contents;
  };
  // add_dwim drops nil, numbers, Strings, Symbols and booleans. It flattens lists of entries, but
  // keeps an all-number array whole as a single primitive. An unmarked Object is still added,
  // because this collection's resolved? answers false rather than raising.
  const DwimCase cases[] = {
      {"Solids", "nil", "[]"},
      {"Solids", "{ x: 1 }", "[{:x=>1}]"},
      {"Solids", "[{ x: 1 }, { x: 2 }]", "[{:x=>1}, {:x=>2}]"},
      {"Solids", "[]", "[]"},
      {"Solids", "5", "[]"},
      {"Solids", "'text'", "[]"},
      {"Solids", ":sym", "[]"},
      {"Solids", "true", "[]"},
      {"Solids", "Pair.new(1, 2)", "[#<struct Pair x=1, y=2>]"},
      {"Solids", "Drawn.new", "[Drawn]"},
      {"Solids", "[Drawn.new, { x: 1 }]", "[Drawn, {:x=>1}]"},
      // Another Enumerable becomes its to_a; an empty one adds nothing.
      {"Solids", "{ a: { x: 1 } }.values.each", "[{:x=>1}]"},
      {"Solids", "(1..0)", "[]"},
      // An array primitive is marked and added as one element.
      {"Solids", "[10, 20, 30, 40, 255, 0, 0]", "[[10, 20, 30, 40, 255, 0, 0]]"},
      {"Sprites", "[[0, 0, 10, 10, 'a.png'], [20, 0, 10, 10, 'b.png']]",
       "[[0, 0, 10, 10, \"a.png\"], [20, 0, 10, 10, \"b.png\"]]"},
      // Nested lists are walked element by element.
      {"Solids", "[[{ x: 1 }], [[{ x: 2 }], nil, []]]", "[{:x=>1}, {:x=>2}]"},
      {"Solids", "[[1, 2, 3, 4], { x: 5 }]", "[[1, 2, 3, 4], {:x=>5}]"},
      {"Solids", "Object.new.tap { |o| def o.inspect; 'obj'; end }", "[obj]"},
  };
  for (const DwimCase& c : cases) {
    // The Ruby source returns whether add_dwim gave back the receiver itself, followed by the
    // collection's contents.
    std::string ruby = std::string("c = NOX::") + c.collection + "OutputsArray.new; r = c.add_dwim(" +
                       c.pushed + "); [r.equal?(c), c]";
    // Every expectation starts with true, so add_dwim must return its receiver and allow chained
    // pushes.
    EXPECT_EQ(rb(ruby), std::string("[true, ") + c.contents + "]") << c.pushed;
  }
  // The marked array is the game's own array, now readable by name.
  EXPECT_EQ(rb("a = [10, 20, 30, 40]; c = NOX::SolidsOutputsArray.new; c.add_dwim(a); "
               "[c[0].equal?(a), a.w, a.primitive_marker]"),
            "[true, 30, :solid]");
}

// For example, c holds 2 hashes before pushing c into itself. The push appends those 2 once,
// giving 4 elements, instead of walking the growing array forever.
TEST_F(CollectionNativesTest, AddDwimTerminatesOnSelfAndCyclicArrays) {
  // Pushing a collection into itself appends its current elements once.
  EXPECT_EQ(rb("c = NOX::SolidsOutputsArray.new; c.add_dwim([{ x: 1 }, { x: 2 }]); c.add_dwim(c); "
               "c.map { |h| h[:x] }"),
            "[1, 2, 1, 2]");
  // An array that contains itself is refused with an error, not a crash.
  std::string error = eval_error("a = [[]]; a[0] << a; NOX::SolidsOutputsArray.new.add_dwim(a)");
  // Here a is [[a]], so flattening it never reaches a leaf. The walk has a depth limit and reports
  // it through this message.
  EXPECT_NE(error.find("nested too deeply"), std::string::npos) << error;
}

TEST_F(CollectionNativesTest, GenericCollectionsKeepTheirStrictResolvedCheck) {
  // add_dwim asks the collection's own resolved?, which raises for objects
  // without a marker in the generic collections.
  std::string error = eval_error("NOX::GenericOutputsArray.new.add_dwim([Object.new, Object.new])");
  EXPECT_NE(error.find("I don't know how to use the above Object with SDL's FFI."),
            std::string::npos)
      << error;
  // A Hash and an array marked with .solid both pass the strict check, so both are added and the
  // length is 2.
  EXPECT_EQ(rb("c = NOX::GenericOutputsArray.new; c.add_dwim([{ x: 1 }, [0, 0, 1, 1].solid]); c.length"),
            "2");
}

namespace {

// Tests run the FFI definitions before the script layer loads; boot runs
// them after. Either order must leave the natives in place.
class NativesBeforeScriptLayerTest : public InterpreterTest {};

}  // namespace

TEST_F(NativesBeforeScriptLayerTest, TheScriptLayerKeepsTheNativesDefinedBeforeIt) {
  define_shared_natives(mrb_);
  // This runs in the boot order: the natives are defined first, then the script image is loaded
  // over them.
  script_load_irep(mrb_, kiln_image, 0);
  // A pending exception here means the image failed to load, and the checks below would be
  // meaningless.
  ASSERT_EQ(mrb_->exc, nullptr);
  // The last entry checks that the collection chain still ends in Array two superclasses up.
  EXPECT_EQ(inspect(eval("[NOX::OutputsArray.instance_method(:add_dwim).source_location,"
                         " NOX::OutputsArray.instance_method(:resolved?).source_location,"
                         " NOX::Geometry.method(:intersect_rect?).source_location,"
                         " NOX::SpritesOutputsArray.superclass.superclass]")),
            "[nil, nil, nil, Array]");
  // << flattens nested lists and drops nil the same way add_dwim does, so the push leaves two
  // hashes.
  EXPECT_EQ(inspect(eval("$perf_counter_outputs_push_count = 0; c = NOX::SolidsOutputsArray.new;"
                         " c << [{ x: 1 }, nil, [{ x: 2 }]]; c")),
            "[{:x=>1}, {:x=>2}]");
}
