// Sound sources and the decoded-sound cache. Sources arrive with the audio
// work; until then there is nothing to destroy at shutdown.
#include "audio/audio_sources.h"

void audio_destroy_all_sources() {}
