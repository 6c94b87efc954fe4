// The inputs model (args.inputs) fed the way the engine feeds it: SDL
// events through the engine's dispatch, then game steps. Key decoding and
// the key table, the edge ageing that shows every edge to exactly one tick
// (also taps of keys, mouse buttons and controller buttons shorter than a
// frame, live and replayed), the mouse on the grid, touch, controllers with
// stick quantisation, the recorded entries, the replay guard, and the
// controller configuration screen mapping a virtual joystick into a
// player's controller.
#include <string>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>

#include "app/boot.h"
#include "script/engine_context.h"
#include "script/game_controllers.h"
#include "script/input_bindings.h"
#include "script/input_events.h"
#include "support/kiln_runtime_support.h"
#include "support/virtual_joysticks.h"

namespace {

// Builds a keyboard event with every other field zeroed; a nonzero repeat marks an auto-repeat,
// which the tests below expect to produce no new press edge.
SDL_Event key(Uint32 type, SDL_Keycode sym, Uint16 mod, Uint8 repeat = 0) {
  SDL_Event event;
  SDL_zero(event);
  event.type = type;
  event.key.repeat = repeat;
  event.key.keysym.sym = sym;
  event.key.keysym.mod = mod;
  return event;
}

// Builds a mouse button event with no position; the position a click reports comes from the last
// motion event dispatched before it.
SDL_Event mouse_button(Uint32 type, Uint8 number) {
  SDL_Event event;
  SDL_zero(event);
  event.type = type;
  event.button.button = number;
  return event;
}

// Gives window pixel coordinates; the game reads them on a grid whose y grows upward, so (100,
// 200) reads as (100, 520) in the default grid.
SDL_Event mouse_motion(int x, int y) {
  SDL_Event event;
  SDL_zero(event);
  event.type = SDL_MOUSEMOTION;
  event.motion.x = x;
  event.motion.y = y;
  return event;
}

SDL_Event text_input(const char* text) {
  SDL_Event event;
  SDL_zero(event);
  event.type = SDL_TEXTINPUT;
  // SDL_strlcpy truncates to the event's fixed text buffer and always terminates it, so longer
  // text would arrive cut short.
  SDL_strlcpy(event.text.text, text, sizeof(event.text.text));
  return event;
}

// The events of one frame each, dispatched before that frame's game step.
using FrameEvents = std::vector<std::vector<SDL_Event>>;

// Writes one line per game tick: what the keyboard showed.
const char kKeyboardGame[] = R"RUBY(
$seen = []
def tick args
  kb = args.inputs.keyboard
  flags = [kb.key_down.a, kb.key_down.shift, kb.key_held.a, kb.key_up.a].map { |v| v ? 1 : 0 }
  $seen << "#{flags.join} #{kb.key_down.char.inspect}"
end
)RUBY";

// Runs scripts in a booted runtime and feeds them input through the same dispatch and polling
// calls the engine makes each frame.
class KilnInputsTest : public KilnRuntimeTest {
 protected:
  void SetUp() override {
    KilnRuntimeTest::SetUp();
    // Turns the configuration screen flag off before each test so only the joystick tests below
    // can open that screen.
    g_controller_config_ui = 0;
    // Input state lives outside the runtime, so it is reset on both set-up and tear-down to keep
    // one test's presses out of the next.
    reset_input_state();
    // Installs the input methods on the runtime's misc class; the scripts below can only reach
    // them after this call.
    define_input_bindings(mrb_, g_engine.misc_class);
  }
  void TearDown() override {
    // Detaches the virtual devices before input state is reset, so no queued device event refills
    // it after the reset.
    devices_.stop();
    reset_input_state();
    KilnRuntimeTest::TearDown();
  }

  void dispatch(const std::vector<SDL_Event>& events) {
    // Each event goes through the engine's dispatch in list order, so a press listed before its
    // release in one frame reaches the game in that order.
    for (const SDL_Event& event : events) dispatch_input_event(&event);
  }
  // One engine frame: controller edges, SDL's queue, controller poll, game
  // step.
  void engine_frame() {
    // Edges taken by the previous frame's poll are reported first, so a controller button polled
    // in frame N shows as key_down only on frame N+1's game step.
    report_controller_key_edges();
    VirtualJoysticks::pump_and_dispatch();
    // Polls after the queue is pumped so button and stick values reflect this frame's device
    // changes.
    poll_controllers_and_report_sticks();
    frames(1);
  }
  // Captures the entries the input methods record.
  void capture_recording() {
    // Replaces the two recorder methods on the recording object with singleton methods that append
    // [name, values..., count] to $entries, where count is the number of values the method was
    // called with (3 for the three-value form).
    eval(R"RUBY(
$entries = []
r = $nox.recording
def r.record_input_history(name, v1, v2, count, clear_cache = false)
  $entries << [name, v1, v2, count]
end
def r.record_input_history_3_params(name, v1, v2, v3, clear_cache = false)
  $entries << [name, v1, v2, v3, 3]
end
)RUBY");
  }

  // Virtual SDL devices; tests that use them call start() first and the fixture stops them on
  // tear-down.
  VirtualJoysticks devices_;
};

