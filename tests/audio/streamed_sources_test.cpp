// Sound files through args.audio as the simulation thread sees them: adding
// one never decodes on the calling thread, short files join the shared cache
// and long ones stream with a bounded amount of decoded audio, each entry of
// a streamed file has its own stream, and unplayable files are removed and
// logged once per path, also when a stream breaks off mid-way. The device
// is in capture mode, which waits for the stream thread, so every check is
// exact.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/audio_sources.h"
#include "audio/sound_cache.h"
#include "audio/sound_streams.h"
#include "core/cvars.h"
#include "core/log.h"
#include "support/audio_fixture.h"

namespace {

class StreamedSourcesTest : public AudioTest {
 protected:
  void SetUp() override {
    log_init();
    AudioTest::SetUp();
    // Four seconds of 16-bit stereo: 705,600 bytes decoded.
    write_game_file("music.wav", wav_file_bytes(sine_wave(440, 44100, 4 * 44100, 0.5, 2), 2, 44100,
                                                WavSampleFormat::kSigned16));
    write_game_file("blip.wav", wav_file_bytes(sine_wave(880, 44100, 4410, 0.5), 1, 44100,
                                               WavSampleFormat::kSigned16));
    cvar_assign("audio.stream_threshold", "100000");
    take_log_messages();
  }
  void TearDown() override {
    cvar_assign("audio.stream_threshold", "1048576");
    AudioTest::TearDown();
  }

  std::string rb(const std::string& source) { return inspect(eval(source)); }

