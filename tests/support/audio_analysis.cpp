// Sound fixtures and measurements for the audio tests.
#include "support/audio_analysis.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// Appends the low 16 bits of `value`, least significant byte first, which is the byte order every
// RIFF field uses. Higher bits are dropped, so 0x12345 writes 0x45 then 0x23.
void put_u16(std::string* out, uint32_t value) {
  out->push_back(static_cast<char>(value & 0xff));
  out->push_back(static_cast<char>((value >> 8) & 0xff));
}

// Writes the low half first, so 0x11223344 becomes the bytes 44 33 22 11.
void put_u32(std::string* out, uint32_t value) {
  put_u16(out, value & 0xffff);
  put_u16(out, value >> 16);
}

// Builds the value from four little-endian bytes with shifts, which gives the same result on any
// host byte order. Four bytes must be readable at `at`.
uint32_t get_u32(const unsigned char* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

uint32_t get_u16(const unsigned char* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8;
}

}  // namespace

// Frame i holds amplitude * sin(2*pi*frequency*i/rate), copied to every channel. For example, 441
// Hz at 44100 Hz repeats every 100 frames, and frame 25 is the peak.
std::vector<float> sine_wave(double frequency, int rate, size_t frames, double amplitude,
                             int channels) {
  std::vector<float> samples;
  samples.reserve(frames * channels);
  for (size_t i = 0; i < frames; i++) {
    float value = static_cast<float>(amplitude * std::sin(2.0 * M_PI * frequency * i / rate));
    for (int c = 0; c < channels; c++) samples.push_back(value);
  }
  return samples;
}

std::string wav_file_bytes(const std::vector<float>& samples, int channels, int rate,
                           WavSampleFormat format) {
  // Bits and format tag start as 16-bit integer PCM (tag 1). The 8-bit and 24-bit formats keep tag
  // 1; only kFloat32 switches to tag 3 with 32 bits.
  int bits = 16;
  int tag = 1;
  if (format == WavSampleFormat::kUnsigned8) bits = 8;
  if (format == WavSampleFormat::kSigned24) bits = 24;
  if (format == WavSampleFormat::kFloat32) {
    bits = 32;
    tag = 3;
  }
  std::string data;
  for (float sample : samples) {
    // Input outside -1..1 is clamped before conversion so the integer casts below cannot wrap; for
    // example, 1.5 encodes exactly like 1.0.
    float clamped = sample < -1.0f ? -1.0f : (sample > 1.0f ? 1.0f : sample);
    switch (format) {
      case WavSampleFormat::kUnsigned8:
        // 8-bit samples are unsigned, with silence at 128: -1 gives 1, 0 gives 128 and 1 gives
        // 255.
        data.push_back(static_cast<char>(static_cast<int>(std::lround(clamped * 127.0f)) + 128));
        break;
      case WavSampleFormat::kSigned16:
        // lround rounds halves away from zero, so 0.5 * 32767 = 16383.5 becomes 16384, written as
        // the bytes 00 40.
        put_u16(&data, static_cast<uint16_t>(static_cast<int16_t>(std::lround(clamped * 32767.0f))));
        break;
      case WavSampleFormat::kSigned24: {
        // The value is written as its low three bytes. For negatives, the two's-complement bits
        // form the signed 24-bit pattern, so an integer value of -1 becomes ff ff ff.
        int32_t value = static_cast<int32_t>(std::lround(clamped * 8388607.0f));
        data.push_back(static_cast<char>(value & 0xff));
        data.push_back(static_cast<char>((value >> 8) & 0xff));
        data.push_back(static_cast<char>((value >> 16) & 0xff));
        break;
      }
      case WavSampleFormat::kFloat32: {
        uint32_t bits_of_value;
        // The float's bit pattern is copied out with memcpy and then written little-endian like
        // any 32-bit integer.
        std::memcpy(&bits_of_value, &clamped, 4);
        put_u32(&data, bits_of_value);
        break;
      }
    }
  }
  std::string out = "RIFF";
  // The RIFF size counts everything after this field: "WAVE" (4), the fmt chunk header and body (8
  // + 16) and the data chunk header (8). That gives 36 plus the sample bytes.
  put_u32(&out, static_cast<uint32_t>(36 + data.size()));
  out += "WAVEfmt ";
  put_u32(&out, 16);
  put_u16(&out, tag);
  put_u16(&out, channels);
  put_u32(&out, rate);
  // Byte rate and block align follow from the format; for example, stereo 16-bit at 44100 Hz gives
  // 176400 bytes per second and 4 bytes per frame.
  put_u32(&out, rate * channels * bits / 8);
  put_u16(&out, channels * bits / 8);
  put_u16(&out, bits);
  out += "data";
  put_u32(&out, static_cast<uint32_t>(data.size()));
  out += data;
  return out;
}

