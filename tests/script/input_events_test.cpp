// Input dispatch against a runtime that records every call: synthetic SDL
// events (keys with modifiers and repeats, text, mouse, wheel, fingers with
// the mouse emulation, joystick events, focus) must become the runtime calls
// with their arguments, in the order the events arrived; positions are
// mapped to the logical canvas; an exception in one call does not stop the
// next.
#include <cstring>
#include <string>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>
#include <mruby.h>
#include <mruby/string.h>

#include "script/engine_context.h"
#include "script/input_events.h"
#include "render/render_state.h"
#include "support/render_harness.h"
#include "support/sdl_log_capture.h"
#include "support/test_support.h"

namespace {

// Every input method is logged as "name(arg, ...)"; $raise_in names a
// method that raises after being logged. (Methods are defined one by one:
// calls from C through method_missing lose their arguments in this mruby.)
const char kRecordingRuntime[] = R"RUBY(
class RecordingRuntime
  attr_reader :calls
  def initialize
    @calls = []
  end
  %w[key_down_raw key_up_raw textinput mouse_move_relative mouse_move mouse_button_pressed
     mouse_button_up mouse_wheel finger_down finger_move finger_up window_mouse_focus_changed
     window_keyboard_focus_changed rawjoystick_axis rawjoystick_hat rawjoystick_button
     rawjoystick_connected rawjoystick_disconnected].each do |name|
    define_method(name) do |*args|
      @calls << "#{name}(#{args.map(&:inspect).join(', ')})"
      raise "#{name} failed" if $raise_in == name.to_sym
      nil
    end
  end
end
$runtime = RecordingRuntime.new
)RUBY";

// Fixture that installs the recording runtime as the dispatch target over a headless renderer, so
// each test reads back only the calls its own events produced.
class InputEventsTest : public InterpreterTest {
 protected:
  void SetUp() override {
    InterpreterTest::SetUp();
    // The harness must be running before state_ is read, because the mapping, the focus flags and
    // the window id used by the tests live in its RenderState.
    ASSERT_TRUE(harness_.start({{"renderer.start_headless", "true"}}));
    state_ = harness_.state();
    // Clears finger tracking, engine finger ids and the quit flag left by an earlier test, so the
    // first finger here gets engine id 1.
    reset_input_state();
    eval(kRecordingRuntime);
    // dispatch_input_event sends its calls to g_engine.runtime, so from here on every handled
    // event is logged in $runtime.calls.
    g_engine.runtime = eval("$runtime");
  }
  // Mirrors SetUp in reverse: input state and the runtime reference are cleared before the harness
  // and interpreter go away.
  void TearDown() override {
    reset_input_state();
    g_engine.runtime = mrb_nil_value();
    harness_.stop();
    InterpreterTest::TearDown();
  }

  // Events are handed over one at a time in vector order, which is what lets the tests check
  // arrival order against the logged order.
  void dispatch(const std::vector<SDL_Event>& events) {
    for (const SDL_Event& event : events) dispatch_input_event(&event);
  }
  std::vector<std::string> calls() {
    std::vector<std::string> result;
    // The size is read once and each entry is fetched by its own eval, so each string is copied
    // out of the interpreter before the next eval runs.
    int count = static_cast<int>(mrb_fixnum(eval("$runtime.calls.size")));
    for (int i = 0; i < count; i++) {
      mrb_value call = eval("$runtime.calls[" + std::to_string(i) + "]");
      result.push_back(std::string(RSTRING_PTR(call), RSTRING_LEN(call)));
    }
    return result;
  }
  void clear_calls() { eval("$runtime.calls.clear"); }

