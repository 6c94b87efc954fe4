// The script host: top-level loading that keeps closures valid, syntax
// checking, exception reporting, the command-line strings and the reload
// drain.
#include <string>
#include <vector>

#include <unistd.h>

#include <SDL.h>
#include <mruby.h>
#include <mruby/array.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include "script/engine_context.h"
#include "script/hotload.h"
#include "core/log.h"
#include "script/runtime_setup.h"
#include "script/script_host.h"
#include "support/core_state.h"
#include "support/sdl_log_capture.h"
#include "support/test_support.h"

namespace {

class ScriptHostTest : public InterpreterTest {};

std::string as_string(mrb_value value) {
  return mrb_string_p(value) ? std::string(RSTRING_PTR(value), RSTRING_LEN(value)) : "<not a String>";
}

TEST_F(ScriptHostTest, TopLevelClosureKeepsItsVariablesAfterLaterLoadsAndGc) {
  eval("x = 5; y = 'kept'; $h = proc { [x, y] }");
  // Later loads reuse the VM stack that held the first load's locals.
  for (int i = 0; i < 20; i++) {
    eval("a = 1; b = 2; c = [a, b] * 50; d = c.map { |v| v.to_s }; z = 'overwrite' * 10");
  }
  eval("GC.start");
  mrb_value result = eval("$h.call");
  EXPECT_EQ(inspect(result), "[5, \"kept\"]");
}

TEST_F(ScriptHostTest, LoadReturnsTheLastValueAndLeavesExceptionsPending) {
  EXPECT_EQ(mrb_integer(eval("1 + 2")), 3);
  EXPECT_EQ(eval_error("raise ArgumentError, 'boom'"), "boom");
  // The interpreter is usable afterwards.
  EXPECT_EQ(mrb_integer(eval("40 + 2")), 42);
}

// Object's constant table grows only when completely full, and lookups in
// a nearly full one walk long probe runs. Whatever a load defines, the host
// leaves the table at most three quarters full, every constant resolving and
// no placeholder behind; an exception of the load stays pending.
TEST_F(ScriptHostTest, ObjectConstantTableKeepsRoomAfterEveryLoad) {
  auto entries = [&] {
    size_t count = 0;
    mrb_iv_foreach(
        mrb_, mrb_obj_value(mrb_->object_class),
        [](mrb_state*, mrb_sym, mrb_value, void* p) {
          ++*static_cast<size_t*>(p);
          return 0;
        },
        &count);
    return count;
  };
  auto slots = [&] {
    size_t bytes = mrb_obj_iv_tbl_memsize(mrb_obj_value(mrb_->object_class));
    return (bytes - (sizeof(int) * 2 + sizeof(void*))) / (sizeof(mrb_value) + sizeof(mrb_sym));
  };
  for (int batch = 0; batch < 12; batch++) {
    std::string source;
    for (int i = 0; i < 1 + batch * 7; i++) {
      source += "ROOM_TEST_" + std::to_string(batch) + "_" + std::to_string(i) + " = " +
                std::to_string(batch * 1000 + i) + "\n";
    }
    eval(source.c_str());
    EXPECT_LE(entries() * 4, slots() * 3) << "after batch " << batch;
  }
  EXPECT_EQ(mrb_integer(eval("ROOM_TEST_11_76 + ROOM_TEST_0_0")), 11076);
  EXPECT_EQ(inspect(eval("Object.constants.select { |c| c.to_s.start_with?('Marrowlark') }")), "[]");
  EXPECT_EQ(eval_error("NEAR_FULL_A = 1; NEAR_FULL_B = 2; raise 'kept'"), "kept");
  EXPECT_EQ(mrb_integer(eval("NEAR_FULL_B")), 2);
}

TEST_F(ScriptHostTest, SyntaxErrorsBecomeSyntaxErrorsNamingTheFile) {
  std::string source = "def broken\n  1 +\n";
  script_load_string(mrb_, source.data(), source.size(), "app/main.rb");
  ASSERT_NE(mrb_->exc, nullptr);
  mrb_value exception = mrb_obj_value(mrb_->exc);
  mrb_->exc = nullptr;
  EXPECT_EQ(std::string(mrb_obj_classname(mrb_, exception)), "SyntaxError");
  std::string message = as_string(mrb_funcall(mrb_, exception, "message", 0));
  EXPECT_EQ(message.rfind("app/main.rb:", 0), 0u) << message;
}

TEST_F(ScriptHostTest, ParseAnswersSyntaxOkOrOneLinePerError) {
  eval("$ran = false");
  EXPECT_EQ(as_string(eval("FFI::MRB.new.parse('$ran = true')")), "Syntax OK");
  EXPECT_FALSE(mrb_test(eval("$ran"))) << "parse must not run the code";

  std::string text = as_string(eval("FFI::MRB.new.parse(\"def x\\n  1\\n\")"));
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.rfind("line ", 0), 0u) << text;
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find('\0'), std::string::npos);
  int lines = 0;
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(lines, 1) << text;

  // Parsed, but more locals than the bytecode can address: not "Syntax OK"
  // and not an empty answer either.
  eval("$many = (0...1100).map { |i| \"v#{i} = #{i}\" }.join(\"\\n\")");
  text = as_string(eval("FFI::MRB.new.parse($many)"));
  EXPECT_EQ(text.rfind("line 0:0: code generation failed", 0), 0u) << text;
}

