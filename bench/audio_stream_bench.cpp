// Sound files on the simulation thread's clock: what adding a sound costs the
// thread that adds it, how long until it is heard, and how much audio a
// streamed track holds; then ten streamed tracks served at 60 Hz (and a
// check that a queue running dry is counted). Runs the engine's audio module
// on OpenAL Soft's null backend (mixing in real time) over a directory of
// sound files (bench/audio_stream_bench.sh makes them). For contrast it
// times the whole-file decode that adding a track used to cost. One line per
// figure, with its target where there is one.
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

// Audio one playing track holds: decoded chunks in its ring and in its
// OpenAL queue, and what its decoder holds (for Ogg Vorbis the pages read
// ahead and the codec's memory; libmpg123's own buffers are not counted).
uint64_t bytes_held(const AudioSource* source) {
  if (source->file_phase != AUDIO_FILE_STREAMING) return 0;
  const uint64_t chunk = static_cast<uint64_t>(kStreamChunkFrames) * stream_frame_bytes(&source->stream->info);
  return sound_stream_held_bytes(source->stream) + kStreamQueueBuffers * chunk;
}

// The sources played, serviced once per 60 Hz frame for `frames` frames;
// the simulation thread's cost per frame, and how many times a queue ran
// dry: a source that was playing, stopped before its stream ended, and is
// started again by the next service. A stopped source stays stopped until
// that service, which runs once per frame, so sampling its state before
// each service sees every time a queue ran dry, once.
struct ServiceResult {
  double elapsed_s, mean_ms, max_ms;
  int dry;
};

ServiceResult serve(AudioSource** sources, ALint* last_state, int count, int frames, double stall_ms) {
  const double frame_ms = 1000.0 / 60.0;
  const Uint64 start = SDL_GetPerformanceCounter();
  ServiceResult result{0.0, 0.0, 0.0, 0};
  if (stall_ms > 0.0) SDL_Delay(static_cast<Uint32>(stall_ms));
  for (int frame = 0; frame < frames; frame++) {
    const double target = frame * frame_ms + stall_ms;
    while (ms_since(start) < target) SDL_Delay(1);
    const Uint64 frame_start = SDL_GetPerformanceCounter();
    for (int i = 0; i < count; i++) {
      AudioSource* source = sources[i];
      if (source == nullptr) continue;
      ALint state = AL_INITIAL;
      alGetSourcei(source->source, AL_SOURCE_STATE, &state);
      if (last_state[i] == AL_PLAYING && state == AL_STOPPED && !source->stream_ended) result.dry++;
      audio_update_source(source);
      alGetSourcei(source->source, AL_SOURCE_STATE, &last_state[i]);
    }
    const double cost = ms_since(frame_start);
    result.mean_ms += cost / frames;
    if (cost > result.max_ms) result.max_ms = cost;
  }
  result.elapsed_s = ms_since(start) / 1000.0;
  return result;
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
    std::printf("add_on_simulation_thread_ms %s %.3f (target < 2)\n", path, add_ms);
    std::printf("heard_after_ms %s %.1f (target < 60)\n", path, latency);
    std::printf("bytes_held %s %llu (%s; target < 1048576)\n", path,
                static_cast<unsigned long long>(bytes_held(source)),
                source->file_phase == AUDIO_FILE_STREAMING ? "streamed" : "cached");
    audio_stop_source(source);
  }

  // A cached sound added again starts in the same call.
  {
    AudioSource request = file_request("short.wav");
    const Uint64 start = SDL_GetPerformanceCounter();
    AudioSource* source = audio_play_source(&request);
    const double add_ms = ms_since(start);
    std::printf("add_on_simulation_thread_ms short.wav(cached) %.3f (target < 2)\n", add_ms);
    std::printf("heard_after_ms short.wav(cached) %.1f (target < 60)\n", latency_ms(source, start));
    audio_stop_source(source);
  }

  // Ten streamed tracks at once, serviced at 60 Hz for ten seconds: the
  // simulation thread's share, and any track whose queue ran dry. Then a
  // check of that count: the service stops for a second, longer than a
  // queue lasts, so each of the ten queues runs dry once.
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
    const ServiceResult run = serve(sources, last_state, 10, 600, 0.0);
    std::printf("ten_streams_frames_in_10s %.1f (600 frames in %.2f s; target 600)\n", 600 / run.elapsed_s * 10.0,
                run.elapsed_s);
    std::printf("ten_streams_service_ms_mean %.3f\n", run.mean_ms);
    std::printf("ten_streams_service_ms_max %.3f\n", run.max_ms);
    std::printf("ten_streams_queue_ran_dry %d (target 0)\n", run.dry);
    const ServiceResult stalled = serve(sources, last_state, 10, 60, 1000.0);
    std::printf("ten_streams_queue_ran_dry_after_a_1s_stall %d (the count's check: 10 expected)\n", stalled.dry);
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
