// The frame routine against a recording runtime object: the order of the
// calls, input batches, geometry notices, the frame hand-off, quitting, and
// the whole two-thread loop ending on a closed window.
#include <cstring>
#include <string>

#include <SDL.h>
#include <gtest/gtest.h>
#include <mruby.h>
#include <mruby/string.h>
#include <physfs.h>

#include "core/cvars.h"
#include "script/engine_context.h"
#include "script/input_events.h"
#include "core/janitor.h"
#include "core/log.h"
#include "app/main_loop.h"
#include "core/threadstream.h"
#include "core/command_buffer.h"
#include "render/frame_stream.h"
#include "render/render_state.h"
#include "script/script_host.h"
#include "support/fixed_address_interpreter.h"
#include "support/render_harness.h"
#include "support/test_support.h"

namespace {

// Records every runtime call as "name(args)"; a few methods answer.
const char kRecordingRuntime[] = R"RUBY(
class RecordingRuntime
  attr_accessor :quit, :reload_list, :ticks
  def initialize
    @log = []
    @quit = false
    @reload_list = []
    @ticks = 0
  end
  def calls; @log; end
  def names; @log.map { |c| c.split('(').first }; end
  # Log publication is not part of what these tests look at.
  def new_log_entry(*) end
  def record(name, args)
    @log << "#{name}(#{args.map(&:inspect).join(', ')})"
    nil
  end
  %w[current_fps controller_key_down controller_key_held controller_key_up
     left_controller_position right_controller_position headset_position
     device_and_render_sizes set_resize_occurred reload_complete
     window_mouse_focus_changed window_keyboard_focus_changed].each do |name|
    define_method(name) { |*args| record(name, args) }
  end
  [1, 2, 3, 4].each do |n|
    %w[left_analog_x left_analog_y right_analog_x right_analog_y].each do |stick|
      name = "#{stick}_player_#{n}"
      define_method(name) { |*args| record(name, args) }
    end
  end
  def get_ruby_reload_list
    @log << 'get_ruby_reload_list()'
    @reload_list
  end
  def __sdl_tick__(ms)
    @ticks += 1
    @log << '__sdl_tick__'
    raise 'game step failed' if $raise_in_tick
  end
  def quit_requested?
    @log << 'quit_requested?()'
    @quit
  end
end
$runtime = RecordingRuntime.new
)RUBY";

// Each test runs against a headless render harness with a fresh RecordingRuntime installed as the
// engine's runtime object, so every call the frame routine makes shows up in $runtime.calls.
class FrameRoutineTest : public InterpreterTest {
 protected:
  void SetUp() override {
    InterpreterTest::SetUp();
    // The cvar makes the harness start without a visible renderer.
    ASSERT_TRUE(harness.start({{"renderer.start_headless", "true"}}));
    state = harness.state();
    // Resets the hand-off flags so that each test starts in the foreground with no pending resize.
    main_loop_prepare_boot();
    SDL_AtomicSet(&g_frame_handoff.in_background, 0);
    SDL_AtomicSet(&g_frame_handoff.window_resized, 0);
    eval(kRecordingRuntime);
    g_engine.runtime = eval("$runtime");
  }
  void TearDown() override {
    SDL_AtomicSet(&g_frame_handoff.in_background, 0);
    // Cleared before the interpreter goes, so the engine holds no value from a closed interpreter.
    g_engine.runtime = mrb_nil_value();
    harness.stop();
    InterpreterTest::TearDown();
  }

  // names keeps only the part of each call before '(', for order checks. calls also keeps the
  // inspected arguments.
  std::string names() { return inspect(eval("$runtime.names")); }
  std::string calls() { return inspect(eval("$runtime.calls")); }
  void clear_calls() { eval("$runtime.calls.clear"); }

