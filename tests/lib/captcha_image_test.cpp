#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <set>
#include <string>
#include <vector>

#include <png.h>

#include "lib/captcha/captcha.h"
#include "support/matchers.h"

namespace {

using testsupport::IsOk;

// Without FreeType or the embedded fonts the sign-in page could not show its picture.
TEST(Captcha, FreeTypeReadsTheEmbeddedFonts) {
  ASSERT_TRUE(lib::captcha::Available()) << "FreeType did not start or could not read the embedded DejaVu fonts";
}

// Columns that hold a glyph pixel (an index other than the background).
std::set<int> InkColumns(const lib::captcha::Image& img) {
  std::set<int> cols;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x)
      if (img.At(x, y) != 1) cols.insert(x);
  return cols;
}

struct Decoded {
  png_uint_32 width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

// Decodes with libpng itself; a PNG with indices beyond its palette fails here.
bool DecodePNG(const std::vector<std::uint8_t>& bytes, Decoded& out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return false;
  image.format = PNG_FORMAT_RGBA;
  out.width = image.width;
  out.height = image.height;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  bool ok = png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) != 0;
  png_image_free(&image);
  return ok;
}

TEST(Captcha, PictureDecodesWithItsPalette) {
  auto img = lib::captcha::New("123456", 24, 210, 35);
  ASSERT_THAT(img, IsOk());
  ASSERT_EQ(img->pix.size(), 210u * 35u);
  for (auto p : img->pix) ASSERT_LT(p, lib::captcha::kPaletteSize);
  const auto& pal = img->palette;
  EXPECT_EQ(pal[0], (lib::captcha::RGBA{255, 255, 255, 0}));
  for (std::uint8_t c : {pal[1].r, pal[1].g, pal[1].b}) EXPECT_GE(c, 250);
  for (std::size_t i = 2; i < lib::captcha::kPaletteSize; ++i) {
    EXPECT_EQ(pal[i].a, 255);
    EXPECT_LE(std::max({pal[i].r, pal[i].g, pal[i].b}), 10);
    // The shade keeps the background's channel differences.
    EXPECT_EQ(pal[1].r - pal[i].r, pal[1].g - pal[i].g);
  }

  auto png = lib::captcha::EncodePNG(*img);
  ASSERT_THAT(png, IsOk());
  Decoded d;
  ASSERT_TRUE(DecodePNG(*png, d));
  EXPECT_EQ(d.width, 210u);
  EXPECT_EQ(d.height, 35u);
  for (std::size_t i = 0; i < img->pix.size(); ++i) {
    const auto& want = pal[img->pix[i]];
    ASSERT_EQ(d.rgba[i * 4], want.r);
    ASSERT_EQ(d.rgba[i * 4 + 3], want.a);
  }

  auto b64 = lib::captcha::Base64PNG(*img);
  ASSERT_TRUE(b64);
  EXPECT_EQ(b64->size() % 4, 0u);
  EXPECT_TRUE(b64->starts_with("iVBORw0KGgo"));  // the PNG signature
  EXPECT_EQ(b64->find('\n'), std::string::npos);
  std::vector<std::uint8_t> back(b64->size());
  int n =
      EVP_DecodeBlock(back.data(), reinterpret_cast<const unsigned char*>(b64->data()), static_cast<int>(b64->size()));
  ASSERT_GE(n, static_cast<int>(png->size()));
  back.resize(png->size());  // EVP_DecodeBlock keeps the padding's zero bytes
  EXPECT_EQ(back, *png);
}

TEST(Captcha, EveryPictureDiffers) {
  auto a = lib::captcha::New("4242", 24, 210, 35);
  auto b = lib::captcha::New("4242", 24, 210, 35);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->pix != b->pix || a->palette != b->palette);
}

TEST(Captcha, GlyphPlacement) {
  // Nothing but background without text and noise.
  auto blank = lib::captcha::Draw("", 24, 210, 35, 0);
  ASSERT_TRUE(blank);
  EXPECT_TRUE(InkColumns(*blank).empty());
  // Noise alone touches at most 550 pixels.
  auto noisy = lib::captcha::Draw("", 24, 210, 35, lib::captcha::kNoisePixels);
  ASSERT_TRUE(noisy);
  int touched = 0;
  for (auto p : noisy->pix) touched += p != 1;
  EXPECT_LE(touched, lib::captcha::kNoisePixels);
  EXPECT_GT(touched, 0);

  // A two-byte letter moves the next one two places on: "W" starts near x = 2 × 24 − 2.
  auto wide = lib::captcha::Draw("жW", 24, 210, 35, 0);
  ASSERT_TRUE(wide);
  auto cols = InkColumns(*wide);
  ASSERT_FALSE(cols.empty());
  EXPECT_TRUE(std::none_of(cols.begin(), cols.end(), [](int x) { return x >= 26 && x < 45; }));
  EXPECT_TRUE(std::any_of(cols.begin(), cols.end(), [](int x) { return x >= 46; }));

  // Text beyond the right edge is clipped.
  auto clipped = lib::captcha::Draw("0123456789ABCDEFGHIJ", 24, 210, 35, 0);
  ASSERT_TRUE(clipped);
  EXPECT_EQ(clipped->pix.size(), 210u * 35u);
}

TEST(Captcha, FontResources) {
  auto r = lib::captcha::Asset("font/DejaVuSansMono.ttf");
  ASSERT_TRUE(r);
  EXPECT_GT(r->size(), 100000u);
  EXPECT_EQ((*r)[0], 0x00);  // TrueType version 1.0
  EXPECT_EQ((*r)[1], 0x01);
  EXPECT_TRUE(lib::captcha::Asset("font/DejaVuSansMono-BoldOblique.ttf"));
  EXPECT_FALSE(lib::captcha::Asset("font/sample.ttf"));
  EXPECT_EQ(lib::captcha::AssetDir("font"),
            (std::vector<std::string>{"DejaVuSansMono.ttf", "DejaVuSansMono-BoldOblique.ttf"}));
}

TEST(Captcha, RefusesBadSizesAndImages) {
  EXPECT_FALSE(lib::captcha::New("1", 24, 0, 35));
  EXPECT_FALSE(lib::captcha::New("1", 0, 210, 35));
  lib::captcha::Image bad;
  bad.width = 2;
  bad.height = 1;
  bad.pix = {1, 11};
  EXPECT_FALSE(lib::captcha::EncodePNG(bad));
}

}  // namespace
