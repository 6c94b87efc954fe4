// OpenAL device start-up and shutdown, with a silent real-time fallback and
// the stepped capture device of the "audio.capture_file" option.
// Main thread (init/quit); the fallback's pacing thread only renders the mix;
// the capture is rendered by the simulation thread (audio_capture_frame).
#include "audio/audio_device.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <AL/alc.h>
#include <AL/alext.h>
#include <SDL.h>

#include "audio/audio_sources.h"
#include "audio/sound_streams.h"
#include "core/cvars.h"
#include "core/log.h"

namespace {

// Mix parameters of the silent fallback device.
constexpr ALCint kFallbackFrequency = kAudioCaptureFrequency;
constexpr int kFallbackChunkFrames = 441;  // 10 ms per render call

using TraceLabelFn = void(AL_APIENTRY*)(void*, const char*);
using TraceScopeFn = void(AL_APIENTRY*)(const char*);
using TracePopFn = void(AL_APIENTRY*)(void);
using TraceMessageFn = void(AL_APIENTRY*)(const char*);
using TraceBufferLabelFn = void(AL_APIENTRY*)(ALuint, const char*);

void AL_APIENTRY no_trace_scope(const char*) {}
void AL_APIENTRY no_trace_pop() {}
void AL_APIENTRY no_trace_message(const char*) {}
void AL_APIENTRY no_trace_label(void*, const char*) {}
void AL_APIENTRY no_trace_buffer_label(ALuint, const char*) {}

// Decoded size above which sound files stream (owned by its cvar).
constexpr uint32_t kDefaultStreamThreshold = 1024 * 1024;

// Everything the device keeps: opened by audio_init, closed by audio_quit.
struct AudioDeviceState {
  ALCdevice* device = nullptr;
  ALCcontext* context = nullptr;
  bool float32 = false;
  ALenum mono_float32 = 0;
  ALenum stereo_float32 = 0;
  bool silent_fallback = false;
  SDL_Thread* pacing_thread = nullptr;
  LPALCRENDERSAMPLESSOFT render_samples = nullptr;
  std::atomic<int> pacing_stop{0};
  float pacing_discard[kFallbackChunkFrames * 2] = {};  // pacing thread: the mix thrown away

  uint32_t stream_threshold = kDefaultStreamThreshold;

  // The capture option: the cvar's value (owned by the cvar) and the open
  // file with the number of sample frames written so far.
  char* capture_path = nullptr;
  FILE* capture_file = nullptr;
  uint32_t capture_frames = 0;
  float capture_chunk[kAudioCaptureFramesPerTick * 2] = {};

