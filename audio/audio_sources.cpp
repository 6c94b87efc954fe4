// Sound sources: starting, updating, streaming and destroying OpenAL sources,
// and the active-source list. The diagnostic texts go only to the trace
// hooks. Simulation thread (see audio_sources.h for the exception).
#include "audio/audio_sources.h"

#include <climits>
#include <cmath>

#include <SDL.h>

#include "audio/audio_device.h"
#include "audio/sound_cache.h"
#include "audio/sound_streams.h"

namespace {

// Owner: the simulation thread (the main thread after it has ended).
AudioSourceList g_active = {nullptr, nullptr};

ALenum float_format(uint32_t channels) {
  return channels == 1 ? audio_format_mono_float32() : audio_format_stereo_float32();
}

ALenum sample_format(uint32_t bits, uint32_t channels) {
  if (bits == 8) return channels == 1 ? AL_FORMAT_MONO8 : AL_FORMAT_STEREO8;
  if (bits == 16) return channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
  return float_format(channels);
}

void apply_settings(const AudioSource* source) {
  const ALfloat position[3] = {source->x, 0.0f, source->y};
  alSourcefv(source->source, AL_POSITION, position);
  alSourcef(source->source, AL_GAIN, source->gain);
  alSourcef(source->source, AL_PITCH, source->pitch);
  // Values OpenAL refuses (a negative gain or pitch) leave the previous ones
  // in place; the error is not kept around for later checks.
  alGetError();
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

void start_file(AudioSource* source, CachedSoundBuffer* entry) {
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

// A file source waits for the stream thread; it stays silent until then.
void begin_loading(AudioSource* source, SoundStream* stream) {
  source->file_phase = AUDIO_FILE_LOADING;
  source->stream = stream;
  source->data.path = stream->path;
  source->specific.cached = nullptr;
  source->duration = 0.0f;
  source->start_playtime = 0.0f;
}

// Empties the buffer queue of a streamed source (stopped first).
void clear_stream_queue(AudioSource* source) {
  alSourceStop(source->source);
  alSourcei(source->source, AL_BUFFER, 0);
  for (uint32_t i = 0; i < source->queued_count; i++) {
    source->free_buffers[source->free_count++] = source->queued[i].buffer;
  }
  source->queued_count = 0;
  alSourceRewind(source->source);
}

// Moves a streamed source to `seconds` (inside the sound): what is queued is
// dropped and the stream decodes from there.
void restart_stream_at(AudioSource* source, float seconds) {
  uint64_t frame = static_cast<uint64_t>(static_cast<double>(seconds) * source->sample_rate);
  const uint64_t total = source->stream->info.total_frames;
  if (frame >= total) frame = total > 0 ? total - 1 : 0;
  clear_stream_queue(source);
  source->stream_generation = sound_stream_seek(source->stream, frame);
  source->stream_ended = 0;
  source->stream_failure = nullptr;
  source->heard_frame = frame;
}

// The position heard, in frames: the oldest queued buffer's start plus the
// offset OpenAL reports into the queue.
uint64_t stream_position(const AudioSource* source) {
  if (source->queued_count == 0) return source->heard_frame;
  ALint offset = 0;
  alGetSourcei(source->source, AL_SAMPLE_OFFSET, &offset);
  uint64_t left = offset > 0 ? static_cast<uint64_t>(offset) : 0;
  for (uint32_t i = 0; i < source->queued_count; i++) {
    const QueuedStreamBuffer& q = source->queued[i];
    if (left < q.frames) return q.start_frame + left;
    left -= q.frames;
  }
  const QueuedStreamBuffer& last = source->queued[source->queued_count - 1];
  return last.start_frame + last.frames;
}

// The loaded file has been decoded whole: it joins the cache and starts.
void start_loaded_whole(AudioSource* source) {
  SoundStream* stream = source->stream;
  const StreamInfo& info = stream->info;
  CachedSoundBuffer* entry = sound_cache_adopt(stream->path, stream->whole_data, stream->whole_size,
                                               info.bits_per_sample, info.channels, info.frequency);
  if (info.damage != nullptr) audio_report_sound_failure(stream->path, info.damage);
  if (entry == nullptr) {
    audio_report_sound_failure(stream->path, "no OpenAL buffer could be made");
    source->finished = 1;
    return;
  }
  sound_stream_release(stream);
  source->stream = nullptr;
  source->file_phase = AUDIO_FILE_CACHED;
  start_file(source, entry);
  source->playtime = source->start_playtime;
  source->last_playtime = 0.0f;
  audio_apply_seek(source);
  if (!source->paused && !source->finished) alSourcePlay(source->source);
}

// The loaded file streams: the source gets its queue buffers.
void start_streaming(AudioSource* source) {
  const StreamInfo& info = source->stream->info;
  source->channels = info.channels;
  source->sample_rate = info.frequency;
  source->duration = static_cast<float>(static_cast<double>(info.total_frames) / info.frequency);
  alGetError();
  alGenBuffers(kStreamQueueBuffers, source->free_buffers);
  if (alGetError() != AL_NO_ERROR) {
    audio_report_sound_failure(source->stream->path, "no OpenAL buffer could be made");
    source->finished = 1;
    return;
  }
  source->free_count = kStreamQueueBuffers;
  source->queued_count = 0;
  source->file_phase = AUDIO_FILE_STREAMING;
  source->stream_generation = 0;
  source->heard_frame = 0;
  if (source->start_playtime != 0.0f) {
    source->playtime = source->start_playtime;
    source->last_playtime = 0.0f;
    audio_apply_seek(source);
  }
}

// Queues every decoded chunk the source has room for and takes back the
// buffers OpenAL has played.
void feed_stream(AudioSource* source) {
  SoundStream* stream = source->stream;
  const ALuint name = source->source;
  ALint processed = 0;
  alGetSourcei(name, AL_BUFFERS_PROCESSED, &processed);
  for (ALint i = 0; i < processed && source->queued_count > 0; i++) {
    ALuint buffer = 0;
    alSourceUnqueueBuffers(name, 1, &buffer);
    const QueuedStreamBuffer played = source->queued[0];
    for (uint32_t j = 1; j < source->queued_count; j++) source->queued[j - 1] = source->queued[j];
    source->queued_count--;
    source->heard_frame = played.start_frame + played.frames;
    source->free_buffers[source->free_count++] = played.buffer;
  }

  const uint32_t frame_bytes = stream_frame_bytes(&stream->info);
  const ALenum format = sample_format(stream->info.bits_per_sample, stream->info.channels);
  bool consumed_any = false;
  while (source->free_count > 0 && !source->stream_ended) {
    const uint32_t consumed = stream->consumed.load(std::memory_order_relaxed);
    if (consumed == stream->written.load(std::memory_order_acquire)) break;
    const StreamChunk& chunk = stream->chunks[consumed % kStreamRingChunks];
    if (chunk.generation == source->stream_generation) {
      if (chunk.frames > 0) {
        const ALuint buffer = source->free_buffers[--source->free_count];
        alBufferData(buffer, format, chunk.data, static_cast<ALsizei>(chunk.frames * frame_bytes),
                     static_cast<ALsizei>(source->sample_rate));
        alSourceQueueBuffers(name, 1, &buffer);
        source->queued[source->queued_count++] = QueuedStreamBuffer{buffer, chunk.frames, chunk.start_frame};
      }
      if ((chunk.flags & STREAM_CHUNK_END) && source->looping) {
        // Looping was switched on after the stream thread had decoded the
        // end: the start follows right after what is queued.
        source->stream_generation = sound_stream_seek(stream, 0);
      } else if (chunk.flags != 0) {
        source->stream_ended = 1;
        if (chunk.flags & STREAM_CHUNK_ERROR) {
          source->stream_failure = stream->failure != nullptr ? stream->failure : "decoding failed";
        }
      }
    }
    // Chunks of an earlier seek request are skipped.
    stream->consumed.store(consumed + 1, std::memory_order_release);
    consumed_any = true;
  }
  alGetError();
  if (consumed_any) sound_streams_wake();
}

// Looping was switched off on a streamed source: the track's start, queued
// or decoded to follow its end, must not play. Buffers after a wrap are
// taken off the OpenAL queue (the source is stopped and resumes at the same
// sample), and the stream decodes again from the end of what stays queued,
// now without wrapping.
void stop_looping_stream(AudioSource* source) {
  const ALuint name = source->source;
  uint32_t keep = source->queued_count;
  for (uint32_t i = 1; i < source->queued_count; i++) {
    const QueuedStreamBuffer& before = source->queued[i - 1];
    if (source->queued[i].start_frame != before.start_frame + before.frames) {
      keep = i;
      break;
    }
  }
  if (keep < source->queued_count) {
    ALint offset = 0;
    ALint state = AL_INITIAL;
    alGetSourcei(name, AL_SAMPLE_OFFSET, &offset);
    alGetSourcei(name, AL_SOURCE_STATE, &state);
    alSourceStop(name);
    ALuint buffers[kStreamQueueBuffers];
    for (uint32_t i = 0; i < source->queued_count; i++) buffers[i] = source->queued[i].buffer;
    alSourceUnqueueBuffers(name, static_cast<ALsizei>(source->queued_count), buffers);
    alSourceQueueBuffers(name, static_cast<ALsizei>(keep), buffers);
    for (uint32_t i = keep; i < source->queued_count; i++) source->free_buffers[source->free_count++] = buffers[i];
    source->queued_count = keep;
    alSourcei(name, AL_SAMPLE_OFFSET, offset);
    if (state == AL_PLAYING) alSourcePlay(name);
    alGetError();
  }
  if (source->stream_ended) return;
  const uint64_t next = source->queued_count > 0
                            ? source->queued[source->queued_count - 1].start_frame +
                                  source->queued[source->queued_count - 1].frames
                            : source->heard_frame;
  const uint64_t total = source->stream->info.total_frames;
  // The stream thread decodes at most its ring beyond what is queued: a
  // wrap can be in it only this close to the end.
  if (total - (next < total ? next : total) > uint64_t{kStreamRingChunks} * kStreamChunkFrames) return;
  if (next >= total) {
    source->stream_ended = 1;
  } else {
    source->stream_generation = sound_stream_seek(source->stream, next);
  }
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
      if (source->file_phase == AUDIO_FILE_STREAMING) {
        ALuint buffers[kStreamQueueBuffers];
        uint32_t count = 0;
        for (uint32_t i = 0; i < source->queued_count; i++) buffers[count++] = source->queued[i].buffer;
        for (uint32_t i = 0; i < source->free_count; i++) buffers[count++] = source->free_buffers[i];
        if (count > 0) alDeleteBuffers(static_cast<ALsizei>(count), buffers);
        source->queued_count = source->free_count = 0;
      }
      if (source->stream != nullptr) {
        sound_stream_release(source->stream);
        source->stream = nullptr;
      }
      break;
  }
}

}  // namespace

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
    restart_stream_at(source, target);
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
        start_file(source, entry);
      } else {
        begin_loading(source, stream);
      }
      break;
  }
  if (!started) {
    alDeleteSources(1, &source->source);
    release_inputs(source);
    SDL_free(source);
    return nullptr;
  }

  apply_settings(source);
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

