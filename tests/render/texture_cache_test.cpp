// The texture cache on SDL's dummy driver with a temporary game directory
// mounted in PhysicsFS: lazy loading, the checkerboard, unloading, pixel
// arrays and their managed copies across a device reset, pixel formats,
// calcspritebox, the image loader, the PNG encoder and the HD atlas table.
#include "render/texture_cache.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <mruby.h>
#include <mruby/array.h>
#include <stb_image.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "script/engine_context.h"
#include "core/cvars.h"
#include "core/log.h"
#include "core/file_reports.h"
#include "render/render_state.h"
#include "script/texture_atlas.h"
#include "script/texture_bindings.h"
#include "support/core_state.h"
#include "support/image_fixtures.h"
#include "support/render_harness.h"
#include "support/test_support.h"

namespace {

// Reads a texture's pixels as bytes R, G, B, A by copying it, unblended, into
// a render target of its size.
std::vector<uint8_t> texture_pixels(SDL_Renderer* renderer, SDL_Texture* texture) {
  int w = 0;
  int h = 0;
  SDL_QueryTexture(texture, nullptr, nullptr, &w, &h);
  std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4);
  SDL_Texture* target =
      SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_TARGET, w, h);
  // An empty result makes the comparison fail rather than reading from a target that was never
  // made.
  if (target == nullptr) return {};
  SDL_SetRenderTarget(renderer, target);
  SDL_BlendMode previous;
  // Blending is turned off for the copy so source alpha is written as it is. Otherwise a
  // translucent pixel would be mixed with the target's initial contents. The texture's own mode is
  // put back afterwards.
  SDL_GetTextureBlendMode(texture, &previous);
  SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
  SDL_RenderCopy(renderer, texture, nullptr, nullptr);
  // ABGR8888 read into bytes gives R, G, B, A on a little-endian host, the order kSmallImage and
  // solid_rgba use.
  SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ABGR8888, pixels.data(), w * 4);
  SDL_SetTextureBlendMode(texture, previous);
  SDL_SetRenderTarget(renderer, nullptr);
  SDL_DestroyTexture(target);
  return pixels;
}

