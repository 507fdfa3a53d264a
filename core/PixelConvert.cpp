// Conversions between the storage formats. Every format is decoded to and
// encoded from 16-bit RGBA per row, which holds every format's full
// precision except 32-bit float gray (kept to 1/65535, finer than any
// display). The 1-bit to 24-bit case is exact: 0 is black, 1 is white.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <stdexcept>
#include <vector>

#include "core/TIEBitmap.h"

namespace silbrix {

namespace {

struct RGBA16 {
  std::uint16_t r, g, b, a;
};

// Spreads a byte over 16 bits exactly: 255 becomes 65535 and 128 becomes 32896.
inline std::uint16_t Up8(std::uint8_t v) { return static_cast<std::uint16_t>(v * 257); }
// Rounds to the nearest byte, the inverse of Up8 for every byte: 32896 gives (32896 + 128) / 257 =
// 128.
inline std::uint8_t Down16(std::uint16_t v) { return static_cast<std::uint8_t>((v + 128u) / 257u); }
// Rounds in the current rounding mode, ties to even by default, and saturates to 0..255.
inline std::uint8_t Clamp8(double v) { return static_cast<std::uint8_t>(std::clamp(std::nearbyint(v), 0.0, 255.0)); }

// The program's colour-to-gray weights: (21 R + 71 G + 8 B) div 100.
inline std::uint32_t Gray(std::uint32_t r, std::uint32_t g, std::uint32_t b) { return (21 * r + 71 * g + 8 * b) / 100; }

// The sRGB transfer curve and its inverse, on values from 0 to 1.
double SrgbDecode(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double SrgbEncode(double c) { return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1 / 2.4) - 0.055; }
// The CIE Lab companding function and its inverse; 216/24389 is the cube of 6/29.
double LabF(double t) { return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0; }
double LabFInv(double t) { return t * t * t > 216.0 / 24389.0 ? t * t * t : (116.0 * t - 16.0) / (24389.0 / 27.0); }
constexpr double kXn = 0.95047, kYn = 1.0, kZn = 1.08883;

void RgbToLab(std::uint8_t R, std::uint8_t G, std::uint8_t B, std::uint8_t* out) {
  const double r = SrgbDecode(R / 255.0), g = SrgbDecode(G / 255.0), b = SrgbDecode(B / 255.0);
  const double X = 0.4124564 * r + 0.3575761 * g + 0.1804375 * b;
  const double Y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
  const double Z = 0.0193339 * r + 0.1191920 * g + 0.9503041 * b;
  const double fx = LabF(X / kXn), fy = LabF(Y / kYn), fz = LabF(Z / kZn);
  // L from 0 to 100 is stored scaled to 0 to 255, white giving 255; a and b are offset by 128 and
  // saturate outside 0 to 255.
  out[0] = Clamp8((116.0 * fy - 16.0) * 255.0 / 100.0);
  out[1] = Clamp8(500.0 * (fx - fy) + 128.0);
  out[2] = Clamp8(200.0 * (fy - fz) + 128.0);
}

void LabToRgb(const std::uint8_t* in, std::uint8_t& R, std::uint8_t& G, std::uint8_t& B) {
  const double L = in[0] * 100.0 / 255.0, a = in[1] - 128.0, bb = in[2] - 128.0;
  const double fy = (L + 16.0) / 116.0, fx = fy + a / 500.0, fz = fy - bb / 200.0;
  const double X = LabFInv(fx) * kXn, Y = LabFInv(fy) * kYn, Z = LabFInv(fz) * kZn;
  const double r = 3.2404542 * X - 1.5371385 * Y - 0.4985314 * Z;
  const double g = -0.9692660 * X + 1.8760108 * Y + 0.0415560 * Z;
  const double b = 0.0556434 * X - 0.2040259 * Y + 1.0572252 * Z;
  // Linear values outside the gamut are clipped to [0, 1] before encoding.
  R = Clamp8(SrgbEncode(std::clamp(r, 0.0, 1.0)) * 255.0);
  G = Clamp8(SrgbEncode(std::clamp(g, 0.0, 1.0)) * 255.0);
  B = Clamp8(SrgbEncode(std::clamp(b, 0.0, 1.0)) * 255.0);
}

// Decodes row y into one opaque RGBA16 per pixel; only ie32RGB carries its fourth byte as alpha,
// and 24- and 32-bit rows hold blue first.
void DecodeRow(const TIEBitmap& bmp, int y, std::vector<RGBA16>& out) {
  const int w = bmp.Width();
  const std::uint8_t* s = bmp.GetScanLine(y);
  out.resize(static_cast<std::size_t>(w));
  for (int x = 0; x < w; ++x) {
    RGBA16& o = out[static_cast<std::size_t>(x)];
    o.a = 65535;
    switch (bmp.PixelFormat()) {
      case ie1g: {
        const std::uint16_t v = ((s[x >> 3] >> (7 - (x & 7))) & 1) ? 65535 : 0;
        o.r = o.g = o.b = v;
        break;
      }
      case ie8p: {
        const TRGB c = bmp.Palette()[s[x]];
        o.r = Up8(c.r), o.g = Up8(c.g), o.b = Up8(c.b);
        break;
      }
      case ie8g: o.r = o.g = o.b = Up8(s[x]); break;
      case ie16g: {
        std::uint16_t v;
        std::memcpy(&v, s + 2 * x, 2);
        o.r = o.g = o.b = v;
        break;
      }
      case ie24RGB: o.b = Up8(s[3 * x]), o.g = Up8(s[3 * x + 1]), o.r = Up8(s[3 * x + 2]); break;
      case ie32f: {
        float f;
        std::memcpy(&f, s + 4 * x, 4);
        // NaN reads as 0 and values are clamped to [0, 1]: 0.5 gives 32767.5, which rounds to the
        // even 32768.
        const double v = std::isnan(f) ? 0.0 : std::clamp(static_cast<double>(f), 0.0, 1.0);
        o.r = o.g = o.b = static_cast<std::uint16_t>(std::nearbyint(v * 65535.0));
        break;
      }
      case ieCMYK: {
        const std::uint8_t* p = s + 4 * x;
        // k is the inverse of K; each channel is (255 - ink) k / 255 rounded, so C = 0 with K =
        // 128 gives (255 · 127 + 127) / 255 = 127.
        const int k = 255 - p[3];
        o.r = Up8(static_cast<std::uint8_t>(((255 - p[0]) * k + 127) / 255));
        o.g = Up8(static_cast<std::uint8_t>(((255 - p[1]) * k + 127) / 255));
        o.b = Up8(static_cast<std::uint8_t>(((255 - p[2]) * k + 127) / 255));
        break;
      }
      case ie48RGB: {
        TRGB48 c;
        std::memcpy(&c, s + 6 * x, 6);
        o.r = c.r, o.g = c.g, o.b = c.b;
        break;
      }
      case ieCIELab: {
        std::uint8_t r, g, b;
        LabToRgb(s + 3 * x, r, g, b);
        o.r = Up8(r), o.g = Up8(g), o.b = Up8(b);
        break;
      }
      case ie32RGB: {
        const std::uint8_t* p = s + 4 * x;
        o.b = Up8(p[0]), o.g = Up8(p[1]), o.r = Up8(p[2]), o.a = Up8(p[3]);
        break;
      }
      case ieNull: break;
    }
  }
}

// Palette for ie8p: the image's own colours when there are at most 256 of
// them (exact), otherwise a 6x6x6 cube followed by 40 grays.
struct PaletteBuilder {
  // Maps the packed colour r << 16 | g << 8 | b to its palette index, numbered in order of first
  // appearance.
  std::map<std::uint32_t, std::uint8_t> exact;
  bool useCube = false;
  std::array<TRGB, 256> palette{};

