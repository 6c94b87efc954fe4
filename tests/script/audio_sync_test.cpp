// The per-frame walk of args.audio: entries start sources and get their
// handle, length and position; settings reach OpenAL every frame; unusable
// entries and ended sounds are removed; removed entries stop their sound;
// stale handles never reach a destroyed source; procedural callables are
// pulled while playing.
#include <string>

#include <gtest/gtest.h>
#include <mruby.h>
#include <mruby/hash.h>

#include "audio/audio_sources.h"
#include "audio/sound_cache.h"
#include "script/script_host.h"
#include "support/audio_fixture.h"

namespace {

class AudioSyncTest : public AudioTest {
 protected:
  void SetUp() override {
    AudioTest::SetUp();
    // A one-second 440 Hz tone, and the same samples as a Ruby Array.
    write_game_file("tone.wav", wav_file_bytes(sine_wave(440, 44100, 44100, 0.5), 1, 44100,
                                               WavSampleFormat::kSigned16));
    eval("$tone = Array.new(44100) { |i| Math.sin(2 * Math::PI * 440 * i / 44100.0) * 0.5 }");
  }

  std::string rb(const std::string& source) { return inspect(eval(source)); }
  // A Float result, or -1 for anything else.
  double rb_float(const std::string& source) {
    mrb_value value = eval(source);
    return mrb_float_p(value) ? mrb_float(value) : -1.0;
  }

  float source_float(const AudioSource* source, ALenum parameter) {
    ALfloat value = -100.0f;
    alGetSourcef(source->source, parameter, &value);
    return value;
  }
};

TEST_F(AudioSyncTest, NewEntriesGetAHandleTheirLengthAndTheirPosition) {
  eval(
      "$audio[:file] = { input: 'tone.wav' }\n"
      "$audio[:static] = { input: [2, 22050, Array.new(22050, 0.25)] }\n"
      "$audio[:dynamic] = { input: [1, 44100, -> { Array.new(1470, 0.25) }] }");
  sync();
  EXPECT_EQ(active_count(), 3u);
  EXPECT_EQ(rb("$audio.values.map { |e| e[:cptr].class }"), "[FFI::CPtr, FFI::CPtr, FFI::CPtr]");
  EXPECT_EQ(rb("$audio.values.map { |e| e[:length] }"), "[1.0, 0.5, 0.0]");
  EXPECT_EQ(rb("$audio.values.map { |e| e[:playtime] }"), "[0.0, 0.0, 0.0]");
  AudioSource* file = source_of(":file");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->input_kind, AUDIO_INPUT_FILE);
  EXPECT_EQ(source_of(":static")->input_kind, AUDIO_INPUT_STATIC);
  EXPECT_EQ(source_of(":static")->channels, 2u);
  EXPECT_EQ(source_of(":dynamic")->input_kind, AUDIO_INPUT_DYNAMIC);

  // The position read back each frame is written as a Float; leaving it
  // alone never seeks.
  sync(6);
  EXPECT_NEAR(rb_float("$audio[:file][:playtime]"), 0.1, 1e-4);
  EXPECT_EQ(rb("$audio[:static][:playtime].class"), "Float");
  // A different value is a seek request.
  eval("$audio[:file][:playtime] = 0.5");
  sync();
  EXPECT_NEAR(rb_float("$audio[:file][:playtime]"), 0.5, 1e-4);
}

struct SettingsCase {
  const char* entry_keys;
  float gain, pitch, x, y;
  bool looping;
};

