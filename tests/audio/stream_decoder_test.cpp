// The incremental decoders behind streamed sounds: read block by block (and
// after seeks) they deliver exactly the samples of a whole-file decode, they
// know the exact length from the headers, and every unusable file fails with
// a reason a developer can act on. Files are made at test time with sox,
// oggenc and lame from generated signals.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/sound_decoders.h"
#include "audio/stream_decoder.h"
#include "support/audio_analysis.h"
#include "support/test_support.h"

namespace {

class StreamDecoderTest : public GameFsTest {
 protected:
  std::string game(const std::string& path) { return game_dir_.join(path); }
  void sh(const std::string& command) { ASSERT_TRUE(run_command(command)) << command; }

  // A stereo sweep (different on each channel) as 16-bit WAV, three seconds
  // unless said otherwise.
  void make_sweep(const std::string& path, int channels = 2, int seconds = 3) {
    sh("sox -n -r 44100 -b 16 -c " + std::to_string(channels) + " '" + game(path) + "' synth " +
       std::to_string(seconds) + " sine 200-3000 sine 300-1200 vol 0.5");
  }

  // Samples of a block equal those of the whole decode; float samples (MP3)
  // may differ in the last bits after a seek, as the synthesis filter's
  // history differs.
  void expect_same_samples(const unsigned char* block, const unsigned char* whole, size_t bytes, uint32_t bits) {
    if (bits != 32) {
      EXPECT_EQ(memcmp(block, whole, bytes), 0);
      return;
    }
    float worst = 0.0f;
    for (size_t i = 0; i + 4 <= bytes; i += 4) {
      float a = 0.0f, b = 0.0f;
      memcpy(&a, block + i, 4);
      memcpy(&b, whole + i, 4);
      worst = std::max(worst, std::fabs(a - b));
    }
    EXPECT_LT(worst, 1e-4f);
  }

  // Reads the whole stream in blocks of `block` frames.
  std::string read_all(StreamDecoder* decoder, uint32_t block) {
    const StreamInfo* info = stream_decoder_info(decoder);
    std::vector<unsigned char> buffer(block * stream_frame_bytes(info));
    std::string out;
    const char* reason = nullptr;
    for (;;) {
      long got = stream_decoder_read(decoder, buffer.data(), block, &reason);
      EXPECT_GE(got, 0) << (reason != nullptr ? reason : "");
      if (got <= 0) break;
      out.append(reinterpret_cast<const char*>(buffer.data()), got * stream_frame_bytes(info));
    }
    return out;
  }

  // The whole-file decode of the cache's decoders, as bytes.
  std::string whole_decode(const std::string& path) {
    DecodedSound sound;
    bool ok = false;
    if (path.size() > 4 && path.substr(path.size() - 4) == ".wav") {
      ok = decode_wav(path.c_str(), true, &sound);
    } else {
      std::string bytes = game_dir_.read(path);
      const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes.data());
      ok = path.substr(path.size() - 4) == ".ogg" ? decode_vorbis(data, bytes.size(), &sound)
                                                  : decode_mp3(data, bytes.size(), &sound);
    }
    EXPECT_TRUE(ok) << path;
    if (!ok) return "";
    std::string out(static_cast<const char*>(sound.data), sound.size);
    free_decoded_sound(&sound);
    return out;
  }
};

struct LayoutCase {
  const char* path;
  uint32_t channels, bits;
};

