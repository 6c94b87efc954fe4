// Sound sources: starting, updating and destroying OpenAL sources, and the
// active-source list. The loading and streaming phases of sound files are in
// streamed_file_sources.cpp. The diagnostic texts go only to the trace
// hooks. Simulation thread (see audio_sources.h for the exception).
#include "audio/audio_sources.h"

#include <climits>
#include <cmath>

#include <SDL.h>

#include "audio/audio_device.h"
#include "audio/sound_cache.h"
#include "audio/sound_streams.h"
#include "audio/streamed_file_sources.h"

namespace {

// Owner: the simulation thread (the main thread after it has ended).
AudioSourceList g_active = {nullptr, nullptr};

ALenum float_format(uint32_t channels) {
  return channels == 1 ? audio_format_mono_float32() : audio_format_stereo_float32();
}

// Buffers of a static source: the samples uploaded once.
bool start_static(AudioSource* source) {
  uint32_t count = source->specific.samples.sample_count;
  count -= count % source->channels;
  if (count > INT_MAX / sizeof(float)) return false;
  alGetError();
  ALuint buffer = 0;
  alGenBuffers(1, &buffer);
  if (alGetError() != AL_NO_ERROR) return false;
  alBufferData(buffer, float_format(source->channels), source->data.samples,
               static_cast<ALsizei>(count * sizeof(float)), static_cast<ALsizei>(source->sample_rate));
  if (alGetError() != AL_NO_ERROR) {
    alDeleteBuffers(1, &buffer);
    return false;
  }
  source->specific.samples.buffer = buffer;
  source->data.samples = nullptr;  // the caller's array is not kept
  source->duration = static_cast<float>(count / source->channels) / static_cast<float>(source->sample_rate);
  alSourcei(source->source, AL_BUFFER, static_cast<ALint>(buffer));
  alSourcei(source->source, AL_LOOPING, source->looping ? AL_TRUE : AL_FALSE);
  return true;
}

// Buffers of a dynamic source: two, filled from the callback in turn.
bool start_dynamic(AudioSource* source) {
  alGetError();
  alGenBuffers(2, source->stream_buffers);
  if (alGetError() != AL_NO_ERROR) {
    source->stream_buffers[0] = source->stream_buffers[1] = 0;
    return false;
  }
  source->draining = 0;
  source->duration = 0.0f;
  if (!fill_procedural_buffer(source, source->stream_buffers[0])) {
    audio_trace_message("Failed to fill first procedural buffer!");
    source->paused = 1;
    source->finished = 1;
  } else if (!fill_procedural_buffer(source, source->stream_buffers[1])) {
    audio_trace_message("Failed to fill second procedural buffer!");
    source->draining = 1;
  }
  return true;
}

// Releases what a source owns besides its OpenAL source.
void release_inputs(AudioSource* source) {
  switch (source->input_kind) {
    case AUDIO_INPUT_DYNAMIC:
      if (source->stream_buffers[0] != 0 || source->stream_buffers[1] != 0) {
        alDeleteBuffers(2, source->stream_buffers);
      }
      break;
    case AUDIO_INPUT_STATIC:
      if (source->specific.samples.buffer != 0) alDeleteBuffers(1, &source->specific.samples.buffer);
      break;
    default:
      if (source->specific.cached != nullptr) source->specific.cached->reference_count--;
      streamed_source_release(source);
      break;
  }
}

}  // namespace

void audio_apply_source_settings(const AudioSource* source) {
  const ALfloat position[3] = {source->x, 0.0f, source->y};
  alSourcefv(source->source, AL_POSITION, position);
  alSourcef(source->source, AL_GAIN, source->gain);
  alSourcef(source->source, AL_PITCH, source->pitch);
  // Values OpenAL refuses (a negative gain or pitch) leave the previous ones
  // in place; the error is not kept around for later checks.
  alGetError();
}

void audio_start_cached_file(AudioSource* source, CachedSoundBuffer* entry) {
  source->data.path = entry->path;
  entry->reference_count++;
  source->specific.cached = entry;
  alSourcei(source->source, AL_BUFFER, static_cast<ALint>(entry->buffer));
  alSourcei(source->source, AL_LOOPING, source->looping ? AL_TRUE : AL_FALSE);
  source->channels = entry->channels;
  source->sample_rate = entry->frequency;
  const uint32_t frame_bytes = entry->channels * entry->bits_per_sample / 8;
  source->duration = entry->frequency == 0 || frame_bytes == 0
                         ? 0.0f
                         : static_cast<float>(entry->size / frame_bytes) / static_cast<float>(entry->frequency);
}

AudioSourceList* audio_active_sources() { return &g_active; }

void audio_list_append(AudioSourceList* list, AudioSource* source) {
  source->next = nullptr;
  source->prev = list->tail;
  if (list->tail != nullptr) {
    list->tail->next = source;
  } else {
    list->head = source;
  }
  list->tail = source;
}

