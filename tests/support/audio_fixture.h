// A fixture for the audio unit tests: an interpreter (through InterpreterTest)
// whose runtime stand-in answers `audio` with the global `$audio` Hash, and
// the audio device opened in capture mode, so the mix advances only when a
// test renders it and every rendered frame can be measured.
#pragma once

#include <string>

#include <AL/al.h>

#include "audio/audio_sources.h"
#include "support/audio_analysis.h"
#include "support/test_support.h"

class AudioTest : public InterpreterTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // One frame routine's audio step: sync_audio_sources (which also renders
  // the frame into the capture).
  void sync(int frames = 1);
  // Renders frames of the mix without synchronising.
  void render(int frames);
  // Left channel of everything rendered so far.
  std::vector<float> captured_left();

  // The source behind `$audio[key][:cptr]` (`key` is Ruby source such as
  // ":a"), or nullptr.
  AudioSource* source_of(const std::string& key);
  ALint state_of(const AudioSource* source);
  // Number of live sources.
  size_t active_count();
  // Writes a file into the game directory (the search path).
  void write_game_file(const std::string& path, const std::string& bytes);

  TempDir capture_dir_;
  std::string capture_path_;
};

// 735 sample frames: one simulation frame at the capture's 44100 Hz.
inline constexpr size_t kFrameSamples = 735;
