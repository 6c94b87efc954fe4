// The decoded-sound cache and its decoders: every supported format lands in
// one OpenAL buffer with the right layout, one path is decoded once and
// shared, and unusable files fail without being remembered, crashing or
// leaking (a fuzz loop over damaged files).
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/audio_sources.h"
#include "audio/sound_cache.h"
#include "audio/sound_decoders.h"
#include "support/audio_fixture.h"

namespace {

class SoundCacheTest : public AudioTest {
 protected:
  // Encodes game file `wav` into `target` with Debian's command-line
  // encoders.
  void encode_ogg(const std::string& wav, const std::string& target) {
    ASSERT_TRUE(run_command("oggenc -Q -o '" + game_dir_.join(target) + "' '" + game_dir_.join(wav) + "'"));
  }
  void encode_mp3(const std::string& wav, const std::string& target) {
    ASSERT_TRUE(run_command("lame --quiet '" + game_dir_.join(wav) + "' '" + game_dir_.join(target) + "'"));
  }

  size_t cache_size() {
    size_t count = 0;
    for (CachedSoundBuffer* e = sound_cache_first(); e != nullptr; e = e->next) count++;
    return count;
  }

  std::string file_bytes(const std::string& path) { return game_dir_.read(path); }
};

struct FormatCase {
  const char* path;
  uint32_t bits, channels, frequency, frames;
};

TEST_F(SoundCacheTest, DecodesEveryFormatIntoOneBufferWithItsLayout) {
  write_game_file("u8.wav", wav_file_bytes(sine_wave(440, 22050, 11025, 0.5), 1, 22050,
                                           WavSampleFormat::kUnsigned8));
  write_game_file("s16.wav", wav_file_bytes(sine_wave(440, 44100, 11025, 0.5, 2), 2, 44100,
                                            WavSampleFormat::kSigned16));
  write_game_file("f32.wav", wav_file_bytes(sine_wave(440, 48000, 4800, 0.5), 1, 48000,
                                            WavSampleFormat::kFloat32));
  write_game_file("mono16.wav", wav_file_bytes(sine_wave(440, 44100, 22050, 0.5), 1, 44100,
                                               WavSampleFormat::kSigned16));
  encode_ogg("s16.wav", "stereo.ogg");
  encode_mp3("mono16.wav", "mono.mp3");
  // A file's name does not pick its decoder: each one is tried in turn.
  write_game_file("ogg_named.wav", file_bytes("stereo.ogg"));

  const FormatCase cases[] = {
      {"u8.wav", 8, 1, 22050, 11025},      {"s16.wav", 16, 2, 44100, 11025},
      {"f32.wav", 32, 1, 48000, 4800},     {"stereo.ogg", 16, 2, 44100, 11025},
      {"mono.mp3", 32, 1, 44100, 22050},   {"ogg_named.wav", 16, 2, 44100, 11025},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.path);
    CachedSoundBuffer* entry = get_buffer(c.path);
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->path, c.path);
    EXPECT_NE(entry->buffer, 0u);
    EXPECT_EQ(entry->bits_per_sample, c.bits);
    EXPECT_EQ(entry->channels, c.channels);
    EXPECT_EQ(entry->frequency, c.frequency);
    EXPECT_EQ(entry->size, c.frames * c.channels * c.bits / 8);
    EXPECT_EQ(entry->reference_count, 0);
    ALint buffer_frequency = 0;
    alGetBufferi(entry->buffer, AL_FREQUENCY, &buffer_frequency);
    EXPECT_EQ(static_cast<uint32_t>(buffer_frequency), c.frequency);
  }
  EXPECT_EQ(cache_size(), 6u);
}

