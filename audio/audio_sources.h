// Sound sources: one AudioSource per live sound, each with an OpenAL source,
// fed by a cached sound file, a block of samples given once, or samples
// pulled from a callback while playing (streamed through two buffers in
// rotation). Live sources form the active-source list.
//
// Threads: the simulation thread, except audio_destroy_all_sources (main
// thread at shutdown, after the simulation thread has ended).
#pragma once

#include <cstdint>

#include <AL/al.h>
#include <mruby.h>

struct CachedSoundBuffer;

enum AudioInputKind : uint32_t {
  AUDIO_INPUT_FILE = 0,     // a sound file through the cache
  AUDIO_INPUT_STATIC = 1,   // samples given once
  AUDIO_INPUT_DYNAMIC = 2,  // samples pulled while playing
};

// Produces the next block of a dynamic source: a new array (SDL_malloc) of
// interleaved 32-bit floats and its length in floats (frames x channels), or
// nullptr to end the stream.
using ProceduralCallback = float* (*)(void* user_data, uint32_t* sample_count);

struct AudioSource {
  uint32_t input_kind;
  union {
    const char* path;             // file: owned by the cache entry
    const float* samples;         // static: the caller's samples, read at start only
    ProceduralCallback callback;  // dynamic
  } data;
  union {
    CachedSoundBuffer* cached;  // file: the cache entry in use
    struct {
      uint32_t sample_count;  // floats, all channels together
      ALuint buffer;          // owned by this source
    } samples;                // static
    void* user_data;          // dynamic: the callback's argument
  } specific;
  mrb_value callable;  // dynamic sources driven by a script object
  int32_t draining;    // dynamic: the stream ended, nothing more is queued
  ALuint stream_buffers[2];
  uint32_t channels;
  uint32_t sample_rate;
  float duration;  // seconds; 0 for dynamic sources
  float x, y;
  float gain;
  float pitch;
  float playtime;       // position requested this frame
  float last_playtime;  // position last applied or read back
  uint32_t looping;
  uint32_t paused;
  int32_t finished;  // stopped on its own; its entry is removed
  ALuint source;
  AudioSource* next;
  AudioSource* prev;
  // Bookkeeping of the per-frame synchronisation: the identity of the script
  // handle made for this source (compared, never dereferenced) and the
  // synchronisation pass that last kept it.
  const void* handle;
  uint32_t kept_in_pass;
};

struct AudioSourceList {
  AudioSource* head;
  AudioSource* tail;
};

// Starts a sound from a filled-in template (kind, data, channels and rate
// for procedural kinds, the entry's settings). Returns the new source,
// appended to the active list, or nullptr when it cannot play.
AudioSource* audio_play_source(const AudioSource* request);
// Applies refreshed settings (looping, seek, position, gain, pitch, pause),
// refills a stream, and reads back state and position.
void audio_update_source(AudioSource* source);
// Fills one stream buffer of a dynamic source from its callback and queues
// it. False when the stream ended or the buffer could not be filled.
bool fill_procedural_buffer(AudioSource* source, ALuint buffer);
// Unlinks the source from the active list, stops it, frees it.
void audio_stop_source(AudioSource* source);

// The seek rule: a requested position different from the last one (NaN
// included) is clamped to the sound and applied; returns true when it seeks.
bool audio_apply_seek(AudioSource* source);

// The active-source list, and list helpers for the synchronisation.
AudioSourceList* audio_active_sources();
void audio_list_append(AudioSourceList* list, AudioSource* source);
void audio_list_unlink(AudioSourceList* list, AudioSource* source);
// True when `source` is a record of the list (compares addresses only).
bool audio_list_contains(const AudioSourceList* list, const void* source);

// Destroys every active source and every cached decoded sound.
void audio_destroy_all_sources();
