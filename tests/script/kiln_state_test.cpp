// args.state: open entities and nil punning, strict entities, entity ids,
// and state serialisation, including the literal reader that loads save
// files without evaluating them.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/kiln_runtime_support.h"

namespace {

// Fixture shared by every test here. Each test starts with a fresh open entity in $s and with
// $pwned set to nil. The refusal tests rely on $pwned staying nil to show that no loaded text ran
// code.
class KilnStateTest : public KilnRuntimeTest {
 protected:
  void SetUp() override {
    KilnRuntimeTest::SetUp();
    // If the base SetUp failed fatally, nothing is evaluated here, so the test stops on that first
    // failure.
    if (HasFatalFailure()) return;
    eval("$s = NOX::OpenEntity.new; $pwned = nil");
  }
};

}  // namespace

// Calling a setter or a further property on the nil that a missing property returns creates an
// OpenEntity under that name, and the entity records the name as :entity_name. The second `||=`
// sees c already set to 1, so c stays 1 rather than becoming 5.
TEST_F(KilnStateTest, NilPunningCreatesEntitiesAlongAChain) {
  eval("$s.player.x = 10; $s.a.b.c ||= 1; $s.a.b.c ||= 5");
  EXPECT_EQ(rb_inspect("[$s.player.class, $s.player.x, $s.player.as_hash[:entity_name]]"),
            "[NOX::OpenEntity, 10, :player]");
  EXPECT_EQ(rb_inspect("[$s.a.class, $s.a.b.class, $s.a.b.c]"),
            "[NOX::OpenEntity, NOX::OpenEntity, 1]");
  // The first `||=` stores an empty Array and `<<` appends :e1. The later `||=` finds a truthy
  // Array and keeps it, so [:other] is never stored.
  eval("$s.enemies ||= []; $s.enemies << :e1; $s.enemies ||= [:other]");
  EXPECT_EQ(rb_inspect("$s.enemies"), "[:e1]");
  EXPECT_TRUE(rb_b("$s.__touched__"));
}

TEST_F(KilnStateTest, NilIsArmedOnlyByTheLastReadOfAMissingProperty) {
  // With nothing armed, nil behaves as plain Ruby.
  EXPECT_EQ(eval_error("nil.zork"), "undefined method 'zork' for nil");
  // A later read of a present property disarms nil again.
  eval("$s.score = 5; $s.missing; $s.score");
  // Reading the present :score after :missing disarms nil again, so plain nil raises the ordinary
  // error. Reading :missing on its own stored no key.
  EXPECT_EQ(eval_error("nil.zork"), "undefined method 'zork' for nil");
  EXPECT_EQ(rb_inspect("$s.as_hash.key?(:missing)"), "false");
  // Switched off, a chain on a missing property is an ordinary error.
  eval("$nil_punning_disabled = true");
  // With the flag set, assigning through a missing property raises. Only a non-empty error is
  // required.
  EXPECT_NE(eval_error("$s.q.r = 1"), "");
  eval("$nil_punning_disabled = false");
  // The flag is cleared before this check, and the failed chain left no :q key behind.
  EXPECT_EQ(rb_inspect("$s.as_hash.key?(:q)"), "false");
}

TEST_F(KilnStateTest, AmbiguousIndexerIsRefusedWithAnExplanation) {
  // An Integer index on a missing property is refused: `[]` is undefined, the ambiguity error is
  // logged, and :enemies is not stored.
  std::string error = eval_error("$s.enemies[0]");
  EXPECT_NE(error.find("undefined method '[]'"), std::string::npos) << error;
  EXPECT_TRUE(log_contains(take_log_messages(), "* ERROR: Ambiguous indexor invocation."));
  EXPECT_EQ(rb_inspect("$s.as_hash.key?(:enemies)"), "false");
  // A Symbol index is unambiguous: the property becomes an entity.
  EXPECT_EQ(rb_inspect("$s.lookup[:k]"), "nil");
  EXPECT_EQ(rb_inspect("$s.lookup.class"), "NOX::OpenEntity");
}