TEST_F(StreamDecoderTest, BlocksAndSeeksDeliverTheWholeDecodesSamples) {
  make_sweep("stereo.wav");
  make_sweep("mono.wav", 1);
  sh("sox '" + game("mono.wav") + "' -b 8 -e unsigned-integer '" + game("u8.wav") + "'");
  sh("sox '" + game("stereo.wav") + "' -b 32 -e floating-point '" + game("float.wav") + "'");
  sh("oggenc -Q -o '" + game("stereo.ogg") + "' '" + game("stereo.wav") + "'");
  sh("lame --quiet '" + game("stereo.wav") + "' '" + game("stereo.mp3") + "'");
  sh("lame --quiet '" + game("mono.wav") + "' '" + game("mono.mp3") + "'");

  const LayoutCase cases[] = {
      {"stereo.wav", 2, 16}, {"mono.wav", 1, 16}, {"u8.wav", 1, 8},  {"float.wav", 2, 32},
      {"stereo.ogg", 2, 16}, {"stereo.mp3", 2, 32}, {"mono.mp3", 1, 32},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string whole = whole_decode(c.path);
    const char* reason = nullptr;
    StreamDecoder* decoder = stream_decoder_open(c.path, true, &reason);
    ASSERT_NE(decoder, nullptr) << reason;
    const StreamInfo info = *stream_decoder_info(decoder);
    EXPECT_EQ(info.channels, c.channels);
    EXPECT_EQ(info.bits_per_sample, c.bits);
    EXPECT_EQ(info.frequency, 44100u);
    EXPECT_EQ(info.damage, nullptr);
    const uint32_t frame_bytes = stream_frame_bytes(&info);
    // The length from the headers is the exact number of frames: three
    // seconds, as encoded (the encoders' delay and padding removed).
    EXPECT_EQ(info.total_frames, 3u * 44100u);
    EXPECT_EQ(info.total_frames * frame_bytes, whole.size());

    // Odd block sizes cross the decoders' own frame boundaries.
    EXPECT_TRUE(read_all(decoder, 1000) == whole);
    EXPECT_EQ(stream_decoder_position(decoder), info.total_frames);

    // Seeks land on the exact frame, forwards and backwards, and at the end.
    for (uint64_t frame : {uint64_t{100000}, uint64_t{44100}, uint64_t{0}, uint64_t{132299}}) {
      SCOPED_TRACE(frame);
      ASSERT_TRUE(stream_decoder_seek(decoder, frame, &reason)) << reason;
      std::vector<unsigned char> block(777 * frame_bytes);
      long got = stream_decoder_read(decoder, block.data(), 777, &reason);
      const long expected = static_cast<long>(std::min<uint64_t>(777, info.total_frames - frame));
      ASSERT_EQ(got, expected);
      expect_same_samples(block.data(), reinterpret_cast<const unsigned char*>(whole.data()) + frame * frame_bytes,
                          got * frame_bytes, info.bits_per_sample);
    }
    ASSERT_TRUE(stream_decoder_seek(decoder, info.total_frames + 5, &reason));
    std::vector<unsigned char> block(16 * frame_bytes);
    EXPECT_EQ(stream_decoder_read(decoder, block.data(), 16, &reason), 0);
    stream_decoder_close(decoder);
  }
}