// Each case is a raw key code and modifier bits as passed to sdl_to_key; names is the expected
// inspected list, character the expected shifted character or nil.
TEST_F(KilnInputsTest, KeyDecodingTable) {
  create_runtime_object();
  struct Case {
    const char* raw_key;
    int modifier;
    const char* names;
    const char* character;
  };
  const Case cases[] = {
      {"97", 0, "[:a]", "\"a\""},
      {"97", 1, "[:a, :shift]", "\"A\""},
      {"97", 2, "[:a, :shift]", "\"A\""},
      {"97", 3, "[:a, :shift]", "\"A\""},
      {"97", 4097, "[:a, :shift]", "\"a\""},  // shift with num lock is not pure shift
      {"49", 1, "[:exclamation_point, :shift]", "\"!\""},
      {"49", 65, "[:one, :control, :shift]", "\"1\""},
      {"49", 0, "[:one]", "\"1\""},
      {"45", 0, "[:hyphen, :minus]", "\"-\""},
      {"45", 1, "[:underscore, :shift]", "\"_\""},
      {"61", 2, "[:plus, :shift]", "\"+\""},
      {"96", 0, "[:backtick]", "\"`\""},
      {"96", 1, "[:tilde, :shift]", "\"~\""},
      {"54", 1, "[:circumflex, :shift]", "\"^\""},
      {"51", 1, "[:hash, :shift]", "\"#\""},
      {"53", 1, "[:percent_sign, :shift]", "\"%\""},
      {"47", 1, "[:question_mark, :shift]", "\"?\""},
      {"8", 0, "[:backspace]", "\"\\b\""},
      {"13", 0, "[:enter]", "\"\\r\""},
      {"27", 0, "[:escape]", "\"\\e\""},
      {"9", 0, "[:tab]", "\"\\t\""},
      {"127", 0, "[:delete]", "\"\\x7f\""},
      {"32", 256, "[:space, :alt]", "\" \""},
      {"122", 1024, "[:z, :meta]", "\"z\""},
      {"178", 0, "[:superscript_two]", "\"\\xc2\\xb2\""},
      {"167", 0, "[:section_sign]", "\"\\xc2\\xa7\""},
      {"186", 0, "[:ordinal_indicator]", "\"\\xc2\\xba\""},
      {"1073741906", 0, "[:up]", "nil"},
      {"1073741898", 0, "[:home]", "nil"},
      {"1073741902", 0, "[:pagedown]", "nil"},
      {"1073742049", 1, "[:shift_left, :shift, :shift]", "nil"},
      {"1073742052", 128, "[:control_right, :control, :control]", "nil"},
      {"1073742050", 256, "[:alt_left, :alt, :alt]", "nil"},
      {"1073742055", 2048, "[:meta_right, :meta, :meta]", "nil"},
      {"1073741882", 0, "nil", "nil"},  // F1
      {"256", 0, "nil", "nil"},
      {"-1", 0, "nil", "nil"},
  };
  for (const Case& c : cases) {
    std::string call = std::string("(") + c.raw_key + ", " + std::to_string(c.modifier) + ")";
    EXPECT_EQ(rb_inspect("NOX::KeyboardKeys.sdl_to_key" + call), c.names) << call;
    // -1 is left out of char_with_shift, so only its sdl_to_key result is checked.
    if (std::string(c.raw_key) != "-1") {
      EXPECT_EQ(rb_inspect("NOX::KeyboardKeys.char_with_shift" + call), c.character) << call;
    }
  }
}

// Shift and a are pressed together, a auto-repeats, is released, and one idle frame follows; flags
// are key_down.a, key_down.shift, key_held.a, key_up.a.
TEST_F(KilnInputsTest, ShiftAIsDownForOneTickThenHeldThenUpForOneTick) {
  boot_game(kKeyboardGame);
  eval("$seen.clear");
  dispatch({key(SDL_KEYDOWN, SDLK_LSHIFT, KMOD_LSHIFT), key(SDL_KEYDOWN, SDLK_a, KMOD_LSHIFT)});
  frames(1);
  // A repeat of a held key is not a new press: the next tick shows a as held (0010), not down.
  dispatch({key(SDL_KEYDOWN, SDLK_a, KMOD_LSHIFT, 1)});  // auto-repeat
  frames(1);
  frames(1);
  dispatch({key(SDL_KEYUP, SDLK_a, KMOD_LSHIFT)});
  frames(1);
  frames(1);
  // The char stays "A" after the press tick because key_down.char keeps the last character typed;
  // shift's down edge shows only on the first tick.
  EXPECT_EQ(rb_inspect("$seen"),
            "[\"1100 \\\"A\\\"\", \"0010 \\\"A\\\"\", \"0010 \\\"A\\\"\", \"0001 \\\"A\\\"\", "
            "\"0000 \\\"A\\\"\"]");
}

