// Game controllers and raw joysticks with SDL's virtual devices: player
// slots with their connection and removal logs, the per-frame key edges
// (also of taps shorter than a frame), stick thresholds and the key index
// table, controller.config_ui, the raw joystick bindings, the check of
// mappings added at run time, and the mapping files read at boot (including
// the real public mapping database).
#include <string>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>
#include <mruby.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include "app/boot.h"
#include "script/engine_context.h"
#include "script/game_controllers.h"
#include "script/input_bindings.h"
#include "script/input_events.h"
#include "core/log.h"
#include "support/core_state.h"
#include "support/test_support.h"
#include "support/virtual_joysticks.h"

namespace {

// Drives the engine's controller and joystick code through SDL virtual devices, then checks what
// the engine reports to a Ruby recording object and to the log. RecordingRuntime defines one
// method per engine callback, and each appends "name(args)" with its arguments inspected to
// @calls. The fixture installs an instance as g_engine.runtime, so every callback lands in that
// list. Tests attach pads or sticks and change buttons, axes and hats. They then run
// VirtualJoysticks::frame or pump_and_dispatch and read the results back through take_events,
// take_calls and take_engine_log, which also clear them. Key edges lag the poll that sees a change
// by one frame, so most tests run an extra frame before reading.
const char kRecordingRuntime[] = R"RUBY(
class RecordingRuntime
  attr_reader :calls
  def initialize
    @calls = []
  end
  names = %w[controller_key_down controller_key_held controller_key_up
             rawjoystick_connected rawjoystick_disconnected rawjoystick_axis rawjoystick_hat
             rawjoystick_button]
  %w[one two three four].each do |word|
    names << "controller_#{word}_connected" << "controller_#{word}_disconnected"
  end
  (1..4).each do |n|
    %w[left_analog_x left_analog_y right_analog_x right_analog_y].each { |s| names << "#{s}_player_#{n}" }
  end
  names.each do |name|
    define_method(name) do |*args|
      @calls << "#{name}(#{args.map(&:inspect).join(', ')})"
      nil
    end
  end
  # The calls other than stick values (sent every frame) and the raw
  # joystick input every opened device reports.
  def events
    @calls.reject { |c| c.include?('_analog_') || %w[rawjoystick_axis rawjoystick_hat rawjoystick_button].any? { |n| c.start_with?(n) } }
  end
end
$runtime = RecordingRuntime.new
)RUBY";

// Fixture giving each test an interpreter holding the recording runtime, cleared core and input
// state, a running virtual joystick backend and an empty log. TearDown stops the devices before it
// drops the runtime and the interpreter.
class GameControllersTest : public InterpreterTest {
 protected:
  void SetUp() override {
    InterpreterTest::SetUp();
    reset_engine_core_state();
    ASSERT_TRUE(log_init());
    // A global that tests set to 1 or -1; it is put back to 0 here and in TearDown so one test's
    // value never reaches the next.
    g_controller_config_ui = 0;
    reset_input_state();
    // On failure the test stops and prints SDL's error text.
    ASSERT_TRUE(devices_.start()) << SDL_GetError();
    eval(kRecordingRuntime);
    // From here on the engine calls its callbacks on this object, so each callback is appended to
    // $runtime.calls.
    g_engine.runtime = eval("$runtime");
    // The tests reach these bindings as FFI::Misc.new, e.g. add_controller_config and
    // convert_rawjoystick_to_controller.
    define_input_bindings(mrb_, g_engine.misc_class);
    // Drops what setup itself logged, so each test reads only the lines its own actions produce.
    take_log_messages();
  }
  void TearDown() override {
    devices_.stop();
    g_controller_config_ui = 0;
    g_engine.runtime = mrb_nil_value();
    reset_engine_core_state();
    InterpreterTest::TearDown();
  }

