/*
 * Draws a text with FreeType into a picture of palette indices and turns that picture into PNG
 * bytes and Base64 text, all in memory. New calls Draw, which makes a fresh palette, blends each
 * glyph over the background and then scatters noise. Base64PNG calls EncodePNG, which checks the
 * image before WritePNG hands it to libpng. Glyph shades are snapped to the palette, so pixels
 * stay valid indices throughout. Failures come back as error results.
 */
#include "lib/captcha/captcha.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <memory>

#include "lib/random/random.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>

// The fonts, taken from the system's DejaVu package when this file is compiled.
asm(R"(
  .section .rodata
  .balign 16
  .globl tolm_captcha_mono_r
  .hidden tolm_captcha_mono_r
tolm_captcha_mono_r:
  .incbin "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
  .globl tolm_captcha_mono_r_end
  .hidden tolm_captcha_mono_r_end
tolm_captcha_mono_r_end:
  .balign 16
  .globl tolm_captcha_mono_bi
  .hidden tolm_captcha_mono_bi
tolm_captcha_mono_bi:
  .incbin "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-BoldOblique.ttf"
  .globl tolm_captcha_mono_bi_end
  .hidden tolm_captcha_mono_bi_end
tolm_captcha_mono_bi_end:
  .previous
)");
// extern "C" keeps these names equal to the assembler labels. Each _end label stands one past the
// last font byte, so a start and end pair gives the span.
extern "C" const std::uint8_t tolm_captcha_mono_r[], tolm_captcha_mono_r_end[];
extern "C" const std::uint8_t tolm_captcha_mono_bi[], tolm_captcha_mono_bi_end[];

namespace lib::captcha {

namespace {

constexpr std::string_view kRegular = "font/DejaVuSansMono.ttf";
constexpr std::string_view kBoldOblique = "font/DejaVuSansMono-BoldOblique.ttf";

[[maybe_unused]] int Rand(int from, int to) { return static_cast<int>(lib::random::Int(from, to)); }

// Channels shifted down together until the smallest is k (0 to 255 − largest).
[[maybe_unused]] RGBA Shade(RGBA c) {
  int lo = std::min({c.r, c.g, c.b});
  int hi = std::max({c.r, c.g, c.b});
  if (hi > 255) return c;
  // The shift k - lo keeps the differences between channels: (250, 251, 253) with k = 2 moves by
  // -248 to (2, 3, 5). The largest result is at most 255 - lo, so no channel overflows.
  int n = Rand(0, 255 - hi) - lo;
  return RGBA{static_cast<std::uint8_t>(c.r + n), static_cast<std::uint8_t>(c.g + n),
              static_cast<std::uint8_t>(c.b + n), 255};
}

// Entry 0 is transparent white, entry 1 the opaque near-white background, and the rest are opaque
// near-black shades of entry 1, with channels from 0 to 5.
[[maybe_unused]] std::array<RGBA, kPaletteSize> MakePalette() {
  std::array<RGBA, kPaletteSize> p{};
  p[0] = RGBA{255, 255, 255, 0};
  p[1] = RGBA{static_cast<std::uint8_t>(Rand(250, 255)), static_cast<std::uint8_t>(Rand(250, 255)),
              static_cast<std::uint8_t>(Rand(250, 255)), 255};
  for (std::size_t i = 2; i < kPaletteSize; ++i) p[i] = Shade(p[1]);
  return p;
}

// The palette entry nearest to the colour (sum of squared channel differences).
[[maybe_unused]] std::uint8_t Nearest(const std::array<RGBA, kPaletteSize>& p, int r, int g, int b, int a) {
  std::uint8_t best = 0;
  long best_d = -1;
  for (std::size_t i = 0; i < p.size(); ++i) {
    long dr = r - p[i].r, dg = g - p[i].g, db = b - p[i].b, da = a - p[i].a;
    // Alpha weighs as much as a colour channel, which keeps opaque colours away from the
    // transparent entry 0.
    long d = dr * dr + dg * dg + db * db + da * da;
    // A negative best_d means nothing has been compared yet; on a tie the lower index stays.
    if (best_d < 0 || d < best_d) {
      best_d = d;
      best = static_cast<std::uint8_t>(i);
    }
  }
  return best;
}

// The code point at s[i] and its length in bytes; U+FFFD and 1 for a bad byte.
[[maybe_unused]] char32_t DecodeRune(std::string_view s, std::size_t i, std::size_t& len) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  // Stays 1 on every bad sequence, so the caller resumes at the very next byte and always moves
  // forward.
  len = 1;
  if (c < 0x80) return c;
  std::size_t n = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0xFFFD;
  // Strips the length bits from the lead byte. For D0 90, n is 2 and the mask 0x1F leaves 0x10;
  // the second byte adds 0x10 after a shift by six, giving U+0410.
  char32_t cp = c & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(k) >> 6) != 0x2) return 0xFFFD;
    cp = (cp << 6) | (b(k) & 0x3F);
  }
  len = n;
  return cp;
}

