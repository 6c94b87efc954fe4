// The stream thread: opens sound files, decodes short ones whole and keeps
// long ones decoded a few chunks ahead of playback, one job at a time: the
// streams closest to running dry first, then new files, then the others
// (sound_stream_pick_job). It sleeps on a semaphore
// that the simulation thread posts whenever it consumed a chunk, queued a
// file or made a request, and wakes on its own every few milliseconds.
//
// Threads: see sound_streams.h. The hand-off list of new streams is guarded
// by a mutex; everything else crosses threads through the stream's atomics.
#include "audio/sound_streams.h"

#include <atomic>
#include <cstring>
#include <new>

#include <SDL.h>

#include "audio/audio_device.h"
#include "core/log.h"

namespace {

// Owner: the stream thread (`g_streams`); the mutex guards `g_incoming`.
SDL_Thread* g_thread = nullptr;
SDL_mutex* g_lock = nullptr;
SDL_sem* g_wake = nullptr;
std::atomic<int32_t> g_stop{0};
SoundStream* g_incoming = nullptr;
SoundStream* g_streams = nullptr;

// Owner: the simulation thread. Paths already reported as unplayable.
struct ReportedPath {
  char* path;
  ReportedPath* next;
};
ReportedPath* g_reported = nullptr;

void free_stream(SoundStream* stream) {
  stream_decoder_close(stream->decoder);
  for (StreamChunk& chunk : stream->chunks) SDL_free(chunk.data);
  SDL_free(stream->whole_data);
  SDL_free(stream->path);
  stream->~SoundStream();
  SDL_free(stream);
}

void fail(SoundStream* stream, const char* reason) {
  stream->failure = reason;
  stream->state.store(STREAM_FAILED, std::memory_order_release);
}

// Opens the file and either decodes it whole or prepares the chunk ring.
void open_stream(SoundStream* stream) {
  const char* reason = nullptr;
  stream->decoder = stream_decoder_open(stream->path, stream->float32, &reason);
  if (stream->decoder == nullptr) {
    fail(stream, reason);
    return;
  }
  stream->info = *stream_decoder_info(stream->decoder);
  const uint64_t frame_bytes = stream_frame_bytes(&stream->info);
  const uint64_t decoded_bytes = stream->info.total_frames * frame_bytes;
  if (decoded_bytes <= stream->threshold_bytes || decoded_bytes <= kStreamChunkFrames * frame_bytes) {
    // Short enough to keep whole, decoded once and shared.
    if (decoded_bytes > 0x7FFFFFFFu) {
      fail(stream, "too long to decode whole");
      return;
    }
    void* data = SDL_malloc(decoded_bytes > 0 ? decoded_bytes : 1);
    if (data == nullptr) {
      fail(stream, "out of memory");
      return;
    }
    long got = stream_decoder_read(stream->decoder, data, static_cast<uint32_t>(stream->info.total_frames), &reason);
    if (got <= 0) {
      SDL_free(data);
      fail(stream, got < 0 ? reason : "no audio data");
      return;
    }
    if (static_cast<uint64_t>(got) < stream->info.total_frames && stream->info.damage == nullptr) {
      stream->info.damage = "the file is truncated or damaged";
    }
    stream->info.total_frames = static_cast<uint64_t>(got);
    stream->whole_data = data;
    stream->whole_size = static_cast<uint32_t>(got * frame_bytes);
    stream_decoder_close(stream->decoder);
    stream->decoder = nullptr;
    stream->state.store(STREAM_WHOLE, std::memory_order_release);
    return;
  }
  for (StreamChunk& chunk : stream->chunks) {
    chunk.data = SDL_malloc(kStreamChunkFrames * frame_bytes);
    if (chunk.data == nullptr) {
      fail(stream, "out of memory");
      return;
    }
  }
  stream->decoded_generation = stream->seek_generation.load(std::memory_order_acquire);
  const uint64_t start = stream->seek_frame.load(std::memory_order_acquire);
  if (start != 0 && !stream_decoder_seek(stream->decoder, start, &reason)) {
    fail(stream, reason);
    return;
  }
  stream->decoder_bytes.store(stream_decoder_memory(stream->decoder), std::memory_order_relaxed);
  stream->state.store(STREAM_STREAMING, std::memory_order_release);
}

// Decodes one chunk into the next free slot. False when there is nothing to
// do (ring full, or the sound ended until a seek request).
bool fill_one_chunk(SoundStream* stream) {
  const uint32_t generation = stream->seek_generation.load(std::memory_order_acquire);
  const char* reason = nullptr;
  if (generation != stream->decoded_generation) {
    stream->decoded_generation = generation;
    stream->ended = false;
    if (!stream_decoder_seek(stream->decoder, stream->seek_frame.load(std::memory_order_acquire), &reason)) {
      stream->failure = reason;
      stream->ended = true;
      // Published as an error chunk below.
    }
  } else if (stream->ended) {
    return false;
  }
  const uint32_t written = stream->written.load(std::memory_order_relaxed);
  if (written - stream->consumed.load(std::memory_order_acquire) >= kStreamRingChunks) return false;

  StreamChunk* chunk = &stream->chunks[written % kStreamRingChunks];
  chunk->frames = 0;
  chunk->flags = 0;
  chunk->generation = generation;
  chunk->start_frame = stream_decoder_position(stream->decoder);
  if (stream->ended) {
    chunk->flags = STREAM_CHUNK_ERROR;
  } else {
    const long got = stream_decoder_read(stream->decoder, chunk->data, kStreamChunkFrames, &reason);
    if (got < 0) {
      stream->failure = reason;
      chunk->flags = STREAM_CHUNK_ERROR;
      stream->ended = true;
    } else {
      chunk->frames = static_cast<uint32_t>(got);
      if (got < static_cast<long>(kStreamChunkFrames)) {
        // The end of the playable data.
        const char* damage = stream_decoder_info(stream->decoder)->damage;
        if (damage != nullptr) {
          stream->failure = damage;
          chunk->flags = STREAM_CHUNK_ERROR;
          stream->ended = true;
        } else if (stream->looping.load(std::memory_order_acquire) != 0) {
          // Looping: the next chunk starts again at frame 0, right after
          // this one, so the wrap has no gap.
          if (!stream_decoder_seek(stream->decoder, 0, &reason)) {
            stream->failure = reason;
            chunk->flags = STREAM_CHUNK_ERROR;
            stream->ended = true;
          }
          if (got == 0 && !stream->ended) return true;  // nothing to publish; go on from 0
        } else {
          chunk->flags = STREAM_CHUNK_END;
          stream->ended = true;
        }
      }
    }
  }
  stream->decoder_bytes.store(stream_decoder_memory(stream->decoder), std::memory_order_relaxed);
  stream->written.store(written + 1, std::memory_order_release);
  return true;
}

// What `stream` has to do, for sound_stream_pick_job.
StreamJobView job_view(const SoundStream* stream) {
  StreamJobView view{false, false, 0};
  const int32_t state = stream->state.load(std::memory_order_relaxed);
  if (state == STREAM_OPENING) {
    view.opening = true;
    return view;
  }
  if (state != STREAM_STREAMING) return view;
  const bool seek_waits = stream->seek_generation.load(std::memory_order_acquire) != stream->decoded_generation;
  const uint32_t in_ring = stream->written.load(std::memory_order_relaxed) -
                           stream->consumed.load(std::memory_order_acquire);
  view.can_decode = in_ring < kStreamRingChunks && (seek_waits || !stream->ended);
  // Chunks of an earlier position will be skipped: nothing is ahead.
  view.ahead = seek_waits ? 0 : in_ring + stream->queued.load(std::memory_order_relaxed);
  return view;
}

// Owner: the stream thread. The streams in list order and their views,
// rebuilt before every job; the arrays only grow.
SoundStream** g_order = nullptr;
StreamJobView* g_views = nullptr;
int g_capacity = 0;
const SoundStream* g_last_served = nullptr;

bool reserve_views(int count) {
  if (count <= g_capacity) return true;
  const int capacity = count < 16 ? 16 : count * 2;
  SoundStream** order = static_cast<SoundStream**>(SDL_realloc(g_order, capacity * sizeof(SoundStream*)));
  if (order == nullptr) return false;
  g_order = order;
  StreamJobView* views = static_cast<StreamJobView*>(SDL_realloc(g_views, capacity * sizeof(StreamJobView)));
  if (views == nullptr) return false;
  g_views = views;
  g_capacity = capacity;
  return true;
}

// One job: opens a stream or decodes one chunk, whichever
// sound_stream_pick_job chooses. False when there was nothing to do.
bool serve_one_job() {
  // New streams join the end of the list in the order they were created
  // (the hand-off list holds the newest first).
  SDL_LockMutex(g_lock);
  SoundStream* arrived = nullptr;
  while (g_incoming != nullptr) {
    SoundStream* stream = g_incoming;
    g_incoming = stream->next;
    stream->next = arrived;
    arrived = stream;
  }
  SDL_UnlockMutex(g_lock);
  SoundStream** tail = &g_streams;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = arrived;

  int count = 0;
  SoundStream** link = &g_streams;
  while (*link != nullptr) {
    SoundStream* stream = *link;
    if (stream->released.load(std::memory_order_acquire) != 0) {
      *link = stream->next;
      if (stream == g_last_served) g_last_served = nullptr;
      free_stream(stream);
      continue;
    }
    count++;
    link = &stream->next;
  }
  if (count == 0 || !reserve_views(count)) return false;
  int after = -1;
  int i = 0;
  for (SoundStream* stream = g_streams; stream != nullptr; stream = stream->next, i++) {
    g_order[i] = stream;
    g_views[i] = job_view(stream);
    if (stream == g_last_served) after = i;
  }
  const int pick = sound_stream_pick_job(g_views, count, after);
  if (pick < 0) return false;
  SoundStream* stream = g_order[pick];
  g_last_served = stream;
  if (g_views[pick].opening) {
    open_stream(stream);
    return true;
  }
  return fill_one_chunk(stream);
}

int stream_thread_body(void*) {
  while (g_stop.load(std::memory_order_acquire) == 0) {
    if (!serve_one_job()) SDL_SemWaitTimeout(g_wake, 5);
  }
  return 0;
}

}  // namespace

