// Sources below the script layer: the seek rule's clamping, start-up
// positions and pausing, and the two rotating stream buffers of dynamic
// sources (refill only for processed buffers, recovery from starvation,
// draining at the end of the stream, failing first and second fills). The
// mix is rendered frame by frame into the capture, so every expectation is
// exact.
#include <cmath>
#include <limits>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>

#include "audio/audio_device.h"
#include "audio/audio_sources.h"
#include "audio/sound_cache.h"
#include "support/audio_fixture.h"

namespace {

constexpr float kSampleTime = 1.0f / 44100.0f;

// A stream of constant blocks: block k (from 0) holds the value
// 0.1 x (k + 1); after `blocks` blocks the stream ends. `fail_at` makes
// call number `fail_at` (from 1) end the stream early.
struct TestStream {
  int calls = 0;
  int blocks = 1000;
  int fail_at = 0;
  uint32_t frames_per_block = 2 * kFrameSamples;
};

float* test_stream_callback(void* user_data, uint32_t* count) {
  TestStream* stream = static_cast<TestStream*>(user_data);
  stream->calls++;
  if (stream->calls > stream->blocks || stream->calls == stream->fail_at) return nullptr;
  float* samples = static_cast<float*>(SDL_malloc(stream->frames_per_block * sizeof(float)));
  for (uint32_t i = 0; i < stream->frames_per_block; i++) samples[i] = 0.1f * stream->calls;
  *count = stream->frames_per_block;
  return samples;
}

class AudioSourcesTest : public AudioTest {
 protected:
  AudioSource request(AudioInputKind kind) {
    AudioSource r{};
    r.input_kind = kind;
    r.gain = 1.0f;
    r.pitch = 1.0f;
    r.channels = 1;
    r.sample_rate = 44100;
    return r;
  }

  // A one-second static sine (44100 mono samples).
  AudioSource* start_static(bool looping, float playtime = 0.0f, bool paused = false) {
    AudioSource r = request(AUDIO_INPUT_STATIC);
    r.data.samples = tone_.data();
    r.specific.samples.sample_count = static_cast<uint32_t>(tone_.size());
    r.looping = looping;
    r.playtime = playtime;
    r.paused = paused;
    return audio_play_source(&r);
  }

  AudioSource* start_stream(TestStream* stream) {
    AudioSource r = request(AUDIO_INPUT_DYNAMIC);
    r.data.callback = test_stream_callback;
    r.specific.user_data = stream;
    return audio_play_source(&r);
  }

  // Mean level of each frame rendered so far.
  std::vector<double> frame_levels() {
    std::vector<float> left = captured_left();
    std::vector<double> levels;
    for (size_t begin = 0; begin + kFrameSamples <= left.size(); begin += kFrameSamples) {
      double sum = 0.0;
      for (size_t i = begin; i < begin + kFrameSamples; i++) sum += left[i];
      levels.push_back(sum / kFrameSamples);
    }
    return levels;
  }

  std::vector<float> tone_ = sine_wave(440, 44100, 44100, 0.5);
};

struct SeekCase {
  const char* name;
  bool looping;
  float requested;
  float expected;  // position right after the seek
  bool finishes;
};

TEST_F(AudioSourcesTest, SeekRuleClampsTheRequestedPosition) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const SeekCase cases[] = {
      {"inside", false, 0.25f, 0.25f, false},
      {"just before the end", false, 0.99f, 0.99f, false},
      {"negative", false, -1.0f, 0.0f, false},
      {"negative looping", true, -0.5f, 0.0f, false},
      {"NaN", false, nan, 0.0f, false},
      {"at the end looping", true, 1.0f, 0.0f, false},
      {"past the end looping", true, 7.5f, 0.0f, false},
      // A non-looping sound moved to (or past) its end has played out.
      {"at the end", false, 1.0f, 0.0f, true},
      {"past the end", false, 3.0f, 0.0f, true},
  };
  for (const SeekCase& c : cases) {
    SCOPED_TRACE(c.name);
    AudioSource* source = start_static(c.looping);
    ASSERT_NE(source, nullptr);
    render(6);
    audio_update_source(source);
    ASSERT_NEAR(source->last_playtime, 0.1f, kSampleTime);

    source->playtime = c.requested;
    audio_update_source(source);
    EXPECT_NEAR(source->last_playtime, c.expected, kSampleTime);
    EXPECT_EQ(source->playtime, source->last_playtime);
    EXPECT_EQ(source->finished, c.finishes ? 1 : 0);
    EXPECT_EQ(state_of(source), c.finishes ? AL_STOPPED : AL_PLAYING);
    audio_stop_source(source);
  }
}