// The byte offset is (y * width + x) * 4. The four bytes are packed as 0xRRGGBBAA to match the
// colour constants in the tests.
uint32_t pixel_at(const std::vector<uint8_t>& pixels, int width, int x, int y) {
  const uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

Uint32 texture_format(SDL_Texture* texture) {
  Uint32 format = 0;
  SDL_QueryTexture(texture, &format, nullptr, nullptr, nullptr);
  return format;
}

// A 3 x 2 image whose pixels all differ, so orientation mistakes show.
const std::vector<uint8_t> kSmallImage = {
    0xFF, 0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x00, 0xFF, 0xFF,
    0x10, 0x20, 0x30, 0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x40,
};

// A PNG of w x h transparent pixels whose image data is one valid zlib
// stream of zeros, compressed with fixed Huffman codes as literal 0 then
// matches of 258 bytes at distance 1 (13 bits each): a small file that
// inflates to (1 + 4w) * h bytes.
std::string zero_png(uint32_t width, uint32_t height) {
  // Two-byte zlib header: deflate with no preset dictionary. Its check bits make 0x7801 = 30721 =
  // 31 * 991 a multiple of 31, as zlib requires.
  std::string stream = "\x78\x01";
  uint64_t bits = 0;
  int bit_count = 0;
  // Bits collect in a 64-bit buffer, and whole bytes leave from the low end, which is deflate's
  // packing order.
  auto put_bits = [&](uint32_t value, int count) {  // least significant first
    bits |= static_cast<uint64_t>(value) << bit_count;
    bit_count += count;
    while (bit_count >= 8) {
      stream.push_back(static_cast<char>(bits & 0xFF));
      bits >>= 8;
      bit_count -= 8;
    }
  };
  auto put_code = [&](uint32_t code, int count) {  // Huffman codes: most significant first
    uint32_t reversed = 0;
    // Reversing the code lets put_bits, which writes the least significant bit first, emit the
    // code's most significant bit first.
    for (int i = 0; i < count; i++) reversed |= ((code >> i) & 1u) << (count - 1 - i);
    put_bits(reversed, count);
  };
  // Each row is one filter-type byte plus 4 bytes per pixel, all zero. For 16000 x 16000 that is
  // 16000 * 64001 = 1,024,016,000 bytes.
  const uint64_t total = static_cast<uint64_t>(height) * (1 + static_cast<uint64_t>(width) * 4);
  put_bits(1, 1);  // final block
  put_bits(1, 2);  // fixed Huffman codes
  put_code(0x30, 8);  // literal 0
  // The first byte has to be a literal, because a distance-1 match copies a byte already written.
  // For the 16000-square image, 3,969,054 matches of 258 bytes cover 1,024,015,932 of the
  // remaining 1,024,015,999 bytes. That leaves 67 literals and about 6.45 MB of codes.
  uint64_t left = total - 1;
  for (; left >= 258; left -= 258) {
    put_code(0xC5, 8);  // length 258 (code 285)
    put_code(0, 5);     // distance 1
  }
  for (; left > 0; left--) put_code(0x30, 8);
  put_code(0, 7);  // end of block
  // Pads the last partial byte with zero bits so the checksum starts on a byte boundary.
  if (bit_count > 0) put_bits(0, 8 - bit_count);
  // For all-zero data the first Adler-32 sum stays 1 and the second grows by 1 per byte, so it is
  // total mod 65521. It is written below high byte first.
  const uint32_t adler = (static_cast<uint32_t>(total % 65521) << 16) | 1u;
  for (int shift = 24; shift >= 0; shift -= 8) stream.push_back(static_cast<char>(adler >> shift));

  auto put_u32 = [](std::string* out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>(v >> shift));
  };
  // A chunk is its big-endian length, then type and data, then a CRC-32 over type and data. The
  // CRC is computed here bit by bit with the reflected polynomial. 0u - (crc & 1u) is all ones
  // when the low bit is set, which selects the XOR without a branch.
  auto chunk = [&](std::string* png, const char* type, const std::string& data) {
    put_u32(png, static_cast<uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    png->append(body);
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : body) {
      crc ^= c;
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    put_u32(png, crc ^ 0xFFFFFFFFu);
  };
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  put_u32(&header, width);
  put_u32(&header, height);
  // Bit depth 8, colour type 6, then default compression, default filtering and no interlacing.
  header += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA
  chunk(&png, "IHDR", header);
  chunk(&png, "IDAT", stream);
  chunk(&png, "IEND", "");
  return png;
}

class TextureCacheTest : public GameFsTest {
 protected:
  void SetUp() override {
    GameFsTest::SetUp();
    ASSERT_TRUE(harness.start({{"renderer.start_headless", "true"}})) << SDL_GetError();
    state = harness.state();
    // Clears the per-path error reports and drains the startup log, so each test sees only its own
    // once-per-path messages.
    file_reports_clear();
    take_log_messages();
  }
  void TearDown() override {
    harness.stop();
    GameFsTest::TearDown();
  }
  void write_png(const std::string& path, int w, int h, const std::vector<uint8_t>& rgba) {
    game_dir_.write(path, encode_png8(w, h, rgba));
  }
  // Takes the cache lock for the lookup. find_texture_entry creates an entry for an unknown name,
  // which the tests on "target" and "sprites/never.png" rely on.
  TextureEntry* entry(const char* name) {
    TextureCacheLock lock(state->texture_cache);
    return find_texture_entry(state->texture_cache, name);
  }
  RenderHarness harness;
  RenderState* state = nullptr;
};

TEST_F(TextureCacheTest, CheckerboardFollowsItsRunsAndRedBorder) {
  // The checkerboard is 256 x 256 RGBA, 4 bytes per pixel.
  std::vector<uint8_t> pixels(256 * 256 * 4);
  fill_checkerboard_pixels(pixels.data());
  struct Case {
    int x, y;
    uint32_t rgba;
  };
  const uint32_t red = 0xFF0000FF, black = 0x000000FF, white = 0xFFFFFFFF;
  // The cases fix the pattern. A one-pixel red border runs along all four edges. Inside it,
  // columns fall into 16-pixel bands starting at x = 1 and rows into 16-pixel bands starting at y
  // = 0, and a pixel is white where the two band indices sum to an even number. For example, at
  // (240, 254) the column band is (240 - 1) / 16 = 14 and the row band is 254 / 16 = 15. The sum
  // is odd, so the pixel is black.
  const Case cases[] = {
      {0, 0, red},    {255, 0, red},   {0, 255, red},     {255, 255, red},
      {128, 0, red},  {0, 100, red},   {1, 1, white},     {16, 1, white},
      {17, 1, black}, {32, 1, black},  {33, 1, white},    {1, 15, white},
      {1, 16, black}, {17, 16, white}, {254, 254, white}, {240, 254, black},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pixel_at(pixels, 256, c.x, c.y), c.rgba) << c.x << "," << c.y;
  }
  // The texture made at renderer creation holds the same pixels.
  ASSERT_NE(state->checkerboard_texture, nullptr);
  EXPECT_EQ(texture_pixels(state->renderer, state->checkerboard_texture), pixels);
}