int sound_stream_pick_job(const StreamJobView* views, int count, int after) {
  // Lower ranks first: streams about to run dry (the emptiest first), then
  // files to open (in the order they were started), then streams to top up
  // (the emptiest first). Equal streams take turns: the search starts after
  // the stream served last and keeps the first of equals.
  int best = -1;
  uint32_t best_rank = 0;
  uint32_t best_order = 0;
  for (int step = 1; step <= count; step++) {
    const int i = (after + step) % count;
    const StreamJobView& view = views[i];
    uint32_t rank = 0;
    uint32_t order = 0;
    if (view.can_decode && view.ahead < kStreamLowWaterChunks) {
      order = view.ahead;
    } else if (view.opening) {
      rank = 1;
      order = static_cast<uint32_t>(i);
    } else if (view.can_decode) {
      rank = 2;
      order = view.ahead;
    } else {
      continue;
    }
    if (best < 0 || rank < best_rank || (rank == best_rank && order < best_order)) {
      best = i;
      best_rank = rank;
      best_order = order;
    }
  }
  return best;
}

bool sound_streams_start() {
  if (g_thread != nullptr) return true;
  g_lock = SDL_CreateMutex();
  g_wake = SDL_CreateSemaphore(0);
  if (g_lock == nullptr || g_wake == nullptr) {
    sound_streams_stop();
    return false;
  }
  g_stop.store(0);
  g_thread = SDL_CreateThread(stream_thread_body, "audio-stream", nullptr);
  if (g_thread == nullptr) {
    sound_streams_stop();
    return false;
  }
  return true;
}