  // Queues one event batch holding the given events.
  void queue_batch(std::initializer_list<SDL_Event> events) {
    // A batch is a uint64 count in its first 8 bytes, followed by that many SDL_Events copied byte
    // for byte. Two events need 8 + 2 * sizeof(SDL_Event) bytes, reserved up front.
    CommandBuffer* batch = buffer_pool_take();
    uint64_t count = events.size();
    command_buffer_reserve(batch, 8 + count * sizeof(SDL_Event));
    std::memcpy(batch->data, &count, 8);
    batch->write_position = 8;
    for (const SDL_Event& event : events) {
      std::memcpy(batch->data + batch->write_position, &event, sizeof(SDL_Event));
      batch->write_position += sizeof(SDL_Event);
    }
    // Pushed on the events queue that the frame routine drains, as if the main thread had pumped
    // the events.
    threadstream_push(&state->events_queue, batch);
  }

  SDL_Event window_event(Uint8 what) {
    SDL_Event event;
    SDL_zero(event);
    event.type = SDL_WINDOWEVENT;
    event.window.event = what;
    // Uses the harness window's id, so the frame routine treats the event as its own.
    // EventsOfOtherWindowsAreIgnored adds 77 to get a foreign id.
    event.window.windowID = state->window_id;
    return event;
  }

  RenderHarness harness;
  RenderState* state = nullptr;
};

TEST_F(FrameRoutineTest, CallsTheRuntimeInTheFixedOrder) {
  // One frame with no queued events and no controller: the reload list, the frame rate, the four
  // players' sticks, the three VR positions, the resize flag, the game step, then the quit check.
  EXPECT_TRUE(frame_routine(state));
  std::string expected =
      "[\"get_ruby_reload_list\", \"current_fps\", "
      "\"left_analog_x_player_1\", \"left_analog_y_player_1\", \"right_analog_x_player_1\", "
      "\"right_analog_y_player_1\", "
      "\"left_analog_x_player_2\", \"left_analog_y_player_2\", \"right_analog_x_player_2\", "
      "\"right_analog_y_player_2\", "
      "\"left_analog_x_player_3\", \"left_analog_y_player_3\", \"right_analog_x_player_3\", "
      "\"right_analog_y_player_3\", "
      "\"left_analog_x_player_4\", \"left_analog_y_player_4\", \"right_analog_x_player_4\", "
      "\"right_analog_y_player_4\", "
      "\"left_controller_position\", \"right_controller_position\", \"headset_position\", "
      "\"set_resize_occurred\", \"__sdl_tick__\", \"quit_requested?\"]";
  EXPECT_EQ(names(), expected);
  std::string all = calls();
  // With nothing connected the sticks report 0 and the headset reports six 0.0 values. No resize
  // was flagged.
  EXPECT_NE(all.find("left_analog_x_player_1(0)"), std::string::npos) << all;
  EXPECT_NE(all.find("headset_position(0.0, 0.0, 0.0, 0.0, 0.0, 0.0)"), std::string::npos) << all;
  EXPECT_NE(all.find("set_resize_occurred(false)"), std::string::npos) << all;
}

TEST_F(FrameRoutineTest, QueuesTheFrameWithItsHeaderAndTimestamp) {
  ASSERT_TRUE(frame_routine(state));
  // The delay makes the second frame's timestamp at least 30.
  SDL_Delay(30);
  ASSERT_TRUE(frame_routine(state));
  // Each frame_routine call opens and closes its own frame buffer before returning.
  EXPECT_EQ(g_frame_handoff.current_frame, nullptr) << "no frame is open between frames";
  ASSERT_EQ(threadstream_length(&state->frames_queue), 2);
  CommandBuffer* first = threadstream_pop(&state->frames_queue);
  CommandBuffer* second = threadstream_pop(&state->frames_queue);
  // The first int32 of a queued frame is the milliseconds since the first frame: 0 here, and 30 or
  // more in the second frame.
  EXPECT_EQ(command_buffer_read_int32(first), 0) << "the first frame's timestamp";
  EXPECT_EQ(command_buffer_read_int32(first), 1);
  int32_t elapsed = command_buffer_read_int32(second);
  EXPECT_GE(elapsed, 30);
  EXPECT_LT(elapsed, 1000);
  EXPECT_EQ(command_buffer_read_int32(second), 1);
  buffer_pool_return(first);
  buffer_pool_return(second);
}

