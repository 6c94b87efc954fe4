// Ogg Vorbis read from an open file page by page through stb_vorbis's push
// decoder. Used on the audio module's stream thread; nothing here is shared.
#include "audio/ogg_vorbis_stream.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#define STB_VORBIS_HEADER_ONLY
#include <stb_vorbis.h>

#include "audio/sound_decoders.h"

namespace {

constexpr size_t kPageHeaderBytes = 27;
// Room for any one page (27 + 255 + 255 x 255 bytes) with some to spare.
constexpr size_t kFirstBufferBytes = 32 * 1024;
// A packet spread over more pages than this is taken as damage: the file
// would otherwise be read into memory whole.
constexpr size_t kMostBufferBytes = 1024 * 1024;
// The tail read for the length, grown when it holds no page with a position.
constexpr uint64_t kFirstTailBytes = 64 * 1024;
constexpr uint64_t kMostTailBytes = 4 * 1024 * 1024;
// The decoder's memory block: its first size and its limit.
constexpr int kFirstDecoderBytes = 256 * 1024;
constexpr int kMostDecoderBytes = 64 * 1024 * 1024;

const char* kReadFailed = "the file could not be read";
const char* kDamaged = "not an Ogg Vorbis stream, or damaged";
const char* kChannels = "only mono and stereo sounds play";
const char* kNoAudio = "no audio data";
const char* kOutOfMemory = "out of memory";

uint64_t le64(const unsigned char* at) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; i--) value = value << 8 | at[i];
  return value;
}

// The length of the page at `page` when all of it is within `available`
// bytes and its checksum holds; 0 otherwise.
size_t intact_page_length(const unsigned char* page, size_t available) {
  if (available < kPageHeaderBytes || memcmp(page, "OggS", 4) != 0) return 0;
  const size_t segments = page[26];
  if (available < kPageHeaderBytes + segments) return 0;
  size_t length = kPageHeaderBytes + segments;
  for (size_t i = 0; i < segments; i++) length += page[kPageHeaderBytes + i];
  return length <= available && ogg_intact_prefix(page, length) == length ? length : 0;
}

// The page's granule position can be used as a seek anchor: a packet ends
// on it (the position is set) and its last packet does not go on to the
// next page (the decoder then knows the position at the next page's start).
bool anchors_position(const unsigned char* page) {
  const size_t segments = page[26];
  return segments > 0 && page[27 + segments - 1] < 255 && le64(page + 6) != ~uint64_t{0};
}

}  // namespace

struct OggVorbisStream {
  PHYSFS_File* file;
  uint64_t file_length;
  uint64_t audio_start;    // the first page after the headers
  uint64_t first_granule;  // that page's granule position
  uint64_t next_page;      // file offset of the next page to feed
  bool pages_ended;        // no intact page is left to feed
  bool broken;             // the decoder refused the data

  // Pages read and not yet consumed by the decoder: [begin, end).
  unsigned char* buffer;
  size_t capacity;
  size_t begin;
  size_t end;

  stb_vorbis* vorbis;
  void* memory;  // all of the decoder's memory
  int memory_bytes;
  uint32_t channels;
  uint32_t max_frame;  // sample frames one packet can add

  // The output of the last decode call: `pending` frames, `taken` of them
  // used; `output_at` is the position of its first frame when the decoder
  // knew it (-1 otherwise).
  float** outputs;
  uint32_t pending;
  uint32_t taken;
  int64_t output_at;
};

