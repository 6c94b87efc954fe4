// Sound fixtures and measurements for the audio tests: WAV files built in
// memory, a reader for the engine's capture files (and 16-bit PCM), and a
// Goertzel filter that measures the amplitude of one frequency in a window.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Samples of a sine wave, `frames` x `channels` interleaved (the same value
// on every channel).
std::vector<float> sine_wave(double frequency, int rate, size_t frames, double amplitude,
                             int channels = 1);

enum class WavSampleFormat { kUnsigned8, kSigned16, kFloat32, kSigned24 };

// The bytes of a RIFF WAVE file holding `samples` (interleaved, -1..1) in
// the given format.
std::string wav_file_bytes(const std::vector<float>& samples, int channels, int rate,
                           WavSampleFormat format);

struct WavAudio {
  int channels = 0;
  int rate = 0;
  std::vector<float> samples;  // interleaved, -1..1
};

// Reads a WAV file of 16-bit PCM or 32-bit float samples. A data chunk whose
// size runs past the end of the file is read to the end. False on anything
// else.
bool read_wav_file(const std::string& path, WavAudio* out);

// One channel of interleaved samples.
std::vector<float> channel_samples(const WavAudio& audio, int channel);

// Amplitude of the component at `frequency` in samples [begin, begin + count)
// (Goertzel filter; a full-scale sine of that frequency measures about its
// amplitude).
double tone_amplitude(const std::vector<float>& samples, size_t begin, size_t count,
                      double frequency, int rate);
// Root mean square of samples [begin, begin + count).
double rms_level(const std::vector<float>& samples, size_t begin, size_t count);

// Runs a shell command; true when it exits with status 0.
bool run_command(const std::string& command);
