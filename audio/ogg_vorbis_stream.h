// An Ogg Vorbis stream read from an open file a page at a time, so a long
// track starts after reading only its headers and its tail, and holds a few
// pages of compressed data instead of the whole file.
//
//   Open    reads the header pages and opens stb_vorbis's push decoder on
//           them; the length is the granule position of the last intact page
//           in the file's tail.
//   Read    feeds the decoder one page at a time, each page checked against
//           its checksum when it is read: the stream ends at the first
//           damaged or incomplete page, wherever it is.
//   Seek    bisects the file for a page shortly before the target, restarts
//           the decoder there and decodes up to the exact frame. Positions
//           before the second audio page are reached by decoding from the
//           start (the decoder is opened again on the headers).
//
// Threads: a stream is used by one thread at a time (the audio module's
// stream thread); streams share no state.
#pragma once

#include <cstddef>
#include <cstdint>

#include <physfs.h>

struct OggVorbisStream;

struct OggVorbisLayout {
  uint32_t channels;      // 1 or 2 (others are refused)
  uint32_t frequency;     // sample frames per second
  uint64_t total_frames;  // from the last intact page's granule position
  // The tail shows damage (a last page cut short, junk after the last page,
  // a damaged page between intact ones): the stream is known to end early.
  bool damaged;
};

// Opens the Ogg Vorbis stream of `file` (not taken: the caller closes it
// after ogg_vorbis_stream_close). nullptr on failure with `*reason` set to a
// static text.
OggVorbisStream* ogg_vorbis_stream_open(PHYSFS_File* file, OggVorbisLayout* layout, const char** reason);

// Decodes up to `frames` sample frames as interleaved signed 16-bit samples.
// Returns the number decoded: fewer only where the intact data ends.
uint32_t ogg_vorbis_stream_read(OggVorbisStream* stream, short* out, uint32_t frames);

// Continues from sample frame `frame` (below the length). False when the
// file could not be repositioned or decoded up to it.
bool ogg_vorbis_stream_seek(OggVorbisStream* stream, uint64_t frame);

// Bytes the stream holds: the decoder's memory block and the page buffer.
size_t ogg_vorbis_stream_memory(const OggVorbisStream* stream);

void ogg_vorbis_stream_close(OggVorbisStream* stream);