  void Build(const TIEBitmap& src) {
    std::vector<RGBA16> row;
    // Scanning stops at the first pixel that brings a 257th colour.
    for (int y = 0; y < src.Height() && !useCube; ++y) {
      DecodeRow(src, y, row);
      for (const RGBA16& p : row) {
        // Colours are compared at 8-bit precision, so 16-bit shades that round to the same bytes
        // share one entry.
        const std::uint32_t key = (Down16(p.r) << 16) | (Down16(p.g) << 8) | Down16(p.b);
        if (exact.count(key)) continue;
        if (exact.size() == 256) {
          useCube = true;
          break;
        }
        // The index is the size before insertion: the first colour gets 0.
        exact.emplace(key, static_cast<std::uint8_t>(exact.size()));
      }
    }
    if (!useCube) {
      for (auto [key, idx] : exact)
        palette[idx] = TRGB{static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(key >> 8), static_cast<std::uint8_t>(key >> 16)};
      return;
    }
    for (int i = 0; i < 216; ++i)
      palette[static_cast<std::size_t>(i)] = TRGB{static_cast<std::uint8_t>(i % 6 * 51), static_cast<std::uint8_t>(i / 6 % 6 * 51),
                                                  static_cast<std::uint8_t>(i / 36 * 51)};
    for (int i = 0; i < 40; ++i) {
      // Forty evenly spaced grays: i = 0 gives 0 and i = 39 gives 9964 / 39 = 255.
      const auto v = static_cast<std::uint8_t>((i * 255 + 19) / 39);
      palette[static_cast<std::size_t>(216 + i)] = TRGB{v, v, v};
    }
  }

