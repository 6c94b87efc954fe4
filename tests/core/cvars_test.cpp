// Console variables: text conversion by type, registration with pending
// values, locks, double registration, the line parser, cvar files read
// through PhysicsFS, and the FFI::Misc cvar methods seen from Ruby.
#include <string>
#include <vector>

#include <SDL.h>
#include <mruby.h>
#include <mruby/string.h>

#include "core/cvars.h"
#include "core/log.h"
#include "core/metadata.h"
#include "support/core_state.h"
#include "support/test_support.h"

namespace {

// Logging started at spam level (no file, no standard output) so that the
// cvar module's spam and debug lines can be checked.
class CvarTest : public GameFsTest {
 protected:
  // Fixture order matters: the file system comes up first, the engine state is reset, and logging
  // restarts at spam level with no file. The log is then drained, so each test's log checks see
  // only the messages its own calls produce.
  void SetUp() override {
    GameFsTest::SetUp();
    reset_engine_core_state();
    ASSERT_TRUE(log_init());
    ASSERT_TRUE(start_logging_with({{"log.level", "spam"}, {"log.filename", ""}}));
    take_log_messages();
  }
  // Engine state is reset before the file system goes down, so cvars, including string ones
  // pointing into string_value_, are released while their storage still exists.
  void TearDown() override {
    reset_engine_core_state();
    GameFsTest::TearDown();
  }
  // String storage must outlive its cvar, which TearDown frees.
  char* string_value_ = nullptr;
};

TEST_F(CvarTest, TextIsConvertedByType) {
  int32_t int_value = 0;
  uint32_t uint_value = 0;
  float float_value = 0;
  int32_t bool_value = 0;
  // The reference lets the test use a local name while the pointer lives in the fixture and so
  // stays valid until TearDown.
  char*& string_value = string_value_;
  ASSERT_TRUE(cvar_define_int("t.int", "", &int_value, 0));
  ASSERT_TRUE(cvar_define_uint("renderer.background_sleep",
                               "Milliseconds to sleep per frame when in the background (zero to "
                               "disable)",
                               &uint_value, 50));
  ASSERT_TRUE(cvar_define_float("t.float", "", &float_value, 0));
  ASSERT_TRUE(cvar_define_bool("renderer.vsync", "True if we should sync-to-vblank when presenting",
                               &bool_value, true));
  ASSERT_TRUE(cvar_define_string("t.string", "", &string_value, "start"));
  EXPECT_EQ(uint_value, 50u);
  EXPECT_EQ(bool_value, 1);
  EXPECT_STREQ(string_value, "start");

  // The expected value is int64_t so one case type can hold both int32 results and uint32 results
  // such as 4294967295.
  struct IntCase {
    const char* text;
    int64_t expected;
  };
  // Decimal parsing rules shown here: leading blanks are skipped, trailing junk is ignored ("
  // 12abc" gives 12), text with no digits gives 0, and "0x10" gives 0 because only the leading 0
  // is read.
  for (const IntCase& c : std::vector<IntCase>{
           {"42", 42}, {"-7", -7}, {"  12abc", 12}, {"abc", 0}, {"", 0}, {"0x10", 0},
           // Out of range: the nearest limit, never a wrapped value.
           {"2147483647", 2147483647LL}, {"2147483648", 2147483647LL}, {"4294967297", 2147483647LL},
           {"-2147483649", -2147483648LL}, {"99999999999999999999999", 2147483647LL}}) {
    ASSERT_TRUE(cvar_assign("t.int", c.text));
    EXPECT_EQ(int_value, c.expected) << "int from '" << c.text << "'";
  }
  // Small negative text wraps into the unsigned range: "-5" gives 2^32 − 5 = 4294967291.
  // Magnitudes past 32 bits in either sign give 4294967295.
  for (const IntCase& c : std::vector<IntCase>{
           {"-1", 4294967295LL}, {"0", 0}, {"16", 16}, {"4294967295", 4294967295LL}, {"x", 0},
           {"-5", 4294967291LL}, {" -0", 0}, {"4294967296", 4294967295LL}, {"99999999999", 4294967295LL},
           {"-99999999999", 4294967295LL}}) {
    ASSERT_TRUE(cvar_assign("renderer.background_sleep", c.text));
    EXPECT_EQ(uint_value, c.expected) << "uint from '" << c.text << "'";
  }
  // Any case of "true" and any nonzero integer give 1. Every other word, "yes" included, and the
  // empty string give 0.
  for (const IntCase& c : std::vector<IntCase>{{"TRUE", 1},
                                               {"tRuE", 1},
                                               {"0", 0},
                                               {"true", 1},
                                               {"yes", 0},
                                               {"2", 1},
                                               {"-1", 1},
                                               {"false", 0},
                                               {"", 0}}) {
    ASSERT_TRUE(cvar_assign("renderer.vsync", c.text));
    EXPECT_EQ(bool_value, c.expected) << "bool from '" << c.text << "'";
  }
  ASSERT_TRUE(cvar_assign("t.float", "2.5"));
  EXPECT_FLOAT_EQ(float_value, 2.5f);
  // Text that is not a number stores 0.0 and does not keep the previous 2.5. The assignment still
  // reports success.
  ASSERT_TRUE(cvar_assign("t.float", "nope"));
  EXPECT_FLOAT_EQ(float_value, 0.0f);
  ASSERT_TRUE(cvar_assign("t.string", "changed"));
  EXPECT_STREQ(string_value, "changed");
  // The empty string is stored as an empty value, not as a null pointer, so EXPECT_STREQ compares
  // against "".
  ASSERT_TRUE(cvar_assign("t.string", ""));
  EXPECT_STREQ(string_value, "");

  std::vector<std::string> lines = take_log_messages();
  // The log quotes the raw text that was assigned ('yes'), not the converted value 0.
  EXPECT_TRUE(log_contains(lines, "Engine|Setting cvar 'renderer.vsync' to 'yes'."));
}

TEST_F(CvarTest, RegistrationUsesTheDefaultOrThePendingValueAndLogsWhich) {
  int32_t value = 0;
  ASSERT_TRUE(cvar_define_int("t.plain", "A plain one", &value, -5));
  EXPECT_EQ(value, -5);

  // Assigning a name that nothing has registered still succeeds. The text is held as pending until
  // a registration with that name arrives.
  ASSERT_TRUE(cvar_assign("t.late", "first"));
  ASSERT_TRUE(cvar_assign("t.late", "7"));  // replaces the pending text
  std::vector<std::string> lines = take_log_messages();
  ASSERT_TRUE(log_contains(
      lines, "Engine|Registered cvar \"t.plain\" (\"A plain one\") [default value: \"-5\"]"));
  EXPECT_TRUE(log_contains(lines, "Engine|Marked unregistered cvar 't.late' (value 'first') as pending."));
  EXPECT_TRUE(log_contains(lines, "Engine|Marked unregistered cvar 't.late' (value '7') as pending."));

  int32_t late = 0;
  // The pending "7" takes priority over the default 1, and the log line reports the value as
  // pending rather than default.
  ASSERT_TRUE(cvar_define_int("t.late", "Registered late", &late, 1));
  EXPECT_EQ(late, 7);
  lines = take_log_messages();
  EXPECT_TRUE(log_contains(
      lines, "Engine|Registered cvar \"t.late\" (\"Registered late\") [pending value: \"7\"]"));

  // The pending value was used up: a second registration takes its default.
  int32_t again = 0;
  // Registration consumes the pending value, so this second registration of the same name falls
  // back to its default of 3.
  ASSERT_TRUE(cvar_define_int("t.late", "Registered late", &again, 3));
  EXPECT_EQ(again, 3);
}

TEST_F(CvarTest, RegistrationWithoutStorageUsesTheRecordsOwnSlot) {
  // With null storage the record keeps the value itself, and the typed getters read it from there.
  ASSERT_TRUE(cvar_define("t.own_string", CVAR_TYPE_STRING, "d", nullptr, "hello"));
  // The default "-1" goes through the same uint conversion as an assignment, so it reads back as
  // 4294967295.
  ASSERT_TRUE(cvar_define("t.own_uint", CVAR_TYPE_UINT, "d", nullptr, "-1"));
  ASSERT_TRUE(cvar_define("t.own_float", CVAR_TYPE_FLOAT, "d", nullptr, "0.25"));
  EXPECT_STREQ(cvar_get_string("t.own_string", "fallback"), "hello");
  EXPECT_EQ(cvar_get_integer("t.own_uint", 0), 4294967295LL);
  EXPECT_FLOAT_EQ(cvar_get_float("t.own_float", 0), 0.25f);
  // Wrong type or missing name: the fallback.
  EXPECT_STREQ(cvar_get_string("t.own_uint", "fallback"), "fallback");
  EXPECT_EQ(cvar_get_integer("t.missing", -9), -9);

  // The struct is zero-initialised so the checks below see only fields that lookup filled in.
  CvarInfo info{};
  ASSERT_TRUE(cvar_lookup("t.own_string", &info));
  EXPECT_EQ(info.type, CVAR_TYPE_STRING);
  EXPECT_STREQ(info.description, "d");
  EXPECT_FALSE(cvar_lookup("t.missing", &info));
}

TEST_F(CvarTest, MissingNameOrDefaultFailsWithTheOutOfMemoryError) {
  SDL_ClearError();
  // A null name and a null default both fail the same way and set the same SDL error text.
  EXPECT_FALSE(cvar_define(nullptr, CVAR_TYPE_INT, "d", nullptr, "1"));
  EXPECT_STREQ(SDL_GetError(), "Out of memory");
  SDL_ClearError();
  EXPECT_FALSE(cvar_define("t.no_default", CVAR_TYPE_INT, "d", nullptr, nullptr));
  EXPECT_STREQ(SDL_GetError(), "Out of memory");
  // Lookup accepts a null info pointer and then only reports whether the name exists. Here it
  // confirms that the failed define left nothing behind.
  EXPECT_FALSE(cvar_lookup("t.no_default", nullptr));
  EXPECT_FALSE(cvar_assign(nullptr, "1"));
  EXPECT_FALSE(cvar_assign("t.x", nullptr));
}

TEST_F(CvarTest, LockedCvarsRefuseChangesUntilUnlocked) {
  int32_t value = 0;
  ASSERT_TRUE(cvar_define_int("t.locked", "", &value, 5));
  EXPECT_FALSE(cvar_is_locked("t.locked"));
  ASSERT_TRUE(cvar_lock("t.locked"));
  EXPECT_TRUE(cvar_is_locked("t.locked"));
  take_log_messages();

  // A refused assignment returns false and leaves the bound value at 5.
  EXPECT_FALSE(cvar_assign("t.locked", "9"));
  EXPECT_EQ(value, 5);
  std::vector<std::string> lines = take_log_messages();
  EXPECT_TRUE(log_contains(lines, "Engine|Refusing to set locked cvar 't.locked' to '9'"));

  ASSERT_TRUE(cvar_unlock("t.locked"));
  EXPECT_TRUE(cvar_assign("t.locked", "9"));
  EXPECT_EQ(value, 9);

  // Lock, unlock and the lock query all report false for names that were never registered.
  EXPECT_FALSE(cvar_lock("t.unknown"));
  EXPECT_FALSE(cvar_unlock("t.unknown"));
  EXPECT_FALSE(cvar_is_locked("t.unknown"));
}

// Both records exist, but the name resolves to the newest one. The first storage keeps its default
// 1 through the assignment and through the lock.
TEST_F(CvarTest, ByNameOperationsReachOnlyTheNewestOfTwoRegistrations) {
  int32_t first = 0;
  int32_t second = 0;
  ASSERT_TRUE(cvar_define_int("t.twice", "first", &first, 1));
  ASSERT_TRUE(cvar_define_int("t.twice", "second", &second, 2));
  ASSERT_TRUE(cvar_assign("t.twice", "20"));
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 20);
  CvarInfo info{};
  ASSERT_TRUE(cvar_lookup("t.twice", &info));
  EXPECT_EQ(info.storage, &second);
  EXPECT_STREQ(info.description, "second");