TEST_F(FrameRoutineTest, DispatchesQueuedBatchesBeforeTheControllerPoll) {
  // Two batches holding three events: focus lost and mouse leave, then focus gained.
  queue_batch({window_event(SDL_WINDOWEVENT_FOCUS_LOST), window_event(SDL_WINDOWEVENT_LEAVE)});
  queue_batch({window_event(SDL_WINDOWEVENT_FOCUS_GAINED)});
  EXPECT_TRUE(frame_routine(state));
  std::string all = calls();
  size_t lost = all.find("window_keyboard_focus_changed(false)");
  size_t leave = all.find("window_mouse_focus_changed(false)");
  size_t gained = all.find("window_keyboard_focus_changed(true)");
  size_t fps = all.find("current_fps(");
  size_t sticks = all.find("left_analog_x_player_1(");
  ASSERT_NE(lost, std::string::npos) << all;
  ASSERT_NE(leave, std::string::npos) << all;
  ASSERT_NE(gained, std::string::npos) << all;
  // Queued events are dispatched after current_fps and before the stick poll, in queue order. The
  // last focus event decides the flags: keyboard focus is back to 1, mouse focus stays 0.
  EXPECT_LT(fps, lost);
  EXPECT_LT(lost, leave);
  EXPECT_LT(leave, gained);
  EXPECT_LT(gained, sticks);
  EXPECT_EQ(SDL_AtomicGet(&state->keyboard_focus), 1);
  EXPECT_EQ(SDL_AtomicGet(&state->mouse_focus), 0);
  // Both batches were consumed.
  EXPECT_EQ(threadstream_length(&state->events_queue), 0);
}

TEST_F(FrameRoutineTest, EventsOfOtherWindowsAreIgnored) {
  SDL_Event other = window_event(SDL_WINDOWEVENT_FOCUS_LOST);
  other.window.windowID = state->window_id + 77;
  queue_batch({other});
  EXPECT_TRUE(frame_routine(state));
  EXPECT_EQ(calls().find("focus_changed"), std::string::npos);
  // Keyboard focus stays at 1 because the foreign event was not applied.
  EXPECT_EQ(SDL_AtomicGet(&state->keyboard_focus), 1);
}

TEST_F(FrameRoutineTest, ReportsGeometryOnceTheGridIsSetAndResizesOnce) {
  EXPECT_TRUE(frame_routine(state));
  // Geometry is not reported until apply_grid_origin has set a grid.
  EXPECT_EQ(calls().find("device_and_render_sizes"), std::string::npos) << "no grid yet";
  apply_grid_origin(state, 640, 360);
  SDL_AtomicSet(&g_frame_handoff.window_resized, 1);
  clear_calls();
  EXPECT_TRUE(frame_routine(state));
  std::string all = calls();
  EXPECT_NE(all.find("device_and_render_sizes(0, 1280, 720, 0, 1280, 720, 0, 0, 1280, 720, 1.0, "
                     "100, 1280, 720)"),
            std::string::npos)
      << all;
  EXPECT_NE(all.find("set_resize_occurred(true)"), std::string::npos) << all;
  // Sizes are reported before the resize flag, and the window_resized flag is cleared once it has
  // been read.
  EXPECT_LT(all.find("device_and_render_sizes"), all.find("set_resize_occurred"));
  EXPECT_EQ(SDL_AtomicGet(&g_frame_handoff.window_resized), 0);
  clear_calls();
  EXPECT_TRUE(frame_routine(state));
  all = calls();
  // A later frame with no new resize reports no sizes and calls set_resize_occurred(false).
  EXPECT_EQ(all.find("device_and_render_sizes"), std::string::npos) << "reported once";
  EXPECT_NE(all.find("set_resize_occurred(false)"), std::string::npos);
}