  // Evaluates a Ruby expression that yields an array of strings, joins it with newlines in Ruby
  // and splits the text back into a vector. An empty array gives an empty vector because of the
  // empty-text check, and so does an array holding one empty string. An element that contains a
  // newline comes back as several entries. Example: ["a", "b"] joins to "a\nb" (size 3): "a" ends
  // at 1, start moves to 2, no newline follows so "b" ends at 3, and start 4 exceeds the size.
  std::vector<std::string> string_list(const std::string& expression) {
    std::vector<std::string> result;
    mrb_value list = eval(expression + ".join(\"\\n\")");
    std::string text(RSTRING_PTR(list), RSTRING_LEN(list));
    size_t start = 0;
    // start may equal the size after a trailing newline, which yields a final empty entry: "a\n"
    // gives "a" and "".
    while (!text.empty() && start <= text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      result.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return result;
  }
  // Calls other than the per-frame stick values, then forgets all calls.
  std::vector<std::string> take_events() {
    std::vector<std::string> events = string_list("$runtime.events");
    // Clearing right after reading keeps a call from being reported twice.
    eval("$runtime.calls.clear");
    return events;
  }
  // Like take_events but keeps everything, including per-frame stick values and raw axis, hat and
  // button calls. Tests use it to check raw input or to drop a whole frame's calls.
  std::vector<std::string> take_calls() {
    std::vector<std::string> calls = string_list("$runtime.calls");
    eval("$runtime.calls.clear");
    return calls;
  }
  // Log lines of subsystem Engine, without the subsystem.
  std::vector<std::string> take_engine_log() {
    std::vector<std::string> lines;
    for (const std::string& line : take_log_messages()) {
      // rfind at position 0 is a prefix test, and substr(7) removes the seven characters of
      // "Engine|"; lines of other subsystems are dropped.
      if (line.rfind("Engine|", 0) == 0) lines.push_back(line.substr(7));
    }
    return lines;
  }

  // Owns every device the tests attach; started in SetUp and stopped in TearDown.
  VirtualJoysticks devices_;
};

// One pad with vendor 0x1234 and product 0x5678 is opened as a controller. It logs its details in
// a fixed order, takes slot one and leaves slot two empty.
TEST_F(GameControllersTest, AConnectedControllerIsLoggedAndTakesPlayerOne) {
  SDL_JoystickID pad = devices_.attach_pad("Pad One", 0x1234, 0x5678);
  ASSERT_GE(pad, 0) << SDL_GetError();
  std::string guid = VirtualJoysticks::guid(pad);
  VirtualJoysticks::pump_and_dispatch();

  SDL_GameController* controller = player_controller(1);
  ASSERT_NE(controller, nullptr);
  // SDL returns an allocated copy or null. It is copied into a string and freed, so the expected
  // log can quote the exact mapping text.
  char* mapping = SDL_GameControllerMapping(controller);
  std::string mapping_text = mapping != nullptr ? mapping : "";
  SDL_free(mapping);
  // The player index line uses whatever SDL reports for this controller, so the expectation does
  // not hard-code SDL's numbering; a virtual pad's product version is 0.
  std::vector<std::string> expected_log = {
      "Game controller connect: idx=0 (Pad One)",
      "New controller info:",
      "  Instance: " + std::to_string(pad),
      "  Device name: Pad One",
      "  Player index: " + std::to_string(SDL_GameControllerGetPlayerIndex(controller)),
      "  GUID: " + guid,
      "  USB Vendor: 0x1234",
      "  USB Product: 0x5678",
      "  USB Product version: 0x0",
      "  Controller Mapping: " + mapping_text,
      "  Assigned to: player 1",
  };
  EXPECT_EQ(take_engine_log(), expected_log);
  // SDL built this mapping for the virtual pad itself: the name is its second field and button 0
  // is bound to a.
  EXPECT_NE(mapping_text.find(",Pad One,a:b0,"), std::string::npos) << mapping_text;
  EXPECT_EQ(take_events(), std::vector<std::string>{"controller_one_connected()"});
  EXPECT_EQ(player_controller(2), nullptr);
}

// A (key 15) is pressed before the loop and released just before the fourth frame.
TEST_F(GameControllersTest, HoldingAForThreeFramesGivesDownHeldHeldThenUp) {
  SDL_JoystickID pad = devices_.attach_pad("Pad");
  VirtualJoysticks::frame();
  take_calls();

  devices_.set_button(pad, SDL_CONTROLLER_BUTTON_A, true);
  std::vector<std::vector<std::string>> frames;
  // Trace: frame 0 polls the press and reports nothing. Frames 1 to 3 report down, held and held;
  // frame 3 still says held, though the release is already set, because only its poll sees the
  // release. Frame 4 reports up and frame 5 nothing.
  for (int frame = 0; frame < 4; frame++) {
    if (frame == 3) devices_.set_button(pad, SDL_CONTROLLER_BUTTON_A, false);
    VirtualJoysticks::frame();
    frames.push_back(take_events());
  }
  VirtualJoysticks::frame();
  frames.push_back(take_events());
  VirtualJoysticks::frame();
  frames.push_back(take_events());

  // The poll of a frame sees the press; the next frame's edges report it.
  std::vector<std::vector<std::string>> expected = {
      {},
      {"controller_key_down(1, 15)"},
      {"controller_key_held(1, 15)"},
      {"controller_key_held(1, 15)"},
      {"controller_key_up(1, 15)"},
      {},
  };
  EXPECT_EQ(frames, expected);
}

// A press and release that both fall between two polls (a tap shorter than
// a frame) are reported as a key down on one frame and a key up on the
// next, on every player's controller, for buttons, the d-pad, a stick
// flicked past the threshold and back, and a trigger.
TEST_F(GameControllersTest, ATapBetweenTwoPollsIsDownOnOneFrameAndUpOnTheNext) {
  // One pad per player, attached in order and told apart by product 1 to 4. The first frame gives
  // them slots one to four in that order, and the cases rely on that when they index pads by
  // player.
  std::vector<SDL_JoystickID> pads;
  for (int i = 1; i <= 4; i++) {
    std::string name = "Pad " + std::to_string(i);
    pads.push_back(devices_.attach_pad(name.c_str(), 0x1000, static_cast<uint16_t>(i)));
  }
  VirtualJoysticks::frame();
  take_calls();
  // Sets one control of one player's pad to value and lists the keys it must press; axis selects
  // set_axis over set_button.
  struct Case {
    const char* name;
    int player;
    bool axis;
    int index;
    int value;
    std::vector<int> keys;
  };
  const Case cases[] = {
      {"A", 1, false, SDL_CONTROLLER_BUTTON_A, 1, {15}},
      {"B", 2, false, SDL_CONTROLLER_BUTTON_B, 1, {14}},
      {"start", 3, false, SDL_CONTROLLER_BUTTON_START, 1, {13}},
      {"guide", 4, false, SDL_CONTROLLER_BUTTON_GUIDE, 1, {29}},
      {"d-pad up", 4, false, SDL_CONTROLLER_BUTTON_DPAD_UP, 1, {1, 24}},
      {"left stick flicked left", 3, true, SDL_CONTROLLER_AXIS_LEFTX, -32768, {3}},
      {"right stick flicked down", 2, true, SDL_CONTROLLER_AXIS_RIGHTY, 30000, {2}},
      {"right trigger", 1, true, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767, {23}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SDL_JoystickID pad = pads[c.player - 1];
    if (c.axis) {
      devices_.set_axis(pad, c.index, static_cast<int16_t>(c.value));
    } else {
      devices_.set_button(pad, c.index, true);
    }
    // The pump makes SDL record the change before the control is set back, so the press and the
    // release fall between the same two frame polls.
    SDL_PumpEvents();
    if (c.axis) {
      devices_.set_axis(pad, c.index, 0);
    } else {
      devices_.set_button(pad, c.index, false);
    }
    std::vector<std::vector<std::string>> frames;
    // Expected for each case: frame 0 nothing, frame 1 a down per key, frame 2 an up per key,
    // frame 3 nothing. The d-pad case lists keys 1 and 24 in that order.
    for (int frame = 0; frame < 4; frame++) {
      VirtualJoysticks::frame();
      frames.push_back(take_events());
    }
    std::string player = std::to_string(c.player);
    std::vector<std::vector<std::string>> expected(4);
    for (int key : c.keys) {
      expected[1].push_back("controller_key_down(" + player + ", " + std::to_string(key) + ")");
      expected[2].push_back("controller_key_up(" + player + ", " + std::to_string(key) + ")");
    }
    EXPECT_EQ(frames, expected);
  }
}

// A held button released and pressed again between two polls: the release
// is reported, then the new press, then the button is held again.
TEST_F(GameControllersTest, AHeldButtonReleasedAndPressedAgainBetweenTwoPollsIsUpThenDown) {
  SDL_JoystickID pad = devices_.attach_pad("Pad");
  VirtualJoysticks::frame();
  take_calls();
  // X is key 16. Two frames are needed before its key down shows: one poll, then one frame of
  // edges.
  devices_.set_button(pad, SDL_CONTROLLER_BUTTON_X, true);
  VirtualJoysticks::frame();
  VirtualJoysticks::frame();
  EXPECT_EQ(take_events(), std::vector<std::string>{"controller_key_down(1, 16)"});
  devices_.set_button(pad, SDL_CONTROLLER_BUTTON_X, false);
  // The pump records the release before the button is pressed again. At the next poll the button
  // reads pressed, yet the engine still sees the release.
  SDL_PumpEvents();
  devices_.set_button(pad, SDL_CONTROLLER_BUTTON_X, true);
  std::vector<std::vector<std::string>> frames;
  for (int frame = 0; frame < 4; frame++) {
    VirtualJoysticks::frame();
    frames.push_back(take_events());
  }
  // The first frame still reports the hold from the earlier poll. The release and the new press
  // then come out one frame each, and the fourth frame is held again.
  std::vector<std::vector<std::string>> expected = {
      {"controller_key_held(1, 16)"},
      {"controller_key_up(1, 16)"},
      {"controller_key_down(1, 16)"},
      {"controller_key_held(1, 16)"},
  };
  EXPECT_EQ(frames, expected);
}

// Sticks press the direction keys only strictly beyond 20000; the d-pad
// presses both the direction key and its d-pad-only key.
TEST_F(GameControllersTest, KeyIndexTableAndStickThresholds) {
  SDL_JoystickID pad = devices_.attach_pad("Pad");
  VirtualJoysticks::frame();
  take_calls();

  // A control is one button or axis set to value. A case may list several controls, and the keys
  // it lists are the exact key downs expected, in order.
  struct Control {
    enum Kind { kButton, kAxis } kind;
    int index;
    int value;
  };
  struct Case {
    const char* name;
    std::vector<Control> controls;
    std::vector<int> keys;
  };
  using C = Control;
  // The cases walk the key index table: 1 to 4 are up, down, left and right; 13 to 21 are start,
  // face, shoulder and stick-click buttons; 22 and 23 the triggers; 24 to 27 the d-pad-only keys;
  // 28 and 29 back and guide. A left stick at -20000 presses nothing and at -20001 presses up.
  const std::vector<Case> cases = {
      {"left stick up", {{C::kAxis, SDL_CONTROLLER_AXIS_LEFTY, -32768}}, {1}},
      {"left stick at -20000", {{C::kAxis, SDL_CONTROLLER_AXIS_LEFTY, -20000}}, {}},
      {"left stick at -20001", {{C::kAxis, SDL_CONTROLLER_AXIS_LEFTY, -20001}}, {1}},
      {"right stick down", {{C::kAxis, SDL_CONTROLLER_AXIS_RIGHTY, 20001}}, {2}},
      {"right stick left", {{C::kAxis, SDL_CONTROLLER_AXIS_RIGHTX, -30000}}, {3}},
      {"left stick right", {{C::kAxis, SDL_CONTROLLER_AXIS_LEFTX, 32767}}, {4}},
      {"d-pad up", {{C::kButton, SDL_CONTROLLER_BUTTON_DPAD_UP, 1}}, {1, 24}},
      {"d-pad down", {{C::kButton, SDL_CONTROLLER_BUTTON_DPAD_DOWN, 1}}, {2, 25}},
      {"d-pad left", {{C::kButton, SDL_CONTROLLER_BUTTON_DPAD_LEFT, 1}}, {3, 26}},
      {"d-pad right", {{C::kButton, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 1}}, {4, 27}},
      {"start", {{C::kButton, SDL_CONTROLLER_BUTTON_START, 1}}, {13}},
      {"B", {{C::kButton, SDL_CONTROLLER_BUTTON_B, 1}}, {14}},
      {"A", {{C::kButton, SDL_CONTROLLER_BUTTON_A, 1}}, {15}},
      {"X", {{C::kButton, SDL_CONTROLLER_BUTTON_X, 1}}, {16}},
      {"Y", {{C::kButton, SDL_CONTROLLER_BUTTON_Y, 1}}, {17}},
      {"left shoulder", {{C::kButton, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 1}}, {18}},
      {"right shoulder", {{C::kButton, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 1}}, {19}},
      {"left stick click", {{C::kButton, SDL_CONTROLLER_BUTTON_LEFTSTICK, 1}}, {20}},
      {"right stick click", {{C::kButton, SDL_CONTROLLER_BUTTON_RIGHTSTICK, 1}}, {21}},
      {"left trigger", {{C::kAxis, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767}}, {22}},
      // SDL spreads a virtual trigger's full axis range over 0..32767:
      // -10000 reads 11384, 8000 reads 20384.
      {"right trigger light", {{C::kAxis, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -10000}}, {}},
      {"right trigger", {{C::kAxis, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 8000}}, {23}},
      {"back", {{C::kButton, SDL_CONTROLLER_BUTTON_BACK, 1}}, {28}},
      {"guide", {{C::kButton, SDL_CONTROLLER_BUTTON_GUIDE, 1}}, {29}},
  };
  // For each case the controls are set, and one frame polls them with its calls dropped. The next
  // frame's edges are checked. The controls are then released and two more frames run, so the up
  // edges are consumed and the next case starts with nothing held.
  for (const Case& c : cases) {
    for (const Control& control : c.controls) {
      if (control.kind == C::kButton) devices_.set_button(pad, control.index, control.value != 0);
      // Triggers go through here too. The right trigger presses key 23 when it reads 20384 but not
      // at 11384.
      if (control.kind == C::kAxis) devices_.set_axis(pad, control.index, static_cast<int16_t>(control.value));
    }
    VirtualJoysticks::frame();  // poll sees the controls
    take_calls();
    VirtualJoysticks::frame();  // edges report them
    std::vector<std::string> expected;
    for (int key : c.keys) expected.push_back("controller_key_down(1, " + std::to_string(key) + ")");
    EXPECT_EQ(take_events(), expected) << c.name;
    for (const Control& control : c.controls) {
      if (control.kind == C::kButton) devices_.set_button(pad, control.index, false);
      if (control.kind == C::kAxis) devices_.set_axis(pad, control.index, 0);
    }
    VirtualJoysticks::frame();
    VirtualJoysticks::frame();
    take_calls();
  }
}

// Stick values go out for all four players every frame, four axes each, so one frame gives 16
// calls. Players 2 to 4 have no pad and report 0.
TEST_F(GameControllersTest, StickValuesAreSentEveryFrameInPlayerAndAxisOrder) {
  SDL_JoystickID pad = devices_.attach_pad("Pad");
  VirtualJoysticks::frame();
  devices_.set_axis(pad, SDL_CONTROLLER_AXIS_LEFTX, -1500);
  devices_.set_axis(pad, SDL_CONTROLLER_AXIS_LEFTY, 1999);
  devices_.set_axis(pad, SDL_CONTROLLER_AXIS_RIGHTX, 32767);
  devices_.set_axis(pad, SDL_CONTROLLER_AXIS_RIGHTY, -32768);
  take_calls();
  // The axes were set after the first frame, and this single frame already carries them. Unlike
  // key edges, stick values show no one-frame lag.
  VirtualJoysticks::frame();
  // Keeps only the per-player stick calls, in the order they were made.
  std::vector<std::string> calls = string_list("$runtime.calls.select { |c| c.include?('_analog_') }");
  ASSERT_EQ(calls.size(), 16u);
  // Index is (player - 1) * 4 + axis, with axes ordered left x, left y, right x, right y; player
  // 4's right y is (4 - 1) * 4 + 3 = 15.
  EXPECT_EQ(calls[0], "left_analog_x_player_1(-1500)");
  EXPECT_EQ(calls[1], "left_analog_y_player_1(1999)");
  EXPECT_EQ(calls[2], "right_analog_x_player_1(32767)");
  EXPECT_EQ(calls[3], "right_analog_y_player_1(-32768)");
  EXPECT_EQ(calls[4], "left_analog_x_player_2(0)");
  EXPECT_EQ(calls[15], "right_analog_y_player_4(0)");
}

// Five pads at once. The first four fill slots one to four; the fifth is logged, refused and
// closed. Freeing slot two lets the next pad take it.
TEST_F(GameControllersTest, AFifthControllerIsRefusedAndAFreedSlotIsReused) {
  std::vector<SDL_JoystickID> pads;
  for (int i = 1; i <= 5; i++) {
    std::string name = "Pad " + std::to_string(i);
    pads.push_back(devices_.attach_pad(name.c_str(), 0x1000, static_cast<uint16_t>(i)));
  }
  // One pump handles all five device-added events.
  VirtualJoysticks::pump_and_dispatch();
  std::vector<std::string> expected_events = {"controller_one_connected()", "controller_two_connected()",
                                              "controller_three_connected()",
                                              "controller_four_connected()"};
  EXPECT_EQ(take_events(), expected_events);
  std::vector<std::string> log = take_engine_log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "No available controller slots, ignoring.");
  EXPECT_TRUE(log_contains(log, "Game controller connect: idx=4 (Pad 5)"));
  EXPECT_EQ(SDL_GameControllerFromInstanceID(pads[4]), nullptr) << "the fifth is closed again";

  // Unplugging player two's controller frees slot two.
  devices_.detach(pads[1]);
  // Removal brings the slot's disconnect callback, then the raw joystick disconnect for the same
  // instance id, and three Engine log lines.
  VirtualJoysticks::pump_and_dispatch();
  EXPECT_EQ(take_events(), (std::vector<std::string>{"controller_two_disconnected()",
                                                      "rawjoystick_disconnected(" +
                                                          std::to_string(pads[1]) + ")"}));
  std::vector<std::string> expected_log = {
      "Game controller disconnect: instance=" + std::to_string(pads[1]) + " (Pad 2)",
      "This was player two's controller.",
      "Joystick jid " + std::to_string(pads[1]) + " disconnected.",
  };
  EXPECT_EQ(take_engine_log(), expected_log);
  EXPECT_EQ(player_controller(2), nullptr);

  // Slots one, three and four are still taken, so the sixth pad gets slot two.
  SDL_JoystickID sixth = devices_.attach_pad("Pad 6", 0x1000, 6);
  VirtualJoysticks::pump_and_dispatch();
  EXPECT_EQ(take_events(), std::vector<std::string>{"controller_two_connected()"});
  ASSERT_NE(player_controller(2), nullptr);
  EXPECT_EQ(SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(player_controller(2))), sixth);
  // The last line of the new pad's info block names its slot.
  EXPECT_EQ(take_engine_log().back(), "  Assigned to: player 2");

