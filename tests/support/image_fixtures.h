// Image and font files for render tests: PNG encoders for 8-bit and 16-bit
// RGBA fixtures, the fallback font beside the test executable, and a copy of
// a font with its kerning tables hidden.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// An 8-bit RGBA PNG of w x h pixels (4 bytes each, rows from the top).
std::string encode_png8(int width, int height, const std::vector<uint8_t>& rgba);
// A 16-bit RGBA PNG (colour type 6, bit depth 16): 4 samples per pixel.
std::string encode_png16(int width, int height, const std::vector<uint16_t>& rgba);
// w x h pixels all of one colour (bytes r, g, b, a).
std::vector<uint8_t> solid_rgba(int width, int height, uint32_t rgba);

// The bytes of "font.ttf" beside the test executable ("" when missing).
std::string fallback_font_bytes();
// The font with its "kern" and "GPOS" table tags renamed, so nothing finds
// them: a font that cannot kern.
std::string without_kerning_tables(std::string font);