  ASSERT_TRUE(cvar_lock("t.twice"));
  EXPECT_FALSE(cvar_assign("t.twice", "30"));
  EXPECT_EQ(second, 20);
  EXPECT_EQ(first, 1);
}

// Collects one formatted string per registration callback so the order and contents of the calls
// can be compared.
struct CallbackRecord {
  std::vector<std::string> calls;
};

// Joins name, description and the type's integer value with "|". The expected strings below
// therefore fix each enum's numeric value.
void record_registration(void* context, const char* name, const char* description,
                         CvarType type) {
  static_cast<CallbackRecord*>(context)->calls.push_back(std::string(name) + "|" + description +
                                                         "|" + std::to_string(type));
}

TEST_F(CvarTest, ScriptCallbackSeesExistingCvarsNewestFirstThenEachNewOne) {
  ASSERT_TRUE(cvar_define("t.a", CVAR_TYPE_INT, "first", nullptr, "1"));
  ASSERT_TRUE(cvar_define("t.b", CVAR_TYPE_BOOL, "second", nullptr, "1"));
  CallbackRecord record;
  // Installing the callback replays the cvars already registered, newest first. The check uses a
  // lower bound because only the first two entries are examined.
  cvar_set_script_callback(record_registration, &record);
  ASSERT_GE(record.calls.size(), 2u);
  EXPECT_EQ(record.calls[0], "t.b|second|5");
  EXPECT_EQ(record.calls[1], "t.a|first|2");
  const size_t before = record.calls.size();

  // Once the callback is installed, each new definition triggers exactly one call.
  ASSERT_TRUE(cvar_define("t.c", CVAR_TYPE_STRING, "third", nullptr, ""));
  ASSERT_EQ(record.calls.size(), before + 1);
  EXPECT_EQ(record.calls.back(), "t.c|third|1");

  // After free_all the callback is gone, so the registration of t.d adds nothing to the record.
  cvar_free_all();  // removes the callback too
  ASSERT_TRUE(cvar_define("t.d", CVAR_TYPE_STRING, "fourth", nullptr, ""));
  EXPECT_EQ(record.calls.size(), before + 1);
}