  // Publishes a canvas mapping as the main thread would after a resize.
  void publish_mapping(float scale, int letterbox_x, int letterbox_y, int output_width,
                       int output_height) {
    // All five fields change under geometry_lock, so a reader taking the same lock never sees a
    // scale from one mapping with a letterbox from another.
    SDL_LockMutex(state_->geometry_lock);
    state_->published_geometry.pixel_scale = scale;
    state_->published_geometry.letterbox_x = letterbox_x;
    state_->published_geometry.letterbox_y = letterbox_y;
    state_->published_geometry.output_width = output_width;
    state_->published_geometry.output_height = output_height;
    SDL_UnlockMutex(state_->geometry_lock);
  }

  RenderHarness harness_;
  RenderState* state_ = nullptr;
};

// SDL_zero leaves every field not set here at 0, including scancode and window id.
SDL_Event key(Uint32 type, SDL_Keycode sym, Uint16 mod, Uint8 repeat = 0) {
  SDL_Event event;
  SDL_zero(event);
  event.type = type;
  // The pressed state follows the type, so a key-up never carries SDL_PRESSED.
  event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
  event.key.repeat = repeat;
  event.key.keysym.sym = sym;
  event.key.keysym.mod = mod;
  return event;
}

SDL_Event text_input(const char* text) {
  SDL_Event event;
  SDL_zero(event);
  event.type = SDL_TEXTINPUT;
  SDL_strlcpy(event.text.text, text, sizeof(event.text.text));
  return event;
}

// which defaults to 0, a real mouse; passing SDL_TOUCH_MOUSEID marks the event as synthesised from
// touch.
SDL_Event motion(int x, int y, int dx, int dy, Uint32 which = 0) {
  SDL_Event event;
  SDL_zero(event);
  event.type = SDL_MOUSEMOTION;
  event.motion.which = which;
  event.motion.x = x;
  event.motion.y = y;
  event.motion.xrel = dx;
  event.motion.yrel = dy;
  return event;
}

SDL_Event button(Uint32 type, Uint8 number, Uint32 which = 0) {
  SDL_Event event;
  SDL_zero(event);
  event.type = type;
  event.button.which = which;
  event.button.button = number;
  return event;
}

SDL_Event wheel(int x, int y, Uint32 direction, Uint32 which = 0) {
  SDL_Event event;
  SDL_zero(event);
  event.type = SDL_MOUSEWHEEL;
  event.wheel.which = which;
  event.wheel.x = x;
  event.wheel.y = y;
  event.wheel.direction = direction;
  return event;
}

// The default device 7 is not SDL_MOUSE_TOUCHID, so these fingers count as real touches unless a
// test passes that id.
SDL_Event finger(Uint32 type, SDL_FingerID id, float x, float y, SDL_TouchID device = 7) {
  SDL_Event event;
  SDL_zero(event);
  event.type = type;
  event.tfinger.touchId = device;
  event.tfinger.fingerId = id;
  event.tfinger.x = x;
  event.tfinger.y = y;
  return event;
}

// An auto-repeated key-down gives the same call as the first press. Modifiers arrive as the raw
// SDL bitmask, e.g. KMOD_LSHIFT | KMOD_NUM = 1 + 4096 = 4097 and KMOD_RCTRL | KMOD_LALT = 128 +
// 256 = 384. The right button is 3, and a flipped wheel passes true.
TEST_F(InputEventsTest, KeysTextMouseAndWheelBecomeCallsInArrivalOrder) {
  dispatch({
      key(SDL_KEYDOWN, SDLK_LSHIFT, KMOD_LSHIFT),
      key(SDL_KEYDOWN, SDLK_a, KMOD_LSHIFT),
      key(SDL_KEYDOWN, SDLK_a, KMOD_LSHIFT, 1),  // auto-repeat
      text_input("A"),
      text_input("\xC3\xA9"),
      key(SDL_KEYUP, SDLK_a, KMOD_LSHIFT | KMOD_NUM),
      key(SDL_KEYDOWN, SDLK_UP, KMOD_RCTRL | KMOD_LALT),
      motion(100, 200, 3, -4),
      button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT),
      button(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT),
      wheel(0, -2, SDL_MOUSEWHEEL_NORMAL),
      wheel(1, 3, SDL_MOUSEWHEEL_FLIPPED),
  });
  std::vector<std::string> expected = {
      "key_down_raw(1073742049, 1)",
      "key_down_raw(97, 1)",
      "key_down_raw(97, 1)",
      "textinput(\"A\")",
      "textinput(\"\\xc3\\xa9\")",
      "key_up_raw(97, 4097)",
      "key_down_raw(1073741906, 384)",
      "mouse_move_relative(100, 200, 3, -4)",
      "mouse_button_pressed(1)",
      "mouse_button_up(3)",
      "mouse_wheel(0, -2, false)",
      "mouse_wheel(1, 3, true)",
  };
  EXPECT_EQ(calls(), expected);
}

