// Game metadata: the 19 locked game_metadata.* cvars and the reader of
// "metadata/game_metadata.txt". Main thread, during boot.
#pragma once

// Registers the 19 cvars with their defaults, each locked right after
// registration. False when a registration fails.
bool register_game_metadata_cvars();
// Reads the metadata file through the game file system and fills the cvars.
bool read_game_metadata(const char* path);
