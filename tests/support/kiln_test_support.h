// A fixture with the script layer loaded: an interpreter with the FFI classes
// and the kiln image run at the top level, PhysicsFS over a temporary game
// directory. create_runtime_object() builds the runtime the way boot does.
#pragma once

#include "support/test_support.h"

class KilnTest : public InterpreterTest {
 protected:
  void SetUp() override;
  // NOXRuntime.new with the arguments boot passes (platform "Linux",
  // development, landscape 1280x720), stored in g_engine.runtime.
  mrb_value create_runtime_object(const std::string& argv_line = "marrowlark mygame");
};

// The script layer loaded first and the engine's shared natives defined
// after it, as boot does; the performance counters the natives bump start
// at 0. rb() answers the inspect of a Ruby expression.
class SharedNativesTest : public KilnTest {
 protected:
  void SetUp() override;
  std::string rb(const std::string& ruby) { return inspect(eval(ruby)); }
};

// A Ruby expression and the inspect of its expected result.
struct RubyCase {
  const char* ruby;
  const char* expected;
};