  // The refused controller was never opened by the engine.
  devices_.detach(pads[4]);
  // The log gives no name for this pad, because the engine never opened it.
  VirtualJoysticks::pump_and_dispatch();
  std::vector<std::string> removed_log = take_engine_log();
  ASSERT_FALSE(removed_log.empty());
  EXPECT_EQ(removed_log[0], "Game controller disconnect: instance=" + std::to_string(pads[4]) +
                                " ([don't know name?])");
}

// A key held when its pad is removed gets its key up, together with the slot's disconnect, within
// the two frames that follow.
TEST_F(GameControllersTest, ARemovedControllerReleasesItsHeldKeys) {
  SDL_JoystickID pad = devices_.attach_pad("Pad");
  // Y is key 17. Pressed before the first frame, its down shows on the second.
  devices_.set_button(pad, SDL_CONTROLLER_BUTTON_Y, true);
  VirtualJoysticks::frame();
  VirtualJoysticks::frame();
  EXPECT_TRUE(log_contains(take_events(), "controller_key_down(1, 17)"));
  devices_.detach(pad);
  VirtualJoysticks::frame();
  VirtualJoysticks::frame();
  std::vector<std::string> events = take_events();
  EXPECT_TRUE(log_contains(events, "controller_one_disconnected()"));
  EXPECT_TRUE(log_contains(events, "controller_key_up(1, 17)"));
}

