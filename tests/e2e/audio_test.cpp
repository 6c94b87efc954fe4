// End-to-end: the real executable plays sounds described in args.audio. The
// test game (tests/games/audio_player) plays a 440 Hz WAV, the same tone as
// Ogg Vorbis and MP3 (made here with sox, oggenc and lame), a procedural
// 1 kHz stream and a static 1 kHz block, then pauses, seeks, changes the
// gain and loops. The mix is captured (audio.capture_file) one 60th of a
// second per frame, so each change the game logs maps to an exact frame of
// the capture, where a Goertzel filter checks which tone sounds.
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/audio_analysis.h"
#include "support/engine_runner.h"

namespace {

constexpr size_t kFrame = 735;  // samples per frame at 44100 Hz
constexpr int kRate = 44100;

struct Event {
  long frame = -1;
  std::string detail;
};

std::map<std::string, Event> parse_events(const std::string& text) {
  std::map<std::string, Event> events;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string name;
    Event event;
    fields >> name >> event.frame;
    std::getline(fields, event.detail);
    if (!event.detail.empty() && event.detail[0] == ' ') event.detail.erase(0, 1);
    events[name] = event;
  }
  return events;
}

// Writes the game's sound files: one second of 440 Hz (WAV, Ogg, MP3), two
// seconds going from 440 Hz to 880 Hz at the middle, and a minute of
// silence for the game's clock.
void make_sounds(const EngineSandbox& sandbox) {
  const std::string dir = sandbox.path("audio_player/sounds");
  ASSERT_TRUE(run_command("mkdir -p '" + dir + "'"));
  ASSERT_TRUE(run_command("sox -n -r 44100 -b 16 -c 1 '" + dir + "/tone.wav' synth 1 sine 440 vol 0.5"));
  ASSERT_TRUE(run_command("oggenc -Q -o '" + dir + "/tone.ogg' '" + dir + "/tone.wav'"));
  ASSERT_TRUE(run_command("lame --quiet '" + dir + "/tone.wav' '" + dir + "/tone.mp3'"));
  ASSERT_TRUE(run_command("sox -n -r 44100 -b 16 -c 1 '" + dir +
                          "/chirp.wav' synth 1 sine 440 vol 0.5 : synth 1 sine 880 vol 0.5"));
  sandbox.write("audio_player/sounds/silence.wav",
                wav_file_bytes(std::vector<float>(60 * kRate, 0.0f), 1, kRate, WavSampleFormat::kUnsigned8));
}

class AudioEndToEnd : public ::testing::Test {
 protected:
  // Amplitude of `frequency` in capture frame `frame` of a channel.
  double tone(double frequency, long frame, int channel = 0) const {
    return tone_amplitude(channels_[channel], frame * kFrame, kFrame, frequency, kRate);
  }

  // Every frame in [from, to) has the tone, and none of the other test
  // tones. Reports the first frame that does not.
  void expect_tone(double frequency, long from, long to, const char* what, int channel = 0) const {
    ASSERT_LT(from, to) << what;
    for (long frame = from; frame < to; frame++) {
      bool other_tone = false;
      for (double other : {440.0, 880.0, 1000.0}) {
        if (other != frequency && tone(other, frame, channel) >= 0.05) other_tone = true;
      }
      if (tone(frequency, frame, channel) <= 0.2 || other_tone) {
        ADD_FAILURE() << what << ": frame " << frame << " of [" << from << ", " << to << ") has "
                      << tone(frequency, frame, channel) << " at " << frequency << " Hz"
                      << (other_tone ? " and another test tone" : "");
        return;
      }
    }
  }

  // Both channels are silent in [from, to).
  void expect_silence(long from, long to, const char* what) const {
    for (long frame = from; frame < to; frame++) {
      for (const std::vector<float>& samples : channels_) {
        double level = rms_level(samples, frame * kFrame, kFrame);
        if (level >= 1e-6) {
          ADD_FAILURE() << what << ": frame " << frame << " of [" << from << ", " << to
                        << ") is not silent (rms " << level << ")";
          return;
        }
      }
    }
  }

  // The capture frame of an event: the frame in which its change took
  // effect.
  long at(const std::string& name) {
    auto found = events_.find(name);
    EXPECT_NE(found, events_.end()) << name;
    return found == events_.end() ? 0 : found->second.frame + offset_;
  }

  std::map<std::string, Event> events_;
  std::vector<float> channels_[2];
  long offset_ = 0;
};

