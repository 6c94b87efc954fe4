// End-to-end: animated labels in the real engine. Text whose size pulses,
// grows and changes every tick keeps resident memory flat (the glyph cache
// is bounded); a broken font file among the game's fonts is refused with
// one error in the log and its labels drawn in the default font, while the
// game keeps running.
#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/engine_runner.h"
#include "support/loopback_http_server.h"
#include "support/sample_game_support.h"

namespace {

constexpr const char* kLog = "logs/animated-text.log";

long resident_kb(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// The tick number the game last wrote (0 before the first second).
long progress(const EngineSandbox& sandbox) {
  std::string text = sandbox.read("animated_text/progress.txt");
  return text.empty() ? 0 : std::stol(text);
}

// Waits (generously: the machine may be loaded) until the game has passed
// `tick`.
bool wait_for_tick(const EngineSandbox& sandbox, long tick, double timeout_seconds) {
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(static_cast<long>(timeout_seconds * 1000));
  while (std::chrono::steady_clock::now() < deadline) {
    if (progress(sandbox) >= tick) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// DejaVu Sans with its last loca offset pointing far beyond glyf: the
// rasteriser used to follow it out of the file.
std::string font_with_loca_beyond_glyf() {
  std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
  std::string font((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto u16 = [&](size_t at) {
    return (static_cast<uint8_t>(font[at]) << 8) | static_cast<uint8_t>(font[at + 1]);
  };
  auto u32 = [&](size_t at) { return (static_cast<uint32_t>(u16(at)) << 16) | u16(at + 2); };
  size_t loca = 0;
  size_t loca_length = 0;
  for (size_t i = 0; i < static_cast<size_t>(u16(4)); ++i) {
    if (font.compare(12 + i * 16, 4, "loca") == 0) {
      loca = u32(12 + i * 16 + 8);
      loca_length = u32(12 + i * 16 + 12);
    }
  }
  if (loca == 0 || loca_length < 8) return "";
  // Short or long offsets: either way the glyph ending at the 'A'-ish index
  // range gets an end far past the table.
  for (size_t at = loca + loca_length / 2; at < loca + loca_length / 2 + 64; ++at) {
    font[at] = static_cast<char>(0xFF);
  }
  return font;
}

TEST(AnimatedText, ResidentMemoryStaysFlatAndABrokenFontIsReportedOnce) {
  EngineSandbox sandbox("animated_text");
  std::string broken = font_with_loca_beyond_glyf();
  ASSERT_FALSE(broken.empty());
  sandbox.write("animated_text/fonts/game font.ttf", broken);
  sandbox.start({"animated_text", "--set", "devserver.port",
                 std::to_string(unused_loopback_port())});
  ASSERT_TRUE(wait_for_tick(sandbox, 240, 90)) << sandbox.read(kLog);

  // After four seconds the caches have filled up to their budget; from
  // then on animated text must not add memory. Follow it for 20 seconds of
  // game time (about 1,200 ticks: 60 new sizes a second for the pulsing
  // score, ever larger glyphs for the growing title).
  long baseline = resident_kb(sandbox.pid());
  ASSERT_GT(baseline, 0);
  long start_tick = progress(sandbox);
  long highest = baseline;
  while (progress(sandbox) < start_tick + 1200) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    long now = resident_kb(sandbox.pid());
    ASSERT_GT(now, 0) << "the engine stopped\n" << sandbox.read(kLog);
    if (now > highest) highest = now;
  }
  long grown_kb = highest - baseline;
  RecordProperty("baseline_kb", static_cast<int>(baseline));
  RecordProperty("highest_kb", static_cast<int>(highest));
  // A generous bound: before the cache was bounded this scene grew by
  // hundreds of megabytes in these 20 seconds.
  EXPECT_LT(grown_kb, 24 * 1024) << "baseline " << baseline << " kB, highest " << highest
                                 << " kB";
  EXPECT_LT(highest, 250 * 1024);

  sandbox.signal(SIGTERM);
  EngineRun run = sandbox.finish(60);
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  std::string log = sandbox.read(kLog);
  std::vector<std::string> errors = log_error_lines(log);
  ASSERT_EQ(errors.size(), 1u) << log;
  EXPECT_NE(errors[0].find("Font 'fonts/game font.ttf' is bogus or corrupt (loca offsets point "
                           "outside glyf); labels use the default font"),
            std::string::npos)
      << errors[0];
}

}  // namespace