// A press and release that arrive between the same two frames (a tap
// shorter than a frame) are a press on one tick and a release on the next;
// later edges of the same key keep their order, one per tick, and the typed
// text comes once. Each tick shows key_down.a, key_held.a, key_up.a,
// key_down.shift, then the text typed that tick.
TEST_F(KilnInputsTest, AKeyTappedBetweenTwoFramesIsDownOnOneTickAndUpOnTheNext) {
  boot_game(R"RUBY(
$seen = []
def tick args
  kb = args.inputs.keyboard
  flags = [kb.key_down.a, kb.key_held.a, kb.key_up.a, kb.key_down.shift].map { |v| v ? 1 : 0 }
  $seen << "#{flags.join} #{args.inputs.text.join}"
end
)RUBY");
  // Shared press and release of a with no modifiers, reused across cases.
  const SDL_Event down = key(SDL_KEYDOWN, SDLK_a, 0);
  const SDL_Event up = key(SDL_KEYUP, SDLK_a, 0);
  struct Case {
    const char* name;
    FrameEvents frames;
    std::vector<std::string> seen;
  };
  // Each case is the events dispatched before each frame and the line the game writes on each of
  // those frames.
  const Case cases[] = {
      {"tap", {{down, text_input("a"), up}, {}, {}}, {"1000 a", "0010 ", "0000 "}},
      {"tap while shift is held",
       {{key(SDL_KEYDOWN, SDLK_LSHIFT, KMOD_LSHIFT)},
        {key(SDL_KEYDOWN, SDLK_a, KMOD_LSHIFT), text_input("A"), key(SDL_KEYUP, SDLK_a, KMOD_LSHIFT)},
        {},
        {}},
       {"0001 ", "1000 A", "0010 ", "0000 "}},
      {"two taps between two frames",
       {{down, up, down, up}, {}, {}, {}, {}},
       {"1000 ", "0010 ", "1000 ", "0010 ", "0000 "}},
      {"a tap in each of two frames", {{down, up}, {down, up}, {}, {}, {}},
       {"1000 ", "0010 ", "1000 ", "0010 ", "0000 "}},
      {"a held key released and pressed again between two frames",
       {{down}, {}, {up, down}, {}, {up}, {}},
       {"1000 ", "0100 ", "0010 ", "1000 ", "0010 ", "0000 "}},
      {"an auto-repeat and the release between two frames",
       {{down}, {key(SDL_KEYDOWN, SDLK_a, 0, 1), up}, {}},
       {"1000 ", "0010 ", "0000 "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the keyboard and runs one frame so no edge from the previous case leaks into this
    // one's first tick.
    eval("$args.inputs.keyboard.clear");
    frames(1);
    eval("$seen.clear");
    for (const std::vector<SDL_Event>& events : c.frames) {
      dispatch(events);
      frames(1);
    }
    std::vector<std::string> seen;
    // rb_i is evaluated on each pass, so the loop reads the array's current length.
    for (int64_t i = 0; i < rb_i("$seen.length"); i++) {
      seen.push_back(rb_s("$seen[" + std::to_string(i) + "]"));
    }
    EXPECT_EQ(seen, c.seen);
    // Zero means every edge held back for a later tick has been shown by the end of the case.
    EXPECT_EQ(rb_i("$args.inputs.keyboard.deferred_edge_count"), 0);
  }
}

// Mouse buttons likewise: a click between two frames is a click (and the
// button flag) on one tick and the release on the next, at the point where
// each happened. Each tick shows the click, the release, the buttons down
// (l, r) and whether the mouse is held.
TEST_F(KilnInputsTest, AClickBetweenTwoFramesIsAClickOnOneTickAndTheReleaseOnTheNext) {
  // Each tick writes the click point, the release point, which of l and r are down, and
  // mouse.held; "-" marks a missing point or no buttons.
  boot_game(R"RUBY(
$clicks = []
def tick args
  m = args.inputs.mouse
  point = ->(p) { p ? "#{p.x},#{p.y}" : "-" }
  buttons = "#{m.button_left ? 'l' : ''}#{m.button_right ? 'r' : ''}"
  $clicks << "#{point.(m.click)} #{point.(m.up)} #{buttons.empty? ? '-' : buttons} #{m.held}"
end
)RUBY");
  const SDL_Event left_down = mouse_button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT);
  const SDL_Event left_up = mouse_button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT);
  const SDL_Event right_down = mouse_button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT);
  const SDL_Event right_up = mouse_button(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT);
  struct Case {
    const char* name;
    FrameEvents frames;
    std::vector<std::string> seen;
  };
  const Case cases[] = {
      {"left click", {{mouse_motion(100, 200), left_down, left_up}, {}, {}},
       {"100,520 - l true", "- 100,520 - false", "- - - false"}},
      {"released after moving", {{mouse_motion(100, 200), left_down, mouse_motion(300, 400), left_up}, {}},
       {"100,520 - l true", "- 300,320 - false"}},
      {"two clicks between two frames",
       {{mouse_motion(10, 20), left_down, left_up, left_down, left_up}, {}, {}, {}, {}},
       {"10,700 - l true", "- 10,700 - false", "10,700 - l true", "- 10,700 - false", "- - - false"}},
      {"a right click while the left button is held",
       {{mouse_motion(50, 60), left_down}, {right_down, right_up}, {}, {left_up}, {}},
       {"50,660 - l true", "50,660 - lr true", "- 50,660 l false", "- 50,660 - false", "- - - false"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One frame first so no click or release left from the previous case appears on this case's
    // first tick.
    frames(1);
    eval("$clicks.clear");
    for (const std::vector<SDL_Event>& events : c.frames) {
      dispatch(events);
      frames(1);
    }
    std::vector<std::string> seen;
    for (int64_t i = 0; i < rb_i("$clicks.length"); i++) {
      seen.push_back(rb_s("$clicks[" + std::to_string(i) + "]"));
    }
    EXPECT_EQ(seen, c.seen);
    EXPECT_EQ(rb_i("$args.inputs.mouse.deferred_edge_count"), 0);
  }
}

TEST_F(KilnInputsTest, KeyStateReadersAndTheKeyTableAliases) {
  create_runtime_object();
  // Presses hyphen (45), left control (1073742048 with control bit 64) and c with control; each
  // press also marks the generic modifier name.
  eval("$nox.key_down_raw(45, 0); $nox.key_down_raw(1073742048, 64); $nox.key_down_raw(99, 64)");
  // truthy_keys lists key names in the order they were first set, with the modifier names added by
  // the third press coming last.
  EXPECT_EQ(rb_inspect("$args.inputs.keyboard.key_down.truthy_keys"),
            "[:hyphen, :c, :control, :control_left]");
  // ctrl_c is true because c and control are both down on this tick.
  EXPECT_TRUE(rb_b("$args.inputs.keyboard.ctrl_c"));
  EXPECT_FALSE(rb_b("$args.inputs.keyboard.ctrl_v"));
  EXPECT_TRUE(rb_b("$args.inputs.keyboard.minus"));
  EXPECT_TRUE(rb_b("$args.inputs.keyboard.key_down.minus"));
  EXPECT_TRUE(rb_b("$args.inputs.keyboard.key_down.hyphen")) << "minus reads without clearing";
  EXPECT_TRUE(rb_b("$args.inputs.keyboard.key_down.minus!"));
  // The trailing ! reads the key and clears it, and hyphen and minus share one entry, so clearing
  // minus also clears hyphen.
  EXPECT_FALSE(rb_b("$args.inputs.keyboard.key_down.hyphen")) << "minus! cleared the key";
  EXPECT_FALSE(rb_b("$args.inputs.keyboard.key_down.any?([:x, :y])"));
  // all? accepts names with !, so c! is read and cleared while control is only read; the next
  // check shows c is false afterwards.
  EXPECT_TRUE(rb_b("$args.inputs.keyboard.key_down.all?([:c!, :control])"));
  EXPECT_EQ(rb_inspect("[$args.inputs.keyboard.key_down.c, $args.inputs.keyboard.key_down.control.class]"),
            "[false, Integer]");
  EXPECT_EQ(rb_inspect("$args.inputs.keyboard.key"),
            "{:down=>[:control, :control_left], :held=>[], :down_or_held=>[:control, :control_left], :up=>[]}");
  // set takes a list of names; hash and w are both key names here.
  eval("$args.inputs.keyboard.key_down.set [:hash, :w]");
  EXPECT_EQ(rb_inspect("$args.inputs.keyboard.key_down.get([:hash, :s]).map { |n, v| [n, v.class] }"),
            "[[:hash, Integer], [:s, NilClass]]");
  // Only hash and w are set, yet keyboard.up reads the tick count and up_down reads 1 while
  // up_arrow stays nil, so up is satisfied here by w rather than the arrow key.
  EXPECT_EQ(rb_inspect("[$args.inputs.keyboard.up, $args.inputs.keyboard.up_arrow, $args.inputs.up_down]"),
            "[" + rb_s("Kernel.tick_count") + ", nil, 1]");
  // Even though hash is a key name, hash on the keyboard and its key sets returns an Integer, so
  // they can still be Hash keys and go through uniq.
  EXPECT_TRUE(rb_b("$args.inputs.keyboard.hash.is_a?(Integer) && $args.inputs.keyboard.key_down.hash.is_a?(Integer)"))
      << "Object#hash stays intact for Hash and uniq";
}

TEST_F(KilnInputsTest, UnknownKeyNamesAndUnstorableKeysExplainThemselves) {
  create_runtime_object();
  // Reading an unknown key name raises; the message starts with an error header, lists known keys
  // with their character or raw key, and suggests the nearest name.
  std::string message = eval_error("$args.inputs.keyboard.key_down.spacebar");
  EXPECT_EQ(message.rfind("* ERROR:\n", 0), 0u) << message;
  EXPECT_NE(message.find("** :space \" \""), std::string::npos) << message;
  EXPECT_NE(message.find("** :home raw_key == 1073741898"), std::string::npos) << message;
  EXPECT_NE(message.find("There is no key on the keyboard called :spacebar. Did you mean :space?."),
            std::string::npos)
      << message;
  // Read on the keyboard itself (key_down.k || key_held.k).
  message = eval_error("$args.inputs.keyboard.spacebar");
  EXPECT_NE(message.find("There is no key on the keyboard called :spacebar. Did you mean :space?."),
            std::string::npos)
      << message;
  // get strips the trailing ! before looking the name up, so the message names :nope.
  message = eval_error("$args.inputs.keyboard.key_held.get([:nope!])");
  EXPECT_NE(message.find("called :nope. Did you mean"), std::string::npos) << message;
  // Key code 1 decodes to a character with no key name.
  message = eval_error("$nox.key_down_raw(1, 0)");
  EXPECT_NE(message.find("raw_key == 1"), std::string::npos) << message;
  EXPECT_EQ(rb_inspect("$args.inputs.keyboard.key_down.truthy_keys"), "[]");
}

TEST_F(KilnInputsTest, AClickLandsOnTheGridAndLastsOneTick) {
  // Each tick writes the click point, the mouse position, held, button_left and previous_click's
  // x.
  boot_game(R"RUBY(
$clicks = []
def tick args
  m = args.inputs.mouse
  $clicks << [m.click && [m.click.x, m.click.y], m.x, m.y, m.held, m.button_left, m.previous_click && m.previous_click.x]
end
)RUBY");
  eval("$clicks.clear");
  dispatch({mouse_motion(100, 200), mouse_button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT)});
  frames(1);
  frames(1);
  dispatch({mouse_button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT)});
  frames(1);
  // The click appears on the first tick only; on the second it moves to previous_click while held
  // and button_left stay true until the release clears them on the third.
  EXPECT_EQ(rb_inspect("$clicks"),
            "[[[100, 520], 100, 520, true, true, nil], [nil, 100, 520, true, true, 100], "
            "[nil, 100, 520, false, false, 100]]");
  // After release the up point is gone by this read but global_up_at keeps the tick it happened
  // on.
  EXPECT_TRUE(rb_b("$args.inputs.mouse.up.nil? && $args.inputs.mouse.global_up_at.is_a?(Integer)"));
  // With the grid's origin at the centre, the same pixel is (-540, 160).
  eval("$args.grid.origin_center!");
  // No frame runs here, so the click is read straight after dispatch, in the centred grid.
  dispatch({mouse_motion(100, 200), mouse_button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT)});
  // button_bits is 4 for the right button alone, since SDL numbers it 3 and the bit is 1 shifted
  // left by 2.
  EXPECT_EQ(rb_inspect("m = $args.inputs.mouse; [m.click.point, m.button_bits, m.button_right, m.button_left]"),
            "[{:x=>-540, :y=>160, :w=>0, :h=>0}, 4, true, false]");
}

