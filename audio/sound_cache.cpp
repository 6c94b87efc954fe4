// The decoded-sound cache: a singly linked list of decoded files, newest
// first. Simulation thread; emptied on the main thread at shutdown.
#include "audio/sound_cache.h"

#include <cstdlib>
#include <cstring>

#include <SDL.h>

#include "audio/audio_device.h"
#include "audio/sound_decoders.h"
#include "core/game_fs.h"

namespace {

// Everything the cache keeps; sound_cache_free_all empties it.
struct SoundCacheState {
  // Entries are only ever added at the head, by load_new_buffer and sound_cache_adopt, and removed
  // only by sound_cache_free_all, so an entry pointer handed out stays valid until that call.
  CachedSoundBuffer* newest = nullptr;  // the list, newest first
};

SoundCacheState g_sound_cache;

// Bit depths 8 and 16 use core OpenAL formats, and any other depth uses the float formats from
// audio_device. A channel count other than 1 is treated as stereo, so callers must pass 1 or 2.
ALenum buffer_format(uint32_t bits, uint32_t channels) {
  if (bits == 8) return channels == 1 ? AL_FORMAT_MONO8 : AL_FORMAT_STEREO8;
  if (bits == 16) return channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
  return channels == 1 ? audio_format_mono_float32() : audio_format_stereo_float32();
}

// Tries the decoders in order; the whole file is read once for the two that
// decode from memory.
bool decode_file(const char* path, DecodedSound* sound) {
  // Asked once and used twice: WAV float data is accepted only with float support, and MP3 is
  // skipped without it because decode_mp3 only produces 32-bit float.
  const bool float32 = audio_float32_supported();
  // WAV is tried first, by path, because SDL reads it through its own stream. A false answer here
  // for another format is expected and falls through to reading the bytes.
  if (decode_wav(path, float32, sound)) {
    audio_trace_message("Loaded a .wav file");
    return true;
  }
  size_t length = 0;
  // The block is released with SDL_free below, on success and failure alike.
  char* file = read_entire_file(path, &length);
  if (file == nullptr) return false;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(file);
  bool loaded = false;
  // Vorbis is tried before MP3. decode_vorbis refuses data that does not start with an intact Ogg
  // page, so an MP3 file reaches the next branch.
  if (decode_vorbis(bytes, length, sound)) {
    audio_trace_message("Loaded an .ogg file");
    loaded = true;
  } else if (float32 && decode_mp3(bytes, length, sound)) {
    audio_trace_message("Loaded an .mp3 file");
    loaded = true;
  }
  // Both decoders copy their samples into blocks of their own, so the file bytes can go whatever
  // the outcome.
  SDL_free(file);
  return loaded;
}

// Decodes a file into a new entry at the head of the cache, or nullptr.
CachedSoundBuffer* load_new_buffer(const char* path) {
  AudioTraceScope scope("cachenew_buffer");
  {
    const char prefix[] = "Load new audio file: ";
    char message[512];
    SDL_snprintf(message, sizeof(message), "%s%s", prefix, path);
    audio_trace_message(message);
  }
  // calloc leaves buffer at 0, reference_count at 0 and next null until they are set below.
  CachedSoundBuffer* entry = static_cast<CachedSoundBuffer*>(SDL_calloc(1, sizeof(CachedSoundBuffer)));
  char* path_copy = SDL_strdup(path);
  // Either allocation may have failed. SDL_free accepts nullptr, so both are freed without
  // checking which one it was.
  if (entry == nullptr || path_copy == nullptr) {
    audio_trace_message("Out of memory!");
    SDL_free(entry);
    SDL_free(path_copy);
    return nullptr;
  }
  entry->path = path_copy;

  DecodedSound sound;
  // The entry is freed before it is linked, so the next get_buffer call for this path decodes the
  // file again.
  if (!decode_file(path, &sound)) {
    audio_trace_message("Unsupported or corrupted audio file.");
    SDL_free(entry->path);
    SDL_free(entry);
    return nullptr;
  }

  // Clears any earlier error so that the check after alGenBuffers reports only this call.
  alGetError();
  alGenBuffers(1, &entry->buffer);
  // Whatever alGenBuffers left in the field is not trusted after an error. Forcing 0 makes buffer
  // == 0 the single marker of a missing buffer.
  if (alGetError() != AL_NO_ERROR) entry->buffer = 0;
  if (entry->buffer != 0) {
    audio_trace_buffer_label(entry->buffer, path);
    alBufferData(entry->buffer, buffer_format(sound.bits_per_sample, sound.channels), sound.data,
                 static_cast<ALsizei>(sound.size), static_cast<ALsizei>(sound.frequency));
    if (alGetError() != AL_NO_ERROR) {
      // An unusable upload counts like a missing buffer: later plays of the
      // path fail at once instead of playing an empty sound.
      audio_trace_message("Failed to upload AL buffer data!");
      alDeleteBuffers(1, &entry->buffer);
      entry->buffer = 0;
    }
  } else {
    audio_trace_message("Failed to generate AL buffer!");
  }
  // The entry is linked even when buffer is 0. get_buffer and sound_cache_find then answer nullptr
  // for the path without decoding again, until sound_cache_adopt retries the upload.
  entry->size = sound.size;
  entry->bits_per_sample = sound.bits_per_sample;
  entry->channels = sound.channels;
  entry->frequency = sound.frequency;
  // alBufferData has copied the samples into OpenAL, so the decoded block is released in every
  // outcome.
  free_decoded_sound(&sound);
  entry->next = g_sound_cache.newest;
  g_sound_cache.newest = entry;
  return entry;
}

}  // namespace