TEST_F(TextureCacheTest, MissingImageAnswersTheCheckerboardAndIsRetried) {
  // A name never seen answers the checkerboard with no entry but with kind image and the
  // checkerboard's 256 x 256 size, so callers can still draw and measure it.
  TextureLookup missing = lookup_texture(state, "sprites/later.png");
  EXPECT_EQ(missing.texture, state->checkerboard_texture);
  EXPECT_EQ(missing.entry, nullptr);
  EXPECT_EQ(missing.kind, TEXTURE_KIND_IMAGE);
  EXPECT_EQ(missing.width, 256);
  EXPECT_EQ(missing.height, 256);
  // A missing or corrupt file is logged once per path with the reason,
  // however often it is drawn.
  game_dir_.write("sprites/corrupt.png", "\x89PNG\r\n\x1a\nthis is not an image");
  EXPECT_EQ(lookup_texture(state, "sprites/corrupt.png").texture, state->checkerboard_texture);
  for (int i = 0; i < 5; i++) {
    lookup_texture(state, "sprites/corrupt.png");
    lookup_texture(state, "sprites/later.png");
  }
  std::vector<std::string> logged = take_log_messages();
  // Exactly two lines: one per path, though each path was looked up six times.
  EXPECT_EQ(logged.size(), 2u) << ::testing::PrintToString(logged);
  EXPECT_TRUE(log_contains(logged, "Render|Couldn't load image 'sprites/later.png': "));
  EXPECT_TRUE(log_contains(logged, "Render|Couldn't load image 'sprites/corrupt.png': "));

  write_png("sprites/later.png", 3, 2, kSmallImage);
  // Once the file exists the next lookup loads it without logging, so a failed load is not
  // remembered as final.
  TextureLookup found = lookup_texture(state, "sprites/later.png");
  EXPECT_NE(found.texture, state->checkerboard_texture);
  EXPECT_EQ(found.width, 3);
  EXPECT_EQ(found.height, 2);
  EXPECT_TRUE(take_log_messages().empty());

  // After a success, the file breaking again is reported again.
  unload_sprite(state, "sprites/later.png");
  game_dir_.write("sprites/later.png", "no longer an image");
  EXPECT_EQ(lookup_texture(state, "sprites/later.png").texture, state->checkerboard_texture);
  logged = take_log_messages();
  EXPECT_TRUE(log_contains(logged, "Render|Couldn't load image 'sprites/later.png': "))
      << ::testing::PrintToString(logged);
}

// A small file whose PNG header declares a huge image (a valid stream of
// zeros that would inflate to gigabytes) is refused from its header: the
// checkerboard is drawn, calcspritebox answers its size, one error is
// logged, and nothing is decoded.
TEST_F(TextureCacheTest, AnImageBombIsRefusedFromItsHeader) {
  const std::string bomb = zero_png(16000, 16000);
  // The file stays under 8 MiB even though its declared pixels would inflate to about a gigabyte.
  ASSERT_LT(bomb.size(), 8u * 1024 * 1024);
  game_dir_.write("sprites/bomb.png", bomb);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(lookup_texture(state, "sprites/bomb.png").texture, state->checkerboard_texture);
    int w = 0;
    int h = 0;
    // measure_sprite answers true with the checkerboard's size, not the 16000 x 16000 the header
    // declares.
    ASSERT_TRUE(measure_sprite(state, "sprites/bomb.png", &w, &h));
    EXPECT_EQ(w, 256);
    EXPECT_EQ(h, 256);
  }
  std::vector<std::string> logged = take_log_messages();
  EXPECT_EQ(logged.size(), 1u) << ::testing::PrintToString(logged);
  EXPECT_TRUE(log_contains(logged, "Render|Refusing image 'sprites/bomb.png': it declares 16000 x "
                                   "16000 pixels, more than the limits"));
  int w = -1;
  int h = -1;
  // The plain loader refuses the same file and writes 0 to the width.
  EXPECT_EQ(load_image_rgba("sprites/bomb.png", &w, &h), nullptr);
  EXPECT_EQ(w, 0);
}

