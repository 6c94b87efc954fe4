// Decoders for sound files read through the game file system: WAV (SDL's
// loader), Ogg Vorbis (stb_vorbis, to signed 16-bit) and MP3 (libmpg123, to
// 32-bit float). Each turns a whole file into one block of interleaved
// samples for an OpenAL buffer. Simulation thread (they run when a sound is
// first played); they hold no state between calls.
#pragma once

#include <cstddef>
#include <cstdint>

struct DecodedSound {
  void* data;                // interleaved samples; release with free_decoded_sound
  uint32_t size;             // bytes of sample data (whole frames)
  uint32_t bits_per_sample;  // 8 (unsigned), 16 (signed) or 32 (float)
  uint32_t channels;         // 1 or 2
  uint32_t frequency;        // sample frames per second, > 0
  bool from_sdl_wav;         // data belongs to SDL's WAV loader
};

// WAV through SDL over the game file system. Accepts unsigned 8-bit, signed
// 16-bit little-endian and, when `float32` is set, 32-bit float data with one
// or two channels and at least one whole sample frame; false for anything
// else (missing file, other formats, no audio data).
bool decode_wav(const char* path, bool float32, DecodedSound* out);

// Ogg Vorbis from a file already in memory. Only pages whose checksum holds
// are decoded (the decoder itself trusts the setup headers): decoding stops
// at the first damaged or incomplete page, and a file without one intact
// page is refused. Accepted with one or two channels and at least one
// decoded frame.
bool decode_vorbis(const unsigned char* file, size_t length, DecodedSound* out);

// MPEG audio (MP3) from a file already in memory, to 32-bit float samples,
// without the encoder's delay and padding when the file records them.
// Accepted with one or two channels and at least one decoded frame.
bool decode_mp3(const unsigned char* file, size_t length, DecodedSound* out);

// The number of leading bytes of `file` made of complete Ogg pages whose
// checksums hold (0 when the file does not start with one).
size_t ogg_intact_prefix(const unsigned char* file, size_t length);

// Opens a Vorbis decoder over `length` bytes of whole Ogg pages with all of
// its memory in one block, returned in `*memory` (free it with free() after
// stb_vorbis_close; nullptr when the open failed). The decoder's own
// allocations leak on some damaged setup headers; in one block nothing can.
struct stb_vorbis;
stb_vorbis* open_vorbis_in_block(const unsigned char* file, int length, void** memory);

void free_decoded_sound(DecodedSound* sound);