TEST_F(AudioSourcesTest, PlaytimeLeftAtTheLastValueNeverSeeks) {
  AudioSource* source = start_static(false);
  ASSERT_NE(source, nullptr);
  for (int frame = 1; frame <= 5; frame++) {
    render(6);
    audio_update_source(source);  // playtime still holds the value read back last time
    EXPECT_NEAR(source->last_playtime, 0.1f * frame, kSampleTime);
  }
  // Seeking a dynamic source always goes back to the start of its queue.
  TestStream stream;
  AudioSource* streaming = start_stream(&stream);
  ASSERT_NE(streaming, nullptr);
  render(1);
  audio_update_source(streaming);
  EXPECT_GT(streaming->last_playtime, 0.0f);
  streaming->playtime = 0.5f;
  EXPECT_TRUE(audio_apply_seek(streaming));
  EXPECT_EQ(streaming->last_playtime, 0.0f);
  audio_update_source(streaming);
  EXPECT_EQ(streaming->finished, 0);
}

TEST_F(AudioSourcesTest, StartPositionPausingAndResuming) {
  // A non-zero playtime at start starts at that offset.
  AudioSource* offset = start_static(false, 0.5f);
  ASSERT_NE(offset, nullptr);
  render(6);
  audio_update_source(offset);
  EXPECT_NEAR(offset->last_playtime, 0.6f, kSampleTime);
  audio_stop_source(offset);

  // Started at its end (paused or not): finished at once, never played.
  for (bool paused : {false, true}) {
    AudioSource* ended = start_static(false, 2.0f, paused);
    ASSERT_NE(ended, nullptr);
    EXPECT_EQ(ended->finished, 1);
    EXPECT_EQ(state_of(ended), AL_INITIAL);
    ended->paused = 0;
    audio_update_source(ended);
    EXPECT_EQ(state_of(ended), AL_INITIAL);
    audio_stop_source(ended);
  }

  // Created paused: set up but silent; unpaused it plays from its start;
  // paused again it keeps its position.
  AudioSource* paused = start_static(false, 0.0f, true);
  ASSERT_NE(paused, nullptr);
  render(3);
  audio_update_source(paused);
  EXPECT_EQ(state_of(paused), AL_INITIAL);
  EXPECT_EQ(paused->finished, 0);
  paused->paused = 0;
  audio_update_source(paused);
  EXPECT_EQ(state_of(paused), AL_PLAYING);
  render(6);
  paused->paused = 1;
  audio_update_source(paused);
  EXPECT_EQ(state_of(paused), AL_PAUSED);
  EXPECT_NEAR(paused->last_playtime, 0.1f, kSampleTime);
  render(6);
  audio_update_source(paused);
  EXPECT_NEAR(paused->last_playtime, 0.1f, kSampleTime);

  std::vector<float> left = captured_left();
  ASSERT_EQ(left.size(), 21 * kFrameSamples);
  EXPECT_LT(rms_level(left, 6 * kFrameSamples, 3 * kFrameSamples), 1e-6);   // created paused
  EXPECT_GT(tone_amplitude(left, 9 * kFrameSamples, 6 * kFrameSamples, 440, 44100), 0.2);
  EXPECT_LT(rms_level(left, 15 * kFrameSamples, 6 * kFrameSamples), 1e-6);  // paused again
}

TEST_F(AudioSourcesTest, StreamRefillsOnlyProcessedBuffersInRotation) {
  TestStream stream;
  stream.blocks = 4;
  AudioSource* source = start_stream(&stream);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->duration, 0.0f);
  EXPECT_EQ(stream.calls, 2);  // both buffers filled at start
  ALint queued = 0;
  alGetSourcei(source->source, AL_BUFFERS_QUEUED, &queued);
  EXPECT_EQ(queued, 2);

  // Each block lasts two frames; a block is replaced only once played.
  const int expected_calls_after_frame[] = {2, 3, 3, 4, 4, 5, 5, 5};
  for (int frame = 0; frame < 8 && !source->finished; frame++) {
    render(1);
    audio_update_source(source);
    EXPECT_EQ(stream.calls, expected_calls_after_frame[frame]) << "frame " << frame;
  }
  // The fifth call ended the stream: nothing more is queued or asked for;
  // the source finishes once OpenAL has played everything queued.
  EXPECT_EQ(source->draining, 1);
  EXPECT_EQ(source->finished, 1);
  EXPECT_EQ(stream.calls, 5);
  audio_stop_source(source);

  // Four blocks, each two frames, in the order they were produced.
  render(2);
  std::vector<double> levels = frame_levels();
  ASSERT_EQ(levels.size(), 10u);
  for (int block = 0; block < 4; block++) {
    EXPECT_GT(levels[2 * block], 0.0);
    EXPECT_NEAR(levels[2 * block] / levels[0], block + 1.0, 1e-3) << "block " << block;
    EXPECT_NEAR(levels[2 * block + 1], levels[2 * block], 1e-6);
  }
  EXPECT_EQ(levels[8], 0.0);
  EXPECT_EQ(levels[9], 0.0);
}