TEST_F(AudioSyncTest, SettingsReachTheSourceEveryFrame) {
  const SettingsCase cases[] = {
      {"", 1.0f, 1.0f, 0.0f, 0.0f, false},
      {"gain: nil, pitch: nil, x: nil, y: nil", 1.0f, 1.0f, 0.0f, 0.0f, false},
      {"gain: 0.5, pitch: 1.5, x: 3, y: -2.5", 0.5f, 1.5f, 3.0f, -2.5f, false},
      {"gain: 2, pitch: 1", 2.0f, 1.0f, 0.0f, 0.0f, false},
      {"gain: true, pitch: false, x: true, y: false", 0.0f, 0.0f, 0.0f, 0.0f, false},
      {"gain: 'loud', pitch: :high, x: 'left', y: [1]", 1.0f, 1.0f, 0.0f, 0.0f, false},
      {"gain: 0.0 / 0.0, x: 1.0 / 0.0", 1.0f, 1.0f, 0.0f, 0.0f, false},
      {"looping: 1", 1.0f, 1.0f, 0.0f, 0.0f, true},
      {"looping: nil", 1.0f, 1.0f, 0.0f, 0.0f, false},
  };
  eval("$audio[:s] = { input: 'tone.wav' }");
  sync();
  for (const SettingsCase& c : cases) {
    SCOPED_TRACE(c.entry_keys);
    eval("$audio[:s] = { input: 'tone.wav', cptr: $audio[:s][:cptr], playtime: $audio[:s][:playtime], " +
         std::string(c.entry_keys) + " }");
    sync();
    AudioSource* source = source_of(":s");
    ASSERT_NE(source, nullptr);
    EXPECT_FLOAT_EQ(source_float(source, AL_GAIN), c.gain);
    EXPECT_FLOAT_EQ(source_float(source, AL_PITCH), c.pitch);
    ALfloat position[3] = {-1, -1, -1};
    alGetSourcefv(source->source, AL_POSITION, position);
    EXPECT_FLOAT_EQ(position[0], c.x);
    EXPECT_FLOAT_EQ(position[1], 0.0f);
    EXPECT_FLOAT_EQ(position[2], c.y);
    ALint looping = -1;
    alGetSourcei(source->source, AL_LOOPING, &looping);
    EXPECT_EQ(looping, c.looping ? AL_TRUE : AL_FALSE);
  }
  EXPECT_EQ(active_count(), 1u);  // one source all along
}

// Entries that cannot play vanish in the frame they are seen, and leave no
// source behind.
TEST_F(AudioSyncTest, UnusableEntriesAreRemovedAtOnce) {
  const char* entries[] = {
      "1",
      "'tone.wav'",
      "nil",
      "{}",
      "{ input: nil }",
      "{ input: 5 }",
      "{ input: :tone }",
      "{ input: 'missing.wav' }",
      "{ input: \"tone\\0.wav\" }",
      "{ input: [1, 44100] }",
      "{ input: [1, 44100, 5] }",
      "{ input: [3, 44100, [0.0, 0.0, 0.0]] }",
      "{ input: [0, 44100, [0.0]] }",
      "{ input: [1, 0, [0.0]] }",
      "{ input: [-1, 44100, [0.0]] }",
      "{ input: [1.5, 44100, [0.0]] }",
      "{ input: [1, '44100', [0.0]] }",
      "{ input: [1, 44100, [0.0, 'x', 0.0]] }",
      "{ input: [1, 44100, [nil]] }",
      "{ input: [1, 44100, -> { nil }] }",
      "{ input: [1, 44100, -> { 'samples' }] }",
      "{ input: [1, 44100, -> { [0.1, :x] }] }",
      "{ input: [1, 44100, -> { raise 'no samples today' }] }",
      "{ input: 'tone.wav', cptr: 5 }",
      "{ input: 'tone.wav', cptr: 'handle' }",
      "{ input: 'tone.wav', cptr: FFI::CPtr.new }",
      "{ input: 'tone.wav' }.freeze",
  };
  for (const char* entry : entries) {
    SCOPED_TRACE(entry);
    eval(std::string("$audio[:bad] = ") + entry);
    sync();
    EXPECT_EQ(rb("$audio.key?(:bad)"), "false");
    EXPECT_EQ(active_count(), 0u);
  }
  // Nothing failed for good: the same key plays when the entry is usable.
  eval("$audio[:bad] = { input: 'tone.wav' }");
  sync();
  EXPECT_EQ(active_count(), 1u);
}

