// Incremental WAV, Ogg Vorbis and MP3 decoders over the game file system.
// Used on the audio module's stream thread; nothing here is shared.
#include "audio/stream_decoder.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include <SDL.h>
#include <mpg123.h>
#include <physfs.h>

#include "audio/ogg_vorbis_stream.h"

namespace {

enum class Format { kWav, kVorbis, kMp3 };

}  // namespace

struct StreamDecoder {
  Format format;
  StreamInfo info;
  uint64_t position;
  PHYSFS_File* file;
  uint64_t data_offset;  // WAV: where the sample data starts
  OggVorbisStream* vorbis;
  // MP3.
  mpg123_handle* mpg;
};

namespace {

const char* kNotFound = "not found";
const char* kReadFailed = "the file could not be read";
const char* kUnknownFormat = "not a WAV, Ogg Vorbis or MP3 file";
const char* kChannels = "only mono and stereo sounds play";
const char* kWavEncoding = "unsupported WAV encoding (only 8-bit, 16-bit and 32-bit float PCM play)";
const char* kNoAudio = "no audio data";
const char* kDamagedVorbis = "not an Ogg Vorbis stream, or damaged";
const char* kDamagedMp3 = "damaged MP3 data";
const char* kNoFloat = "32-bit float audio is not supported by the audio device";
const char* kTruncated = "the file is truncated or damaged";
const char* kOutOfMemory = "out of memory";

// Sample frames per byte of an MP3 file above which its tag's length is not
// believed (twice the densest standard frames).
constexpr off_t kMaxMp3FramesPerByte = 48;

uint32_t le16(const unsigned char* at) { return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8; }
uint32_t le32(const unsigned char* at) { return le16(at) | le16(at + 2) << 16; }

// The reason an open failed, from the file system's error code.
const char* open_failure_reason() {
  const PHYSFS_ErrorCode code = PHYSFS_getLastErrorCode();
  if (code == PHYSFS_ERR_NOT_FOUND) return kNotFound;
  if (code == PHYSFS_ERR_NOT_A_FILE) return "not a file";
  if (code == PHYSFS_ERR_SYMLINK_FORBIDDEN) return "a symbolic link (refused)";
  if (code == PHYSFS_ERR_BAD_FILENAME) return "a path the file system refuses";
  return kReadFailed;
}

bool read_exact(PHYSFS_File* file, void* out, size_t length) {
  return PHYSFS_readBytes(file, out, length) == static_cast<PHYSFS_sint64>(length);
}

// --- WAV ---------------------------------------------------------------------

// Walks the RIFF chunks for "fmt " and "data". Returns nullptr on success.
const char* open_wav(StreamDecoder* d, bool float32) {
  unsigned char header[12];
  if (!read_exact(d->file, header, 12) || memcmp(header, "RIFF", 4) != 0 || memcmp(header + 8, "WAVE", 4) != 0) {
    return kUnknownFormat;
  }
  const PHYSFS_sint64 file_length = PHYSFS_fileLength(d->file);
  bool have_format = false;
  uint32_t tag = 0, channels = 0, rate = 0, bits = 0;
  for (;;) {
    unsigned char chunk[8];
    if (!read_exact(d->file, chunk, 8)) return have_format ? kNoAudio : kUnknownFormat;
    const uint32_t size = le32(chunk + 4);
    const PHYSFS_sint64 body = PHYSFS_tell(d->file);
    if (memcmp(chunk, "fmt ", 4) == 0) {
      unsigned char fmt[40] = {};
      const uint32_t take = size < sizeof(fmt) ? size : sizeof(fmt);
      if (size < 16 || !read_exact(d->file, fmt, take)) return kUnknownFormat;
      tag = le16(fmt);
      channels = le16(fmt + 2);
      rate = le32(fmt + 4);
      bits = le16(fmt + 14);
      // WAVE_FORMAT_EXTENSIBLE names the real encoding in its sub-format.
      if (tag == 0xFFFE && take >= 26) tag = le16(fmt + 24);
      have_format = true;
    } else if (memcmp(chunk, "data", 4) == 0) {
      if (!have_format) return kUnknownFormat;
      if (!((tag == 1 && (bits == 8 || bits == 16)) || (tag == 3 && bits == 32))) return kWavEncoding;
      if (tag == 3 && !float32) return kNoFloat;
      if (channels != 1 && channels != 2) return kChannels;
      if (rate == 0 || rate > INT_MAX) return kUnknownFormat;
      d->info.channels = channels;
      d->info.frequency = rate;
      d->info.bits_per_sample = bits;
      d->data_offset = static_cast<uint64_t>(body);
      const uint64_t frame_bytes = stream_frame_bytes(&d->info);
      uint64_t available = file_length < body ? 0 : static_cast<uint64_t>(file_length - body);
      uint64_t declared = size;
      // Writers that stream to a pipe leave the size at its maximum.
      if (declared == 0xFFFFFFFFu || declared == 0) declared = available;
      if (available < declared) d->info.damage = kTruncated;
      const uint64_t usable = available < declared ? available : declared;
      d->info.total_frames = usable / frame_bytes;
      if (d->info.total_frames == 0) return d->info.damage != nullptr ? kTruncated : kNoAudio;
      return nullptr;
    }
    // Chunks are padded to an even size.
    if (!PHYSFS_seek(d->file, static_cast<PHYSFS_uint64>(body) + size + (size & 1))) {
      return have_format ? kNoAudio : kUnknownFormat;
    }
  }
}

long read_wav(StreamDecoder* d, void* out, uint32_t frames, const char** reason) {
  const uint32_t frame_bytes = stream_frame_bytes(&d->info);
  const PHYSFS_sint64 got = PHYSFS_readBytes(d->file, out, static_cast<PHYSFS_uint64>(frames) * frame_bytes);
  if (got < 0) {
    *reason = kReadFailed;
    return -1;
  }
  return static_cast<long>(got / frame_bytes);
}

// --- Ogg Vorbis ----------------------------------------------------------------

const char* open_vorbis(StreamDecoder* d) {
  OggVorbisLayout layout;
  const char* reason = nullptr;
  d->vorbis = ogg_vorbis_stream_open(d->file, &layout, &reason);
  if (d->vorbis == nullptr) return reason;
  d->info.channels = layout.channels;
  d->info.frequency = layout.frequency;
  d->info.bits_per_sample = 16;
  d->info.total_frames = layout.total_frames;
  if (layout.damaged) d->info.damage = kTruncated;
  return nullptr;
}

// --- MP3 -------------------------------------------------------------------------

mpg123_ssize_t physfs_read(void* handle, void* buffer, size_t count) {
  const PHYSFS_sint64 got = PHYSFS_readBytes(static_cast<PHYSFS_File*>(handle), buffer, count);
  return got < 0 ? -1 : static_cast<mpg123_ssize_t>(got);
}

off_t physfs_seek(void* handle, off_t offset, int whence) {
  PHYSFS_File* file = static_cast<PHYSFS_File*>(handle);
  PHYSFS_sint64 base = 0;
  if (whence == SEEK_CUR) base = PHYSFS_tell(file);
  if (whence == SEEK_END) base = PHYSFS_fileLength(file);
  const PHYSFS_sint64 target = base + offset;
  if (base < 0 || target < 0 || !PHYSFS_seek(file, static_cast<PHYSFS_uint64>(target))) return -1;
  return static_cast<off_t>(target);
}

const char* open_mp3(StreamDecoder* d, bool float32) {
  if (!float32) return kNoFloat;
  mpg123_init();
  int error = MPG123_OK;
  d->mpg = mpg123_new(nullptr, &error);
  if (d->mpg == nullptr) return kOutOfMemory;
  mpg123_param(d->mpg, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
  // Frames decoded before a seek target: a layer III frame may take bits
  // from up to 511 bytes before it, several frames at low bit rates, so the
  // first frames after a seek come out exactly as in a decode from the start.
  mpg123_param(d->mpg, MPG123_PREFRAMES, 4, 0.0);
  mpg123_format_none(d->mpg);
  const long* rates = nullptr;
  size_t rate_count = 0;
  mpg123_rates(&rates, &rate_count);
  for (size_t i = 0; i < rate_count; i++) {
    mpg123_format(d->mpg, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
  }
  long rate = 0;
  int channels = 0;
  int encoding = 0;
  if (mpg123_replace_reader_handle(d->mpg, physfs_read, physfs_seek, nullptr) != MPG123_OK ||
      mpg123_open_handle(d->mpg, d->file) != MPG123_OK ||
      mpg123_getformat(d->mpg, &rate, &channels, &encoding) != MPG123_OK) {
    return kUnknownFormat;
  }
  if (channels != 1 && channels != 2) return kChannels;
  if (rate <= 0 || encoding != MPG123_ENC_FLOAT_32) return kUnknownFormat;
  // The encoder's tag (when it wrote one, as LAME does) states the exact
  // length, so playback starts at once; a file cut short is noticed when
  // its data ends early. Without a tag the length is only an estimate from
  // the file size: a scan walks every frame header once to make it exact.
  // (Seeks are exact either way: the decoder reads frame headers up to the
  // target.)
  long encoder_delay = -1;
  double unused = 0.0;
  const bool tagged = mpg123_getstate(d->mpg, MPG123_ENC_DELAY, &encoder_delay, &unused) == MPG123_OK &&
                      encoder_delay >= 0;
  if (!tagged && mpg123_scan(d->mpg) != MPG123_OK) return kDamagedMp3;
  off_t frames = mpg123_length(d->mpg);
  // A damaged or forged tag can claim far more than the file holds (millions
  // of frames in a few kilobytes). The densest standard MPEG audio frames
  // carry 24 sample frames per byte: a tag claiming more than twice that is
  // not trusted, and the scan gives the real length.
  const PHYSFS_sint64 file_bytes = PHYSFS_fileLength(d->file);
  if (tagged && file_bytes >= 0 && frames > static_cast<off_t>(file_bytes) * kMaxMp3FramesPerByte) {
    if (mpg123_scan(d->mpg) != MPG123_OK) return kDamagedMp3;
    frames = mpg123_length(d->mpg);
    d->info.damage = kTruncated;  // it holds less than its tag says
  }
  if (frames <= 0) return kNoAudio;
  d->info.channels = static_cast<uint32_t>(channels);
  d->info.frequency = static_cast<uint32_t>(rate);
  d->info.bits_per_sample = 32;
  d->info.total_frames = static_cast<uint64_t>(frames);
  return nullptr;
}

long read_mp3(StreamDecoder* d, void* out, uint32_t frames, const char** reason) {
  const uint32_t frame_bytes = stream_frame_bytes(&d->info);
  unsigned char* bytes = static_cast<unsigned char*>(out);
  size_t wanted = static_cast<size_t>(frames) * frame_bytes;
  size_t total = 0;
  while (total < wanted) {
    size_t done = 0;
    const int result = mpg123_read(d->mpg, bytes + total, wanted - total, &done);
    total += done - done % frame_bytes;
    if (result == MPG123_OK) continue;
    if (result == MPG123_NEW_FORMAT) {
      long rate = 0;
      int channels = 0;
      int encoding = 0;
      mpg123_getformat(d->mpg, &rate, &channels, &encoding);
      // A change of layout mid-stream would break the interleaving: the
      // stream ends where it changes.
      if (static_cast<uint32_t>(rate) == d->info.frequency && static_cast<uint32_t>(channels) == d->info.channels) {
        continue;
      }
      break;
    }
    if (result == MPG123_DONE) break;
    if (total > 0) break;  // report what was decoded; the error returns next time
    *reason = kDamagedMp3;
    return -1;
  }
  return static_cast<long>(total / frame_bytes);
}

}  // namespace

StreamDecoder* stream_decoder_open(const char* path, bool float32, const char** reason) {
  *reason = nullptr;
  StreamDecoder* d = static_cast<StreamDecoder*>(SDL_calloc(1, sizeof(StreamDecoder)));
  if (d == nullptr) {
    *reason = kOutOfMemory;
    return nullptr;
  }
  d->file = PHYSFS_isInit() ? PHYSFS_openRead(path) : nullptr;
  if (d->file == nullptr) {
    *reason = PHYSFS_isInit() ? open_failure_reason() : kReadFailed;
    SDL_free(d);
    return nullptr;
  }
  unsigned char magic[12] = {};
  const PHYSFS_sint64 got = PHYSFS_readBytes(d->file, magic, sizeof(magic));
  const char* failure = nullptr;
  if (got < 0) {
    failure = kReadFailed;
  } else if (got == 0) {
    failure = kNoAudio;
  } else if (got >= 12 && memcmp(magic, "RIFF", 4) == 0 && memcmp(magic + 8, "WAVE", 4) == 0) {
    d->format = Format::kWav;
    failure = PHYSFS_seek(d->file, 0) ? open_wav(d, float32) : kReadFailed;
    if (failure == nullptr && !PHYSFS_seek(d->file, d->data_offset)) failure = kReadFailed;
  } else if (got >= 4 && memcmp(magic, "OggS", 4) == 0) {
    d->format = Format::kVorbis;
    failure = open_vorbis(d);
  } else {
    d->format = Format::kMp3;
    failure = PHYSFS_seek(d->file, 0) ? open_mp3(d, float32) : kReadFailed;
  }
  if (failure != nullptr) {
    *reason = failure;
    stream_decoder_close(d);
    return nullptr;
  }
  return d;
}

const StreamInfo* stream_decoder_info(const StreamDecoder* decoder) { return &decoder->info; }

uint64_t stream_decoder_position(const StreamDecoder* decoder) { return decoder->position; }

long stream_decoder_read(StreamDecoder* d, void* out, uint32_t frames, const char** reason) {
  *reason = nullptr;
  const uint64_t left = d->info.total_frames - d->position;
  if (frames > left) frames = static_cast<uint32_t>(left);
  if (frames == 0) return 0;
  long got = 0;
  switch (d->format) {
    case Format::kWav:
      got = read_wav(d, out, frames, reason);
      break;
    case Format::kVorbis:
      got = static_cast<long>(ogg_vorbis_stream_read(d->vorbis, static_cast<short*>(out), frames));
      break;
    case Format::kMp3:
      got = read_mp3(d, out, frames, reason);
      break;
  }
  if (got > 0) d->position += static_cast<uint64_t>(got);
  if (got >= 0 && static_cast<uint32_t>(got) < frames) {
    // The data ended before the length its headers stated.
    d->info.damage = kTruncated;
    d->info.total_frames = d->position;
  }
  return got;
}

bool stream_decoder_seek(StreamDecoder* d, uint64_t frame, const char** reason) {
  *reason = nullptr;
  if (frame >= d->info.total_frames) {
    // At the end nothing is left to read; the codecs refuse that position.
    d->position = d->info.total_frames;
    return true;
  }
  bool moved = false;
  switch (d->format) {
    case Format::kWav:
      moved = PHYSFS_seek(d->file, d->data_offset + frame * stream_frame_bytes(&d->info)) != 0;
      if (!moved) *reason = kReadFailed;
      break;
    case Format::kVorbis:
      moved = ogg_vorbis_stream_seek(d->vorbis, frame);
      if (!moved) *reason = kDamagedVorbis;
      break;
    case Format::kMp3:
      moved = mpg123_seek(d->mpg, static_cast<off_t>(frame), SEEK_SET) >= 0;
      if (!moved) *reason = kDamagedMp3;
      break;
  }
  if (moved) d->position = frame;
  return moved;
}

size_t stream_decoder_memory(const StreamDecoder* d) {
  return sizeof(StreamDecoder) + (d->vorbis != nullptr ? ogg_vorbis_stream_memory(d->vorbis) : 0);
}

void stream_decoder_close(StreamDecoder* d) {
  if (d == nullptr) return;
  if (d->mpg != nullptr) {
    mpg123_close(d->mpg);
    mpg123_delete(d->mpg);
  }
  ogg_vorbis_stream_close(d->vorbis);
  if (d->file != nullptr) PHYSFS_close(d->file);
  SDL_free(d);
}