// SDL's touch-to-mouse and mouse-to-touch copies of input are dropped, so a touch is not reported
// twice.
TEST_F(InputEventsTest, MouseEventsSynthesisedFromTouchAreNotForwarded) {
  dispatch({
      motion(5, 6, 1, 1, SDL_TOUCH_MOUSEID),
      button(SDL_MOUSEBUTTONDOWN, 1, SDL_TOUCH_MOUSEID),
      button(SDL_MOUSEBUTTONUP, 1, SDL_TOUCH_MOUSEID),
      wheel(0, 1, SDL_MOUSEWHEEL_NORMAL, SDL_TOUCH_MOUSEID),
      finger(SDL_FINGERDOWN, 1, 0.5f, 0.5f, SDL_MOUSE_TOUCHID),
      finger(SDL_FINGERMOTION, 1, 0.6f, 0.5f, SDL_MOUSE_TOUCHID),
      finger(SDL_FINGERUP, 1, 0.6f, 0.5f, SDL_MOUSE_TOUCHID),
  });
  EXPECT_EQ(calls(), std::vector<std::string>{});
}

// Finger positions are fractions of the 1280 x 720 logical canvas: 0.25, 0.5 gives 320, 360.
// Finger 300 and the second up of finger 200 have no matching down and give no calls.
TEST_F(InputEventsTest, TheFirstFingerDrivesTheMouseUntilItIsLifted) {
  dispatch({
      finger(SDL_FINGERDOWN, 100, 0.25f, 0.5f),
      finger(SDL_FINGERDOWN, 200, 0.75f, 0.25f),
      finger(SDL_FINGERMOTION, 200, 0.5f, 0.5f),
      finger(SDL_FINGERMOTION, 100, 0.5f, 0.75f),
      finger(SDL_FINGERMOTION, 300, 0.1f, 0.1f),  // never went down
      finger(SDL_FINGERUP, 100, 0.5f, 0.75f),
      // The second finger does not take over the mouse.
      finger(SDL_FINGERMOTION, 200, 0.0f, 0.0f),
      finger(SDL_FINGERUP, 200, 0.0f, 0.0f),
      finger(SDL_FINGERUP, 200, 0.0f, 0.0f),  // already up
      // A new touch becomes primary again, with the next engine id.
      finger(SDL_FINGERDOWN, 100, 1.0f, 1.0f),
  });
  // For the finger driving the mouse, mouse_move comes before finger_move and mouse_button_up
  // before finger_up. Engine ids keep counting, so SDL finger 100 comes back as 3.
  std::vector<std::string> expected = {
      "finger_down(1, 320, 360)",
      "mouse_move(320, 360)",
      "mouse_button_pressed(1)",
      "finger_down(2, 960, 180)",
      "finger_move(2, 640, 360)",
      "mouse_move(640, 540)",
      "finger_move(1, 640, 540)",
      "mouse_button_up(1)",
      "finger_up(1)",
      "finger_move(2, 0, 0)",
      "finger_up(2)",
      "finger_down(3, 1280, 720)",
      "mouse_move(1280, 720)",
      "mouse_button_pressed(1)",
  };
  EXPECT_EQ(calls(), expected);
}