TEST_F(AudioSyncTest, EndedSoundsAreRemovedWithTheirHandle) {
  // 0.1 s: six frames of sound; the seventh synchronisation sees it stopped.
  eval("$h = { input: [1, 44100, $tone[0, 4410]] }; $audio[:short] = $h");
  eval("$audio[:looping] = { input: [1, 44100, $tone[0, 4410]], looping: true }");
  sync(6);
  EXPECT_EQ(rb("$audio.keys"), "[:short, :looping]");
  sync();
  EXPECT_EQ(rb("$audio.keys"), "[:looping]");
  EXPECT_EQ(rb("$h.key?(:cptr)"), "false");
  EXPECT_EQ(active_count(), 1u);
  // A looping sound plays on past its length.
  sync(30);
  EXPECT_EQ(rb("$audio.keys"), "[:looping]");
  std::vector<float> left = captured_left();
  EXPECT_GT(tone_amplitude(left, 30 * kFrameSamples, kFrameSamples, 440, 44100), 0.2);

  // A callable ending its stream at the second call: the first block plays,
  // then the entry goes.
  eval("$calls = 0; $audio[:stream] = { input: [1, 44100, -> { ($calls += 1) == 1 ? Array.new(1470, 0.1) : nil }] }");
  sync();
  EXPECT_EQ(rb("[$calls, $audio.key?(:stream)]"), "[2, true]");
  sync(2);
  EXPECT_EQ(rb("[$calls, $audio.key?(:stream)]"), "[2, false]");
}

TEST_F(AudioSyncTest, RemovedEntriesStopTheirSoundAtTheNextFrame) {
  eval("$audio[:a] = { input: 'tone.wav', looping: true }; $audio[:b] = { input: 'tone.wav' }");
  sync(3);
  EXPECT_EQ(active_count(), 2u);
  eval("$audio.delete(:a)");
  sync();
  EXPECT_EQ(active_count(), 1u);
  eval("$audio.clear");
  sync();
  EXPECT_EQ(active_count(), 0u);
  std::vector<float> left = captured_left();
  ASSERT_EQ(left.size(), 5 * kFrameSamples);
  EXPECT_GT(tone_amplitude(left, 3 * kFrameSamples, kFrameSamples, 440, 44100), 0.2);
  EXPECT_EQ(rms_level(left, 4 * kFrameSamples, kFrameSamples), 0.0);

  // A runtime whose `audio` is not a Hash has no sounds.
  eval("$audio = { a: { input: 'tone.wav' } }");
  sync();
  EXPECT_EQ(active_count(), 1u);
  eval("$audio = nil");
  sync();
  EXPECT_EQ(active_count(), 0u);
}

TEST_F(AudioSyncTest, EntriesOfOnePathShareOneDecodedBuffer) {
  eval("$audio[:a] = { input: 'tone.wav' }; $audio[:b] = { input: 'tone.wav', playtime: 0.5 }");
  sync();
  AudioSource* a = source_of(":a");
  AudioSource* b = source_of(":b");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a->source, b->source);
  EXPECT_EQ(a->specific.cached, b->specific.cached);
  EXPECT_EQ(a->specific.cached, sound_cache_first());
  EXPECT_EQ(sound_cache_first()->next, nullptr);
  EXPECT_EQ(sound_cache_first()->reference_count, 2);
  // They play independently.
  EXPECT_NEAR(a->last_playtime, 0.0, 1e-4);
  EXPECT_NEAR(b->last_playtime, 0.5, 1e-4);
}

TEST_F(AudioSyncTest, StaleHandlesStartTheEntryAnew) {
  eval("$h = { input: 'tone.wav', looping: true }; $audio[:a] = $h");
  sync(3);
  eval("$old = $h[:cptr]; $audio.delete(:a)");
  sync();  // the source is destroyed; $h still holds its handle
  EXPECT_EQ(active_count(), 0u);
  // Another sound may now live where the old record was.
  eval("$audio[:other] = { input: [1, 44100, $tone] }");
  sync();
  AudioSource* other = source_of(":other");
  ASSERT_NE(other, nullptr);

  eval("$audio[:a] = $h");
  sync();
  EXPECT_EQ(active_count(), 2u);
  EXPECT_EQ(rb("$h[:cptr].equal?($old)"), "false");
  AudioSource* renewed = source_of(":a");
  ASSERT_NE(renewed, nullptr);
  EXPECT_NE(renewed, other);
  EXPECT_EQ(renewed->input_kind, AUDIO_INPUT_FILE);
  EXPECT_EQ(source_of(":other"), other);
  EXPECT_EQ(other->input_kind, AUDIO_INPUT_STATIC);

  // A handle to something that is not a sound is treated the same way.
  int not_a_source = 0;
  mrb_value foreign = cptr_wrap(mrb_, &not_a_source);
  mrb_value entry = eval("$audio[:foreign] = { input: 'tone.wav' }");
  mrb_hash_set(mrb_, entry, mrb_symbol_value(mrb_intern_lit(mrb_, "cptr")), foreign);
  sync();
  EXPECT_EQ(active_count(), 3u);
  EXPECT_NE(source_of(":foreign"), nullptr);
  EXPECT_EQ(not_a_source, 0);
}