TEST_F(FrameRoutineTest, ControllerKeyEdgesFollowTheKeyStates) {
  // As the comments here say, 1 means a key went down and 3 means it went up. Players are numbered
  // from 1 when reported, so key_states[3][2] becomes controller_key_up(4, 2).
  g_engine.key_states[0][15] = 1;  // A went down during the last poll
  g_engine.key_states[3][2] = 3;   // player 4's down went up
  queue_batch({window_event(SDL_WINDOWEVENT_FOCUS_LOST)});
  EXPECT_TRUE(frame_routine(state));
  std::string all = calls();
  EXPECT_NE(all.find("controller_key_down(1, 15)"), std::string::npos) << all;
  EXPECT_NE(all.find("controller_key_up(4, 2)"), std::string::npos) << all;
  // Edges of the previous poll come after the frame rates and before this
  // frame's events.
  EXPECT_LT(all.find("current_fps("), all.find("controller_key_down(1, 15)"));
  EXPECT_LT(all.find("controller_key_up(4, 2)"), all.find("window_keyboard_focus_changed"));
  // Reporting an up edge returns the key state to 0.
  EXPECT_EQ(g_engine.key_states[3][2], 0);
  // Without a controller the held key is released by this frame's poll and
  // reported on the next frame.
  EXPECT_EQ(g_engine.key_states[0][15], 3);
  clear_calls();
  EXPECT_TRUE(frame_routine(state));
  EXPECT_NE(calls().find("controller_key_up(1, 15)"), std::string::npos);
  EXPECT_EQ(g_engine.key_states[0][15], 0);
}

TEST_F(FrameRoutineTest, ReloadsQueuedFilesAndConfirmsAfterTheGameStep) {
  // The file sits in the test's game directory. Its global shows that it was run during the frame.
  game_dir_.write("app/extra.rb", "$extra_loaded = 42\n");
  eval("$runtime.reload_list << 'app/extra.rb'");
  EXPECT_TRUE(frame_routine(state));
  EXPECT_EQ(inspect(eval("$extra_loaded")), "42");
  std::string order = names();
  // reload_complete comes straight after the game step, and only in the frame that did the reload.
  EXPECT_NE(order.find("\"__sdl_tick__\", \"reload_complete\""), std::string::npos) << order;
  clear_calls();
  EXPECT_TRUE(frame_routine(state));
  EXPECT_EQ(calls().find("reload_complete"), std::string::npos);
}

TEST_F(FrameRoutineTest, AnExceptionInTheGameStepIsReportedAndTheFrameGoesOn) {
  eval("$raise_in_tick = true");
  // The arena level after the frame must equal the level before it, even though the tick raised.
  int arena = mrb_gc_arena_save(mrb_);
  EXPECT_TRUE(frame_routine(state));
  EXPECT_EQ(mrb_gc_arena_save(mrb_), arena) << "the GC arena is restored";
  // The exception was reported and cleared, the quit check still ran, and the frame was still
  // queued.
  EXPECT_EQ(mrb_->exc, nullptr);
  EXPECT_NE(names().find("\"__sdl_tick__\", \"quit_requested?\""), std::string::npos);
  EXPECT_EQ(threadstream_length(&state->frames_queue), 1);
}

TEST_F(FrameRoutineTest, EndsWhenTheGameOrThePlatformAsksToQuit) {
  eval("$runtime.quit = true");
  // When quit_requested? answers true the routine returns false, but the frame it built is still
  // handed over.
  EXPECT_FALSE(frame_routine(state));
  EXPECT_EQ(threadstream_length(&state->frames_queue), 1) << "the last frame is still queued";

  eval("$runtime.quit = nil");
  EXPECT_TRUE(frame_routine(state));
  SDL_Event quit;
  SDL_zero(quit);
  quit.type = SDL_QUIT;
  queue_batch({quit});
  // An SDL_QUIT in a queued batch also ends the routine and sets the platform quit flag, even
  // though the runtime is not asking to quit.
  EXPECT_FALSE(frame_routine(state));
  EXPECT_TRUE(platform_quit_requested());
}