void audio_service_file_source(AudioSource* source) {
  if (source->input_kind != AUDIO_INPUT_FILE || source->finished) return;
  if (source->file_phase == AUDIO_FILE_LOADING) {
    switch (source->stream->state.load(std::memory_order_acquire)) {
      case STREAM_WHOLE:
        start_loaded_whole(source);
        return;
      case STREAM_STREAMING:
        start_streaming(source);
        break;
      case STREAM_FAILED:
        audio_report_sound_failure(source->stream->path, source->stream->failure);
        source->finished = 1;
        return;
      default:
        return;  // still opening
    }
  }
  if (source->file_phase != AUDIO_FILE_STREAMING || source->finished) return;
  feed_stream(source);
  ALint state = AL_INITIAL;
  alGetSourcei(source->source, AL_SOURCE_STATE, &state);
  if (source->queued_count > 0) {
    // Starts the sound, or restarts it when its queue ran dry before the
    // next chunk arrived.
    if (!source->paused && state != AL_PLAYING) alSourcePlay(source->source);
  } else if (source->stream_ended) {
    // Everything queued has been heard.
    if (source->stream_failure != nullptr) audio_report_sound_failure(source->stream->path, source->stream_failure);
    source->finished = 1;
  }
}

bool audio_source_waits_for_stream(const AudioSource* source) {
  if (source->input_kind != AUDIO_INPUT_FILE || source->finished) return false;
  // A loading source waits until servicing it has started or failed it.
  if (source->file_phase == AUDIO_FILE_LOADING) return true;
  return source->file_phase == AUDIO_FILE_STREAMING && !source->stream_ended && source->free_count > 0;
}