TEST_F(KilnStateTest, OperatorsAndBlocksOnAPunnedNilAnswerNilWithAWarning) {
  // Arithmetic and a block call on a punned nil both return nil. The block call also logs a
  // warning, and neither stores the property.
  EXPECT_EQ(rb_inspect("$s.total + 1"), "nil");
  EXPECT_EQ(rb_inspect("$s.items.each { |x| x }"), "nil");
  std::vector<std::string> log = take_log_messages();
  EXPECT_TRUE(log_contains(log, "* Warning: Method invoked with block."));
  EXPECT_EQ(rb_inspect("[$s.as_hash.key?(:total), $s.as_hash.key?(:items)]"), "[false, false]");
}

TEST_F(KilnStateTest, RepeatedCoercionOfTheSamePropertyWarnsThenFails) {
  // The property is set back to nil every time, so each chained call has to
  // coerce it again; the fourth time warns, the sixth fails.
  for (int i = 1; i <= 5; i++) {
    // Resetting target to nil on each pass makes the chained setter coerce nil again, which raises
    // the per-property count. The log is taken only when i is 4, so the warning is tied to the
    // fourth coercion.
    eval("$s.target = nil; $s.target.x = 1");
    if (i == 4) {
      EXPECT_TRUE(log_contains(take_log_messages(), "* WARNING: Method invocation on a nil value detected."));
    }
  }
  // The sixth coercion raises. `rfind(..., 0) == 0` is a starts-with test, so only the start of
  // the message is fixed.
  std::string error = eval_error("$s.target = nil; $s.target.x = 1");
  EXPECT_EQ(error.rfind("* ERROR:\nThe method x= was invoked on target within args.state, but target has\n"
                        "a value of nil. The temporary coersion of this nil value, has reached it's\n"
                        "invocation limit",
                        0),
            0u)
      << error;
  // Other properties keep their own counters.
  eval("$s.other.x = 1");
  // :other keeps its own count, separate from :target, so its first coercion still succeeds.
  EXPECT_EQ(rb_inspect("$s.other.x"), "1");
}

TEST_F(KilnStateTest, EntityHashAttributesAndIdentity) {
  // A setter, a Symbol index and an Integer key all store into the same hash.
  eval("$s.x = 1; $s[:y] = 2; $s[3] = :three");
  // attributes leaves out :entity_id but keeps :entity_keys_by_ref and every stored key, in
  // insertion order.
  EXPECT_EQ(rb_inspect("$s.attributes"), "{:entity_keys_by_ref=>{}, :x=>1, :y=>2, 3=>:three}");
  // as_hash returns the @hash object itself, as `equal?` shows, and storing an Integer key sets
  // __contains_array_indexers__.
  EXPECT_TRUE(rb_b("$s.as_hash.equal?($s.instance_variable_get(:@hash)) && $s.__contains_array_indexers__"));
  EXPECT_EQ(rb_inspect("[$s[:x], $s[:nope], $s.to_s == $s.as_hash.to_s]"), "[1, nil, true]");
  // An entity compares equal to its own entity_id and unequal to any fresh entity.
  EXPECT_TRUE(rb_b("$s == $s.as_hash[:entity_id] && $s != NOX::OpenEntity.new && $s == $s"));
  // A setter whose name is an existing Object method, such as attributes, is refused with this
  // exact message.
  EXPECT_EQ(eval_error("$s.attributes = {}"),
            "* ERROR: You cannot use the property ~attributes~ for an object under ~args.state~ because "
            "it would overwrite ~Object::attributes~. Please pick a different property name.");
  // Not properties: predicates, bangs, extra arguments.
  EXPECT_NE(eval_error("$s.ready?"), "");
  EXPECT_NE(eval_error("$s.go!"), "");
  EXPECT_NE(eval_error("$s.pair(1, 2)"), "");

  // Sending a setter name acts like a direct assignment. set! takes one key or an Array path,
  // creating entities along the path as needed.
  eval("$s.send(:sent=, 4); $s.set!(:name, 'a'); $s.set!([:deep, :er, :value], 5)");
  // Sending a name that was never set answers nil instead of raising.
  EXPECT_EQ(rb_inspect("[$s.sent, $s.send(:sent), $s.send(:never_set)]"), "[4, 4, nil]");
  EXPECT_EQ(rb_inspect("[$s.name, $s.deep.er.value]"), "[\"a\", 5]");

  // clear! leaves only :entity_keys_by_ref and gives the entity a new entity_id larger than the
  // old one.
  eval("$before = $s.as_hash[:entity_id]; $s.clear!");
  EXPECT_EQ(rb_inspect("$s.attributes"), "{:entity_keys_by_ref=>{}}");
  EXPECT_TRUE(rb_b("$s.as_hash[:entity_id] > $before"));
}