// Linear search from the newest entry. A hit whose buffer is 0 answers nullptr and does not retry
// the load.
CachedSoundBuffer* get_buffer(const char* path) {
  for (CachedSoundBuffer* entry = g_sound_cache.newest; entry != nullptr; entry = entry->next) {
    if (strcmp(entry->path, path) == 0) return entry->buffer != 0 ? entry : nullptr;
  }
  CachedSoundBuffer* entry = load_new_buffer(path);
  // load_new_buffer may return a cached entry with buffer 0, which is reported here as nullptr.
  return entry != nullptr && entry->buffer != 0 ? entry : nullptr;
}

CachedSoundBuffer* sound_cache_find(const char* path) {
  for (CachedSoundBuffer* entry = g_sound_cache.newest; entry != nullptr; entry = entry->next) {
    if (strcmp(entry->path, path) == 0) return entry->buffer != 0 ? entry : nullptr;
  }
  return nullptr;
}

// Unlike get_buffer, a matching entry with buffer 0 is not skipped: a new OpenAL buffer is made
// and the caller's samples are uploaded into it.
CachedSoundBuffer* sound_cache_adopt(const char* path, const void* data, uint32_t size,
                                     uint32_t bits_per_sample, uint32_t channels, uint32_t frequency) {
  for (CachedSoundBuffer* entry = g_sound_cache.newest; entry != nullptr; entry = entry->next) {
    if (strcmp(entry->path, path) != 0) continue;
    if (entry->buffer != 0) return entry;
    // An entry whose upload failed earlier is tried again with these samples.
    alGetError();
    alGenBuffers(1, &entry->buffer);
    if (alGetError() != AL_NO_ERROR) entry->buffer = 0;
    // If generating the buffer fails, the entry stays cached with buffer 0, so a later adopt for
    // the path can try again.
    if (entry->buffer == 0) return nullptr;
    alBufferData(entry->buffer, buffer_format(bits_per_sample, channels), data, static_cast<ALsizei>(size),
                 static_cast<ALsizei>(frequency));
    if (alGetError() != AL_NO_ERROR) {
      alDeleteBuffers(1, &entry->buffer);
      entry->buffer = 0;
      return nullptr;
    }
    // The format fields are overwritten only after a successful upload, so they describe the
    // samples now in the buffer.
    entry->size = size;
    entry->bits_per_sample = bits_per_sample;
    entry->channels = channels;
    entry->frequency = frequency;
    return entry;
  }
  // A miss makes a new entry the same way load_new_buffer does, but without decoding anything.
  CachedSoundBuffer* entry = static_cast<CachedSoundBuffer*>(SDL_calloc(1, sizeof(CachedSoundBuffer)));
  char* path_copy = SDL_strdup(path);
  if (entry == nullptr || path_copy == nullptr) {
    SDL_free(entry);
    SDL_free(path_copy);
    return nullptr;
  }
  entry->path = path_copy;
  alGetError();
  alGenBuffers(1, &entry->buffer);
  if (alGetError() != AL_NO_ERROR) entry->buffer = 0;
  if (entry->buffer != 0) {
    audio_trace_buffer_label(entry->buffer, path);
    alBufferData(entry->buffer, buffer_format(bits_per_sample, channels), data, static_cast<ALsizei>(size),
                 static_cast<ALsizei>(frequency));
    if (alGetError() != AL_NO_ERROR) {
      alDeleteBuffers(1, &entry->buffer);
      entry->buffer = 0;
    }
  }
  entry->size = size;
  entry->bits_per_sample = bits_per_sample;
  entry->channels = channels;
  entry->frequency = frequency;
  // Linked even when the upload failed, so a later adopt for the same path retries through the
  // loop above.
  entry->next = g_sound_cache.newest;
  g_sound_cache.newest = entry;
  return entry->buffer != 0 ? entry : nullptr;
}

// Walkers of the list also meet entries with buffer 0, which have no OpenAL buffer.
CachedSoundBuffer* sound_cache_first() { return g_sound_cache.newest; }

void sound_cache_free_all() {
  // Each entry is unlinked from the head before it is freed. Afterwards newest is null and the
  // cache starts over empty.
  while (g_sound_cache.newest != nullptr) {
    CachedSoundBuffer* entry = g_sound_cache.newest;
    g_sound_cache.newest = entry->next;
    // Entries whose upload failed hold 0 and have no OpenAL buffer to delete.
    if (entry->buffer != 0) alDeleteBuffers(1, &entry->buffer);
    SDL_free(entry->path);
    SDL_free(entry);
  }
}