void audio_wait_for_source(AudioSource* source) {
  if (!audio_is_capturing()) return;
  const Uint64 deadline = SDL_GetTicks64() + 5000;
  while (audio_source_waits_for_stream(source)) {
    audio_service_file_source(source);
    if (!audio_source_waits_for_stream(source) || SDL_GetTicks64() > deadline) return;
    SDL_Delay(1);
  }
}

void audio_wait_for_streams() {
  if (!audio_is_capturing()) return;
  for (AudioSource* source = g_active.head; source != nullptr; source = source->next) {
    audio_wait_for_source(source);
  }
}

void audio_update_source(AudioSource* source) {
  AudioTraceScope scope("audio_update_source");
  const ALuint name = source->source;
  if (source->file_phase != AUDIO_FILE_CACHED) {
    if (source->stream != nullptr) {
      const uint32_t was_looping = source->stream->looping.exchange(source->looping ? 1 : 0);
      if (source->file_phase == AUDIO_FILE_STREAMING && was_looping != (source->looping ? 1u : 0u)) {
        if (!source->looping) {
          stop_looping_stream(source);
        } else if (source->stream_ended && source->stream_failure == nullptr) {
          // Switched on again after the end was queued: the start follows.
          source->stream_generation = sound_stream_seek(source->stream, 0);
          source->stream_ended = 0;
        }
      }
    }
    audio_apply_seek(source);
    apply_settings(source);
    audio_service_file_source(source);
  }
  if (source->file_phase != AUDIO_FILE_CACHED) {
    if (source->file_phase == AUDIO_FILE_STREAMING) {
      ALint state = AL_INITIAL;
      alGetSourcei(name, AL_SOURCE_STATE, &state);
      if (source->paused && state == AL_PLAYING) alSourcePause(name);
      if (!source->finished) {
        const float position = static_cast<float>(static_cast<double>(stream_position(source)) / source->sample_rate);
        source->last_playtime = position;
        source->playtime = position;
      }
    }
    return;
  }
  if (source->input_kind != AUDIO_INPUT_DYNAMIC) {
    alSourcei(name, AL_LOOPING, source->looping ? AL_TRUE : AL_FALSE);
  }
  audio_apply_seek(source);
  apply_settings(source);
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