TEST_F(KilnInputsTest, MouseMotionWheelAndRelativeMovement) {
  create_runtime_object();
  // The second call sets the position to (15, 690), which reads as y 30 since 720 - 690 = 30, and
  // its deltas become relative_x and relative_y.
  eval("$nox.mouse_move_relative(10, 700, 0, 0); $nox.mouse_move_relative(15, 690, 5, 10)");
  EXPECT_EQ(rb_inspect("m = $args.inputs.mouse; [m.x, m.y, m.relative_x, m.relative_y, m.moved, m.active]"),
            "[15, 30, 5, 10, true, true]");
  // With @mouse_grab set to 2 the y delta is negated: 9 reads as -9, while x is kept.
  eval("$nox.instance_variable_set(:@mouse_grab, 2); $nox.mouse_move_relative(15, 690, 7, 9)");
  EXPECT_EQ(rb_inspect("m = $args.inputs.mouse; [m.relative_x, m.relative_y]"), "[7, -9]");
  // Wheel calls within one tick add up: x 0 + 2 = 2 and y 1 + -3 = -2.
  eval("$nox.mouse_wheel(0, 1); $nox.mouse_wheel(2, -3, true)");
  EXPECT_EQ(rb_inspect("w = $args.inputs.mouse.wheel; [w[:x], w[:y], w[:inverted], w[:created_at] == Kernel.tick_count, w.key?(:created_at_time)]"),
            "[2, -2, false, true, true]");
  frames(2);  // the first call only starts the runtime's clock
  // After a full tick the wheel and moved are cleared and the relative deltas return to 0, while
  // the position stays.
  EXPECT_EQ(rb_inspect("m = $args.inputs.mouse; [m.wheel, m.moved, m.relative_x, m.x]"), "[nil, nil, 0, 15]");
}

