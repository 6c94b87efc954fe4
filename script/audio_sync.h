// The script side of audio: the per-frame walk of args.audio that starts a
// source for every new entry, pushes each entry's settings to its source,
// writes the position back and removes the entries whose sound ended; and
// the callback that pulls samples from a script callable.
//
// Threads: the simulation thread (it owns the interpreter).
#pragma once

#include <cstdint>

// Once per frame, after the frame's drawing: synchronises the sources with
// args.audio (the runtime's `audio` Hash), destroys the sources whose entries
// are gone, and renders the frame's audio when capturing
// (audio.capture_file).
//
// A handle under `cptr` that is not the handle of a live source (its sound
// was destroyed and the game put the Hash back, or it is some other native
// handle) is dropped and the entry starts as a new sound, from its
// `playtime`.
void sync_audio_sources();

// The ProceduralCallback of dynamic sources driven by scripts. `user_data`
// points at an mrb_value holding the callable; its `call` must return an
// Array of numbers (interleaved samples). Anything else, a number that is
// not an Integer or Float, or an exception (reported) ends the stream.
float* script_procedural_callback(void* user_data, uint32_t* sample_count);
