// Sound files on the simulation thread's clock: what adding a sound costs the
// thread that adds it, how long until it is heard, and how much decoded audio
// a streamed track holds; then ten streamed tracks served at 60 Hz. Runs the
// engine's audio module on OpenAL Soft's null backend (mixing in real time)
// over a directory of sound files (bench/audio_stream_bench.sh makes them).
// For contrast it times the whole-file decode that adding a track used to
// cost. One line per figure.
//
// Usage: audio_stream_bench DIRECTORY
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <AL/al.h>
#include <SDL.h>

#include "audio/audio_device.h"
#include "audio/audio_sources.h"
#include "audio/sound_cache.h"
#include "audio/sound_streams.h"
#include "core/log.h"
#include "core/game_fs.h"

namespace {

double ms_since(Uint64 start) {
  return static_cast<double>(SDL_GetPerformanceCounter() - start) * 1000.0 /
         static_cast<double>(SDL_GetPerformanceFrequency());
}

AudioSource file_request(const char* path) {
  AudioSource request;
  memset(&request, 0, sizeof(request));
  request.input_kind = AUDIO_INPUT_FILE;
  request.data.path = path;
  request.gain = 1.0f;
  request.pitch = 1.0f;
  return request;
}

// The OpenAL mixer has consumed samples of the source: it is being heard.
bool heard(const AudioSource* source) {
  ALint state = AL_INITIAL;
  ALint offset = 0;
  alGetSourcei(source->source, AL_SOURCE_STATE, &state);
  alGetSourcei(source->source, AL_SAMPLE_OFFSET, &offset);
  return state == AL_PLAYING && (offset > 0 || source->heard_frame > 0);
}

// Frames at 60 Hz from `start`: the source is serviced once per frame, as
// the simulation thread does, and polled every millisecond in between.
double latency_ms(AudioSource* source, Uint64 start) {
  const double frame_ms = 1000.0 / 60.0;
  double next_frame = frame_ms;
  while (ms_since(start) < 3000.0) {
    if (ms_since(start) >= next_frame) {
      audio_update_source(source);
      next_frame += frame_ms;
    }
    if (heard(source)) return ms_since(start);
    SDL_Delay(1);
  }
  return -1.0;
}

uint64_t decoded_bytes_held(const AudioSource* source) {
  if (source->file_phase != AUDIO_FILE_STREAMING) return 0;
  const uint64_t chunk = static_cast<uint64_t>(kStreamChunkFrames) * stream_frame_bytes(&source->stream->info);
  return sound_stream_ring_bytes(source->stream) + kStreamQueueBuffers * chunk;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY (see bench/audio_stream_bench.sh)\n", argv[0]);
    return 2;
  }
  setenv("ALSOFT_DRIVERS", "null", 0);
  if (SDL_Init(SDL_INIT_TIMER) != 0 || !log_init() || game_fs_init(argv[0]) != nullptr ||
      !game_fs_mount_front(argv[1]) || !audio_init()) {
    std::fprintf(stderr, "set-up failed\n");
    return 1;
  }

  const char* tracks[] = {"ten_minutes.ogg", "ten_minutes.mp3", "ten_minutes.wav", "five_minutes.ogg",
                          "short.wav"};
  for (const char* path : tracks) {
    AudioSource request = file_request(path);
    const Uint64 start = SDL_GetPerformanceCounter();
    AudioSource* source = audio_play_source(&request);
    const double add_ms = ms_since(start);
    if (source == nullptr) {
      std::printf("%s failed to start\n", path);
      continue;
    }
    const double latency = latency_ms(source, start);
    std::printf("add_on_simulation_thread_ms %s %.3f\n", path, add_ms);
    std::printf("heard_after_ms %s %.1f\n", path, latency);
    std::printf("decoded_bytes_held %s %llu (%s)\n", path,
                static_cast<unsigned long long>(decoded_bytes_held(source)),
                source->file_phase == AUDIO_FILE_STREAMING ? "streamed" : "cached");
    audio_stop_source(source);
  }

  // A cached sound added again starts in the same call.
  {
    AudioSource request = file_request("short.wav");
    const Uint64 start = SDL_GetPerformanceCounter();
    AudioSource* source = audio_play_source(&request);
    const double add_ms = ms_since(start);
    std::printf("add_on_simulation_thread_ms short.wav(cached) %.3f\n", add_ms);
    std::printf("heard_after_ms short.wav(cached) %.1f\n", latency_ms(source, start));
    audio_stop_source(source);
  }

  // Ten streamed tracks at once, serviced at 60 Hz for ten seconds: the
  // simulation thread's share, and any track whose queue ran dry.
  {
    const char* ten[] = {"ten_minutes.ogg", "ten_minutes.mp3", "ten_minutes.wav", "five_minutes.ogg",
                         "ten_minutes.ogg", "ten_minutes.mp3", "ten_minutes.wav", "five_minutes.ogg",
                         "ten_minutes.ogg", "ten_minutes.mp3"};
    AudioSource* sources[10];
    ALint last_state[10];
    for (int i = 0; i < 10; i++) {
      last_state[i] = AL_INITIAL;
      AudioSource request = file_request(ten[i]);
      request.playtime = static_cast<float>(i * 7);  // different places of the files
      sources[i] = audio_play_source(&request);
    }
    const double frame_ms = 1000.0 / 60.0;
    const Uint64 start = SDL_GetPerformanceCounter();
    double worst_frame = 0.0, total = 0.0;
    int frames = 0, underruns = 0;
    while (frames < 600) {
      const double target = frames * frame_ms;
      while (ms_since(start) < target) SDL_Delay(1);
      const Uint64 frame_start = SDL_GetPerformanceCounter();
      for (int i = 0; i < 10; i++) {
        AudioSource* source = sources[i];
        if (source == nullptr) continue;
        ALint state = AL_INITIAL;
        alGetSourcei(source->source, AL_SOURCE_STATE, &state);
        // A stream that was playing and stopped before its end ran dry.
        if (last_state[i] == AL_PLAYING && state == AL_STOPPED && !source->stream_ended) underruns++;
        audio_update_source(source);
        alGetSourcei(source->source, AL_SOURCE_STATE, &last_state[i]);
      }
      const double cost = ms_since(frame_start);
      total += cost;
      if (cost > worst_frame) worst_frame = cost;
      frames++;
    }
    const double elapsed_s = ms_since(start) / 1000.0;
    std::printf("ten_streams_frames %d in %.2f s (%.1f Hz)\n", frames, elapsed_s, frames / elapsed_s);
    std::printf("ten_streams_service_ms_mean %.3f\n", total / frames);
    std::printf("ten_streams_service_ms_max %.3f\n", worst_frame);
    std::printf("ten_streams_queue_ran_dry %d\n", underruns);
    for (AudioSource* source : sources) {
      if (source != nullptr) audio_stop_source(source);
    }
  }

  // What adding the five-minute track cost before: a whole decode on the
  // calling thread.
  {
    const Uint64 start = SDL_GetPerformanceCounter();
    CachedSoundBuffer* entry = get_buffer("five_minutes.ogg");
    std::printf("whole_decode_on_calling_thread_ms five_minutes.ogg %.1f (%u bytes decoded)\n", ms_since(start),
                entry != nullptr ? entry->size : 0);
  }

  audio_quit();
  game_fs_shutdown();
  SDL_Quit();
  return 0;
}
