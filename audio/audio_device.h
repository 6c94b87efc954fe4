// The OpenAL device and context: opened once at boot on the main thread,
// closed once at shutdown. When no playback device opens (no sound card), a
// loopback device is mixed in real time by a pacing thread and the samples
// are discarded, so sounds play, advance and end exactly as they would on a
// real device, silently.
//
// Developer option: when the cvar "audio.capture_file" names a file at
// start-up, no playback device is opened; the mix is rendered on a loopback
// device in step with the simulation, one 60th of a second per frame, and
// written to that file as a WAV (32-bit float, stereo, 44100 Hz). Captures
// are therefore exact and independent of machine load: frame n of the game
// is samples [735 n, 735 (n + 1)) of the file.
//
// State: one AudioDeviceState in audio_device.cpp, opened by audio_init and
// closed by audio_quit.
#pragma once

#include <cstdint>

#include <AL/al.h>

bool audio_init();
void audio_quit();

// True once audio_init succeeded and until audio_quit.
bool audio_is_open();
// True when the device is the silent loopback fallback.
bool audio_is_silent_fallback();
// 32-bit float buffer support and its formats (0 when unsupported).
bool audio_float32_supported();
ALenum audio_format_mono_float32();
ALenum audio_format_stereo_float32();

// Sound files whose decoded samples would take more bytes than this (the
// "audio.stream_threshold" cvar) are streamed instead of decoded whole.
uint32_t audio_stream_threshold();

// Mix format of the capture file.
inline constexpr int kAudioCaptureFrequency = 44100;
inline constexpr int kAudioCaptureFramesPerTick = kAudioCaptureFrequency / 60;

// True when the mix goes to the capture file.
bool audio_is_capturing();
// Renders one simulation frame of the mix (kAudioCaptureFramesPerTick sample
// frames) and appends it to the capture file; does nothing unless capturing.
// Simulation thread (the thread that drives the sources).
void audio_capture_frame();

// Trace hooks of the OpenAL implementation; no-ops where it has none.
void audio_trace_push_scope(const char* name);
void audio_trace_pop_scope();
void audio_trace_message(const char* text);
void audio_trace_buffer_label(ALuint buffer, const char* label);

// Pushes a trace scope for the lifetime of the object, so every exit of an
// operation pops it.
class AudioTraceScope {
 public:
  explicit AudioTraceScope(const char* name) { audio_trace_push_scope(name); }
  ~AudioTraceScope() { audio_trace_pop_scope(); }
  AudioTraceScope(const AudioTraceScope&) = delete;
  AudioTraceScope& operator=(const AudioTraceScope&) = delete;
};