TEST_F(SoundCacheTest, OnePathIsDecodedOnceAndSharedBySources) {
  write_game_file("tone.wav", wav_file_bytes(sine_wave(440, 44100, 4410, 0.5), 1, 44100,
                                             WavSampleFormat::kSigned16));
  CachedSoundBuffer* first = get_buffer("tone.wav");
  ASSERT_NE(first, nullptr);
  // Later plays do not touch the file: it may even be gone.
  ASSERT_EQ(std::remove(game_dir_.join("tone.wav").c_str()), 0);
  EXPECT_EQ(get_buffer("tone.wav"), first);
  EXPECT_EQ(cache_size(), 1u);

  AudioSource request{};
  request.input_kind = AUDIO_INPUT_FILE;
  request.data.path = "tone.wav";
  request.gain = request.pitch = 1.0f;
  AudioSource* a = audio_play_source(&request);
  AudioSource* b = audio_play_source(&request);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a->source, b->source);
  EXPECT_EQ(a->specific.cached, first);
  EXPECT_EQ(a->data.path, first->path);  // the cache's copy, not the caller's
  EXPECT_EQ(first->reference_count, 2);
  ALint buffer_a = 0, buffer_b = 0;
  alGetSourcei(a->source, AL_BUFFER, &buffer_a);
  alGetSourcei(b->source, AL_BUFFER, &buffer_b);
  EXPECT_EQ(static_cast<ALuint>(buffer_a), first->buffer);
  EXPECT_EQ(buffer_a, buffer_b);
  EXPECT_FLOAT_EQ(a->duration, 0.1f);

  audio_stop_source(a);
  EXPECT_EQ(first->reference_count, 1);
  audio_stop_source(b);
  EXPECT_EQ(first->reference_count, 0);
  EXPECT_EQ(get_buffer("tone.wav"), first);  // the decoded sound stays
}

TEST_F(SoundCacheTest, UnusableFilesFailAndAreNotRemembered) {
  const std::string tone = wav_file_bytes(sine_wave(440, 44100, 4410, 0.5), 1, 44100,
                                          WavSampleFormat::kSigned16);
  write_game_file("tone.wav", tone);
  encode_ogg("tone.wav", "tone.ogg");
  std::string ogg = file_bytes("tone.ogg");
  std::string ogg_bad_header = ogg;
  ogg_bad_header[40] = static_cast<char>(ogg_bad_header[40] ^ 0x55);  // inside the first page

  std::string random_bytes(5000, '\0');
  std::mt19937 generator(7);
  for (char& c : random_bytes) c = static_cast<char>(generator());

  const std::pair<const char*, std::string> files[] = {
      {"empty.wav", ""},
      {"text.wav", "this is not a sound\n"},
      {"header_only.wav", tone.substr(0, 30)},
      {"three_channels.wav", wav_file_bytes(sine_wave(440, 44100, 1000, 0.5, 3), 3, 44100,
                                            WavSampleFormat::kSigned16)},
      {"s24.wav", wav_file_bytes(sine_wave(440, 44100, 1000, 0.5), 1, 44100, WavSampleFormat::kSigned24)},
      {"random.bin", random_bytes},
      {"bad_header.ogg", ogg_bad_header},
      {"ogg_start.ogg", ogg.substr(0, 20)},
  };
  for (const auto& [path, bytes] : files) {
    SCOPED_TRACE(path);
    write_game_file(path, bytes);
    EXPECT_EQ(get_buffer(path), nullptr);
  }
  EXPECT_EQ(get_buffer("no/such/file.wav"), nullptr);
  EXPECT_EQ(cache_size(), 0u);

  // Nothing about the failure is kept: once the file is fixed it loads.
  write_game_file("empty.wav", tone);
  EXPECT_NE(get_buffer("empty.wav"), nullptr);
  EXPECT_EQ(cache_size(), 1u);
}