TEST_F(KilnInputsTest, TwoFingersTakeOrderAndSidesAndLiftingBothResetsTheOrder) {
  create_runtime_object();
  // Touch y is flipped like the mouse: 620 reads as 100 and 320 as 400; touch_order counts fingers
  // in the order they went down.
  eval("$nox.finger_down(1, 100, 620); $nox.finger_down(2, 1000, 320)");
  EXPECT_EQ(rb_inspect("i = $args.inputs; [i.finger_one.touch_order, i.finger_one.x, i.finger_one.y, i.finger_two.touch_order]"),
            "[0, 100, 100, 1]");
  // Left and right are chosen by x, so finger 1 at x 100 is left and finger 2 at x 1000 is right.
  EXPECT_EQ(rb_inspect("i = $args.inputs; [i.finger_left, i.finger_right]"),
            "[{:x=>100, :y=>100, :w=>1, :h=>1}, {:x=>1000, :y=>400, :w=>1, :h=>1}]");
  // An id that was never put down (99) is ignored rather than adding a finger.
  eval("$nox.finger_move(2, 900, 300); $nox.finger_move(99, 1, 1)");
  EXPECT_EQ(rb_inspect("$args.inputs.finger_right"), "{:x=>900, :y=>420, :w=>1, :h=>1}");
  // finger_two keeps its place after finger one lifts; it is not renumbered to finger_one.
  eval("$nox.finger_up(1)");
  EXPECT_EQ(rb_inspect("i = $args.inputs; [i.finger_one, i.finger_left, i.finger_two.x, i.touch.keys]"),
            "[nil, nil, 900, [2]]");
  eval("$nox.finger_up(2)");
  EXPECT_EQ(rb_inspect("i = $args.inputs; [i.finger_one, i.finger_two, i.finger_left, i.finger_right, i.touch]"),
            "[nil, nil, nil, nil, {}]");
  // Once no finger is down the order counter starts again at 0.
  eval("$nox.finger_down(3, 10, 10)");
  EXPECT_EQ(rb_i("$args.inputs.finger_one.touch_order"), 0) << "the order counter starts again";
  EXPECT_TRUE(rb_b("$args.inputs.touch[3].first_tick_down"));
  frames(2);  // the first call only starts the runtime's clock
  EXPECT_FALSE(rb_b("$args.inputs.touch[3].first_tick_down"));
  // Also while a slow-motion countdown holds the other per-tick inputs.
  eval("$nox.instance_variable_set(:@slowmo_factor_debounce, 5); $nox.finger_down(4, 20, 20)");
  frames(1);
  EXPECT_TRUE(rb_b("$nox.slowmo_countdown_running?"));
  EXPECT_FALSE(rb_b("$args.inputs.touch[4].first_tick_down"));
}

TEST_F(KilnInputsTest, ControllerButtonsFollowTheCodeTable) {
  create_runtime_object();
  // Code 14 on player 2 maps to :b; the stored value is the next tick's count, as the check below
  // shows.
  eval("$nox.controller_key_down(2, 14)");
  EXPECT_EQ(rb_inspect("c = $args.inputs.controller_two; [c.key_down.truthy_keys, c.active, c.b.class]"),
            "[[:b], true, Integer]");
  EXPECT_EQ(rb_i("$args.inputs.controller_two.key_down.b"), rb_i("Kernel.tick_count + 1"));
  // A held report clears the down flag and marks the button as held.
  eval("$nox.controller_key_held(2, 14)");
  EXPECT_EQ(rb_inspect("c = $args.inputs.controller_two; [c.key_down.b, c.key_held.truthy_keys]"), "[nil, [:b]]");
  eval("$nox.key_up_player_two(14)");
  EXPECT_EQ(rb_inspect("c = $args.inputs.controller_two; [c.key_held.b, c.key_up.truthy_keys]"), "[nil, [:b]]");
  // Three codes on player 1 give up, select and directional_up; back reads as set too and up on
  // the controller itself stays nil.
  eval("$nox.controller_key_down(1, 24); $nox.controller_key_down(1, 28); $nox.controller_key_down(1, 1)");
  EXPECT_EQ(rb_inspect("c = $args.inputs.controller_one; [c.key_down.truthy_keys, c.key_down.back.class, c.up]"),
            "[[:up, :select, :directional_up], Integer, nil]");
  // A code with no entry in the table raises, and the message names the code.
  EXPECT_NE(eval_error("$nox.controller_key_down(1, 7)").find("7"), std::string::npos);
  // An event name the layout does not know fails with a message naming player, raw key and event.
  EXPECT_EQ(eval_error("$nox.controller_key_event(:key_sideways, 3, 15, false)"),
            "  * ERROR:\n  Layout#set_key failed for player_num: 3, raw_key: 15, event: key_sideways.\n\n");
}

TEST_F(KilnInputsTest, ClearingAControllersEdgeSetClearsEveryButton) {
  create_runtime_object();
  // Every label is set and then clear is called, so no label's reader may return anything but nil
  // afterwards.
  EXPECT_EQ(rb_inspect("k = NOX::Controller::Keys.new\n"
                       "NOX::Controller::Keys::LABELS.each { |l| k.activate(l) }\n"
                       "before = k.truthy_keys.size\n"
                       "k.clear\n"
                       "[before == NOX::Controller::Keys::LABELS.size, k.truthy_keys,\n"
                       " NOX::Controller::Keys::LABELS.reject { |l| k.send(l).nil? }]"),
            "[true, [], []]");
}