void audio_list_unlink(AudioSourceList* list, AudioSource* source) {
  if (source->prev != nullptr) {
    source->prev->next = source->next;
  } else {
    list->head = source->next;
  }
  if (source->next != nullptr) {
    source->next->prev = source->prev;
  } else {
    list->tail = source->prev;
  }
  source->next = nullptr;
  source->prev = nullptr;
}

bool audio_list_contains(const AudioSourceList* list, const void* source) {
  for (const AudioSource* s = list->head; s != nullptr; s = s->next) {
    if (s == source) return true;
  }
  return false;
}

bool audio_apply_seek(AudioSource* source) {
  // A NaN compares unequal to everything, so it always counts as a request.
  if (source->playtime == source->last_playtime) return false;
  float target = source->playtime;
  if (source->file_phase == AUDIO_FILE_LOADING) {
    // The length is not known yet: the request is kept, and clamped when the
    // sound starts.
    if (std::isnan(target) || target < 0.0f) target = 0.0f;
    source->start_playtime = target;
    source->playtime = target;
    source->last_playtime = target;
    return true;
  }
  bool to_end = false;
  if (std::isnan(target) || target < 0.0f || source->input_kind == AUDIO_INPUT_DYNAMIC) {
    target = 0.0f;
  } else if (target >= source->duration) {
    if (source->looping) {
      target = 0.0f;
    } else {
      target = source->duration;
      to_end = true;
    }
  }
  source->playtime = target;
  source->last_playtime = target;
  if (to_end) {
    // OpenAL refuses an offset at the very end of a buffer; a sound moved to
    // its end has played out. (Stopping does not change a source that never
    // played, hence the flag.)
    alSourceStop(source->source);
    source->finished = 1;
  } else if (source->file_phase == AUDIO_FILE_STREAMING) {
    streamed_source_seek(source, target);
  } else {
    alSourcef(source->source, AL_SEC_OFFSET, target);
  }
  alGetError();
  return true;
}

AudioSource* audio_play_source(const AudioSource* request) {
  AudioTraceScope scope("audio_play_source");
  CachedSoundBuffer* entry = nullptr;
  SoundStream* stream = nullptr;
  switch (request->input_kind) {
    case AUDIO_INPUT_FILE:
      audio_trace_message("audio from a file");
      if (request->data.path == nullptr) {
        audio_trace_message("get_buffer failed!");
        return nullptr;
      }
      // A cached sound starts at once; anything else is loaded by the
      // stream thread while the source waits.
      entry = sound_cache_find(request->data.path);
      if (entry == nullptr) {
        stream = sound_stream_create(request->data.path, audio_float32_supported(), request->looping != 0);
      }
      if (entry == nullptr && stream == nullptr) {
        audio_trace_message("get_buffer failed!");
        return nullptr;
      }
      break;
    case AUDIO_INPUT_STATIC:
    case AUDIO_INPUT_DYNAMIC: {
      const bool is_static = request->input_kind == AUDIO_INPUT_STATIC;
      audio_trace_message(is_static ? "static procedural audio" : "dynamic procedural audio");
      const bool has_data = is_static ? request->data.samples != nullptr : request->data.callback != nullptr;
      if (!audio_float32_supported() || !has_data || (request->channels != 1 && request->channels != 2) ||
          request->sample_rate == 0 || request->sample_rate > INT_MAX) {
        audio_trace_message("bogus params supplied");
        return nullptr;
      }
      break;
    }
    default:
      audio_trace_message("unknown audio source input type?!");
      return nullptr;
  }

  AudioSource* source = static_cast<AudioSource*>(SDL_malloc(sizeof(AudioSource)));
  if (source == nullptr) {
    audio_trace_message("Out of memory!");
    if (stream != nullptr) sound_stream_release(stream);
    return nullptr;
  }
  *source = *request;
  source->next = nullptr;
  source->prev = nullptr;
  source->finished = 0;
  source->file_phase = AUDIO_FILE_CACHED;
  source->stream = nullptr;
  source->stream_ended = 0;
  source->stream_failure = nullptr;
  source->queued_count = 0;
  source->free_count = 0;
  source->length_written = 0;
  source->stream_buffers[0] = source->stream_buffers[1] = 0;
  if (source->input_kind == AUDIO_INPUT_STATIC) source->specific.samples.buffer = 0;
  alGetError();
  source->source = 0;
  alGenSources(1, &source->source);
  if (alGetError() != AL_NO_ERROR) {
    // Every source the implementation offers is in use.
    audio_trace_message("Failed to generate AL source!");
    if (stream != nullptr) sound_stream_release(stream);
    SDL_free(source);
    return nullptr;
  }

  bool started = true;
  switch (source->input_kind) {
    case AUDIO_INPUT_DYNAMIC:
      started = start_dynamic(source);
      break;
    case AUDIO_INPUT_STATIC:
      started = start_static(source);
      break;
    default:
      if (entry != nullptr) {
        audio_start_cached_file(source, entry);
      } else {
        streamed_source_begin_loading(source, stream);
      }
      break;
  }
  if (!started) {
    alDeleteSources(1, &source->source);
    release_inputs(source);
    SDL_free(source);
    return nullptr;
  }

  audio_apply_source_settings(source);
  source->last_playtime = 0.0f;
  audio_apply_seek(source);
  // A sound moved to its end at start has finished without playing; a
  // loading one plays once its first samples are ready.
  if (!source->paused && !source->finished && source->file_phase == AUDIO_FILE_CACHED) {
    alSourcePlay(source->source);
  }
  audio_list_append(&g_active, source);
  return source;
}

