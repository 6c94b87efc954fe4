// Sound sources driven by args.audio. Simulation thread, except
// audio_destroy_all_sources (main thread at shutdown, after the simulation
// thread has ended).
#pragma once

// Destroys every active source and every cached decoded sound.
void audio_destroy_all_sources();