TEST_F(KilnInputsTest, StickValuesAreQuantisedAndOnlyChangesAreRecorded) {
  create_runtime_object();
  capture_recording();
  struct Case {
    const char* call;
    const char* raw;
    const char* perc;
  };
  // Values are floored to a multiple of 1000: 1500 becomes 1000 and -1500 becomes -2000; y is
  // floored and then negated, so 32767 becomes 32000 and then -32000.
  const Case cases[] = {
      {"left_analog_x_player_1(1500)", "1000", "0.0"},
      {"left_analog_x_player_1(1999)", "1000", "0.0"},
      {"left_analog_x_player_1(32767)", "32000", "1.0"},
      {"left_analog_x_player_1(-16000)", "-16000", "-0.5"},
      {"left_analog_x_player_1(-1500)", "-2000", "0.0"},
      {"left_analog_x_player_1(-32768)", "-33000", "-1.0"},
      {"left_analog_y_player_1(32767)", "-32000", "-1.0"},  // y grows upward
      {"left_analog_y_player_1(-8000)", "8000", "0.25"},
      {"right_analog_x_player_1(24000)", "24000", "0.75"},
  };
  for (const Case& c : cases) {
    eval(std::string("$nox.") + c.call);
    // The axis name is the call up to "_player", such as left_analog_x, used to build the _raw and
    // _perc readers.
    std::string axis = std::string(c.call).substr(0, std::string(c.call).find("_player"));
    EXPECT_EQ(rb_s("$args.inputs.controller_one." + axis + "_raw"), c.raw) << c.call;
    EXPECT_EQ(rb_s("$args.inputs.controller_one." + axis + "_perc"), c.perc) << c.call;
  }
  // Recorded values are the floored ones before y is negated: the y calls record 32000 and -8000.
  EXPECT_EQ(rb_inspect("$entries.map { |e| e[1] }"), "[1000, 32000, -16000, -2000, -33000, 32000, -8000, 24000]")
      << "1999 quantises to the previous 1000 and is not recorded";
  EXPECT_EQ(rb_inspect("$entries.first"), "[:left_analog_x_player_1, 1000, 0, 1]");
  EXPECT_TRUE(rb_b("$args.inputs.controller_one.active"));
  eval("$nox.left_analog_x_player_3(0)");
  // A zero stick value does not mark a controller active, so controller three stays inactive.
  EXPECT_FALSE(rb_b("$args.inputs.controller_three.active")) << "zero is not activity";
}

TEST_F(KilnInputsTest, InputMethodsRecordTheirEntriesBeforeChangingState) {
  create_runtime_object();
  capture_recording();
  // The calls mix two-value, one-value and three-value methods plus a few that the expected list
  // shows are not recorded at all.
  eval(R"RUBY(
$nox.key_down_raw(97, 1); $nox.key_up_raw(97, 0); $nox.textinput('a')
$nox.mouse_move_relative(1, 2, 3, 4); $nox.mouse_move(5, 6)
$nox.mouse_button_pressed(1); $nox.mouse_button_up(3); $nox.mouse_wheel(0, 1, true)
$nox.finger_down(4, 10, 20); $nox.finger_move(4, 11, 21); $nox.finger_up(4)
$nox.controller_key_down(2, 15); $nox.controller_key_held(3, 15); $nox.controller_key_up(4, 15)
$nox.window_keyboard_focus_changed(true); $nox.controller_one_connected
$nox.rawjoystick_connected(7, 'pad', '0300')
)RUBY");
  // mouse_move_relative records as :mouse_move with only the position; textinput, the focus
  // change, controller connection and raw joystick calls add no entry.
  EXPECT_EQ(rb_inspect("$entries"),
            "[[:key_down_raw, 97, 1, 2], [:key_up_raw, 97, 0, 2], [:mouse_move, 1, 2, 2], "
            "[:mouse_move, 5, 6, 2], [:mouse_button_pressed, 1, 0, 1], [:mouse_button_up, 3, 0, 1], "
            "[:mouse_wheel, 0, 1, true, 3], [:finger_down, 4, 10, 20, 3], [:finger_move, 4, 11, 21, 3], "
            "[:finger_up, 4, 0, 1], [:key_down_player_two, 15, 0, 1], [:key_held_player_three, 15, 0, 1], "
            "[:key_up_player_four, 15, 0, 1]]");
}

TEST_F(KilnInputsTest, DuringAReplayLiveInputIsIgnoredAndAToggleKeyStopsIt) {
  create_runtime_object();
  eval(R"RUBY(
r = $nox.recording
$replaying = true
def r.is_replaying?; $replaying; end
def r.stop_replay(message = nil); $replaying = false; $stopped = true; end
)RUBY");
  // While replaying, live calls change nothing: the mouse stays at x 0 and nothing is set on the
  // keyboard, mouse or stick.
  eval("$nox.mouse_move(100, 100); $nox.key_down_raw(97, 0); $nox.mouse_button_pressed(1); "
       "$nox.left_analog_x_player_1(30000)");
  EXPECT_EQ(rb_inspect("i = $args.inputs; [i.mouse.x, i.mouse.click, i.keyboard.key_down.a, i.controller_one.left_analog_x_raw]"),
            "[0, nil, nil, 0]");
  // Replayed calls (floats, as a replay file gives them) go through.
  eval("$nox.key_down_raw(98.0, 0.0, :replay); $nox.mouse_move(100.0, 100.0, :replay); $nox.finger_down(1.0, 5.0, 5.0, :replay)");
  EXPECT_EQ(rb_inspect("i = $args.inputs; [i.keyboard.key_down.truthy_keys, i.mouse.x, i.mouse.y, i.touch.keys]"),
            "[[:b], 100, 620, [1]]");
  EXPECT_FALSE(rb_b("$stopped"));
  // A live backtick is not ignored: it stops the replay and is also set as a key.
  eval("$nox.key_down_raw(96, 0)");  // backtick: the console's toggle key
  EXPECT_TRUE(rb_b("$stopped"));
  EXPECT_TRUE(rb_b("$args.inputs.keyboard.key_down.backtick"));
}