// free_all nulls a bound string pointer, removes every record and drops every pending value.
TEST_F(CvarTest, FreeAllReleasesStringStorageAndForgetsEverything) {
  char*& bound = string_value_;
  ASSERT_TRUE(cvar_define_string("t.bound", "", &bound, "value"));
  ASSERT_TRUE(cvar_assign("t.pending_only", "x"));
  ASSERT_NE(bound, nullptr);
  cvar_free_all();
  EXPECT_EQ(bound, nullptr);
  EXPECT_FALSE(cvar_lookup("t.bound", nullptr));
  // The pending value went too: a registration now takes its default.
  ASSERT_TRUE(cvar_define("t.pending_only", CVAR_TYPE_STRING, "", nullptr, "default"));
  EXPECT_STREQ(cvar_get_string("t.pending_only", ""), "default");
}

struct ParsedLine {
  unsigned number;
  bool valid;
  std::string name;
  std::string value;
  bool operator==(const ParsedLine&) const = default;
};

// A null name or value becomes "", so invalid lines compare against empty strings. Returning true
// asks the parser to continue.
bool collect_line(void* context, unsigned number, bool valid, char* name, char* value) {
  static_cast<std::vector<ParsedLine>*>(context)->push_back(
      ParsedLine{number, valid, name != nullptr ? name : "", value != nullptr ? value : ""});
  return true;
}