std::string Base64(const std::vector<std::uint8_t>& bytes) {
  // Four characters for each started group of three bytes: 4 bytes need 4 * (6 / 3) = 8.
  // EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(std::max(n, 0)));
  return out;
}

// Frees the library on every return path. It must be declared before any FtFace, because
// FT_Done_FreeType also destroys the faces, and a face released after that would be freed twice.
struct FtLibrary {
  FT_Library lib = nullptr;
  ~FtLibrary() {
    if (lib) FT_Done_FreeType(lib);
  }
};
struct FtFace {
  FT_Face face = nullptr;
  ~FtFace() {
    if (face) FT_Done_Face(face);
  }
};

base::Error FtError(std::string_view what, FT_Error e) {
  const char* text = FT_Error_String(e);
  // FT_Error_String gives null when FreeType is built without its error texts; the number is shown
  // then.
  return base::Error("freetype: " + std::string(what) + ": " + (text ? text : std::to_string(e)));
}

// Blends black at coverage a (0-255) over the pixel, then maps to the palette.
void Blend(Image& img, int x, int y, int coverage) {
  std::uint8_t& px = img.pix[static_cast<std::size_t>(y) * img.width + x];
  const RGBA& c = img.palette[px];
  // The part of the old pixel that shows through. Over an opaque 252 grey, coverage 128 keeps 127
  // and gives 125, which snaps to a dark shade; coverage 64 gives 188, which snaps back to the
  // background. Glyph edges are therefore hard, not smooth.
  int keep = 255 - coverage;
  int a = coverage + c.a * keep / 255;
  px = Nearest(img.palette, c.r * keep / 255, c.g * keep / 255, c.b * keep / 255, a);
}