TEST_F(KilnInputsTest, HoldingAVirtualPadButtonReachesTheGameAsDownHeldUp) {
  ASSERT_TRUE(devices_.start()) << SDL_GetError();
  boot_game(R"RUBY(
$pad = []
def tick args
  c = args.inputs.controller_one
  $pad << [c.connected, c.key_down.a ? 1 : 0, c.key_held.a ? 1 : 0, c.key_up.a ? 1 : 0, c.left_analog_x_perc]
end
)RUBY");
  // Attaching only queues the device; the engine frame after it connects it.
  SDL_JoystickID pad = devices_.attach_pad("Pad");
  engine_frame();
  // The stick value 16500 floors to 16000, which reads as 0.5.
  devices_.set_button(pad, SDL_CONTROLLER_BUTTON_A, true);
  devices_.set_axis(pad, SDL_CONTROLLER_AXIS_LEFTX, 16500);
  // Clearing after the first frame keeps only the rows from the frames after the press was set.
  eval("$pad.clear");
  engine_frame();
  engine_frame();
  engine_frame();
  devices_.set_button(pad, SDL_CONTROLLER_BUTTON_A, false);
  engine_frame();
  engine_frame();
  engine_frame();
  // The first row shows the stick but no press, because the poll takes the button after that
  // frame's edges were reported; likewise the release shows as held one more tick before up.
  EXPECT_EQ(rb_inspect("$pad"),
            "[[true, 0, 0, 0, 0.5], [true, 1, 0, 0, 0.5], [true, 0, 1, 0, 0.5], [true, 0, 1, 0, 0.5], "
            "[true, 0, 0, 1, 0.5], [true, 0, 0, 0, 0.5]]");
}

// A button pressed and released between two polls, on each of the four
// controllers at once: the game sees it down on one tick and up on the
// next.
TEST_F(KilnInputsTest, ButtonTapsOfAllFourControllersAreDownOnOneTickAndUpOnTheNext) {
  ASSERT_TRUE(devices_.start()) << SDL_GetError();
  boot_game(R"RUBY(
$pads = []
def tick args
  $pads << args.inputs.controllers.map { |c| "#{c.key_down.truthy_keys.join('+')}/#{c.key_held.truthy_keys.join('+')}/#{c.key_up.truthy_keys.join('+')}" }.join(' ')
end
)RUBY");
  SDL_JoystickID pads[4];
  for (int i = 0; i < 4; i++) {
    std::string name = "Pad " + std::to_string(i + 1);
    // Each pad gets its own name and a distinct last id value so the four are told apart.
    pads[i] = devices_.attach_pad(name.c_str(), 0x1000, static_cast<uint16_t>(i + 1));
  }
  engine_frame();
  const int buttons[4] = {SDL_CONTROLLER_BUTTON_A, SDL_CONTROLLER_BUTTON_B, SDL_CONTROLLER_BUTTON_START,
                          SDL_CONTROLLER_BUTTON_DPAD_LEFT};
  for (int i = 0; i < 4; i++) devices_.set_button(pads[i], buttons[i], true);
  // The press is pumped before the release is set, so the press and release both sit in the queue
  // before the next poll.
  SDL_PumpEvents();
  for (int i = 0; i < 4; i++) devices_.set_button(pads[i], buttons[i], false);
  eval("$pads.clear");
  for (int i = 0; i < 4; i++) engine_frame();
  // The frame's poll takes the taps; the next frame's edges report them.
  EXPECT_EQ(rb_inspect("$pads"),
            "[\"// // // //\", \"a// b// start// left+directional_left//\", "
            "\"//a //b //start //left+directional_left\", \"// // // //\"]");
}

// A recording of taps (keyboard, mouse, controller) replays them the way
// they were seen: each press on the tick it was seen on, its release on the
// next.
TEST_F(KilnInputsTest, ARecordedTapReplaysAsItWasSeen) {
  ASSERT_TRUE(devices_.start()) << SDL_GetError();
  boot_game(R"RUBY(
def tick args
  args.state.seen ||= []
  kb = args.inputs.keyboard
  m = args.inputs.mouse
  c = args.inputs.controller_one
  edges = kb.key_down.truthy_keys.map { |k| "down:#{k}" } + kb.key_up.truthy_keys.map { |k| "up:#{k}" }
  edges << "click:#{m.click.x},#{m.click.y}" if m.click
  edges << "mouse_up" if m.up
  edges += c.key_down.truthy_keys.map { |k| "pad_down:#{k}" } + c.key_up.truthy_keys.map { |k| "pad_up:#{k}" }
  args.state.seen << "#{args.state.tick_count} #{edges.join(' ')}" unless edges.empty?
end
)RUBY");
  // The pad is attached and connected before recording starts, so its connection is not part of
  // the recording.
  SDL_JoystickID pad = devices_.attach_pad("Pad");
  engine_frame();
  // The value given to start is not checked by this test; the expected tick numbers below depend
  // on the five frames that follow it.
  eval("$recording.start(11)");
  for (int i = 0; i < 5; i++) engine_frame();
  // The x tap is dispatched within one frame; the game shows its down on tick 5 and its up on tick
  // 6.
  dispatch({key(SDL_KEYDOWN, SDLK_x, 0), key(SDL_KEYUP, SDLK_x, 0)});
  for (int i = 0; i < 3; i++) engine_frame();
  // The click is at (40, 80), which reads as (40, 640) on the grid.
  dispatch({mouse_motion(40, 80), mouse_button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT),
            mouse_button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT)});
  for (int i = 0; i < 3; i++) engine_frame();
  devices_.set_button(pad, SDL_CONTROLLER_BUTTON_Y, true);
  // As with the four pads above, the Y press is pumped before its release, so the poll takes both
  // and reports them on ticks 12 and 13.
  SDL_PumpEvents();
  devices_.set_button(pad, SDL_CONTROLLER_BUTTON_Y, false);
  for (int i = 0; i < 6; i++) engine_frame();
  std::string recorded = rb_inspect("$nox.args.state.seen");
  EXPECT_EQ(recorded,
            "[\"5 down:x\", \"6 up:x\", \"8 click:40,640\", \"9 mouse_up\", "
            "\"12 pad_down:y\", \"13 pad_up:y\"]");
  eval("$recording.stop('taps.txt')");
  eval("$finals = []\n"
       "$recording.on_replay_completed_successfully { |args| $finals << args.state.seen.inspect }");
  // Ten free frames separate the stop from the replay; forty more frames are given for the replay
  // to run to completion.
  frames(10);
  ASSERT_TRUE(rb_b("$recording.start_replay('taps.txt')"));
  frames(40);
  EXPECT_TRUE(rb_b("$recording.replay_completed_successfully?"));
  EXPECT_EQ(rb_s("$finals[0]"), recorded);
}