TEST_F(KilnStateTest, EntitiesCarryTypeIdsAndCreationTicks) {
  // reset_id! makes the next id 1, and the two tick counters are fixed so that the creation ticks
  // are known.
  eval("NOX::Entity.reset_id!; Kernel.tick_count = 40; Kernel.global_tick_count = 90");
  // new_entity takes a type, starting attributes and a block that receives the entity. as_hash
  // lists the metadata first, then hp from the Hash, then armed from the block.
  eval("$e = $s.new_entity(:enemy, hp: 5) { |e| e.armed = true }");
  EXPECT_EQ(rb_inspect("$e.as_hash"),
            "{:entity_id=>1, :entity_name=>:enemy, :entity_keys_by_ref=>{}, :entity_type=>:enemy, "
            ":created_at=>40, :global_created_at=>90, :hp=>5, :armed=>true}");
  // created_at_elapsed is tick_count minus created_at, so 43 - 40 = 3. With no lifetime set, the
  // entity is neither new nor old.
  eval("Kernel.tick_count = 43");
  EXPECT_EQ(rb_inspect("[$e.created_at_elapsed, $e.new?, $e.old?]"), "[3, false, false]");
  // An elapsed time of 3 against a lifetime of 2 makes old? true.
  eval("$e.lifetime = 2");
  EXPECT_TRUE(rb_b("$e.old?"));

  // Strict entities of one type share a single generated subclass of StrictEntity, kept in
  // strict_entities. The ids continue from the earlier entity's 1, giving 2 and 3.
  eval("$r1 = $s.new_entity_strict(:rock, size: 3); $r2 = $s.new_entity_strict(:rock, size: 4)");
  EXPECT_TRUE(rb_b("$r1.class.equal?($r2.class) && $r1.class.superclass == NOX::StrictEntity"));
  EXPECT_TRUE(rb_b("NOX::Entity.strict_entities[:rock].equal?($r1.class)"));
  EXPECT_EQ(rb_inspect("[$r1.size, $r2.size, $r1.entity_id, $r2.entity_id]"), "[3, 4, 2, 3]");
  // Reading or writing an undeclared attribute on a strict entity raises, and attributes shows
  // only the declared ones.
  std::string error = eval_error("$r1.colour");
  EXPECT_EQ(error.rfind("* ERROR: ~colour~ is not an attribute of the strict entity ~:rock~.", 0), 0u) << error;
  EXPECT_NE(eval_error("$r1.colour = 1"), "");
  EXPECT_EQ(rb_inspect("$r1.attributes"), "{:size=>3}");

  // Resetting the id counter and the strict class cache puts both back to their empty starting
  // state, as the next two checks confirm.
  eval("NOX::Entity.reset_id!; NOX::Entity.clear_strict_entities!");
  EXPECT_EQ(rb_i("NOX::Entity.id!"), 1);
  EXPECT_EQ(rb_inspect("NOX::Entity.strict_entities"), "{}");
}