TEST_F(AudioSourcesTest, StarvedStreamIsRefilledAndRestartedNotFinished) {
  TestStream stream;
  AudioSource* source = start_stream(&stream);
  ASSERT_NE(source, nullptr);
  render(6);  // four frames of audio queued: the source runs dry
  ASSERT_EQ(state_of(source), AL_STOPPED);
  audio_update_source(source);
  EXPECT_EQ(source->finished, 0);
  EXPECT_EQ(source->draining, 0);
  EXPECT_EQ(stream.calls, 4);
  EXPECT_EQ(state_of(source), AL_PLAYING);
  render(2);
  std::vector<double> levels = frame_levels();
  ASSERT_EQ(levels.size(), 8u);
  EXPECT_EQ(levels[4], 0.0);  // the gap while starved
  EXPECT_NEAR(levels[6] / levels[0], 3.0, 1e-3);  // then the third block
  audio_stop_source(source);
}

TEST_F(AudioSourcesTest, FailingFirstOrSecondFill) {
  // First fill fails: finished (and paused) at once, never played.
  TestStream first;
  first.fail_at = 1;
  AudioSource* dead = start_stream(&first);
  ASSERT_NE(dead, nullptr);
  EXPECT_EQ(dead->finished, 1);
  EXPECT_EQ(dead->paused, 1);
  EXPECT_NE(state_of(dead), AL_PLAYING);
  audio_stop_source(dead);

  // Second fill fails: draining from the start, only the first block plays.
  TestStream second;
  second.fail_at = 2;
  AudioSource* short_stream = start_stream(&second);
  ASSERT_NE(short_stream, nullptr);
  EXPECT_EQ(short_stream->draining, 1);
  EXPECT_EQ(short_stream->finished, 0);
  int frames = 0;
  while (!short_stream->finished && frames < 10) {
    render(1);
    frames++;
    audio_update_source(short_stream);
  }
  EXPECT_EQ(frames, 2);  // the block lasts two frames
  EXPECT_EQ(second.calls, 2);
  audio_stop_source(short_stream);
}

TEST_F(AudioSourcesTest, BogusRequestsAreRefused) {
  AudioSource bad_channels = request(AUDIO_INPUT_STATIC);
  bad_channels.data.samples = tone_.data();
  bad_channels.specific.samples.sample_count = 10;
  bad_channels.channels = 3;
  EXPECT_EQ(audio_play_source(&bad_channels), nullptr);

  AudioSource no_rate = bad_channels;
  no_rate.channels = 1;
  no_rate.sample_rate = 0;
  EXPECT_EQ(audio_play_source(&no_rate), nullptr);

  AudioSource no_samples = request(AUDIO_INPUT_STATIC);
  EXPECT_EQ(audio_play_source(&no_samples), nullptr);

  AudioSource no_callback = request(AUDIO_INPUT_DYNAMIC);
  EXPECT_EQ(audio_play_source(&no_callback), nullptr);

  AudioSource unknown = request(AUDIO_INPUT_STATIC);
  unknown.input_kind = static_cast<AudioInputKind>(7);
  EXPECT_EQ(audio_play_source(&unknown), nullptr);

  EXPECT_EQ(active_count(), 0u);

  // A file is opened by the stream thread, so a missing one is only known
  // to be missing later: its source waits silently, then finishes.
  AudioSource missing = request(AUDIO_INPUT_FILE);
  missing.data.path = "nothing-here.wav";
  AudioSource* source = audio_play_source(&missing);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->file_phase, AUDIO_FILE_LOADING);
  EXPECT_EQ(state_of(source), AL_INITIAL);
  audio_wait_for_source(source);
  EXPECT_EQ(source->finished, 1);
  EXPECT_EQ(state_of(source), AL_INITIAL);
  audio_stop_source(source);
  EXPECT_EQ(active_count(), 0u);
}

TEST_F(AudioSourcesTest, DestroyingEverythingEmptiesTheListAndTheCache) {
  write_game_file("tone.wav", wav_file_bytes(tone_, 1, 44100, WavSampleFormat::kSigned16));
  AudioSource file = request(AUDIO_INPUT_FILE);
  file.data.path = "tone.wav";
  ASSERT_NE(audio_play_source(&file), nullptr);
  ASSERT_NE(start_static(true), nullptr);
  TestStream stream;
  ASSERT_NE(start_stream(&stream), nullptr);
  EXPECT_EQ(active_count(), 3u);
  audio_destroy_all_sources();
  EXPECT_EQ(active_count(), 0u);
  EXPECT_EQ(sound_cache_first(), nullptr);
}

}  // namespace