// A new interpreter made at the address of a closed one, whose names were
// interned in another order, gets its own methods called: nothing the frame
// routine keeps between frames is taken from the closed interpreter.
TEST_F(FrameRoutineTest, AnInterpreterAtTheAddressOfAClosedOneHasItsOwnMethodsCalled) {
  // Released before the close, so nothing refers to an object of the old interpreter.
  g_engine.runtime = mrb_nil_value();
  mrb_close(mrb_);
  mrb_ = nullptr;
  void* first_address = nullptr;
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round == 0 ? "first interpreter" : "second interpreter");
    mrb_ = open_interpreter_at_fixed_address();
    ASSERT_NE(mrb_, nullptr);
    if (round == 0) first_address = mrb_;
    // Both rounds must land at the same address for the test to show anything.
    ASSERT_EQ(static_cast<void*>(mrb_), first_address);
    g_engine.mrb = mrb_;
    if (round == 1) {
      // Shifts the numbers of every name interned after it.
      for (int i = 0; i < 300; i++) {
        char name[48];
        snprintf(name, sizeof(name), "a_longer_padding_symbol_%d", i);
        mrb_intern_cstr(mrb_, name);
      }
    }
    // Defines the engine classes in this interpreter before the runtime is evaluated.
    define_ffi_classes(mrb_);
    eval(kRecordingRuntime);
    g_engine.runtime = eval("$runtime");
    EXPECT_TRUE(frame_routine(state));
    const std::string called = names();
    for (const char* method : {"current_fps", "left_analog_x_player_1", "right_analog_y_player_4",
                               "headset_position", "set_resize_occurred", "__sdl_tick__",
                               "quit_requested?"}) {
      // Each expected method appears by name in the log, which would fail if a symbol number from
      // the first round were reused.
      EXPECT_NE(called.find(std::string("\"") + method + "\""), std::string::npos)
          << method << " in " << called;
    }
    // Each round closes its own interpreter and clears the engine's references to it.
    g_engine.runtime = mrb_nil_value();
    g_engine.mrb = nullptr;
    mrb_close(mrb_);
    mrb_ = nullptr;
  }
}

TEST_F(FrameRoutineTest, DoesNothingInTheBackground) {
  SDL_AtomicSet(&g_frame_handoff.in_background, 1);
  queue_batch({window_event(SDL_WINDOWEVENT_FOCUS_LOST)});
  EXPECT_TRUE(frame_routine(state));
  // In the background no runtime method is called and no frame is queued. The queued events are
  // left for later.
  EXPECT_EQ(names(), "[]");
  EXPECT_EQ(threadstream_length(&state->frames_queue), 0);
  EXPECT_EQ(threadstream_length(&state->events_queue), 1) << "events wait for the foreground";
}

TEST_F(FrameRoutineTest, BootFrameIsQueuedUnlessItRanOutOfMemory) {
  // begin opens current_frame; finish queues the frame and clears current_frame.
  ASSERT_TRUE(main_loop_begin_boot_frame());
  ASSERT_NE(g_frame_handoff.current_frame, nullptr);
  command_buffer_write_int32(g_frame_handoff.current_frame, 0);  // a no-op record
  main_loop_finish_boot_frame(state);
  EXPECT_EQ(g_frame_handoff.current_frame, nullptr);
  ASSERT_EQ(threadstream_length(&state->frames_queue), 1);

  ASSERT_TRUE(main_loop_begin_boot_frame());
  // A nonzero error on the open frame makes finish drop it, so the queue still holds only the
  // first frame.
  g_frame_handoff.current_frame->error = 1;
  main_loop_finish_boot_frame(state);
  EXPECT_EQ(threadstream_length(&state->frames_queue), 1) << "dropped";
}

// Ticks the simulation thread has run, counted from Ruby for the thread that
// closes the window (the interpreter belongs to the simulation thread).
SDL_atomic_t g_ticks_seen;
// Called from Ruby on the simulation thread. The atomic lets the closer thread count ticks without
// touching the interpreter.
mrb_value note_tick(mrb_state*, mrb_value) {
  SDL_AtomicIncRef(&g_ticks_seen);
  return mrb_nil_value();
}