// The limits are cvars: the side and the decoded size each refuse on their
// own; images within both load.
TEST_F(TextureCacheTest, ImageSizeLimitsComeFromTheirCvars) {
  write_png("sprites/small.png", 3, 2, kSmallImage);
  struct Case {
    const char* side;
    const char* megabytes;
    bool loads;
  };
  // Each case sets both limits against the 3 x 2 image, which is 24 bytes. A side of 3 admits its
  // width of 3, and a side of 2 refuses it. Zero megabytes refuses even 24 bytes, and one megabyte
  // admits them.
  const Case cases[] = {
      {"16384", "256", true}, {"3", "256", true}, {"2", "256", false},
      {"16384", "0", false},  {"3", "1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.side) + " " + c.megabytes);
    file_reports_clear();
    ASSERT_TRUE(cvar_assign("renderer.max_image_side", c.side));
    ASSERT_TRUE(cvar_assign("renderer.max_image_megabytes", c.megabytes));
    int w = 0;
    int h = 0;
    uint8_t* pixels = load_image_rgba("sprites/small.png", &w, &h);
    EXPECT_EQ(pixels != nullptr, c.loads);
    SDL_free(pixels);
    EXPECT_EQ(log_contains(take_log_messages(), "Refusing image 'sprites/small.png'"), !c.loads);
  }
  // Restores the limits of the first case so later tests are not refused.
  cvar_assign("renderer.max_image_side", "16384");
  cvar_assign("renderer.max_image_megabytes", "256");
}

TEST_F(TextureCacheTest, ImagesLoadLazilyOnceWithTheirPixelsInOrder) {
  write_png("sprites/small.png", 3, 2, kSmallImage);
  // entry() creates the entry, so it exists with no texture before any lookup.
  TextureEntry* before = entry("sprites/small.png");
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(before->texture, nullptr) << "nothing loads before the first lookup";

  TextureLookup first = lookup_texture(state, "sprites/small.png");
  ASSERT_NE(first.texture, nullptr);
  // The lookup fills that same entry rather than making another.
  EXPECT_EQ(first.entry, before);
  EXPECT_EQ(first.kind, TEXTURE_KIND_IMAGE);
  EXPECT_EQ(first.width, 3);
  EXPECT_EQ(first.height, 2);
  EXPECT_EQ(texture_pixels(state->renderer, first.texture), kSmallImage);

  // Deleting the file does not matter once loaded: the entry keeps its texture.
  game_dir_.write("sprites/small.png", "gone");
  EXPECT_EQ(lookup_texture(state, "sprites/small.png").texture, first.texture);
}

TEST_F(TextureCacheTest, UnloadedImageReloadsItsChangedFile) {
  write_png("sprites/swap.png", 3, 2, kSmallImage);
  TextureLookup first = lookup_texture(state, "sprites/swap.png");
  ASSERT_NE(first.entry, nullptr);
  // Set by hand so the reload below can be seen to clear it.
  first.entry->boundaries_warned = 1;

  unload_sprite(state, "sprites/swap.png");
  // Unloading keeps the entry and drops only its texture.
  EXPECT_EQ(first.entry->texture, nullptr);
  write_png("sprites/swap.png", 5, 4, solid_rgba(5, 4, 0x0000FFFF));
  TextureLookup second = lookup_texture(state, "sprites/swap.png");
  EXPECT_EQ(second.width, 5);
  EXPECT_EQ(second.height, 4);
  EXPECT_EQ(texture_pixels(state->renderer, second.texture), solid_rgba(5, 4, 0x0000FFFF));
  EXPECT_EQ(second.entry->boundaries_warned, 0) << "a reload clears the warning";

  // Unloading a name never seen creates its entry without a texture; an
  // empty name is ignored.
  unload_sprite(state, "sprites/never.png");
  TextureEntry* never = entry("sprites/never.png");
  ASSERT_NE(never, nullptr);
  EXPECT_EQ(never->texture, nullptr);
  unload_sprite(state, "");
}

TEST_F(TextureCacheTest, SixteenBitImagesKeepTheHighByte) {
  // High bytes 0x12, 0x34, 0x56, 0xFF; low bytes chosen so rounding instead
  // of truncation would show.
  std::vector<uint16_t> samples = {0x12FF, 0x34F0, 0x5680, 0xFFFF, 0xAB01, 0x00FF, 0x7F7F, 0x80FF};
  game_dir_.write("sprites/deep.png", encode_png16(2, 1, samples));
  int w = 0;
  int h = 0;
  uint8_t* pixels = load_image_rgba("sprites/deep.png", &w, &h);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 1);
  // Each 16-bit sample keeps its high byte. 0x12FF gives 0x12 where rounding would give 0x13, and
  // 0x7F7F gives 0x7F.
  const uint8_t expected[] = {0x12, 0x34, 0x56, 0xFF, 0xAB, 0x00, 0x7F, 0x80};
  EXPECT_EQ(std::memcmp(pixels, expected, sizeof(expected)), 0);
  SDL_free(pixels);

  // The texture path goes through the same 16-to-8-bit conversion.
  TextureLookup texture = lookup_texture(state, "sprites/deep.png");
  EXPECT_EQ(texture_pixels(state->renderer, texture.texture),
            std::vector<uint8_t>(expected, expected + sizeof(expected)));
}

TEST_F(TextureCacheTest, ImageLoaderRejectsWhatItCannotRead) {
  game_dir_.write("empty.png", "");
  game_dir_.write("text.png", "hello");
  // Each path must fail and still write 0 over the -1 placeholders in both outputs.
  for (const char* path : {"", "absent.png", "empty.png", "text.png", "sprites"}) {
    int w = -1;
    int h = -1;
    EXPECT_EQ(load_image_rgba(path, &w, &h), nullptr) << path;
    EXPECT_EQ(w, 0) << path;
    EXPECT_EQ(h, 0) << path;
  }
}