  size_t log_count(const std::vector<std::string>& lines, const std::string& needle) {
    size_t count = 0;
    for (const std::string& line : lines) count += line.find(needle) != std::string::npos ? 1 : 0;
    return count;
  }
};

TEST_F(StreamedSourcesTest, LongFilesStreamShortOnesAreCachedAndShared) {
  eval("$audio[:music] = { input: 'music.wav' }; $audio[:again] = { input: 'music.wav', playtime: 2.0 }");
  eval("$audio[:blip] = { input: 'blip.wav' }");
  sync();
  AudioSource* music = source_of(":music");
  AudioSource* again = source_of(":again");
  AudioSource* blip = source_of(":blip");
  ASSERT_NE(music, nullptr);
  ASSERT_NE(again, nullptr);
  ASSERT_NE(blip, nullptr);
  EXPECT_EQ(music->file_phase, AUDIO_FILE_STREAMING);
  EXPECT_EQ(blip->file_phase, AUDIO_FILE_CACHED);
  // The short file is in the cache; the long one is not, and each entry of
  // it has a stream of its own.
  EXPECT_NE(sound_cache_find("blip.wav"), nullptr);
  EXPECT_EQ(sound_cache_find("music.wav"), nullptr);
  EXPECT_NE(music->stream, again->stream);
  // Audio held: the ring, the decoder and the queue, far below a megabyte.
  const uint64_t held = sound_stream_held_bytes(music->stream) +
                        kStreamQueueBuffers * uint64_t{kStreamChunkFrames} * 4;
  EXPECT_LE(held, 1024u * 1024u);
  EXPECT_EQ(rb("$audio[:music][:length]"), "4.0");
  EXPECT_EQ(rb("$audio[:again][:length]"), "4.0");

  // Positions are what is heard: each entry from its own start.
  sync(30);
  EXPECT_NEAR(music->last_playtime, 0.5, 1e-3);
  EXPECT_NEAR(again->last_playtime, 2.5, 1e-3);
  EXPECT_EQ(state_of(music), AL_PLAYING);

  // The two-second entry ends at its end and is removed; the other plays on.
  sync(95);
  EXPECT_EQ(rb("$audio.key?(:again)"), "false");
  EXPECT_EQ(rb("$audio.key?(:music)"), "true");
  EXPECT_EQ(active_count(), 1u);
  EXPECT_EQ(log_count(take_log_messages(), "Couldn't play"), 0u);
}

TEST_F(StreamedSourcesTest, LoopingStreamsWrapWithoutAGap) {
  eval("$audio[:music] = { input: 'music.wav', looping: true, playtime: 3.9 }");
  // 0.1 s to the end, then 0.1 s of the start. The position is read before
  // each frame's mix: after twelve frames it shows the eleven heard.
  sync(12);
  AudioSource* music = source_of(":music");
  ASSERT_NE(music, nullptr);
  EXPECT_NEAR(music->last_playtime, 3.9 + 11 / 60.0 - 4.0, 1e-4);
  // The captured tone runs on across the wrap: every frame is loud.
  std::vector<float> left = captured_left();
  ASSERT_GE(left.size(), 12 * kFrameSamples);
  for (int frame = 0; frame < 12; frame++) {
    EXPECT_GT(tone_amplitude(left, frame * kFrameSamples, kFrameSamples, 440, 44100), 0.2) << frame;
  }
  EXPECT_EQ(rb("$audio.key?(:music)"), "true");
}

// Looping switched off while the start of the track is already queued
// behind its end: the entry ends at the track's end (the queued start is
// dropped). Switched on again before the end, it wraps as before.
TEST_F(StreamedSourcesTest, LoopingSwitchedOffNearTheEndEndsAtTheEnd) {
  // One second at 440 Hz, then three at 880 Hz: the start is told apart.
  std::vector<float> samples = sine_wave(440, 44100, 44100, 0.5, 2);
  const std::vector<float> rest = sine_wave(880, 44100, 3 * 44100, 0.5, 2);
  samples.insert(samples.end(), rest.begin(), rest.end());
  write_game_file("two tones.wav", wav_file_bytes(samples, 2, 44100, WavSampleFormat::kSigned16));

  struct Case {
    const char* name;
    bool on_again;   // looping switched back on one frame later
    bool wraps;      // the start is heard after the end
  };
  const Case cases[] = {{"off", false, false}, {"off, then on again", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t first_frame = captured_left().size() / kFrameSamples;
    // Capture frame k plays from 3.75 + k / 60 s: the end is at frame 15.
    eval("$audio[:music] = { input: 'two tones.wav', looping: true, playtime: 3.75 }");
    sync(6);
    AudioSource* music = source_of(":music");
    ASSERT_NE(music, nullptr);
    // The wrap is queued: a buffer from the track's start follows the end.
    bool start_queued = false;
    for (uint32_t i = 0; i < music->queued_count; i++) start_queued |= music->queued[i].start_frame == 0;
    ASSERT_TRUE(start_queued);
    eval("$audio[:music][:looping] = false");
    sync();
    if (c.on_again) eval("$audio[:music][:looping] = true");
    sync(29);
    EXPECT_EQ(rb("$audio.key?(:music)"), c.wraps ? "true" : "false");
    const std::vector<float> left = captured_left();
    ASSERT_GE(left.size(), (first_frame + 36) * kFrameSamples);
    for (size_t frame = 0; frame < 15; frame++) {
      EXPECT_GT(tone_amplitude(left, (first_frame + frame) * kFrameSamples, kFrameSamples, 880, 44100), 0.2)
          << frame;
    }
    for (size_t frame = 16; frame < 36; frame++) {
      const double start = tone_amplitude(left, (first_frame + frame) * kFrameSamples, kFrameSamples, 440, 44100);
      if (c.wraps) {
        EXPECT_GT(start, 0.2) << frame;
      } else {
        EXPECT_LT(start, 0.01) << frame;
      }
    }
    eval("$audio.delete(:music)");
    sync();
  }
  EXPECT_EQ(log_count(take_log_messages(), "Couldn't play"), 0u);
}

TEST_F(StreamedSourcesTest, UnplayableFilesAreRemovedAndLoggedOncePerPath) {
  // A streamed file cut after one second: it plays that second, then its
  // entry ends with the reason.
  std::string music = game_dir_.read("music.wav");
  write_game_file("cut.wav", music.substr(0, 44 + 44100 * 4));
  write_game_file("noise.mp3", std::string(3000, 'n'));
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    eval("$audio[:cut] = { input: 'cut.wav', looping: true }");
    eval("$audio[:missing] = { input: 'sounds/thme.ogg' }; $audio[:noise] = { input: 'noise.mp3' }");
    sync();
    EXPECT_EQ(rb("$audio.keys"), "[:cut]");
    sync(58);
    EXPECT_EQ(rb("$audio.keys"), "[:cut]");
    sync(4);
    EXPECT_EQ(rb("$audio.keys"), "[]");
  }
  const std::vector<std::string> lines = take_log_messages();
  EXPECT_EQ(log_count(lines, "Audio|Couldn't play 'sounds/thme.ogg': not found"), 1u);
  EXPECT_EQ(log_count(lines, "Audio|Couldn't play 'noise.mp3': not a WAV, Ogg Vorbis or MP3 file"), 1u);
  EXPECT_EQ(log_count(lines, "Audio|Couldn't play 'cut.wav': the file is truncated or damaged"), 1u);
  EXPECT_EQ(log_count(lines, "Couldn't play"), 3u);
}

}  // namespace
