// The legacy sound queue of old games: `outputs.sounds << path`,
// `queue_sound`, `queue_music` and `stop_music` become entries of
// args.audio after each tick.
#include <string>

#include <gtest/gtest.h>

#include "support/kiln_runtime_support.h"

namespace {

// A game that runs the Ruby source in $on_tick[tick_count] during that tick.
const char* kScriptedGame = R"RUBY(
$on_tick = {}
def tick args
  action = $on_tick[args.state.tick_count]
  eval(action) if action
end
)RUBY";

class LegacySoundQueueTest : public KilnRuntimeTest {
 protected:
  void SetUp() override {
    KilnRuntimeTest::SetUp();
    boot_game(kScriptedGame);
  }

  // Runs `source` inside the next game tick, then returns args.audio.
  std::string after_tick(const std::string& source) {
    eval("$on_tick[$args.state.tick_count + 1] = " + quoted(source));
    frames(1);
    return rb_inspect("$args.audio");
  }

  static std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
      if (c == '\'' || c == '\\') out += '\\';
      out += c;
    }
    return out + "'";
  }
};

TEST_F(LegacySoundQueueTest, SoundsOfEveryPassBecomeNumberedEntries) {
  EXPECT_EQ(after_tick("args.outputs.sounds << 'a.wav'; args.outputs[:rt].sounds << 'b.wav';"
                       "args.outputs.sounds << 'notes.txt'"),
            "{:NOX_LEGACY_AUDIO_API_SOUND_1=>{:input=>\"b.wav\"}, "
            ":NOX_LEGACY_AUDIO_API_SOUND_2=>{:input=>\"a.wav\"}}");
  // The lists were emptied; the numbering goes on.
  EXPECT_EQ(rb_inspect("$args.outputs.sounds"), "[]");
  EXPECT_EQ(after_tick("args.audio.clear; $nox.queue_sound('c.wav')"),
            "{:NOX_LEGACY_AUDIO_API_SOUND_3=>{:input=>\"c.wav\"}}");
}

TEST_F(LegacySoundQueueTest, MusicReplacesMusicAndStops) {
  EXPECT_EQ(after_tick("args.outputs.sounds << 'theme.ogg'"),
            "{:NOX_LEGACY_AUDIO_API_MUSIC=>{:input=>\"theme.ogg\", :looping=>true}}");
  // The same music again is ignored: the entry (and so its sound) stays.
  EXPECT_EQ(after_tick("args.audio[:NOX_LEGACY_AUDIO_API_MUSIC][:playtime] = 1.5;"
                       "args.outputs.sounds << 'theme.ogg'"),
            "{:NOX_LEGACY_AUDIO_API_MUSIC=>{:input=>\"theme.ogg\", :looping=>true, :playtime=>1.5}}");
  EXPECT_EQ(after_tick("$nox.queue_music('boss.mp3', false)"),
            "{:NOX_LEGACY_AUDIO_API_MUSIC=>{:input=>\"boss.mp3\", :looping=>false}}");
  EXPECT_EQ(after_tick("$nox.stop_music"), "{}");
  // Within one tick the last request wins.
  EXPECT_EQ(after_tick("$nox.queue_music('a.ogg'); $nox.stop_music; $nox.queue_music('a.ogg')"),
            "{:NOX_LEGACY_AUDIO_API_MUSIC=>{:input=>\"a.ogg\", :looping=>true}}");
  EXPECT_EQ(after_tick("$nox.queue_music('a.ogg'); $nox.stop_music"), "{}");
}

TEST_F(LegacySoundQueueTest, MusicStartsAgainOnceItsEntryIsGone) {
  after_tick("$nox.queue_music('theme.ogg')");
  // A reset empties args.audio (a finished, non-repeating piece is removed
  // by the audio engine the same way): asking for it again plays it again.
  eval("$nox.reset");
  frames(1);
  EXPECT_EQ(rb_inspect("$args.audio"), "{}");
  EXPECT_EQ(after_tick("$nox.queue_music('theme.ogg')"),
            "{:NOX_LEGACY_AUDIO_API_MUSIC=>{:input=>\"theme.ogg\", :looping=>true}}");
}

}  // namespace