  // The trace-info extension's hooks, or no-ops without it.
  TraceScopeFn trace_push = no_trace_scope;
  TracePopFn trace_pop = no_trace_pop;
  TraceMessageFn trace_message = no_trace_message;
  TraceBufferLabelFn trace_buffer_label = no_trace_buffer_label;
};

AudioDeviceState g_audio_device;

bool open_default_device() {
  g_audio_device.device = alcOpenDevice(nullptr);
  if (g_audio_device.device == nullptr) return false;
  g_audio_device.context = alcCreateContext(g_audio_device.device, nullptr);
  if (g_audio_device.context == nullptr) {
    alcCloseDevice(g_audio_device.device);
    g_audio_device.device = nullptr;
    return false;
  }
  return true;
}

// Renders the loopback mix in real time and throws the samples away, so
// playback positions advance and sounds end on schedule.
int pacing_thread_body(void*) {
  const Uint64 frequency = SDL_GetPerformanceFrequency();
  const Uint64 chunk_ticks = frequency * kFallbackChunkFrames / kFallbackFrequency;
  Uint64 deadline = SDL_GetPerformanceCounter();
  while (g_audio_device.pacing_stop.load() == 0) {
    g_audio_device.render_samples(g_audio_device.device, g_audio_device.pacing_discard,
                                  kFallbackChunkFrames);
    deadline += chunk_ticks;
    Uint64 now = SDL_GetPerformanceCounter();
    if (deadline > now) {
      SDL_Delay(static_cast<Uint32>((deadline - now) * 1000 / frequency));
    } else if (now - deadline > frequency) {
      deadline = now;  // fell far behind (suspended): do not burst
    }
  }
  return 0;
}

bool register_audio_cvars() {
  CvarInfo info;
  if (!cvar_lookup("audio.stream_threshold", &info)) {
    cvar_define_uint("audio.stream_threshold",
                     "Sound files whose decoded samples take more bytes than this are streamed "
                     "from the file while they play instead of being decoded whole",
                     &g_audio_device.stream_threshold, kDefaultStreamThreshold);
  }
  if (cvar_lookup("audio.capture_file", &info)) return true;
  return cvar_define_string("audio.capture_file",
                            "Developer option: render the mix in step with the simulation into "
                            "this WAV file instead of playing it",
                            &g_audio_device.capture_path, "");
}

void put_u32(unsigned char* at, uint32_t value) {
  at[0] = static_cast<unsigned char>(value);
  at[1] = static_cast<unsigned char>(value >> 8);
  at[2] = static_cast<unsigned char>(value >> 16);
  at[3] = static_cast<unsigned char>(value >> 24);
}

// Writes the 44-byte header of a 32-bit float stereo WAV holding `frames`
// sample frames at the start of the capture file.
void write_capture_header(uint32_t frames) {
  const uint32_t data_bytes = frames * 8;
  unsigned char header[44];
  memcpy(header, "RIFF", 4);
  put_u32(header + 4, 36 + data_bytes);
  memcpy(header + 8, "WAVEfmt ", 8);
  put_u32(header + 16, 16);
  header[20] = 3;  // IEEE float
  header[21] = 0;
  header[22] = 2;  // channels
  header[23] = 0;
  put_u32(header + 24, kAudioCaptureFrequency);
  put_u32(header + 28, kAudioCaptureFrequency * 8);
  header[32] = 8;  // bytes per frame
  header[33] = 0;
  header[34] = 32;  // bits per sample
  header[35] = 0;
  memcpy(header + 36, "data", 4);
  put_u32(header + 40, data_bytes);
  fseek(g_audio_device.capture_file, 0, SEEK_SET);
  fwrite(header, 1, sizeof(header), g_audio_device.capture_file);
  fseek(g_audio_device.capture_file, 0, SEEK_END);
}

bool open_loopback_device() {
  if (!alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback")) return false;
  auto open_loopback = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(
      alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
  g_audio_device.render_samples =
      reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
  if (open_loopback == nullptr || g_audio_device.render_samples == nullptr) return false;
  g_audio_device.device = open_loopback(nullptr);
  if (g_audio_device.device == nullptr) return false;
  const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT,
                               ALC_FORMAT_TYPE_SOFT,     ALC_FLOAT_SOFT,
                               ALC_FREQUENCY,            kFallbackFrequency,
                               0};
  g_audio_device.context = alcCreateContext(g_audio_device.device, attributes);
  if (g_audio_device.context == nullptr) {
    alcCloseDevice(g_audio_device.device);
    g_audio_device.device = nullptr;
    return false;
  }
  g_audio_device.silent_fallback = true;
  return true;
}

// The capture device: the loopback device, rendered only by
// audio_capture_frame, writing into a fresh WAV file.
bool open_capture_device(const char* path) {
  g_audio_device.capture_file = fopen(path, "wb");
  if (g_audio_device.capture_file == nullptr) {
    log_error("Engine", "Couldn't open the audio capture file %s", path);
    return false;
  }
  if (!open_loopback_device()) {
    fclose(g_audio_device.capture_file);
    g_audio_device.capture_file = nullptr;
    log_error("Engine", "Couldn't open a loopback audio device for the capture file %s", path);
    return false;
  }
  g_audio_device.silent_fallback = false;
  g_audio_device.capture_frames = 0;
  write_capture_header(0);
  fflush(g_audio_device.capture_file);
  return true;
}

}  // namespace

bool audio_init() {
  register_audio_cvars();
  bool capturing = g_audio_device.capture_path != nullptr &&
                   g_audio_device.capture_path[0] != '\0' &&
                   open_capture_device(g_audio_device.capture_path);
  if (!capturing && !open_default_device()) {
    // The platform's audio output could not be used. SDL-based backends honour
    // the dummy driver; OpenAL Soft has chosen its backend already, so the
    // loopback device is the silent stand-in.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    if (!open_default_device() && !open_loopback_device()) return false;
  }
  alcMakeContextCurrent(g_audio_device.context);
  if (g_audio_device.silent_fallback) {
    g_audio_device.pacing_stop.store(0);
    g_audio_device.pacing_thread = SDL_CreateThread(pacing_thread_body, "audio-fallback", nullptr);
  }

  g_audio_device.float32 = alIsExtensionPresent("AL_EXT_FLOAT32") == AL_TRUE;
  if (g_audio_device.float32) {
    g_audio_device.mono_float32 = alGetEnumValue("AL_FORMAT_MONO_FLOAT32");
    g_audio_device.stereo_float32 = alGetEnumValue("AL_FORMAT_STEREO_FLOAT32");
  }

  TraceLabelFn device_label = no_trace_label;
  TraceLabelFn context_label = no_trace_label;
  if (alcIsExtensionPresent(g_audio_device.device, "ALC_EXT_trace_info")) {
    if (auto fn = reinterpret_cast<TraceLabelFn>(
            alcGetProcAddress(g_audio_device.device, "alcTraceDeviceLabel")))
      device_label = fn;
    if (auto fn = reinterpret_cast<TraceLabelFn>(
            alcGetProcAddress(g_audio_device.device, "alcTraceContextLabel")))
      context_label = fn;
  }
  if (alIsExtensionPresent("AL_EXT_trace_info")) {
    if (auto fn = reinterpret_cast<TraceScopeFn>(alGetProcAddress("alTracePushScope")))
      g_audio_device.trace_push = fn;
    if (auto fn = reinterpret_cast<TracePopFn>(alGetProcAddress("alTracePopScope")))
      g_audio_device.trace_pop = fn;
    if (auto fn = reinterpret_cast<TraceMessageFn>(alGetProcAddress("alTraceMessage")))
      g_audio_device.trace_message = fn;
    if (auto fn = reinterpret_cast<TraceBufferLabelFn>(alGetProcAddress("alTraceBufferLabel")))
      g_audio_device.trace_buffer_label = fn;
  }
  device_label(g_audio_device.device, "Main output device");
  context_label(g_audio_device.context, "Main output context");
  // Without its stream thread sound files cannot load; the device still
  // serves procedural sounds.
  if (!sound_streams_start()) log_error("Audio", "Couldn't start the audio stream thread");
  return true;
}

void audio_quit() {
  if (g_audio_device.device == nullptr) return;
  audio_trace_push_scope("audio_quit");
  alListenerf(AL_GAIN, 0.0f);
  audio_destroy_all_sources();
  sound_streams_stop();
  audio_forget_reported_failures();
  if (g_audio_device.pacing_thread != nullptr) {
    g_audio_device.pacing_stop.store(1);
    SDL_WaitThread(g_audio_device.pacing_thread, nullptr);
    g_audio_device.pacing_thread = nullptr;
  }
  if (g_audio_device.capture_file != nullptr) {
    write_capture_header(g_audio_device.capture_frames);
    fclose(g_audio_device.capture_file);
    g_audio_device.capture_file = nullptr;
  }
  audio_trace_pop_scope();
  alcMakeContextCurrent(nullptr);
  alcDestroyContext(g_audio_device.context);
  alcCloseDevice(g_audio_device.device);
  g_audio_device.context = nullptr;
  g_audio_device.device = nullptr;
  g_audio_device.float32 = false;
  g_audio_device.mono_float32 = 0;
  g_audio_device.stereo_float32 = 0;
  g_audio_device.silent_fallback = false;
  g_audio_device.trace_push = no_trace_scope;
  g_audio_device.trace_pop = no_trace_pop;
  g_audio_device.trace_message = no_trace_message;
  g_audio_device.trace_buffer_label = no_trace_buffer_label;
}

uint32_t audio_stream_threshold() { return g_audio_device.stream_threshold; }

bool audio_is_open() { return g_audio_device.device != nullptr; }
bool audio_is_silent_fallback() { return g_audio_device.silent_fallback; }
bool audio_is_capturing() { return g_audio_device.capture_file != nullptr; }
bool audio_float32_supported() { return g_audio_device.float32; }
ALenum audio_format_mono_float32() { return g_audio_device.mono_float32; }
ALenum audio_format_stereo_float32() { return g_audio_device.stereo_float32; }

void audio_capture_frame() {
  if (g_audio_device.capture_file == nullptr) return;
  g_audio_device.render_samples(g_audio_device.device, g_audio_device.capture_chunk,
                                kAudioCaptureFramesPerTick);
  fwrite(g_audio_device.capture_chunk, sizeof(float) * 2, kAudioCaptureFramesPerTick,
         g_audio_device.capture_file);
  g_audio_device.capture_frames += kAudioCaptureFramesPerTick;
  // The header always describes what was written, so the file is a valid
  // WAV even when the process is stopped before shutdown.
  write_capture_header(g_audio_device.capture_frames);
  fflush(g_audio_device.capture_file);
}

void audio_trace_push_scope(const char* name) { g_audio_device.trace_push(name); }
void audio_trace_pop_scope() { g_audio_device.trace_pop(); }
void audio_trace_message(const char* text) { g_audio_device.trace_message(text); }
void audio_trace_buffer_label(ALuint buffer, const char* label) {
  g_audio_device.trace_buffer_label(buffer, label);
}