TEST_F(SoundCacheTest, OggDecodingStopsAtTheFirstDamagedOrIncompletePage) {
  // Noise does not compress: two seconds of it fill many pages.
  std::vector<float> noise(88200);
  std::mt19937 generator(3);
  for (float& sample : noise) sample = static_cast<float>(generator() % 2000) / 1000.0f - 1.0f;
  write_game_file("long.wav", wav_file_bytes(noise, 1, 44100, WavSampleFormat::kSigned16));
  encode_ogg("long.wav", "long.ogg");
  const std::string ogg = file_bytes("long.ogg");
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(ogg.data());
  ASSERT_EQ(ogg_intact_prefix(bytes, ogg.size()), ogg.size());

  // Page boundaries: every "OggS" where the intact prefix can end.
  std::vector<size_t> pages;
  for (size_t at = ogg.find("OggS"); at != std::string::npos; at = ogg.find("OggS", at + 1)) pages.push_back(at);
  ASSERT_GE(pages.size(), 5u);
  const size_t cut = pages[pages.size() - 2] + 10;  // in the middle of the last-but-one page
  EXPECT_EQ(ogg_intact_prefix(bytes, cut), pages[pages.size() - 2]);
  std::string damaged = ogg;
  damaged[pages[4] + 40] = static_cast<char>(damaged[pages[4] + 40] ^ 1);
  EXPECT_EQ(ogg_intact_prefix(reinterpret_cast<const unsigned char*>(damaged.data()), damaged.size()),
            pages[4]);

  DecodedSound whole, truncated;
  ASSERT_TRUE(decode_vorbis(bytes, ogg.size(), &whole));
  ASSERT_TRUE(decode_vorbis(bytes, cut, &truncated));
  EXPECT_EQ(whole.size, 88200u * 2);
  EXPECT_GT(truncated.size, 0u);
  EXPECT_LT(truncated.size, whole.size);
  free_decoded_sound(&whole);
  free_decoded_sound(&truncated);
}

// Damaged copies of valid files in every format: bytes flipped, overwritten
// with extreme values, cut short, or spliced. Decoding any of them must
// neither crash nor leak (the sanitizer build checks both); whatever
// decodes must be a usable buffer.
TEST_F(SoundCacheTest, DamagedFilesNeverCrashTheDecoders) {
  write_game_file("seed.wav", wav_file_bytes(sine_wave(440, 44100, 8820, 0.5, 2), 2, 44100,
                                             WavSampleFormat::kSigned16));
  encode_ogg("seed.wav", "seed.ogg");
  encode_mp3("seed.wav", "seed.mp3");
  const std::string seeds[] = {
      file_bytes("seed.wav"),
      file_bytes("seed.ogg"),
      file_bytes("seed.mp3"),
      wav_file_bytes(sine_wave(440, 8000, 800, 0.5), 1, 8000, WavSampleFormat::kUnsigned8),
      wav_file_bytes(sine_wave(440, 8000, 800, 0.5), 1, 8000, WavSampleFormat::kFloat32),
  };
  std::mt19937 generator(20240611);
  int loaded = 0;
  int refused = 0;
  for (int round = 0; round < 400; round++) {
    std::string bytes = seeds[round % 5];
    std::uniform_int_distribution<size_t> position(0, bytes.size() - 1);
    switch (generator() % 4) {
      case 0:  // flip a few bits, mostly in the headers
        for (int i = 0, n = 1 + generator() % 8; i < n; i++) {
          size_t at = generator() % 2 ? position(generator) : position(generator) % 256;
          bytes[at] = static_cast<char>(bytes[at] ^ (1 << (generator() % 8)));
        }
        break;
      case 1:  // extreme values in header fields
        for (int i = 0, n = 1 + generator() % 4; i < n; i++) {
          size_t at = position(generator) % 128;
          bytes[at] = static_cast<char>(generator() % 2 ? 0xff : 0x00);
        }
        break;
      case 2:  // cut short
        bytes.resize(position(generator));
        break;
      default: {  // a run of bytes copied from elsewhere in the file
        size_t from = position(generator);
        size_t to = position(generator);
        size_t length = std::min<size_t>(generator() % 512, bytes.size() - std::max(from, to));
        std::memmove(&bytes[to], &bytes[from], length);
        break;
      }
    }
    const std::string path = "fuzz/" + std::to_string(round) + ".snd";
    write_game_file(path, bytes);
    CachedSoundBuffer* entry = get_buffer(path.c_str());
    if (entry == nullptr) {
      refused++;
      continue;
    }
    loaded++;
    EXPECT_TRUE(entry->channels == 1 || entry->channels == 2);
    EXPECT_TRUE(entry->bits_per_sample == 8 || entry->bits_per_sample == 16 || entry->bits_per_sample == 32);
    EXPECT_GT(entry->frequency, 0u);
    EXPECT_EQ(entry->size % (entry->channels * entry->bits_per_sample / 8), 0u);
  }
  // Both outcomes occur: the loop exercises the decoders, not just the
  // first check of each.
  EXPECT_GT(loaded, 20);
  EXPECT_GT(refused, 20);
}

}  // namespace