// Copies the text into a mutable, NUL-terminated buffer because the parser takes a char* rather
// than const text.
std::vector<ParsedLine> parse(const std::string& text) {
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  std::vector<ParsedLine> lines;
  cvar_parse_lines(buffer.data(), collect_line, &lines);
  return lines;
}

std::ostream& operator<<(std::ostream& out, const ParsedLine& line) {
  return out << "{" << line.number << "," << line.valid << ",'" << line.name << "','"
             << line.value << "'}";
}

TEST(CvarLineParser, SplitsLinesAtEveryLineEndAndTrimsNameAndValue) {
  struct Case {
    const char* label;
    std::string text;
    std::vector<ParsedLine> expected;
  };
  // Numbering counts "\r\n", "\n" and a lone "\r" as one line end each. Lines that are blank, or
  // whose first non-blank character is # or ;, produce no call at all, even "  #=x". An empty name
  // makes a line invalid, while an empty value does not ("ok=" is valid). The value runs from the
  // first "=" to the trimmed end, with no quote stripping and no end-of-line comments.
  const std::vector<Case> cases = {
      {"newlines", "a=1\nb = 2\n", {{1, true, "a", "1"}, {2, true, "b", "2"}}},
      {"crlf", "a=1\r\nb=2\r\n", {{1, true, "a", "1"}, {2, true, "b", "2"}}},
      {"lone cr", "a=1\rb=2\r\r=x", {{1, true, "a", "1"}, {2, true, "b", "2"}, {4, false, "", ""}}},
      {"mixed", "a=1\r\n\nb=2\rc=3", {{1, true, "a", "1"}, {3, true, "b", "2"}, {4, true, "c", "3"}}},
      {"comments and blanks",
       "# comment\n   ; also\n\t\n  #=x\nk=v",
       {{5, true, "k", "v"}}},
      {"invalid lines", "=5\nnoequals\n  = 3\nok=", {{1, false, "", ""}, {2, false, "", ""},
                                                    {3, false, "", ""}, {4, true, "ok", ""}}},
      {"equals and blanks in value",
       "  key\t =  a = b  c = \t\n",
       {{1, true, "key", "a = b  c ="}}},
      {"no quotes or end-of-line comments", "s = \"x\" # y", {{1, true, "s", "\"x\" # y"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse(c.text), c.expected) << c.label;
  }
}

TEST(CvarLineParser, StopsWhenTheHandlerSaysSo) {
  std::vector<char> text = {'a', '=', '1', '\n', 'b', '=', '2', '\0'};
  int seen = 0;
  // The handler counts its calls and returns false, so parsing stops after "a=1" and "b=2" is
  // never reported.
  cvar_parse_lines(
      text.data(),
      [](void* context, unsigned, bool, char*, char*) {
        ++*static_cast<int*>(context);
        return false;
      },
      &seen);
  EXPECT_EQ(seen, 1);
}

TEST_F(CvarTest, CvarFileSetsValuesAndWarnsAboutBadLinesWithTheirNumbers) {
  int32_t vsync = 1;
  uint32_t sleep_ms = 50;
  ASSERT_TRUE(cvar_define_bool("renderer.vsync", "", &vsync, true));
  ASSERT_TRUE(cvar_define_uint("renderer.background_sleep", "", &sleep_ms, 50));
  game_dir_.write("metadata/cvars.txt",
                  "# settings\r"
                  "renderer.vsync = 0\r"
                  "=oops\r"
                  "\r"
                  "renderer.background_sleep=-1\r"
                  "just text\r"
                  "later.cvar = a=b=c \r");
  take_log_messages();
  cvar_load_file("metadata/cvars.txt");
  EXPECT_EQ(vsync, 0);
  EXPECT_EQ(sleep_ms, 4294967295u);

  std::vector<std::string> lines = take_log_messages();
  const std::vector<std::string> expected_in_order = {
      "Engine|Loading cvars from file 'metadata/cvars.txt' ...",
      "Engine|File 'metadata/cvars.txt' line 2 setting cvar 'renderer.vsync' to '0'",
      "Engine|metadata/cvars.txt: invalid data on line 3, ignored",
      "Engine|File 'metadata/cvars.txt' line 5 setting cvar 'renderer.background_sleep' to '-1'",
      "Engine|metadata/cvars.txt: invalid data on line 6, ignored",
      "Engine|File 'metadata/cvars.txt' line 7 setting cvar 'later.cvar' to 'a=b=c'",
      "Engine|File 'metadata/cvars.txt' complete",
  };
  // The search checks an ordered subsequence: position only moves forward, so each wanted line
  // must come after the previous one, and other messages may appear in between.
  size_t position = 0;
  for (const std::string& want : expected_in_order) {
    while (position < lines.size() && lines[position] != want) ++position;
    ASSERT_LT(position, lines.size()) << "missing or out of order: " << want;
  }
  // The unregistered name is kept pending with everything after the first "=".
  ASSERT_TRUE(cvar_define("later.cvar", CVAR_TYPE_STRING, "", nullptr, "default"));
  EXPECT_STREQ(cvar_get_string("later.cvar", ""), "a=b=c");
}

TEST_F(CvarTest, MissingCvarFileIsSkippedSilently) {
  // No log messages at all are emitted when the file is absent.
  cvar_load_file("metadata/cvars.txt");
  EXPECT_TRUE(take_log_messages().empty());
}

TEST_F(CvarTest, CvarFileCannotChangeLockedMetadataButCarriesOn) {
  ASSERT_TRUE(register_game_metadata_cvars());
  int32_t vsync = 1;
  ASSERT_TRUE(cvar_define_bool("renderer.vsync", "", &vsync, true));
  game_dir_.write("user_cvars.txt", "game_metadata.gameid=hacked\nrenderer.vsync=TRUE\n"
                                    "renderer.vsync=yes\n");
  take_log_messages();
  cvar_load_file("user_cvars.txt");
  EXPECT_STREQ(cvar_get_string("game_metadata.gameid", ""), "hello-SDL");
  EXPECT_TRUE(log_contains(take_log_messages(),
                           "Engine|Refusing to set locked cvar 'game_metadata.gameid' to 'hacked'"));
  EXPECT_EQ(vsync, 0) << "the lines after the refusal still apply; 'yes' is false";
}

// The FFI::Misc methods as the script layer calls them.
class CvarBindingTest : public InterpreterTest {
 protected:
  // Unlike CvarTest, this fixture does not restart logging at spam level. It only initialises
  // logging and drains the messages so far.
  void SetUp() override {
    InterpreterTest::SetUp();
    reset_engine_core_state();
    ASSERT_TRUE(log_init());
    take_log_messages();
  }
  void TearDown() override {
    reset_engine_core_state();
    InterpreterTest::TearDown();
  }
};

TEST_F(CvarBindingTest, RegisterGetAndSetEachType) {
  eval("$m = FFI::Misc.new");
  // cvar_get returns a value typed by the cvar, so a uint comes back as an Integer rather than as
  // text.
  EXPECT_EQ(inspect(eval("[$m.cvar_register('devserver.port', 'Port', 'uint', '9001'),"
                         " $m.cvar_get('devserver.port')]")),
            "[true, 9001]");
  struct Case {
    const char* type;
    const char* default_text;
    const char* set_text;
    const char* expected;  // inspect of [default, after set]
  };
  // The set texts convert by the same rules as the C tests: "12x" gives 12, "-1" gives 4294967295,
  // "nope" gives 0.0 and "yes" gives false.
  const std::vector<Case> cases = {
      {"string", "", "abc", "[\"\", \"abc\"]"},
      {"int", "-3", "12x", "[-3, 12]"},
      {"uint", "5", "-1", "[5, 4294967295]"},
      {"float", "0.5", "nope", "[0.5, 0.0]"},
      {"bool", "TRUE", "yes", "[true, false]"},
  };
  for (const Case& c : cases) {
    const std::string name = std::string("t.script_") + c.type;
    // The script raises if register or set returns anything but true, so a failed call shows up as
    // an error instead of a plausible pair.
    const std::string source = "r = $m.cvar_register('" + name + "', 'help', '" + c.type +
                               "', '" + c.default_text + "'); raise 'register' unless r == true; " +
                               "a = $m.cvar_get('" + name + "'); " +
                               "s = $m.cvar_set('" + name + "', '" + c.set_text +
                               "'); raise 'set' unless s == true; [a, $m.cvar_get('" + name +
                               "')]";
    EXPECT_EQ(inspect(eval(source)), c.expected) << c.type;
  }
  // An unknown name yields nil rather than raising an error.
  EXPECT_EQ(inspect(eval("$m.cvar_get('t.unknown')")), "nil");
}

TEST_F(CvarBindingTest, UnknownTypeNameIsRefusedWithAnError) {
  // Type names are matched case-sensitively: "Int" is refused, the call returns false and nothing
  // is registered.
  EXPECT_EQ(inspect(eval("FFI::Misc.new.cvar_register('t.bad', 'help', 'Int', '1')")), "false");
  EXPECT_FALSE(cvar_lookup("t.bad", nullptr));
  std::vector<std::string> lines = take_log_messages();
  EXPECT_TRUE(log_contains(lines,
                           "Engine|Can't register cvar 't.bad' with unknown type 'Int' (try "
                           "'string', 'int', 'uint', 'float', or 'bool')."));
}

TEST_F(CvarBindingTest, SetBeforeRegisterIsPendingAndLocksAreVisible) {
  eval("$m = FFI::Misc.new");
  // Setting before registration returns true, but get sees nil because only a pending value
  // exists. Registration then takes 77 over the default 1.
  EXPECT_EQ(inspect(eval("$m.cvar_set('t.early', '77')")), "true");
  EXPECT_EQ(inspect(eval("$m.cvar_get('t.early')")), "nil");
  EXPECT_EQ(inspect(eval("$m.cvar_register('t.early', 'h', 'int', '1'); $m.cvar_get('t.early')")),
            "77");

  ASSERT_TRUE(register_game_metadata_cvars());
  EXPECT_EQ(inspect(eval("[$m.cvar_islocked('game_metadata.gameid'), "
                         "$m.cvar_islocked('t.early'), $m.cvar_islocked('t.none')]")),
            "[true, false, false]");
  // A locked cvar makes the script set return false, and the value stays unchanged.
  EXPECT_EQ(inspect(eval("[$m.cvar_set('game_metadata.gameid', 'x'), "
                         "$m.cvar_get('game_metadata.gameid')]")),
            "[false, \"hello-SDL\"]");
}

TEST_F(CvarBindingTest, SecondScriptRegistrationIsTheOneSeen) {
  eval("$m = FFI::Misc.new");
  // The second registration wins even with a different type, so get returns the string.
  EXPECT_EQ(inspect(eval("$m.cvar_register('t.dup', 'one', 'int', '1');"
                         "$m.cvar_register('t.dup', 'two', 'string', 'text');"
                         "$m.cvar_get('t.dup')")),
            "\"text\"");
  CvarInfo info{};
  ASSERT_TRUE(cvar_lookup("t.dup", &info));
  EXPECT_STREQ(info.description, "two");
}

TEST_F(CvarBindingTest, NonStringArgumentsRaiseTheInterpretersTypeError) {
  // A non-string name or value raises inside the interpreter, so the error text is non-empty.
  EXPECT_NE(eval_error("FFI::Misc.new.cvar_get(5)"), "");
  EXPECT_NE(eval_error("FFI::Misc.new.cvar_set('a', 5)"), "");
}

}  // namespace