// Both threads for real: the simulation thread runs the recording runtime
// until the window is closed; the main loop then returns.
TEST_F(FrameRoutineTest, TheMainLoopRunsUntilTheWindowIsClosed) {
  // The janitor is started here and shut down at the end of the test.
  ASSERT_TRUE(janitor_init());
  SDL_AtomicSet(&g_ticks_seen, 0);
  mrb_define_method(mrb_, mrb_->kernel_module, "note_tick", note_tick, MRB_ARGS_NONE());
  // The alias keeps the recording behaviour while each tick also bumps g_ticks_seen.
  eval(R"(
    class RecordingRuntime
      alias_method :recorded_tick, :__sdl_tick__
      def __sdl_tick__(ms)
        note_tick
        recorded_tick(ms)
      end
    end
  )");
  // Puts the hand-off back in its boot state, so the simulation thread waits for the main loop's
  // first iteration.
  main_loop_prepare_boot();
  Uint32 start = SDL_GetTicks();
  // The window is closed once the game has run twenty ticks (however long a
  // loaded machine takes for them).
  SDL_Thread* closer = SDL_CreateThread(
      [](void*) -> int {
        Uint32 begin = SDL_GetTicks();
        // Polls every 5 ms. The 60 s cap makes sure the quit event is sent even if twenty ticks
        // never come.
        while (SDL_AtomicGet(&g_ticks_seen) < 20 && SDL_GetTicks() - begin < 60000) {
          SDL_Delay(5);
        }
        SDL_Event quit;
        SDL_zero(quit);
        quit.type = SDL_QUIT;
        // SDL_PushEvent may be called from any thread. The main loop picks up the quit in its
        // event pump.
        SDL_PushEvent(&quit);
        return 0;
      },
      "closer", nullptr);
  ASSERT_NE(closer, nullptr);
  // Runs the main loop on this thread until the simulation thread is done.
  ASSERT_TRUE(run_main_loop_until_done(state));
  Uint32 elapsed = SDL_GetTicks() - start;
  SDL_WaitThread(closer, nullptr);
  EXPECT_EQ(SDL_AtomicGet(&g_frame_handoff.simulation_done), 1);
  // The main loop's kept frame was returned to the pool.
  EXPECT_EQ(state->last_frame, nullptr) << "the kept frame went back to the pool";
  mrb_int ticks = mrb_integer(eval("$runtime.ticks"));
  EXPECT_GE(ticks, 20) << "the loop ran until the quit event arrived";
  // Never more than 60 ticks per second.
  EXPECT_LE(ticks, static_cast<mrb_int>(elapsed * 60 / 1000 + 5));
  janitor_shutdown();
}

TEST_F(FrameRoutineTest, ShutdownCallsQuitOnceAndReleasesTheEngine) {
  ASSERT_TRUE(janitor_init());
  // Counts calls to quit! on the runtime object.
  eval("def $runtime.quit!; $quit_calls = ($quit_calls || 0) + 1; end");
  shutdown_engine(state);
  // The harness is told to forget the state that shutdown_engine has released.
  harness.forget();
  state = nullptr;
  // quit! was called exactly once. The render state, buffer pool, cvars, log, SDL video and PhysFS
  // were then all released.
  EXPECT_EQ(inspect(eval("$quit_calls")), "1");
  EXPECT_EQ(g_render_state, nullptr);
  EXPECT_EQ(buffer_pool_available(), 0);
  EXPECT_EQ(buffer_pool_take(), nullptr) << "the pool is gone";
  CvarInfo info;
  EXPECT_FALSE(cvar_lookup("renderer.vsync", &info)) << "cvars are freed";
  EXPECT_FALSE(log_is_started());
  EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
  EXPECT_EQ(PHYSFS_isInit(), 0);
}

}  // namespace