namespace {

bool ensure_capacity(OggVorbisStream* s, size_t wanted) {
  if (wanted <= s->capacity) return true;
  if (wanted > kMostBufferBytes) return false;
  size_t capacity = s->capacity * 2;
  while (capacity < wanted) capacity *= 2;
  unsigned char* grown = static_cast<unsigned char*>(realloc(s->buffer, capacity));
  if (grown == nullptr) return false;
  s->buffer = grown;
  s->capacity = capacity;
  return true;
}

bool read_at(PHYSFS_File* file, uint64_t offset, void* out, size_t length) {
  return PHYSFS_seek(file, offset) != 0 &&
         PHYSFS_readBytes(file, out, length) == static_cast<PHYSFS_sint64>(length);
}

// Reads the next page into the buffer after checking it. False (and no
// more pages) at the end of the file or of the intact data.
bool append_page(OggVorbisStream* s) {
  if (s->pages_ended) return false;
  if (s->begin > 0) {
    memmove(s->buffer, s->buffer + s->begin, s->end - s->begin);
    s->end -= s->begin;
    s->begin = 0;
  }
  s->pages_ended = true;
  unsigned char header[kPageHeaderBytes + 255];
  if (!read_at(s->file, s->next_page, header, kPageHeaderBytes) || memcmp(header, "OggS", 4) != 0 ||
      header[4] != 0) {
    return false;
  }
  const size_t segments = header[26];
  if (PHYSFS_readBytes(s->file, header + kPageHeaderBytes, segments) != static_cast<PHYSFS_sint64>(segments)) {
    return false;
  }
  size_t body = 0;
  for (size_t i = 0; i < segments; i++) body += header[kPageHeaderBytes + i];
  const size_t length = kPageHeaderBytes + segments + body;
  if (!ensure_capacity(s, s->end + length)) return false;
  unsigned char* page = s->buffer + s->end;
  memcpy(page, header, kPageHeaderBytes + segments);
  if (PHYSFS_readBytes(s->file, page + kPageHeaderBytes + segments, body) != static_cast<PHYSFS_sint64>(body) ||
      intact_page_length(page, length) != length) {
    return false;
  }
  s->end += length;
  s->next_page += length;
  s->pages_ended = false;
  return true;
}

// Opens the decoder on the header pages from the start of the file, with
// the memory block it has or a bigger one when that is too small.
const char* open_decoder(OggVorbisStream* s) {
  s->begin = s->end = 0;
  s->next_page = 0;
  s->pages_ended = false;
  s->broken = false;
  s->pending = s->taken = 0;
  if (!append_page(s)) return kDamaged;
  for (;;) {
    if (s->memory == nullptr) {
      s->memory = malloc(static_cast<size_t>(s->memory_bytes));
      if (s->memory == nullptr) return kOutOfMemory;
    }
    stb_vorbis_alloc alloc;
    alloc.alloc_buffer = static_cast<char*>(s->memory);
    alloc.alloc_buffer_length_in_bytes = s->memory_bytes;
    int used = 0;
    int error = 0;
    s->vorbis = stb_vorbis_open_pushdata(s->buffer, static_cast<int>(s->end), &used, &error, &alloc);
    if (s->vorbis != nullptr) {
      s->begin = static_cast<size_t>(used);
      return nullptr;
    }
    if (error == VORBIS_need_more_data) {
      if (!append_page(s)) return kDamaged;
    } else if (error == VORBIS_outofmem && s->memory_bytes < kMostDecoderBytes) {
      free(s->memory);
      s->memory = nullptr;
      s->memory_bytes *= 2;
    } else {
      return kDamaged;
    }
  }
}

void close_decoder(OggVorbisStream* s) {
  if (s->vorbis != nullptr) stb_vorbis_close(s->vorbis);
  s->vorbis = nullptr;
}

// What the tail of the file tells: the last intact page's granule position,
// whether anything but intact pages follows the first one found, and the
// packets of the intact pages (each decodes to at most max_frame frames).
struct Tail {
  uint64_t granule;  // ~0: no page with a position
  bool damaged;
  uint64_t packets;
  bool from_audio_start;  // the tail is all of the audio pages
};

const char* read_tail(OggVorbisStream* s, Tail* tail) {
  const uint64_t audio_bytes = s->file_length - s->audio_start;
  uint64_t window = audio_bytes < kFirstTailBytes ? audio_bytes : kFirstTailBytes;
  for (;;) {
    *tail = Tail{~uint64_t{0}, false, 0, window == audio_bytes};
    unsigned char* bytes = static_cast<unsigned char*>(malloc(window > 0 ? window : 1));
    if (bytes == nullptr) return kOutOfMemory;
    if (window > 0 && !read_at(s->file, s->file_length - window, bytes, static_cast<size_t>(window))) {
      free(bytes);
      return kReadFailed;
    }
    const size_t length = static_cast<size_t>(window);
    size_t at = 0;
    size_t last_end = 0;
    // A tail that starts at the first audio page starts at a page boundary.
    bool seen = tail->from_audio_start;
    while (at < length) {
      const size_t page_length = intact_page_length(bytes + at, length - at);
      if (page_length == 0) {
        // Bytes that are no intact page: damage once a page has been seen
        // (before it, the tail may start inside a page).
        if (seen) tail->damaged = true;
        at++;
        continue;
      }
      const unsigned char* page = bytes + at;
      const uint64_t granule = le64(page + 6);
      if (granule != ~uint64_t{0}) tail->granule = granule;
      for (size_t i = 0; i < page[26]; i++) tail->packets += page[27 + i] < 255 ? 1 : 0;
      seen = true;
      at += page_length;
      last_end = at;
    }
    free(bytes);
    if (seen && last_end != length) tail->damaged = true;
    if (tail->granule != ~uint64_t{0} || window == audio_bytes || window >= kMostTailBytes) return nullptr;
    window = audio_bytes < window * 4 ? audio_bytes : window * 4;
  }
}

// Decodes the next packet. 1: output ready; 0: the decoder moved on without
// output; -1: it needs another page; -2: it refused the data.
int decode_packet(OggVorbisStream* s) {
  const int before = stb_vorbis_get_sample_offset(s->vorbis);
  int channels = 0;
  float** outputs = nullptr;
  int samples = 0;
  const int used = stb_vorbis_decode_frame_pushdata(s->vorbis, s->buffer + s->begin, static_cast<int>(s->end - s->begin),
                                                    &channels, &outputs, &samples);
  const int error = stb_vorbis_get_error(s->vorbis);
  if (used == 0 && samples == 0) return error == VORBIS__no_error || error == VORBIS_need_more_data ? -1 : -2;
  s->begin += static_cast<size_t>(used);
  if (samples > 0) {
    s->outputs = outputs;
    s->pending = static_cast<uint32_t>(samples);
    s->taken = 0;
    s->output_at = before;
    return 1;
  }
  // A packet the decoder could not decode: it has dropped its state, and
  // what follows would not be the same sound.
  return error == VORBIS__no_error ? 0 : -2;
}

// Makes sure decoded frames are waiting. False at the end of the data.
bool next_output(OggVorbisStream* s) {
  while (s->taken >= s->pending) {
    if (s->broken) return false;
    const int result = decode_packet(s);
    if (result == -1 && !append_page(s)) return false;
    if (result == -2) s->broken = true;
  }
  return true;
}

// Drops `frames` decoded frames.
bool skip_frames(OggVorbisStream* s, uint64_t frames) {
  while (frames > 0) {
    if (!next_output(s)) return false;
    const uint32_t left = s->pending - s->taken;
    const uint32_t n = frames < left ? static_cast<uint32_t>(frames) : left;
    s->taken += n;
    frames -= n;
  }
  return true;
}

// After a restart inside the file: drops decoded frames until `frame`,
// using the positions the decoder learns from the pages.
bool skip_to(OggVorbisStream* s, uint64_t frame) {
  for (;;) {
    if (!next_output(s)) return false;
    if (s->output_at < 0) {
      s->taken = s->pending;  // position not known yet
      continue;
    }
    const uint64_t start = static_cast<uint64_t>(s->output_at) + s->taken;
    if (start > frame) return false;  // started too late
    const uint64_t left = s->pending - s->taken;
    if (frame < start + left) {
      s->taken += static_cast<uint32_t>(frame - start);
      return true;
    }
    s->taken = s->pending;
  }
}

// The first page starting in [from, below) that anchors a position, read
// through the page buffer (which a seek empties anyway).
bool find_anchor(OggVorbisStream* s, uint64_t from, uint64_t below, uint64_t* offset, uint64_t* granule) {
  uint64_t length = s->file_length - from;
  if (length > s->capacity) length = s->capacity;
  if (length < kPageHeaderBytes || !read_at(s->file, from, s->buffer, static_cast<size_t>(length))) return false;
  size_t at = 0;
  while (at + kPageHeaderBytes <= length && from + at < below) {
    const size_t page_length = intact_page_length(s->buffer + at, static_cast<size_t>(length) - at);
    if (page_length == 0) {
      at++;
      continue;
    }
    if (anchors_position(s->buffer + at)) {
      *offset = from + at;
      *granule = le64(s->buffer + at + 6);
      return true;
    }
    at += page_length;
  }
  return false;
}

// Feeds the decoder from the page at `offset` on. The decoder checks and
// skips that page, takes its granule position as where the next one starts,
// and decodes from there.
void restart_at(OggVorbisStream* s, uint64_t offset) {
  stb_vorbis_flush_pushdata(s->vorbis);
  s->begin = s->end = 0;
  s->next_page = offset;
  s->pages_ended = false;
  s->broken = false;
  s->pending = s->taken = 0;
}

bool seek_from_start(OggVorbisStream* s, uint64_t frame) {
  close_decoder(s);
  return open_decoder(s) == nullptr && skip_frames(s, frame);
}

}  // namespace