// With config_ui 1, a pad SDL knows as a controller is still logged as a controller connect. It is
// then handled as a non-controller joystick: opened raw, announced with rawjoystick_connected(jid,
// name, guid) and given no player slot.
TEST_F(GameControllersTest, ConfigUiOneHandsEveryJoystickToTheConfigurationScreen) {
  g_controller_config_ui = 1;
  SDL_JoystickID pad = devices_.attach_pad("Pad", 0x1234, 0x5678);
  std::string guid = VirtualJoysticks::guid(pad);
  VirtualJoysticks::pump_and_dispatch();
  std::vector<std::string> events = take_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0], "rawjoystick_connected(" + std::to_string(pad) + ", \"Pad\", \"" + guid + "\")");
  EXPECT_FALSE(log_contains(events, "controller_one_connected"));
  EXPECT_EQ(player_controller(1), nullptr);
  std::vector<std::string> log = take_engine_log();
  EXPECT_TRUE(log_contains(log, "Game controller connect: idx=0 (Pad)"));
  EXPECT_TRUE(log_contains(log, "New non-controller joystick connected! idx=0 name='Pad' "
                                "vendor=0x1234, product=0x5678, ignore=false"));
  EXPECT_TRUE(log_contains(log, "Opened joystick 'Pad': idx=0 jid=" + std::to_string(pad) +
                                    " guid='" + guid + "'"));
  EXPECT_FALSE(log_contains(log, "New controller info:"));

  // Its buttons now arrive as raw joystick events.
  devices_.set_button(pad, 3, true);
  VirtualJoysticks::pump_and_dispatch();
  EXPECT_TRUE(log_contains(take_calls(), "rawjoystick_button(" + std::to_string(pad) + ", 3, true)"));
}