// Every literal form the serialiser writes reads back to the same text.
TEST_F(KilnStateTest, LiteralReaderRoundTripsWhatInspectWrites) {
  // The cases cover nested containers with mixed keys, escape sequences and interpolation markers,
  // every single-byte character plus UTF-8 bytes, the 64-bit Integer bounds, Float forms including
  // -0.0 and the infinities, and symbols that need quoting or are operators.
  const std::vector<std::string> values = {
      R"RB({ a: { b: [1, [2, [3, {}]]], "k" => [] }, 3 => nil, nil => true, 1.5 => false })RB",
      R"RB(["quote \" backslash \\ newline \n tab \t", "interp \#{x} \#$g \#@i", "\e\a\b\f\v\r\0"])RB",
      R"RB([(0..255).map { |i| i.chr }.join, "\xc3\xa9t\xc3\xa9"])RB",
      R"RB([1, -2, 0, 9223372036854775807, -9223372036854775808])RB",
      R"RB([1.5, -2.25, -0.0, 1.0e20, 1.5e-7, 123.0, 1.0 / 0, -1.0 / 0])RB",
      R"RB([:plain, :with?, :bang!, :set=, :@iv, :@@cv, :$gv, :"two words", :"9lives", :"", :"quo\"te"])RB",
      R"RB({ :a= => 1, :== => 2, :< => 3, :[] => 4, :[]= => 5, :<=> => 6, :! => 7, :=~ => 8 })RB",
      R"RB([:+, :-, :*, :/, :%, :**, :<, :>, :<=, :>=, :<<, :>>, :&, :|, :^, :~, :+@, :-@, :`, :!=, :===])RB",
  };
  for (const std::string& value : values) {
    // Ruby evaluates the value and inspects it. Reading that text back and inspecting it again
    // must give identical text, so the comparison is on strings, not objects.
    eval("$text = (" + value + ").inspect");
    EXPECT_EQ(rb_s("NOX::Serialize.parse_literal($text).inspect"), rb_s("$text")) << value;
  }
  // The bare NaN token is accepted and yields a Float for which nan? is true.
  EXPECT_TRUE(rb_b("NOX::Serialize.parse_literal('[NaN]')[0].nan?"));
}

