// The HD texture atlas table: for each sprite path the script layer's
// texture atlas search found, the file to draw at each of the seven texture
// scales. Built at boot on the main thread, read by the sprite writers on
// the simulation thread afterwards; never both at once.
#pragma once

#include <cstddef>

#include <mruby.h>

// Texture scale enums of the seven variants, in table order.
inline constexpr int kTextureAtlasScales[7] = {100, 125, 150, 200, 250, 300, 400};

// Empties the table.
void texture_atlas_table_clear();
// Stores the runtime's answer to get_texture_atlas(sprites_directory): its
// to_a gives [path, info] pairs, and info holds the Strings :texture_100 ...
// :texture_400 and the Integers :texture_100_scale_enum ...
// :texture_400_scale_enum. Pairs missing any of the fourteen are skipped.
// Returns the number of paths stored.
int texture_atlas_table_store(mrb_state* mrb, mrb_value answer);
// Asks the runtime's get_texture_atlas(sprites_directory) and stores its
// answer (boot, main thread, once the runtime exists). Returns the number of
// paths stored.
int texture_atlas_table_load(mrb_state* mrb, const char* sprites_directory);
// The variant of `path` (length bytes) for a texture scale enum: true with
// its path (owned by the table) and scale enum when the table has the path
// and the enum is one of the seven; false otherwise.
bool texture_atlas_lookup(const char* path, size_t length, int texture_scale_enum,
                          const char** out_path, int* out_scale_enum);