// attach_stick makes a joystick that has no controller mapping. With config_ui -1 it gets one log
// line and no callback.
TEST_F(GameControllersTest, ConfigUiMinusOneIgnoresUnknownJoysticks) {
  g_controller_config_ui = -1;
  devices_.attach_stick("Odd Stick");
  VirtualJoysticks::pump_and_dispatch();
  EXPECT_EQ(take_events(), std::vector<std::string>{});
  EXPECT_EQ(take_engine_log(),
            std::vector<std::string>{"New non-controller joystick connected, but "
                                     "cvar_controller_config_ui is set to not configure them. "
                                     "Ignoring."});
}

// This vendor and product pair is logged with ignore=true while config_ui is 0, and nothing else
// happens. The hex in the log has no leading zero: 0x046D prints as 0x46D.
TEST_F(GameControllersTest, TheIgnoredReceiverIsLoggedAndNotOpened) {
  devices_.attach_stick("Receiver", 0x046D, 0xC626);
  VirtualJoysticks::pump_and_dispatch();
  EXPECT_EQ(take_events(), std::vector<std::string>{});
  EXPECT_EQ(take_engine_log(),
            std::vector<std::string>{"New non-controller joystick connected! idx=0 "
                                     "name='Receiver' vendor=0x46D, product=0xC626, ignore=true"});
}