TEST_F(AudioSyncTest, OneHashUnderTwoKeysDrivesOneSource) {
  eval("$h = { input: 'tone.wav', looping: true }; $audio[:a] = $h; $audio[:b] = $h");
  sync(2);
  EXPECT_EQ(active_count(), 1u);
  eval("$audio.delete(:a)");
  sync();
  EXPECT_EQ(active_count(), 1u);
  eval("$audio.delete(:b)");
  sync();
  EXPECT_EQ(active_count(), 0u);
}

TEST_F(AudioSyncTest, CallablesArePulledWhilePlayingAndMayBeReplaced) {
  // Blocks of two frames; Integers count as samples.
  eval(
      "$first = 0; $second = 0\n"
      "$audio[:p] = { input: [1, 44100, -> { $first += 1; Array.new(1470, 0) }] }");
  sync();
  EXPECT_EQ(rb("$first"), "2");
  sync(2);
  EXPECT_EQ(rb("$first"), "3");
  eval("$audio[:p][:input][2] = -> { $second += 1; Array.new(1470, 0.5) }");
  sync(4);
  EXPECT_EQ(rb("[$first, $second]"), "[3, 2]");
  EXPECT_EQ(rb("$audio[:p][:length]"), "0.0");
  // A callable that raises ends the stream; what was queued still plays.
  eval("$audio[:p][:input][2] = -> { raise 'out of samples' }");
  sync(6);
  EXPECT_EQ(rb("$audio.key?(:p)"), "false");
  EXPECT_EQ(active_count(), 0u);
}

TEST_F(AudioSyncTest, PausingAndLoopingFollowTheEntry) {
  eval("$audio[:s] = { input: 'tone.wav', paused: true }");
  sync(3);
  AudioSource* source = source_of(":s");
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(state_of(source), AL_INITIAL);
  EXPECT_EQ(rb("$audio[:s][:playtime]"), "0.0");
  eval("$audio[:s][:paused] = false");
  sync(6);
  EXPECT_EQ(state_of(source), AL_PLAYING);
  eval("$audio[:s][:paused] = true");
  sync(3);
  EXPECT_EQ(state_of(source), AL_PAUSED);
  EXPECT_NEAR(rb_float("$audio[:s][:playtime]"), 0.1, 1e-4);
  eval("$audio[:s][:paused] = nil; $audio[:s][:looping] = true");
  sync();
  ALint looping = 0;
  alGetSourcei(source->source, AL_LOOPING, &looping);
  EXPECT_EQ(looping, AL_TRUE);
  EXPECT_EQ(state_of(source), AL_PLAYING);
}

TEST_F(AudioSyncTest, AnEntryThatRaisesCostsOnlyThatEntry) {
  // Two keys with one hash code: looking the second up compares it with the
  // first, and that comparison raises.
  eval(
      "class CollidingKey; def hash; 1; end; def eql?(o); raise 'no comparing' if $raise_in_eql; equal?(o); end; end\n"
      "$audio[:before] = { input: 'tone.wav' }\n"
      "$audio[CollidingKey.new] = { input: 'tone.wav' }\n"
      "$audio[CollidingKey.new] = { input: 'tone.wav' }\n"
      "$audio[:after] = { input: 'tone.wav' }\n"
      "$raise_in_eql = true");
  sync();
  EXPECT_EQ(mrb_->exc, nullptr);
  EXPECT_NE(source_of(":before"), nullptr);
  EXPECT_NE(source_of(":after"), nullptr);
  EXPECT_GE(active_count(), 2u);
  EXPECT_LT(active_count(), 4u);

  // A frozen args.audio keeps its entries; the sounds in it still play.
  eval("$audio = { ok: { input: 'tone.wav' }, bad: 5 }.freeze");
  sync();
  EXPECT_EQ(rb("$audio.keys"), "[:ok, :bad]");
  EXPECT_EQ(active_count(), 1u);
  EXPECT_EQ(mrb_->exc, nullptr);
}

}  // namespace