OggVorbisStream* ogg_vorbis_stream_open(PHYSFS_File* file, OggVorbisLayout* layout, const char** reason) {
  *layout = OggVorbisLayout{};
  OggVorbisStream* s = static_cast<OggVorbisStream*>(calloc(1, sizeof(OggVorbisStream)));
  if (s != nullptr) s->buffer = static_cast<unsigned char*>(malloc(kFirstBufferBytes));
  if (s == nullptr || s->buffer == nullptr) {
    ogg_vorbis_stream_close(s);
    *reason = kOutOfMemory;
    return nullptr;
  }
  s->file = file;
  s->capacity = kFirstBufferBytes;
  s->memory_bytes = kFirstDecoderBytes;
  const PHYSFS_sint64 file_length = PHYSFS_fileLength(file);
  const char* failure = file_length < 0 ? kReadFailed : nullptr;
  if (failure == nullptr) {
    s->file_length = static_cast<uint64_t>(file_length);
    failure = open_decoder(s);
  }
  stb_vorbis_info info{};
  if (failure == nullptr) {
    info = stb_vorbis_get_info(s->vorbis);
    if (info.channels != 1 && info.channels != 2) failure = kChannels;
    else if (info.sample_rate == 0 || info.sample_rate > INT_MAX) failure = kDamaged;
  }
  Tail tail{};
  if (failure == nullptr) {
    s->channels = static_cast<uint32_t>(info.channels);
    s->max_frame = static_cast<uint32_t>(info.max_frame_size);
    s->audio_start = s->next_page - (s->end - s->begin);
    unsigned char first[kPageHeaderBytes];
    s->first_granule = read_at(file, s->audio_start, first, kPageHeaderBytes) && memcmp(first, "OggS", 4) == 0
                           ? le64(first + 6)
                           : ~uint64_t{0};
    failure = read_tail(s, &tail);
  }
  if (failure == nullptr) {
    uint64_t frames = tail.granule >= 0xFFFFFFFFu ? 0 : tail.granule;
    layout->damaged = tail.damaged;
    // A damaged or forged last page can state a length far beyond what the
    // packets hold: when the tail is all of the audio, the length is at most
    // what they decode to (a read that ends early measures it).
    const uint64_t most = tail.packets * s->max_frame;
    if (tail.from_audio_start && frames > most) {
      frames = most;
      layout->damaged = true;
    }
    if (frames == 0) failure = kNoAudio;
    layout->channels = s->channels;
    layout->frequency = info.sample_rate;
    layout->total_frames = frames;
  }
  // The file position is wherever the tail read left it: the next page is
  // read from its offset.
  if (failure != nullptr) {
    *reason = failure;
    ogg_vorbis_stream_close(s);
    return nullptr;
  }
  return s;
}