  std::uint8_t Index(std::uint8_t r, std::uint8_t g, std::uint8_t b) const {
    // In exact mode every lookup finds its key: EncodeRow passes colours decoded from the same
    // bitmap and packed as Build packed them.
    if (!useCube) return exact.at((static_cast<std::uint32_t>(r) << 16) | (g << 8) | b);
    // Exact grays use the gray ramp: 128 gives (4992 + 127) / 255 = 20, entry 236, whose value is
    // 131.
    if (r == g && g == b) return static_cast<std::uint8_t>(216 + (r * 39 + 127) / 255);
    // Each channel is rounded to the nearest of 6 levels: 200 gives 1127 / 255 = 4.
    return static_cast<std::uint8_t>((r * 5 + 127) / 255 * 36 + (g * 5 + 127) / 255 * 6 + (b * 5 + 127) / 255);
  }
};

void EncodeRow(const std::vector<RGBA16>& in, TIEBitmap& dst, int y, const PaletteBuilder* pal) {
  std::uint8_t* d = dst.GetScanLine(y);
  const int w = dst.Width();
  for (int x = 0; x < w; ++x) {
    const RGBA16& p = in[static_cast<std::size_t>(x)];
    switch (dst.PixelFormat()) {
      case ie1g: {
        // A pixel is white when its weighted gray is at least 128: pure red gives 21 · 255 / 100 =
        // 53, so it is black.
        const bool white = Gray(Down16(p.r), Down16(p.g), Down16(p.b)) >= 128;
        const std::uint8_t m = static_cast<std::uint8_t>(0x80 >> (x & 7));
        d[x >> 3] = white ? (d[x >> 3] | m) : (d[x >> 3] & ~m);
        break;
      }
      case ie8p: d[x] = pal->Index(Down16(p.r), Down16(p.g), Down16(p.b)); break;
      case ie8g: d[x] = static_cast<std::uint8_t>(Gray(Down16(p.r), Down16(p.g), Down16(p.b))); break;
      case ie16g: {
        // The weights work on the 16-bit values directly; 100 · 65535 fits in 32 bits.
        const auto v = static_cast<std::uint16_t>(Gray(p.r, p.g, p.b));
        std::memcpy(d + 2 * x, &v, 2);
        break;
      }
      case ie24RGB: d[3 * x] = Down16(p.b), d[3 * x + 1] = Down16(p.g), d[3 * x + 2] = Down16(p.r); break;
      case ie32f: {
        // The gray, already truncated to a whole 16-bit value, as a fraction of 65535.
        const float f = static_cast<float>(Gray(p.r, p.g, p.b) / 65535.0);
        std::memcpy(d + 4 * x, &f, 4);
        break;
      }
      case ieCMYK: {
        const int r = Down16(p.r), g = Down16(p.g), b = Down16(p.b);
        // K is 255 minus the brightest channel, and the inks are scaled to that channel, rounded
        // half up: (100, 50, 0) gives K = 155, C = 0, M = 128, Y = 255.
        const int mx = std::max({r, g, b});
        std::uint8_t* o = d + 4 * x;
        o[3] = static_cast<std::uint8_t>(255 - mx);
        // Black has no brightest channel to divide by, so it is K = 255 alone.
        if (mx == 0) {
          o[0] = o[1] = o[2] = 0;
        } else {
          o[0] = static_cast<std::uint8_t>(((mx - r) * 255 + mx / 2) / mx);
          o[1] = static_cast<std::uint8_t>(((mx - g) * 255 + mx / 2) / mx);
          o[2] = static_cast<std::uint8_t>(((mx - b) * 255 + mx / 2) / mx);
        }
        break;
      }
      case ie48RGB: {
        const TRGB48 c{p.b, p.g, p.r};
        std::memcpy(d + 6 * x, &c, 6);
        break;
      }
      case ieCIELab: RgbToLab(Down16(p.r), Down16(p.g), Down16(p.b), d + 3 * x); break;
      case ie32RGB: {
        std::uint8_t* o = d + 4 * x;
        o[0] = Down16(p.b), o[1] = Down16(p.g), o[2] = Down16(p.r), o[3] = Down16(p.a);
        break;
      }
      case ieNull: break;
    }
  }
}

}  // namespace

void TIEBitmap::ConvertTo(TIEPixelFormat pf) {
  if (pf == pf_) return;
  // Formats outside the enumeration are rejected before anything is allocated.
  if (pf <= ieNull || pf >= kPixelFormatCount) throw std::invalid_argument("ConvertTo: invalid pixel format");
  TIEBitmap dst;
  dst.SetMinFileSize(minFileSize_);
  dst.Allocate(width_, height_, pf);
  // A bitmap with no format has nothing to decode, so it becomes the freshly allocated one.
  if (pf_ == ieNull) {
    *this = std::move(dst);
    return;
  }
  PaletteBuilder pal;
  if (pf == ie8p) {
    // The palette must exist before any row is encoded, because EncodeRow's ie8p case reads it;
    // building it costs up to a full decoding pass of its own.
    pal.Build(*this);
    dst.Palette() = pal.palette;
  }
  std::vector<RGBA16> row;
  if (pf_ == ie1g && pf == ie24RGB) {
    // The common case, exact and without the intermediate.
    for (int y = 0; y < height_; ++y) {
      const std::uint8_t* s = GetScanLine(y);
      std::uint8_t* d = dst.GetScanLine(y);
      for (int x = 0; x < width_; ++x) {
        const std::uint8_t v = ((s[x >> 3] >> (7 - (x & 7))) & 1) ? 255 : 0;
        d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = v;
      }
    }
  } else {
    for (int y = 0; y < height_; ++y) {
      DecodeRow(*this, y, row);
      EncodeRow(row, dst, y, &pal);
    }
  }
  *this = std::move(dst);
}

}  // namespace silbrix