void WriteToVector(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// Nothing is buffered outside the vector. It is still passed, since libpng's default flush would
// treat the vector pointer as a FILE.
void Flush(png_structp) {}

// Kept free of objects with destructors: libpng leaves by longjmp on errors.
bool WritePNG(png_structp png, png_infop info, const Image& img, std::vector<std::uint8_t>* out) {
  // A libpng error jumps back here with a non-zero value, so this must precede the calls below.
  // The caller owns the structs and the output, and releases them on either outcome.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, out, &WriteToVector, &Flush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(img.width), static_cast<png_uint_32>(img.height), 8,
               PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color colors[kPaletteSize];
  png_byte alpha[kPaletteSize];
  int last_translucent = -1;
  for (std::size_t i = 0; i < kPaletteSize; ++i) {
    colors[i] = png_color{img.palette[i].r, img.palette[i].g, img.palette[i].b};
    alpha[i] = img.palette[i].a;
    if (alpha[i] != 255) last_translucent = static_cast<int>(i);
  }
  png_set_PLTE(png, info, colors, static_cast<int>(kPaletteSize));
  // PNG takes entries past the end of this list as opaque, so it ends at the last translucent one.
  // A palette from MakePalette needs just one alpha value, for entry 0.
  if (last_translucent >= 0) png_set_tRNS(png, info, alpha, last_translucent + 1, nullptr);
  png_write_info(png, info);
  for (int y = 0; y < img.height; ++y)
    png_write_row(png, const_cast<png_bytep>(img.pix.data() + static_cast<std::size_t>(y) * img.width));
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

bool Available() {
  FtLibrary lib;
  if (FT_Init_FreeType(&lib.lib) != 0) return false;
  for (std::string_view path : {kRegular, kBoldOblique}) {
    auto font = Asset(path);
    FtFace face;
    if (!font || font->empty() ||
        FT_New_Memory_Face(lib.lib, font->data(), static_cast<FT_Long>(font->size()), 0, &face.face) != 0)
      return false;
  }
  return true;
}

std::optional<std::span<const std::uint8_t>> Asset(std::string_view path) {
  if (path == kRegular) return std::span<const std::uint8_t>(tolm_captcha_mono_r, tolm_captcha_mono_r_end);
  if (path == kBoldOblique) return std::span<const std::uint8_t>(tolm_captcha_mono_bi, tolm_captcha_mono_bi_end);
  return std::nullopt;
}

std::vector<std::string> AssetDir(std::string_view dir) {
  if (dir != "font") return {};
  // Drops the five characters of "font/".
  return {std::string(kRegular.substr(5)), std::string(kBoldOblique.substr(5))};
}

base::Result<Image> New(std::string_view text, double font_size, int width, int height) {
  return Draw(text, font_size, width, height, kNoisePixels);
}

base::Result<Image> Draw(std::string_view text, double font_size, int width, int height, int noise) {
  // The font size test is written as a negation so that NaN, which fails both comparisons, is
  // refused too.
  if (width <= 0 || height <= 0 || width > 4096 || height > 4096 || !(font_size > 0 && font_size < 512))
    return base::Fail("captcha: bad picture size");
  auto font = Asset(kRegular);
  FtLibrary lib;
  if (FT_Error e = FT_Init_FreeType(&lib.lib)) return std::unexpected(FtError("init", e));
  FtFace face;
  if (FT_Error e = FT_New_Memory_Face(lib.lib, font->data(), static_cast<FT_Long>(font->size()), 0, &face.face))
    return std::unexpected(FtError("parse font", e));
  // FreeType takes sizes in 1/64 point, and at 72 dots per inch a point is a pixel: size 20 is
  // passed as 1280. The zero width means the same as the height.
  if (FT_Error e = FT_Set_Char_Size(face.face, 0, static_cast<FT_F26Dot6>(font_size * 64), 72, 72))
    return std::unexpected(FtError("font size", e));

  Image img;
  img.width = width;
  img.height = height;
  img.palette = MakePalette();
  // Opaque white resolves to entry 1: its distance is at most 3 * 25 = 75, while entry 0 is 255 *
  // 255 = 65025 away through alpha.
  img.pix.assign(static_cast<std::size_t>(width) * height, Nearest(img.palette, 255, 255, 255, 255));

  for (std::size_t i = 0, len = 1; i < text.size(); i += len) {
    char32_t cp = DecodeRune(text, i, len);
    // The place comes from the byte offset: at size 20 the third ASCII character starts at 2 * 20
    // - 2 = 38, plus the random shift.
    int x = static_cast<int>(static_cast<double>(i) * font_size - 2) + Rand(1, 5);
    int y = static_cast<int>(font_size) + Rand(1, 5);
    if (FT_Error e = FT_Load_Char(face.face, cp, FT_LOAD_RENDER)) return std::unexpected(FtError("draw", e));
    const FT_Bitmap& bm = face.face->glyph->bitmap;
    int left = x + face.face->glyph->bitmap_left;
    // y is the baseline, and bitmap_top counts upwards from it to the glyph's first row.
    int top = y - face.face->glyph->bitmap_top;
    for (unsigned row = 0; row < bm.rows; ++row) {
      int py = top + static_cast<int>(row);
      if (py < 0 || py >= height) continue;
      for (unsigned col = 0; col < bm.width; ++col) {
        int px = left + static_cast<int>(col);
        if (px < 0 || px >= width) continue;  // clipped, never wrapped
        // Rendered glyphs have one byte of coverage per pixel; rows lie pitch bytes apart, which
        // can be more than the width.
        int coverage = bm.buffer[static_cast<std::ptrdiff_t>(row) * bm.pitch + col];
        if (coverage > 0) Blend(img, px, py, coverage);
      }
    }
  }

  for (int n = 0; n < noise; ++n) {
    int x = Rand(0, width);
    int y = Rand(0, height);
    // Noise stays inside the palette.
    auto index = static_cast<std::uint8_t>(Rand(1, static_cast<int>(kPaletteSize) - 1));
    // A draw that lands on width or height is skipped, and pixels may repeat, so noise is an upper
    // limit on the specks.
    if (x < width && y < height) img.pix[static_cast<std::size_t>(y) * width + x] = index;
  }
  return img;
}

base::Result<std::vector<std::uint8_t>> EncodePNG(const Image& img) {
  if (img.width <= 0 || img.height <= 0 || img.pix.size() != static_cast<std::size_t>(img.width) * img.height)
    return base::Fail("png: bad image");
  // Checked here because a larger index would name no colour in the palette written to the file.
  for (std::uint8_t p : img.pix)
    if (p >= kPaletteSize) return base::Fail("png: palette index out of range");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return base::Fail("png: cannot create writer");
  png_infop info = png_create_info_struct(png);
  std::vector<std::uint8_t> out;
  bool ok = info != nullptr && WritePNG(png, info, img, &out);
  // Runs after success and failure alike. The info pointer is null when its creation failed, and
  // is then left out.
  png_destroy_write_struct(&png, info ? &info : nullptr);
  if (!ok) return base::Fail("png: encoding failed");
  return out;
}

base::Result<std::string> Base64PNG(const Image& image) {
  auto png = EncodePNG(image);
  if (!png) return std::unexpected(png.error());
  return Base64(*png);
}

}  // namespace lib::captcha