TEST_F(TextureCacheTest, EveryTextureUsesAFastBlitFormat) {
  write_png("sprites/small.png", 3, 2, kSmallImage);
  std::vector<uint8_t> pixels = solid_rgba(4, 4, 0x11223344);
  // A pixel array goes into the same cache under its name, so lookup_texture finds it like an
  // image.
  upload_pixel_array(state, "canvas", 4, 4, pixels.data(), pixels.size());
  SDL_Texture* textures[] = {
      state->checkerboard_texture,
      lookup_texture(state, "sprites/small.png").texture,
      lookup_texture(state, "canvas").texture,
      create_cache_texture(state->renderer, 8, 8, TEXTURE_KIND_RENDER_TARGET),
  };
  for (SDL_Texture* texture : textures) {
    ASSERT_NE(texture, nullptr);
    Uint32 format = texture_format(texture);
    EXPECT_TRUE(format == SDL_PIXELFORMAT_ABGR8888 || format == SDL_PIXELFORMAT_ARGB8888)
        << SDL_GetPixelFormatName(format);
    SDL_BlendMode blend;
    SDL_GetTextureBlendMode(texture, &blend);
    EXPECT_EQ(blend, SDL_BLENDMODE_BLEND);
  }
  // The render-target texture must have target access. It was made outside the cache, so it is
  // destroyed here.
  int access = -1;
  SDL_QueryTexture(textures[3], nullptr, &access, nullptr, nullptr);
  EXPECT_EQ(access, SDL_TEXTUREACCESS_TARGET);
  SDL_DestroyTexture(textures[3]);
}

TEST_F(TextureCacheTest, PixelArrayUploadsReuseTheirTextureAndKeepACopy) {
  std::vector<uint8_t> first = solid_rgba(2, 2, 0x10203040);
  upload_pixel_array(state, "pa", 2, 2, first.data(), first.size());
  TextureLookup a = lookup_texture(state, "pa");
  ASSERT_NE(a.entry, nullptr);
  EXPECT_EQ(a.width, 2);
  EXPECT_EQ(texture_pixels(state->renderer, a.texture), first);
  ASSERT_NE(a.entry->managed_copy, nullptr);
  EXPECT_EQ(std::memcmp(a.entry->managed_copy, first.data(), first.size()), 0);

  // 16 bytes, the length of a 2 x 2 RGBA image, so the existing texture can be refilled.
  std::vector<uint8_t> same_size = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  upload_pixel_array(state, "pa", 2, 2, same_size.data(), same_size.size());
  TextureLookup b = lookup_texture(state, "pa");
  EXPECT_EQ(b.texture, a.texture) << "same size reuses the texture";
  EXPECT_EQ(texture_pixels(state->renderer, b.texture), same_size);

  std::vector<uint8_t> bigger = solid_rgba(3, 1, 0xAABBCCDD);
  // A different shape, 3 x 1 = 12 bytes. The entry takes the new size, its managed copy holds the
  // new bytes, and its capacity covers at least those 12.
  upload_pixel_array(state, "pa", 3, 1, bigger.data(), bigger.size());
  TextureLookup c = lookup_texture(state, "pa");
  EXPECT_EQ(c.width, 3);
  EXPECT_EQ(c.height, 1);
  EXPECT_EQ(texture_pixels(state->renderer, c.texture), bigger);
  EXPECT_GE(c.entry->managed_capacity, bigger.size());
  EXPECT_EQ(std::memcmp(c.entry->managed_copy, bigger.data(), bigger.size()), 0);
}

TEST_F(TextureCacheTest, InvalidPixelArraysChangeNothing) {
  std::vector<uint8_t> good = solid_rgba(2, 2, 0x01020304);
  upload_pixel_array(state, "pa", 2, 2, good.data(), good.size());
  std::vector<uint8_t> other = solid_rgba(4, 4, 0xFFFFFFFF);
  struct Case {
    const char* name;
    int w, h;
    size_t length;
  };
  // Each case breaks a rule. The length must equal w * h * 4 (15 and 17 against 16, and 63 against
  // 64). Sizes must be positive. The name must be non-empty and non-null. Each rejected upload
  // must leave "pa" at 2 x 2 with its first pixels.
  const Case cases[] = {
      {"pa", 2, 2, 15},  {"pa", 2, 2, 17}, {"pa", 4, 4, 63},    {"pa", 0, 2, 0},
      {"pa", 2, -1, 16}, {"", 2, 2, 16},   {nullptr, 2, 2, 16},
  };
  for (const Case& c : cases) {
    upload_pixel_array(state, c.name, c.w, c.h, other.data(), c.length);
    TextureLookup now = lookup_texture(state, "pa");
    EXPECT_EQ(now.width, 2) << c.w << "x" << c.h << " " << c.length;
    EXPECT_EQ(now.height, 2);
    EXPECT_EQ(texture_pixels(state->renderer, now.texture), good);
  }
  // An empty name finds no entry and answers the checkerboard.
  EXPECT_EQ(lookup_texture(state, "").texture, state->checkerboard_texture);
}

