// End-to-end: which renderer the engine picks (and says it picked), the
// renderer.driver cvar, and a main loop that presents no faster than new
// frames arrive when presenting does not wait for the display.
#include <string>

#include "support/engine_runner.h"
#include "support/virtual_x_server.h"

namespace {

bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

TEST(RendererChoiceEndToEnd, TheCvarNamesTheDriverAndAnUnknownNameFallsBack) {
  struct Case {
    const char* driver;
    const char* expected_line;
    const char* warning;  // nullptr: none expected
  };
  const Case cases[] = {
      {"software", "Renderer chosen: software (renderer.driver names it)", nullptr},
      {"no-such-driver", "Renderer chosen: software (renderer.driver names it)",
       "renderer.driver 'no-such-driver' is not available here; using SDL's default"},
      {"auto", "Renderer chosen: software (SDL's default for this video driver)", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.driver);
    EngineSandbox sandbox("tick_counter");
    EngineRun run = sandbox.run({"tick_counter", "--set", "renderer.driver", c.driver}, 60);
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
    const std::string log = sandbox.read("logs/tick-counter.log");
    EXPECT_TRUE(contains(log, c.expected_line)) << log;
    if (c.warning != nullptr) {
      EXPECT_TRUE(contains(log, c.warning)) << log;
    }
  }
}

// Under X11 without a GPU (Xvfb renders OpenGL with Mesa's llvmpipe), the
// engine takes SDL's software renderer; naming opengl keeps OpenGL.
TEST(RendererChoiceEndToEnd, WithoutAGpuTheSoftwareRendererIsChosenOnX11) {
  VirtualXServer server;
  if (!server.start("1280x720x24")) GTEST_SKIP() << "Xvfb could not start: " << server.error();
  struct Case {
    const char* driver;
    const char* expected_prefix;
  };
  const Case cases[] = {
      {"auto", "Renderer chosen: software ("},
      {"opengl", "Renderer chosen: opengl (renderer.driver names it)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.driver);
    EngineSandbox sandbox("tick_counter");
    EngineRun run = sandbox.run({"tick_counter", "--set", "renderer.driver", c.driver}, 60,
                                {{"DISPLAY", server.display()}, {"SDL_VIDEODRIVER", "x11"}});
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
    const std::string log = sandbox.read("logs/tick-counter.log");
    EXPECT_TRUE(contains(log, c.expected_prefix)) << log;
  }
}

// The dummy video driver presents without waiting; the main thread must not
// redraw the same picture as fast as it can (hundreds of presents a second).
// It presents when a frame arrives, at least half a period apart: at most
// 120 a second, fewer on a busy machine, never more.
TEST(RendererChoiceEndToEnd, TheMainLoopPresentsNoFasterThanFramesArrive) {
  EngineSandbox sandbox("render_loop_game");
  EngineRun run = sandbox.run({"render_loop_game"}, 90);
  ASSERT_FALSE(run.timed_out);
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
  const std::string text = sandbox.read("render_loop_game/render_fps.txt");
  ASSERT_FALSE(text.empty()) << run.out;
  const int fps = std::stoi(text);
  EXPECT_GT(fps, 0);
  EXPECT_LE(fps, 125) << "the main loop presented " << fps << " frames a second";
}

}  // namespace
