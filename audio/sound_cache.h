// The decoded-sound cache: one OpenAL buffer per short sound file path,
// decoded completely (on the stream thread, see sound_streams.h; get_buffer
// decodes on the calling thread) and shared by every source that plays it. Entries live until audio_quit (no eviction); failed loads are
// not remembered. Simulation thread, except sound_cache_free_all (main thread
// at shutdown).
//
// State: the list, in one SoundCacheState in sound_cache.cpp.
#pragma once

#include <cstdint>

#include <AL/al.h>

struct CachedSoundBuffer {
  char* path;                // owned copy; the key, compared byte for byte
  ALuint buffer;             // 0 when no OpenAL buffer could be made
  int32_t reference_count;   // live sources using it (frees nothing)
  uint32_t size;             // bytes of sample data
  uint32_t bits_per_sample;  // 8, 16 or 32
  uint32_t channels;
  uint32_t frequency;
  CachedSoundBuffer* next;
};

// The cached buffer for `path`, decoding the file on a miss (WAV, then Ogg
// Vorbis, then MP3). nullptr when the file cannot be decoded, the entry has no
// OpenAL buffer, or memory ran out.
CachedSoundBuffer* get_buffer(const char* path);

// The cached buffer for `path` without loading anything: nullptr on a miss
// or when the entry has no OpenAL buffer.
CachedSoundBuffer* sound_cache_find(const char* path);

// Puts samples decoded elsewhere (the stream thread) into the cache under
// `path` and uploads them; when the path is cached already the existing
// entry is answered. `data` stays the caller's. nullptr when no OpenAL buffer
// could be made.
CachedSoundBuffer* sound_cache_adopt(const char* path, const void* data, uint32_t size,
                                     uint32_t bits_per_sample, uint32_t channels, uint32_t frequency);

// The newest entry; the list continues through `next`.
CachedSoundBuffer* sound_cache_first();

// Deletes every OpenAL buffer and frees every entry.
void sound_cache_free_all();