TEST_F(TextureCacheTest, DeviceResetRebuildsPixelArraysFromTheirCopies) {
  // The spam level is needed to capture the reupload line checked below.
  ASSERT_TRUE(start_logging_with({{"log.level", "spam"}}));
  take_log_messages();

  std::vector<uint8_t> pixels = kSmallImage;
  upload_pixel_array(state, "noise", 3, 2, pixels.data(), pixels.size());
  write_png("sprites/small.png", 1, 1, solid_rgba(1, 1, 0x00FF00FF));
  TextureLookup image = lookup_texture(state, "sprites/small.png");
  TextureEntry* noise = entry("noise");
  // A render-target entry keeps its texture through a device reset's image
  // drop; the render-target drop takes it.
  TextureEntry* target = entry("target");
  target->kind = TEXTURE_KIND_RENDER_TARGET;
  target->width = 4;
  target->height = 4;
  target->texture = create_cache_texture(state->renderer, 4, 4, TEXTURE_KIND_RENDER_TARGET);

  // Drops image and pixel-array textures but keeps render targets.
  drop_image_textures(state->texture_cache);
  EXPECT_EQ(noise->texture, nullptr);
  EXPECT_EQ(image.entry->texture, nullptr);
  EXPECT_NE(target->texture, nullptr);

  // A full device reset also drops render targets and recreates the checkerboard.
  handle_render_device_reset(state);
  EXPECT_EQ(target->texture, nullptr);
  EXPECT_NE(state->checkerboard_texture, nullptr);
  take_log_messages();

  // The pixel array is rebuilt from its managed copy rather than a file, and logs that it did.
  TextureLookup back = lookup_texture(state, "noise");
  ASSERT_NE(back.texture, nullptr);
  EXPECT_EQ(back.width, 3);
  EXPECT_EQ(back.height, 2);
  EXPECT_EQ(texture_pixels(state->renderer, back.texture), pixels);
  std::vector<std::string> lines = take_log_messages();
  EXPECT_TRUE(
      log_contains(lines, "Render|Reuploaded managed pixels for 'noise' after device reset"))
      << ::testing::PrintToString(lines);

  // The image comes back from its file, which meanwhile changed.
  write_png("sprites/small.png", 1, 1, solid_rgba(1, 1, 0xFF00FFFF));
  TextureLookup reloaded = lookup_texture(state, "sprites/small.png");
  EXPECT_EQ(texture_pixels(state->renderer, reloaded.texture), solid_rgba(1, 1, 0xFF00FFFF));
  // The image reloads from its file silently, with no error line for its path.
  EXPECT_FALSE(log_contains(take_log_messages(), "sprites/small.png"));
}

TEST_F(TextureCacheTest, TargetsResetDropsOnlyRenderTargets) {
  std::vector<uint8_t> pixels = solid_rgba(2, 2, 0x01020304);
  upload_pixel_array(state, "pa", 2, 2, pixels.data(), pixels.size());
  TextureEntry* target = entry("rt");
  target->kind = TEXTURE_KIND_RENDER_TARGET;
  target->texture = create_cache_texture(state->renderer, 4, 4, TEXTURE_KIND_RENDER_TARGET);
  target->width = 4;
  target->height = 4;
  // Only the render target loses its texture, and the pixel array keeps its texture.
  handle_render_targets_reset(state);
  EXPECT_EQ(target->texture, nullptr);
  EXPECT_NE(entry("pa")->texture, nullptr);
}

TEST_F(TextureCacheTest, EntriesShareBucketsByNameHash) {
  // Many names land in 256 buckets; each keeps its own entry.
  std::vector<TextureEntry*> entries;
  // Six hundred names over 256 buckets put at least three in some bucket, so lookups must walk
  // chains and still return each name's own entry.
  for (int i = 0; i < 600; ++i) {
    std::string name = "n" + std::to_string(i);
    entries.push_back(entry(name.c_str()));
  }
  for (int i = 0; i < 600; ++i) {
    std::string name = "n" + std::to_string(i);
    TextureEntry* again = entry(name.c_str());
    ASSERT_EQ(again, entries[i]) << name;
    EXPECT_STREQ(again->name, name.c_str());
  }
}