uint32_t ogg_vorbis_stream_read(OggVorbisStream* s, short* out, uint32_t frames) {
  const uint32_t channels = s->channels;
  uint32_t done = 0;
  while (done < frames && next_output(s)) {
    const uint32_t left = s->pending - s->taken;
    const uint32_t n = frames - done < left ? frames - done : left;
    for (uint32_t c = 0; c < channels; c++) {
      const float* from = s->outputs[c] + s->taken;
      short* to = out + static_cast<size_t>(done) * channels + c;
      for (uint32_t i = 0; i < n; i++) {
        // The decoder's own conversion (round, then clamp), so streamed
        // samples equal those of a whole-file decode.
        union {
          float f;
          int i;
        } temp;
        temp.f = from[i] + (1.5f * (1 << 8) + 0.5f / (1 << 15));
        int v = temp.i - (((150 - 15) << 23) + (1 << 22));
        if (static_cast<unsigned int>(v + 32768) > 65535) v = v < 0 ? -32768 : 32767;
        to[static_cast<size_t>(i) * channels] = static_cast<short>(v);
      }
    }
    s->taken += n;
    done += n;
  }
  return done;
}

bool ogg_vorbis_stream_seek(OggVorbisStream* s, uint64_t frame) {
  // Decoding restarts a few packets before the target, so the position is
  // known before it is reached.
  const uint64_t margin = 4 * static_cast<uint64_t>(s->max_frame);
  if (s->first_granule == ~uint64_t{0} || frame < s->first_granule + margin) return seek_from_start(s, frame);
  const uint64_t target = frame - margin;
  uint64_t low = s->audio_start;  // a page whose position is at most the target
  uint64_t high = s->file_length;
  while (high - low > s->capacity / 2) {
    const uint64_t middle = low + (high - low) / 2;
    uint64_t offset = 0, granule = 0;
    if (!find_anchor(s, middle, high, &offset, &granule) || granule > target) {
      high = middle;
    } else {
      low = offset;
    }
  }
  restart_at(s, low);
  if (skip_to(s, frame)) return true;
  // A position the pages did not anchor in time: from the start.
  return seek_from_start(s, frame);
}

size_t ogg_vorbis_stream_memory(const OggVorbisStream* s) {
  return s->capacity + static_cast<size_t>(s->memory_bytes) + sizeof(OggVorbisStream);
}

void ogg_vorbis_stream_close(OggVorbisStream* s) {
  if (s == nullptr) return;
  close_decoder(s);
  free(s->memory);
  free(s->buffer);
  free(s);
}
