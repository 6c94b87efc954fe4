// The console driven the way a player drives it: key and text events
// through the runtime's input methods, one engine frame at a time. The
// game records every key it sees, so the tests can check that nothing
// typed into the console (and no toggle key at all) reaches it.
#include <string>

#include <gtest/gtest.h>

#include "support/kiln_runtime_support.h"

namespace {

// SDL key codes and modifiers.
constexpr int kBacktick = 96;
constexpr int kEnter = 13;
constexpr int kEscape = 27;
constexpr int kBackspace = 8;
constexpr int kDelete = 127;
constexpr int kHome = 0x4000004A;
constexpr int kEnd = 0x4000004D;
constexpr int kRight = 0x4000004F;
constexpr int kLeft = 0x40000050;
constexpr int kDown = 0x40000051;
constexpr int kUp = 0x40000052;
constexpr int kControl = 64;  // KMOD_LCTRL

const char* kRecordingGame =
    "def tick args\n"
    "  $seen ||= []\n"
    "  k = args.inputs.keyboard\n"
    "  $seen.concat(k.key_down.truthy_keys + k.key_held.truthy_keys + k.key_up.truthy_keys)\n"
    "end\n";

class KilnConsoleKeysTest : public KilnRuntimeTest {
 protected:
  void SetUp() override {
    KilnRuntimeTest::SetUp();
    boot_game(kRecordingGame);
    eval("$seen = []");
  }

  // A press and release of one key, each in a frame of its own.
  void press(int key, int modifier = 0) {
    eval("$nox.key_down_raw(" + std::to_string(key) + ", " + std::to_string(modifier) + ")");
    frames(1);
    eval("$nox.key_up_raw(" + std::to_string(key) + ", " + std::to_string(modifier) + ")");
    frames(1);
  }

  void type(const std::string& text) {
    for (char c : text) {
      std::string ruby_char = c == '"' ? "\\\"" : std::string(1, c);
      eval("$nox.textinput(\"" + ruby_char + "\")");
    }
    frames(1);
  }

  // Opens the console and waits until Enter is accepted (the panel is more
  // than half way down).
  void open_console() {
    press(kBacktick);
    ASSERT_TRUE(rb_b("$console.visible?"));
    frames(20);
  }

