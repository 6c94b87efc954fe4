// End-to-end: the real executable plays sounds described in args.audio. The
// test game (tests/games/audio_player) plays a 440 Hz WAV, the same tone as
// Ogg Vorbis and MP3 (made here with sox, oggenc and lame), a procedural
// 1 kHz stream and a static 1 kHz block, then pauses, seeks, changes the
// gain and loops. The mix is captured (audio.capture_file) one 60th of a
// second per frame, so each change the game logs maps to an exact frame of
// the capture, where a Goertzel filter checks which tone sounds.
#include <cmath>
#include <iterator>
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

// --- Streamed music ------------------------------------------------------------
//
// tests/games/stream_player plays twelve-second tracks (two sweeps, 100 Hz
// up to 3 kHz and 2.5 kHz down to 300 Hz, mixed on both channels; made here
// and encoded with oggenc and lame) that stream (the game runs with a low
// stream threshold; the benchmark plays tracks of minutes), seeks,
// pauses, loops across the end, plays one file twice at once and plays a
// sound of the freedesktop theme; then it adds unplayable files twice each.
// The captured mix is compared with reference decodes (oggdec, mpg123, the
// WAV itself): a window of the capture must be a scaled copy of the
// reference at the position the game's events imply. A sweep changes
// frequency all the time, so a window taken a few samples off, after a gap
// or from the wrong place does not match; two sweeps together do not repeat
// after a period either.
namespace {

struct Reference {
  std::vector<float> left, right;
};

Reference read_reference(const std::string& path) {
  WavAudio audio;
  EXPECT_TRUE(read_wav_file(path, &audio)) << path;
  Reference ref;
  ref.left = channel_samples(audio, 0);
  ref.right = channel_samples(audio, audio.channels > 1 ? 1 : 0);
  return ref;
}

// How much of `capture` (a window) the best mix a * x + b * y of two
// reference windows leaves unexplained: the residual energy over the
// capture's energy (1 when the capture is silent). `a` and `b` receive the
// coefficients.
double residual(const float* capture, const float* x, const float* y, size_t count, double* a, double* b) {
  double xx = 0, yy = 0, xy = 0, cx = 0, cy = 0, cc = 0;
  for (size_t i = 0; i < count; i++) {
    xx += x[i] * x[i];
    yy += y[i] * y[i];
    xy += x[i] * y[i];
    cx += capture[i] * x[i];
    cy += capture[i] * y[i];
    cc += capture[i] * capture[i];
  }
  if (cc < 1e-6) return 1.0;
  // Least squares with a tiny ridge, so identical x and y stay solvable.
  const double ridge = 1e-9 * (xx + yy) + 1e-12;
  const double det = (xx + ridge) * (yy + ridge) - xy * xy;
  *a = (cx * (yy + ridge) - cy * xy) / det;
  *b = (cy * (xx + ridge) - cx * xy) / det;
  double rr = 0;
  for (size_t i = 0; i < count; i++) {
    const double r = capture[i] - *a * x[i] - *b * y[i];
    rr += r * r;
  }
  return rr / cc;
}

constexpr size_t kWindow = 2048;
constexpr double kMatch = 0.02;  // residual below which a window matches

class StreamedMusicEndToEnd : public ::testing::Test {
 protected:
  // The capture window at `capture_at` matches `ref` from `ref_at` (both in
  // sample frames). Lags of a few samples are searched and reported.
  void expect_content(const Reference& ref, long ref_at, long capture_at, const std::string& what) {
    ASSERT_GE(ref_at, 0) << what;
    ASSERT_LE(static_cast<size_t>(ref_at) + kWindow, ref.left.size()) << what;
    double best = 2.0;
    int best_lag = 0;
    for (int lag = -8; lag <= 8; lag++) {
      const long at = capture_at + lag;
      if (at < 0 || static_cast<size_t>(at) + kWindow > left_.size()) continue;
      double a = 0, b = 0;
      double r = residual(&left_[at], &ref.left[ref_at], &ref.right[ref_at], kWindow, &a, &b);
      if (r < best) {
        best = r;
        best_lag = lag;
      }
    }
    EXPECT_LT(best, kMatch) << what << ": capture at " << capture_at << " vs reference at " << ref_at;
    EXPECT_EQ(best_lag, 0) << what;
  }

  // The window is the sum of two positions of one reference (two entries of
  // one file), in about equal parts.
  void expect_two(const Reference& ref, long first_at, long second_at, long capture_at, const std::string& what) {
    double a = 0, b = 0;
    double r = residual(&left_[capture_at], &ref.left[first_at], &ref.left[second_at], kWindow, &a, &b);
    EXPECT_LT(r, kMatch) << what;
    EXPECT_NEAR(a / b, 1.0, 0.1) << what;
  }

  void expect_silence(long from, long to, const std::string& what) {
    double level = rms_level(left_, from, to - from);
    EXPECT_LT(level, 1e-6) << what;
  }