// A save file is data: anything that is not a literal is refused with the
// loader's error and nothing in it runs.
TEST_F(KilnStateTest, LiteralReaderRefusesCodeWithoutRunningIt) {
  // The cases are method calls, assignments, backticks, blocks, constants, a statement separator,
  // truncated or malformed text, an Integer beyond 64 bits, and brackets nested 151 deep.
  const std::vector<std::string> hostile = {
      R"RB({:a=>system("touch pwned")})RB",
      R"RB({:a=>($pwned = 1)})RB",
      R"RB([$pwned = 1])RB",
      "`touch pwned`",
      R"RB("x".tap { $pwned = 1 })RB",
      R"RB({:a=>1}.each { $pwned = 1 })RB",
      "Kernel.exit",
      "Object.new",
      "[1].map!",
      ":a.to_proc",
      "{:a=>1} ; $pwned = 1",
      "[1, 2",
      "{:a 1}",
      "99999999999999999999999",
      "[" + std::string(150, '[') + std::string(151, ']'),
  };
  for (const std::string& text : hostile) {
    // The text is passed through inspect so that it reaches $text as a quoted Ruby string literal
    // and is not run by this eval.
    eval("$text = " + inspect(mrb_str_new(mrb_, text.data(), text.size())));
    std::string error = eval_error("NOX::Serialize.parse_literal($text)");
    // Every refusal starts with "Failed to eval: ", the raw text and ". ", and it must also
    // contain the corruption note. Whatever lies between the two may vary.
    EXPECT_EQ(error.rfind("Failed to eval: " + text + ". ", 0), 0u) << text << "\n" << error;
    EXPECT_NE(error.find(".\nSerialization data may be corrupt."), std::string::npos) << error;
  }
  // After all the cases, a nil $pwned and no pwned file in the game directory show that none of
  // the inputs ran.
  EXPECT_EQ(rb_inspect("$pwned"), "nil");
  EXPECT_FALSE(game_dir_.exists("pwned"));
  // Interpolation markers inside a string literal are text, not code.
  EXPECT_EQ(rb_inspect(R"RB(NOX::Serialize.parse_literal('"#{$pwned = 1}"'))RB"), R"RB("\#{$pwned = 1}")RB");
  EXPECT_EQ(rb_inspect("$pwned"), "nil");
}

TEST_F(KilnStateTest, DeserialisedStateIsEntitiesWithSharedReferencesRestored) {
  // The enemy entity is held by :enemy, by :focus and inside :list, so saving has to keep one
  // object shared among them.
  eval(R"RB(
    $e = $s.new_entity(:enemy, hp: 5)
    $s.enemy = $e
    $s.focus = $e
    $s.list = [$e, $s.new_entity_strict(:rock, size: 3)]
    $s.label = "say \"hi\"\n"
    $text = $s.to_s
    $back = NOX::Serialize.deserialize($text)
  )RB");
  // Only :focus, the second property holding the same entity, is recorded, mapped to the first key
  // :enemy. The list entry is not listed here.
  EXPECT_EQ(rb_inspect("$s.as_hash[:entity_keys_by_ref]"), "{:focus=>:enemy}");
  EXPECT_EQ(rb_inspect("[$back.class, $back.enemy.class, $back.enemy.hp, $back.label]"),
            "[NOX::OpenEntity, NOX::OpenEntity, 5, \"say \\\"hi\\\"\\n\"]");
  // After loading, :focus is the same object as :enemy, not a copy of it.
  EXPECT_TRUE(rb_b("$back.focus.equal?($back.enemy)"));
  EXPECT_TRUE(rb_b("$back.list[1].is_a?(NOX::StrictEntity) && $back.list[1].size == 3"));
  // Serialising the loaded state reproduces the original text exactly.
  EXPECT_TRUE(rb_b("$back.to_s == $text"));

  // A reference to a key that does not exist (:gone) is refused with the entity load error.
  std::string error = eval_error(R"RB(NOX::Serialize.deserialize('{:entity_id=>1, :entity_keys_by_ref=>{:b=>:gone}}'))RB");
  EXPECT_EQ(error.rfind("* ERROR:\nFailed to load entity data from:\n{:entity_id=>1", 0), 0u) << error;
  EXPECT_NE(error.find("The save data looks to be corrupt."), std::string::npos);
}

TEST_F(KilnStateTest, SerializeStateDropsPunningCountersAndReportsLargeStates) {
  create_runtime_object();
  eval("$st = $nox.args.state; $st.hero.hp = 3");
  // Punning a property on the runtime's state stores a __thrash_count__ key, which holds the
  // coercion counts.
  EXPECT_TRUE(rb_b("$st.as_hash.key?(:__thrash_count__)"));
  // With a path, serialize_state writes the text to that file and returns it, and the counts are
  // left out of the text.
  std::string text = rb_s("$nox.serialize_state('saves/one.txt', $st)");
  EXPECT_EQ(text.find("__thrash_count__"), std::string::npos) << text;
  EXPECT_EQ(game_dir_.read("saves/one.txt"), text);
  EXPECT_TRUE(log_contains(take_log_messages(),
                           "State with length of " + std::to_string(text.size()) + " saved to file saves/one.txt."));
  EXPECT_EQ(rb_inspect("$serialize_state_serialization_too_large"), "nil");
  // A 20001-character string makes the state large enough to set the too-large flag. Here the
  // state is serialised without a path.
  eval("$st.blob = 'x' * 20001; $nox.serialize_state($st)");
  EXPECT_EQ(rb_inspect("$serialize_state_serialization_too_large"), "true");
}

TEST_F(KilnStateTest, RuntimeLoadsStateFromTextOrFilesWithoutRunningCode) {
  create_runtime_object();
  eval("Kernel.tick_count = 3");
  // Literal text is loaded directly. A :tick_count in it overwrites Kernel.tick_count, changing it
  // from 3 to 120.
  EXPECT_EQ(rb_inspect("$nox.deserialize_state('{:entity_id=>7, :tick_count=>120, :hp=>[1, 2]}').hp"), "[1, 2]");
  EXPECT_EQ(rb_i("Kernel.tick_count"), 120);
  // Text that is not a literal is treated as a file path. A missing file and nil both give nil.
  game_dir_.write("saves/s.dat", "{:entity_id=>8, :name=>\"from file\"}");
  EXPECT_EQ(rb_inspect("$nox.deserialize_state('saves/s.dat').name"), "\"from file\"");
  EXPECT_EQ(rb_inspect("$nox.deserialize_state('missing.txt')"), "nil");
  EXPECT_EQ(rb_inspect("$nox.deserialize_state(nil)"), "nil");

  // Code in inline text is refused through the same literal reader, with the same error prefix.
  std::string error = eval_error("$nox.deserialize_state('{:a=>($pwned = 1)}')");
  EXPECT_EQ(error.rfind("Failed to eval: {:a=>($pwned = 1)}. ", 0), 0u) << error;
  EXPECT_EQ(rb_inspect("$pwned"), "nil") << "loading a save file ran code from it";
}

TEST_F(KilnStateTest, SaveStateAndLoadStateRoundTripArgsState) {
  create_runtime_object();
  // save_state writes game_state.txt plus one more file whose name starts with game_state_, which
  // the loop below counts.
  eval("Kernel.tick_count = 50; $nox.args.state.tick_count = 50; $nox.args.state.score = 7; "
       "$nox.args.state.hero.name = 'Ada'; $nox.save_state");
  std::string saved = game_dir_.read("game_state.txt");
  EXPECT_NE(saved.find(":score=>7"), std::string::npos) << saved;
  int stamped = 0;
  for (const auto& entry : std::filesystem::directory_iterator(game_dir_.path())) {
    if (entry.path().filename().string().rfind("game_state_", 0) == 0) stamped++;
  }
  EXPECT_EQ(stamped, 1);
  // load_state replaces args.state with a new object, restores score, the nested name and
  // tick_count 50, and points $state at the new state.
  eval("$old = $nox.args.state; $nox.args.state.score = 0; Kernel.tick_count = 99; $nox.load_state");
  EXPECT_EQ(rb_inspect("[$nox.args.state.score, $nox.args.state.hero.name, Kernel.tick_count]"),
            "[7, \"Ada\", 50]");
  EXPECT_TRUE(rb_b("!$nox.args.state.equal?($old) && $state.equal?($nox.args.state)"));
}

// One nesting limit on both sides: a state 100 Hashes and Arrays deep saves
// and loads back; one level deeper is refused when saving, with an error
// that says where, and the previous save stays; the loader refuses such text
// too.
TEST_F(KilnStateTest, TheSaverRefusesWhatTheLoaderCouldNotReadBack) {
  // nest_state wraps 1 in containers levels - 1 times, alternating Array and Hash. For levels 3:
  // i=0 gives [1], i=1 gives {down: [1]}, so state(1), Hash(2), Array(3).
  create_runtime_object();
  // A state whose deepest Hash or Array lies at `levels` (the state is 1).
  eval(R"RB(
    def nest_state(levels)
      value = 1
      (levels - 1).times { |i| value = i.even? ? [value] : { down: value } }
      state = NOX::OpenEntity.new
      state[:top] = value
      state
    end
  )RB");
  // 100 levels is exactly the limit, so it saves and loads back to an equal value.
  eval("$nox.serialize_state('saves/deep.txt', nest_state(100))");
  const std::string saved = game_dir_.read("saves/deep.txt");
  ASSERT_FALSE(saved.empty());
  EXPECT_EQ(rb_inspect("$nox.deserialize_state('saves/deep.txt')[:top] == nest_state(100)[:top]"), "true");

  // 101 is the first refused depth, and 150 and 2000 are refused the same way. Each error starts
  // at state.top, and the file keeps the 100-level save.
  for (int levels : {101, 150, 2000}) {
    SCOPED_TRACE(levels);
    std::string error = eval_error("$nox.serialize_state('saves/deep.txt', nest_state(" + std::to_string(levels) + "))");
    EXPECT_EQ(error.rfind("* ERROR:\nThe state nests Hashes and Arrays deeper than 100 levels (at state.top", 0), 0u)
        << error;
    EXPECT_NE(error.find("could not be loaded back, so it was not saved."), std::string::npos) << error;
    EXPECT_EQ(game_dir_.read("saves/deep.txt"), saved);
  }
  // DepthError descends from StandardError, so a plain rescue catches it.
  EXPECT_EQ(rb_inspect("NOX::Serialize::DepthError.ancestors.include?(StandardError)"), "true");
  // Text one level deeper than the limit is refused by the loader.
  const std::string deeper = std::string(101, '[') + std::string(101, ']');
  std::string error = eval_error("NOX::Serialize.parse_literal('" + deeper + "')");
  EXPECT_NE(error.find("nesting deeper than 100 levels"), std::string::npos) << error;
  EXPECT_EQ(rb_inspect("NOX::Serialize.parse_literal('" + std::string(100, '[') + std::string(100, ']') +
                       "').flatten"),
            "[]");
  // A cycle is not depth: it does not trip the limit.
  eval("$cyclic = NOX::OpenEntity.new; $cyclic[:me] = $cyclic");
  // check_depth! accepts a self-referencing entity and returns its argument.
  EXPECT_EQ(rb_inspect("NOX::Serialize.check_depth!($cyclic).equal?($cyclic)"), "true");
}

// A state that contains itself (an entity's back-link, a list holding its
// owner, a Hash holding the state) is inspected with a marker naming the
// object by its path from the outermost value, saved with a reference that
// loading turns back into the same object, and exported with an exception.
struct CycleCase {
  const char* name;
  const char* build;      // Ruby run with $s = the state
  const char* inspected;  // $s.inspect
  const char* same;       // Ruby that holds after loading $s.to_s into $back
};

// Parameterised fixture that reuses KilnStateTest's SetUp for each CycleCase.
class KilnStateCycleTest : public KilnStateTest, public ::testing::WithParamInterface<CycleCase> {};

TEST_P(KilnStateCycleTest, CyclesAreInspectedSavedAndLoadedAsReferences) {
  const CycleCase& c = GetParam();
  // Removing :entity_keys_by_ref first keeps it out of the state's line in each expected inspect
  // string.
  eval(std::string("$s.as_hash.delete(:entity_keys_by_ref); ") + c.build);
  EXPECT_EQ(rb_s("$s.inspect"), c.inspected);
  eval("$text = $s.to_s; $back = NOX::Serialize.deserialize($text)");
  EXPECT_TRUE(rb_b(c.same)) << rb_s("$text");
  EXPECT_EQ(rb_s("$back.to_s"), rb_s("$text"));
  // The runtime's save and load go the same way.
  create_runtime_object();
  eval("$nox.args.state = $s");
  eval("$nox.save_state; $nox.load_state; $back = $nox.args.state");
  EXPECT_TRUE(rb_b(c.same)) << game_dir_.read("game_state.txt");
}

// In each marker, top is the outermost inspected value and top[:team] is the value under :team.
// The last case is shared but not cyclic, so it is written in full at every place, and after
// loading only equality is checked.
INSTANTIATE_TEST_SUITE_P(
    Cycles, KilnStateCycleTest,
    ::testing::Values(
        CycleCase{"state_refers_to_itself", "$s.me = $s", "{:entity_id=>1, :me=>#<cycle: top>}",
                  "$back.me.equal?($back)"},
        CycleCase{"entity_back_link",
                  "p = NOX::OpenEntity.new(:player); p.name = 'Ada'; $s.player = p; p.owner = $s",
                  "{:entity_id=>1, :player=>{:entity_id=>2, :entity_name=>:player, "
                  ":entity_keys_by_ref=>{}, :name=>\"Ada\", :owner=>#<cycle: top>}}",
                  "$back.player.owner.equal?($back) && $back.player.name == 'Ada'"},
        CycleCase{"child_refers_to_its_parent_entity",
                  "t = NOX::OpenEntity.new(:team); l = NOX::OpenEntity.new(:lead); $s.team = t; t.lead = l; "
                  "l.team = t",
                  "{:entity_id=>1, :team=>{:entity_id=>2, :entity_name=>:team, :entity_keys_by_ref=>{}, "
                  ":lead=>{:entity_id=>3, :entity_name=>:lead, :entity_keys_by_ref=>{}, "
                  ":team=>#<cycle: top[:team]>}}}",
                  "$back.team.lead.team.equal?($back.team)"},
        CycleCase{"through_arrays_and_hashes", "$s.list = [1, { owner: $s, items: [] }]; $s.list[1][:items] << $s.list",
                  "{:entity_id=>1, :list=>[1, {:owner=>#<cycle: top>, :items=>[#<cycle: top[:list]>]}]}",
                  "$back.list[1][:owner].equal?($back) && $back.list[1][:items][0].equal?($back.list)"},
        CycleCase{"strict_entity_back_link",
                  "$s.rock = $s.new_entity_strict(:rock, size: 3, home: nil); $s.rock.home = $s",
                  "{:entity_id=>1, :rock=>{:entity_id=>2, :entity_name=>:rock, :entity_type=>:rock, "
                  ":created_at=>-1, :global_created_at=>-1, :size=>3, :home=>#<cycle: top>, :entity_strict=>true}}",
                  "$back.rock.home.equal?($back) && $back.rock.size == 3"},
        CycleCase{"shared_but_not_cyclic", "$h = { hp: 3 }; $s.a = $h; $s.b = [$h, $h]",
                  "{:entity_id=>1, :a=>{:hp=>3}, :b=>[{:hp=>3}, {:hp=>3}]}",
                  "$back.a == { hp: 3 } && $back.b == [{ hp: 3 }, { hp: 3 }]"}),
    [](const ::testing::TestParamInfo<CycleCase>& info) { return std::string(info.param.name); });

TEST_F(KilnStateTest, AnExceptionReportExportsAStateThatContainsItself) {
  // Each tick sets two back-links to the state, and the raise at tick_count 2 pauses the runtime.
  // Three frames are enough to reach it.
  boot_game("def tick args\n  args.state.me = args.state\n  args.state.player.owner = args.state\n"
            "  raise 'after the back-links' if args.state.tick_count == 2\nend\n");
  frames(3);
  ASSERT_TRUE(rb_b("$nox.paused?"));
  std::string report = game_dir_.read("logs/exceptions/hello-SDL/current.txt");
  EXPECT_EQ(report.rfind("# * EXCEPTION: after the back-links\n", 0), 0u) << report;
  // In the report the state sits under :state of the exported value, so the cycle markers name
  // top[:state].
  EXPECT_NE(report.find(":me=>#<cycle: top[:state]>"), std::string::npos) << report;
  EXPECT_NE(report.find(":owner=>#<cycle: top[:state]>"), std::string::npos) << report;
  // Inspecting a part names the cycles from that part.
  std::string player = rb_s("$nox.args.state.player.inspect");
  EXPECT_NE(player.find(":me=>#<cycle: top[:owner]>"), std::string::npos) << player;
  EXPECT_NE(player.find(":player=>#<cycle: top>"), std::string::npos) << player;
}

// A reference whose path names nothing is refused like any corrupt save.
TEST_F(KilnStateTest, ACycleReferenceToAMissingPathIsRefused) {
  // A __cycle_ref__ whose path names no key is refused with the entity load error, and the error
  // names the path.
  std::string error = eval_error(R"RB(NOX::Serialize.deserialize('{:entity_id=>1, :me=>{:__cycle_ref__=>[:gone]}}'))RB");
  EXPECT_EQ(error.rfind("* ERROR:\nFailed to load entity data from:\n", 0), 0u) << error;
  EXPECT_NE(error.find("A cycle reference names the path [:gone], which does not exist."), std::string::npos)
      << error;
}
