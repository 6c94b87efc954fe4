// AudioTest: the audio device in capture mode over an interpreter.
#include "support/audio_fixture.h"

#include "audio/audio_device.h"
#include "script/audio_sync.h"
#include "core/cvars.h"
#include "script/engine_context.h"
#include "script/script_host.h"

void AudioTest::SetUp() {
  InterpreterTest::SetUp();
  // The capture file cvar must be set before audio_init. The two assertions then check that the
  // device opened and is capturing into capture_path_.
  capture_path_ = capture_dir_.join("capture.wav");
  cvar_assign("audio.capture_file", capture_path_.c_str());
  ASSERT_TRUE(audio_init());
  ASSERT_TRUE(audio_is_capturing());
  // The runtime is a plain object whose singleton `audio` method returns the global $audio Hash,
  // which the tests fill and read.
  g_engine.runtime = eval(
      "$audio = {}\n"
      "$audio_test_runtime = Object.new\n"
      "def $audio_test_runtime.audio; $audio; end\n"
      "$audio_test_runtime");
}

void AudioTest::TearDown() {
  // Undoes SetUp in reverse order: audio closes first, then the capture setting is cleared, then
  // the interpreter goes.
  audio_quit();
  cvar_assign("audio.capture_file", "");
  InterpreterTest::TearDown();
}

void AudioTest::sync(int frames) {
  for (int i = 0; i < frames; i++) sync_audio_sources();
}

void AudioTest::render(int frames) {
  for (int i = 0; i < frames; i++) audio_capture_frame();
}

std::vector<float> AudioTest::captured_left() {
  WavAudio audio;
  // Reads the capture file from disk on each call; an unreadable or unsupported file gives an
  // empty vector.
  if (!read_wav_file(capture_path_, &audio)) return {};
  return channel_samples(audio, 0);
}

AudioSource* AudioTest::source_of(const std::string& key) {
  // `|| {}` makes a missing key look up :cptr on an empty Hash instead of calling [] on nil.
  mrb_value handle = eval("($audio[" + key + "] || {})[:cptr]");
  return static_cast<AudioSource*>(cptr_get(mrb_, handle));
}

ALint AudioTest::state_of(const AudioSource* source) {
  ALint state = 0;
  alGetSourcei(source->source, AL_SOURCE_STATE, &state);
  return state;
}

size_t AudioTest::active_count() {
  size_t count = 0;
  // Counts the sources by walking the linked list of active sources from its head.
  for (AudioSource* s = audio_active_sources()->head; s != nullptr; s = s->next) count++;
  return count;
}

void AudioTest::write_game_file(const std::string& path, const std::string& bytes) {
  game_dir_.write(path, bytes);
}