  // Capture sample of the start of the frame of an event.
  long at(const std::string& name) {
    auto found = events_.find(name);
    EXPECT_NE(found, events_.end()) << name;
    return found == events_.end() ? 0 : (found->second.frame + offset_) * static_cast<long>(kFrame);
  }

  std::map<std::string, Event> events_;
  std::vector<float> left_;
  long offset_ = 0;
};

TEST_F(StreamedMusicEndToEnd, StreamedTracksPlayTheirContentSeekPauseLoopAndFailVisibly) {
  EngineSandbox sandbox("stream_player");
  const std::string dir = sandbox.path("stream_player/sounds");
  const std::string refs = sandbox.path("refs");
  ASSERT_TRUE(run_command("mkdir -p '" + dir + "' '" + refs + "'"));
  ASSERT_TRUE(run_command("sox -n -r 44100 -b 16 -c 2 '" + dir + "/long.wav' synth 12 sine 100-3000 sine 2500-300 remix 1,2 1,2 vol 0.4"));
  ASSERT_TRUE(run_command("oggenc -Q -o '" + dir + "/long.ogg' '" + dir + "/long.wav'"));
  ASSERT_TRUE(run_command("lame --quiet '" + dir + "/long.wav' '" + dir + "/long.mp3'"));
  ASSERT_TRUE(run_command("cp -L /usr/share/sounds/freedesktop/stereo/complete.oga '" + dir + "/'"));
  ASSERT_TRUE(run_command("oggdec -Q -o '" + refs + "/ogg.wav' '" + dir + "/long.ogg'"));
  ASSERT_TRUE(run_command("mpg123 -q -w '" + refs + "/mp3.wav' '" + dir + "/long.mp3'"));
  ASSERT_TRUE(run_command("oggdec -Q -o '" + refs + "/theme.wav' '" + dir + "/complete.oga'"));
  // The clock: one click, then silence, so the capture shows where it started.
  std::vector<float> clock(60 * kRate, 0.0f);
  clock[0] = 0.5f;
  sandbox.write("stream_player/sounds/silence.wav", wav_file_bytes(clock, 1, kRate, WavSampleFormat::kSigned16));
  // Unplayable files: cut short or damaged mid-way (they play until there),
  // not sound files at all, three channels, missing (thme.ogg).
  const std::string ogg = sandbox.read("stream_player/sounds/long.ogg");
  const std::string mp3 = sandbox.read("stream_player/sounds/long.mp3");
  const std::string wav = sandbox.read("stream_player/sounds/long.wav");
  // (Half a second to a second of each plays before the cut or the damage.)
  sandbox.write("stream_player/sounds/cut.ogg", ogg.substr(0, ogg.size() / 4));
  sandbox.write("stream_player/sounds/cut.mp3", mp3.substr(0, 8000));
  sandbox.write("stream_player/sounds/cut.wav", wav.substr(0, 44 + 88200));
  std::string corrupt = ogg;
  corrupt[ogg.size() / 5] = static_cast<char>(corrupt[ogg.size() / 5] ^ 0x20);
  sandbox.write("stream_player/sounds/corrupt.ogg", corrupt);
  sandbox.write("stream_player/sounds/corrupt.wav", std::string("RIFF\x20\0\0\0WAVEjunk", 16) + std::string(64, '\x7f'));
  sandbox.write("stream_player/sounds/corrupt.mp3", std::string(5000, 'm'));
  ASSERT_TRUE(run_command("sox -n -r 44100 -b 16 -c 3 '" + dir + "/three.wav' synth 0.5 sine 440"));

  // Files above 200 kB decoded stream; the theme sound (190 kB) is cached.
  const std::string capture = sandbox.path("capture.wav");
  EngineRun run = sandbox.run({"stream_player", "--set", "audio.capture_file", capture, "--set",
                               "audio.stream_threshold", "200000"},
                              180);
  ASSERT_FALSE(run.timed_out) << run.out << run.err;
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
  events_ = parse_events(sandbox.read("stream_player/events.txt"));
  ASSERT_EQ(events_.count("quit"), 1u) << sandbox.read("stream_player/events.txt");

  WavAudio audio;
  ASSERT_TRUE(read_wav_file(capture, &audio));
  left_ = channel_samples(audio, 0);
  const Reference ref_ogg = read_reference(refs + "/ogg.wav");
  const Reference ref_mp3 = read_reference(refs + "/mp3.wav");
  const Reference ref_wav = read_reference(dir + "/long.wav");
  const Reference ref_theme = read_reference(refs + "/theme.wav");
  const long total = 12 * kRate;
  ASSERT_EQ(ref_ogg.left.size(), static_cast<size_t>(total));
  ASSERT_EQ(ref_mp3.left.size(), static_cast<size_t>(total));

  // The clock's click marks its first frame.
  long click = 0;
  while (static_cast<size_t>(click) < left_.size() && std::fabs(left_[click]) < 0.01f) click++;
  ASSERT_LT(static_cast<size_t>(click), left_.size());
  EXPECT_EQ(click % static_cast<long>(kFrame), 0);
  offset_ = click / static_cast<long>(kFrame) - events_["clock_start"].frame;

  // The music is heard from the frame that added it (well within 60 ms of
  // that tick), from its first sample, and length and position are right.
  expect_content(ref_ogg, 0, at("ogg_start"), "ogg start");
  expect_content(ref_ogg, kRate / 2, at("ogg_start") + kRate / 2, "ogg at 0.5 s");
  {
    std::istringstream detail(events_["ogg_info"].detail);
    double length = 0, playtime = 0;
    detail >> length >> playtime;
    EXPECT_EQ(length, 12.0);
    EXPECT_NEAR(playtime, (events_["ogg_info"].frame - events_["ogg_start"].frame) / 60.0, 0.02);
  }
  // Seeking to 6 s.
  const long seek = at("ogg_seek");
  expect_content(ref_ogg, 6 * kRate, seek, "ogg right after the seek");
  expect_content(ref_ogg, 6 * kRate + kRate / 2, seek + kRate / 2, "ogg 0.5 s after the seek");
  // Pausing keeps the position; resuming continues from it.
  expect_silence(at("ogg_pause") + kFrame, at("ogg_resume"), "paused");
  const long paused_at = 6 * kRate + (at("ogg_pause") - seek);
  expect_content(ref_ogg, paused_at, at("ogg_resume"), "ogg resumed");
  expect_content(ref_ogg, paused_at + kRate / 2, at("ogg_resume") + kRate / 2, "ogg 0.5 s after resuming");
  // Looping across the end: 11.5 s, the wrap half a second later without
  // a gap, then the start again.
  const long wrap = at("ogg_wrap") + kRate / 2;
  expect_content(ref_ogg, total - kRate / 2, at("ogg_wrap"), "ogg at 11.5 s");
  {
    Reference joined;
    for (const std::vector<float>* ch : {&ref_ogg.left, &ref_ogg.right}) {
      std::vector<float>& out = ch == &ref_ogg.left ? joined.left : joined.right;
      out.assign(ch->end() - kWindow / 2, ch->end());
      out.insert(out.end(), ch->begin(), ch->begin() + kWindow / 2);
    }
    expect_content(joined, 0, wrap - kWindow / 2, "ogg across the loop wrap");
  }
  expect_content(ref_ogg, kRate / 2, wrap + kRate / 2, "ogg 0.5 s after the wrap");
  expect_silence(at("ogg_stop") + kFrame, at("mp3_start"), "after ogg");

  // MP3: from its first sample, then a second entry of the same file 3 s
  // ahead plays independently of the first.
  expect_content(ref_mp3, 0, at("mp3_start"), "mp3 start");
  expect_content(ref_mp3, kRate / 3, at("mp3_start") + kRate / 3, "mp3 at 1/3 s");
  const long first = at("mp3_two") - at("mp3_start");
  for (long k : {0L, static_cast<long>(kRate / 2)}) {
    expect_two(ref_mp3, first + k, 3 * kRate + k, at("mp3_two") + k, "two mp3 entries " + std::to_string(k));
  }

  // WAV read in blocks: from 11 s, across its end, on from its start.
  expect_content(ref_wav, 11 * kRate, at("wav_start"), "wav at 11 s");
  expect_content(ref_wav, total - kWindow, at("wav_start") + kRate - kWindow, "wav just before the wrap");
  expect_content(ref_wav, 0, at("wav_start") + kRate, "wav right after the wrap");
  expect_content(ref_wav, kRate / 2, at("wav_start") + kRate + kRate / 2, "wav 0.5 s after the wrap");

  // A real sound of the freedesktop theme, cached, left and right.
  expect_content(ref_theme, kRate / 5, at("theme_start") + kRate / 5, "theme sound");
  expect_content(ref_theme, kRate / 2, at("theme_start") + kRate / 2, "theme sound later");

  // Each unplayable file is named exactly once in the log, with its reason.
  const std::string log = sandbox.read("logs/stream-player.log");
  const std::pair<const char*, const char*> unplayable[] = {
      {"sounds/thme.ogg", "not found"},
      {"sounds/corrupt.ogg", "the file is truncated or damaged"},
      {"sounds/corrupt.wav", "not a WAV, Ogg Vorbis or MP3 file"},
      {"sounds/corrupt.mp3", "not a WAV, Ogg Vorbis or MP3 file"},
      {"sounds/three.wav", "only mono and stereo sounds play"},
      {"sounds/cut.ogg", "the file is truncated or damaged"},
      {"sounds/cut.wav", "the file is truncated or damaged"},
      {"sounds/cut.mp3", "the file is truncated or damaged"},
  };
  for (const auto& [path, reason] : unplayable) {
    const std::string line = std::string("Couldn't play '") + path + "': " + reason;
    size_t count = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) count++;
    EXPECT_EQ(count, 1u) << line << "\n" << log;
  }
  size_t lines = 0;
  for (size_t at = log.find("Couldn't play '"); at != std::string::npos; at = log.find("Couldn't play '", at + 1)) {
    lines++;
  }
  EXPECT_EQ(lines, std::size(unplayable)) << log;
}

}  // namespace
