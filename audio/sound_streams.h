// Sound files loaded and streamed off the simulation thread. Every sound file
// that is not decoded yet gets a SoundStream: the audio module's stream
// thread ("audio-stream") opens it and reads its headers; a file whose
// decoded size is at most the "audio.stream_threshold" cvar is decoded whole
// (the simulation thread then puts it into the shared cache), a longer one
// stays open and is decoded ahead into a small ring of chunks that the
// simulation thread queues on its OpenAL source.
//
// Threads: the simulation thread creates streams, reads their results,
// consumes chunks and releases streams; the stream thread opens, decodes and
// frees them. They meet only through the atomics and the hand-off list below.
// sound_streams_start/stop run on the main thread (audio_init/audio_quit).
#pragma once

#include <atomic>
#include <cstdint>

#include "audio/stream_decoder.h"

// Sample frames per chunk, and chunks decoded ahead of the OpenAL queue.
inline constexpr uint32_t kStreamChunkFrames = 4096;
inline constexpr uint32_t kStreamRingChunks = 4;
// A playing stream with fewer decoded chunks than this not yet heard (in its
// ring and its OpenAL queue; about 186 ms at 44.1 kHz) is decoded before any
// file is opened: opening and seeking a long file can take tens of
// milliseconds on a loaded machine, during which the first streams of a
// batch started together would otherwise run dry.
inline constexpr uint32_t kStreamLowWaterChunks = 2;

enum StreamState : int32_t {
  STREAM_OPENING = 0,    // queued for the stream thread
  STREAM_WHOLE = 1,      // decoded whole into `whole_data`
  STREAM_STREAMING = 2,  // chunks are being decoded
  STREAM_FAILED = 3,     // could not be opened or decoded; `failure` says why
};

enum StreamChunkFlags : uint32_t {
  STREAM_CHUNK_END = 1,    // the last chunk of the sound (not looping)
  STREAM_CHUNK_ERROR = 2,  // decoding stopped here; `failure` says why
};

struct StreamChunk {
  void* data;  // kStreamChunkFrames frames of room, in the info's format
  uint32_t frames;
  uint32_t flags;
  uint64_t start_frame;  // position of the first frame in the sound
  uint32_t generation;   // the seek request it was decoded for
};

struct SoundStream {
  // Set at creation by the simulation thread, then read-only.
  char* path;
  bool float32;
  uint64_t threshold_bytes;

  // Written by the stream thread before `state` leaves STREAM_OPENING (or,
  // for `failure`, before a chunk with STREAM_CHUNK_ERROR is published).
  std::atomic<int32_t> state;
  StreamInfo info;
  const char* failure;
  void* whole_data;  // STREAM_WHOLE: SDL_malloc'd samples, taken by the simulation thread
  uint32_t whole_size;

  // The chunk ring: the stream thread fills chunks[written % n] while
  // written - consumed < n; the simulation thread reads chunks[consumed % n]
  // while consumed < written.
  StreamChunk chunks[kStreamRingChunks];
  std::atomic<uint32_t> written;
  std::atomic<uint32_t> consumed;

  // Requests of the simulation thread.
  std::atomic<uint32_t> looping;
  std::atomic<uint64_t> seek_frame;
  std::atomic<uint32_t> seek_generation;
  std::atomic<int32_t> released;

  // Written by the simulation thread: chunks it holds in its OpenAL queue.
  std::atomic<uint32_t> queued;

  // Written by the stream thread while streaming: what its decoder holds
  // (stream_decoder_memory), for measurements.
  std::atomic<uint64_t> decoder_bytes;

  // Stream thread only.
  StreamDecoder* decoder;
  uint32_t decoded_generation;
  bool ended;
  SoundStream* next;
};

// What the stream thread knows of one stream when it chooses its next job.
struct StreamJobView {
  bool opening;     // queued, not opened yet
  bool can_decode;  // streaming, with a free ring slot and audio (or a seek) to decode
  uint32_t ahead;   // decoded chunks not heard yet (ring and OpenAL queue); 0 while a seek waits
};
// Which of `count` streams (in the order they were created) the stream
// thread serves next, -1 when none has work: a stream below the low-water
// mark (the fewest chunks ahead first), else the first file to open, else a
// stream to top up (the fewest chunks ahead first). `after` is the index
// served last (-1: none); streams that are otherwise equal take turns.
int sound_stream_pick_job(const StreamJobView* views, int count, int after);

// Starts and stops the stream thread. Stopping frees every stream, released
// or not: call it after the sources are gone.
bool sound_streams_start();
void sound_streams_stop();

// Simulation thread: queues `path` for loading. nullptr when out of memory.
// `looping` is the entry's setting at the start (later changes go through
// the `looping` atomic).
SoundStream* sound_stream_create(const char* path, bool float32, bool looping);
// Simulation thread: gives the stream back (the stream thread frees it).
void sound_stream_release(SoundStream* stream);
// Simulation thread: asks for the sound to continue from `frame`; chunks of
// earlier requests are then skipped by the reader. Returns the new request's
// generation.
uint32_t sound_stream_seek(SoundStream* stream, uint64_t frame);
// Simulation thread: a chunk slot was consumed or a request made.
void sound_streams_wake();

// Decoded bytes one stream holds at most (its chunk ring).
uint64_t sound_stream_ring_bytes(const SoundStream* stream);
// Bytes a streaming stream holds: its ring and what its decoder holds
// (compressed data read ahead, the codec's memory).
uint64_t sound_stream_held_bytes(const SoundStream* stream);

// Simulation thread: logs "Couldn't play '<path>': <reason>" once per path
// for the life of the audio device.
void audio_report_sound_failure(const char* path, const char* reason);
// Forgets which paths were reported (audio_quit).
void audio_forget_reported_failures();
