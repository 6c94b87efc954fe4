// The per-interpreter symbol table: every entry names what it says in each
// interpreter, also in one made at the address of a closed one that interned
// its names in another order; the primitive field lookup; and every Ruby
// method the engine calls is one the script layer defines.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <mruby.h>
#include <mruby/class.h>

#include "script/symbol_cache.h"
#include "support/fixed_address_interpreter.h"
#include "support/kiln_test_support.h"

namespace {

struct NamedMember {
  mrb_sym ScriptSymbols::*member;
  const char* name;
};

#define MARROWLARK_NAMED_MEMBER(id, name, ...) {&ScriptSymbols::id, name},
const NamedMember kNamedMembers[] = {
    MARROWLARK_RUBY_METHODS(MARROWLARK_NAMED_MEMBER)
    MARROWLARK_SCRIPT_KEYS(MARROWLARK_NAMED_MEMBER)};
#undef MARROWLARK_NAMED_MEMBER

std::string name_of(mrb_state* mrb, mrb_sym symbol) {
  mrb_int length = 0;
  const char* name = mrb_sym_name_len(mrb, symbol, &length);
  return name != nullptr ? std::string(name, static_cast<size_t>(length)) : "(no symbol)";
}

// Checks every symbol of the interpreter's table against its name.
void expect_table_names_its_symbols(mrb_state* mrb, const char* which) {
  const ScriptSymbols& s = script_symbols(mrb);
  for (const NamedMember& entry : kNamedMembers) {
    EXPECT_EQ(name_of(mrb, s.*entry.member), entry.name) << which;
  }
  const char* const kWords[] = {"one", "two", "three", "four"};
  const char* const kSticks[] = {"left_analog_x", "left_analog_y", "right_analog_x",
                                 "right_analog_y"};
  for (int player = 0; player < kControllerPlayers; player++) {
    char name[64];
    for (int axis = 0; axis < 4; axis++) {
      std::snprintf(name, sizeof(name), "%s_player_%d", kSticks[axis], player + 1);
      EXPECT_EQ(name_of(mrb, s.analog_sticks[player][axis]), name) << which;
    }
    std::snprintf(name, sizeof(name), "controller_%s_connected", kWords[player]);
    EXPECT_EQ(name_of(mrb, s.controller_connected[player]), name) << which;
    std::snprintf(name, sizeof(name), "controller_%s_disconnected", kWords[player]);
    EXPECT_EQ(name_of(mrb, s.controller_disconnected[player]), name) << which;
  }
  for (int field = 0; field < kFieldCount; field++) {
    EXPECT_EQ(field_of_symbol(s, s.fields[field]), field)
        << name_of(mrb, s.fields[field]) << " " << which;
  }
}

TEST(SymbolCacheTest, EachInterpreterGetsItsOwnSymbolsAlsoAtTheAddressOfAClosedOne) {
  // The first interpreter interns padding before the engine's names, the
  // second does not: the same names get other numbers in each.
  void* first_address = nullptr;
  for (int round = 0; round < 2; round++) {
    mrb_state* mrb = open_interpreter_at_fixed_address();
    ASSERT_NE(mrb, nullptr);
    if (round == 0) {
      first_address = mrb;
      for (int i = 0; i < 300; i++) {
        char name[48];
        std::snprintf(name, sizeof(name), "a_longer_padding_symbol_%d", i);
        mrb_intern_cstr(mrb, name);
      }
    } else {
      ASSERT_EQ(static_cast<void*>(mrb), first_address);
    }
    expect_table_names_its_symbols(mrb, round == 0 ? "first interpreter" : "second interpreter");
    // Answered from the same table afterwards.
    EXPECT_EQ(&script_symbols(mrb), &script_symbols(mrb));
    mrb_close(mrb);
  }
}

TEST(SymbolCacheTest, FieldLookupAnswersNoFieldForOtherSymbols) {
  mrb_state* mrb = open_interpreter_at_fixed_address();
  ASSERT_NE(mrb, nullptr);
  const ScriptSymbols& s = script_symbols(mrb);
  struct Case {
    const char* key;
    int field;
  };
  const Case kCases[] = {
      {"x", kFieldX},
      {"path", kFieldPath},
      {"vertical_alignment_enum", kFieldVerticalAlignmentEnum},
      {"size_px", kFieldSizePx},
      {"source_y3", kFieldSourceY3},
      {"xx", kNoField},
      {"paths", kNoField},
      {"a_key_no_primitive_has_and_much_longer_than_the_rest", kNoField},
      {"", kNoField},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(field_of_symbol(s, mrb_intern_cstr(mrb, c.key)), c.field) << c.key;
  }
  // Hundreds of other symbols: none is taken for a field.
  for (int i = 0; i < 500; i++) {
    char name[32];
    std::snprintf(name, sizeof(name), "k%d", i);
    EXPECT_EQ(field_of_symbol(s, mrb_intern_cstr(mrb, name)), kNoField) << name;
  }
  mrb_close(mrb);
}

class RuntimeMethodsTest : public KilnTest {};

TEST_F(RuntimeMethodsTest, EveryMethodTheEngineCallsIsDefinedWhereTheListSays) {
  ASSERT_GT(kRubyMethodNameCount, 0);
  std::vector<std::string> missing;
  for (int i = 0; i < kRubyMethodNameCount; i++) {
    const RubyMethodName& method = kRubyMethodNames[i];
    if (method.defined_by[0] == '\0') continue;  // defined by games, when at all
    mrb_value owner = eval(method.defined_by);
    ASSERT_TRUE(mrb_class_p(owner) || mrb_module_p(owner)) << method.defined_by;
    if (!mrb_obj_respond_to(mrb_, mrb_class_ptr(owner), mrb_intern_cstr(mrb_, method.name))) {
      missing.push_back(std::string(method.defined_by) + "#" + method.name);
    }
  }
  EXPECT_TRUE(missing.empty()) << ::testing::PrintToString(missing);
}

}  // namespace
