// Incremental decoders for sound files read through the game file system:
// open a file, learn its layout and exact length from its headers, then read
// it block by block, seek to any sample frame and start again at frame 0.
//
//   WAV         plain PCM (unsigned 8-bit, signed 16-bit) and 32-bit float,
//               read straight from the file in blocks.
//   Ogg Vorbis  read a page at a time (ogg_vorbis_stream.h): opening reads
//               the headers and the file's tail (for the length), playing
//               holds a few pages. Each page's checksum is checked as it is
//               read: the stream ends at the first damaged or incomplete page.
//   MP3         libmpg123 reading the file through the game file system,
//               length from a scan of the frame headers, gapless.
//
// Every failure carries a short reason for the log ("not found", "not a
// WAV, Ogg Vorbis or MP3 file", "3 channels (only mono and stereo play)").
//
// Threads: a decoder is used by one thread at a time (the audio module's
// stream thread); decoders share no state.
#pragma once

#include <cstddef>
#include <cstdint>

struct StreamDecoder;

struct StreamInfo {
  uint32_t channels;         // 1 or 2
  uint32_t frequency;        // sample frames per second
  uint32_t bits_per_sample;  // 8 (unsigned), 16 (signed) or 32 (float)
  uint64_t total_frames;     // playable sample frames
  // The file holds less than it declares (a truncated download, a damaged
  // page): playback ends after total_frames with this reason. Known at open
  // for WAV and Ogg Vorbis; set by the read that finds the data ending early
  // otherwise (total_frames then becomes what was read).
  const char* damage;
};

// Opens and probes `path`. nullptr on failure, with `*reason` set to a static
// text. `float32` tells whether 32-bit float output can be played (MP3 and
// float WAV need it).
StreamDecoder* stream_decoder_open(const char* path, bool float32, const char** reason);
const StreamInfo* stream_decoder_info(const StreamDecoder* decoder);

// Reads up to `frames` sample frames at the current position into `out`
// (interleaved, in the info's sample format). Returns the number read: fewer
// only at the end of the playable data; -1 when reading or decoding failed
// (`*reason` set).
long stream_decoder_read(StreamDecoder* decoder, void* out, uint32_t frames, const char** reason);

// Moves the position to `frame` (clamped to the length). False when the file
// could not be repositioned (`*reason` set).
bool stream_decoder_seek(StreamDecoder* decoder, uint64_t frame, const char** reason);

// The position of the next frame read.
uint64_t stream_decoder_position(const StreamDecoder* decoder);

// Bytes the decoder holds besides the caller's buffers: for Ogg Vorbis the
// pages read ahead and the codec's memory block. (WAV holds none; libmpg123
// keeps its own buffers, which are not counted.)
size_t stream_decoder_memory(const StreamDecoder* decoder);

void stream_decoder_close(StreamDecoder* decoder);

// Bytes of one sample frame in the info's format.
inline uint32_t stream_frame_bytes(const StreamInfo* info) {
  return info->channels * info->bits_per_sample / 8;
}
