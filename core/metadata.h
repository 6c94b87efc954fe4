// Game metadata: the 19 locked game_metadata.* cvars and the reader of
// "metadata/game_metadata.txt". Main thread, during boot.
#pragma once

// Registers the 19 cvars with their defaults, each locked right after
// registration. False when a registration fails.
bool register_game_metadata_cvars();
// Reads the metadata file through the game file system and fills the cvars.
bool read_game_metadata(const char* path);

// Store-publishing keys in the metadata file are fatal: the log's fatal path
// flushes what was logged and ends the process with status 1. Tests replace
// that exit with this function to observe it without the process ending;
// read_game_metadata then returns false. nullptr restores the real exit.
using MetadataExitHook = void (*)(int status);
void set_metadata_exit_hook(MetadataExitHook hook);