bool read_wav_file(const std::string& path, WavAudio* out) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file into memory. A missing file gives an empty string, which fails the size
  // check below.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() < 12 || std::memcmp(p, "RIFF", 4) != 0 || std::memcmp(p + 8, "WAVE", 4) != 0) {
    return false;
  }
  int tag = 0;
  int bits = 0;
  // Chunks start after the 12-byte RIFF header, and `*out` is cleared so nothing from an earlier
  // read survives a failure partway through.
  size_t position = 12;
  *out = WavAudio{};
  // Walks the chunks one by one while a full 8-byte chunk header remains; chunks it does not know
  // are skipped by their declared size.
  while (position + 8 <= bytes.size()) {
    const unsigned char* chunk = p + position;
    size_t size = get_u32(chunk + 4);
    size_t body = position + 8;
    // A fmt chunk shorter than 16 bytes, or cut off by the end of the file, is ignored and leaves
    // tag and bits as they were.
    if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16 && body + 16 <= bytes.size()) {
      tag = static_cast<int>(get_u16(p + body));
      out->channels = static_cast<int>(get_u16(p + body + 2));
      out->rate = static_cast<int>(get_u32(p + body + 4));
      bits = static_cast<int>(get_u16(p + body + 14));
      // For the extensible format tag 0xfffe, the sample format is taken from the first two bytes
      // of the sub-format field at body offset 24. Extensible 16-bit PCM or float files then read
      // like plain ones.
      if (tag == 0xfffe && size >= 26) tag = static_cast<int>(get_u16(p + body + 24));
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (size > bytes.size() - body) size = bytes.size() - body;
      // Only a fmt chunk seen before the data chunk counts. If tag is still 0, or the format is
      // another one such as 8-bit or 24-bit, the first data chunk ends the read with false.
      if (tag == 1 && bits == 16) {
        for (size_t i = 0; i + 2 <= size; i += 2) {
          int16_t value = static_cast<int16_t>(get_u16(p + body + i));
          // Dividing by 32768 maps -32768 to exactly -1 and 32767 to about 0.99997. The loop bound
          // drops a trailing odd byte.
          out->samples.push_back(value / 32768.0f);
        }
        // Success also needs a nonzero channel count from the fmt chunk.
        return out->channels > 0;
      }
      if (tag == 3 && bits == 32) {
        for (size_t i = 0; i + 4 <= size; i += 4) {
          uint32_t value = get_u32(p + body + i);
          float sample;
          std::memcpy(&sample, &value, 4);
          out->samples.push_back(sample);
        }
        return out->channels > 0;
      }
      return false;
    }
    // RIFF pads odd-sized chunks to an even length, so a 3-byte chunk advances the position by 8 +
    // 3 + 1.
    position = body + size + (size & 1);
  }
  return false;
}

std::vector<float> channel_samples(const WavAudio& audio, int channel) {
  std::vector<float> out;
  // A zero channel count would make the stride zero and the loop endless, so an empty result is
  // returned instead.
  if (audio.channels <= 0) return out;
  out.reserve(audio.samples.size() / audio.channels);
  // Starts at `channel` and steps by the channel count, so for stereo, channel 0 takes indices 0,
  // 2, 4 and so on.
  for (size_t i = channel; i < audio.samples.size(); i += audio.channels) out.push_back(audio.samples[i]);
  return out;
}

double tone_amplitude(const std::vector<float>& samples, size_t begin, size_t count,
                      double frequency, int rate) {
  // The window is clipped to the samples held. An empty window answers 0 rather than dividing by
  // zero.
  if (begin >= samples.size()) return 0.0;
  if (count > samples.size() - begin) count = samples.size() - begin;
  if (count == 0) return 0.0;
  // Goertzel recurrence over the window: s0 = x + 2cos(omega)*s1 - s2, where omega is the target
  // frequency in radians per sample.
  const double omega = 2.0 * M_PI * frequency / rate;
  const double coefficient = 2.0 * std::cos(omega);
  double s1 = 0.0;
  double s2 = 0.0;
  for (size_t i = begin; i < begin + count; i++) {
    double s0 = samples[i] + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  // The last two states give the real and imaginary parts of the DFT term at omega. For a matching
  // sine its magnitude is about amplitude * count / 2, so scaling by 2 / count gives back roughly
  // 0.5 for a sine of amplitude 0.5 that fills whole cycles of the window.
  const double real = s1 - s2 * std::cos(omega);
  const double imaginary = s2 * std::sin(omega);
  return 2.0 * std::sqrt(real * real + imaginary * imaginary) / static_cast<double>(count);
}

double rms_level(const std::vector<float>& samples, size_t begin, size_t count) {
  if (begin >= samples.size()) return 0.0;
  if (count > samples.size() - begin) count = samples.size() - begin;
  if (count == 0) return 0.0;
  double sum = 0.0;
  // Squares are summed in double. A sine of amplitude 1 over whole cycles gives about 0.707.
  for (size_t i = begin; i < begin + count; i++) sum += static_cast<double>(samples[i]) * samples[i];
  return std::sqrt(sum / static_cast<double>(count));
}

// std::system reports the shell's status: 0 means the command ran and exited with 0, and a shell
// that cannot start gives a nonzero result.
bool run_command(const std::string& command) { return std::system(command.c_str()) == 0; }