// A long Ogg track is read a page at a time: opening it and playing it hold
// a few pages and the codec's memory, never the compressed file, and seeks
// anywhere (found by bisecting the file's pages) land on the exact frame. A
// damaged page in the middle, which opening does not read, ends the stream
// there with the reason, after exactly the frames before it.
TEST_F(StreamDecoderTest, LongOggTracksAreReadAPageAtATimeAndSeekExactly) {
  // Sweeps with noise mixed in: a file of about 560 kB.
  sh("sox -n -r 44100 -b 16 -c 2 '" + game("long track.wav") +
     "' synth 40 sine 200-3000 sine 300-1200 synth 40 pinknoise mix vol 0.5");
  sh("oggenc -Q -o '" + game("long track.ogg") + "' '" + game("long track.wav") + "'");
  const std::string ogg = game_dir_.read("long track.ogg");
  ASSERT_GT(ogg.size(), 450u * 1024u);
  const std::string whole = whole_decode("long track.ogg");
  ASSERT_EQ(whole.size(), 40u * 44100u * 4u);

  const char* reason = nullptr;
  StreamDecoder* decoder = stream_decoder_open("long track.ogg", true, &reason);
  ASSERT_NE(decoder, nullptr) << reason;
  const StreamInfo info = *stream_decoder_info(decoder);
  EXPECT_EQ(info.total_frames, 40u * 44100u);
  EXPECT_EQ(info.damage, nullptr);
  EXPECT_LT(stream_decoder_memory(decoder), 400u * 1024u);

  // Forwards, backwards, inside the first pages, next to the end.
  const uint64_t total = info.total_frames;
  const uint64_t places[] = {44100u * 30 + 17, 5000, 44100u * 39 + 4321, 1, 44100u * 7 + 13, total - 1,
                             44100u * 12, 0, total - 3000, 44100u * 35 + 999, 2048, 44100u * 30 + 16};
  std::vector<unsigned char> block(3000 * 4);
  for (uint64_t frame : places) {
    SCOPED_TRACE(frame);
    ASSERT_TRUE(stream_decoder_seek(decoder, frame, &reason)) << reason;
    EXPECT_EQ(stream_decoder_position(decoder), frame);
    const long got = stream_decoder_read(decoder, block.data(), 3000, &reason);
    ASSERT_EQ(got, static_cast<long>(std::min<uint64_t>(3000, total - frame)));
    EXPECT_EQ(memcmp(block.data(), whole.data() + frame * 4, got * 4), 0);
  }
  ASSERT_TRUE(stream_decoder_seek(decoder, 0, &reason)) << reason;
  EXPECT_TRUE(read_all(decoder, 4096) == whole);
  EXPECT_LT(stream_decoder_memory(decoder), 400u * 1024u);
  stream_decoder_close(decoder);

  // A page a quarter into the file damaged.
  std::string damaged = ogg;
  damaged[damaged.size() / 4] = static_cast<char>(damaged[damaged.size() / 4] ^ 0x21);
  game_dir_.write("damaged long track.ogg", damaged);
  const std::string intact_part = whole_decode("damaged long track.ogg");
  decoder = stream_decoder_open("damaged long track.ogg", true, &reason);
  ASSERT_NE(decoder, nullptr) << reason;
  EXPECT_EQ(stream_decoder_info(decoder)->total_frames, total);
  const std::string played = read_all(decoder, 4096);
  EXPECT_STREQ(stream_decoder_info(decoder)->damage, "the file is truncated or damaged");
  EXPECT_GT(played.size(), whole.size() / 8);
  EXPECT_LT(played.size(), whole.size() / 2);
  EXPECT_TRUE(played == intact_part);
  EXPECT_EQ(played.size(), stream_decoder_info(decoder)->total_frames * 4);
  stream_decoder_close(decoder);
}

struct FailureCase {
  const char* path;
  const char* reason;
};

TEST_F(StreamDecoderTest, UnplayableFilesFailWithTheirReason) {
  make_sweep("stereo.wav");
  sh("oggenc -Q -o '" + game("good.ogg") + "' '" + game("stereo.wav") + "'");
  sh("sox -n -r 44100 -b 16 -c 3 '" + game("three.wav") + "' synth 0.5 sine 440");
  sh("sox -n -r 44100 -b 24 -c 1 '" + game("deep.wav") + "' synth 0.5 sine 440");
  sh("sox -n -r 44100 -c 1 -e a-law '" + game("alaw.wav") + "' synth 0.5 sine 440");
  game_dir_.write("empty.ogg", "");
  game_dir_.write("text.mp3", std::string(4000, 'x'));
  game_dir_.write("riff_only.wav", std::string("RIFF\x04\0\0\0WAVE", 12));
  // The first page of an Ogg file damaged: its checksum fails.
  std::string ogg = game_dir_.read("good.ogg");
  ogg[40] = static_cast<char>(ogg[40] ^ 0x55);
  game_dir_.write("bad_first_page.ogg", ogg);

  const FailureCase cases[] = {
      {"no/such/thme.ogg", "not found"},
      {"three.wav", "only mono and stereo sounds play"},
      {"deep.wav", "unsupported WAV encoding (only 8-bit, 16-bit and 32-bit float PCM play)"},
      {"alaw.wav", "unsupported WAV encoding (only 8-bit, 16-bit and 32-bit float PCM play)"},
      {"empty.ogg", "no audio data"},
      {"text.mp3", "not a WAV, Ogg Vorbis or MP3 file"},
      {"riff_only.wav", "not a WAV, Ogg Vorbis or MP3 file"},
      {"bad_first_page.ogg", "not an Ogg Vorbis stream, or damaged"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.path);
    const char* reason = nullptr;
    EXPECT_EQ(stream_decoder_open(c.path, true, &reason), nullptr);
    EXPECT_STREQ(reason, c.reason);
  }
  // Float samples need the device's float support.
  sh("lame --quiet '" + game("stereo.wav") + "' '" + game("needs_float.mp3") + "'");
  const char* reason = nullptr;
  EXPECT_EQ(stream_decoder_open("needs_float.mp3", false, &reason), nullptr);
  EXPECT_STREQ(reason, "32-bit float audio is not supported by the audio device");
}