TEST_F(GameControllersTest, AnUnknownJoystickBecomesAControllerOnceMappedAndConverted) {
  // With config_ui 0, a joystick without a mapping is opened raw and announced.
  SDL_JoystickID stick = devices_.attach_stick("Odd Stick");
  std::string guid = VirtualJoysticks::guid(stick);
  std::string jid = std::to_string(stick);
  VirtualJoysticks::pump_and_dispatch();
  std::vector<std::string> events = take_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0], "rawjoystick_connected(" + jid + ", \"Odd Stick\", \"" + guid + "\")");
  EXPECT_TRUE(log_contains(take_engine_log(), "Opened joystick 'Odd Stick': idx=0 jid=" + jid));

  // Raw values reach the runtime unchanged: SDL_HAT_DOWN arrives as 4 and axis 1 as 30000.
  devices_.set_hat(stick, 0, SDL_HAT_DOWN);
  devices_.set_axis(stick, 1, 30000);
  VirtualJoysticks::pump_and_dispatch();
  events = take_calls();
  EXPECT_TRUE(log_contains(events, "rawjoystick_hat(" + jid + ", 0, 4)"));
  EXPECT_TRUE(log_contains(events, "rawjoystick_axis(" + jid + ", 1, 30000)"));
  devices_.set_hat(stick, 0, SDL_HAT_CENTERED);
  devices_.set_axis(stick, 1, 0);

  // Without a mapping the conversion closes the raw joystick and stops.
  std::string mapping = guid + ",Odd Stick,a:b2,b:b3,dpdown:h0.4,leftx:a0,lefty:a1,platform:Linux,";
  eval("FFI::Misc.new.convert_rawjoystick_to_controller(" + jid + ")");
  EXPECT_EQ(player_controller(1), nullptr);

  // A raw joystick the engine did not open is left alone.
  eval("FFI::Misc.new.close_raw_joystick(" + jid + ")");
  take_engine_log();

  // Mapped and reopened by a reconnect it is a raw joystick again ...
  devices_.detach(stick);
  VirtualJoysticks::pump_and_dispatch();
  SDL_JoystickID again = devices_.attach_stick("Odd Stick");
  VirtualJoysticks::pump_and_dispatch();
  take_events();
  take_engine_log();
  eval("FFI::Misc.new.add_controller_config('" + mapping + "')");
  // add_controller_config appends the line to the user mapping file with a CRLF ending.
  EXPECT_EQ(game_dir_.read("user_controller_mappings.txt"), mapping + "\r\n");
  // ... until the configuration screen converts it.
  eval("FFI::Misc.new.convert_rawjoystick_to_controller(" + std::to_string(again) + ")");
  ASSERT_NE(player_controller(1), nullptr);
  EXPECT_EQ(take_events(), std::vector<std::string>{"controller_one_connected()"});
  std::vector<std::string> log = take_engine_log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0], "Game controller connect: idx=0 (Odd Stick)");
  // The logged mapping is SDL's text for the device, which starts with the GUID, the name and the
  // bindings as given.
  EXPECT_TRUE(log_contains(log, "  Controller Mapping: " + guid + ",Odd Stick,a:b2,b:b3,dpdown:h0.4"));
  EXPECT_EQ(log.back(), "  Assigned to: player 1");

  // Converting again finds no raw joystick: no second slot, and the
  // controller's device stays open.
  eval("FFI::Misc.new.convert_rawjoystick_to_controller(" + std::to_string(again) + ")");
  eval("FFI::Misc.new.close_raw_joystick(" + std::to_string(again) + ")");
  EXPECT_EQ(player_controller(2), nullptr);
  EXPECT_EQ(take_events(), std::vector<std::string>{});

  // The mapped buttons drive the player's keys.
  devices_.set_button(again, 2, true);
  devices_.set_hat(again, 0, SDL_HAT_DOWN);
  VirtualJoysticks::frame();
  take_calls();
  VirtualJoysticks::frame();
  EXPECT_EQ(take_events(), (std::vector<std::string>{"controller_key_down(1, 2)",
                                                      "controller_key_down(1, 15)",
                                                      "controller_key_down(1, 25)"}));
}

