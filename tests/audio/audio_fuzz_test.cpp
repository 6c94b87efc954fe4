// A bounded fuzz test of the sound readers: the whole-file decoders of the
// sound cache and the incremental decoders of streamed sounds. Real sounds
// (the freedesktop theme's Ogg files) and small WAV (8-bit, 16-bit, float),
// Ogg Vorbis and MP3 files made here are mutated (bytes flipped, set to edge
// values, cut, repeated, header fields set to extremes: channel count,
// sample rate, bits per sample, block size, data size, the MP3 frame count;
// Ogg pages are given a fresh checksum after a header edit so the decoder
// sees it) and read by both. Run under the sanitizer build it shows memory
// errors and leaks. A decoder either refuses a file (the stream decoder with
// a reason) or gives sane output: a known layout, no more data than the file
// can hold, reads that stop where the header said. Bounded by a number of
// mutations per seed file and a time budget, so it fits the suite on a
// loaded machine.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/sound_decoders.h"
#include "audio/stream_decoder.h"
#include "support/audio_analysis.h"
#include "support/fuzz_rng.h"
#include "support/test_support.h"

namespace {

constexpr int kMutationsPerSeed = 36;
constexpr double kBudgetSeconds = 60;

enum class Kind { kWav, kOgg, kMp3 };

struct Seed {
  std::string name;  // file name in the game directory
  Kind kind;
  std::string bytes;
  uint64_t frames;  // frames of the intact file's whole decode
};

void put_le(std::string* bytes, size_t at, uint32_t value, int width) {
  for (int k = 0; k < width && at + k < bytes->size(); k++) {
    (*bytes)[at + k] = static_cast<char>(value >> (8 * k));
  }
}

void put_be(std::string* bytes, size_t at, uint32_t value, int width) {
  for (int k = 0; k < width && at + k < bytes->size(); k++) {
    (*bytes)[at + k] = static_cast<char>(value >> (8 * (width - 1 - k)));
  }
}

// Ogg's page checksum (polynomial 0x04C11DB7, not reflected, starting at 0,
// computed with the checksum field zeroed).
uint32_t ogg_crc(const unsigned char* data, size_t length) {
  uint32_t crc = 0;
  for (size_t i = 0; i < length; i++) {
    crc ^= static_cast<uint32_t>(data[i]) << 24;
    for (int b = 0; b < 8; b++) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

// Gives every whole page at the start of `bytes` a correct checksum, so that
// edits inside the pages reach the Vorbis decoder instead of stopping at
// the page check.
void fix_ogg_checksums(std::string* bytes) {
  size_t at = 0;
  while (at + 27 <= bytes->size() && bytes->compare(at, 4, "OggS") == 0) {
    const unsigned char* page = reinterpret_cast<const unsigned char*>(bytes->data()) + at;
    const size_t segments = page[26];
    if (at + 27 + segments > bytes->size()) return;
    size_t length = 27 + segments;
    for (size_t i = 0; i < segments; i++) length += page[27 + i];
    if (at + length > bytes->size()) return;
    put_le(bytes, at + 22, 0, 4);
    put_le(bytes, at + 22, ogg_crc(page, length), 4);
    at += length;
  }
}

const uint32_t kExtremes[] = {0, 1, 2, 3, 7, 255, 256, 0x7FFF, 0xFFFF, 0x10000, 0x7FFFFFFF, 0xFFFFFFFF};

uint32_t extreme(Rng* rng) { return kExtremes[rng->below(sizeof kExtremes / sizeof kExtremes[0])]; }

// Sets one field of the format's headers to an extreme value.
void mutate_header(std::string* bytes, Kind kind, Rng* rng) {
  if (kind == Kind::kWav) {
    const size_t fmt = bytes->find("fmt ");
    const size_t data = bytes->find("data");
    switch (rng->below(7)) {
      case 0: if (fmt != std::string::npos) put_le(bytes, fmt + 10, extreme(rng), 2); break;  // channels
      case 1: if (fmt != std::string::npos) put_le(bytes, fmt + 12, extreme(rng), 4); break;  // sample rate
      case 2: if (fmt != std::string::npos) put_le(bytes, fmt + 20, extreme(rng), 2); break;  // block align
      case 3: if (fmt != std::string::npos) put_le(bytes, fmt + 22, extreme(rng), 2); break;  // bits
      case 4: if (fmt != std::string::npos) put_le(bytes, fmt + 4, extreme(rng), 4); break;   // fmt size
      case 5: if (data != std::string::npos) put_le(bytes, data + 4, extreme(rng), 4); break;  // data size
      default: put_le(bytes, 4, extreme(rng), 4); break;                                        // RIFF size
    }
  } else if (kind == Kind::kOgg) {
    const size_t id = bytes->find("\x01vorbis");
    const size_t setup = bytes->find("\x05vorbis");
    switch (rng->below(6)) {
      case 0: if (id != std::string::npos) put_le(bytes, id + 11, extreme(rng), 1); break;  // channels
      case 1: if (id != std::string::npos) put_le(bytes, id + 12, extreme(rng), 4); break;  // sample rate
      case 2:  // block sizes (two 4-bit exponents)
        if (id != std::string::npos) put_le(bytes, id + 28, static_cast<uint32_t>(rng->next()), 1);
        break;
      case 3:  // the granule position (length) of a page, often the last
        if (bytes->size() > 27) {
          size_t page = bytes->rfind("OggS", rng->below(2) == 0 ? std::string::npos : rng->below(bytes->size()));
          if (page != std::string::npos) put_le(bytes, page + 6, extreme(rng), 4);
        }
        break;
      case 4:  // inside the codebooks and modes of the setup header
        if (setup != std::string::npos && setup + 8 < bytes->size()) {
          size_t at = setup + 7 + rng->below(std::min<size_t>(bytes->size() - setup - 7, 4000));
          (*bytes)[at] = static_cast<char>(rng->next());
        }
        break;
      default:  // a page's segment table
        if (bytes->size() > 27) {
          size_t page = bytes->rfind("OggS", rng->below(bytes->size()));
          if (page != std::string::npos) put_le(bytes, page + 26, extreme(rng), 1);
        }
        break;
    }
    fix_ogg_checksums(bytes);
  } else {
    size_t tag = bytes->find("Xing");
    if (tag == std::string::npos) tag = bytes->find("Info");
    switch (rng->below(4)) {
      case 0:  // the frame count and byte count lame records
        if (tag != std::string::npos) {
          put_be(bytes, tag + 8, extreme(rng), 4);
          put_be(bytes, tag + 12, extreme(rng), 4);
        }
        break;
      case 1:  // the encoder delay and padding (12 bits each) of the lame tag
        if (tag != std::string::npos && tag + 0x8D + 3 <= bytes->size()) {
          put_be(bytes, tag + 0x8D, rng->next(), 3);
        }
        break;
      default: {  // a frame header: bit rate, sample rate, channel mode bits
        size_t at = rng->below(bytes->size());
        while (at + 4 <= bytes->size() &&
               !(static_cast<unsigned char>((*bytes)[at]) == 0xFF &&
                 (static_cast<unsigned char>((*bytes)[at + 1]) & 0xE0) == 0xE0)) {
          at++;
        }
        if (at + 4 <= bytes->size()) {
          (*bytes)[at + 2] = static_cast<char>(rng->next());
          (*bytes)[at + 3] = static_cast<char>(rng->next());
        }
        break;
      }
    }
  }
}

// A few random edits: bytes flipped or set to edge values, a cut, a repeated
// run, a big number, or a header field set to an extreme.
std::string mutate(std::string bytes, Kind kind, Rng* rng) {
  int operations = 1 + static_cast<int>(rng->below(4));
  for (int i = 0; i < operations && !bytes.empty(); i++) {
    size_t at = rng->below(bytes.size());
    switch (rng->below(7)) {
      case 0:
        bytes[at] = static_cast<char>(bytes[at] ^ (1 << rng->below(8)));
        break;
      case 1: {
        static const unsigned char kEdges[] = {0x00, 0xFF, 0x7F, 0x80, 0x01, 0xFE};
        bytes[at] = static_cast<char>(kEdges[rng->below(sizeof kEdges)]);
        break;
      }
      case 2:
        bytes.resize(at);
        break;
      case 3: {
        size_t length = rng->below(256);
        if (at + length > bytes.size()) length = bytes.size() - at;
        bytes.insert(at, bytes.substr(at, length));
        break;
      }
      case 4:
        put_le(&bytes, at, extreme(rng), 4);
        break;
      default:
        mutate_header(&bytes, kind, rng);
        break;
    }
  }
  return bytes;
}

const char* extension(Kind kind) { return kind == Kind::kWav ? ".wav" : kind == Kind::kOgg ? ".ogg" : ".mp3"; }

class AudioFuzzTest : public GameFsTest {
 protected:
  void SetUp() override {
    GameFsTest::SetUp();
    started_ = std::chrono::steady_clock::now();
  }
  bool out_of_time() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count() >
           kBudgetSeconds;
  }
  std::string game(const std::string& path) { return game_dir_.join(path); }
  void sh(const std::string& command) { ASSERT_TRUE(run_command(command)) << command; }

  // The whole-file decode as the sound cache does it. Sets `*frames` on
  // success and checks the layout and size.
  bool whole_decode(const std::string& path, Kind kind, const std::string& bytes, uint64_t bound,
                    uint64_t* frames) {
    DecodedSound sound;
    memset(&sound, 0, sizeof sound);
    const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const bool ok = kind == Kind::kWav   ? decode_wav(path.c_str(), true, &sound)
                    : kind == Kind::kOgg ? decode_vorbis(data, bytes.size(), &sound)
                                         : decode_mp3(data, bytes.size(), &sound);
    if (!ok) return false;
    EXPECT_TRUE(sound.channels == 1 || sound.channels == 2) << path << " " << sound.channels;
    EXPECT_TRUE(sound.bits_per_sample == 8 || sound.bits_per_sample == 16 || sound.bits_per_sample == 32)
        << path;
    EXPECT_GT(sound.frequency, 0u) << path;
    EXPECT_NE(sound.data, nullptr) << path;
    const uint32_t frame = sound.channels * sound.bits_per_sample / 8;
    EXPECT_GT(sound.size, 0u) << path;
    if (frame != 0) {
      EXPECT_EQ(sound.size % frame, 0u) << path;
      *frames = sound.size / frame;
      EXPECT_LE(*frames, bound) << path;
    }
    // Every byte handed to OpenAL is readable.
    unsigned sum = 0;
    for (uint32_t i = 0; i < sound.size; i++) sum += static_cast<const unsigned char*>(sound.data)[i];
    (void)sum;
    free_decoded_sound(&sound);
    return true;
  }

  // Opens, reads everything in blocks, seeks to a few places and reads again,
  // closes. Every failure has a reason; reads never pass the length.
  bool stream_decode(const std::string& path, uint64_t bound) {
    const char* reason = nullptr;
    StreamDecoder* decoder = stream_decoder_open(path.c_str(), true, &reason);
    if (decoder == nullptr) {
      EXPECT_TRUE(reason != nullptr && reason[0] != '\0') << path;
      return false;
    }
    const StreamInfo info = *stream_decoder_info(decoder);
    EXPECT_TRUE(info.channels == 1 || info.channels == 2) << path;
    EXPECT_TRUE(info.bits_per_sample == 8 || info.bits_per_sample == 16 || info.bits_per_sample == 32) << path;
    EXPECT_GT(info.frequency, 0u) << path;
    EXPECT_LE(info.total_frames, bound) << path;
    const uint32_t frame_bytes = stream_frame_bytes(&info);
    constexpr uint32_t kBlock = 4096;
    // One frame more than a block, written past by nobody.
    std::vector<unsigned char> buffer((kBlock + 1) * 8, 0xA5);
    uint64_t read = 0;
    bool failed = false;
    for (int guard = 0; guard < 1 << 20; guard++) {
      reason = nullptr;
      const long got = stream_decoder_read(decoder, buffer.data(), kBlock, &reason);
      if (got < 0) {
        EXPECT_TRUE(reason != nullptr && reason[0] != '\0') << path;
        failed = true;
        break;
      }
      EXPECT_LE(got, static_cast<long>(kBlock)) << path;
      if (got == 0) break;
      read += static_cast<uint64_t>(got);
      if (read > bound) break;
    }
    EXPECT_EQ(buffer[kBlock * frame_bytes], 0xA5) << path;
    EXPECT_LE(read, bound) << path;
    const StreamInfo* after = stream_decoder_info(decoder);
    EXPECT_LE(after->total_frames, info.total_frames) << path;
    if (!failed) {
      // The read ends where the length says; a file found short on the way
      // says why and its length becomes what was read.
      EXPECT_EQ(read, after->total_frames) << path;
      if (after->total_frames < info.total_frames) {
        EXPECT_NE(after->damage, nullptr) << path;
      }
    }
    const uint64_t total = after->total_frames;
    const uint64_t places[] = {0, total / 2, total > 0 ? total - 1 : 0, total + 1000, total / 3};
    for (uint64_t place : places) {
      reason = nullptr;
      if (!stream_decoder_seek(decoder, place, &reason)) {
        EXPECT_TRUE(reason != nullptr && reason[0] != '\0') << path;
        continue;
      }
      EXPECT_LE(stream_decoder_position(decoder), total) << path;
      reason = nullptr;
      const long got = stream_decoder_read(decoder, buffer.data(), 777, &reason);
      if (got < 0) {
        EXPECT_TRUE(reason != nullptr && reason[0] != '\0') << path;
      } else {
        EXPECT_LE(static_cast<uint64_t>(got), 777u) << path;
        EXPECT_LE(stream_decoder_position(decoder), stream_decoder_info(decoder)->total_frames) << path;
      }
    }
    stream_decoder_close(decoder);
    return true;
  }

  std::chrono::steady_clock::time_point started_;
};

}  // namespace

TEST_F(AudioFuzzTest, MutatedSoundsDecodeSanelyOrAreRefusedWithAReason) {
  // Files made here: a short sweep in each format the readers take.
  std::filesystem::create_directories(game("fuzz seeds"));
  sh("sox -R -n -r 22050 -b 16 -c 2 '" + game("fuzz seeds/s16.wav") + "' synth 0.4 sine 200-3000 sine 300-1200 vol 0.5");
  sh("sox -R '" + game("fuzz seeds/s16.wav") + "' -b 8 -e unsigned-integer -c 1 '" + game("fuzz seeds/u8.wav") + "'");
  sh("sox -R '" + game("fuzz seeds/s16.wav") + "' -b 32 -e floating-point '" + game("fuzz seeds/f32.wav") + "'");
  sh("oggenc -Q -o '" + game("fuzz seeds/made.ogg") + "' '" + game("fuzz seeds/s16.wav") + "'");
  sh("lame --quiet '" + game("fuzz seeds/s16.wav") + "' '" + game("fuzz seeds/stereo.mp3") + "'");
  sh("lame --quiet -m m -b 32 '" + game("fuzz seeds/u8.wav") + "' '" + game("fuzz seeds/mono.mp3") + "'");
  std::vector<Seed> seeds = {
      {"s16.wav", Kind::kWav, "", 0},     {"u8.wav", Kind::kWav, "", 0},
      {"f32.wav", Kind::kWav, "", 0},     {"made.ogg", Kind::kOgg, "", 0},
      {"stereo.mp3", Kind::kMp3, "", 0},  {"mono.mp3", Kind::kMp3, "", 0},
  };
  for (Seed& seed : seeds) seed.bytes = game_dir_.read("fuzz seeds/" + seed.name);
  // Real sounds from the desktop's sound theme, when it is installed.
  int theme = 0;
  for (const char* name : {"bell", "complete", "camera-shutter"}) {
    const std::string bytes = read_os_file(std::string("/usr/share/sounds/freedesktop/stereo/") + name + ".oga");
    if (bytes.empty()) continue;
    seeds.push_back({std::string(name) + ".ogg", Kind::kOgg, bytes, 0});
    theme++;
  }
  if (theme == 0) std::printf("sound theme not installed: only generated seeds\n");

  // Each intact seed decodes in both ways; its frame count bounds what a
  // mutation may decode to.
  for (Seed& seed : seeds) {
    ASSERT_FALSE(seed.bytes.empty()) << seed.name;
    const std::string path = "fuzz seeds/intact " + seed.name;
    game_dir_.write(path, seed.bytes);
    ASSERT_TRUE(whole_decode(path, seed.kind, seed.bytes, UINT64_MAX, &seed.frames)) << seed.name;
    ASSERT_TRUE(stream_decode(path, UINT64_MAX)) << seed.name;
  }

  Rng rng{0xA0761D6478BD642Full};
  int tried = 0;
  int whole_refused = 0;
  int stream_refused = 0;
  for (size_t s = 0; s < seeds.size() && !out_of_time(); s++) {
    const Seed& seed = seeds[s];
    for (int m = 0; m < kMutationsPerSeed && !out_of_time(); m++) {
      const std::string mutated = mutate(seed.bytes, seed.kind, &rng);
      const std::string path =
          "fuzz/mutated sound " + std::to_string(s) + "-" + std::to_string(m) + extension(seed.kind);
      game_dir_.write(path, mutated);
      // WAV data is read as stored: never more frames than bytes in the
      // file. Compressed data: a header edit may halve the frame size or
      // double the rate of a frame, never more than a few times over the
      // intact file's length.
      const uint64_t bound = seed.kind == Kind::kWav ? mutated.size() : seed.frames * 4 + 48000;
      // The length an MP3 stream states at open may come from the encoder's
      // tag; a tag claiming more than the file's bytes can carry is not
      // believed.
      const uint64_t stated = seed.kind == Kind::kMp3 ? mutated.size() * 48 : bound;
      uint64_t frames = 0;
      if (!whole_decode(path, seed.kind, mutated, bound, &frames)) whole_refused++;
      if (!stream_decode(path, stated)) stream_refused++;
      tried++;
    }
  }
  std::printf("sounds: %d mutations of %zu seeds, %d refused whole, %d refused streamed\n", tried,
              seeds.size(), whole_refused, stream_refused);
  EXPECT_GT(tried, 0);
}

// Single header fields set to extremes, each of which once gave a decoder's
// caller a wrong picture of the file: a WAV whose data holds no whole frame
// was accepted with no samples at all, and an MP3 tag claiming millions of
// frames in a few kilobytes was taken as the stream's length.
TEST_F(AudioFuzzTest, HeaderFieldsAtExtremesAreRefusedOrMeasured) {
  std::filesystem::create_directories(game("extreme headers"));
  sh("sox -R -n -r 22050 -b 16 -c 2 '" + game("extreme headers/s16.wav") + "' synth 0.4 sine 200-3000 sine 300-1200");
  sh("oggenc -Q -o '" + game("extreme headers/made.ogg") + "' '" + game("extreme headers/s16.wav") + "'");
  sh("lame --quiet '" + game("extreme headers/s16.wav") + "' '" + game("extreme headers/made.mp3") + "'");
  const std::string wav = game_dir_.read("extreme headers/s16.wav");
  const std::string ogg = game_dir_.read("extreme headers/made.ogg");
  const std::string mp3 = game_dir_.read("extreme headers/made.mp3");
  ASSERT_FALSE(wav.empty() || ogg.empty() || mp3.empty());
  const size_t data = wav.find("data");
  size_t tag = mp3.find("Info");
  if (tag == std::string::npos) tag = mp3.find("Xing");
  ASSERT_NE(data, std::string::npos);
  ASSERT_NE(tag, std::string::npos);
  const size_t last_page = ogg.rfind("OggS");
  ASSERT_NE(last_page, std::string::npos);

  struct Case {
    const char* name;
    Kind kind;
    std::string bytes;
    bool playable;
  };
  std::vector<Case> cases;
  for (uint32_t size : {0u, 1u, 3u}) {  // less than one stereo 16-bit frame
    std::string bytes = wav.substr(0, data + 8) + std::string(size, '\x11');
    put_le(&bytes, data + 4, size, 4);
    put_le(&bytes, 4, static_cast<uint32_t>(bytes.size() - 8), 4);
    cases.push_back({"wav-without-a-whole-frame", Kind::kWav, bytes, false});
  }
  for (uint32_t frames : {0x7FFFFFFFu, 0x00FFFFFFu, 100000u}) {
    std::string bytes = mp3;
    put_be(&bytes, tag + 8, frames, 4);
    cases.push_back({"mp3-tag-frame-count", Kind::kMp3, bytes, true});
  }
  for (uint32_t granule : {0x7FFFFFFFu, 0x00FFFFFFu, 1u}) {
    std::string bytes = ogg;
    put_le(&bytes, last_page + 6, granule, 4);
    put_le(&bytes, last_page + 10, 0, 4);
    fix_ogg_checksums(&bytes);
    cases.push_back({"ogg-last-granule", Kind::kOgg, bytes, true});
  }

  for (size_t i = 0; i < cases.size(); i++) {
    const Case& c = cases[i];
    const std::string path = "extreme headers/" + std::string(c.name) + " " + std::to_string(i) + extension(c.kind);
    game_dir_.write(path, c.bytes);
    uint64_t whole_frames = 0;
    const uint64_t bound = c.kind == Kind::kWav ? c.bytes.size() : c.bytes.size() * 48;
    EXPECT_EQ(whole_decode(path, c.kind, c.bytes, bound, &whole_frames), c.playable) << path;
    const char* reason = nullptr;
    StreamDecoder* decoder = stream_decoder_open(path.c_str(), true, &reason);
    if (!c.playable) {
      EXPECT_EQ(decoder, nullptr) << path;
      EXPECT_TRUE(reason != nullptr && reason[0] != '\0') << path;
      if (decoder != nullptr) stream_decoder_close(decoder);
      continue;
    }
    ASSERT_NE(decoder, nullptr) << path << " " << (reason != nullptr ? reason : "");
    // The length stated at open is one the file can hold.
    EXPECT_LE(stream_decoder_info(decoder)->total_frames, bound) << path;
    stream_decoder_close(decoder);
    EXPECT_TRUE(stream_decode(path, bound)) << path;
  }
}