// An unknown joystick: the configuration screen takes the frame, asks for
// each button, saves the mapping and turns the joystick into player one's
// controller.
TEST_F(KilnInputsTest, TheConfigurationScreenMapsAnUnknownJoystick) {
  ASSERT_TRUE(devices_.start()) << SDL_GetError();
  boot_game("$ticks = 0\ndef tick args\n  $ticks += 1\nend\n");
  // An unknown joystick has no mapping, so two frames later the configuration screen is asking
  // about it.
  SDL_JoystickID stick = devices_.attach_stick("Arcade Stick");
  std::string guid = VirtualJoysticks::guid(stick);
  engine_frame();
  engine_frame();
  ASSERT_EQ(rb_inspect("$nox.controller_config.configuring"), std::to_string(stick));
  EXPECT_EQ(rb_inspect("$nox.controller_config.current_binding[0]"), ":a");
  int64_t ticks = rb_i("$ticks");
  // The prompt is drawn into the reserved outputs, so the check finds it there by its text.
  EXPECT_TRUE(rb_b("$args.outputs.reserved.any? { |p| p[:text] == 'Press the A button (bottom face button).' }"));

  // Answers: a button each for A and B, the same button again (ignored),
  // then skip to the d-pad, which is the hat, then the first stick axis.
  auto press = [&](int button) {
    devices_.set_button(stick, button, true);
    engine_frame();
    devices_.set_button(stick, button, false);
    for (int i = 0; i < 12; i++) engine_frame();
  };
  // A key press and release each take a frame, so the screen sees the press on one frame and the
  // release on the next.
  auto keyboard_key = [&](SDL_Keycode sym) {
    dispatch({key(SDL_KEYDOWN, sym, 0)});
    engine_frame();
    dispatch({key(SDL_KEYUP, sym, 0)});
    engine_frame();
  };
  press(4);
  press(5);
  // Button 5 again while asking for the next binding adds nothing, so after these three presses
  // the screen is asking for :x.
  press(5);
  EXPECT_EQ(rb_inspect("$nox.controller_config.current_binding[0]"), ":x");
  // Nine spaces skip nine bindings, starting with :x, and leave the screen asking for the d-pad's
  // up.
  for (int i = 0; i < 9; i++) keyboard_key(SDLK_SPACE);
  EXPECT_EQ(rb_inspect("$nox.controller_config.current_binding[0]"), ":dpup");
  const Uint8 hats[] = {SDL_HAT_UP, SDL_HAT_DOWN, SDL_HAT_LEFT, SDL_HAT_RIGHT};
  for (Uint8 hat : hats) {
    // Each hat direction is set and centred again; the mapping below records them as h0.1, h0.4,
    // h0.8 and h0.2.
    devices_.set_hat(stick, 0, hat);
    engine_frame();
    devices_.set_hat(stick, 0, SDL_HAT_CENTERED);
    for (int i = 0; i < 12; i++) engine_frame();
  }
  EXPECT_EQ(rb_inspect("$nox.controller_config.current_binding[0]"), ":leftx");
  // The stick is pushed left while the screen asks for its positive end, so the axis is saved as
  // a0 with ~.
  devices_.set_axis(stick, 0, -30000);  // pushed left when asked for right: inverted
  engine_frame();
  devices_.set_axis(stick, 0, 0);
  for (int i = 0; i < 12; i++) engine_frame();
  // The tick count has not moved since the screen opened, so no game step ran while it was asking.
  EXPECT_EQ(rb_i("$ticks"), ticks) << "the game does not tick while the screen asks";
  // Five spaces skip the remaining bindings, which ends the screen and saves the mapping.
  for (int i = 0; i < 5; i++) keyboard_key(SDLK_SPACE);

  // Only answered bindings appear in the mapping, in the order asked, after the guid and name; the
  // file line ends with CRLF.
  std::string mapping = guid + ",Arcade Stick,a:b4,b:b5,dpup:h0.1,dpdown:h0.4,dpleft:h0.8,dpright:h0.2,leftx:a0~,platform:Linux,";
  EXPECT_EQ(game_dir_.read("user_controller_mappings.txt"), mapping + "\r\n");
  EXPECT_EQ(rb_inspect("$nox.controller_config.configuring"), "nil");
  // Saving the mapping gives player one a controller straight away; one more frame is then needed
  // for the game to see it as connected.
  ASSERT_NE(player_controller(1), nullptr);
  engine_frame();
  EXPECT_TRUE(rb_b("$args.inputs.controller_one.connected"));
  EXPECT_GT(rb_i("$ticks"), ticks) << "the game runs again";

  // Its buttons now are player one's.
  devices_.set_button(stick, 5, true);
  engine_frame();
  // The tick is replaced after the press frame, since the poll's edge is reported only on the next
  // engine frame.
  eval("$b_seen = nil; def tick(args); $b_seen = args.inputs.controller_one.key_down.b; end");
  engine_frame();
  EXPECT_TRUE(rb_b("$b_seen"));
}

TEST_F(KilnInputsTest, EscapeLeavesAJoystickUnmappedAndTheGameGoesOn) {
  ASSERT_TRUE(devices_.start()) << SDL_GetError();
  boot_game("$ticks = 0\ndef tick args\n  $ticks += 1\nend\n");
  devices_.attach_stick("Wheel");
  engine_frame();
  engine_frame();
  // should_tick? is true while the configuration screen is asking about the wheel.
  ASSERT_TRUE(rb_b("$nox.controller_config.should_tick?"));
  int64_t ticks = rb_i("$ticks");
  // Escape dismisses the screen without saving; two frames later the game is ticking again.
  dispatch({key(SDL_KEYDOWN, SDLK_ESCAPE, 0)});
  engine_frame();
  engine_frame();
  EXPECT_FALSE(rb_b("$nox.controller_config.should_tick?"));
  EXPECT_GT(rb_i("$ticks"), ticks);
  // No mapping file is written and player one gets no controller.
  EXPECT_FALSE(game_dir_.exists("user_controller_mappings.txt"));
  EXPECT_EQ(player_controller(1), nullptr);
}

}  // namespace
