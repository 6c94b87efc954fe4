// A fixture that drives the runtime object the way the frame routine does:
// the engine's reload drain (get_ruby_reload_list, load each path, in order), the
// game step (__sdl_tick__ with a millisecond clock) and reload_complete.
// Logging is up (first stage) so tests can read the lines scripts log.
#pragma once

#include <cstdint>
#include <string>

#include "support/kiln_test_support.h"

class KilnRuntimeTest : public KilnTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // One engine frame at `milliseconds`.
  void frame(int64_t milliseconds);
  // `count` frames, each 17 ms after the previous one (60 Hz pacing).
  void frames(int count);
  // Writes app/main.rb, creates the runtime and runs the frames that load
  // main.rb, prime the :pixel texture and run the game's tick 0.
  void boot_game(const std::string& main_rb, const std::string& argv_line = "marrowlark mygame");

  // Ruby evaluation helpers (a raised exception fails the test).
  std::string rb_s(const std::string& source);    // result.to_s
  int64_t rb_i(const std::string& source);        // result.to_i
  bool rb_b(const std::string& source);           // truthiness
  std::string rb_inspect(const std::string& source);

  int64_t now_ms_ = 0;
  // Number of paths the last drain loaded (the engine calls reload_complete
  // when it was not 0).
  int64_t last_drain_count_ = 0;
};