class CalcspriteboxTest : public InterpreterTest {
 protected:
  void SetUp() override {
    InterpreterTest::SetUp();
    ASSERT_TRUE(harness.start({{"renderer.start_headless", "true"}})) << SDL_GetError();
    state = harness.state();
    define_texture_bindings(mrb_, g_engine.misc_class);
  }
  void TearDown() override {
    harness.stop();
    InterpreterTest::TearDown();
  }
  RenderHarness harness;
  RenderState* state = nullptr;
};

TEST_F(CalcspriteboxTest, AnswersImageSizesAndTheCheckerboardForMissingFiles) {
  game_dir_.write("sprites/wide.png", encode_png8(7, 3, solid_rgba(7, 3, 0x336699FF)));
  // A missing file measures as the checkerboard, 256 x 256.
  EXPECT_EQ(inspect(eval("FFI::Misc.new.calcspritebox('sprites/wide.png')")), "[7, 3]");
  EXPECT_EQ(inspect(eval("FFI::Misc.new.calcspritebox('sprites/none.png')")), "[256, 256]");
  // Measuring decodes on this thread but leaves the upload to the renderer:
  // the next draw gets the same pixels without reading the file again.
  game_dir_.write("sprites/wide.png", "replaced by garbage");
  TextureLookup drawn = lookup_texture(state, "sprites/wide.png");
  ASSERT_NE(drawn.entry, nullptr);
  EXPECT_EQ(drawn.width, 7);
  EXPECT_EQ(drawn.height, 3);
  EXPECT_EQ(texture_pixels(state->renderer, drawn.texture), solid_rgba(7, 3, 0x336699FF));
  // The decoded pixels held for upload are released once the texture is made.
  EXPECT_EQ(drawn.entry->pending_pixels, nullptr);
  // Loaded textures and pixel arrays answer their current size.
  EXPECT_EQ(inspect(eval("FFI::Misc.new.calcspritebox('sprites/wide.png')")), "[7, 3]");
  std::vector<uint8_t> pixels = solid_rgba(5, 9, 0);
  upload_pixel_array(state, "pa", 5, 9, pixels.data(), pixels.size());
  EXPECT_EQ(inspect(eval("FFI::Misc.new.calcspritebox('pa')")), "[5, 9]");
  // A non-string argument raises.
  EXPECT_EQ(eval_error("FFI::Misc.new.calcspritebox(5)").empty(), false);
}

TEST_F(CalcspriteboxTest, UnloadDropsPixelsMeasuredBeforeIt) {
  game_dir_.write("sprites/s.png", encode_png8(2, 2, solid_rgba(2, 2, 0xFF0000FF)));
  // Measuring decodes the file and keeps its pixels pending for the renderer.
  EXPECT_EQ(inspect(eval("FFI::Misc.new.calcspritebox('sprites/s.png')")), "[2, 2]");
  // Unloading discards those pending pixels, so the next draw reads the new 3 x 1 file instead of
  // the measured 2 x 2 pixels.
  unload_sprite(state, "sprites/s.png");
  game_dir_.write("sprites/s.png", encode_png8(3, 1, solid_rgba(3, 1, 0x00FF00FF)));
  TextureLookup drawn = lookup_texture(state, "sprites/s.png");
  EXPECT_EQ(drawn.width, 3);
  EXPECT_EQ(texture_pixels(state->renderer, drawn.texture), solid_rgba(3, 1, 0x00FF00FF));
}

