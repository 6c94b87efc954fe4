// End-to-end: the development server's pages in a real browser. Headless
// Chromium, driven over its DevTools protocol by tests/support/
// browser_check.py, loads the index, the eval page (submitting code and
// reading the result), the control panel and the code editor of the real
// executable.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/engine_runner.h"
#include "support/loopback_http_server.h"

namespace {

TEST(DevServerPagesEndToEnd, IndexEvalControlPanelAndEditorWorkInChromium) {
  if (std::system("command -v chromium > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh installs it)";
  }
  EngineSandbox sandbox("devserver_game");
  int port = unused_loopback_port();
  std::string base = "http://127.0.0.1:" + std::to_string(port);
  sandbox.start({"devserver_game", "--set", "devserver.port", std::to_string(port)});
  ASSERT_TRUE(sandbox.wait_for_file_text("logs/devserver-game.log", "Development server listening", 60));

  std::string command = "python3 " + source_dir() + "/tests/support/browser_check.py " + base + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[1024];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  int status = pclose(pipe);

  EXPECT_EQ(status, 0) << output;
  for (const char* check : {"ok index\n", "ok eval page\n", "ok control panel\n", "ok code editor\n"}) {
    EXPECT_NE(output.find(check), std::string::npos) << check << "\n" << output;
  }
  sandbox.signal(SIGTERM);
  EXPECT_EQ(sandbox.finish().exit_status, 0);
}

}  // namespace