// Fingers are keyed by device and finger id together, so device 8's finger gets id 2 and does not
// touch the mouse, which stays with device 7's finger.
TEST_F(InputEventsTest, FingersOfTwoDevicesWithTheSameIdAreDifferentFingers) {
  dispatch({
      finger(SDL_FINGERDOWN, 1, 0.0f, 0.0f, 7),
      finger(SDL_FINGERDOWN, 1, 0.5f, 0.5f, 8),
      finger(SDL_FINGERUP, 1, 0.5f, 0.5f, 8),
      finger(SDL_FINGERUP, 1, 0.0f, 0.0f, 7),
  });
  std::vector<std::string> expected = {
      "finger_down(1, 0, 0)",  "mouse_move(0, 0)", "mouse_button_pressed(1)",
      "finger_down(2, 640, 360)", "finger_up(2)",     "mouse_button_up(1)",
      "finger_up(1)",
  };
  EXPECT_EQ(calls(), expected);
}

// Window positions through a published high-definition mapping: scale 2,
// letterbox 100 x 20 on a 2760 x 1480 output.
TEST_F(InputEventsTest, PositionsAreMappedThroughScaleAndLetterbox) {
  // The output is 2 * 1280 + 2 * 100 = 2760 wide and 2 * 720 + 2 * 20 = 1480 high, so the
  // letterbox is on both sides.
  publish_mapping(2.0f, 100, 20, 2760, 1480);
  struct Case {
    float x, y;
    int logical_x, logical_y;
  };
  // Each case is (window - letterbox) / scale: (2659 - 100) / 2 = 1279.5 gives 1279, and (50 -
  // 100) / 2 = -25 shows positions outside the canvas are not clamped.
  const Case cases[] = {
      {100, 20, 0, 0},       {2659, 1459, 1279, 719}, {101, 21, 0, 0},
      {99, 19, 0, 0},  // -0.5 truncates toward zero
      {50, 0, -25, -10},     {1380, 740, 640, 360},
  };
  for (const Case& c : cases) {
    int x = -1;
    int y = -1;
    window_to_logical(c.x, c.y, &x, &y);
    EXPECT_EQ(x, c.logical_x) << c.x << "," << c.y;
    EXPECT_EQ(y, c.logical_y) << c.x << "," << c.y;
  }
  // Both the mouse and the finger path go through the published mapping: window 1380, 740 and
  // touch 0.5, 0.5 both reach 640, 360. Relative motion 8, 2 is passed unscaled.
  dispatch({motion(1380, 740, 8, 2), finger(SDL_FINGERDOWN, 1, 0.5f, 0.5f)});
  std::vector<std::string> expected = {
      "mouse_move_relative(640, 360, 8, 2)",
      "finger_down(1, 640, 360)",
      "mouse_move(640, 360)",
      "mouse_button_pressed(1)",
  };
  EXPECT_EQ(calls(), expected);
}

// The axis value -32768 is the lowest an axis reports and is passed through as is. The hat passes
// the SDL bitmask, so SDL_HAT_LEFTUP is 8 | 1 = 9. The button state becomes true or false.
TEST_F(InputEventsTest, JoystickEventsAreForwardedWithTheirInstanceId) {
  SDL_Event axis;
  SDL_zero(axis);
  axis.type = SDL_JOYAXISMOTION;
  axis.jaxis.which = 4;
  axis.jaxis.axis = 2;
  axis.jaxis.value = -32768;
  SDL_Event hat;
  SDL_zero(hat);
  hat.type = SDL_JOYHATMOTION;
  hat.jhat.which = 4;
  hat.jhat.hat = 0;
  hat.jhat.value = SDL_HAT_LEFTUP;
  SDL_Event down;
  SDL_zero(down);
  down.type = SDL_JOYBUTTONDOWN;
  down.jbutton.which = 5;
  down.jbutton.button = 11;
  down.jbutton.state = SDL_PRESSED;
  SDL_Event up = down;
  up.type = SDL_JOYBUTTONUP;
  up.jbutton.state = SDL_RELEASED;
  dispatch({axis, hat, down, up});
  std::vector<std::string> expected = {
      "rawjoystick_axis(4, 2, -32768)",
      "rawjoystick_hat(4, 0, 9)",
      "rawjoystick_button(5, 11, true)",
      "rawjoystick_button(5, 11, false)",
  };
  EXPECT_EQ(calls(), expected);
}

