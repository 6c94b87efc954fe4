// Screenshot checking for the drawing end-to-end tests: decoded PNG
// screenshots, a view that addresses them in the game's logical
// coordinates (y upward, origin bottom-left), the expected result of each
// blend mode, and the checkerboard drawn for missing images, all computed
// from the drawing rules rather than from earlier output.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

struct GoldenPixel {
  int r = 0;
  int g = 0;
  int b = 0;
  int a = 255;
  bool operator==(const GoldenPixel& other) const = default;
};
std::ostream& operator<<(std::ostream& out, const GoldenPixel& pixel);

// True when every channel differs by at most `tolerance`.
bool golden_near(const GoldenPixel& actual, const GoldenPixel& expected, int tolerance);

// An 8-bit RGBA image decoded from a PNG file.
class GoldenImage {
 public:
  // nullopt when the file is missing or does not decode.
  static std::optional<GoldenImage> load(const std::string& path);
  int width() const { return width_; }
  int height() const { return height_; }
  // Pixel (column, row) from the top-left; opaque magenta outside.
  GoldenPixel at(int column, int row) const;
  const std::vector<uint8_t>& rgba() const { return rgba_; }

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<uint8_t> rgba_;
};

// A screenshot of the logical region (x, y, w, h), taken at `scale` output
// pixels per logical unit: addresses its pixels by logical points.
struct CanvasView {
  const GoldenImage* image = nullptr;
  double region_x = 0;
  double region_y = 0;
  double region_h = 720;
  double scale = 1.0;

  // The pixel covering the logical point (x, y).
  GoldenPixel at(double x, double y) const;
  int column_of(double x) const;
  int row_of(double y) const;
};

// What blend mode `blendmode_enum` (0 none, 1 alpha, 2 additive, 3 modulate,
// 4 multiply) makes of the source colour over an opaque destination.
GoldenPixel golden_blend(int blendmode_enum, const GoldenPixel& source,
                         const GoldenPixel& destination);

// Texel (row, column) of the 256 x 256 missing-image checkerboard: 16-pixel
// black and white squares (rows switch at 16, 32, ..., columns at 1, 17,
// 33, ...; row 0 starts black at column 0) inside a one-pixel red border.
GoldenPixel golden_checkerboard_texel(int row, int column);