void sound_streams_stop() {
  if (g_thread != nullptr) {
    g_stop.store(1, std::memory_order_release);
    SDL_SemPost(g_wake);
    SDL_WaitThread(g_thread, nullptr);
    g_thread = nullptr;
  }
  while (g_incoming != nullptr) {
    SoundStream* stream = g_incoming;
    g_incoming = stream->next;
    free_stream(stream);
  }
  while (g_streams != nullptr) {
    SoundStream* stream = g_streams;
    g_streams = stream->next;
    free_stream(stream);
  }
  SDL_free(g_order);
  SDL_free(g_views);
  g_order = nullptr;
  g_views = nullptr;
  g_capacity = 0;
  g_last_served = nullptr;
  if (g_wake != nullptr) SDL_DestroySemaphore(g_wake);
  if (g_lock != nullptr) SDL_DestroyMutex(g_lock);
  g_wake = nullptr;
  g_lock = nullptr;
}

SoundStream* sound_stream_create(const char* path, bool float32, bool looping) {
  if (g_thread == nullptr) return nullptr;
  void* memory = SDL_calloc(1, sizeof(SoundStream));
  char* path_copy = SDL_strdup(path);
  if (memory == nullptr || path_copy == nullptr) {
    SDL_free(memory);
    SDL_free(path_copy);
    return nullptr;
  }
  SoundStream* stream = new (memory) SoundStream();
  stream->path = path_copy;
  stream->float32 = float32;
  stream->threshold_bytes = audio_stream_threshold();
  stream->state.store(STREAM_OPENING);
  stream->written.store(0);
  stream->consumed.store(0);
  stream->looping.store(looping ? 1 : 0);
  stream->seek_frame.store(0);
  stream->seek_generation.store(0);
  stream->released.store(0);
  stream->decoder_bytes.store(0);
  stream->queued.store(0);
  SDL_LockMutex(g_lock);
  stream->next = g_incoming;
  g_incoming = stream;
  SDL_UnlockMutex(g_lock);
  SDL_SemPost(g_wake);
  return stream;
}

