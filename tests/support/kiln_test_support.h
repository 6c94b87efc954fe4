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
