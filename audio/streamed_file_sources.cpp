// File sources in their loading and streaming phases: a sound file that is
// not cached waits silent while the stream thread opens it, then either
// joins the cache (short files) or plays from its stream, its decoded chunks
// queued on the OpenAL source a few buffers ahead. Seeks, looping switched
// on or off, positions and the capture mode's waits for the stream thread.
// Simulation thread.
#include "audio/streamed_file_sources.h"

#include <SDL.h>

#include "audio/audio_device.h"
#include "audio/sound_cache.h"
#include "audio/sound_streams.h"

namespace {

ALenum sample_format(uint32_t bits, uint32_t channels) {
  if (bits == 8) return channels == 1 ? AL_FORMAT_MONO8 : AL_FORMAT_STEREO8;
  if (bits == 16) return channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
  return channels == 1 ? audio_format_mono_float32() : audio_format_stereo_float32();
}

// Tells the stream thread how much decoded audio waits in the OpenAL queue,
// so that it serves first the streams closest to running dry.
void publish_queue_level(const AudioSource* source) {
  source->stream->queued.store(source->queued_count, std::memory_order_relaxed);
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
  publish_queue_level(source);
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
  audio_start_cached_file(source, entry);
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
  publish_queue_level(source);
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
    publish_queue_level(source);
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

}  // namespace

// A file source waits for the stream thread; it stays silent until then.
void streamed_source_begin_loading(AudioSource* source, SoundStream* stream) {
  source->file_phase = AUDIO_FILE_LOADING;
  source->stream = stream;
  source->data.path = stream->path;
  source->specific.cached = nullptr;
  source->duration = 0.0f;
  source->start_playtime = 0.0f;
}

// Moves a streamed source to `seconds` (inside the sound): what is queued is
// dropped and the stream decodes from there.
void streamed_source_seek(AudioSource* source, float seconds) {
  uint64_t frame = static_cast<uint64_t>(static_cast<double>(seconds) * source->sample_rate);
  const uint64_t total = source->stream->info.total_frames;
  if (frame >= total) frame = total > 0 ? total - 1 : 0;
  clear_stream_queue(source);
  source->stream_generation = sound_stream_seek(source->stream, frame);
  source->stream_ended = 0;
  source->stream_failure = nullptr;
  source->heard_frame = frame;
}

void streamed_source_release(AudioSource* source) {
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
}

void streamed_source_update(AudioSource* source) {
  const ALuint name = source->source;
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
  audio_apply_source_settings(source);
  audio_service_file_source(source);
  if (source->file_phase != AUDIO_FILE_STREAMING) return;
  ALint state = AL_INITIAL;
  alGetSourcei(name, AL_SOURCE_STATE, &state);
  if (source->paused && state == AL_PLAYING) alSourcePause(name);
  if (!source->finished) {
    const float position = static_cast<float>(static_cast<double>(stream_position(source)) / source->sample_rate);
    source->last_playtime = position;
    source->playtime = position;
  }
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
  for (AudioSource* source = audio_active_sources()->head; source != nullptr; source = source->next) {
    audio_wait_for_source(source);
  }
}