TEST_F(CalcspriteboxTest, MeasuringOnAnotherThreadIsSerialisedWithRendering) {
  for (int i = 0; i < 8; ++i) {
    std::string path = "sprites/t" + std::to_string(i) + ".png";
    game_dir_.write(path, encode_png8(i + 1, 2, solid_rgba(i + 1, 2, 0x808080FF)));
  }
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  // The thread measures all eight sprites over and over while the main thread draws, unloads and
  // resets. Widths differ per file (i + 1), so any answer mixed up between files or caught
  // mid-reload counts as wrong.
  std::thread simulation([&] {
    while (!stop.load()) {
      for (int i = 0; i < 8; ++i) {
        std::string path = "sprites/t" + std::to_string(i) + ".png";
        int w = 0;
        int h = 0;
        if (!measure_sprite(state, path.c_str(), &w, &h) || w != i + 1 || h != 2) ++wrong;
      }
    }
  });
  for (int round = 0; round < 200; ++round) {
    for (int i = 0; i < 8; ++i) {
      std::string path = "sprites/t" + std::to_string(i) + ".png";
      TextureLookup drawn = lookup_texture(state, path.c_str());
      EXPECT_EQ(drawn.width, i + 1);
      // Every third round unloads each sprite, so measuring keeps racing against reloads.
      if (round % 3 == 0) unload_sprite(state, path.c_str());
    }
    // Full device resets come at rounds 0, 50, 100 and 150.
    if (round % 50 == 0) handle_render_device_reset(state);
  }
  stop.store(true);
  simulation.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(PngEncoderTest, EncodesEightBitRgbaThatDecodesToTheSamePixels) {
  std::vector<uint8_t> pixels = kSmallImage;
  size_t length = 0;
  uint8_t* png = encode_png_rgba(pixels.data(), 3, 2, &length);
  ASSERT_NE(png, nullptr);
  // 33 bytes is the 8-byte signature plus the 25-byte IHDR chunk: 4 bytes of length, 4 of type, 13
  // of data and 4 of CRC.
  ASSERT_GT(length, 33u);
  EXPECT_EQ(std::memcmp(png, "\x89PNG\r\n\x1a\n", 8), 0);
  // The chunk type follows the signature and the 4-byte length. IHDR data starts at offset 16 with
  // width and height, so the bit depth is at 24 and the colour type at 25.
  EXPECT_EQ(std::memcmp(png + 12, "IHDR", 4), 0);
  EXPECT_EQ(png[24], 8) << "bit depth";
  EXPECT_EQ(png[25], 6) << "colour type RGBA";
  int w = 0;
  int h = 0;
  int channels = 0;
  // Requesting 0 channels makes stb report the file's own channel count, which must be 4.
  stbi_uc* decoded = stbi_load_from_memory(png, static_cast<int>(length), &w, &h, &channels, 0);
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 2);
  EXPECT_EQ(channels, 4);
  EXPECT_EQ(std::vector<uint8_t>(decoded, decoded + pixels.size()), pixels);
  stbi_image_free(decoded);
  SDL_free(png);

  // A zero width is refused and writes 0 to the length; null pixels are refused too.
  EXPECT_EQ(encode_png_rgba(pixels.data(), 0, 2, &length), nullptr);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(encode_png_rgba(nullptr, 3, 2, &length), nullptr);
}

class TextureAtlasTableTest : public InterpreterTest {
 protected:
  void TearDown() override {
    texture_atlas_table_clear();
    InterpreterTest::TearDown();
  }
};

TEST_F(TextureAtlasTableTest, StoresTheSevenVariantsOfEachCompletePath) {
  // Kept in a global so the collector leaves it alone while it is read.
  mrb_value answer = eval(R"RUBY(
    info = {}
    [100, 125, 150, 200, 250, 300, 400].each do |s|
      info[:"texture_#{s}"] = "atlas/hero@#{s}.png"
      info[:"texture_#{s}_scale_enum"] = s == 125 ? 100 : s
    end
    incomplete = info.dup
    incomplete.delete(:texture_300_scale_enum)
    $atlas = { "sprites/hero.png" => info, "sprites/broken.png" => incomplete, 5 => info }
  )RUBY");
  // The Ruby code gives each of the seven scales a file and a scale enum, with 125 declaring 100.
  // It returns 1 because only the hero path is stored: the copy missing one key and the integer
  // key 5 are skipped.
  EXPECT_EQ(texture_atlas_table_store(mrb_, answer), 1);
  const char* hero = "sprites/hero.png";
  struct Case {
    int scale;
    const char* path;
    int variant_scale;
  };
  // At 125 the lookup returns 125's own file but reports its declared scale of 100.
  const Case cases[] = {
      {100, "atlas/hero@100.png", 100},
      {125, "atlas/hero@125.png", 100},
      {200, "atlas/hero@200.png", 200},
      {400, "atlas/hero@400.png", 400},
  };
  for (const Case& c : cases) {
    const char* path = nullptr;
    int scale = 0;
    ASSERT_TRUE(texture_atlas_lookup(hero, std::strlen(hero), c.scale, &path, &scale)) << c.scale;
    EXPECT_STREQ(path, c.path);
    EXPECT_EQ(scale, c.variant_scale);
  }
  const char* path = nullptr;
  int scale = 0;
  // 175 is not one of the seven scales, so there is no variant for it.
  EXPECT_FALSE(texture_atlas_lookup(hero, std::strlen(hero), 175, &path, &scale));
  // A path with even one key missing is not stored at all.
  EXPECT_FALSE(texture_atlas_lookup("sprites/broken.png", 18, 100, &path, &scale));
  // The length bounds the name, so only the first 10 bytes are compared, and that prefix matches
  // no stored path.
  EXPECT_FALSE(texture_atlas_lookup(hero, 10, 100, &path, &scale)) << "a prefix is another path";

  // Arrays of pairs are read the same way; clearing empties the table.
  texture_atlas_table_clear();
  EXPECT_FALSE(texture_atlas_lookup(hero, std::strlen(hero), 100, &path, &scale));
  // An empty array and nil both store nothing and answer 0.
  EXPECT_EQ(texture_atlas_table_store(mrb_, eval("[]")), 0);
  EXPECT_EQ(texture_atlas_table_store(mrb_, mrb_nil_value()), 0);
}

}  // namespace
