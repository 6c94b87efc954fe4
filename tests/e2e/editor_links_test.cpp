// End-to-end: the development server's code editor saves through
// $nox.write_file, so a symbolic link in the game folder must not carry a
// save outside it. The real executable runs devserver_game with links
// planted in its app folder; requests are made with curl.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/engine_runner.h"
#include "support/loopback_http_server.h"

namespace {

struct Reply {
  int status = 0;
  std::string body;
};

// POSTs JSON with curl; the status code is printed after the body.
Reply post_json(const std::string& url, const std::string& json) {
  std::string command = "curl -s --max-time 10 -w '\\n%{http_code}' -X POST -H "
                        "'Content-Type: application/json' --data-binary '" +
                        json + "' '" + url + "'";
  Reply reply;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return reply;
  std::string output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  pclose(pipe);
  size_t last = output.rfind('\n');
  if (last == std::string::npos) return reply;
  reply.status = std::atoi(output.c_str() + last + 1);
  reply.body = output.substr(0, last);
  return reply;
}

}  // namespace

TEST(EditorLinksEndToEnd, SavesThroughLinksThatLeaveTheGameFolderAreRefused) {
  EngineSandbox sandbox("devserver_game");
  const std::string outside = sandbox.path("outside folder");
  std::filesystem::create_directories(outside);
  sandbox.write("outside folder/victim.rb", "# precious\n");
  const std::string app = sandbox.path("devserver_game/app");
  std::filesystem::create_directories(app + "/real");
  ASSERT_EQ(symlink(outside.c_str(), (app + "/elsewhere").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/victim.rb").c_str(), (app + "/victim.rb").c_str()), 0);
  ASSERT_EQ(symlink("real", (app + "/inside").c_str()), 0);

  const int port = unused_loopback_port();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  sandbox.start({"devserver_game", "--set", "devserver.port", std::to_string(port)});
  ASSERT_TRUE(wait_for_loopback_port(port, 30));

  struct Case {
    const char* file;
    int status;
  };
  const Case cases[] = {
      {"app/elsewhere/evil.rb", 403},
      {"app/elsewhere/new/evil.rb", 403},
      {"app/victim.rb", 403},
      {"app/inside/kept.rb", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Reply reply = post_json(base + "/kiln/code/update/?file=" + c.file, R"({"code": "# written\n"})");
    EXPECT_EQ(reply.status, c.status) << reply.body;
    if (c.status == 403) {
      EXPECT_NE(reply.body.find("Could not save \"" + std::string(c.file) + "\": refused: "), std::string::npos)
          << reply.body;
    }
  }
  sandbox.signal(SIGTERM);
  sandbox.finish();

  // Nothing outside changed or appeared; the link inside led to its folder.
  EXPECT_EQ(sandbox.read("outside folder/victim.rb"), "# precious\n");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(outside)) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"victim.rb"});
  EXPECT_EQ(sandbox.read("devserver_game/app/real/kept.rb"), "# written\n");
}