  void enter(const std::string& command) {
    type(command);
    press(kEnter);
  }
};

TEST_F(KilnConsoleKeysTest, TheToggleKeyAndEverythingTypedStayWithTheConsole) {
  press(kBacktick);
  EXPECT_TRUE(rb_b("$console.visible?"));
  frames(20);
  eval("$nox.key_down_raw(97, 0); $nox.textinput('a')");
  frames(1);
  eval("$nox.key_up_raw(97, 0)");
  frames(1);
  EXPECT_EQ(rb_s("$console.current_command"), "a");
  press(kBacktick);
  EXPECT_FALSE(rb_b("$console.visible?"));
  // Neither the toggle key (down, held or up) nor the typed key reached
  // the game; a key after closing does.
  EXPECT_EQ(rb_inspect("$seen"), "[]");
  eval("$nox.key_down_raw(98, 0)");
  frames(1);
  EXPECT_EQ(rb_inspect("$seen"), "[:b]");
}

TEST_F(KilnConsoleKeysTest, EnterEvaluatesWithPersistentLocalsAndKeepsAHistoryFile) {
  open_console();
  enter("x = 5");
  enter("x * 2");
  EXPECT_EQ(rb_inspect("$console.log.last(2)"), "[\"-> x * 2\", \"=> 10\"]");
  enter("_ + 1");
  EXPECT_EQ(rb_s("$console.log.last"), "=> 11");
  enter("raise 'nope'");
  EXPECT_EQ(rb_s("$console.log.last"), "* EXCEPTION: nope");
  EXPECT_EQ(rb_s("$console.current_command"), "");
  EXPECT_EQ(rb_inspect("$seen"), "[]");
  // Oldest first on disk; a new console reads it back newest first.
  EXPECT_EQ(game_dir_.read("logs/console_history_hello-SDL.txt"), "x = 5\nx * 2\n_ + 1\nraise 'nope'");
  EXPECT_EQ(rb_inspect("NOX::Console.new.command_history.first(2)"), "[\"raise 'nope'\", \"_ + 1\"]");
}

TEST_F(KilnConsoleKeysTest, HistoryBrowsingRestoresTheUnsentInput) {
  open_console();
  enter("1");
  enter("2");
  type("draft");
  press(kUp);
  EXPECT_EQ(rb_s("$console.current_command"), "2");
  press(kUp);
  press(kUp);  // stays at the oldest entry
  EXPECT_EQ(rb_s("$console.current_command"), "1");
  press(kDown);
  EXPECT_EQ(rb_s("$console.current_command"), "2");
  press(kDown);
  EXPECT_EQ(rb_s("$console.current_command"), "draft");
  press(kUp);
  press(kEscape);
  EXPECT_EQ(rb_inspect("[$console.current_command, $console.command_history_index]"), "[\"\", -1]");
}

TEST_F(KilnConsoleKeysTest, CursorKeysEditThePrompt) {
  open_console();
  type("abc def");
  press(kLeft);
  press(kBackspace);  // removes "e"
  EXPECT_EQ(rb_s("$console.current_command"), "abc df");
  press(kHome);
  press(kDelete);
  EXPECT_EQ(rb_s("$console.current_command"), "bc df");
  press(kRight, kControl);  // after "bc"
  type("X");
  EXPECT_EQ(rb_s("$console.current_command"), "bcX df");
  press(kEnd);
  press(kLeft, kControl);  // before "df"
  type("Y");
  EXPECT_EQ(rb_s("$console.current_command"), "bcX Ydf");
  EXPECT_EQ(rb_inspect("$seen"), "[]");
}

TEST_F(KilnConsoleKeysTest, ColonCommandsQuitCommandsAndPublishing) {
  open_console();
  enter("./marrowlark-publish --platforms=linux");
  EXPECT_EQ(rb_s("$console.log.last(3).first"), "-> ./marrowlark-publish --platforms=linux");
  EXPECT_TRUE(rb_b("$console.log.last.include?('terminal') || $console.log.last(2).first.include?('terminal')"));
  enter(":no-such-thing");
  EXPECT_EQ(rb_s("$console.log.last"), "* ERROR: The console has no command ~:no_such_thing~.");
  enter(":hide");
  EXPECT_FALSE(rb_b("$console.visible?"));
  EXPECT_FALSE(rb_b("$nox.quit_requested?"));
  open_console();
  enter(":q");
  EXPECT_TRUE(rb_b("$nox.quit_requested?"));
}

TEST_F(KilnConsoleKeysTest, ADisabledConsoleStaysShutAndStillSwallowsTheToggleKey) {
  eval("$console.disable");
  press(kBacktick);
  EXPECT_FALSE(rb_b("$console.visible?"));
  EXPECT_EQ(rb_s("$nox.notification_message"),
            "Console is currently disabled (this message will not show up in a production build).");
  EXPECT_EQ(rb_inspect("$seen"), "[]");
  eval("$console.enable");
  press(kBacktick);
  EXPECT_TRUE(rb_b("$console.visible?"));
}

TEST_F(KilnConsoleKeysTest, AnExceptionInsideTheConsoleDisablesItAndTheGameGoesOn) {
  open_console();
  eval("$console.instance_variable_set(:@prompt, nil)");
  frames(1);
  EXPECT_TRUE(rb_b("$console.disabled?"));
  EXPECT_TRUE(log_contains(take_log_messages(),
                           "* FATAL: The NOX::Console console threw an unhandled exception and has been reset."));
  eval("$seen = []; $nox.key_down_raw(98, 0)");
  frames(1);
  EXPECT_EQ(rb_inspect("$seen"), "[:b]");
}

TEST_F(KilnConsoleKeysTest, ThePanelSlidesDownAndDrawsTheLogColouredByLevel) {
  eval("$console.add_text('plain'); $console.add_text('bad', 4); $console.add_text('* WARNING: careful')");
  press(kBacktick);
  frames(60);
  EXPECT_TRUE(rb_b("$console.ready?"));
  // The panel's bottom edge is at 40% of the screen height; its labels
  // carry the colours of their levels.
  EXPECT_TRUE(rb_b("$args.outputs.reserved.any? { |p| p[:primitive_marker] == :solid && p[:y] == 288 && p[:w] == 1280 }"));
  EXPECT_EQ(rb_inspect("['plain', 'bad', '* WARNING: careful'].map { |t| p = $args.outputs.reserved.find { |q| q[:text] == t }; p && [p[:r], p[:g], p[:b]] }"),
            "[[255, 255, 255], [255, 80, 80], [255, 255, 0]]");
  press(kBacktick);
  frames(60);
  EXPECT_EQ(rb_i("$args.outputs.reserved.length"), 0);
}

}  // namespace
