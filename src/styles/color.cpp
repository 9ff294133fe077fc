#include "styles/color.h"

#include <array>
#include <cmath>
#include <limits>

namespace korvane::styles {

namespace {

// The basic colours as terminals commonly define them; the reduction to 16 colours picks among
// exactly these values.
constexpr std::array<RGB, 16> kBasic = {{
    {0x00, 0x00, 0x00},
    {0x80, 0x00, 0x00},
    {0x00, 0x80, 0x00},
    {0x80, 0x80, 0x00},
    {0x00, 0x00, 0x80},
    {0x80, 0x00, 0x80},
    {0x00, 0x80, 0x80},
    {0xc0, 0xc0, 0xc0},
    {0x80, 0x80, 0x80},
    {0xff, 0x00, 0x00},
    {0x00, 0xff, 0x00},
    {0xff, 0xff, 0x00},
    {0x00, 0x00, 0xff},
    {0xff, 0x00, 0xff},
    {0x00, 0xff, 0xff},
    {0xff, 0xff, 0xff},
}};

constexpr std::array<uint8_t, 6> kCubeLevels = {0, 95, 135, 175, 215, 255};

// sRGB (D65) to XYZ and back.
constexpr double kToXYZ[3][3] = {
    {0.41239079926595948, 0.35758433938387796, 0.18048078840183429},
    {0.21263900587151036, 0.71516867876775593, 0.072192315360733715},
    {0.019330818715591851, 0.11919477979462599, 0.95053215224966058},
};
constexpr double kFromXYZ[3][3] = {
    {3.240969941904521, -1.537383177570093, -0.498610760293},
    {-0.96924363628087, 1.87596750150772, 0.041555057407175},
    {0.055630079696993, -0.20397695888897, 1.056971514242878},
};
constexpr double kRefU = 0.19783000664283;
constexpr double kRefV = 0.46831999493879;
constexpr double kKappa = 903.2962962;
constexpr double kEpsilon = 0.0088564516;
constexpr double kPi = 3.14159265358979323846;

double linearize(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

double lightnessFromY(double y) { return y <= kEpsilon ? y * kKappa : 116.0 * std::cbrt(y) - 16.0; }

// The largest chroma that stays inside the sRGB gamut for a lightness and hue: the nearest of
// the six gamut boundary lines along the ray at angle `h`.
double maxChroma(double l, double h) {
  const double hrad = h / 360.0 * 2.0 * kPi;
  const double sub1 = std::pow(l + 16.0, 3) / 1560896.0;
  const double sub2 = sub1 > kEpsilon ? sub1 : l / kKappa;
  double best = std::numeric_limits<double>::infinity();
  for (const auto& m : kFromXYZ) {
    for (int t = 0; t < 2; ++t) {
      const double top1 = (284517.0 * m[0] - 94839.0 * m[2]) * sub2;
      const double top2 =
          (838422.0 * m[2] + 769860.0 * m[1] + 731718.0 * m[0]) * l * sub2 - 769860.0 * t * l;
      const double bottom = (632260.0 * m[2] - 126452.0 * m[1]) * sub2 + 126452.0 * t;
      const double slope = top1 / bottom;
      const double intercept = top2 / bottom;
      const double length = intercept / (std::sin(hrad) - slope * std::cos(hrad));
      if (length >= 0 && length < best) best = length;
    }
  }
  return best;
}

}  // namespace

RGB PaletteRGB(int index) {
  if (index < 0 || index > 255) return {};
  if (index < 16) return kBasic[index];
  if (index < 232) {
    const int i = index - 16;
    return {kCubeLevels[i / 36], kCubeLevels[(i / 6) % 6], kCubeLevels[i % 6]};
  }
  const auto grey = static_cast<uint8_t>(8 + 10 * (index - 232));
  return {grey, grey, grey};
}

HSLuv ToHSLuv(RGB c) {
  const double lin[3] = {linearize(c.r / 255.0), linearize(c.g / 255.0), linearize(c.b / 255.0)};
  double xyz[3];
  for (int i = 0; i < 3; ++i) {
    xyz[i] = kToXYZ[i][0] * lin[0] + kToXYZ[i][1] * lin[1] + kToXYZ[i][2] * lin[2];
  }
  // XYZ -> CIELUV -> LCh(uv).
  const double l = lightnessFromY(xyz[1]);
  double u = 0;
  double v = 0;
  if (l != 0) {
    const double denom = xyz[0] + 15.0 * xyz[1] + 3.0 * xyz[2];
    u = 13.0 * l * (4.0 * xyz[0] / denom - kRefU);
    v = 13.0 * l * (9.0 * xyz[1] / denom - kRefV);
  }
  const double chroma = std::sqrt(u * u + v * v);
  double hue = 0;
  // Greys carry no hue; rounding noise must not give them one.
  if (chroma >= 1e-8) {
    hue = std::atan2(v, u) * 180.0 / kPi;
    if (hue < 0) hue += 360.0;
  }
  // LCh -> HSLuv: saturation is the chroma relative to the largest one in gamut.
  if (l > 99.9999999) return {hue, 0, 1};
  if (l < 0.00000001) return {hue, 0, 0};
  return {hue, chroma / maxChroma(l, hue), l / 100.0};
}

double HSLuvDistance(const HSLuv& a, const HSLuv& b) {
  const double dh = (a.h - b.h) / 100.0;
  const double ds = a.s - b.s;
  const double dl = a.l - b.l;
  return std::sqrt(dh * dh + ds * ds + dl * dl);
}

int NearestBasicColor(int index) {
  if (index >= 0 && index < 16) return index;
  static const auto table = [] {
    std::array<HSLuv, 16> basic;
    for (int i = 0; i < 16; ++i) basic[i] = ToHSLuv(kBasic[i]);
    std::array<int, 256> nearest{};
    for (int idx = 0; idx < 256; ++idx) {
      const HSLuv c = ToHSLuv(PaletteRGB(idx));
      double best = std::numeric_limits<double>::infinity();
      for (int i = 0; i < 16; ++i) {
        const double d = HSLuvDistance(c, basic[i]);
        if (d < best) {  // strict: the lower index keeps a tie
          best = d;
          nearest[idx] = i;
        }
      }
    }
    return nearest;
  }();
  if (index < 0 || index > 255) return 0;
  return table[index];
}

}  // namespace korvane::styles
