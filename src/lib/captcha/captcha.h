// Captcha pictures: a short code drawn as a small noisy paletted PNG, handed to
// the page as Base64. Nothing is stored; one picture per page view.
//
// The fonts are DejaVu Sans Mono (Regular and Bold Oblique), held in the
// executable as byte blocks; drawing uses the Regular face.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace lib::captcha {

struct RGBA {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const RGBA&, const RGBA&) = default;
};

inline constexpr std::size_t kPaletteSize = 11;
inline constexpr int kNoisePixels = 550;

// One palette index per pixel, rows top to bottom.
struct Image {
  int width = 0;
  int height = 0;
  std::array<RGBA, kPaletteSize> palette{};
  std::vector<std::uint8_t> pix;

  std::uint8_t At(int x, int y) const { return pix[static_cast<std::size_t>(y) * width + x]; }
};

// Draws the text at the font size (pixels; 72 dots per inch) on a width × height
// picture with a fresh palette and 550 noise pixels.
base::Result<Image> New(std::string_view text, double font_size, int width, int height);
// The same with a chosen number of noise pixels (tests draw without noise).
base::Result<Image> Draw(std::string_view text, double font_size, int width, int height, int noise);

// The PNG of the image (indexed colour with the palette's transparency), as
// standard Base64 with padding and no line breaks.
base::Result<std::string> Base64PNG(const Image& image);
base::Result<std::vector<std::uint8_t>> EncodePNG(const Image& image);

// The package's font resources by path ("font/DejaVuSansMono.ttf",
// "font/DejaVuSansMono-BoldOblique.ttf"); nullopt for an unknown path.
std::optional<std::span<const std::uint8_t>> Asset(std::string_view path);
// The file names under a resource folder ("font").
std::vector<std::string> AssetDir(std::string_view dir);

// Whether FreeType starts and reads both embedded fonts; when it does not, New answers an error.
bool Available();

}  // namespace lib::captcha
