// Method tables: each kind defines the entries where scripts call them, with
// the arguments passed through, in table order (a later entry of the same
// name replaces an earlier one).
#include <gtest/gtest.h>
#include <mruby.h>

#include "script/method_table.h"
#include "support/test_support.h"

namespace {

mrb_value answer_first(mrb_state*, mrb_value) { return mrb_fixnum_value(1); }
mrb_value answer_second(mrb_state*, mrb_value) { return mrb_fixnum_value(2); }
mrb_value answer_count(mrb_state* mrb, mrb_value) { return mrb_fixnum_value(mrb_get_argc(mrb)); }

class MethodTableTest : public InterpreterTest {};

TEST_F(MethodTableTest, EachKindDefinesWhereScriptsCallIt) {
  static const MethodEntry kEntries[] = {
      {"first", answer_first, MRB_ARGS_NONE()},
      {"count", answer_count, MRB_ARGS_REQ(2)},
  };
  struct Case {
    MethodKind kind;
    const char* ruby;      // run after the class Subject is defined
    const char* expected;  // inspect of the result
  };
  const Case kCases[] = {
      {MethodKind::kInstance,
       "[Subject.new.first, Subject.new.count(7, 8), Subject.respond_to?(:first)]", "[1, 2, false]"},
      {MethodKind::kClass, "[Subject.first, Subject.count(7, 8), Subject.new.respond_to?(:first)]",
       "[1, 2, false]"},
      {MethodKind::kClassAndInstance, "[Subject.first, Subject.new.first, Subject.new.count(1, 2)]",
       "[1, 1, 2]"},
      {MethodKind::kModuleFunction,
       "[Subject.first, Subject.count(1, 2), Class.new { include Subject }.new.send(:first)]",
       "[1, 2, 1]"},
  };
  for (const Case& c : kCases) {
    eval("Object.send(:remove_const, :Subject) if Object.const_defined?(:Subject)");
    RClass* subject = c.kind == MethodKind::kModuleFunction
                          ? mrb_define_module(mrb_, "Subject")
                          : mrb_define_class(mrb_, "Subject", mrb_->object_class);
    define_methods(mrb_, subject, kEntries, c.kind);
    EXPECT_EQ(inspect(eval(c.ruby)), c.expected) << c.ruby;
  }
}

TEST_F(MethodTableTest, ALaterEntryOfTheSameNameWins) {
  static const MethodEntry kEntries[] = {
      {"answer", answer_first, MRB_ARGS_NONE()},
      {"answer", answer_second, MRB_ARGS_NONE()},
  };
  define_methods(mrb_, mrb_define_class(mrb_, "Twice", mrb_->object_class), kEntries);
  EXPECT_EQ(inspect(eval("Twice.new.answer")), "2");
}

}  // namespace