TEST_F(StreamDecoderTest, TruncatedFilesPlayWhatIsThereAndSaySo) {
  make_sweep("stereo.wav", 2, 10);
  sh("oggenc -Q -o '" + game("good.ogg") + "' '" + game("stereo.wav") + "'");
  sh("lame --quiet '" + game("stereo.wav") + "' '" + game("good.mp3") + "'");
  const std::string wav = game_dir_.read("stereo.wav");
  const std::string ogg = game_dir_.read("good.ogg");
  const std::string mp3 = game_dir_.read("good.mp3");
  // A WAV cut in the middle of its data, an MP3 cut mid-frame (its encoder's
  // tag states the full length), an Ogg file cut mid-page, one damaged in a
  // later page and one damaged in its first audio page.
  game_dir_.write("cut.wav", wav.substr(0, wav.size() / 2 + 1));
  game_dir_.write("cut.ogg", ogg.substr(0, ogg.size() / 2));
  game_dir_.write("cut.mp3", mp3.substr(0, mp3.size() / 2));
  std::string damaged = ogg;
  damaged[damaged.size() * 3 / 4] = static_cast<char>(damaged[damaged.size() * 3 / 4] ^ 0x40);
  game_dir_.write("damaged.ogg", damaged);
  const size_t first_audio_page = ogg.find("OggS", ogg.find("OggS", 4) + 4);
  ASSERT_NE(first_audio_page, std::string::npos);
  std::string damaged_start = ogg;
  damaged_start[first_audio_page + 200] = static_cast<char>(damaged_start[first_audio_page + 200] ^ 0x40);
  game_dir_.write("damaged start.ogg", damaged_start);

  struct Case {
    const char* path;
    bool known_at_open;  // else found where the data ends
    bool plays;          // some of it plays
  };
  // The MP3's tag states the full length: the cut is found where its data
  // ends. The WAV's data size and the Ogg file's tail (all of these short
  // files) show the others at once.
  const Case cases[] = {{"cut.wav", true, true},      {"cut.mp3", false, true},
                        {"cut.ogg", true, true},      {"damaged.ogg", true, true},
                        {"damaged start.ogg", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const char* reason = nullptr;
    StreamDecoder* decoder = stream_decoder_open(c.path, true, &reason);
    ASSERT_NE(decoder, nullptr) << reason;
    EXPECT_EQ(stream_decoder_info(decoder)->damage != nullptr, c.known_at_open);
    const std::string all = read_all(decoder, 4096);
    const StreamInfo info = *stream_decoder_info(decoder);
    EXPECT_STREQ(info.damage, "the file is truncated or damaged");
    EXPECT_EQ(info.total_frames > 0, c.plays);
    EXPECT_LT(info.total_frames, 10u * 44100u);
    EXPECT_EQ(all.size(), info.total_frames * stream_frame_bytes(&info));
    stream_decoder_close(decoder);
  }
}

}  // namespace