bool fill_procedural_buffer(AudioSource* source, ALuint buffer) {
  AudioTraceScope scope("fill_procedural_buffer");
  if (!audio_float32_supported()) {
    audio_trace_message("uhoh, no float32 support!");
    return false;
  }
  if (source->input_kind != AUDIO_INPUT_DYNAMIC) {
    audio_trace_message("uhoh, not a procedural source!");
    return false;
  }
  uint32_t count = 0;
  float* samples = source->data.callback(source->specific.user_data, &count);
  if (samples == nullptr) {
    audio_trace_message("Procedural callback returned NULL, we're done.");
    return false;
  }
  count -= count % source->channels;  // OpenAL takes whole frames only
  if (count > INT_MAX / sizeof(float)) {
    SDL_free(samples);
    return false;
  }
  alGetError();
  alBufferData(buffer, float_format(source->channels), samples, static_cast<ALsizei>(count * sizeof(float)),
               static_cast<ALsizei>(source->sample_rate));
  SDL_free(samples);
  if (alGetError() != AL_NO_ERROR) return false;
  alSourceQueueBuffers(source->source, 1, &buffer);
  return alGetError() == AL_NO_ERROR;
}

void audio_update_source(AudioSource* source) {
  AudioTraceScope scope("audio_update_source");
  const ALuint name = source->source;
  if (source->file_phase != AUDIO_FILE_CACHED) {
    streamed_source_update(source);
    // A loaded sound that joined the cache goes on as a cached one.
    if (source->file_phase != AUDIO_FILE_CACHED) return;
  }
  if (source->input_kind != AUDIO_INPUT_DYNAMIC) {
    alSourcei(name, AL_LOOPING, source->looping ? AL_TRUE : AL_FALSE);
  }
  audio_apply_seek(source);
  audio_apply_source_settings(source);
  ALint state = AL_INITIAL;
  alGetSourcei(name, AL_SOURCE_STATE, &state);

  if (source->finished) {
    // Moved to its end by the seek above.
  } else if (source->paused) {
    if (state == AL_PLAYING) {
      alSourcePause(name);
    } else if (state == AL_STOPPED) {
      audio_trace_message("Marking source as finished.");
      source->finished = 1;
    }
  } else {
    if (source->input_kind == AUDIO_INPUT_DYNAMIC && !source->draining) {
      ALint processed = 0;
      alGetSourcei(name, AL_BUFFERS_PROCESSED, &processed);
      for (ALint i = 0; i < processed; i++) {
        ALuint buffer = 0;
        alSourceUnqueueBuffers(name, 1, &buffer);
        if (!fill_procedural_buffer(source, buffer)) {
          audio_trace_message(
              "Procedural buffer says stop. Marking source as draining so we don't queue more.");
          source->draining = 1;
        } else if (state == AL_STOPPED) {
          audio_trace_message("Streaming source appears to have suffered buffer queue starvation.");
          state = AL_PAUSED;
        }
      }
    }
    if (state == AL_PAUSED || state == AL_INITIAL) {
      alSourcePlay(name);
    } else if (state == AL_STOPPED) {
      audio_trace_message("Marking source as finished.");
      source->finished = 1;
    }
  }

  ALfloat offset = 0.0f;
  alGetSourcef(name, AL_SEC_OFFSET, &offset);
  source->last_playtime = offset;
  source->playtime = offset;
}

void audio_stop_source(AudioSource* source) {
  AudioTraceScope scope("audio_stop_source");
  audio_list_unlink(&g_active, source);
  alSourceStop(source->source);
  alSourcei(source->source, AL_BUFFER, 0);
  alDeleteSources(1, &source->source);
  release_inputs(source);
  alGetError();
  SDL_free(source);
}

void audio_destroy_all_sources() {
  while (g_active.head != nullptr) audio_stop_source(g_active.head);
  sound_cache_free_all();
}
