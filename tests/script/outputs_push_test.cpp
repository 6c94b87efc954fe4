// NOX::OutputsArray#<< with the native fast path for Hashes in front of the
// script layer's own #<<: the same results, counts and errors as the
// script version for every kind of value, and an add_dwim overridden in a
// subclass still sees the Hashes.
#include <string>

#include <gtest/gtest.h>

#include "script/shared_natives.h"
#include "support/kiln_test_support.h"

namespace {

// The script layer loaded first and the natives defined after it, as boot
// does.
class OutputsPushTest : public SharedNativesTest {};

TEST_F(OutputsPushTest, TheNativePushStandsInFrontOfTheScriptVersion) {
  EXPECT_EQ(rb("[NOX::OutputsArray.instance_method(:<<).source_location.nil?,"
               " NOX::OutputsArray.instance_method(:__push_general__).source_location.nil?]"),
            "[true, false]");
}

TEST_F(OutputsPushTest, PushesGiveTheScriptLayersResults) {
  const RubyCase cases[] = {
      // Hashes are appended as they are and counted; nil and false are
      // counted and ignored; the collection is returned.
      {"c = NOX::SpritesOutputsArray.new; r = (c << { x: 1 }); c << nil; c << false;"
       " [c, r.equal?(c), $perf_counter_outputs_push_count]",
       "[[{:x=>1}], true, 3]"},
      {"h = { path: 'a' }; c = NOX::SpritesOutputsArray.new; c << h; c << h; c[0].equal?(h) && c.length",
       "2"},
      // Everything else takes the script layer's way.
      {"c = NOX::SpritesOutputsArray.new; c << [{ x: 1 }, nil, [{ x: 2 }]];"
       " [c, $perf_counter_outputs_push_count]",
       "[[{:x=>1}, {:x=>2}], 1]"},
      {"c = NOX::SolidsOutputsArray.new; c << [0, 0, 10, 10];"
       " [c.length, c[0].primitive_marker, $perf_counter_primitive_is_array]",
       "[1, :solid, 1]"},
      {"c = NOX::LabelsOutputsArray.new; c << 5; c << 'text'; c", "[]"},
      {"c = NOX::SpritesOutputsArray.new; c << (1..2).map { |i| { x: i } }.each; c",
       "[{:x=>1}, {:x=>2}]"},
      // A subclass that overrides add_dwim sees Hashes too.
      {"class WrappingOutputs < NOX::SpritesOutputsArray; def add_dwim(o); super({ wrapped: o }); end; end;"
       " c = WrappingOutputs.new; c << { x: 1 }; c",
       "[{:wrapped=>{:x=>1}}]"},
  };
  for (const RubyCase& c : cases) {
    eval("$perf_counter_outputs_push_count = 0; $perf_counter_primitive_is_array = 0");
    EXPECT_EQ(rb(c.ruby), c.expected) << c.ruby;
  }
}

TEST_F(OutputsPushTest, ErrorsStayTheScriptLayers) {
  // A counter that is not a number fails as the script version does.
  EXPECT_NE(eval_error("$perf_counter_outputs_push_count = nil; NOX::SpritesOutputsArray.new << { x: 1 }"),
            "");
  EXPECT_NE(eval_error("$perf_counter_outputs_push_count = 0; NOX::SpritesOutputsArray.new.freeze << { x: 1 }"),
            "");
}

TEST_F(OutputsPushTest, DefiningTheNativesAgainKeepsOneScriptFallback) {
  define_shared_natives(mrb_);
  // A second install must not make the native push its own fallback (the
  // general path would call itself without end).
  EXPECT_EQ(rb("c = NOX::SolidsOutputsArray.new; c << [[0, 0, 1, 1], [2, 2, 3, 3]]; c.length"), "2");
  EXPECT_EQ(rb("NOX::OutputsArray.instance_method(:__push_general__).source_location.nil?"), "false");
}

}  // namespace