// Window events are built with the harness window's id so the dispatcher treats them as events for
// that window.
TEST_F(InputEventsTest, FocusEventsSetTheFlagsAndQuitOnlySetsTheQuitFlag) {
  auto window = [this](Uint8 what) {
    SDL_Event event;
    SDL_zero(event);
    event.type = SDL_WINDOWEVENT;
    event.window.event = what;
    event.window.windowID = state_->window_id;
    return event;
  };
  SDL_Event quit;
  SDL_zero(quit);
  quit.type = SDL_QUIT;
  EXPECT_FALSE(platform_quit_requested());
  // SDL_QUIT makes no runtime call; LEAVE and ENTER change mouse focus and FOCUS_LOST changes
  // keyboard focus.
  dispatch({window(SDL_WINDOWEVENT_LEAVE), window(SDL_WINDOWEVENT_FOCUS_LOST), quit,
            window(SDL_WINDOWEVENT_ENTER)});
  std::vector<std::string> expected = {
      "window_mouse_focus_changed(false)",
      "window_keyboard_focus_changed(false)",
      "window_mouse_focus_changed(true)",
  };
  EXPECT_EQ(calls(), expected);
  EXPECT_TRUE(platform_quit_requested());
  // Each focus flag holds the last value reported for it, as 0 or 1, beside the runtime calls.
  EXPECT_EQ(SDL_AtomicGet(&state_->keyboard_focus), 0);
  EXPECT_EQ(SDL_AtomicGet(&state_->mouse_focus), 1);
  // reset_input_state also clears the quit flag, which the fixture relies on to keep tests
  // independent.
  reset_input_state();
  EXPECT_FALSE(platform_quit_requested());
}

// The raise happens inside the handling of one finger-down, yet mouse_button_pressed from the same
// event is still called after the failing mouse_move.
TEST_F(InputEventsTest, AnExceptionInOneCallIsReportedAndTheNextEventStillArrives) {
  eval("$raise_in = :mouse_move");
  SdlLogCapture log;
  dispatch({finger(SDL_FINGERDOWN, 1, 0.0f, 0.0f), key(SDL_KEYDOWN, SDLK_b, 0)});
  std::vector<std::string> expected = {
      "finger_down(1, 0, 0)",
      "mouse_move(0, 0)",
      "mouse_button_pressed(1)",
      "key_down_raw(98, 0)",
  };
  EXPECT_EQ(calls(), expected);
  // The exception message reaches the SDL log, which SdlLogCapture collects while it is in scope.
  EXPECT_TRUE(log.contains("mouse_move failed")) << (log.lines().empty() ? "" : log.lines()[0]);
}

// After 500 dispatched events the arena index is unchanged, so the values each call creates are
// not left in the arena; without this a long session would keep growing the arena.
TEST_F(InputEventsTest, ManyEventsDoNotGrowTheGcArena) {
  int arena = mrb_gc_arena_save(mrb_);
  std::vector<SDL_Event> events;
  for (int i = 0; i < 500; i++) events.push_back(text_input("x"));
  dispatch(events);
  EXPECT_EQ(mrb_gc_arena_save(mrb_), arena);
  EXPECT_EQ(calls().size(), 500u);
}

}  // namespace
