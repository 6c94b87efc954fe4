// Screenshot checking helpers; see golden_image.h.
#include "support/golden_image.h"

#include <stb_image.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "support/test_support.h"

std::ostream& operator<<(std::ostream& out, const GoldenPixel& pixel) {
  return out << "(" << pixel.r << ", " << pixel.g << ", " << pixel.b << ", " << pixel.a << ")";
}

// The four channels are compared independently with absolute differences, so a tolerance of 0
// means an exact match.
bool golden_near(const GoldenPixel& actual, const GoldenPixel& expected, int tolerance) {
  return std::abs(actual.r - expected.r) <= tolerance &&
         std::abs(actual.g - expected.g) <= tolerance &&
         std::abs(actual.b - expected.b) <= tolerance &&
         std::abs(actual.a - expected.a) <= tolerance;
}

// An empty read counts as missing. stb is asked for 4 components, so every loaded image is RGBA
// with width * height * 4 bytes.
std::optional<GoldenImage> GoldenImage::load(const std::string& path) {
  std::string bytes = read_os_file(path);
  if (bytes.empty()) return std::nullopt;
  int width = 0;
  int height = 0;
  int channels = 0;
  stbi_uc* pixels =
      stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                            static_cast<int>(bytes.size()), &width, &height, &channels, 4);
  if (pixels == nullptr) return std::nullopt;
  GoldenImage image;
  image.width_ = width;
  image.height_ = height;
  image.rgba_.assign(pixels, pixels + static_cast<size_t>(width) * height * 4);
  stbi_image_free(pixels);
  return image;
}

GoldenPixel GoldenImage::at(int column, int row) const {
  // Out-of-range coordinates return opaque magenta instead of failing, so a wrong address shows up
  // as an obvious colour mismatch.
  if (column < 0 || row < 0 || column >= width_ || row >= height_) return {255, 0, 255, 255};
  const uint8_t* p = &rgba_[(static_cast<size_t>(row) * width_ + column) * 4];
  return {p[0], p[1], p[2], p[3]};
}

int CanvasView::column_of(double x) const {
  // For example, with region_x 100 and scale 2, the logical x 100.75 maps to floor(1.5) = column
  // 1.
  return static_cast<int>(std::floor((x - region_x) * scale));
}

int CanvasView::row_of(double y) const {
  // The row counts down from the region's top because logical y points upward. With region_y 0,
  // region_h 720 and scale 1, y 719.5 gives row 0, while y 0 gives row 720, which is outside the
  // image and reads as magenta.
  return static_cast<int>(std::floor((region_y + region_h - y) * scale));
}

GoldenPixel CanvasView::at(double x, double y) const { return image->at(column_of(x), row_of(y)); }

GoldenPixel golden_blend(int blendmode_enum, const GoldenPixel& source,
                         const GoldenPixel& destination) {
  // Each channel is rounded and clamped to 0..255. All modes except 0 and the alpha default keep
  // the destination's alpha.
  const double alpha = source.a / 255.0;
  auto channel = [](double value) {
    return static_cast<int>(std::lround(std::clamp(value, 0.0, 255.0)));
  };
  auto each = [&](auto formula) {
    return GoldenPixel{channel(formula(source.r, destination.r)),
                       channel(formula(source.g, destination.g)),
                       channel(formula(source.b, destination.b)), destination.a};
  };
  switch (blendmode_enum) {
    case 0:  // the source replaces the pixel, alpha included
      return source;
    case 2:  // additive: source times its alpha, added
      return each([&](double s, double d) { return s * alpha + d; });
    case 3:  // modulate: colours multiplied, alpha ignored
      return each([&](double s, double d) { return s * d / 255.0; });
    case 4:  // multiply: modulate, plus the destination where the source is clear
      return each([&](double s, double d) { return s * d / 255.0 + d * (1.0 - alpha); });
    default: {  // alpha blending
      // For example, source (255, 0, 0, 128) over (0, 0, 255, 255) has alpha 128/255. That gives r
      // = 128 and b = 255 * 127/255 = 127, and the alpha becomes 128 + 127 = 255.
      GoldenPixel result = each([&](double s, double d) { return s * alpha + d * (1.0 - alpha); });
      result.a = channel(source.a + destination.a * (1.0 - alpha));
      return result;
    }
  }
}

GoldenPixel golden_checkerboard_texel(int row, int column) {
  // Outer rows and columns 0 and 255 are red. Inside, for example, row 20 and column 20 give runs
  // 1 and (35)/16 = 2, an odd sum, so the texel is white. Row 1 gives black at column 17 but white
  // at column 16.
  if (row == 0 || column == 0 || row == 255 || column == 255) return {255, 0, 0, 255};
  int row_run = row / 16;
  int column_run = (column + 15) / 16;  // runs start at columns 1, 17, 33, ...
  bool black = (row_run + column_run) % 2 == 0;
  int value = black ? 0 : 255;
  return {value, value, value, 255};
}