// A syntax error raised by eval names the source and the first error, on
// one line.
TEST_F(ScriptHostTest, EvalSyntaxErrorsAreOneLine) {
  for (const char* source : {"1 +", "f(\n)\n)\n)"}) {
    std::string message = eval_error(std::string("FFI::MRB.new.eval(") + inspect(mrb_str_new_cstr(mrb_, source)) + ")");
    EXPECT_EQ(message.rfind("(eval):", 0), 0u) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    EXPECT_EQ(message.find("line"), std::string::npos) << message;
  }
}

TEST_F(ScriptHostTest, EvalRunsAtTopLevelAndRaisesInTheCaller) {
  eval("FFI::MRB.new.eval('def from_eval; :defined; end')");
  EXPECT_EQ(inspect(eval("from_eval")), ":defined");
  EXPECT_EQ(eval_error("FFI::MRB.new.eval('raise \"inner\"')"), "inner");
  EXPECT_NE(eval_error("FFI::MRB.new.eval(42)"), "");
}

TEST_F(ScriptHostTest, CptrHoldsAPointerWithoutOwningIt) {
  int target = 7;
  mrb_value handle = cptr_wrap(mrb_, &target);
  EXPECT_EQ(cptr_get(mrb_, handle), &target);
  EXPECT_EQ(cptr_get(mrb_, mrb_fixnum_value(3)), nullptr);
  EXPECT_EQ(std::string(mrb_obj_classname(mrb_, handle)), "FFI::CPtr");
}

// Engine-side diagnostics reach the engine log (and so the log file), not
// only SDL's platform log.
class ScriptHostLogTest : public InterpreterTest {
 protected:
  void SetUp() override {
    reset_engine_core_state();
    ASSERT_TRUE(log_init());
    InterpreterTest::SetUp();
    take_log_messages();
  }
  void TearDown() override {
    InterpreterTest::TearDown();
    reset_engine_core_state();
  }
  // The engine log's error entries since the last call.
  std::vector<std::string> errors() {
    std::vector<std::string> found;
    for (const std::string& line : take_log_messages()) {
      if (line.rfind("Engine|", 0) == 0) found.push_back(line.substr(7));
    }
    return found;
  }
};

TEST_F(ScriptHostLogTest, ReportedExceptionsAreLoggedWithTheirBacktrace) {
  const std::string source = "def explode\n  raise ArgumentError, 'broken on purpose'\nend\n";
  script_load_string(mrb_, source.c_str(), source.size(), "app/broken.rb");
  ASSERT_EQ(mrb_->exc, nullptr);
  SdlLogCapture platform_log;
  script_load_string(mrb_, "explode", 7, "(call)");
  ASSERT_TRUE(report_script_exception(mrb_));
  EXPECT_TRUE(platform_log.contains("broken on purpose (ArgumentError)"));
  std::vector<std::string> logged = errors();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].rfind("broken on purpose (ArgumentError)\n", 0), 0u) << logged[0];
  EXPECT_NE(logged[0].find("app/broken.rb:2"), std::string::npos) << logged[0];
}

TEST_F(ScriptHostLogTest, AnExceptionRepeatedEveryFrameIsLoggedAtPowersOfTen) {
  SdlLogCapture platform_log;
  for (int frame = 1; frame <= 1000; frame++) {
    script_load_string(mrb_, "raise 'every frame'", 19, "(frame)");
    report_script_exception(mrb_);
    // A second, different exception in between does not reset the count.
    if (frame % 2 == 0) {
      script_load_string(mrb_, "raise 'every other frame'", 25, "(frame)");
      report_script_exception(mrb_);
    }
  }
  std::vector<std::string> logged = errors();
  std::vector<std::string> every_frame;
  for (const std::string& line : logged) {
    if (line.rfind("every frame (RuntimeError)", 0) == 0) every_frame.push_back(line);
  }
  ASSERT_EQ(every_frame.size(), 4u) << "1st, 10th, 100th and 1000th report";
  EXPECT_EQ(every_frame[0].find("reported"), std::string::npos);
  EXPECT_NE(every_frame[1].find("\n(reported 10 times)"), std::string::npos) << every_frame[1];
  EXPECT_NE(every_frame[3].find("\n(reported 1000 times)"), std::string::npos) << every_frame[3];
  // The other exception, reported 500 times, is counted on its own: 1, 10, 100.
  EXPECT_EQ(logged.size(), 7u);
  // The platform log keeps one line per report.
  EXPECT_EQ(platform_log.lines().size(), 1500u);
}

