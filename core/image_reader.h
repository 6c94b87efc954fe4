// Reads images of the game file system for sprites, the window icon, image
// cursors and FFI::File#load_image: the header first, so an image whose
// declared size exceeds the limits (renderer.max_image_side pixels on a
// side, renderer.max_image_megabytes decoded) is refused before anything is
// decoded or allocated; then the decode to 8-bit RGBA by stb_image. A
// missing, broken or refused image is logged once per path with the reason.
//
// Threads: any (the render thread for sprites, the simulation thread for
// calcspritebox and load_image). The limits are cvars set on the main or
// simulation thread and only read here.
//
// State: the limits, in one ImageReaderState in image_reader.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kDefaultMaxImageSide = 16384;
inline constexpr uint32_t kDefaultMaxImageMegabytes = 256;

// Registers renderer.max_image_side and renderer.max_image_megabytes (boot).
bool register_image_limit_cvars();

// Decodes `path` to RGBA rows from the top (16-bit images keep the high
// byte of each sample). Returns pixels to free with SDL_free, or nullptr for
// a missing, unreadable, undecodable or too large image (logged under
// "Render" the first time for each path).
uint8_t* read_image_rgba(const char* path, int* out_width, int* out_height);

// True when an image of width x height pixels, 4 bytes each, is within the
// limits.
bool image_size_allowed(long long width, long long height);
