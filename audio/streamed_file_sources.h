// What the two halves of the sound sources share: audio_sources.cpp starts,
// updates and stops every kind of source; streamed_file_sources.cpp runs the
// loading and streaming phases of sound files. Simulation thread.
#pragma once

#include "audio/audio_sources.h"

// audio_sources.cpp: position, gain and pitch to OpenAL; a file source
// started from its cache entry.
void audio_apply_source_settings(const AudioSource* source);
void audio_start_cached_file(AudioSource* source, CachedSoundBuffer* entry);

// streamed_file_sources.cpp: a new file source waits for `stream`.
void streamed_source_begin_loading(AudioSource* source, SoundStream* stream);
// Moves a streaming source to `seconds` (inside the sound): what is queued
// is dropped and the stream decodes from there.
void streamed_source_seek(AudioSource* source, float seconds);
// One frame of a loading or streaming source: looping, seek and settings
// applied, ready chunks queued, pause and position read back. A loaded file
// that joined the cache leaves it in the cached phase.
void streamed_source_update(AudioSource* source);
// Frees the queue buffers and gives the stream back.
void streamed_source_release(AudioSource* source);