TEST_F(ScriptHostLogTest, ArgvWarningsReachTheEngineLog) {
  std::string huge_word(400, 'b');
  std::vector<char*> argv = {const_cast<char*>("./marrowlark"), huge_word.data()};
  SdlLogCapture platform_log;
  build_argv_strings(mrb_, 2, argv.data());
  const std::string warning =
      "WARNING: ARGV is too long. The following argument will not be sent over: " + huge_word + ".";
  EXPECT_TRUE(platform_log.contains(warning));
  EXPECT_TRUE(log_contains(take_log_messages(), "Engine|" + warning));
}

TEST_F(ScriptHostTest, ArgvLineJoinsWordsAndDropsWhatDoesNotFit) {
  struct Case {
    std::vector<std::string> words;
    std::string expected;
  };
  std::string long_word(200, 'a');
  std::string huge_word(400, 'b');
  const Case cases[] = {
      {{}, ""},
      {{"./marrowlark", "mygame", "--no-tick"}, "./marrowlark mygame --no-tick "},
      // 13 + 201 = 214 fits; the next word (41 + 1) would pass 253 and is
      // dropped, and so is every word after it, even a short one.
      {{"./marrowlark", long_word, std::string(40, 'c'), "x"}, "./marrowlark " + long_word + " "},
      // A single word far beyond the buffer never overflows it.
      {{"./marrowlark", huge_word, "short"}, "./marrowlark "},
  };
  for (const Case& c : cases) {
    std::vector<char*> argv;
    for (const std::string& word : c.words) argv.push_back(const_cast<char*>(word.c_str()));
    build_argv_strings(mrb_, static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(as_string(g_engine.argv_line), c.expected);
    EXPECT_EQ(as_string(g_engine.argv0), c.words.empty() ? "" : c.words[0]);
  }
}

// The reload drain against a small runtime that queues paths the way the
// script layer does. Logging is up, so the drain's log entries can be read.
class HotloadDrainTest : public InterpreterTest {
 protected:
  void TearDown() override {
    InterpreterTest::TearDown();
    reset_engine_core_state();
  }
  void SetUp() override {
    reset_engine_core_state();
    ASSERT_TRUE(log_init());
    InterpreterTest::SetUp();
    take_log_messages();
    g_engine.runtime = eval(
        "class DrainRuntime\n"
        "  attr_accessor :list\n"
        "  def initialize; @list = []; end\n"
        "  def get_ruby_reload_list; @list; end\n"
        "end\n"
        "$drain_runtime = DrainRuntime.new");
  }
};

TEST_F(HotloadDrainTest, LoadsQueuedFilesInOrderAndEmptiesTheList) {
  game_dir_.write("app/first.rb", "$order = [:first]\n");
  game_dir_.write("app/second.rb", "$order << :second\n");
  eval("$drain_runtime.list.concat(['app/missing.rb', 'app/first.rb', :'app/second.rb'])");
  EXPECT_EQ(hotload_drain(), 3u);
  EXPECT_EQ(inspect(eval("$order")), "[:first, :second]");
  EXPECT_EQ(inspect(eval("$drain_runtime.list")), "[]");
  EXPECT_EQ(hotload_drain(), 0u);
}

TEST_F(HotloadDrainTest, SyntaxErrorRunsNothingOfTheFileAndKeepsOldDefinitions) {
  game_dir_.write("app/main.rb", "def answer; 1; end\n");
  eval("$drain_runtime.list << 'app/main.rb'");
  hotload_drain();
  game_dir_.write("app/main.rb", "$partly_ran = true\ndef answer; 2; end\ndef broken\n");
  eval("$drain_runtime.list << 'app/main.rb'");
  EXPECT_EQ(hotload_drain(), 1u);
  EXPECT_EQ(mrb_integer(eval("answer")), 1);
  EXPECT_TRUE(mrb_nil_p(eval("$partly_ran")));
}

TEST_F(HotloadDrainTest, PrecompiledFilesAreRecognisedByExtensionIgnoringCase) {
  // A precompiled container made with the interpreter's own compiler.
  TempDir scratch;
  scratch.write("src.rb", "$from_image = :yes\n");
  game_dir_.write("app/.keep", "");
  std::string command = "mrbc -o " + game_dir_.join("app/compiled.RBC") + " " + scratch.join("src.rb");
  ASSERT_EQ(system(command.c_str()), 0);
  eval("$drain_runtime.list << 'app/compiled.RBC'");
  hotload_drain();
  EXPECT_EQ(inspect(eval("$from_image")), ":yes");
}

TEST_F(HotloadDrainTest, SyntaxErrorsOfAQueuedFileReachTheEngineLog) {
  game_dir_.write("app/main.rb", "def tick args\n  if true\nend\n");
  eval("$drain_runtime.list << 'app/main.rb'");
  SdlLogCapture platform_log;
  hotload_drain();
  EXPECT_TRUE(platform_log.contains("* Failed to reload app/main.rb\nline "));
  EXPECT_TRUE(log_contains(take_log_messages(), "Engine|* Failed to reload app/main.rb\nline "));
}

// An exception raised while a file runs goes to the runtime's
// __load_failed__(path, exception) when it has one; otherwise the engine
// logs which file failed and the exception with its backtrace.
TEST_F(HotloadDrainTest, LoadExceptionsGoToTheRuntimesReportOrTheEngineLog) {
  game_dir_.write("app/raises.rb", "$before = 1\nraise 'load failure'\n");
  eval("$drain_runtime.list << 'app/raises.rb'");
  hotload_drain();
  std::vector<std::string> lines = take_log_messages();
  EXPECT_TRUE(log_contains(lines, "Engine|Failed to load app/raises.rb:"));
  EXPECT_TRUE(log_contains(lines, "Engine|load failure (RuntimeError)\napp/raises.rb:2"));

  eval("class DrainRuntime\n"
       "  attr_reader :failures\n"
       "  def __load_failed__(path, e)\n"
       "    (@failures ||= []) << [path, e.message, e.backtrace.first]\n"
       "    true\n"
       "  end\n"
       "end");
  eval("$drain_runtime.list << 'app/raises.rb'");
  hotload_drain();
  EXPECT_EQ(inspect(eval("$drain_runtime.failures")),
            "[[\"app/raises.rb\", \"load failure\", \"app/raises.rb:2\"]]");
  EXPECT_FALSE(log_contains(take_log_messages(), "load failure")) << "the runtime reported it";
  EXPECT_EQ(mrb_->exc, nullptr);
}

// The engine empties the list it loads; one that cannot be modified must
// neither spin (taking its first path would fail for ever) nor be reported
// on every frame.
TEST_F(HotloadDrainTest, AFrozenListIsReportedOnceAndNothingLoops) {
  game_dir_.write("app/first.rb", "$first_loaded = true\n");
  eval("$drain_runtime.list = ['app/first.rb', 'app/second.rb'].freeze");
  // In a child process with an alarm: a drain that never returns ends it.
  ASSERT_EXIT(
      {
        alarm(30);
        hotload_drain();
        hotload_drain();
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  SdlLogCapture platform_log;
  EXPECT_EQ(hotload_drain(), 2u);
  EXPECT_EQ(hotload_drain(), 2u);
  EXPECT_TRUE(mrb_nil_p(eval("$first_loaded")));
  EXPECT_EQ(inspect(eval("$drain_runtime.list")), "[\"app/first.rb\", \"app/second.rb\"]");
  int reports = 0;
  for (const std::string& line : take_log_messages()) {
    reports += line.find("The reload list from get_ruby_reload_list is frozen") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(platform_log.lines().size(), 1u);
  EXPECT_EQ(mrb_->exc, nullptr);
}

TEST_F(HotloadDrainTest, RuntimeErrorsWhileLoadingDoNotStopLaterFiles) {
  game_dir_.write("app/raises.rb", "$before = 1\nraise 'load failure'\n$after = 1\n");
  game_dir_.write("app/next.rb", "$next_loaded = true\n");
  eval("$drain_runtime.list.concat(['app/raises.rb', 'app/next.rb'])");
  EXPECT_EQ(hotload_drain(), 2u);
  EXPECT_EQ(mrb_->exc, nullptr);
  EXPECT_EQ(mrb_integer(eval("$before")), 1);
  EXPECT_TRUE(mrb_nil_p(eval("$after")));
  EXPECT_TRUE(mrb_test(eval("$next_loaded")));
}

}  // namespace