TEST_F(AudioEndToEnd, CapturedMixFollowsTheEntries) {
  EngineSandbox sandbox("audio_player");
  make_sounds(sandbox);
  const std::string capture = sandbox.path("capture.wav");
  EngineRun run = sandbox.run({"audio_player", "--set", "audio.capture_file", capture}, 120);
  ASSERT_FALSE(run.timed_out) << run.out << run.err;
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;

  events_ = parse_events(sandbox.read("audio_player/events.txt"));
  ASSERT_EQ(events_.count("quit"), 1u) << sandbox.read("audio_player/events.txt");
  WavAudio audio;
  ASSERT_TRUE(read_wav_file(capture, &audio));
  ASSERT_EQ(audio.channels, 2);
  ASSERT_EQ(audio.rate, kRate);
  channels_[0] = channel_samples(audio, 0);
  channels_[1] = channel_samples(audio, 1);
  const long frames = static_cast<long>(channels_[0].size() / kFrame);
  ASSERT_GT(frames, events_["quit"].frame);

  // The first tone fixes where the game's clock started in the capture;
  // every other event must then fall on its exact frame.
  long onset = 0;
  while (onset < frames && tone(440, onset) < 0.1) onset++;
  offset_ = onset - events_["wav_start"].frame;
  ASSERT_GE(offset_, 0);
  expect_silence(0, onset, "before the first sound");

  // Files: exactly one second each (60 frames), removed when they end.
  for (const char* format : {"wav", "ogg", "mp3"}) {
    const std::string name = format;
    const long start = at(name + "_start");
    expect_tone(440, start, start + 60, format);
    expect_silence(start + 60, start + 80, format);
    EXPECT_GE(events_[name + "_gone"].frame, events_[name + "_start"].frame + 61) << format;
  }
  EXPECT_EQ(events_["wav_info"].detail, "1.0 FFI::CPtr 0.0");

  // A stream pulled from a callable sounds until its entry is removed.
  expect_tone(1000, at("dynamic_start"), at("dynamic_stop"), "dynamic");
  expect_silence(at("dynamic_stop"), at("dynamic_stop") + 20, "after dynamic");

  // A static stereo block at 22050 Hz: half a second on both channels.
  for (int channel : {0, 1}) expect_tone(1000, at("static_start"), at("static_start") + 30, "static", channel);
  expect_silence(at("static_start") + 30, at("static_start") + 50, "after static");

  // Pausing silences the tone; resuming brings it back.
  expect_tone(440, at("pause_start"), at("pause_on"), "before pause");
  expect_silence(at("pause_on"), at("pause_off"), "paused");
  expect_tone(440, at("pause_off"), at("pause_stop"), "resumed");
  expect_silence(at("pause_stop"), at("pause_stop") + 20, "after pause");

  // Seeking to 1.5 s of the chirp jumps into its 880 Hz half, whose last
  // half second then plays out.
  expect_tone(440, at("seek_start"), at("seek_jump"), "before seek");
  expect_tone(880, at("seek_jump"), at("seek_jump") + 30, "after seek");
  expect_silence(at("seek_jump") + 30, at("seek_jump") + 50, "after the chirp");

  // Gain 0.25 makes the tone four times weaker (the frame of the change
  // ramps and is left out).
  double full = 0.0, quarter = 0.0;
  for (long f = at("gain_start"); f < at("gain_quarter"); f++) full += tone(440, f);
  for (long f = at("gain_quarter") + 1; f < at("gain_stop"); f++) quarter += tone(440, f);
  full /= at("gain_quarter") - at("gain_start");
  quarter /= at("gain_stop") - at("gain_quarter") - 1;
  EXPECT_NEAR(full / quarter, 4.0, 0.05);
  expect_silence(at("gain_stop"), at("gain_stop") + 20, "after gain");

  // A looping one-second sound keeps going well past its length.
  EXPECT_GE(at("loop_stop") - at("loop_start"), 150);
  expect_tone(440, at("loop_start"), at("loop_stop"), "looping");
  expect_silence(at("loop_stop"), at("loop_stop") + 20, "after looping");

  // outputs.sounds of old games plays the file once.
  expect_tone(440, at("legacy_start"), at("legacy_start") + 60, "legacy");
  expect_silence(at("legacy_start") + 60, at("legacy_start") + 80, "after legacy");
}

TEST(AudioEndToEndFallback, SoundsPlayAndEndOnTheSilentFallbackDevice) {
  // No backend opens: the engine mixes on its real-time loopback device and
  // discards the samples. Sounds still advance and end on time, so the game
  // runs through its whole sequence.
  EngineSandbox sandbox("audio_player");
  make_sounds(sandbox);
  EngineRun run = sandbox.run({"audio_player"}, 120, {{"ALSOFT_DRIVERS", "no_such_backend"}});
  ASSERT_FALSE(run.timed_out) << run.out << run.err;
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
  std::map<std::string, Event> events = parse_events(sandbox.read("audio_player/events.txt"));
  ASSERT_EQ(events.count("quit"), 1u);
  // Real-time mixing against the 60 Hz clock: a one-second sound ends about
  // 60 frames after it started.
  for (const char* format : {"wav", "ogg", "mp3"}) {
    const std::string name = format;
    long played = events[name + "_gone"].frame - events[name + "_start"].frame;
    EXPECT_GE(played, 55) << format;
    EXPECT_LE(played, 90) << format;
  }
}

}  // namespace