// add_controller_config takes a line of SDL's mapping format only: anything
// else is logged with the reason, and neither reaches SDL's table nor the
// player's mapping file. A good line after the bad ones is added and saved.
TEST_F(GameControllersTest, AddControllerConfigRefusesWhatIsNoMapping) {
  // A GUID neither SDL nor another test has a mapping for.
  const std::string guid = "030000004d4c00006b70000001000000";
  // Returns SDL's current mapping for the GUID, or an empty string when it has none; SDL's copy is
  // freed after use.
  auto sdl_mapping = [&guid]() {
    char* mapping = SDL_GameControllerMappingForGUID(SDL_JoystickGetGUIDFromString(guid.c_str()));
    std::string text = mapping != nullptr ? mapping : "";
    SDL_free(mapping);
    return text;
  };
  ASSERT_EQ(sdl_mapping(), "");
  struct Case {
    std::string mapping;
    const char* reason;
  };
  // Each reason must follow the refusal text as a prefix. The 5000-byte line would also fail on
  // its fields, but length is what the log reports. In the CR case the GUID's 32 digits, the
  // comma, "Pad," and "a:b0," take 32 + 1 + 4 + 5 = 42 bytes, so the carriage return is byte 42.
  const Case cases[] = {
      {"not a mapping", "it has no GUID followed by a comma"},
      {"", "it is empty"},
      {"a,b,c", "the GUID 'a' is not 32 hexadecimal digits"},
      {"xyz00000de2800000612000001000000,Pad,a:b0,", "the GUID 'xyz00000de2800000612000001000000' is not 32 hexadecimal digits"},
      {"03000000de28000007120000010000,Short,a:b0,", "the GUID '03000000de28000007120000010000' is not 32 hexadecimal digits"},
      {guid, "it has no GUID followed by a comma"},
      {guid + ",Pad", "it has no name followed by a comma after the GUID"},
      {guid + ",Pad,", "it binds no button or axis"},
      {guid + ",Pad,platform:Linux,", "it binds no button or axis"},
      {guid + ",Pad,zz:b0,platform:Linux,", "'zz' is not a button or axis SDL knows"},
      {guid + ",Pad,+a:b0,", "'+a' is not a button or axis SDL knows"},
      {guid + ",Pad,a:q9,", "the element of 'a:q9' is not bN, hN.M or aN"},
      {guid + ",Pad,a:h0,", "the element of 'a:h0' is not bN, hN.M or aN"},
      {guid + ",Pad,a:b1234,", "the element of 'a:b1234' is not bN, hN.M or aN"},
      {guid + ",Pad,a,", "the field 'a' is not name:element"},
      {guid + ",Pad,:b0,", "the field ':b0' is not name:element"},
      {guid + ",Pad,a:b0,\r\n" + guid + ",Other,b:b1,", "it holds a control character (byte 42 is 0x0D); a mapping is one line"},
      {guid + ",Pad,a:b0," + std::string(5000, 'x'), "it is longer than 4096 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mapping.substr(0, 80));
    // Passing the text through a global rather than a Ruby literal lets quotes, CR, LF and 5000
    // x's through byte for byte.
    mrb_gv_set(mrb_, mrb_intern_lit(mrb_, "$mapping"), mrb_str_new(mrb_, c.mapping.data(), c.mapping.size()));
    EXPECT_EQ(inspect(eval("FFI::Misc.new.add_controller_config($mapping)")), "nil");
    std::vector<std::string> log = take_log_messages();
    ASSERT_EQ(log.size(), 1u);
    // rfind at 0 tests the prefix. The refused text itself follows ". The mapping: ", and no CR
    // may appear in the line.
    EXPECT_EQ(log[0].rfind(std::string("Engine|Controller mapping refused, nothing saved: ") + c.reason, 0), 0u)
        << log[0];
    EXPECT_NE(log[0].find(". The mapping: "), std::string::npos) << log[0];
    EXPECT_EQ(log[0].find('\r'), std::string::npos) << "the log line stays one line";
    // A refused line changes neither the user mapping file nor SDL's table.
    EXPECT_FALSE(game_dir_.exists("user_controller_mappings.txt"));
    EXPECT_EQ(sdl_mapping(), "");
  }

  // What the configuration screen writes: hats, inverted and half axes.
  const std::string good = guid + ",Arcade Stick,a:b4,b:b5,dpup:h0.1,leftx:a0~,lefttrigger:+a2,+lefty:-a1,platform:Linux,";
  eval("FFI::Misc.new.add_controller_config('" + good + "')");
  // An accepted line logs nothing, is saved with CRLF and reaches SDL under its GUID.
  EXPECT_EQ(take_engine_log(), std::vector<std::string>{});
  EXPECT_EQ(game_dir_.read("user_controller_mappings.txt"), good + "\r\n");
  EXPECT_EQ(sdl_mapping().rfind(guid + ",Arcade Stick,", 0), 0u) << sdl_mapping();
}

// Every line of the public mapping database (all platforms, the xinput
// lines, hats, half and inverted axes) passes the check, and through
// add_controller_config each is saved as it was given.
TEST_F(GameControllersTest, EveryLineOfThePublicMappingDatabaseIsAccepted) {
  std::string here = __FILE__;
  std::string repository = here.substr(0, here.rfind("/tests/"));
  std::string database =
      read_os_file(repository + "/../shared/testdata/controllers/gamecontrollerdb.txt");
  // The test is skipped, not failed, when the shared file is absent.
  if (database.empty()) GTEST_SKIP() << "shared test data not found beside the repository";
  std::string expected_file;
  int lines = 0;
  size_t start = 0;
  // Splits on LF and skips empty and # lines. Each remaining line must pass
  // check_controller_mapping, whose reason is printed on failure, and is added to the expected
  // file with CRLF.
  while (start < database.size()) {
    size_t end = database.find('\n', start);
    if (end == std::string::npos) end = database.size();
    std::string line = database.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    lines++;
    char reason[192] = "";
    EXPECT_TRUE(check_controller_mapping(line.c_str(), reason, sizeof(reason))) << line << ": " << reason;
    expected_file += line + "\r\n";
  }
  // Pins the exact number of mapping lines, so a changed database fails here.
  ASSERT_EQ(lines, 939);
  mrb_gv_set(mrb_, mrb_intern_lit(mrb_, "$database"), mrb_str_new(mrb_, database.data(), database.size()));
  // Feeds the database through add_controller_config in file order, so the saved file must hold
  // every line in order with CRLF and the log must stay empty.
  eval("m = FFI::Misc.new\n"
       "$database.each_line do |line|\n"
       "  line = line.chomp\n"
       "  m.add_controller_config(line) unless line.empty? || line.start_with?('#')\n"
       "end");
  EXPECT_EQ(take_engine_log(), std::vector<std::string>{});
  EXPECT_EQ(game_dir_.read("user_controller_mappings.txt"), expected_file);
}

// Boot reads three mapping files in order; a later line for a GUID wins.
TEST_F(GameControllersTest, MappingFilesAreReadInOrderAndLaterLinesWin) {
  // One GUID in all three files, each binding a to another button. The user file ends its line
  // with CRLF and the two metadata files with LF.
  const std::string guid = "03000000aa0a0000bb0b000001010000";
  game_dir_.write("metadata/engine_controller_mappings.txt",
                  guid + ",Engine Name,a:b0,platform:Linux,\n");
  game_dir_.write("metadata/game_controller_mappings.txt",
                  guid + ",Game Name,a:b1,platform:Linux,\n");
  game_dir_.write("user_controller_mappings.txt", guid + ",User Name,a:b2,platform:Linux,\r\n");
  EXPECT_EQ(load_controller_mappings(), 1) << "one new GUID; the later lines replace it";
  char* mapping = SDL_GameControllerMappingForGUID(SDL_JoystickGetGUIDFromString(guid.c_str()));
  ASSERT_NE(mapping, nullptr);
  // The user file is read last, so its name and a:b2 are what SDL holds.
  EXPECT_EQ(std::string(mapping).rfind(guid + ",User Name,a:b2,", 0), 0u) << mapping;
  SDL_free(mapping);
  EXPECT_EQ(take_engine_log(), std::vector<std::string>{});
}

TEST_F(GameControllersTest, ThePublicMappingDatabaseLoadsAndItsLinuxGuidsAreControllers) {
  // The shared test data lies beside the repository: <repo>/../shared.
  std::string here = __FILE__;
  std::string repository = here.substr(0, here.rfind("/tests/"));
  std::string database =
      read_os_file(repository + "/../shared/testdata/controllers/gamecontrollerdb.txt");
  if (database.empty()) GTEST_SKIP() << "shared test data not found beside the repository";
  ASSERT_GT(database.size(), 10000u) << "the mapping database is missing";
  // Written as the game mapping file, the second of the three files load_controller_mappings
  // reads.
  game_dir_.write("metadata/game_controller_mappings.txt", database);

  // Count the lines SDL keeps: those of its own platform.
  int linux_lines = 0;
  std::string linux_guid;
  std::string linux_name;
  std::string windows_only_guid;
  size_t start = 0;
  // The first Linux line supplies the GUID and name to look up. A Windows line counts as
  // Windows-only when its GUID followed by a comma does not appear again after that line.
  while (start < database.size()) {
    size_t end = database.find('\n', start);
    if (end == std::string::npos) end = database.size();
    std::string line = database.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    std::string guid = line.substr(0, line.find(','));
    if (line.find("platform:Linux,") != std::string::npos) {
      linux_lines++;
      if (linux_guid.empty()) {
        linux_guid = guid;
        size_t name_start = line.find(',') + 1;
        linux_name = line.substr(name_start, line.find(',', name_start) - name_start);
      }
    } else if (windows_only_guid.empty() && line.find("platform:Windows,") != std::string::npos &&
               database.find(guid + ",", end) == std::string::npos) {
      windows_only_guid = guid;
    }
  }
  ASSERT_GT(linux_lines, 300);

  int added = load_controller_mappings();
  EXPECT_GT(added, 0);
  // At most one per Linux line; fewer when several Linux lines share a GUID, since only new GUIDs
  // are counted.
  EXPECT_LE(added, linux_lines);
  EXPECT_EQ(take_engine_log(), std::vector<std::string>{}) << "no errors";

  // The first Linux GUID must be in SDL's table under the database's name for it.
  char* mapping = SDL_GameControllerMappingForGUID(SDL_JoystickGetGUIDFromString(linux_guid.c_str()));
  ASSERT_NE(mapping, nullptr) << linux_guid;
  EXPECT_NE(std::string(mapping).find("," + linux_name + ","), std::string::npos) << mapping;
  SDL_free(mapping);
  ASSERT_FALSE(windows_only_guid.empty());
  // That Windows line's GUID has no mapping, so lines for other platforms were not kept.
  EXPECT_EQ(SDL_GameControllerMappingForGUID(SDL_JoystickGetGUIDFromString(windows_only_guid.c_str())),
            nullptr)
      << "lines of other platforms are skipped";
}

}  // namespace
