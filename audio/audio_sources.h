// Sound sources: one AudioSource per live sound, each with an OpenAL source,
// fed by a cached sound file, a sound file streamed while it plays, a block of
// samples given once, or samples pulled from a callback while playing
// (streamed through two buffers in rotation). Live sources form the
// active-source list.
//
// A sound file that is not cached yet never stalls the caller: its source
// starts in the loading phase, silent, while the stream thread opens the
// file (sound_streams.h). Short files then join the shared cache and play
// from it; long ones stay in the streaming phase, fed chunk by chunk through
// a small queue of OpenAL buffers. Either way the source starts playing in
// the frame its first samples are ready.
//
// Threads: the simulation thread, except audio_destroy_all_sources (main
// thread at shutdown, after the simulation thread has ended).
#pragma once

#include <cstdint>

#include <AL/al.h>

struct CachedSoundBuffer;
struct SoundStream;

// OpenAL buffers queued on a streamed file source.
inline constexpr uint32_t kStreamQueueBuffers = 4;

enum AudioFilePhase : uint32_t {
  AUDIO_FILE_CACHED = 0,     // plays the cache entry (or is not a file)
  AUDIO_FILE_LOADING = 1,    // waiting for the stream thread to open the file
  AUDIO_FILE_STREAMING = 2,  // fed from its stream
};

struct QueuedStreamBuffer {
  ALuint buffer;
  uint32_t frames;
  uint64_t start_frame;  // position in the sound of its first frame
};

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
  // Dynamic sources driven by a script object: the script side keeps the
  // object here (the audio module never reads it) and points user_data at it.
  alignas(8) unsigned char script_slot[16];
  int32_t draining;  // dynamic: the stream ended, nothing more is queued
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
  // Sound files that are loading or streaming (file_phase not CACHED).
  uint32_t file_phase;
  SoundStream* stream;           // owned; released when the source goes
  float start_playtime;          // loading: where the sound will start
  uint32_t stream_generation;    // the seek request whose chunks are queued
  int32_t stream_ended;          // the stream's last chunk is queued
  const char* stream_failure;    // reported when the last chunk has played
  uint64_t heard_frame;          // position while nothing is queued
  uint32_t queued_count;         // oldest first
  QueuedStreamBuffer queued[kStreamQueueBuffers];
  uint32_t free_count;
  ALuint free_buffers[kStreamQueueBuffers];
  uint32_t length_written;  // the entry has its `length`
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
// Loading and streamed file sources: takes what the stream thread has ready
// (starts a loaded sound, queues decoded chunks, ends a finished stream).
// Part of audio_update_source; also called while capturing to wait for them.
void audio_service_file_source(AudioSource* source);
// True when the source waits for its stream: still loading, or streaming
// with room in its queue and more to come.
bool audio_source_waits_for_stream(const AudioSource* source);
// Capture mode only (the mix is rendered in step with the simulation): waits
// until the source's stream has caught up, so captures do not depend on how
// fast the stream thread ran. Gives up after a few seconds.
void audio_wait_for_source(AudioSource* source);
// The same for every active source, before a capture frame is rendered.
void audio_wait_for_streams();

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