void sound_stream_release(SoundStream* stream) {
  stream->released.store(1, std::memory_order_release);
  SDL_SemPost(g_wake);
}

uint32_t sound_stream_seek(SoundStream* stream, uint64_t frame) {
  stream->seek_frame.store(frame, std::memory_order_release);
  const uint32_t generation = stream->seek_generation.fetch_add(1, std::memory_order_acq_rel) + 1;
  SDL_SemPost(g_wake);
  return generation;
}

void sound_streams_wake() {
  if (g_wake != nullptr) SDL_SemPost(g_wake);
}

uint64_t sound_stream_ring_bytes(const SoundStream* stream) {
  return static_cast<uint64_t>(kStreamRingChunks) * kStreamChunkFrames * stream_frame_bytes(&stream->info);
}

uint64_t sound_stream_held_bytes(const SoundStream* stream) {
  return sound_stream_ring_bytes(stream) + stream->decoder_bytes.load(std::memory_order_relaxed);
}

void audio_report_sound_failure(const char* path, const char* reason) {
  for (ReportedPath* p = g_reported; p != nullptr; p = p->next) {
    if (strcmp(p->path, path) == 0) return;
  }
  log_error("Audio", "Couldn't play '%s': %s", path, reason != nullptr ? reason : "unknown error");
  ReportedPath* entry = static_cast<ReportedPath*>(SDL_malloc(sizeof(ReportedPath)));
  char* copy = SDL_strdup(path);
  if (entry == nullptr || copy == nullptr) {
    SDL_free(entry);
    SDL_free(copy);
    return;
  }
  entry->path = copy;
  entry->next = g_reported;
  g_reported = entry;
}

void audio_forget_reported_failures() {
  while (g_reported != nullptr) {
    ReportedPath* p = g_reported;
    g_reported = p->next;
    SDL_free(p->path);
    SDL_free(p);
  }
}
