// The OpenAL device and context: opened once at boot on the main thread,
// closed once at shutdown. When no playback device opens (no sound card), a
// loopback device is mixed in real time by a pacing thread and the samples
// are discarded, so sounds play, advance and end exactly as they would on a
// real device, silently.
#pragma once

#include <AL/al.h>

bool audio_init();
void audio_quit();

// True once audio_init succeeded and until audio_quit.
bool audio_is_open();
// True when the device is the silent loopback fallback.
bool audio_is_silent_fallback();
// 32-bit float buffer support and its formats (0 when unsupported).
bool audio_float32_supported();
ALenum audio_format_mono_float32();
ALenum audio_format_stereo_float32();

// Trace hooks of the OpenAL implementation; no-ops where it has none.
void audio_trace_push_scope(const char* name);
void audio_trace_pop_scope();
void audio_trace_message(const char* text);
