// Sound file decoders: SDL's WAV loader over the game file system,
// stb_vorbis for Ogg Vorbis and libmpg123 for MP3. Simulation thread.
#include "audio/sound_decoders.h"

#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <SDL.h>
#include <mpg123.h>

// The codec is linked from Debian's libstb; only its declarations are needed.
#define STB_VORBIS_HEADER_ONLY
#include <stb_vorbis.h>

#include "core/game_fs.h"

namespace {

// --- WAV --------------------------------------------------------------------

uint32_t whole_frames(uint32_t size, uint32_t channels, uint32_t bits) {
  // Called only after decode_wav has checked bits and channels, so frame_bytes is 1 to 8 and never
  // 0. For example, 1001 bytes of 16-bit stereo (4-byte frames) round down to 1000.
  const uint32_t frame_bytes = channels * bits / 8;
  return size - size % frame_bytes;
}

// --- Ogg page checksums -------------------------------------------------------

// CRC-32 of Ogg pages: polynomial 0x04c11db7, most significant bit first,
// initial value 0, no final inversion.
constexpr std::array<uint32_t, 256> make_ogg_crc_table() {
  // Entry i is the register after byte i, placed in the top eight bits, is shifted through eight
  // polynomial steps.
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t r = i << 24;
    for (int bit = 0; bit < 8; bit++) r = (r & 0x80000000u) ? (r << 1) ^ 0x04c11db7u : r << 1;
    table[i] = r;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kOggCrcTable = make_ogg_crc_table();

uint32_t ogg_crc_update(uint32_t crc, const unsigned char* data, size_t length) {
  // The table-driven form of the same CRC: the top byte of the register is combined with the next
  // data byte, and the table supplies the eight shifts at once.
  for (size_t i = 0; i < length; i++) crc = (crc << 8) ^ kOggCrcTable[((crc >> 24) ^ data[i]) & 0xff];
  return crc;
}

// Ogg header fields are little-endian. This assembles one from four bytes regardless of their
// alignment.
uint32_t read_le32(const unsigned char* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

// --- MP3 ----------------------------------------------------------------------

struct MemoryReader {
  const unsigned char* data;
  size_t size;
  // Stays between 0 and size: memory_read clamps each read and memory_seek refuses targets outside
  // that range.
  size_t position;
};

mpg123_ssize_t memory_read(void* handle, void* buffer, size_t count) {
  MemoryReader* reader = static_cast<MemoryReader*>(handle);
  // At the end of the data left is 0, so the read copies nothing and returns 0.
  size_t left = reader->size - reader->position;
  if (count > left) count = left;
  memcpy(buffer, reader->data + reader->position, count);
  reader->position += count;
  return static_cast<mpg123_ssize_t>(count);
}

off_t memory_seek(void* handle, off_t offset, int whence) {
  MemoryReader* reader = static_cast<MemoryReader*>(handle);
  // SEEK_SET, and any other whence value, keeps base at 0.
  off_t base = 0;
  if (whence == SEEK_CUR) base = static_cast<off_t>(reader->position);
  if (whence == SEEK_END) base = static_cast<off_t>(reader->size);
  off_t target = base + offset;
  // A target equal to size, the very end of the data, is allowed. Anything before 0 or past the
  // end answers -1 and leaves position unchanged.
  if (target < 0 || target > static_cast<off_t>(reader->size)) return -1;
  reader->position = static_cast<size_t>(target);
  return target;
}

// Set after the first successful mpg123_init, so later handles skip initialisation.
bool g_mpg123_ready = false;

// A decoder handle set to deliver 32-bit float samples at every rate, mono
// or stereo, quietly. nullptr when the library cannot make one.
mpg123_handle* new_float_decoder() {
  if (!g_mpg123_ready) {
    if (mpg123_init() != MPG123_OK) return nullptr;
    g_mpg123_ready = true;
  }
  int error = MPG123_OK;
  mpg123_handle* handle = mpg123_new(nullptr, &error);
  if (handle == nullptr) return nullptr;
  mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
  // Clears every accepted output format first, so the loop below leaves 32-bit float as the only
  // encoding, at each supported rate, for mono and stereo.
  mpg123_format_none(handle);
  const long* rates = nullptr;
  size_t rate_count = 0;
  mpg123_rates(&rates, &rate_count);
  for (size_t i = 0; i < rate_count; i++) {
    mpg123_format(handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
  }
  return handle;
}

}  // namespace

// *out is reset first, so after a false return it holds no data and free_decoded_sound does
// nothing with it.
bool decode_wav(const char* path, bool float32, DecodedSound* out) {
  *out = DecodedSound{};
  SDL_RWops* stream = game_fs_open_rwops(path);
  if (stream == nullptr) return false;
  SDL_AudioSpec wav_format;
  Uint8* data = nullptr;
  Uint32 size = 0;
  // The argument 1 makes SDL close the stream itself, on failure too, so no path in this function
  // closes it.
  if (SDL_LoadWAV_RW(stream, 1, &wav_format, &data, &size) == nullptr) return false;
  uint32_t bits = 0;
  if (wav_format.format == AUDIO_S16LSB) bits = 16;
  if (wav_format.format == AUDIO_U8) bits = 8;
  // Float data counts only when float32 is set. Otherwise bits stays 0 and the file is refused
  // below.
  if (wav_format.format == AUDIO_F32LSB && float32) bits = 32;
  if (bits == 0 || (wav_format.channels != 1 && wav_format.channels != 2) || wav_format.freq <= 0) {
    SDL_FreeWAV(data);
    return false;
  }
  // A file whose data holds no whole sample frame has nothing to play.
  if (whole_frames(size, wav_format.channels, bits) == 0) {
    SDL_FreeWAV(data);
    return false;
  }
  out->data = data;
  // The bytes past the last whole frame stay in SDL's block and are released together with it.
  out->size = whole_frames(size, wav_format.channels, bits);
  out->bits_per_sample = bits;
  out->channels = wav_format.channels;
  out->frequency = static_cast<uint32_t>(wav_format.freq);
  // The block came from SDL's WAV loader, so free_decoded_sound releases it with SDL_FreeWAV
  // rather than free.
  out->from_sdl_wav = true;
  return true;
}

size_t ogg_intact_prefix(const unsigned char* file, size_t length) {
  size_t position = 0;
  // Each pass checks one page: 27 fixed header bytes, segment_count lacing values, then a body
  // whose length is their sum. A short, mismatched or non-OggS page stops the walk at the end of
  // the last good page.
  while (length - position >= 27 && memcmp(file + position, "OggS", 4) == 0) {
    const unsigned char* page = file + position;
    const size_t segment_count = page[26];
    const size_t header_length = 27 + segment_count;
    if (length - position < header_length) break;
    size_t body_length = 0;
    // Each lacing value is at most 255, so a body holds at most 255 * 255 = 65025 bytes.
    for (size_t i = 0; i < segment_count; i++) body_length += page[27 + i];
    // Compared against the bytes remaining after the header. That difference cannot wrap, because
    // the check above ensured the header fits.
    if (length - position - header_length < body_length) break;
    const unsigned char zeros[4] = {0, 0, 0, 0};
    // The checksum covers the whole page with its own field, bytes 22 to 25, taken as zero: bytes
    // 0 to 21, four zero bytes, then the rest of the header and the body.
    uint32_t crc = ogg_crc_update(0, page, 22);
    crc = ogg_crc_update(crc, zeros, 4);
    crc = ogg_crc_update(crc, page + 26, header_length - 26 + body_length);
    // A mismatch ends the prefix before this page, so any intact pages after a damaged one are
    // left out as well.
    if (crc != read_le32(page + 22)) break;
    position += header_length + body_length;
  }
  return position;
}

stb_vorbis* open_vorbis_in_block(const unsigned char* file, int length, void** memory) {
  // The decoder cannot tell the memory it needs before it has read the
  // setup: the block grows until the open succeeds or fails otherwise.
  *memory = nullptr;
  // Tries 256 KiB, 512 KiB, and so on, doubling up to 64 MiB: nine attempts at most.
  for (int bytes = 256 * 1024; bytes <= 64 * 1024 * 1024; bytes *= 2) {
    void* block = malloc(static_cast<size_t>(bytes));
    // A failed malloc gives up at once instead of trying a still larger block.
    if (block == nullptr) return nullptr;
    stb_vorbis_alloc alloc;
    alloc.alloc_buffer = static_cast<char*>(block);
    alloc.alloc_buffer_length_in_bytes = bytes;
    int error = 0;
    stb_vorbis* vorbis = stb_vorbis_open_memory(file, length, &error, &alloc);
    if (vorbis != nullptr) {
      *memory = block;
      return vorbis;
    }
    free(block);
    // Only an out-of-memory refusal is worth a bigger block. Any other error comes from the data
    // itself, and retrying would not change it.
    if (error != VORBIS_outofmem) return nullptr;
  }
  return nullptr;
}

bool decode_vorbis(const unsigned char* file, size_t length, DecodedSound* out) {
  *out = DecodedSound{};
  // Only the intact prefix reaches the decoder. The INT_MAX limit is there because stb_vorbis
  // takes the length as an int.
  size_t intact = ogg_intact_prefix(file, length);
  if (intact == 0 || intact > static_cast<size_t>(INT_MAX)) return false;
  void* memory = nullptr;
  stb_vorbis* vorbis = open_vorbis_in_block(file, static_cast<int>(intact), &memory);
  if (vorbis == nullptr) return false;
  stb_vorbis_info info = stb_vorbis_get_info(vorbis);
  const int channels = info.channels;
  // Closing the decoder before freeing its block follows open_vorbis_in_block's rule, here and
  // after the loop.
  if ((channels != 1 && channels != 2) || info.sample_rate == 0) {
    stb_vorbis_close(vorbis);
    free(memory);
    return false;
  }
  // Room for at least one more frame of up to 4096 samples per channel is
  // kept before every decode call.
  const size_t chunk = static_cast<size_t>(channels) * 4096;
  // Starts at one chunk, e.g. 8192 shorts for stereo.
  size_t capacity = chunk;
  size_t used = 0;
  short* samples = static_cast<short*>(malloc(capacity * sizeof(short)));
  bool failed = samples == nullptr;
  while (!failed) {
    // capacity - used is at least chunk before every call: after a growth, 2 * capacity - used >=
    // capacity >= chunk, so a whole frame always fits.
    int frames = stb_vorbis_get_frame_short_interleaved(vorbis, channels, samples + used,
                                                        static_cast<int>(capacity - used));
    // stb_vorbis answers 0 at the end of the given bytes or on a decode error. Both end the sound
    // with what was decoded so far.
    if (frames == 0) break;
    used += static_cast<size_t>(frames) * channels;
    if (capacity - used < chunk) {
      // Keeps the doubled buffer's byte size (capacity * 2 shorts of 2 bytes) within uint32_t, the
      // type of out->size.
      if (capacity > UINT32_MAX / 4) {
        failed = true;
        break;
      }
      short* grown = static_cast<short*>(realloc(samples, capacity * 2 * sizeof(short)));
      if (grown == nullptr) {
        failed = true;
        break;
      }
      samples = grown;
      capacity *= 2;
    }
  }
  stb_vorbis_close(vorbis);
  free(memory);
  // A file that decodes no frame at all is refused.
  if (failed || used == 0) {
    free(samples);
    return false;
  }
  out->data = samples;
  // Fits in uint32_t because of the capacity limit in the loop.
  out->size = static_cast<uint32_t>(used * sizeof(short));
  out->bits_per_sample = 16;
  out->channels = static_cast<uint32_t>(channels);
  out->frequency = info.sample_rate;
  return true;
}

bool decode_mp3(const unsigned char* file, size_t length, DecodedSound* out) {
  *out = DecodedSound{};
  // Each call makes its own handle, and every return below deletes it.
  mpg123_handle* handle = new_float_decoder();
  if (handle == nullptr) return false;
  // reader lives in this stack frame and is used by the handle only until mpg123_delete.
  MemoryReader reader{file, length, 0};
  long rate = 0;
  int channels = 0;
  int encoding = 0;
  // Checked in order: the first failure skips the rest. The encoding test holds because float32 is
  // the only format enabled on the handle.
  if (mpg123_replace_reader_handle(handle, memory_read, memory_seek, nullptr) != MPG123_OK ||
      mpg123_open_handle(handle, &reader) != MPG123_OK ||
      mpg123_getformat(handle, &rate, &channels, &encoding) != MPG123_OK ||
      (channels != 1 && channels != 2) || rate <= 0 || encoding != MPG123_ENC_FLOAT_32) {
    mpg123_delete(handle);
    return false;
  }

  // Reads of 4096 / channels frames; the output grows to the larger of twice
  // its size and what the read needs; a short read ends the stream.
  const size_t frames_per_read = 4096 / static_cast<size_t>(channels);
  // With 1 channel this is 4096 frames, with 2 channels 2048 frames: 4096 floats either way,
  // exactly the size of temporary.
  const size_t read_bytes = frames_per_read * channels * sizeof(float);
  float temporary[4096];
  float* samples = nullptr;
  size_t capacity = 0;  // floats
  size_t used = 0;
  bool failed = false;
  for (;;) {
    size_t done = 0;
    int result = mpg123_read(handle, temporary, read_bytes, &done);
    if (result == MPG123_NEW_FORMAT) {
      // A change of format mid-stream would break the interleaving; keep
      // what came before it unless it is the same format again.
      long new_rate = 0;
      int new_channels = 0;
      int new_encoding = 0;
      mpg123_getformat(handle, &new_rate, &new_channels, &new_encoding);
      // On a repeat of the same format, nothing from that read is copied and reading goes on.
      if (new_rate == rate && new_channels == channels && new_encoding == encoding) continue;
      break;
    }
    // Rounds done down to whole frames. For example, 100 bytes of stereo float are 100 / 8 = 12
    // frames, which gives 24 floats.
    const size_t count = done / (sizeof(float) * channels) * channels;
    if (count > 0) {
      if (used + count > capacity) {
        // Doubles the capacity, or grows to exactly what is needed when that is larger, as on the
        // first read from capacity 0.
        size_t grown_capacity = capacity * 2 > used + count ? capacity * 2 : used + count;
        // Keeps used * sizeof(float) within the uint32_t stored in out->size.
        if (grown_capacity > UINT32_MAX / sizeof(float)) {
          failed = true;
          break;
        }
        float* grown = static_cast<float*>(realloc(samples, grown_capacity * sizeof(float)));
        if (grown == nullptr) {
          failed = true;
          break;
        }
        samples = grown;
        capacity = grown_capacity;
      }
      memcpy(samples + used, temporary, count * sizeof(float));
      used += count;
    }
    // Any result other than MPG123_OK ends decoding, whether the end of the stream or an error.
    // The samples already copied are kept either way.
    if (result != MPG123_OK || done < read_bytes) break;
  }
  mpg123_delete(handle);
  if (failed || used == 0) {
    free(samples);
    return false;
  }
  out->data = samples;
  out->size = static_cast<uint32_t>(used * sizeof(float));
  out->bits_per_sample = 32;
  out->channels = static_cast<uint32_t>(channels);
  out->frequency = static_cast<uint32_t>(rate);
  return true;
}

// Releases data with whatever allocated it: SDL_FreeWAV for SDL's WAV block, free for the
// decoders' malloc/realloc blocks. The reset afterwards makes a second call do nothing.
void free_decoded_sound(DecodedSound* sound) {
  if (sound->data != nullptr) {
    if (sound->from_sdl_wav) {
      SDL_FreeWAV(static_cast<Uint8*>(sound->data));
    } else {
      free(sound->data);
    }
  }
  *sound = DecodedSound{};
}
