// Image and font fixtures for render tests.
#include "support/image_fixtures.h"

#include <SDL.h>
#include <stb_image_write.h>

#include <cstring>

#include "support/test_support.h"

namespace {

// Computes the bitwise CRC-32 (reflected polynomial 0xEDB88320) that PNG chunks carry. The mask 0u
// - (crc & 1u) is all ones when the low bit is set and zero otherwise, which avoids a branch.
uint32_t crc32_of(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : bytes) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xFFFFFFFFu;
}

// Writes v big-endian, the byte order PNG uses for lengths, sizes and CRCs.
void put_u32(std::string* out, uint32_t v) {
  out->push_back(static_cast<char>(v >> 24));
  out->push_back(static_cast<char>(v >> 16));
  out->push_back(static_cast<char>(v >> 8));
  out->push_back(static_cast<char>(v));
}

// The length field counts only the data. The CRC covers the four type bytes plus the data, not the
// length.
void put_chunk(std::string* png, const char* type, const std::string& data) {
  put_u32(png, static_cast<uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  png->append(body);
  put_u32(png, crc32_of(body));
}

// A zlib stream of stored (uncompressed) deflate blocks.
std::string zlib_stored(const std::string& raw) {
  std::string out = "\x78\x01";
  size_t position = 0;
  // The do-while emits at least one block, so empty input still yields a final empty stored block.
  // Input is split into blocks of at most 65535 bytes, the largest a stored block can hold.
  do {
    size_t length = raw.size() - position;
    if (length > 65535) length = 65535;
    bool last = position + length == raw.size();
    // The header byte carries only the final-block bit, with block type 0 (stored). It is followed
    // by LEN and its complement NLEN, both little-endian.
    out.push_back(last ? 1 : 0);
    out.push_back(static_cast<char>(length & 0xFF));
    out.push_back(static_cast<char>(length >> 8));
    out.push_back(static_cast<char>(~length & 0xFF));
    out.push_back(static_cast<char>((~length >> 8) & 0xFF));
    out.append(raw, position, length);
    position += length;
  } while (position < raw.size());
  // The stream ends with the Adler-32 checksum of the uncompressed bytes, stored big-endian.
  uint32_t a = 1;
  uint32_t b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  put_u32(&out, (b << 16) | a);
  return out;
}

}  // namespace

std::string encode_png8(int width, int height, const std::vector<uint8_t>& rgba) {
  std::string out;
  stbi_write_png_to_func(
      [](void* context, void* data, int size) {
        static_cast<std::string*>(context)->append(static_cast<char*>(data), size);
      },
      &out, width, height, 4, rgba.data(), width * 4);
  return out;
}

// `rgba` must hold width * height * 4 samples. Each row starts with filter byte 0, and every
// 16-bit sample is written high byte first, as PNG requires.
std::string encode_png16(int width, int height, const std::vector<uint16_t>& rgba) {
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  put_u32(&header, static_cast<uint32_t>(width));
  put_u32(&header, static_cast<uint32_t>(height));
  header += std::string("\x10\x06\x00\x00\x00", 5);  // depth 16, RGBA
  put_chunk(&png, "IHDR", header);
  std::string raw;
  for (int row = 0; row < height; ++row) {
    raw.push_back('\0');  // filter: none
    for (int i = 0; i < width * 4; ++i) {
      uint16_t sample = rgba[static_cast<size_t>(row) * width * 4 + i];
      raw.push_back(static_cast<char>(sample >> 8));
      raw.push_back(static_cast<char>(sample & 0xFF));
    }
  }
  put_chunk(&png, "IDAT", zlib_stored(raw));
  put_chunk(&png, "IEND", "");
  return png;
}

std::vector<uint8_t> solid_rgba(int width, int height, uint32_t rgba) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < pixels.size(); i += 4) {
    // rgba is 0xRRGGBBAA. For example 0xFF000080 gives the bytes 255, 0, 0, 128.
    pixels[i] = static_cast<uint8_t>(rgba >> 24);
    pixels[i + 1] = static_cast<uint8_t>(rgba >> 16);
    pixels[i + 2] = static_cast<uint8_t>(rgba >> 8);
    pixels[i + 3] = static_cast<uint8_t>(rgba);
  }
  return pixels;
}

std::string fallback_font_bytes() {
  // The base path returned by SDL ends with a separator, so the file name is appended directly. A
  // null base path yields "".
  char* base = SDL_GetBasePath();
  if (base == nullptr) return "";
  std::string path = std::string(base) + "font.ttf";
  SDL_free(base);
  return read_os_file(path);
}

std::string without_kerning_tables(std::string font) {
  // Data shorter than the 12-byte font header is returned unchanged.
  if (font.size() < 12) return font;
  auto u16 = [&](size_t at) {
    return (static_cast<unsigned char>(font[at]) << 8) | static_cast<unsigned char>(font[at + 1]);
  };
  // numTables sits at offset 4. The 16-byte table records start at offset 12, each beginning with
  // its 4-byte tag. The loop also stops when a record's tag would run past the end of the data.
  size_t tables = u16(4);
  for (size_t i = 0; i < tables && 12 + i * 16 + 4 <= font.size(); ++i) {
    char* tag = &font[12 + i * 16];
    // Only the tag changes; the table bytes stay in place. A lookup of "kern" or "GPOS" then finds
    // nothing.
    if (std::memcmp(tag, "kern", 4) == 0) std::memcpy(tag, "xern", 4);
    if (std::memcmp(tag, "GPOS", 4) == 0) std::memcpy(tag, "XPOS", 4);
  }
  return font;
}
